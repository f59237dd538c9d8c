import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetAvailabilityForTests, resetUpdatesForTests } from '../frame/stores';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { TELEGRAM_CHECK_MS, TELEGRAM_WAIT_MS, type AlertsStatus } from '../pages/settings/AlertsSection';
import { byText, click, installBridge, labelled, mount, settle, typeInto, type FakeBridge } from './fakeBridge';

const base = {
  language: 'en', timezone: 'auto', theme: 'light', autostart: false, keep_in_tray: true,
  audio_input_device: null, audio_output_device: null, notify_transfer: true, notify_error: true, notify_new_call: false,
  monitor_calls: true, monitor_auto_listen: false, record_calls: true, mask_numbers: false, retention_days: 30,
  test_retention: 'day', server_port: 47800, public_url: null, pricing: [], auto_answer: true, alert_phone: null,
};

let bridge: FakeBridge;
let stored: Record<string, unknown>;

function status(over: { telegram?: Partial<AlertsStatus['telegram']>; web2sms?: Partial<AlertsStatus['web2sms']> } = {}): AlertsStatus {
  return { telegram: { has_token: false, bot: null, chat_name: null, ...over.telegram }, web2sms: { configured: false, ...over.web2sms } };
}

async function openPage(alerts: AlertsStatus = status()) {
  bridge = installBridge();
  stored = { ...base };
  bridge.on('settings_init_language', () => stored);
  bridge.on('settings_update', ({ patch }) => {
    const p = { ...(patch as Record<string, unknown>) };
    // The core keeps the number in its E.164 form.
    if (typeof p.alert_phone === 'string') p.alert_phone = p.alert_phone.replace(/\s+/g, '');
    stored = { ...stored, ...p };
    return stored;
  });
  bridge.on('alerts_status', () => alerts);
  await loadSettings();
  return mount(<SettingsPage />);
}

function section(m: { container: HTMLElement }, id: string): HTMLElement {
  return m.container.querySelector<HTMLElement>(`#settings-${id}`)!;
}

function button(root: ParentNode, text: string): HTMLButtonElement {
  const b = Array.from(root.querySelectorAll('button')).find((x) => x.textContent === text);
  if (!b) throw new Error(`no button "${text}"`);
  return b;
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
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
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('alerts section', () => {
  it('sits after notifications in the menu and the page', async () => {
    const m = await openPage();
    const ids = Array.from(m.container.querySelectorAll<HTMLElement>('[data-section]')).map((s) => s.dataset.section);
    expect(ids.indexOf('alerts')).toBe(ids.indexOf('notif') + 1);
    expect(Array.from(m.container.querySelectorAll('.section-link')).map((b) => b.textContent)).toContain('Alerts');
    m.unmount();
  });

  it('the phone is saved trimmed, and only spaces store none', async () => {
    const m = await openPage();
    const alerts = section(m, 'alerts');
    const phone = labelled(alerts, 'Your phone number') as HTMLInputElement;
    const save = phone.parentElement!.querySelector('button')!;
    expect(phone.placeholder).toBe('+40 7xx xxx xxx');
    expect(save.disabled).toBe(true);
    await typeInto(phone, '   ');
    expect(save.disabled).toBe(true);
    await typeInto(phone, ' +40 722 000 111 ');
    await click(save);
    expect(bridge.called('settings_update').at(-1)!.args).toEqual({ patch: { alert_phone: '+40 722 000 111' } });
    expect(currentToasts().map((t) => t.message)).toContain('The number was saved.');
    expect(phone.value).toBe('+40722000111');

    await typeInto(phone, '   ');
    await click(save);
    expect(bridge.called('settings_update').at(-1)!.args).toEqual({ patch: { alert_phone: null } });
    expect(phone.value).toBe('');
    m.unmount();
  });

  it('Web2SMS: the form sends the fields as typed, hides and says so; Remove removes', async () => {
    const m = await openPage();
    const alerts = section(m, 'alerts');
    expect(alerts.textContent).toContain('Otherwise SMS messages go out from a number in your Twilio account that can send SMS.');
    bridge.on('alerts_web2sms_set', () => status({ web2sms: { configured: true, sender: 'SALON', api_key: 'abcd…wxyz' } }));
    await click(button(alerts, 'Add'));
    await typeInto(labelled(alerts, 'API key') as HTMLInputElement, 'abcd-1234-wxyz');
    await typeInto(labelled(alerts, 'Secret key') as HTMLInputElement, 's3cret');
    await typeInto(labelled(alerts, 'Sender') as HTMLInputElement, ' SALON ');
    await click(button(alerts.querySelector('.web2sms-form')!, 'Save'));
    expect(bridge.called('alerts_web2sms_set')[0].args).toEqual({ input: { api_key: 'abcd-1234-wxyz', secret_key: 's3cret', sender: ' SALON ' } });
    expect(currentToasts().map((t) => t.message)).toContain('Web2SMS was saved. SMS messages now go out via Web2SMS.');
    expect(alerts.textContent).toContain('SMS messages go out via Web2SMS, sender SALON (key abcd…wxyz).');
    expect(() => labelled(alerts, 'API key')).toThrow();

    await click(button(alerts, 'Change'));
    expect((labelled(alerts, 'API key') as HTMLInputElement).placeholder).toBe('API key (unchanged)');
    expect((labelled(alerts, 'Sender') as HTMLInputElement).placeholder).toBe('SALON');
    await click(button(alerts, 'Cancel'));

    bridge.on('alerts_web2sms_remove', () => status());
    await click(button(alerts, 'Remove'));
    expect(bridge.called('alerts_web2sms_remove')).toHaveLength(1);
    expect(alerts.textContent).toContain('Otherwise SMS messages');
    m.unmount();
  });

  it('a failed save keeps the typed fields and shows the error', async () => {
    const m = await openPage();
    const alerts = section(m, 'alerts');
    bridge.on('alerts_web2sms_set', () => {
      throw { code: 'invalid_input', message: 'Fill in the Web2SMS secret key.' };
    });
    await click(button(alerts, 'Add'));
    await typeInto(labelled(alerts, 'Sender') as HTMLInputElement, 'SALON');
    await click(button(alerts.querySelector('.web2sms-form')!, 'Save'));
    expect((labelled(alerts, 'Sender') as HTMLInputElement).value).toBe('SALON');
    expect(currentToasts().map((t) => t.message)).toContain('Fill in the Web2SMS secret key.');
    m.unmount();
  });

  it('a token whose bot already has a chat connects at once, without waiting', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const m = await openPage();
    const alerts = section(m, 'alerts');
    expect(alerts.textContent).toContain('Create a bot with @BotFather');
    bridge.on('alerts_telegram_connect', () => status({ telegram: { has_token: true, bot: '@salon_bot', chat_name: 'Ana' } }));
    const connect = button(alerts, 'Connect');
    expect(connect.disabled).toBe(true);
    await typeInto(labelled(alerts, 'Bot token') as HTMLInputElement, '  123:abc  ');
    await click(connect);
    expect(bridge.called('alerts_telegram_connect')[0].args).toEqual({ token: '123:abc' });
    expect(currentToasts().map((t) => t.message)).toContain('Telegram connected: Ana.');
    expect(alerts.textContent).toContain('Connected: alerts go to the chat with Ana.');
    await advance(TELEGRAM_CHECK_MS * 3);
    expect(bridge.called('alerts_telegram_connect')).toHaveLength(1);

    bridge.on('alerts_telegram_disconnect', () => status());
    await click(button(alerts, 'Disconnect'));
    expect(bridge.called('alerts_telegram_disconnect')).toHaveLength(1);
    expect(alerts.textContent).toContain('Create a bot with @BotFather');
    m.unmount();
  });

  it('the wait checks every 3 s with no token and ends when a chat arrives', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const m = await openPage();
    const alerts = section(m, 'alerts');
    let checks = 0;
    bridge.on('alerts_telegram_connect', ({ token }) => {
      if (token === null) checks++;
      if (checks === 2) throw { code: 'network', message: 'offline' };
      return status({ telegram: { has_token: true, bot: '@salon_bot', chat_name: checks >= 3 ? 'Ana' : null } });
    });
    await typeInto(labelled(alerts, 'Bot token') as HTMLInputElement, '123:abc');
    await click(button(alerts, 'Connect'));
    expect(alerts.textContent).toContain('Send any message to the bot @salon_bot in Telegram; the connection happens on its own…');
    await advance(TELEGRAM_CHECK_MS - 1);
    expect(checks).toBe(0);
    await advance(1);
    expect(checks).toBe(1);
    await advance(TELEGRAM_CHECK_MS); // a failed check is ignored
    expect(alerts.textContent).toContain('the connection happens on its own…');
    await advance(TELEGRAM_CHECK_MS);
    expect(checks).toBe(3);
    expect(currentToasts().map((t) => t.message)).toContain('Telegram connected: Ana.');
    expect(alerts.textContent).toContain('Connected: alerts go to the chat with Ana.');
    await advance(TELEGRAM_CHECK_MS * 5);
    expect(checks).toBe(3);
    m.unmount();
  });

  it('180 s without a chat end the wait in the Connect state; leaving the page ends it too', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const waiting = status({ telegram: { has_token: true, bot: '@salon_bot' } });
    const m = await openPage(waiting);
    const alerts = section(m, 'alerts');
    expect(alerts.textContent).toContain('Send any message to the bot @salon_bot in Telegram; the connection happens on its own after “Connect”.');
    bridge.on('alerts_telegram_connect', () => waiting);
    await click(button(alerts, 'Connect'));
    expect(bridge.called('alerts_telegram_connect')[0].args).toEqual({ token: null });
    for (let waited = 0; waited < TELEGRAM_WAIT_MS; waited += TELEGRAM_CHECK_MS) await advance(TELEGRAM_CHECK_MS);
    const made = bridge.called('alerts_telegram_connect').length;
    expect(made - 1).toBeGreaterThanOrEqual(TELEGRAM_WAIT_MS / TELEGRAM_CHECK_MS - 1);
    expect(made - 1).toBeLessThanOrEqual(TELEGRAM_WAIT_MS / TELEGRAM_CHECK_MS);
    expect(alerts.textContent).toContain('after “Connect”.');
    expect(button(alerts, 'Connect').disabled).toBe(false);
    await advance(TELEGRAM_CHECK_MS * 4);
    expect(bridge.called('alerts_telegram_connect')).toHaveLength(made);
    expect(currentToasts()).toHaveLength(0);

    await click(button(alerts, 'Connect'));
    await advance(TELEGRAM_CHECK_MS);
    const before = bridge.called('alerts_telegram_connect').length;
    m.unmount();
    await advance(TELEGRAM_CHECK_MS * 4);
    expect(bridge.called('alerts_telegram_connect')).toHaveLength(before);
  });

  it('Cancel ends the wait and disconnects', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const waiting = status({ telegram: { has_token: true, bot: '@salon_bot' } });
    const m = await openPage(waiting);
    const alerts = section(m, 'alerts');
    bridge.on('alerts_telegram_connect', () => waiting);
    bridge.on('alerts_telegram_disconnect', () => status());
    await click(button(alerts, 'Connect'));
    await click(button(alerts, 'Cancel'));
    expect(bridge.called('alerts_telegram_disconnect')).toHaveLength(1);
    await advance(TELEGRAM_CHECK_MS * 4);
    expect(bridge.called('alerts_telegram_connect')).toHaveLength(1);
    m.unmount();
  });

  it('the test alert lists each channel in its tone; a failure empties the list', async () => {
    const m = await openPage();
    const alerts = section(m, 'alerts');
    bridge.on('alerts_test', () => [
      { channel: 'sms', ok: true, message: 'The SMS was sent to +40722000111.' },
      { channel: 'telegram', ok: false, message: 'Telegram refused the message.' },
    ]);
    await click(button(alerts, 'Send a test alert'));
    const items = Array.from(alerts.querySelectorAll('.alert-results li'));
    expect(items.map((li) => [li.getAttribute('data-channel'), li.className, li.textContent])).toEqual([
      ['sms', 'tone-success', 'SMS The SMS was sent to +40722000111.'],
      ['telegram', 'tone-danger', 'Telegram Telegram refused the message.'],
    ]);
    bridge.on('alerts_test', () => {
      throw { code: 'invalid_input', message: 'No alert channel is configured.' };
    });
    await click(button(alerts, 'Send a test alert'));
    expect(alerts.querySelectorAll('.alert-results li')).toHaveLength(0);
    expect(currentToasts().map((t) => t.message)).toContain('No alert channel is configured.');
    expect(byText(alerts, 'Check alerts')).not.toBeNull();
    m.unmount();
  });
});
