import { useEffect, useId, useRef, useState } from 'react';
import { Badge, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import type { Settings } from '../../core/settings';
import { t } from '../../i18n';

type Save = (patch: Partial<Settings>, success?: string) => Promise<boolean>;

export interface AlertsStatus {
  telegram: { has_token: boolean; bot?: string | null; chat_name?: string | null };
  web2sms: { configured: boolean; sender?: string | null; api_key?: string | null };
}
export interface AlertTestResult {
  channel: 'sms' | 'telegram';
  ok: boolean;
  message: string;
}

// The pairing wait: a check every 3 s, given up after 180 s.
export const TELEGRAM_CHECK_MS = 3000;
export const TELEGRAM_WAIT_MS = 180_000;

const EMPTY: AlertsStatus = { telegram: { has_token: false }, web2sms: { configured: false } };

// The phone as the settings store it: trimmed, none when blank.
export function phoneToStore(text: string): string | null {
  const v = text.trim();
  return v === '' ? null : v;
}

function PhoneRow({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const id = useId();
  const stored = settings.alert_phone ?? '';
  const [phone, setPhone] = useState(stored);
  useEffect(() => setPhone(stored), [stored]);
  const changed = phone.trim() !== stored;
  const submit = () => {
    if (changed) void save({ alert_phone: phoneToStore(phone) }, t('settings.alerts.phoneSaved'));
  };
  return (
    <div className="row field-row" data-testid="settings-alerts-phone">
      <div className="row-text">
        <label htmlFor={id} className="row-label">
          {t('settings.alerts.phone')}
        </label>
        <div className="row-hint">{t('settings.alerts.phoneHint')}</div>
      </div>
      <div className="inline-form">
        <input
          id={id}
          className="input"
          type="tel"
          placeholder="+40 7xx xxx xxx"
          value={phone}
          disabled={busy('alert_phone')}
          onChange={(e) => setPhone(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()}
        />
        <button type="button" className="button" disabled={!changed || busy('alert_phone')} onClick={submit}>
          {t('common.actions.save')}
        </button>
      </div>
    </div>
  );
}

function Web2SmsRow({ status, onStatus }: { status: AlertsStatus; onStatus: (s: AlertsStatus) => void }) {
  const keyId = useId();
  const secretId = useId();
  const senderId = useId();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState({ api_key: '', secret_key: '', sender: '' });
  const [working, setWorking] = useState(false);
  const w = status.web2sms;

  const run = async (fn: () => Promise<AlertsStatus>, after?: () => void) => {
    setWorking(true);
    try {
      onStatus(await fn());
      after?.();
    } catch (e) {
      toast.error(e);
    } finally {
      setWorking(false);
    }
  };
  const saveForm = () =>
    run(
      () => command<AlertsStatus>('alerts_web2sms_set', { input: form }),
      () => {
        setForm({ api_key: '', secret_key: '', sender: '' });
        setOpen(false);
        toast.success(t('settings.alerts.web2smsSaved'));
      },
    );

  return (
    <div className="row-block" data-testid="settings-alerts-web2sms">
      <div className="row">
        <div className="row-text">
          <div className="row-label">{t('settings.alerts.web2sms')}</div>
          <div className="row-hint">
            {w.configured
              ? t('settings.alerts.web2smsOn', { sender: w.sender ?? '', key: w.api_key ?? '' })
              : t('settings.alerts.web2smsOff')}
          </div>
        </div>
        {!open ? (
          <div className="inline-form">
            <button type="button" className="button" disabled={working} onClick={() => setOpen(true)}>
              {w.configured ? t('settings.alerts.change') : t('settings.alerts.add')}
            </button>
            {w.configured ? (
              <button type="button" className="button button-danger" disabled={working} onClick={() => void run(() => command<AlertsStatus>('alerts_web2sms_remove'))}>
                {t('settings.alerts.remove')}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      {open ? (
        <div className="stack web2sms-form">
          <label htmlFor={keyId}>{t('settings.alerts.apiKey')}</label>
          <input
            id={keyId}
            className="input mono"
            autoComplete="off"
            placeholder={w.configured ? t('settings.alerts.apiKeyUnchanged') : t('settings.alerts.apiKey')}
            value={form.api_key}
            onChange={(e) => setForm({ ...form, api_key: e.target.value })}
          />
          <label htmlFor={secretId}>{t('settings.alerts.secretKey')}</label>
          <input
            id={secretId}
            className="input mono"
            type="password"
            autoComplete="off"
            placeholder={w.configured ? t('settings.alerts.secretKeyUnchanged') : t('settings.alerts.secretKey')}
            value={form.secret_key}
            onChange={(e) => setForm({ ...form, secret_key: e.target.value })}
          />
          <label htmlFor={senderId}>{t('settings.alerts.sender')}</label>
          <input
            id={senderId}
            className="input"
            placeholder={w.sender || t('settings.alerts.sender')}
            value={form.sender}
            onChange={(e) => setForm({ ...form, sender: e.target.value })}
          />
          <div className="row">
            <button type="button" className="button button-primary" disabled={working} onClick={() => void saveForm()}>
              {t('common.actions.save')}
            </button>
            <button type="button" className="button" disabled={working} onClick={() => setOpen(false)}>
              {t('common.actions.cancel')}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function TelegramRow({ status, onStatus }: { status: AlertsStatus; onStatus: (s: AlertsStatus) => void }) {
  const tokenId = useId();
  const [token, setToken] = useState('');
  const [waiting, setWaiting] = useState(false);
  const [working, setWorking] = useState(false);
  const wait = useRef<{ tick: ReturnType<typeof setInterval>; end: ReturnType<typeof setTimeout> } | null>(null);
  const tg = status.telegram;

  const stopWait = () => {
    if (wait.current) {
      clearInterval(wait.current.tick);
      clearTimeout(wait.current.end);
      wait.current = null;
    }
    setWaiting(false);
  };
  // Leaving the page ends the wait.
  useEffect(() => stopWait, []);

  const connected = (s: AlertsStatus) => {
    const name = s.telegram.chat_name;
    if (!name) return false;
    stopWait();
    toast.success(t('settings.alerts.telegramConnected', { name }));
    return true;
  };

  const startWait = () => {
    stopWait();
    let inFlight = false;
    const tick = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      command<AlertsStatus>('alerts_telegram_connect', { token: null }).then(
        (s) => {
          inFlight = false;
          if (!wait.current || wait.current.tick !== tick) return;
          onStatus(s);
          connected(s);
        },
        // A failed check is retried on the next tick.
        () => {
          inFlight = false;
        },
      );
    }, TELEGRAM_CHECK_MS);
    const end = setTimeout(stopWait, TELEGRAM_WAIT_MS);
    wait.current = { tick, end };
    setWaiting(true);
  };

  const connect = async () => {
    const given = token.trim();
    setWorking(true);
    try {
      const s = await command<AlertsStatus>('alerts_telegram_connect', { token: given === '' ? null : given });
      setToken('');
      onStatus(s);
      if (!connected(s)) startWait();
    } catch (e) {
      toast.error(e);
    } finally {
      setWorking(false);
    }
  };

  const disconnect = async () => {
    stopWait();
    setWorking(true);
    try {
      onStatus(await command<AlertsStatus>('alerts_telegram_disconnect'));
    } catch (e) {
      toast.error(e);
    } finally {
      setWorking(false);
    }
  };

  let hint: string;
  if (tg.chat_name) hint = t('settings.alerts.telegramOn', { name: tg.chat_name });
  else if (!tg.has_token) hint = t('settings.alerts.telegramNew');
  else hint = waiting ? t('settings.alerts.telegramWaiting', { bot: tg.bot ?? '' }) : t('settings.alerts.telegramStored', { bot: tg.bot ?? '' });

  return (
    <div className="row-block" data-testid="settings-alerts-telegram">
      <div className="row">
        <div className="row-text">
          <div className="row-label">{t('settings.alerts.telegram')}</div>
          <div className="row-hint selectable">
            {waiting ? <Spinner /> : null}
            {hint}
          </div>
        </div>
        {tg.chat_name ? (
          <button type="button" className="button" disabled={working} onClick={() => void disconnect()}>
            {t('settings.alerts.disconnect')}
          </button>
        ) : tg.has_token ? (
          <div className="inline-form">
            <button type="button" className="button button-primary" disabled={working || waiting} onClick={() => void connect()}>
              {t('settings.alerts.connect')}
            </button>
            <button type="button" className="button" disabled={working} onClick={() => void disconnect()}>
              {t('common.actions.cancel')}
            </button>
          </div>
        ) : null}
      </div>
      {!tg.chat_name && !tg.has_token ? (
        <div className="inline-form">
          <label htmlFor={tokenId} className="visually-hidden">
            {t('settings.alerts.botToken')}
          </label>
          <input
            id={tokenId}
            className="input mono"
            type="password"
            autoComplete="off"
            placeholder={t('settings.alerts.botToken')}
            value={token}
            onChange={(e) => setToken(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && token.trim() !== '' && void connect()}
          />
          <button type="button" className="button button-primary" disabled={working || token.trim() === ''} onClick={() => void connect()}>
            {t('settings.alerts.connect')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function TestRow() {
  const [results, setResults] = useState<AlertTestResult[]>([]);
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    try {
      const list = await command<AlertTestResult[]>('alerts_test');
      setResults(Array.isArray(list) ? list : []);
    } catch (e) {
      setResults([]);
      toast.error(e);
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="row-block" data-testid="settings-alerts-test">
      <div className="row">
        <div className="row-text">
          <div className="row-label">{t('settings.alerts.check')}</div>
          <div className="row-hint">{t('settings.alerts.checkHint')}</div>
        </div>
        <button type="button" className="button" disabled={sending} onClick={() => void send()}>
          {sending ? <Spinner /> : null}
          {t('settings.alerts.test')}
        </button>
      </div>
      {results.length ? (
        <ul className="alert-results">
          {results.map((r, i) => (
            <li key={i} className={`tone-${r.ok ? 'success' : 'danger'}`} data-channel={r.channel}>
              <Badge tone={r.ok ? 'success' : 'danger'}>{t(`settings.alerts.channel.${r.channel}`)}</Badge> {r.message}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function AlertsSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const [status, setStatus] = useState<AlertsStatus>(EMPTY);
  useEffect(() => {
    // A failure leaves the rows in their unconfigured state.
    command<AlertsStatus>('alerts_status').then(setStatus, () => {});
  }, []);
  return (
    <>
      <PhoneRow settings={settings} save={save} busy={busy} />
      <Web2SmsRow status={status} onStatus={setStatus} />
      <TelegramRow status={status} onStatus={setStatus} />
      <TestRow />
    </>
  );
}
