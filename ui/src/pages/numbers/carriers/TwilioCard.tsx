import { useId, useState } from 'react';
import { Confirm } from '../../../blocks/Dialog';
import { Badge } from '../../../blocks/controls';
import { Menu, type MenuItem } from '../../../blocks/Menu';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { plural, t } from '../../../i18n';
import { PublicUrlCard } from '../sip/PublicUrlCard';
import { regText } from '../sip/trunk';
import { TwilioSipPanel } from '../sip/TwilioSipPanel';
import { Segmented } from '../Segmented';
import type { TwilioStatus } from '../types';
import { type NumbersWorld, sipReady } from '../world';
import { retryCarrier } from './carrierActions';
import { RefusedNote } from './RefusedNote';
import { twilioSummary } from './summary';

export function TwilioCard({ world, status, details, onDetails }: { world: NumbersWorld; status: TwilioStatus; details: boolean | null; onDetails: (open: boolean) => void }) {
  const ready = sipReady(world);
  const numbers = world.numbers.filter((n) => n.provider === 'twilio');
  const onTunnel = numbers.filter((n) => n.route !== 'sip').length;
  const account = world.twilioSip.data?.account ?? null;
  const reg = account ? world.sip[account.id] : undefined;
  const summary = twilioSummary({ sipReady: ready, regState: reg?.state, reg: regText(reg), numbers: numbers.length, onTunnel });
  const open = details ?? (!ready && onTunnel === 0);
  const [how, setHow] = useState<'sip' | 'tunnel'>(ready || onTunnel === 0 ? 'sip' : 'tunnel');
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const detailsId = useId();

  const disconnect = async () => {
    setBusy(true);
    try {
      await command('twilio_disconnect');
      toast.success(t('numbers.cards.twilioDisconnected'));
      setConfirming(false);
    } catch (e) {
      toast.error(e, { title: t('numbers.cards.disconnectFailed') });
    } finally {
      setBusy(false);
      world.twilio.reload();
      world.reloadLists();
    }
  };

  const items: MenuItem[] = [{ label: t('numbers.cards.importNumbers'), disabled: !!status.rejected, onSelect: () => world.openImport('twilio') }];
  if (status.rejected) items.push({ label: t('numbers.cards.changeAccess'), onSelect: () => world.openConnect('twilio') });
  items.push({ label: t('numbers.cards.disconnect'), danger: true, onSelect: () => setConfirming(true) });
  return (
    <div className="carrier-card twilio-card" data-carrier="twilio">
      <div className="connection-row">
        <span className="square-badge" aria-hidden="true">
          TW
        </span>
        <div className="connection-text">
          <div className="connection-name">{status.friendly_name ? t('numbers.cards.twilioTitle', { name: status.friendly_name }) : 'Twilio'}</div>
          {status.account_sid_masked ? <div className="muted mono">{status.account_sid_masked}</div> : null}
          <div className={`carrier-summary tone-${summary.tone}`}>{summary.text}</div>
          {status.error && !status.rejected ? <div className="row-error">{t('numbers.cards.lastCheck', { error: status.error })}</div> : null}
          <div className="muted">{plural('numbers.count', numbers.length)}</div>
        </div>
        <Badge tone={status.rejected ? 'danger' : 'success'}>{status.rejected ? t('numbers.cards.refused') : t('numbers.cards.connected')}</Badge>
        <button type="button" className="button button-small" aria-expanded={open} aria-controls={detailsId} onClick={() => onDetails(!open)}>
          {open ? t('numbers.cards.hideDetails') : t('numbers.cards.details')}
        </button>
        <Menu items={items} />
      </div>
      {status.rejected ? <RefusedNote name="Twilio" error={status.error} onRetry={() => retryCarrier(world.twilio.reload, world.reloadLists)} /> : null}
      <div id={detailsId} hidden={!open} className="carrier-details">
        <div className="path-choice">
          <span className="row-label">{t('numbers.cards.how')}</span>
          <Segmented
            label={t('numbers.cards.how')}
            value={how}
            options={[
              { value: 'sip', label: t('numbers.cards.howSip') },
              { value: 'tunnel', label: t('numbers.cards.howTunnel') },
            ]}
            onChange={setHow}
          />
        </div>
        {how === 'sip' ? <TwilioSipPanel world={world} /> : <p className="row-hint">{ready ? t('numbers.cards.tunnelSipReady') : t('numbers.cards.tunnelOnly')}</p>}
      </div>
      {(open && how === 'tunnel') || onTunnel > 0 ? <PublicUrlCard world={world} /> : null}
      <Confirm
        open={confirming}
        danger
        title={t('numbers.cards.twilioDisconnectTitle')}
        message={t('numbers.cards.twilioDisconnectText')}
        confirmLabel={t('numbers.cards.disconnect')}
        busy={busy}
        onConfirm={() => void disconnect()}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}
