import { useId, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { SelectField, Switch } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import { t } from '../../../i18n';
import { ComingSoon, TextInput } from '../../editor/fields';
import type { SipAccount } from '../types';
import {
  CODEC_LABELS, CODECS, codecHint, defaultPort, digitsOnly, type TestResult, testLine, toggleCodec, transferShown, type TrunkForm, trunkForm,
  trunkInput, trunkSendable,
} from './trunk';

function Codecs({ list, onChange }: { list: string[]; onChange: (l: string[]) => void }) {
  const id = useId();
  return (
    <fieldset className="codec-field" aria-describedby={id}>
      <legend className="row-label">{t('numbers.trunk.codecs')}</legend>
      {CODECS.map((c) => (
        <label key={c} className="check-label">
          <input type="checkbox" checked={list.includes(c)} onChange={(e) => onChange(toggleCodec(list, c, e.target.checked))} />
          {CODEC_LABELS[c]}
        </label>
      ))}
      <div id={id} className={list.length ? 'row-hint' : 'row-error'}>
        {codecHint(list)}
      </div>
    </fieldset>
  );
}

// Creates or edits a SIP trunk and tests its registration.
export function TrunkDialog({ account, onClose, onSaved }: { account: SipAccount | null; onClose: () => void; onSaved: (a: SipAccount, created: boolean) => void }) {
  const [f, setF] = useState<TrunkForm>(() => trunkForm(account));
  const [advanced, setAdvanced] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const change = (p: Partial<TrunkForm>) => setF((x) => ({ ...x, ...p }));
  const exists = !!account;
  const sendable = trunkSendable(f, exists);

  const save = async () => {
    setSaving(true);
    try {
      const saved = await command<SipAccount>('sip_account_save', { id: account?.id ?? null, input: trunkInput(f) });
      const name = f.label.trim();
      toast.success(exists ? t('numbers.trunk.saved', { name }) : t('numbers.trunk.added', { name }));
      onSaved(saved, !exists);
    } catch (e) {
      toast.error(e, { title: t('numbers.trunk.failed') });
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      const r = await command<TestResult>('sip_account_test', { id: account?.id ?? null, input: trunkInput(f) });
      setResult({ ok: r.ok, text: testLine(r) });
    } catch (e) {
      setResult({ ok: false, text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };

  const digits = (key: keyof TrunkForm) => (v: string) => change({ [key]: digitsOnly(v) } as Partial<TrunkForm>);
  return (
    <Dialog
      open
      width={640}
      title={exists ? t('numbers.trunk.editTitle', { name: account!.label }) : t('numbers.trunk.title')}
      subtitle={t('numbers.trunk.subtitle')}
      onClose={() => {
        if (!saving) onClose();
      }}
      footer={
        <>
          <button type="button" className="button" disabled={!sendable || saving || testing} aria-busy={testing || undefined} onClick={() => void test()}>
            {testing ? <span className="spinner" aria-hidden="true" /> : null}
            {t('numbers.trunk.test')}
          </button>
          <span className="spacer" />
          <button type="button" className="button" disabled={saving} onClick={onClose}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" disabled={!sendable || saving} aria-busy={saving || undefined} onClick={() => void save()}>
            {saving ? <span className="spinner" aria-hidden="true" /> : null}
            {t('common.actions.save')}
          </button>
        </>
      }
    >
      <div className="trunk-form">
        <TextInput label={t('numbers.trunk.name')} placeholder={t('numbers.trunk.namePlaceholder')} value={f.label} onChange={(label) => change({ label })} />
        <SelectField
          label={t('numbers.trunk.mode')}
          value={f.mode}
          options={[
            { value: 'register', label: t('numbers.trunk.modeRegister') },
            { value: 'ip_trunk', label: t('numbers.trunk.modeIpTrunk'), disabled: true },
          ]}
          onChange={(mode) => change({ mode })}
        />
        <TextInput label={t('numbers.trunk.server')} placeholder={t('numbers.trunk.serverPlaceholder')} hint={t('numbers.trunk.serverHint')} value={f.server} onChange={(server) => change({ server })} />
        <TextInput label={t('numbers.trunk.port')} inputMode="numeric" hint={t('numbers.trunk.portHint', { port: defaultPort(f.transport) })} value={f.port} onChange={digits('port')} />
        <SelectField
          label={t('numbers.trunk.transport')}
          value={f.transport}
          options={[
            { value: 'udp', label: 'UDP' },
            { value: 'tcp', label: 'TCP' },
            { value: 'tls', label: t('numbers.trunk.tls') },
          ]}
          onChange={(transport) => change({ transport })}
        />
        <TextInput label={t('numbers.trunk.user')} placeholder={t('numbers.trunk.userPlaceholder')} value={f.username} onChange={(username) => change({ username })} />
        <TextInput
          label={t('numbers.trunk.password')}
          type="password"
          hint={account?.password_masked ? t('numbers.trunk.passwordSaved', { masked: account.password_masked }) : t('numbers.trunk.passwordVault')}
          value={f.password}
          onChange={(password) => change({ password })}
        />
        <Switch label={t('numbers.trunk.enabled')} checked={f.enabled} onChange={(enabled) => change({ enabled })} />
        <button type="button" className="link-button" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
          {advanced ? t('numbers.trunk.hideAdvanced') : t('numbers.trunk.advanced')}
        </button>
        {advanced ? (
          <div className="trunk-advanced">
            <TextInput label={t('numbers.trunk.authUser')} hint={t('numbers.trunk.authUserHint')} value={f.auth_username} onChange={(auth_username) => change({ auth_username })} />
            <TextInput label={t('numbers.trunk.realm')} hint={t('numbers.trunk.realmHint')} value={f.realm} onChange={(realm) => change({ realm })} />
            <TextInput label={t('numbers.trunk.proxy')} hint={t('numbers.trunk.proxyHint')} value={f.outbound_proxy} onChange={(outbound_proxy) => change({ outbound_proxy })} />
            <TextInput label={t('numbers.trunk.expires')} inputMode="numeric" hint={t('numbers.trunk.expiresHint')} value={f.register_expires} onChange={digits('register_expires')} />
            <Switch label={t('numbers.trunk.keepalive')} hint={t('numbers.trunk.keepaliveHint')} checked={f.keepalive} onChange={(keepalive) => change({ keepalive })} />
            <TextInput label={t('numbers.trunk.keepaliveInterval')} inputMode="numeric" disabled={!f.keepalive} value={f.keepalive_interval_s} onChange={digits('keepalive_interval_s')} />
            <Codecs list={f.codecs} onChange={(codecs) => change({ codecs })} />
            <SelectField
              label={t('numbers.trunk.dtmf')}
              value={f.dtmf_mode}
              options={[
                { value: 'rfc4733', label: t('numbers.trunk.dtmfRfc') },
                { value: 'info', label: t('numbers.trunk.dtmfInfo') },
                { value: 'both', label: t('numbers.trunk.dtmfBoth') },
              ]}
              onChange={(dtmf_mode) => change({ dtmf_mode })}
            />
            <SelectField
              label={t('numbers.trunk.transfer')}
              value={transferShown(f.transfer_mode)}
              options={[
                { value: 'refer', label: t('numbers.trunk.transferRefer') },
                { value: 'none', label: t('numbers.trunk.transferOff') },
              ]}
              onChange={(v) => change({ transfer_mode: v === transferShown(f.transfer_mode) ? f.transfer_mode : v })}
            />
            <SelectField
              label={t('numbers.trunk.didSource')}
              value={f.did_source}
              options={[
                { value: 'to', label: t('numbers.trunk.didTo') },
                { value: 'request_uri', label: t('numbers.trunk.didRequestUri') },
                { value: 'diversion', label: t('numbers.trunk.didDiversion') },
                { value: 'header', label: t('numbers.trunk.didHeader') },
              ]}
              onChange={(did_source) => change({ did_source })}
            />
            {f.did_source === 'header' ? <TextInput label={t('numbers.trunk.header')} placeholder="X-Called-Number" value={f.did_header} onChange={(did_header) => change({ did_header })} /> : null}
            <TextInput label={t('numbers.trunk.maxCalls')} inputMode="numeric" value={f.max_calls} onChange={digits('max_calls')} />
            {f.transport === 'tls' ? (
              <Switch label={t('numbers.trunk.tlsVerify')} hint={t('numbers.trunk.tlsVerifyHint')} checked={f.tls_verify} onChange={(tls_verify) => change({ tls_verify })} />
            ) : null}
            <Switch label={t('numbers.trunk.srtp')} hint={t('numbers.trunk.srtpHint')} checked={false} disabled badge={<ComingSoon />} onChange={() => undefined} />
          </div>
        ) : null}
        {result ? (
          <p className={`test-result ${result.ok ? 'tone-success' : 'row-error'}`} role="status" data-testid="trunk-test-result">
            {result.text}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
