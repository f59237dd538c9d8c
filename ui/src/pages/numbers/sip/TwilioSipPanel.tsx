import { useEffect, useState } from 'react';
import { Confirm } from '../../../blocks/Dialog';
import { SelectField } from '../../../blocks/controls';
import { openExternal } from '../../../blocks/markup';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { plural, rich, t } from '../../../i18n';
import { LINKS } from '../carriers/links';
import { reportFailure, type StepReport, stepLine } from '../stepReport';
import type { NumbersWorld } from '../world';
import { SipRow } from './TrunkRow';

export const TWILIO_EDGES = ['dublin', 'frankfurt', 'ashburn', 'umatilla', 'sao-paulo', 'singapore', 'tokyo', 'sydney'];

function Steps({ report }: { report: StepReport | null }) {
  if (!report || !report.steps.length) return null;
  return (
    <div className="connection-steps">
      <h4>{t('numbers.twilioSip.steps')}</h4>
      <ul>
        {report.steps.map((s) => (
          <li key={s.key} className={s.ok ? 'tone-success' : 'row-error'}>
            <span aria-hidden="true">{s.ok ? '✓' : '✕'}</span> <span className="visually-hidden">{s.ok ? t('numbers.twilioSip.stepOk') : t('numbers.twilioSip.stepFailed')}</span> {stepLine(s)}
          </li>
        ))}
      </ul>
    </div>
  );
}

// Twilio over SIP: the row of a ready connection, or the form that sets it up.
export function TwilioSipPanel({ world }: { world: NumbersWorld }) {
  const status = world.twilioSip.data;
  const account = status?.account ?? null;
  const ready = !!status?.ready;
  const twilioNumbers = world.numbers.filter((n) => n.provider === 'twilio');
  const [edge, setEdge] = useState(account?.config.twilio_edge ?? 'dublin');
  const [transport, setTransport] = useState(account?.config.transport ?? 'tls');
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(twilioNumbers.filter((n) => n.route === 'sip').map((n) => n.id)));
  const [seen, setSeen] = useState<Set<string>>(() => new Set());
  const [report, setReport] = useState<StepReport | null>(status?.last_report ?? null);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => setReport(status?.last_report ?? null), [status?.last_report]);
  // While not ready, every number is ticked when it is first listed.
  useEffect(() => {
    const fresh = twilioNumbers.filter((n) => !seen.has(n.id));
    if (!fresh.length) return;
    setSeen((s) => new Set([...s, ...fresh.map((n) => n.id)]));
    setChosen((c) => new Set([...c, ...fresh.filter((n) => !ready || n.route === 'sip').map((n) => n.id)]));
  }, [twilioNumbers.map((n) => n.id).join(','), ready]); // eslint-disable-line react-hooks/exhaustive-deps

  const connect = async (withTransport: string) => {
    setBusy(true);
    try {
      const r = await command<StepReport>('twilio_sip_connect', { request: { edge, transport: withTransport, number_ids: [...chosen] } });
      setReport(r);
      if (r.ok) toast.success(t('numbers.twilioSip.done'));
      else toast.error(reportFailure(r, t('numbers.twilioSip.fallback')), { title: t('numbers.twilioSip.partly') });
    } catch (e) {
      toast.error(e, { title: t('numbers.twilioSip.failed') });
    } finally {
      setBusy(false);
      world.twilio.reload();
      world.reloadLists();
    }
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      const r = await command<StepReport>('twilio_sip_disconnect');
      setReport(r);
      if (r.ok) toast.success(t('numbers.twilioSip.disconnected'));
      else toast.error(reportFailure(r, t('numbers.twilioSip.fallback')), { title: t('numbers.twilioSip.disconnectPartly') });
    } catch (e) {
      toast.error(e, { title: t('numbers.twilioSip.disconnectFailed') });
    } finally {
      setBusy(false);
      setConfirming(false);
      world.reloadLists();
    }
  };

  const saved = account?.config.transport ?? 'tls';
  return (
    <div className="twilio-sip-panel">
      {ready && account ? (
        <SipRow
          title={t('numbers.twilioSip.rowTitle')}
          account={account}
          status={world.sip[account.id]}
          counts={plural('numbers.count', twilioNumbers.filter((n) => n.route === 'sip').length)}
          withUser={false}
          menu={[
            { label: t('numbers.twilioSip.resume'), disabled: busy, onSelect: () => void connect(saved) },
            saved === 'tls'
              ? { label: t('numbers.twilioSip.toUdp'), disabled: busy, onSelect: () => void connect('udp') }
              : { label: t('numbers.twilioSip.toTls'), disabled: busy, onSelect: () => void connect('tls') },
            { label: t('numbers.twilioSip.disconnect'), danger: true, disabled: busy, onSelect: () => setConfirming(true) },
          ]}
        />
      ) : (
        <div className="twilio-sip-form">
          <p>
            {rich(t('numbers.twilioSip.intro'), {
              link: (
                <button type="button" className="link-button" onClick={() => openExternal(LINKS.twilioPricing)}>
                  {t('numbers.twilioSip.pricing')}
                </button>
              ),
            })}
          </p>
          <SelectField label={t('numbers.twilioSip.edge')} hint={t('numbers.twilioSip.edgeHint')} value={edge} options={TWILIO_EDGES.map((e) => ({ value: e, label: t(`numbers.twilioSip.edges.${e}`) }))} onChange={setEdge} />
          <SelectField
            label={t('numbers.twilioSip.transport')}
            hint={t('numbers.twilioSip.transportHint')}
            value={transport}
            options={[
              { value: 'tls', label: 'TLS' },
              { value: 'udp', label: 'UDP' },
            ]}
            onChange={setTransport}
          />
          {twilioNumbers.length ? (
            <fieldset className="codec-field">
              <legend className="row-label">{t('numbers.twilioSip.numbers')}</legend>
              {twilioNumbers.map((n) => (
                <label key={n.id} className="check-label">
                  <input
                    type="checkbox"
                    checked={chosen.has(n.id)}
                    onChange={(e) =>
                      setChosen((c) => {
                        const next = new Set(c);
                        if (e.target.checked) next.add(n.id);
                        else next.delete(n.id);
                        return next;
                      })
                    }
                  />
                  {n.label && n.label !== n.e164 ? `${n.e164} · ${n.label}` : n.e164}
                </label>
              ))}
            </fieldset>
          ) : null}
          {account ? <p className="warning-note">{t('numbers.twilioSip.started')}</p> : null}
          <button type="button" className="button button-primary" disabled={busy} aria-busy={busy || undefined} onClick={() => void connect(transport)}>
            {busy ? <span className="spinner" aria-hidden="true" /> : null}
            {t('numbers.twilioSip.connect')}
          </button>
        </div>
      )}
      <Steps report={report} />
      <Confirm
        open={confirming}
        danger
        title={t('numbers.twilioSip.disconnectTitle')}
        message={t('numbers.twilioSip.disconnectText')}
        confirmLabel={t('numbers.twilioSip.disconnect')}
        busy={busy}
        onConfirm={() => void disconnect()}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}
