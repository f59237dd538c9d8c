import { type ReactNode, useEffect, useId, useRef, useState } from 'react';
import { Badge, LoadError, SelectField, Spinner, Switch } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText, invoke, isComingSoon } from '../../core/api';
import { askBrowserPermission, browserNotificationsOn, browserNotificationsPossible, useBrowserPermission } from '../../core/browserNotifications';
import { showInFolder } from '../../core/files';
import { isMac } from '../../core/guard';
import { useEvent } from '../../core/events';
import { useLiveStatus } from '../../core/liveStatus';
import { type Settings, useSettings } from '../../core/settings';
import { LANGS, plural, t } from '../../i18n';
import { phaseText } from '../../frame/Dock';
import { availabilityStore, startAvailability, startUpdates, updatesCheck, updatesInstall, updatesStore, useStore } from '../../frame/stores';
import { useRouteQuery } from '../../frame/router';
import { TakeCallsSwitch } from '../../frame/TakeCallsSwitch';
import { openExternal } from '../../blocks/markup';
import { AlertsSection } from './AlertsSection';
import { AudioSection } from './AudioSection';
import { ServerList } from '../mcp/ServerList';
import { PricingSection } from './PricingSection';
import { TransferSection } from './transfer/TransferSection';
import { digitsOnly, portValid, publicUrlValid, retentionOptions, zoneOptions } from './logic';

type Save = (patch: Partial<Settings>, success?: string) => Promise<boolean>;

// A piece of the page whose command may not exist yet: `hidden` while it
// answers coming_soon, so the piece stays out.
function useOptional<T>(load: () => Promise<T>, deps: unknown[]): { data: T | null; error: unknown; hidden: boolean; reload: () => void } {
  const [state, setState] = useState<{ data: T | null; error: unknown; hidden: boolean }>({ data: null, error: undefined, hidden: false });
  const seq = useRef(0);
  const run = () => {
    const mine = ++seq.current;
    load().then(
      (data) => mine === seq.current && setState({ data, error: undefined, hidden: false }),
      (e) => mine === seq.current && setState((s) => ({ data: s.data, error: e, hidden: isComingSoon(e) })),
    );
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(run, deps);
  return { ...state, reload: run };
}

interface SectionDef {
  id: string;
  title: string;
  body: ReactNode;
}

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section id={`settings-${id}`} data-section={id} className="settings-section card" aria-labelledby={`settings-${id}-title`}>
      <h2 id={`settings-${id}-title`} tabIndex={-1}>{title}</h2>
      {children}
    </section>
  );
}

interface TimezoneInfo {
  system: string | null;
  zones: string[];
}

function GeneralSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const tz = useOptional(() => command<TimezoneInfo>('settings_timezone_info'), []);
  const autoLabel = !tz.data
    ? t('settings.general.tzAutoPending')
    : tz.data.system
      ? t('settings.general.tzAuto', { zone: tz.data.system })
      : t('settings.general.tzAutoUnknown');
  const zones = zoneOptions(settings.timezone, tz.data?.zones ?? null);
  return (
    <>
      <SelectField
        label={t('settings.general.language')}
        value={settings.language}
        disabled={busy('language')}
        options={LANGS.map((l) => ({ value: l, label: t(`common.languages.${l}`) }))}
        onChange={(v) => void save({ language: v })}
      />
      <SelectField
        label={t('settings.general.timezone')}
        hint={t('settings.general.timezoneHint')}
        value={settings.timezone || 'auto'}
        disabled={busy('timezone')}
        options={[{ value: 'auto', label: autoLabel }, ...zones.map((z) => ({ value: z, label: z }))]}
        onChange={(v) => void save({ timezone: v })}
      />
      <SelectField
        label={t('settings.general.theme')}
        value={settings.theme}
        disabled={busy('theme')}
        options={[
          { value: 'light', label: t('settings.general.themeLight') },
          { value: 'dark', label: t('settings.general.themeDark') },
          { value: 'system', label: t('settings.general.themeSystem') },
        ]}
        onChange={(v) => void save({ theme: v })}
      />
      <Switch
        label={t('settings.general.autostart')}
        hint={t('settings.general.autostartHint')}
        checked={settings.autostart}
        disabled={busy('autostart')}
        onChange={(v) => void save({ autostart: v })}
      />
      <Switch
        label={isMac() ? t('settings.general.trayMac') : t('settings.general.tray')}
        hint={t('settings.general.trayHint')}
        checked={settings.keep_in_tray}
        disabled={busy('keep_in_tray')}
        onChange={(v) => void save({ keep_in_tray: v })}
      />
    </>
  );
}

function CallsSection() {
  const { record } = useStore(availabilityStore);
  useEffect(() => {
    void startAvailability();
  }, []);
  return (
    <TakeCallsSwitch
      liveCalls={record?.active_calls ?? 0}
      label={t('settings.calls.takeCalls')}
      hint={t('settings.calls.takeCallsHint')}
    />
  );
}

// Whether a notification service answers here (app_info), read when the
// section is shown; null until known.
function useDesktopNotifications(): boolean | null {
  const [answers, setAnswers] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    invoke<{ notifications?: string }>('app_info').then(
      (info) => live && setAnswers(info.notifications !== 'none'),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return answers;
}

function NotifSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const [sending, setSending] = useState(false);
  const desktop = useDesktopNotifications();
  const permission = useBrowserPermission();
  const offer = desktop === false && browserNotificationsPossible();
  return (
    <>
      {desktop === false ? (
        <div className="warning-note notif-unavailable" role="note">
          <p>{t('settings.notif.none')}</p>
          {offer && permission === 'default' ? <p>{t('settings.notif.browserOffer')}</p> : null}
          {offer && permission === 'granted' ? <p>{t('settings.notif.browserOn')}</p> : null}
          {offer && permission === 'denied' ? <p>{t('settings.notif.browserDenied')}</p> : null}
          {offer ? <p>{t('settings.notif.browserAddress')}</p> : null}
          {offer && permission === 'default' ? (
            <button type="button" className="button" onClick={() => void askBrowserPermission()}>
              {t('settings.notif.browserAllow')}
            </button>
          ) : null}
        </div>
      ) : null}
      <Switch label={t('settings.notif.transfer')} hint={t('settings.notif.transferHint')} checked={settings.notify_transfer} disabled={busy('notify_transfer')} onChange={(v) => void save({ notify_transfer: v })} />
      <Switch label={t('settings.notif.error')} hint={t('settings.notif.errorHint')} checked={settings.notify_error} disabled={busy('notify_error')} onChange={(v) => void save({ notify_error: v })} />
      <Switch label={t('settings.notif.newCall')} hint={t('settings.notif.newCallHint')} checked={settings.notify_new_call} disabled={busy('notify_new_call')} onChange={(v) => void save({ notify_new_call: v })} />
      <div className="row">
        <button
          type="button"
          className="button"
          disabled={sending}
          onClick={async () => {
            setSending(true);
            try {
              await command('notification_test');
              toast.success(t('settings.notif.testSent'));
            } catch (e) {
              // Not shown on the desktop: the page showed it when it may.
              if (desktop === false && browserNotificationsOn()) toast.success(t('settings.notif.testShownInBrowser'));
              else toast.error(e, { title: t('settings.notif.test') });
            } finally {
              setSending(false);
            }
          }}
        >
          {t('settings.notif.test')}
        </button>
      </div>
    </>
  );
}

function PrivacySection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const testHints: Record<string, string> = {
    discard: t('settings.privacy.testsDiscardHint'),
    day: t('settings.privacy.testsDayHint'),
    keep: t('settings.privacy.testsKeepHint'),
  };
  const retentionLabel = (n: number) =>
    n === 0 ? t('settings.privacy.forever') : n === 365 ? t('settings.privacy.year') : plural('common.counts.days', n);
  return (
    <>
      <Switch label={t('settings.privacy.record')} hint={t('settings.privacy.recordHint')} checked={settings.record_calls} disabled={busy('record_calls')} onChange={(v) => void save({ record_calls: v })} />
      <Switch label={t('settings.privacy.mask')} hint={t('settings.privacy.maskHint')} checked={settings.mask_numbers} disabled={busy('mask_numbers')} onChange={(v) => void save({ mask_numbers: v })} />
      <Switch label={t('settings.privacy.usage')} checked={false} disabled onChange={() => {}} badge={<Badge>{t('common.state.comingSoon')}</Badge>} />
      <SelectField
        label={t('settings.privacy.retention')}
        hint={t('settings.privacy.retentionHint')}
        value={String(settings.retention_days)}
        disabled={busy('retention_days')}
        options={retentionOptions(settings.retention_days).map((n) => ({ value: String(n), label: retentionLabel(n) }))}
        onChange={(v) => void save({ retention_days: Number(v) })}
      />
      <SelectField
        label={t('settings.privacy.tests')}
        hint={testHints[settings.test_retention]}
        value={settings.test_retention}
        disabled={busy('test_retention')}
        options={[
          { value: 'discard', label: t('settings.privacy.testsDiscard') },
          { value: 'day', label: t('settings.privacy.testsDay') },
          { value: 'keep', label: t('settings.privacy.testsKeep') },
        ]}
        onChange={(v) => void save({ test_retention: v as Settings['test_retention'] })}
      />
    </>
  );
}

interface ServerStatus {
  running: boolean;
  local_url?: string | null;
  error?: string | null;
}
interface AppInfo {
  version?: string;
  data_dir?: string;
}

function WebhooksSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const portId = useId();
  const urlId = useId();
  const [port, setPort] = useState(String(settings.server_port));
  const [url, setUrl] = useState(settings.public_url ?? '');
  // The server restarts on its own after a port change: its status events tell.
  const server = useLiveStatus<ServerStatus>('server_status', 'server:status');
  const info = useOptional(() => invoke<AppInfo>('app_info'), []);
  const portChanged = port !== String(settings.server_port);
  const urlChanged = url.trim() !== (settings.public_url ?? '');
  const urlOk = publicUrlValid(url);

  const savePort = () => {
    if (portChanged && portValid(port)) void save({ server_port: Number(port) }, t('settings.webhooks.portSaved'));
  };
  const saveUrl = () => {
    if (!urlChanged || !urlOk) return;
    const v = url.trim();
    void save({ public_url: v === '' ? null : v }, v === '' ? t('settings.webhooks.publicUrlRemoved') : t('settings.webhooks.publicUrlSaved'));
  };

  let status: string | null = null;
  if (server.value) {
    status = server.value.running
      ? t('settings.webhooks.running', { url: server.value.local_url ?? '' })
      : server.value.error
        ? t('settings.webhooks.stoppedError', { error: server.value.error })
        : t('settings.webhooks.stopped');
  } else if (server.error && !isComingSoon(server.error)) {
    status = t('settings.webhooks.statusError', { error: errorText(server.error) });
  }

  return (
    <>
      <div className="row field-row">
        <div className="row-text">
          <label htmlFor={portId} className="row-label">
            {t('settings.webhooks.port')}
          </label>
          <div className="row-hint">{t('settings.webhooks.portHint')}</div>
        </div>
        <div className="inline-form">
          <input
            id={portId}
            className="input mono port-input"
            inputMode="numeric"
            value={port}
            disabled={busy('server_port')}
            onChange={(e) => setPort(digitsOnly(e.target.value))}
            onKeyDown={(e) => e.key === 'Enter' && savePort()}
          />
          <button type="button" className="button" disabled={!portChanged || !portValid(port) || busy('server_port')} onClick={savePort}>
            {t('common.actions.save')}
          </button>
        </div>
      </div>
      {status ? <div className="row-hint server-status selectable">{status}</div> : null}
      <div className="row field-row">
        <div className="row-text">
          <label htmlFor={urlId} className="row-label">
            {t('settings.webhooks.publicUrl')}
          </label>
          <div className="row-hint">{t('settings.webhooks.publicUrlHint')}</div>
          {!urlOk ? <div className="row-error">{t('settings.webhooks.publicUrlInvalid')}</div> : null}
        </div>
        <div className="inline-form">
          <input
            id={urlId}
            className="input"
            type="url"
            placeholder="https://"
            value={url}
            disabled={busy('public_url')}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && saveUrl()}
          />
          <button type="button" className="button" disabled={!urlChanged || !urlOk || busy('public_url')} onClick={saveUrl}>
            {t('common.actions.save')}
          </button>
        </div>
      </div>
      {info.data?.data_dir ? (
        <div className="row field-row">
          <div className="row-text">
            <div className="row-label">{t('settings.webhooks.appData')}</div>
            <div className="row-hint mono selectable">{info.data.data_dir}</div>
          </div>
          <button
            type="button"
            className="button"
            onClick={() => showInFolder(info.data!.data_dir ?? '').catch((e) => toast.error(e))}
          >
            {isMac() ? t('settings.webhooks.openFolderMac') : t('settings.webhooks.openFolder')}
          </button>
        </div>
      ) : null}
    </>
  );
}

function LicenseSection({ version }: { version: string }) {
  const updates = useStore(updatesStore);
  const [checking, setChecking] = useState(false);
  const s = updates.status;
  const offered = s && (['available', 'downloading', 'ready'].includes(s.phase) || (s.phase === 'error' && !!s.update));
  const busy = s && (s.phase === 'waiting_for_calls' || s.phase === 'installing' || (s.phase === 'downloading' && s.install_requested));
  return (
    <>
      <div className="row">
        <div className="row-label">{t('settings.license.version', { version })}</div>
      </div>
      {s ? <div className={`row-hint${s.phase === 'error' ? ' row-error' : ''}`}>{phaseText(s)}</div> : null}
      <div className="row">
        {offered && s ? (
          s.self_install ? (
            <button type="button" className="button button-primary" disabled={!!busy} onClick={() => void updatesInstall().catch((e) => toast.error(e, { title: t('layout.update.failed') }))}>
              {t('layout.update.updateNow')}
            </button>
          ) : (
            <button type="button" className="button button-primary" disabled={!!busy} onClick={() => s.download_page && openExternal(s.download_page)}>
              {t('layout.update.download')}
            </button>
          )
        ) : (
          <button
            type="button"
            className="button"
            disabled={!s || s.phase === 'disabled' || !!busy || checking}
            onClick={async () => {
              setChecking(true);
              try {
                await updatesCheck();
              } catch (e) {
                toast.error(e, { title: t('layout.update.failed') });
              } finally {
                setChecking(false);
              }
            }}
          >
            {checking ? <Spinner /> : null}
            {t('settings.license.check')}
          </button>
        )}
      </div>
    </>
  );
}

export function SettingsPage() {
  const { settings, error, reload, update } = useSettings();
  const [saving, setSaving] = useState<Record<string, number>>({});
  const [active, setActive] = useState('general');
  const updates = useStore(updatesStore);
  const info = useOptional(() => invoke<AppInfo>('app_info'), []);
  const scroller = useRef<HTMLDivElement>(null);
  const askedSection = useRouteQuery().get('section');
  const loaded = !!settings;

  useEffect(() => startUpdates(), []);

  // `section` in the address (a link from another page) opens the page at
  // that section, with focus on its title.
  useEffect(() => {
    if (!loaded || !askedSection) return;
    const title = document.getElementById(`settings-${askedSection}-title`);
    if (!title) return;
    setActive(askedSection);
    document.getElementById(`settings-${askedSection}`)?.scrollIntoView?.({ block: 'start' });
    title.focus({ preventScroll: true });
  }, [loaded, askedSection]);

  const busy = (k: string) => (saving[k] ?? 0) > 0;
  const save: Save = async (patch, success) => {
    const keys = Object.keys(patch);
    setSaving((s) => {
      const n = { ...s };
      for (const k of keys) n[k] = (n[k] ?? 0) + 1;
      return n;
    });
    try {
      await update(patch);
      if (success) toast.success(success);
      return true;
    } catch (e) {
      toast.error(e, { title: t('settings.saveFailed') });
      return false;
    } finally {
      setSaving((s) => {
        const n = { ...s };
        for (const k of keys) n[k] = Math.max(0, (n[k] ?? 1) - 1);
        return n;
      });
    }
  };

  const version = updates.status?.current_version ?? info.data?.version ?? null;

  // The marked entry follows the topmost section inside the band from 10 %
  // below the top to 60 % above the bottom.
  useEffect(() => {
    if (!settings || typeof IntersectionObserver === 'undefined') return;
    const seen = new Map<string, boolean>();
    const order = Array.from(document.querySelectorAll<HTMLElement>('[data-section]')).map((el) => el.dataset.section!);
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) seen.set((e.target as HTMLElement).dataset.section!, e.isIntersecting);
        const top = order.find((id) => seen.get(id));
        if (top) setActive(top);
      },
      { rootMargin: '-10% 0px -60% 0px' },
    );
    document.querySelectorAll('[data-section]').forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, [settings, version]);

  useEvent('data:changed', (p: { entity?: string }) => {
    if (p && p.entity === 'settings') void reload();
  });

  if (!settings) {
    return (
      <div className="page">
        <header className="page-header">
          <h1>{t('settings.title')}</h1>
        </header>
        {error ? (
          <LoadError title={t('settings.loadFailed')} error={errorText(error)} onRetry={() => void reload()} />
        ) : (
          <div className="page-loading">
            <Spinner label={t('common.state.loading')} />
          </div>
        )}
      </div>
    );
  }

  const sections: SectionDef[] = [
    { id: 'general', title: t('settings.menu.general'), body: <GeneralSection settings={settings} save={save} busy={busy} /> },
    { id: 'calls', title: t('settings.menu.calls'), body: <CallsSection /> },
    { id: 'audio', title: t('settings.menu.audio'), body: <AudioSection settings={settings} save={save} busy={busy} /> },
    { id: 'notif', title: t('settings.menu.notif'), body: <NotifSection settings={settings} save={save} busy={busy} /> },
    { id: 'alerts', title: t('settings.menu.alerts'), body: <AlertsSection settings={settings} save={save} busy={busy} /> },
    {
      id: 'monitor',
      title: t('settings.menu.monitor'),
      body: (
        <>
          <Switch label={t('settings.monitor.show')} hint={t('settings.monitor.showHint')} checked={settings.monitor_calls} disabled={busy('monitor_calls')} onChange={(v) => void save({ monitor_calls: v })} />
          <Switch label={t('settings.monitor.listen')} hint={t('settings.monitor.listenHint')} checked={settings.monitor_auto_listen} disabled={busy('monitor_auto_listen')} onChange={(v) => void save({ monitor_auto_listen: v })} />
        </>
      ),
    },
    { id: 'privacy', title: t('settings.menu.privacy'), body: <PrivacySection settings={settings} save={save} busy={busy} /> },
    { id: 'webhooks', title: t('settings.menu.webhooks'), body: <WebhooksSection settings={settings} save={save} busy={busy} /> },
    { id: 'mcp', title: t('settings.menu.mcp'), body: <ServerList /> },
    { id: 'pricing', title: t('settings.menu.pricing'), body: <PricingSection settings={settings} save={save} busy={busy} /> },
    { id: 'transfer', title: t('settings.menu.transfer'), body: <TransferSection /> },
  ];
  if (version) sections.push({ id: 'license', title: t('settings.menu.license'), body: <LicenseSection version={version} /> });

  return (
    <div className="page settings-page">
      <header className="page-header">
        <h1>{t('settings.title')}</h1>
      </header>
      <div className="settings-layout">
        <nav className="section-menu" aria-label={t('settings.sections')}>
          {sections.map((s) => (
            <button
              key={s.id}
              type="button"
              className={`section-link${active === s.id ? ' active' : ''}`}
              aria-current={active === s.id ? 'true' : undefined}
              onClick={() => {
                setActive(s.id);
                document.getElementById(`settings-${s.id}`)?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
                // Into the section too, so the next Tab is its first control.
                document.getElementById(`settings-${s.id}-title`)?.focus({ preventScroll: true });
              }}
            >
              {s.title}
            </button>
          ))}
        </nav>
        <div className="settings-sections" ref={scroller}>
          {sections.map((s) => (
            <Section key={s.id} id={s.id} title={s.title}>
              {s.body}
            </Section>
          ))}
        </div>
      </div>
    </div>
  );
}
