import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetAvailabilityForTests, resetUpdatesForTests } from '../frame/stores';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { App } from '../App';
import { TELEGRAM_CHECK_MS, TELEGRAM_WAIT_MS, type AlertsStatus } from '../pages/settings/AlertsSection';
import { argsFromText, commandLine, formCommandLine, needsConfirmation } from '../pages/mcp/commandLine';
import { resetMcpStoreForTests, type McpServer } from '../pages/mcp/mcpStore';
import { firstProblem, formFromServer, inputFromForm, timeoutSeconds, type ServerFormState } from '../pages/mcp/serverForm';
import { ServerList } from '../pages/mcp/ServerList';
import { excludedText, exportFileName, groupedItems, includedText, type Estimate, type ImportPlan } from '../pages/settings/transfer/logic';
import { TransferSection } from '../pages/settings/transfer/TransferSection';
import { byText, checkRowRemovals, click, installBridge, labelled, mount, settle, typeInto, type FakeBridge } from './fakeBridge';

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
  resetMcpStoreForTests();
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('alerts section', () => {
  it('the new sections sit in the menu order: alerts after notifications, MCP servers after webhooks', async () => {
    const m = await openPage();
    const ids = Array.from(m.container.querySelectorAll<HTMLElement>('[data-section]')).map((s) => s.dataset.section);
    expect(ids.indexOf('alerts')).toBe(ids.indexOf('notif') + 1);
    expect(ids.indexOf('mcp')).toBe(ids.indexOf('webhooks') + 1);
    expect(ids.indexOf('transfer')).toBe(ids.indexOf('pricing') + 1);
    expect(Array.from(m.container.querySelectorAll('.section-link')).map((b) => b.textContent)).toContain('MCP servers');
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

function mcpServer(over: Partial<McpServer> = {}): McpServer {
  return {
    id: 'S1', name: 'Docs', prefix: 'docs', transport: 'http', url: 'https://docs.example.com/mcp', command: '', args: [], cwd: null,
    env: [], auth: 'none', bearer_token: '', headers: [], timeout_ms: 8000, enabled: true,
    tools: [{ name: 'search', read_only: true }, { name: 'drop', destructive: true }], status: { state: 'connected' }, used_by: [],
    ...over,
  };
}

function dialog(title: string): HTMLElement {
  const d = Array.from(document.querySelectorAll<HTMLElement>('[role="dialog"]')).find((x) => x.querySelector('h2, h1, .dialog-titles')?.textContent?.includes(title));
  if (!d) throw new Error(`no dialog "${title}"`);
  return d;
}
function hasDialog(title: string): boolean {
  return Array.from(document.querySelectorAll('[role="dialog"]')).some((x) => x.querySelector('.dialog-titles')?.textContent?.includes(title));
}

async function openList(servers: McpServer[]) {
  bridge = installBridge();
  let list = servers;
  bridge.on('mcp_server_list', () => list);
  const m = await mount(<ServerList />);
  return { m, setList: (l: McpServer[]) => (list = l) };
}

async function fill(form: HTMLElement, label: string, value: string) {
  const el = labelled(form, label) as HTMLInputElement;
  await act(async () => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

async function pick(form: HTMLElement, label: string, value: string) {
  const el = labelled(form, label) as HTMLSelectElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

describe('MCP command line and form rules', () => {
  it('only the argument with a space is quoted; the working directory follows', () => {
    const args = ['-y', '@modelcontextprotocol/server-filesystem', '/home/ana/My Files'];
    expect(commandLine('npx', args)).toBe('npx -y @modelcontextprotocol/server-filesystem "/home/ana/My Files"');
    expect(commandLine(' uvx ', ['', 'a'])).toBe('uvx "" a');
    expect(formCommandLine('node', ['s.js'], '/srv/mcp')).toBe('node s.js   (in /srv/mcp)');
    expect(argsFromText('  -y \n\n /home/ana/My Files  \n')).toEqual(['-y', '/home/ana/My Files']);
  });

  it('confirmation: new asks, a confirmed line does not, a changed argument or directory asks again', () => {
    const cmd = { command: 'npx', args: ['-y', 'srv'], cwd: null };
    expect(needsConfirmation(null, cmd, new Set())).toBe(true);
    expect(needsConfirmation(null, cmd, new Set([formCommandLine('npx', ['-y', 'srv'], null)]))).toBe(false);
    expect(needsConfirmation(cmd, cmd, new Set())).toBe(false);
    expect(needsConfirmation(cmd, { ...cmd, args: ['-y', 'other'] }, new Set())).toBe(true);
    expect(needsConfirmation(cmd, { ...cmd, cwd: '/tmp' }, new Set())).toBe(true);
  });

  it('the first broken rule, in the order of the form', () => {
    const f = (over: Partial<ServerFormState>): ServerFormState => ({ ...formFromServer(null), ...over });
    const cases: [Partial<ServerFormState>, string | null][] = [
      [{ name: ' ', url: 'ftp://x' }, 'Give the server a name.'],
      [{ name: 'A', url: 'ftp://x', auth: 'bearer' }, 'The address must start with http:// or https://.'],
      [{ name: 'A', url: 'http:// ' }, 'The address must start with http:// or https://.'],
      [{ name: 'A', url: 'https://x/mcp', auth: 'bearer', headers: [{ name: '', value: '', secret: true }] }, 'Enter the Bearer token.'],
      [{ name: 'A', url: 'https://x/mcp', headers: [{ name: ' ', value: 'v', secret: false }] }, 'A header has no name.'],
      [{ name: 'A', transport: 'stdio', env: [{ name: '', value: '', secret: true }] }, 'Enter the command that starts the server (e.g. npx).'],
      [{ name: 'A', transport: 'stdio', command: 'npx', env: [{ name: '', value: '', secret: true }] }, 'An environment variable has no name.'],
      [{ name: 'A', transport: 'stdio', command: 'npx', headers: [{ name: '', value: '', secret: false }] }, null],
      [{ name: 'A', url: 'https://x/mcp' }, null],
    ];
    for (const [over, want] of cases) expect(firstProblem(f(over))).toBe(want);
  });

  it('the time per tool is whole seconds from 1 to 120, sent in milliseconds; a blank directory is null', () => {
    expect(['', '0', '1', '30', '120', '500'].map(timeoutSeconds)).toEqual([1, 1, 1, 30, 120, 120]);
    const input = inputFromForm({ ...formFromServer(null), name: ' Docs ', transport: 'stdio', command: ' npx ', cwd: '  ', timeoutText: '15' });
    expect(input).toMatchObject({ name: 'Docs', command: 'npx', cwd: null, timeout_ms: 15000, auth: 'none', enabled: true });
    expect(formFromServer(null)).toMatchObject({ transport: 'http', auth: 'none', timeoutText: '8', enabled: true });
  });
});

describe('MCP server list', () => {
  it('rows show transport, auth, location, status, tools and users; empty state otherwise', async () => {
    const { m } = await openList([
      mcpServer({ auth: 'bearer', status: { state: 'connected', transport_used: 'sse' }, used_by: [{ agent_name: 'Ana' }, { agent_name: 'Bob' }] }),
      mcpServer({ id: 'S2', name: 'Files', transport: 'stdio', command: 'npx', args: ['-y', 'fs', '/home/ana/My Files'], auth: 'none', enabled: false, tools: [{ name: 'read' }], status: { state: 'idle' } }),
      mcpServer({ id: 'S3', name: 'Root', url: 'https://root.example.com/', auth: 'headers', status: { state: 'error', error: 'HTTP 401' } }),
    ]);
    const rows = Array.from(m.container.querySelectorAll<HTMLElement>('.mcp-row'));
    expect(rows[0].textContent).toContain('Docs HTTPToken');
    expect(rows[0].textContent).toContain('docs.example.com/mcp');
    expect(rows[0].textContent).toContain('Connected (HTTP+SSE) · 2 tools · used by Ana, Bob');
    expect(rows[0].querySelector('.state-line')!.className).toContain('tone-success');
    expect(rows[1].textContent).toContain('npx -y fs "/home/ana/My Files"');
    expect(rows[1].textContent).toContain('Off · 1 tool · not used by agents');
    expect(rows[1].querySelector('.state-line')!.className).toContain('tone-neutral');
    expect(button(rows[1], 'Reconnect').disabled).toBe(true);
    expect(rows[2].textContent).toContain('Headers');
    expect(rows[2].textContent).toContain('root.example.com');
    expect(rows[2].textContent).not.toContain('root.example.com/');
    expect(rows[2].textContent).toContain('HTTP 401');
    expect(rows[2].querySelector('.state-line')!.className).toContain('tone-danger');
    m.unmount();

    const empty = await openList([]);
    expect(empty.m.container.textContent).toContain('No MCP servers');
    expect(empty.m.container.textContent).toContain('Add a remote server (URL + token)');
    empty.m.unmount();
  });

  it('follows data:changed and mcp:status; Reconnect and delete say what they did', async () => {
    const { m, setList } = await openList([mcpServer({ status: { state: 'idle' } })]);
    await act(async () => bridge.emit('mcp:status', { server_id: 'S1', status: { state: 'connecting' }, tools_count: 0 }));
    await settle();
    expect(m.container.querySelector('.state-line')!.className).toContain('tone-accent');
    setList([mcpServer({ used_by: [{ agent_name: 'Ana' }] })]);
    await act(async () => bridge.emit('data:changed', { entity: 'agents' }));
    await settle();
    expect(m.container.textContent).toContain('used by Ana');

    bridge.on('mcp_server_refresh', () => mcpServer());
    await click(button(m.container, 'Reconnect'));
    expect(bridge.called('mcp_server_refresh')[0].args).toEqual({ id: 'S1' });
    expect(currentToasts().map((t) => t.message)).toContain('“Docs”: 2 tools.');

    await click(m.container.querySelector('[aria-label="Delete the server “Docs”"]')!);
    const d = dialog('Delete the server “Docs”?');
    expect(d.textContent).toContain("It's used by 1 agent: Ana. Its tools will disappear from these agents.");
    bridge.on('mcp_server_delete', () => null);
    setList([]);
    await click(button(d, 'Delete'));
    expect(bridge.called('mcp_server_delete')[0].args).toEqual({ id: 'S1' });
    expect(currentToasts().map((t) => t.message)).toContain('The server “Docs” was deleted.');
    expect(m.container.textContent).toContain('No MCP servers');
    m.unmount();
  });
});

describe('MCP server form', () => {
  async function newLocal() {
    const { m, setList } = await openList([]);
    await click(button(m.container, 'MCP server'));
    const form = dialog('New MCP server');
    await fill(form, 'Name', 'Docs');
    await pick(form, 'Type', 'stdio');
    await fill(form, 'Command', 'npx');
    await fill(form, 'Arguments', '-y\n@modelcontextprotocol/server-filesystem\n/home/ana/My Files');
    return { m, form, setList };
  }

  it('a new local server asks before testing; the unchanged second test does not; an edited argument asks again', async () => {
    const { m, form } = await newLocal();
    bridge.on('mcp_server_test', () => ({ ok: true, server_name: 'fs', protocol: '2024-11-05', transport_used: 'stdio', elapsed_ms: 42, tools: [{ name: 'read', read_only: true }, { name: 'wipe', destructive: true }] }));
    expect(form.textContent).toContain('Will run: npx -y @modelcontextprotocol/server-filesystem "/home/ana/My Files"');
    await click(button(form, 'Test connection'));
    expect(bridge.called('mcp_server_test')).toHaveLength(0);
    const ask = dialog('Run this command on your computer?');
    expect(ask.querySelector('pre')!.textContent).toBe('npx -y @modelcontextprotocol/server-filesystem "/home/ana/My Files"');
    await click(button(ask, 'Yes, run it'));
    expect(bridge.called('mcp_server_test')[0].args).toMatchObject({
      id: null,
      confirm_command: true,
      input: { name: 'Docs', transport: 'stdio', command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/ana/My Files'], cwd: null, timeout_ms: 8000 },
    });
    expect(form.textContent).toContain('Connected to fs via Local (stdio) (protocol 2024-11-05) in 42 ms — 2 tools.');
    expect(form.textContent).toContain('Tools are turned on per agent, in the Tools tab. None is on automatically.');
    expect(Array.from(form.querySelectorAll('.tool-list .badge')).map((b) => b.className)).toEqual(['badge badge-success', 'badge badge-danger']);

    await click(button(form, 'Test connection'));
    expect(hasDialog('Run this command on your computer?')).toBe(false);
    expect(bridge.called('mcp_server_test')).toHaveLength(2);

    await fill(form, 'Arguments', '-y\n@modelcontextprotocol/server-filesystem\n/home/ana');
    await click(button(form, 'Test connection'));
    expect(hasDialog('Run this command on your computer?')).toBe(true);
    expect(bridge.called('mcp_server_test')).toHaveLength(2);
    m.unmount();
  });

  it("removing a row puts focus on the next row's ×, else the previous row's, else Add: never the dialog's first field", async () => {
    const { m, form } = await newLocal();
    const add = button(form, 'Add');
    for (let n = 0; n < 3; n++) await click(add);
    await checkRowRemovals(() => Array.from(form.querySelectorAll<HTMLElement>('.kv-row')), [[1, 2, 'row 1 Delete'], [1, 1, 'row 0 Delete'], [0, 0, 'Add']]);
    m.unmount();
  });

  it('the dialog names the environment variables; Add server after a confirmed test asks nothing more', async () => {
    const { m, form, setList } = await newLocal();
    await click(button(form, 'Add'));
    const rowInputs = form.querySelectorAll<HTMLInputElement>('.kv-row input');
    expect(rowInputs[1].type).toBe('password');
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(rowInputs[0], 'API_KEY');
      rowInputs[0].dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle();
    bridge.on('mcp_server_test', () => ({ ok: false, error: 'The command exited (code 1).', tools: [], elapsed_ms: 3 }));
    await click(button(form, 'Test connection'));
    expect(dialog('Run this command on your computer?').textContent).toContain('With the environment variables: API_KEY.');
    await click(button(dialog('Run this command on your computer?'), 'Yes, run it'));
    expect(form.textContent).toContain('The command exited (code 1).');
    const saved = mcpServer({ transport: 'stdio', command: 'npx' });
    bridge.on('mcp_server_save', () => saved);
    setList([saved]);
    await click(button(form, 'Add server'));
    expect(hasDialog('Run this command on your computer?')).toBe(false);
    expect(bridge.called('mcp_server_save')[0].args).toMatchObject({ id: null, confirm_command: true });
    expect(currentToasts().map((t) => t.message)).toContain('The MCP server was added.');
    expect(hasDialog('New MCP server')).toBe(false);
    expect(m.container.querySelectorAll('.mcp-row')).toHaveLength(1);
    m.unmount();
  });

  it('renaming a saved local server does not ask; confirmation_required opens the dialog once for that action', async () => {
    const saved = mcpServer({ transport: 'stdio', command: 'npx', args: ['-y', 'fs'], url: '' });
    const { m } = await openList([saved]);
    await click(button(m.container, 'Edit'));
    const form = dialog('MCP server “Docs”');
    expect(form.textContent).toContain('Tool prefix: docs__…');
    await fill(form, 'Name', 'Docs 2');
    let answers = 0;
    bridge.on('mcp_server_save', () => {
      answers++;
      if (answers <= 2) throw { code: 'confirmation_required', message: 'Confirm the command npx -y fs.' };
      return { ...saved, name: 'Docs 2' };
    });
    await click(button(form, 'Save'));
    expect(bridge.called('mcp_server_save')[0].args).toMatchObject({ id: 'S1', input: { name: 'Docs 2' }, confirm_command: false });
    const ask = dialog('Run this command on your computer?');
    await click(button(ask, 'Yes, run it'));
    expect(bridge.called('mcp_server_save')[1].args).toMatchObject({ id: 'S1', confirm_command: true });
    // The core still refuses right after the user confirmed: an error, no second dialog by itself.
    expect(bridge.called('mcp_server_save')).toHaveLength(2);
    expect(hasDialog('Run this command on your computer?')).toBe(false);
    expect(currentToasts().map((t) => t.message)).toContain('Confirm the command npx -y fs.');
    expect(hasDialog('MCP server “Docs”')).toBe(true);
    await click(button(form, 'Save'));
    expect(currentToasts().map((t) => t.message)).toContain('The MCP server was saved.');
    m.unmount();
  });

  it('an untouched masked token is sent as is; a focused one is selected whole', async () => {
    const saved = mcpServer({ auth: 'bearer', bearer_token: '••••abcd' });
    const { m } = await openList([saved]);
    await click(button(m.container, 'Edit'));
    const form = dialog('MCP server “Docs”');
    const token = labelled(form, 'Token') as HTMLInputElement;
    await act(async () => {
      token.focus();
      token.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    });
    expect([token.selectionStart, token.selectionEnd]).toEqual([0, token.value.length]);
    bridge.on('mcp_server_save', () => saved);
    await click(button(form, 'Save'));
    expect(bridge.called('mcp_server_save')[0].args).toMatchObject({ input: { auth: 'bearer', bearer_token: '••••abcd', url: 'https://docs.example.com/mcp' } });
    m.unmount();
  });

  it('the first broken rule shows only after the first attempt, and nothing is sent', async () => {
    const { m } = await openList([]);
    await click(button(m.container, 'MCP server'));
    const form = dialog('New MCP server');
    expect(form.querySelector('.form-problem')).toBeNull();
    await click(button(form, 'Add server'));
    expect(form.querySelector('.form-problem')!.textContent).toBe('Give the server a name.');
    await fill(form, 'Name', 'Docs');
    expect(form.querySelector('.form-problem')!.textContent).toBe('The address must start with http:// or https://.');
    await pick(form, 'Authentication', 'bearer');
    await fill(form, 'Server address', 'https://docs.example.com/mcp');
    expect(form.querySelector('.form-problem')!.textContent).toBe('Enter the Bearer token.');
    expect(bridge.called('mcp_server_save')).toHaveLength(0);
    m.unmount();
  });
});

describe('settings opened from another page', () => {
  it("the dashboard's bell opens Settings at Notifications, with focus on its title", async () => {
    bridge = installBridge();
    bridge.on('settings_init_language', () => ({ ...base }));
    bridge.on('transfer_estimate', () => estimate);
    window.location.hash = '#/';
    const board = await mount(<DashboardPage />);
    const bell = board.container.querySelector<HTMLAnchorElement>('a[aria-label="Notification settings"]')!;
    const href = bell.getAttribute('href')!;
    board.unmount();
    window.location.hash = href;
    await loadSettings();
    const m = await mount(<SettingsPage />);
    await settle();
    expect(document.activeElement?.id).toBe('settings-notif-title');
    expect(document.activeElement?.textContent).toBe('Notifications');
    expect(m.container.querySelector('.section-link[aria-current="true"]')?.textContent).toBe('Notifications');
    m.unmount();
    window.location.hash = '';
  });
});

const estimate: Estimate = {
  agents: 2, numbers: 1, sip_accounts: 0, mcp_servers: 1, documents: 3, documents_bytes: 2048, calls: 12, recordings: 4,
  recordings_bytes: 5 * 1024 * 1024, secrets: 5, local_models: ['whisper-small', 'piper-ro'], twilio_connected: true, chatgpt_connected: true,
};

function plan(over: Partial<ImportPlan> = {}): ImportPlan {
  return {
    token: 'T1',
    file: { file_name: 'Corvane-2026-12-19.corvane', created_at: Date.UTC(2026, 11, 19), app_version: '1.4.0', encrypted: true },
    counts: { agents: 1, numbers: 0, sip_accounts: 0, mcp_servers: 0, documents: 2, secrets: 3, calls: 0 },
    with_calls: false, with_secrets: true,
    telephony: { numbers: 0, twilio_sip: false, sip_accounts: 0, tunnel: false },
    items: [
      { kind: 'document', id: 'D1', label: 'Prices', action: 'add' },
      { kind: 'agent', id: 'A1', label: 'Ana', action: 'conflict', detail: 'name differs' },
    ],
    removed_on_replace: [{ label: 'Old agent' }],
    migrated_from: null, secrets_included: ['OpenAI key'], missing_keys: [], chatgpt_reconnect: false, missing_models: [], checks: [],
    ...over,
  };
}

async function openTransfer() {
  bridge = installBridge();
  bridge.on('transfer_estimate', () => estimate);
  return mount(<TransferSection />);
}

function checkbox(root: ParentNode, text: string): HTMLInputElement {
  const l = Array.from(root.querySelectorAll('label')).find((x) => x.textContent?.includes(text));
  if (!l) throw new Error(`no check "${text}"`);
  return l.querySelector('input')!;
}

describe('backup texts', () => {
  it('what the export holds and leaves out, with counts and sizes', () => {
    expect(includedText(estimate)).toBe('2 agents · 1 number · 0 SIP connections · 1 MCP server · 3 documents (2 KB), the Twilio account, settings and rates.');
    expect(includedText({ ...estimate, documents: 0, twilio_connected: false })).toBe('2 agents · 1 number · 0 SIP connections · 1 MCP server · 0 documents, settings and rates.');
    expect(excludedText(estimate)).toBe('local models (2, downloaded again there), the ChatGPT session (you sign in again there), logs.');
    expect(excludedText({ ...estimate, local_models: [], chatgpt_connected: false })).toBe('local models, the ChatGPT session, logs.');
    expect(exportFileName(new Date(2026, 0, 5))).toBe('Corvane-2026-01-05.corvane');
    expect(groupedItems(plan().items).map((g) => g.kind)).toEqual(['agent', 'document']);
  });
});

describe('export card', () => {
  it('a 7-character password disables Export… and says so; a differing repeat too', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-export"]')!;
    expect(card.textContent).toContain('Included: 2 agents');
    const run = button(card, 'Export…');
    expect(run.disabled).toBe(true);
    await fill(card, 'File password', 'parola7');
    expect(card.textContent).toContain('At least 8 characters.');
    expect(run.disabled).toBe(true);
    await fill(card, 'File password', 'parola-lunga');
    await fill(card, 'Enter the password again', 'parola-lung');
    expect(card.textContent).toContain("The passwords don't match.");
    expect(run.disabled).toBe(true);
    await fill(card, 'Enter the password again', 'parola-lunga');
    expect(run.disabled).toBe(false);
    m.unmount();
  });

  it('unticking the history sends with_recordings false; success clears the passwords and offers the folder', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-export"]')!;
    await fill(card, 'File password', 'parola-lunga');
    await fill(card, 'Enter the password again', 'parola-lunga');
    await click(checkbox(card, 'Also include call history (12 calls)'));
    await click(checkbox(card, 'and the audio recordings (4 files, 5 MB)'));
    await click(checkbox(card, 'Also include call history'));
    bridge.on('plugin:dialog|save', () => '/home/ana/b.corvane');
    bridge.on('transfer_export', () => ({ path: '/home/ana/b.corvane', bytes: 4096, encrypted: true }));
    await click(button(card, 'Export…'));
    expect(bridge.called('plugin:dialog|save')[0].args).toMatchObject({ options: { title: 'Save settings backup', filters: [{ name: 'Corvane backup', extensions: ['corvane'] }] } });
    expect(bridge.called('transfer_export')[0].args).toEqual({
      path: '/home/ana/b.corvane',
      options: { with_secrets: true, password: 'parola-lunga', with_calls: false, with_recordings: false },
    });
    expect(card.textContent).toContain('Backup ready, password-protected');
    expect(card.textContent).toContain('/home/ana/b.corvane · 4 KB');
    expect((labelled(card, 'File password') as HTMLInputElement).value).toBe('');
    bridge.on('plugin:opener|reveal_item_in_dir', () => null);
    await click(button(card, 'Open folder'));
    expect(bridge.called('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ paths: ['/home/ana/b.corvane'] });
    m.unmount();
  });

  it('without keys no password is sent; a cancelled dialog does nothing; a refused one is shown', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-export"]')!;
    await click(checkbox(card, 'Without keys'));
    bridge.on('plugin:dialog|save', () => null);
    await click(button(card, 'Export…'));
    expect(bridge.called('transfer_export')).toHaveLength(0);
    bridge.on('plugin:dialog|save', () => {
      throw { code: 'unsupported', message: 'Not available in the browser.' };
    });
    await click(button(card, 'Export…'));
    expect(card.querySelector('.transfer-error')!.textContent).toBe("The save dialog couldn't be opened: Not available in the browser.");
    bridge.on('plugin:dialog|save', () => '/tmp/x.corvane');
    bridge.on('transfer_export', () => ({ path: '/tmp/x.corvane', bytes: 10, encrypted: false }));
    await click(button(card, 'Export…'));
    expect(bridge.called('transfer_export')[0].args).toMatchObject({ options: { with_secrets: false, password: null } });
    expect(card.textContent).toContain('Backup ready, without keys');
    m.unmount();
  });
});

describe('import card', () => {
  function peek(encrypted: boolean) {
    bridge.on('plugin:dialog|open', () => '/home/ana/b.corvane');
    bridge.on('transfer_peek', () => ({ file_name: 'b.corvane', bytes: 2048, created_at: Date.UTC(2026, 11, 19), encrypted }));
    bridge.on('transfer_cancel', () => null);
  }

  it('a wrong password keeps the form and marks the field; the right one opens the preview; Cancel releases the staged file', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-import"]')!;
    peek(true);
    bridge.on('transfer_inspect', ({ password }) => {
      if (password !== 'parola-lunga') throw { code: 'wrong_password', message: 'The password is wrong.' };
      return plan();
    });
    await click(button(card, 'Choose file…'));
    expect(card.querySelector('.transfer-file')!.textContent).toContain('password-protected');
    expect(bridge.called('transfer_inspect')).toHaveLength(0);
    await fill(card, 'File password', 'gresit');
    await click(button(card, 'Open'));
    expect(card.querySelector('.wrong-password')!.textContent).toBe('The password is wrong.');
    expect((labelled(card, 'File password') as HTMLInputElement).getAttribute('aria-invalid')).toBe('true');
    expect(hasDialog('What will be imported')).toBe(false);
    await fill(card, 'File password', 'parola-lunga');
    await click(button(card, 'Open'));
    expect(bridge.called('transfer_inspect').at(-1)!.args).toEqual({ path: '/home/ana/b.corvane', password: 'parola-lunga' });
    const preview = dialog('What will be imported');
    expect(preview.textContent).toContain('Corvane-2026-12-19.corvane · created');
    expect(preview.textContent).toContain(' · password-protected');
    expect(preview.textContent).toContain('Will be deleted from this computer: Old agent.');
    await click(checkbox(preview, 'Add / update'));
    expect(preview.textContent).toContain('1 conflict: the version in the file replaces the one here');
    expect(button(preview, 'Add and update')).toBeTruthy();
    await click(button(preview, 'Cancel'));
    expect(bridge.called('transfer_cancel')[0].args).toEqual({ token: 'T1' });
    expect(hasDialog('What will be imported')).toBe(false);
    expect(card.querySelector('.transfer-file')).toBeNull();
    m.unmount();
  });

  it('a file without keys skips the password; a plan without telephony imports with take_calls true and no phone question', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-import"]')!;
    peek(false);
    bridge.on('transfer_inspect', () => plan({ with_secrets: false, missing_keys: ['OpenAI key', 'Twilio token'], file: { ...plan().file, encrypted: false } }));
    bridge.on('transfer_import', () => ({ counts: { agents: 1, numbers: 0, documents: 2 }, todo: [], backup_dir: '/data/backups/before-import' }));
    bridge.on('settings_init_language', () => base);
    await click(button(card, 'Choose file…'));
    expect(bridge.called('transfer_inspect')[0].args).toEqual({ path: '/home/ana/b.corvane', password: null });
    expect(() => labelled(card, 'File password')).toThrow();
    const preview = dialog('What will be imported');
    expect(preview.textContent).not.toContain('Who answers the phone?');
    expect(preview.textContent).toContain("The file has no keys. You'll need to enter again: OpenAI key; Twilio token.");
    await click(button(preview, 'Replace and import'));
    expect(bridge.called('transfer_import')[0].args).toEqual({ token: 'T1', options: { mode: 'replace', take_calls: true } });
    const result = dialog('Import complete');
    expect(result.textContent).toContain('1 agent · 0 numbers · 2 documents');
    expect(result.textContent).toContain('All set: the app works just like on the old computer.');
    expect(result.textContent).toContain('Backup of the previous data: /data/backups/before-import');
    expect(bridge.called('settings_init_language').length).toBeGreaterThan(0);
    m.unmount();
  });

  it('a bundle that changes the interface language keeps the result dialog open, in the new language', async () => {
    bridge = installBridge();
    let settings: Record<string, unknown> = { ...base, language: 'en' };
    bridge.on('settings_init_language', () => settings);
    bridge.on('transfer_estimate', () => estimate);
    peek(false);
    bridge.on('transfer_inspect', () => plan({ with_secrets: false, file: { ...plan().file, encrypted: false } }));
    bridge.on('transfer_import', () => {
      settings = { ...settings, language: 'it' };
      return { counts: { agents: 1, numbers: 0, documents: 2 }, todo: [], backup_dir: '/data/backups/before-import' };
    });
    window.location.hash = '#/settings';
    const m = await mount(<App />);
    await settle();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-import"]')!;
    await click(button(card, 'Choose file…'));
    await click(button(dialog('What will be imported'), 'Replace and import'));
    await settle();
    expect(document.documentElement.lang).toBe('it');
    const result = dialog('Importazione completata');
    expect(result.textContent).toContain('1 agente · 0 numeri · 2 documenti');
    expect(result.textContent).toContain('/data/backups/before-import');
    expect(m.container.querySelector('[data-testid="settings-transfer-import"]')).toBe(card);
    m.unmount();
  });

  it('the export card beside the import counts again once the import changed the data', async () => {
    const m = await openTransfer();
    const exportCard = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-export"]')!;
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-import"]')!;
    expect(exportCard.textContent).toContain('Included: 2 agents · 1 number');
    peek(false);
    bridge.on('transfer_inspect', () => plan({ with_secrets: false, file: { ...plan().file, encrypted: false } }));
    bridge.on('settings_init_language', () => base);
    bridge.on('transfer_import', () => {
      bridge.on('transfer_estimate', () => ({ ...estimate, agents: 5, numbers: 3 }));
      bridge.emit('data:changed', { entity: 'agents' });
      return { counts: { agents: 5, numbers: 3, documents: 0 }, todo: [], backup_dir: '/b' };
    });
    await click(button(card, 'Choose file…'));
    await click(button(dialog('What will be imported'), 'Replace and import'));
    await settle();
    expect(dialog('Import complete').textContent).toContain('5 agents · 3 numbers');
    expect(exportCard.textContent).toContain('Included: 5 agents · 3 numbers');
    m.unmount();
  });

  it('with telephony the import waits for a choice; the result offers Download and Cloud providers', async () => {
    const m = await openTransfer();
    const card = m.container.querySelector<HTMLElement>('[data-testid="settings-transfer-import"]')!;
    peek(false);
    bridge.on('transfer_inspect', () => plan({ telephony: { numbers: 1, twilio_sip: false, sip_accounts: 0, tunnel: true } }));
    let release: (v: unknown) => void = () => {};
    bridge.on('transfer_import', () => new Promise((r) => (release = r)));
    bridge.on('settings_init_language', () => base);
    await click(button(card, 'Choose file…'));
    const preview = dialog('What will be imported');
    expect(preview.textContent).toContain('with the tunnel, the number only leads to the computer that started the tunnel last');
    const go = button(preview, 'Replace and import');
    expect(go.disabled).toBe(true);
    await click(checkbox(preview, "Just copy the settings, don't take calls yet"));
    await click(go);
    expect(bridge.called('transfer_import')[0].args).toEqual({ token: 'T1', options: { mode: 'replace', take_calls: false } });
    await act(async () => bridge.emit('transfer:progress', { phase: 'Copying the documents' }));
    expect(preview.textContent).toContain('Copying the documents…');
    expect(button(preview, 'Cancel').disabled).toBe(true);
    await act(async () => release({ counts: { agents: 1, numbers: 1, documents: 0 }, todo: [{ kind: 'model', text: 'Download Whisper small.', model_id: 'whisper-small' }, { kind: 'key', text: 'Enter the OpenAI key.' }], backup_dir: '/b' }));
    await settle();
    const result = dialog('Import complete');
    bridge.on('local_download', () => null);
    const dl = button(result, 'Download');
    await click(dl);
    expect(bridge.called('local_download')[0].args).toEqual({ id: 'whisper-small' });
    expect(currentToasts().map((t) => t.message)).toContain('Download started (see Local models).');
    expect(dl.disabled).toBe(true);
    await click(button(result, 'Cloud providers'));
    expect(hasDialog('Import complete')).toBe(false);
    expect(window.location.hash).toContain('/providers');
    expect(bridge.called('transfer_cancel')).toHaveLength(0);
    m.unmount();
  });
});
