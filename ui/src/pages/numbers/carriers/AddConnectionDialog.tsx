import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { SelectField } from '../../../blocks/controls';
import { openExternal } from '../../../blocks/markup';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { t } from '../../../i18n';
import { TextInput } from '../../editor/fields';
import type { CarrierId, TwilioStatus, ZadarmaStatus } from '../types';
import type { NumbersWorld } from '../world';
import { LINKS, ZADARMA_HOSTS } from './links';
import { passwordMayStayEmpty, withLogin, withServer, type ZadarmaForm, zadarmaArgs, zadarmaFormFor, zadarmaSendable } from './zadarmaForm';

type View = 'choose' | CarrierId;

function Link({ href, children }: { href: string; children: string }) {
  return (
    <button type="button" className="link-button" onClick={() => openExternal(href)}>
      {children}
    </button>
  );
}

// "Add connection": the chooser, and the Twilio, Telnyx and Zadarma forms.
export function AddConnectionDialog({ world, form, onClose, onTrunk, onConnected }: {
  world: NumbersWorld;
  form?: CarrierId;
  onClose: () => void;
  onTrunk: () => void;
  onConnected: (carrier: CarrierId, first: boolean) => void;
}) {
  const [view, setView] = useState<View>(form ?? 'choose');
  const [sid, setSid] = useState('');
  const [token, setToken] = useState('');
  const [telnyxKey, setTelnyxKey] = useState('');
  const [zadarma, setZadarma] = useState<ZadarmaForm>(() => zadarmaFormFor(world.zadarma.data));
  const [busy, setBusy] = useState(false);
  const zStatus = world.zadarma.data;

  const back = () => {
    setToken('');
    setTelnyxKey('');
    setZadarma((z) => ({ ...z, password: '', apiKey: '', apiSecret: '' }));
    setView('choose');
  };

  const run = async (carrier: CarrierId, op: () => Promise<string>, failTitle: string) => {
    setBusy(true);
    const first = carrier === 'zadarma' ? !zStatus?.connected : true;
    try {
      const message = await op();
      toast.success(message);
      onConnected(carrier, first);
    } catch (e) {
      toast.error(e, { title: failTitle });
    } finally {
      setBusy(false);
    }
  };

  const connectTwilio = () =>
    run('twilio', async () => {
      const s = await command<TwilioStatus>('twilio_connect', { account_sid: sid.trim(), auth_token: token.trim() });
      return s.friendly_name ? t('numbers.connect.twilioDone', { name: s.friendly_name }) : t('numbers.connect.twilioDoneNoName');
    }, t('numbers.connect.twilioFailed'));
  const connectTelnyx = () =>
    run('telnyx', async () => {
      await command('telnyx_connect', { api_key: telnyxKey.trim() });
      return t('numbers.connect.telnyxDone');
    }, t('numbers.connect.telnyxFailed'));
  const connectZadarma = () =>
    run('zadarma', async () => {
      await command<ZadarmaStatus>('zadarma_connect', zadarmaArgs(zadarma));
      return t('numbers.connect.zadarmaDone');
    }, t('numbers.connect.zadarmaFailed'));

  let title = t('numbers.connect.title');
  let subtitle = t('numbers.connect.subtitle');
  let body;
  let sendable = false;
  let send = () => {};
  if (view === 'choose') {
    const choices: { id: string; title: string; text: string; pick: () => void }[] = [];
    if (!world.twilio.data?.connected) choices.push({ id: 'twilio', title: t('numbers.connect.twilio'), text: t('numbers.connect.twilioText'), pick: () => setView('twilio') });
    if (!world.telnyx.data?.connected) choices.push({ id: 'telnyx', title: t('numbers.connect.telnyx'), text: t('numbers.connect.telnyxText'), pick: () => setView('telnyx') });
    if (!zStatus?.connected) choices.push({ id: 'zadarma', title: t('numbers.connect.zadarma'), text: t('numbers.connect.zadarmaText'), pick: () => setView('zadarma') });
    choices.push({ id: 'trunk', title: t('numbers.connect.trunk'), text: t('numbers.connect.trunkText'), pick: onTrunk });
    body = (
      <div className="connection-choices">
        {choices.map((c) => (
          <button key={c.id} type="button" className="card choice-button" data-choice={c.id} onClick={c.pick}>
            <span className="choice-title">{c.title}</span>
            <span className="muted">{c.text}</span>
          </button>
        ))}
      </div>
    );
  } else if (view === 'twilio') {
    title = t('numbers.connect.twilioTitle');
    subtitle = t('numbers.connect.twilioSubtitle');
    sendable = !!sid.trim() && !!token.trim();
    send = () => void connectTwilio();
    body = (
      <>
        <TextInput label={t('numbers.connect.accountSid')} placeholder="AC…" value={sid} onChange={setSid} />
        <TextInput label={t('numbers.connect.authToken')} type="password" placeholder={t('numbers.connect.keychain')} value={token} onChange={setToken} />
        <Link href={LINKS.twilioConsole}>{t('numbers.connect.whereTwilio')}</Link>
      </>
    );
  } else if (view === 'telnyx') {
    title = t('numbers.connect.telnyxTitle');
    subtitle = t('numbers.connect.telnyxSubtitle');
    sendable = !!telnyxKey.trim();
    send = () => void connectTelnyx();
    body = (
      <>
        <TextInput label={t('numbers.connect.apiKey')} type="password" placeholder="KEY…" value={telnyxKey} onChange={setTelnyxKey} />
        <Link href={LINKS.telnyxKeys}>{t('numbers.connect.whereTelnyx')}</Link>
      </>
    );
  } else {
    title = t('numbers.connect.zadarmaTitle');
    subtitle = t('numbers.connect.zadarmaSubtitle');
    sendable = zadarmaSendable(zadarma, zStatus);
    send = () => void connectZadarma();
    const keep = t('numbers.connect.keepSaved');
    const keySaved = !!zStatus?.key_masked;
    body = (
      <>
        <SelectField label={t('numbers.connect.server')} value={zadarma.server} options={ZADARMA_HOSTS.map((h) => ({ value: h, label: h }))} onChange={(v) => setZadarma((z) => withServer(z, v))} />
        <TextInput label={t('numbers.connect.login')} placeholder={t('numbers.connect.loginPlaceholder')} value={zadarma.login} onChange={(v) => setZadarma((z) => withLogin(z, v))} />
        <TextInput
          label={t('numbers.connect.password')}
          type="password"
          hint={t('numbers.connect.passwordHint')}
          placeholder={passwordMayStayEmpty(zadarma, zStatus) ? keep : t('numbers.connect.keychain')}
          value={zadarma.password}
          onChange={(v) => setZadarma((z) => ({ ...z, password: v }))}
        />
        <h3>{t('numbers.connect.apiKeys')}</h3>
        <p className="row-hint">
          {t('numbers.connect.apiKeysHint')} <Link href={LINKS.zadarmaKeys}>{t('numbers.connect.whereZadarma')}</Link>
        </p>
        <TextInput label={t('numbers.connect.apiKey')} placeholder={keySaved ? keep : undefined} value={zadarma.apiKey} onChange={(v) => setZadarma((z) => ({ ...z, apiKey: v }))} />
        <TextInput label={t('numbers.connect.apiSecret')} type="password" placeholder={keySaved ? keep : undefined} value={zadarma.apiSecret} onChange={(v) => setZadarma((z) => ({ ...z, apiSecret: v }))} />
      </>
    );
  }

  return (
    <Dialog
      open
      title={title}
      subtitle={subtitle}
      onClose={() => {
        if (!busy) onClose();
      }}
      footer={
        view === 'choose' ? undefined : (
          <>
            <button type="button" className="button" disabled={busy} onClick={back}>
              {t('numbers.connect.back')}
            </button>
            <button type="button" className="button button-primary" disabled={!sendable || busy} aria-busy={busy || undefined} onClick={send}>
              {busy ? <span className="spinner" aria-hidden="true" /> : null}
              {t('numbers.connect.connect')}
            </button>
          </>
        )
      }
    >
      <div className="connect-form">{body}</div>
    </Dialog>
  );
}
