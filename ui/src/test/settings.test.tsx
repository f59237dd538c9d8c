import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetToastsForTests, currentToasts, dismiss } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { followSettingsChanges, loadSettings, resetSettingsForTests, settingsState } from '../core/settings';
import { resetAvailabilityForTests, resetUpdatesForTests } from '../frame/stores';
import { currentLang, resetLanguageForTests, switchLanguage } from '../i18n';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { portValid, publicUrlValid, retentionOptions } from '../pages/settings/logic';
import { act } from 'react';
import { resetBrowserNotificationsForTests, startBrowserNotifications } from '../core/browserNotifications';
import { byText, checkRowRemovals, choose, click, installBridge, labelled, mount, settle, typeInto, type FakeBridge } from './fakeBridge';

const base = {
  language: 'en', timezone: 'Antarctica/Troll', theme: 'light', autostart: false, keep_in_tray: true,
  audio_input_device: null, audio_output_device: null, notify_transfer: true, notify_error: true, notify_new_call: false,
  monitor_calls: true, monitor_auto_listen: false, record_calls: true, mask_numbers: false, retention_days: 45,
  test_retention: 'day', server_port: 47800, public_url: null, pricing: [], auto_answer: true, alert_phone: null,
};

let bridge: FakeBridge;
let stored: Record<string, unknown>;

async function openPage() {
  bridge = installBridge();
  stored = { ...base };
  bridge.on('settings_init_language', () => stored);
  bridge.on('settings_update', ({ patch }) => {
    stored = { ...stored, ...(patch as object) };
    return stored;
  });
  bridge.on('settings_timezone_info', () => ({ system: 'Europe/Bucharest', zones: ['Europe/Bucharest', 'Europe/Rome'] }));
  await loadSettings();
  return mount(<SettingsPage />);
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetUpdatesForTests();
  resetAvailabilityForTests();
});
afterEach(() => {
  setBridge(null);
  document.body.innerHTML = '';
});

describe('settings page', () => {
  it('a change saved in another window is read again: its language and theme apply here', async () => {
    await openPage();
    followSettingsChanges();
    stored = { ...stored, language: 'it', theme: 'dark' };
    await act(async () => bridge.emit('data:changed', { entity: 'agents', id: null }));
    expect(currentLang()).toBe('en');
    await act(async () => bridge.emit('data:changed', { entity: 'settings', id: null }));
    await settle();
    expect(currentLang()).toBe('it');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(settingsState().settings?.language).toBe('it');
  });

  it('port: 1023 and 65536 keep Save disabled; 1024 and 65535 are accepted and saved', async () => {
    expect([portValid('1023'), portValid('1024'), portValid('65535'), portValid('65536'), portValid('')]).toEqual([false, true, true, false, false]);
    const m = await openPage();
    const port = labelled(m.container, 'Local server port') as HTMLInputElement;
    const save = port.parentElement!.querySelector('button')!;
    expect(save.disabled).toBe(true);
    await typeInto(port, '1023');
    expect(save.disabled).toBe(true);
    await typeInto(port, '65536');
    expect(save.disabled).toBe(true);
    await typeInto(port, '65a535');
    expect(port.value).toBe('65535');
    expect(save.disabled).toBe(false);
    await typeInto(port, '1024');
    await click(save);
    expect(bridge.called('settings_update').at(-1)!.args).toEqual({ patch: { server_port: 1024 } });
    expect(currentToasts().map((t) => t.message)).toContain('The port was saved.');
    m.unmount();
  });

  it('after a port change the server line follows the server:status events', async () => {
    const m = await openPage();
    bridge.on('server_status', () => ({ running: false, port: 47800, local_url: null, error: null }));
    const port = labelled(m.container, 'Local server port') as HTMLInputElement;
    await typeInto(port, '47801');
    await click(port.parentElement!.querySelector('button')!);
    const line = () => m.container.querySelector('.server-status')?.textContent;
    // The restart is under way; the line is replaced by each status event.
    bridge.emit('server:status', { running: false, port: 47801, local_url: null, error: null });
    await settle();
    expect(line()).toBe("The local server isn't running");
    bridge.emit('server:status', { running: true, port: 47801, local_url: 'http://127.0.0.1:47801' });
    await settle();
    expect(line()).toBe('The local server is running at http://127.0.0.1:47801');
    m.unmount();
  });

  it('a language change reads the server line again in the new language, the typed port kept', async () => {
    const words: Record<string, string> = { en: 'port 47800 is taken', it: 'la porta 47800 è occupata' };
    // The core words the error in the language of the moment.
    const m = await openPage();
    bridge.on('server_status', () => ({ running: false, port: 47800, local_url: null, error: words[currentLang()] }));
    const line = () => m.container.querySelector('.server-status')?.textContent;
    const port = labelled(m.container, 'Local server port') as HTMLInputElement;
    await typeInto(port, '47811');
    await act(async () => switchLanguage('it'));
    await settle();
    expect(line()).toContain('la porta 47800 è occupata');
    expect((labelled(m.container, 'Porta del server locale') as HTMLInputElement).value).toBe('47811');
    m.unmount();
  });

  it('a stored retention of 45 days is offered first', async () => {
    expect(retentionOptions(30)).toEqual([7, 30, 90, 180, 365, 0]);
    const m = await openPage();
    const select = labelled(m.container, 'Keep recordings and transcripts') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['45 days', '7 days', '30 days', '90 days', '180 days', '1 year', 'Forever']);
    expect(select.value).toBe('45');
    await choose(select, '90');
    expect(bridge.called('settings_update').at(-1)!.args).toEqual({ patch: { retention_days: 90 } });
    m.unmount();
  });

  it('a stored time zone missing from the list stays selectable', async () => {
    const m = await openPage();
    const select = labelled(m.container, 'Time zone') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['auto', 'Antarctica/Troll', 'Europe/Bucharest', 'Europe/Rome']);
    expect(select.options[0].textContent).toBe('Automatic (Europe/Bucharest)');
    expect(select.value).toBe('Antarctica/Troll');
    m.unmount();
  });

  it('a price with a decimal comma is saved with a decimal point; incomplete rows block saving, said once edited or saved', async () => {
    const m = await openPage();
    const fillIn = () => byText(m.container, 'Fill in the provider, the model and a price ≥ 0 on every row.');
    const updates = () => bridge.called('settings_update').length;
    await click(byText(m.container, 'Add rate')!);
    const saveRates = byText(m.container, 'Save rates') as HTMLButtonElement;
    // A row just added is not a mistake yet.
    expect(fillIn()).toBeNull();
    const before = updates();
    await click(saveRates);
    expect(updates()).toBe(before);
    expect(fillIn()).not.toBeNull();
    // Another new row, once edited and left incomplete, is pointed out too.
    await click(byText(m.container, 'Delete rate') ?? m.container.querySelector('[data-row-remove]')!);
    await click(byText(m.container, 'Add rate')!);
    expect(fillIn()).toBeNull();
    const row = m.container.querySelector('.rate-row')!;
    const inputs = row.querySelectorAll('input');
    await typeInto(inputs[0] as HTMLInputElement, ' openai ');
    expect(fillIn()).not.toBeNull();
    await typeInto(inputs[1] as HTMLInputElement, '*');
    await typeInto(inputs[2] as HTMLInputElement, '0,25');
    expect(fillIn()).toBeNull();
    expect(saveRates.disabled).toBe(false);
    await click(saveRates);
    expect(bridge.called('settings_update').at(-1)!.args).toEqual({
      patch: { pricing: [{ provider: 'openai', model: '*', stage: 'llm', unit: 'input_mtok', usd: 0.25 }] },
    });
    m.unmount();
  });

  it("removing a rate row puts focus on the next row's ×, else the previous row's, else Add rate: never the page's heading", async () => {
    const m = await openPage();
    const add = byText(m.container, 'Add rate') as HTMLButtonElement;
    for (let n = 0; n < 3; n++) await click(add);
    await checkRowRemovals(() => Array.from(m.container.querySelectorAll<HTMLElement>('.rate-row')), [[0, 2, 'row 0 Delete rate'], [1, 1, 'row 0 Delete rate'], [0, 0, 'Add rate']]);
    m.unmount();
  });

  it('a failed save leaves the control as it was and says so', async () => {
    const m = await openPage();
    bridge.on('settings_update', () => Promise.reject({ code: 'db', message: 'database is locked' }));
    const mask = labelled(m.container, 'Hide numbers in history') as HTMLInputElement;
    expect(mask.getAttribute('role')).toBe('switch');
    await click(mask);
    expect(mask.checked).toBe(false);
    expect(currentToasts().at(-1)).toMatchObject({ kind: 'error', title: "The setting wasn't saved", message: 'database is locked' });
    m.unmount();
  });

  it('the public URL must be https; the sections of commands not built stay out', async () => {
    expect([publicUrlValid(''), publicUrlValid('https://a.b'), publicUrlValid('http://a.b'), publicUrlValid('https://')]).toEqual([true, true, false, false]);
    const m = await openPage();
    const url = labelled(m.container, 'Manual public URL') as HTMLInputElement;
    await typeInto(url, 'http://x');
    expect(byText(m.container, 'The URL must start with https://.')).not.toBeNull();
    expect(m.container.textContent).not.toContain('coming_soon');
    expect(m.container.textContent).not.toContain('App data');
    expect(m.container.querySelector('#settings-license')).toBeNull();
    for (const el of Array.from(m.container.querySelectorAll('input, select'))) {
      const id = el.getAttribute('id');
      const hasLabel = (id && m.container.querySelector(`label[for="${id}"]`)) || el.closest('label');
      expect(hasLabel, el.outerHTML).toBeTruthy();
    }
    m.unmount();
  });

  it('shows "Try again" when the settings could not be loaded', async () => {
    bridge = installBridge();
    bridge.on('settings_init_language', () => Promise.reject({ code: 'db', message: 'no database' }));
    await loadSettings();
    const m = await mount(<SettingsPage />);
    expect(byText(m.container, "Settings couldn't be loaded")).not.toBeNull();
    bridge.on('settings_init_language', () => base);
    await click(byText(m.container, 'Try again')!);
    expect(labelled(m.container, 'App language')).toBeTruthy();
    m.unmount();
  });
});

describe('notifications where no notification service answers', () => {
  const shown: { title: string; body: string }[] = [];
  let permission: 'default' | 'granted' | 'denied' = 'default';
  class PageNotification {
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      permission = 'granted';
      return permission;
    }
    constructor(title: string, options: { body: string }) {
      shown.push({ title, body: options.body });
    }
  }
  beforeEach(() => {
    shown.length = 0;
    permission = 'default';
    (globalThis as { Notification?: unknown }).Notification = PageNotification;
  });
  afterEach(() => {
    resetBrowserNotificationsForTests();
    delete (globalThis as { Notification?: unknown }).Notification;
  });

  async function openNotifications(mode: 'browser' | undefined, lang = 'en') {
    const m = await openPage();
    (bridge as { mode?: string }).mode = mode;
    stored = { ...stored, language: lang };
    bridge.on('app_info', () => ({ version: '1.0.0', secret_store: 'file', notifications: 'none' }));
    bridge.on('notification_test', () => {
      bridge.emit('notification:show', { title: 'Corvane', body: 'Le notifiche funzionano.' });
      throw { code: 'internal', message: 'Impossibile mostrare la notifica: su questo computer non risponde nessun servizio di notifiche.' };
    });
    await loadSettings();
    startBrowserNotifications();
    m.unmount();
    const again = await mount(<SettingsPage />);
    await settle();
    return again.container.querySelector('#settings-notif') as HTMLElement;
  }

  it('the section says so in the page language and, in browser mode, the browser shows them once allowed', async () => {
    const section = await openNotifications('browser', 'it');
    const note = section.querySelector('.notif-unavailable') as HTMLElement;
    expect(note.textContent).toContain('Su questo computer non risponde nessun servizio di notifiche');
    expect(note.textContent).toContain('Questo browser può mostrarle al suo posto');
    await click(byText(section, 'Mostra le notifiche in questo browser')!);
    await settle();
    expect(note.textContent).toContain('Le notifiche si mostrano in questo browser');
    expect(byText(section, 'Mostra le notifiche in questo browser')).toBeFalsy();
    await click(byText(section, 'Invia una notifica di prova')!);
    await settle();
    expect(shown).toEqual([{ title: 'Corvane', body: 'Le notifiche funzionano.' }]);
    expect(currentToasts().map((x) => x.message)).toContain('La notifica di prova è stata mostrata in questo browser.');
    // one the core couldn't show on the desktop, sent while no test runs
    await act(async () => bridge.emit('notification:show', { title: 'Corvane', body: 'Apel transferat' }));
    expect(shown.at(-1)).toEqual({ title: 'Corvane', body: 'Apel transferat' });
  });

  it('in browser mode without the permission, a notification is a notice of the page, kept until dismissed', async () => {
    await openNotifications('browser', 'en');
    const before = currentToasts().length;
    const body = "Receptionist couldn't answer +40 21 234 5678: OpenAI has no saved API key.";
    await act(async () => bridge.emit('notification:show', { title: 'Call not answered', body, kind: 'error' }));
    expect(shown).toEqual([]);
    const notice = currentToasts().at(-1)!;
    expect(currentToasts().length).toBe(before + 1);
    expect([notice.kind, notice.title, notice.message, notice.duration]).toEqual(['error', 'Call not answered', body, 0]);
    // a test notification reports itself: no notice of its own
    await act(async () => bridge.emit('notification:show', { title: 'Corvane', body: 'Notifications work.', kind: 'test' }));
    expect(currentToasts().length).toBe(before + 1);
    // a change of availability, which the pill shows all the while, goes by itself
    await act(async () => bridge.emit('notification:show', { title: "Corvane isn't taking calls", body: 'No agent', kind: 'availability' }));
    const passing = currentToasts().at(-1)!;
    expect([passing.kind, passing.title, passing.message]).toEqual(['error', "Corvane isn't taking calls", 'No agent']);
    expect(passing.duration).toBeGreaterThan(0);
    // once allowed, the browser shows them and the page adds nothing
    permission = 'granted';
    await act(async () => bridge.emit('notification:show', { title: 'Call transferred', body: 'to +40 *** 678', kind: 'info' }));
    expect(shown).toEqual([{ title: 'Call transferred', body: 'to +40 *** 678' }]);
    expect(currentToasts().length).toBe(before + 2);
  });

  it('the notices the core keeps come back after a reload; closing one dismisses it in the core, and one dismissed on another page goes', async () => {
    bridge = installBridge();
    (bridge as { mode?: string }).mode = 'browser';
    const body = "Receptionist couldn't answer: OpenAI: the last key test failed (401)";
    let kept = [
      { id: 1767100000001, title: 'Call not answered', body, kind: 'error', at_ms: 1 },
      { id: 1767100000002, title: 'Call not answered', body, kind: 'error', at_ms: 2 },
    ];
    bridge.on('notification_pending', () => kept);
    bridge.on('notification_dismiss', ({ id }) => {
      kept = kept.filter((k) => k.id !== id);
      return null;
    });
    // a page loaded again shows what the core keeps
    startBrowserNotifications();
    await settle();
    const notices = () => currentToasts().filter((x) => x.title === 'Call not answered');
    expect(notices().map((x) => [x.kind, x.message, x.duration])).toEqual([
      ['error', body, 0],
      ['error', body, 0],
    ]);
    // the event of a notice shown already adds none
    await act(async () => bridge.emit('notification:show', { ...kept[0], at_ms: undefined }));
    expect(notices().length).toBe(2);
    // closed here: dismissed in the core, and not shown after the next reload
    const first = notices()[0];
    await act(async () => dismiss(first.id));
    await settle();
    expect(bridge.called('notification_dismiss').map((c) => c.args)).toEqual([{ id: 1767100000001 }]);
    resetBrowserNotificationsForTests();
    resetToastsForTests();
    startBrowserNotifications();
    await settle();
    expect(notices().length).toBe(1);
    // dismissed on another page: gone here too, without asking the core again
    kept = [];
    await act(async () => bridge.emit('notification:dismissed', { id: 1767100000002 }));
    expect(notices()).toEqual([]);
    expect(bridge.called('notification_dismiss').length).toBe(1);
  });

  it('in the desktop window there is nothing to offer: the note and the failure, in its words', async () => {
    const section = await openNotifications(undefined, 'it');
    expect(section.querySelector('.notif-unavailable')!.textContent).toBe(
      'Su questo computer non risponde nessun servizio di notifiche, quindi Corvane non può mostrare qui le notifiche sul desktop.');
    await click(byText(section, 'Invia una notifica di prova')!);
    await settle();
    expect(shown).toEqual([]);
    expect(currentToasts().map((x) => x.message)).toContain('Impossibile mostrare la notifica: su questo computer non risponde nessun servizio di notifiche.');
  });
});
