import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetLocalNamesForTests } from '../core/localNames';
import type { AgentInput, AgentRecord } from '../core/records';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { applyMcpStatus, commandLine, resetMcpStoreForTests, type McpServer, type McpTool } from '../pages/mcp/mcpStore';
import { AfterTab } from '../pages/editor/after/AfterTab';
import { agoText, checkLine, historyKey, mergeProgress, moveSelection, type HistoryItem } from '../pages/editor/after/afterText';
import { HistoryDialog } from '../pages/editor/after/HistoryDialog';
import { EditorPage } from '../pages/editor/EditorPage';
import type { EditorPartProps } from '../pages/editor/registry';
import { labelEvery, scaleTicks, slotsOf, stackOf, successRate, tooltipPlace, usableZone, type StatsCounts } from '../pages/editor/stats/chart';
import { callsQuery, enlargedHeight, periodOf, retentionCuts, StatsTab } from '../pages/editor/stats/StatsTab';
import { AllowList } from '../pages/editor/tools/AllowList';
import { activeCount, droppedNames, turnAllOn, turnNoneOn } from '../pages/editor/tools/allowList';
import { ToolEditor } from '../pages/editor/tools/ToolEditor';
import { cleanTool, firstToolError, foldName, newTool, timeoutFromText, toolSummary, type HttpTool } from '../pages/editor/tools/toolRules';
import { validateAgent } from '../pages/editor/validate';
import { addressError, resultText, testBlock } from '../pages/editor/webhooks/webhookRules';
import { WebhooksTab } from '../pages/editor/webhooks/WebhooksTab';
import { choose, click, installBridge, key, labelled, mount, unmountAll, settle, typeInto, type FakeBridge } from './fakeBridge';
import { BLANK_AGENT } from './fixtures/blankAgent';

function agentInput(over: Partial<AgentInput> = {}): AgentInput {
  return { ...structuredClone(BLANK_AGENT), name: 'Ana', ...over } as unknown as AgentInput;
}

function record(id: string, over: Partial<AgentInput> = {}): AgentRecord {
  return { id, ...agentInput(over), mode: 'hybrid', created_at: 1, updated_at: 2 } as AgentRecord;
}

function tool(over: Partial<HttpTool> = {}): HttpTool {
  return { ...newTool(), name: 'x', url: 'https://api.example.com/orders', ...over };
}

function mcpTool(name: string, over: Partial<McpTool> = {}): McpTool {
  return { name, title: name, description: `${name} description`, read_only: false, destructive: false, params: [], llm_name: `srv__${name}`, schema_json: '{}', ...over };
}

function server(over: Partial<McpServer> = {}): McpServer {
  return {
    id: 'S1', name: 'Docs', transport: 'stdio', command: 'python3', args: ['peer.py'], enabled: true,
    tools: [mcpTool('read_doc', { read_only: true }), mcpTool('delete_doc', { destructive: true })],
    status: { state: 'connected' }, used_by: [], ...over,
  };
}

let bridge: FakeBridge;

async function setup() {
  bridge = installBridge();
  bridge.on('settings_init_language', () => ({ language: 'en', theme: 'light', timezone: 'Europe/Bucharest', retention_days: 90 }));
  bridge.on('number_list', () => []);
  bridge.on('agent_preview_texts', () => ({ prompt: '', first_message: '', goodbye_message: '', time_line: '', issues: [] }));
  bridge.on('mcp_server_list', () => [server()]);
  await loadSettings();
}

// One tab over a working copy held in state; `latest` is the copy as edited.
let latest: AgentInput;
function Harness({ tab: Tab, initial, saved, agentId = 'A1', go = () => {} }: {
  tab: React.ComponentType<EditorPartProps>; initial: AgentInput; saved?: AgentInput | null; agentId?: string | null; go?: (p: string) => void;
}) {
  const [agent, setAgent] = useState(initial);
  latest = agent;
  return (
    <Tab
      agentId={agentId}
      agent={agent}
      saved={saved === undefined ? initial : saved}
      update={(change) => setAgent((a) => change(a))}
      errors={{}}
      preview={{ prompt: '', first_message: '', goodbye_message: '', time_line: '', issues: [] } as never}
      numbers={[]}
      go={go}
    />
  );
}

function button(root: ParentNode, text: string): HTMLButtonElement {
  const b = Array.from(root.querySelectorAll('button')).find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error(`no button "${text}"`);
  return b as HTMLButtonElement;
}

function inDialog(): HTMLElement {
  const all = document.querySelectorAll<HTMLElement>('[role="dialog"], [role="alertdialog"]');
  return all[all.length - 1];
}

function toastTexts() {
  return currentToasts().map((x) => (x.title ? `${x.title}: ${x.message}` : x.message));
}

async function typeArea(el: HTMLElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

function setHash(h: string) {
  window.history.replaceState(null, '', h);
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetLocalNamesForTests();
  resetMcpStoreForTests();
  localStorage.clear();
  setHash('#/agents/A1');
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('tool rules', () => {
  it('rules 1–7 in order, each with its message', () => {
    const cases: [HttpTool[], string | null][] = [
      [[tool()], null],
      [[tool({ name: 'Bad Name' })], 'The tool name “Bad Name” can only contain lowercase letters, digits and “_”.'],
      [[tool({ name: '  ' })], 'The tool name “unnamed” can only contain lowercase letters, digits and “_”.'],
      [[tool({ name: 'cauta_localitate' })], '“cauta_localitate” is reserved for a built-in tool.'],
      [[tool({ name: 'a' }), tool({ name: ' a ' })], 'There\'s already a tool named “a”.'],
      [[tool({ url: 'ftp://x' })], 'The tool “x” needs an http(s) URL.'],
      [[tool({ url: 'https:// ' })], 'The tool “x” needs an http(s) URL.'],
      [[tool({ url: '', enabled: false })], null],
      [[tool({ params: [{ name: 'Town', type: 'string', description: '', required: true, enum_values: [] }] })], 'The parameter “Town” of the tool “x” can only contain lowercase letters, digits and “_”.'],
      [[tool({ params: ['town', 'town'].map((name) => ({ name, type: 'string' as const, description: '', required: true, enum_values: [] })) })], 'The tool “x” has two parameters named “town”.'],
      [[tool({ headers: [{ name: ' ', value: 'v', secret: false }] })], 'The tool “x” has a header with no name.'],
    ];
    for (const [tools, want] of cases) expect(firstToolError(tools), JSON.stringify(tools.map((x) => x.name))).toBe(want);
  });

  it('names fold, timeouts clamp, summaries read the host and path, saving trims', () => {
    expect(foldName('Creeaza  Cerere')).toBe('creeaza_cerere');
    expect([timeoutFromText(''), timeoutFromText('0'), timeoutFromText('9x0'), timeoutFromText('600')]).toEqual([1000, 1000, 60_000, 60_000]);
    expect(toolSummary(tool({ description: 'Creates an order' }))).toBe('POST api.example.com/orders · Creates an order');
    expect(toolSummary(tool({ url: 'https://api.example.com/', method: 'GET' }))).toBe('GET api.example.com');
    expect(toolSummary(tool({ url: '' }))).toBe('POST no URL');
    expect(toolSummary(tool({ url: 'not a url' }))).toBe('POST not a url');
    const cleaned = cleanTool(tool({ name: ' x ', url: ' https://a.b ', params: [{ name: ' n ', type: 'number', description: '', required: true, enum_values: ['a'] }] }));
    expect([cleaned.name, cleaned.url, cleaned.params[0].name, cleaned.params[0].enum_values]).toEqual(['x', 'https://a.b', 'n', []]);
  });

  it('a disabled tool without address saves; enabled, the agent\'s save fails with the address message', () => {
    const off = agentInput({ tools: [tool({ url: '', enabled: false })] });
    expect(validateAgent(off).filter((e) => e.field === 'tools')).toEqual([]);
    const on = agentInput({ tools: [tool({ url: '', enabled: true })] });
    expect(validateAgent(on).find((e) => e.field === 'tools')).toEqual({ field: 'tools', tab: 'tools', message: 'The tool “x” needs an http(s) URL.' });
  });
});

describe('tool editor', () => {
  it('typing "Creeaza Cerere" gives creeaza_cerere; "cauta_localitate" cannot be saved', async () => {
    await setup();
    const saved: HttpTool[] = [];
    const m = await mount(<ToolEditor tool={newTool()} others={[]} onSave={(x) => saved.push(x)} onClose={() => {}} />);
    const name = labelled(document.body, 'Name') as HTMLInputElement;
    await typeInto(name, 'Creeaza Cerere');
    expect(name.value).toBe('creeaza_cerere');
    await typeInto(name, 'cauta_localitate');
    expect(document.body.textContent).toContain('This name is reserved for a built-in tool.');
    await typeInto(labelled(document.body, 'Address') as HTMLInputElement, 'https://x.example/a');
    await click(button(document.body, 'Save tool'));
    expect(saved).toEqual([]);
    expect(inDialog().textContent).toContain('“cauta_localitate” is reserved for a built-in tool.');
    await typeInto(name, 'creeaza_cerere');
    await click(button(document.body, 'Save tool'));
    expect(saved.map((x) => [x.name, x.url, x.timeout_ms, x.method])).toEqual([['creeaza_cerere', 'https://x.example/a', 10000, 'POST']]);
    m.unmount();
  });

  it('saving checks the address as if enabled and against the other tools', async () => {
    await setup();
    const saved: HttpTool[] = [];
    await mount(<ToolEditor tool={{ ...newTool(), enabled: false }} others={['taken']} onSave={(x) => saved.push(x)} onClose={() => {}} />);
    const name = labelled(document.body, 'Name') as HTMLInputElement;
    await typeInto(name, 'taken');
    expect(document.body.textContent).toContain('A tool with this name already exists.');
    await typeInto(name, 'fresh');
    await click(button(document.body, 'Save tool'));
    expect(saved).toEqual([]);
    expect(document.body.textContent).toContain('The address must start with http:// or https://.');
  });
});

describe('allow list', () => {
  const tools = [mcpTool('read_doc', { read_only: true }), mcpTool('delete_doc', { destructive: true }), mcpTool('wipe_all', { destructive: true }), mcpTool('write_note')];

  it('counts over offered names, dropped names, all on and none with a search', () => {
    expect(activeCount(['read_doc', 'gone'], tools)).toBe(1);
    expect(droppedNames(['read_doc', 'gone'], tools)).toEqual(['gone']);
    expect(turnAllOn(['read_doc'], tools, '')).toEqual({ allowed: ['read_doc', 'delete_doc', 'wipe_all', 'write_note'], destructive: ['delete_doc', 'wipe_all'] });
    expect(turnAllOn([], tools, 'WIPE')).toEqual({ allowed: ['wipe_all'], destructive: ['wipe_all'] });
    expect(turnNoneOn(['read_doc', 'write_note'], tools, 'write')).toEqual(['read_doc']);
    expect(turnNoneOn(['read_doc', 'write_note'], tools, ' ')).toEqual([]);
  });

  it('"Turn all on" with two destructive tools asks once, naming both', async () => {
    await setup();
    const changes: string[][] = [];
    await mount(<AllowList tools={tools} allowed={[]} wording="call" onChange={(a) => changes.push(a)} />);
    await click(button(document.body, 'Turn all on'));
    const dialogs = document.querySelectorAll('[role="dialog"], [role="alertdialog"]');
    expect(dialogs.length).toBe(1);
    expect(inDialog().textContent).toContain('Turn on destructive tools?');
    expect(inDialog().textContent).toContain('The server marks these as destructive: delete_doc, wipe_all.');
    expect(changes).toEqual([]);
    await click(button(inDialog(), 'Turn on'));
    expect(changes).toEqual([['read_doc', 'delete_doc', 'wipe_all', 'write_note']]);
  });

  it('a dropped allowed tool leaves the count and offers "Remove from list"; after-call wording', async () => {
    await setup();
    const changes: string[][] = [];
    const m = await mount(<AllowList tools={tools} allowed={['write_note', 'old_tool']} wording="after" onChange={(a) => changes.push(a)} />);
    expect(m.container.textContent).toContain('1 of 4 on');
    expect(m.container.textContent).toContain("1 allowed tool no longer exists on the server (old_tool); it won't be offered to the model.");
    expect(m.container.textContent).toContain('the after-call model can change data on the server after the call ends.');
    await click(button(m.container, 'Remove from list'));
    expect(changes).toEqual([['write_note']]);
  });
});

describe('tools tab and the editor save', () => {
  async function openEditor(rec: AgentRecord, hash = '#/agents/A1') {
    await setup();
    setHash(hash);
    bridge.on('agent_get', () => rec);
    bridge.on('after_call_summary', () => ({ total: 0, last_failed: false }));
    return mount(<EditorPage params={{ id: 'A1' }} />);
  }

  it('an invalid tool name saved from General opens Tools with its error', async () => {
    const m = await openEditor(record('A1', { tools: [tool({ name: 'Bad Name' })] }));
    await typeArea(labelled(m.container, 'Description'), 'edited');
    await key(window, { key: 's', ctrlKey: true });
    expect(window.location.hash).toContain('tab=tools');
    expect(toastTexts()).toContain('Check the configuration: The tool name “Bad Name” can only contain lowercase letters, digits and “_”.');
    expect(m.container.querySelector('.tools-tab .row-error')?.textContent).toBe('The tool name “Bad Name” can only contain lowercase letters, digits and “_”.');
    expect(bridge.called('agent_update')).toEqual([]);
  });

  it('"After the call" on without an instruction fails the save on its tab', async () => {
    const m = await openEditor(record('A1'), '#/agents/A1?tab=after');
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('after_call_check', () => ({ servers: [], warning: null }));
    await click(labelled(m.container, 'Turn on “After the call”'));
    await click(button(m.container, 'Save'));
    expect(window.location.hash).toContain('tab=after');
    expect(toastTexts()).toContain('Check the configuration: Write the “After the call” instruction: what the model should do after reading the conversation.');
    expect(m.container.textContent).toContain('Write the “After the call” instruction');
  });

  it('lists tools, built-ins with their reasons, and attaches a server from the chooser', async () => {
    await setup();
    bridge.on('mcp_server_list', () => [server(), server({ id: 'S2', name: 'Off one', enabled: false, tools: [], status: { state: 'disabled' } })]);
    const m = await mount(<Harness tab={(await import('../pages/editor/tools/ToolsTab')).ToolsTab} initial={agentInput({ tools: [tool({ description: 'Creates' })] })} />);
    expect(m.container.textContent).toContain('POST api.example.com/orders · Creates');
    expect(m.container.textContent).toContain('Transfer to a person is off (General)');
    expect(m.container.textContent).toContain('The agent has no documents (Knowledge card)');
    await click(button(m.container, '+ MCP server'));
    expect(inDialog().textContent).toContain('Attach an MCP server');
    await click(Array.from(inDialog().querySelectorAll('button')).find((b) => b.textContent?.includes('Docs'))!);
    expect(latest.mcp_servers).toEqual([{ server_id: 'S1', enabled: true, allowed_tools: [], preamble: { mode: 'flexible', phrases: [] } }]);
    expect(m.container.textContent).toContain('0 of 2 on');
    await click(button(m.container, '+ MCP server'));
    await click(Array.from(inDialog().querySelectorAll('button')).find((b) => b.textContent?.includes('Off one'))!);
    expect(m.container.textContent).toContain('The server is off in Settings → MCP servers; none of its tools are offered to the model.');
    expect(m.container.textContent).toContain("The tool list isn't known yet.");
    bridge.on('mcp_server_refresh', () => ({ ...server({ id: 'S2' }) }));
    await click(button(m.container, 'Connect and list'));
    expect(toastTexts()).toContain('“Off one”: 2 tools found.');
  });

  it('a deleted server is offered for removal; the live status replaces the shown one unless the server is off', async () => {
    await setup();
    const m = await mount(<Harness tab={(await import('../pages/editor/tools/ToolsTab')).ToolsTab} initial={agentInput({ mcp_servers: [{ server_id: 'GONE', enabled: true, allowed_tools: [], preamble: { mode: 'flexible', phrases: [] } }] })} />);
    expect(m.container.textContent).toContain('An attached MCP server was deleted from the app.');
    await click(button(m.container, 'Remove'));
    expect(latest.mcp_servers).toEqual([]);
    const list = [server(), server({ id: 'S2', enabled: false })];
    const on = applyMcpStatus(list, { server_id: 'S1', status: { state: 'connected' }, tools_count: 3 });
    expect([on.servers[0].status.state, on.reload]).toEqual(['connected', true]);
    const off = applyMcpStatus(list, { server_id: 'S2', status: { state: 'error', error: 'x' } });
    expect(off.servers[1].status).toEqual(list[1].status);
    expect(commandLine('npx', ['-y', '@modelcontextprotocol/server-filesystem', '/home/ana/My Files'])).toBe('npx -y @modelcontextprotocol/server-filesystem "/home/ana/My Files"');
  });
});

describe('webhooks', () => {
  it('result texts and the address rule', () => {
    expect([
      resultText({ ok: true, status_code: 200, latency_ms: 84 }),
      resultText({ ok: false, status_code: 500, latency_ms: null }),
      resultText({ ok: false, status_code: null, latency_ms: 12 }),
      resultText({ ok: true, status_code: null, latency_ms: null }),
    ]).toEqual(['200 OK · 84 ms', '500', 'Failed · 12 ms', 'OK']);
    expect([addressError(null), addressError('HTTPS://x.y/a'), addressError('x.y'), addressError('http://a b')]).toEqual([
      null, null, 'The address must start with http:// or https://.', 'The address must start with http:// or https://.',
    ]);
  });

  it('typed then cleared stores null; an unsaved post-call edit blocks its test while the pre-call one stays', async () => {
    await setup();
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('agent_webhook_auth_get', () => null);
    const saved = agentInput({ webhooks: { ...agentInput().webhooks, pre_call_url: 'https://crm.example/who?n={numar}', post_call_url: 'https://crm.example/after' } });
    const m = await mount(<Harness tab={WebhooksTab} initial={saved} saved={saved} />);
    const post = labelled(m.container, 'Post-call webhook (POST)') as HTMLInputElement;
    await typeInto(post, 'https://crm.example/other');
    expect(testBlock('A1', 'post_call', latest, saved)).toBe('Save your changes: the test uses the saved address.');
    expect(testBlock('A1', 'pre_call', latest, saved)).toBeNull();
    expect(button(m.container, 'Send a test').disabled).toBe(true);
    expect(m.container.querySelector('.webhook-status')?.textContent).toBe('Save your changes: the test uses the saved address.');
    await choose(m.container.querySelector('.webhook-test select') as HTMLSelectElement, 'pre_call');
    expect(button(m.container, 'Send a test').disabled).toBe(false);
    await typeInto(post, '');
    expect(latest.webhooks.post_call_url).toBeNull();
    expect(testBlock(null, 'pre_call', latest, null)).toBe('Save the agent to send a test.');
    expect(testBlock('A1', 'post_call', latest, saved)).toBe('Fill in the address to test it.');
  });

  it('a 500 shows "500" in the error colour; a failed command shows its text; the last delivery reads from the calls', async () => {
    await setup();
    bridge.on('call_list', ({ filter }) => {
      expect(filter).toMatchObject({ agent_id: 'A1', page: 1, page_size: 25 });
      return { items: [{ id: 'C1', started_at: Date.now(), webhook_status: { at: Date.now(), ok: false, status_code: null, latency_ms: null, error: 'refused' } }], total: 1 };
    });
    bridge.on('agent_webhook_auth_get', () => null);
    const saved = agentInput({ webhooks: { ...agentInput().webhooks, post_call_url: 'https://crm.example/after' } });
    const m = await mount(<Harness tab={WebhooksTab} initial={saved} saved={saved} />);
    expect(m.container.querySelector('.webhook-status')?.textContent).toMatch(/^Last delivery: today, .* · Failed · refused$/);
    bridge.on('webhook_test', () => ({ ok: false, status_code: 500, latency_ms: 31, detail: 'Internal' }));
    await click(button(m.container, 'Send a test'));
    const shown = m.container.querySelector('.webhook-status span')!;
    expect([shown.textContent, shown.className]).toEqual(['500 · 31 ms · Internal', 'tone-danger']);
    expect(bridge.called('webhook_test')[0].args).toEqual({ agent_id: 'A1', kind: 'post_call' });
  });

  it('the authorization header: four states, the display form only', async () => {
    await setup();
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('agent_webhook_auth_get', () => null);
    bridge.on('agent_webhook_auth_set', ({ value }) => `••••${String(value).slice(-4)}`);
    bridge.on('agent_webhook_auth_delete', () => null);
    const unsaved = await mount(<Harness tab={WebhooksTab} initial={agentInput()} agentId={null} saved={null} />);
    expect(unsaved.container.textContent).toContain('Save the agent first; the header is kept in the system keychain.');
    unsaved.unmount();
    const m = await mount(<Harness tab={WebhooksTab} initial={agentInput()} />);
    const field = labelled(m.container, 'Authorization header') as HTMLInputElement;
    expect(field.type).toBe('password');
    await typeInto(field, '  Bearer abc.def ');
    await key(field, { key: 'Enter' });
    expect(bridge.called('agent_webhook_auth_set')[0].args).toEqual({ agent_id: 'A1', value: 'Bearer abc.def' });
    const shown = labelled(m.container, 'Authorization header') as HTMLInputElement;
    expect([shown.readOnly, shown.value]).toEqual([true, '••••.def']);
    expect(m.container.innerHTML).not.toContain('abc.def');
    expect(toastTexts()).toContain('The authorization header was saved in the keychain.');
    await click(button(m.container, 'Change'));
    await key(labelled(m.container, 'Authorization header'), { key: 'Escape' });
    expect((labelled(m.container, 'Authorization header') as HTMLInputElement).readOnly).toBe(true);
    await click(m.container.querySelector('[aria-label="Delete the header"]')!);
    expect(toastTexts()).toContain('The authorization header was deleted.');
    expect((labelled(m.container, 'Authorization header') as HTMLInputElement).type).toBe('password');
  });
});

describe('after the call', () => {
  it('the {ago} table', () => {
    const now = 10_000_000_000;
    expect([agoText(now - 44_000, now), agoText(now - 46_000, now), agoText(now - 59.4 * 60_000, now), agoText(now - 90 * 60_000, now), agoText(now - 23.4 * 3_600_000, now)]).toEqual([
      'a few seconds ago', '1 min ago', '59 min ago', '2 h ago', '23 h ago',
    ]);
    expect(agoText(now - 30 * 3_600_000, now)).not.toMatch(/ago$/);
  });

  it('state lines of the configuration check', () => {
    expect(checkLine(undefined, true)).toBe('Checking the connection…');
    expect(checkLine({ server_id: 'S1', state: 'ready', offered: ['a', 'b'] }, false)).toBe('Connected · 2 tools selected');
    expect(checkLine({ server_id: 'S1', state: 'partial', offered: ['a'], problem: 'one is gone' }, false)).toBe('Connected · 1 tool selected · one is gone');
    expect(checkLine({ server_id: 'S1', state: 'none_ticked' }, false)).toBe("No tool selected: the model won't get anything from this server.");
    expect(checkLine({ server_id: 'S1', state: 'error' }, false)).toBe("The server can't be used.");
  });

  it('history keys, progress merging under a filter and the keyboard list', () => {
    const item = (call: string, run: number, status = 'done', created_at = 100): HistoryItem => ({ call_id: call, run, status, created_at });
    expect(historyKey(item('C1', 2))).toBe('C1#2');
    const list = [item('C1', 1, 'running', 300), item('C2', 1, 'done', 200)];
    expect(mergeProgress(list, 9, item('C1', 1, 'done', 300), true)).toEqual({ items: [item('C1', 1, 'done', 300), list[1]], total: 9 });
    // Only a run newer than every listed one is new to the list; an older
    // one not listed (a page not loaded yet) is already in the total.
    const cases: [HistoryItem, boolean, boolean][] = [
      [item('C3', 1, 'done', 400), true, false],
      [item('C3', 1, 'done', 400), false, true],
      [item('C1', 2, 'pending', 300), false, true],
      [item('C0', 1, 'done', 300), false, false],
      [item('C9', 1, 'running', 50), false, false],
      [{ call_id: 'C9', run: 1, status: 'running' }, false, false],
    ];
    for (const [run, filtered, added] of cases) {
      expect(mergeProgress(list, 9, run, filtered)).toEqual(added ? { items: [run, ...list], total: 10 } : { items: list, total: 9 });
    }
    expect(mergeProgress([], 0, item('C3', 1), false)).toEqual({ items: [item('C3', 1)], total: 1 });
    const keys = ['a', 'b', 'c'];
    expect([moveSelection(keys, null, 'ArrowDown'), moveSelection(keys, 'c', 'ArrowDown'), moveSelection(keys, 'a', 'ArrowUp'), moveSelection(keys, 'b', 'End'), moveSelection(keys, 'c', 'Home')]).toEqual(['a', 'c', 'a', 'c', 'a']);
  });

  function afterAgent(over: Record<string, unknown> = {}): AgentInput {
    const a = agentInput();
    return { ...a, after_call: { ...a.after_call, enabled: true, instructions: 'Saved instruction', ...over } } as AgentInput;
  }

  it('a server allowing no tool reads "No tool selected"; the check waits 300 ms and keeps the newest answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    await setup();
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('after_call_summary', () => ({ total: 0 }));
    bridge.on('after_call_check', () => ({ servers: [{ server_id: 'S1', state: 'none_ticked', offered: [] }], warning: null }));
    const m = await mount(<Harness tab={AfterTab} initial={afterAgent({ mcp_servers: [{ server_id: 'S1', enabled: true, allowed_tools: [], preamble: { mode: 'flexible', phrases: [] } }] })} />);
    expect(bridge.called('after_call_check')).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(299);
    });
    expect(bridge.called('after_call_check')).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await settle();
    expect(bridge.called('after_call_check').length).toBe(1);
    expect(m.container.textContent).toContain("No tool selected: the model won't get anything from this server.");
    bridge.emit('data:changed', { entity: 'mcp' });
    await settle();
    expect(bridge.called('after_call_check').length).toBe(2);
  });

  it('the trial sends the unsaved instruction and opens the trial run', async () => {
    await setup();
    bridge.on('call_list', () => ({ items: [{ id: 'C9', status: 'resolved', source: 'twilio', from_number: '+40722000111', started_at: Date.now() }, { id: 'L1', status: 'live', source: 'sip', started_at: Date.now() }], total: 2 }));
    bridge.on('after_call_summary', () => ({ total: 0 }));
    bridge.on('after_call_check', () => ({ servers: [], warning: null }));
    bridge.on('after_call_probe', () => ({ item: { call_id: 'C9', run: null, status: 'done', dry: true }, probe: true, answer: 'Would create a ticket', steps: [], rounds: [] }));
    const m = await mount(<Harness tab={AfterTab} initial={afterAgent()} />);
    await typeArea(labelled(m.container, 'Instruction'), 'Unsaved instruction');
    const select = m.container.querySelector('.after-trial select') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['', 'C9']);
    await choose(select, 'C9');
    await click(button(m.container, 'Try'));
    const args = bridge.called('after_call_probe')[0].args as { request: { draft: AgentInput; call_id: string } };
    expect([args.request.call_id, args.request.draft.after_call.instructions]).toEqual(['C9', 'Unsaved instruction']);
    expect(inDialog().textContent).toContain('“After the call” trial');
  });

  it('the summary reloads once 250 ms after a burst of events for this agent', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    await setup();
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('after_call_check', () => ({ servers: [], warning: null }));
    bridge.on('after_call_summary', () => ({ total: 4, last_at: Date.now() - 5 * 60_000, last_status: 'error', last_failed: true }));
    const m = await mount(<Harness tab={AfterTab} initial={afterAgent()} />);
    expect(m.container.querySelector('.after-summary')?.textContent).toContain('History · 4 runs · last 5 min ago failed');
    expect(bridge.called('after_call_summary').length).toBe(1);
    bridge.emit('after_call:progress', { agent_id: 'A1', item: { call_id: 'C1', run: 1, status: 'running' } });
    bridge.emit('data:changed', { entity: 'calls' });
    bridge.emit('after_call:progress', { agent_id: 'OTHER', item: { call_id: 'C2', run: 1, status: 'running' } });
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    await settle();
    expect(bridge.called('after_call_summary').length).toBe(2);
  });

  it('events while a summary reload is out give one more reload after its answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    await setup();
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    bridge.on('after_call_check', () => ({ servers: [], warning: null }));
    const summary = { total: 4, last_at: Date.now() - 5 * 60_000, last_status: 'error', last_failed: true };
    // The first answer at once, the next ones when the test gives them.
    let asked = 0;
    let answer: (v: unknown) => void = () => undefined;
    bridge.on('after_call_summary', () => (++asked === 1 ? summary : new Promise((r) => (answer = r))));
    await mount(<Harness tab={AfterTab} initial={afterAgent()} />);
    const progress = () => bridge.emit('after_call:progress', { agent_id: 'A1', item: { call_id: 'C1', run: 1, status: 'running' } });
    progress();
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    expect(bridge.called('after_call_summary').length).toBe(2);
    for (let i = 0; i < 5; i++) progress();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(bridge.called('after_call_summary').length).toBe(2);
    await act(async () => answer(summary));
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    expect(bridge.called('after_call_summary').length).toBe(3);
  });

  it('a run ending under a filter updates a listed run and adds none', async () => {
    await setup();
    const page = (items: HistoryItem[], next: unknown = null) => ({ items, next, total: items.length });
    const run = (call: string, status: string): HistoryItem => ({ call_id: call, run: 1, status, created_at: Date.now(), caller: '+40722000111' });
    bridge.on('after_call_history', ({ query }) => {
      const q = query as { filter: string; after: unknown };
      if (q.filter === 'failed') return page([run('C1', 'running')]);
      return q.after ? page([run('C2', 'done'), run('C3', 'done')]) : page([run('C1', 'running'), run('C2', 'done')], { at: 1 });
    });
    bridge.on('after_call_run', ({ call_id }) => ({ item: { ...run(String(call_id), 'done') }, steps: [], rounds: [] }));
    const m = await mount(<HistoryDialog agentId="A1" onClose={() => {}} />);
    expect(document.querySelectorAll('.after-history-row').length).toBe(2);
    await click(button(document.body, 'Load more'));
    expect(Array.from(document.querySelectorAll('.after-history-row')).map((r) => r.getAttribute('data-key'))).toEqual(['C1#1', 'C2#1', 'C3#1']);
    await choose(document.querySelector('.after-history-tools select') as HTMLSelectElement, 'failed');
    expect(document.body.textContent).toContain('1 run found');
    bridge.emit('after_call:progress', { agent_id: 'A1', item: run('C1', 'error') });
    bridge.emit('after_call:progress', { agent_id: 'A1', item: run('C7', 'error') });
    // The events of a frame merge at its start.
    await act(async () => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    await settle();
    expect(Array.from(document.querySelectorAll('.after-history-row')).map((r) => r.getAttribute('data-key'))).toEqual(['C1#1']);
    expect(document.querySelector('.after-history-row')?.textContent).toContain('Failed');
    const list = document.querySelector('.after-history-items') as HTMLElement;
    await key(list, { key: 'End' });
    expect(document.querySelector('.after-history-row.selected')?.getAttribute('data-key')).toBe('C1#1');
    m.unmount();
  });
});

describe('statistics', () => {
  const counts = (total: number, over: Partial<StatsCounts> = {}): StatsCounts => ({
    total, resolved: total, partial: 0, transferred: 0, no_result: 0, no_conversation: 0, error: 0, with_tool: 0, ...over,
  });

  it('scale ticks, slot widths, label spacing, tooltip bounds and the success-rate divisor', () => {
    expect(scaleTicks(12)).toEqual([0, 5, 10, 15]);
    expect(scaleTicks(0)).toEqual([0, 1]);
    expect(scaleTicks(1)).toEqual([0, 1]);
    expect(scaleTicks(3)).toEqual([0, 1, 2, 3]);
    expect(scaleTicks(40)).toEqual([0, 10, 20, 30, 40]);
    expect(scaleTicks(130)).toEqual([0, 50, 100, 150]);
    const three = slotsOf(342, 3);
    expect([three.slot, three.bar, three.centre(0)]).toEqual([100, 40, 84]);
    expect(slotsOf(42 + 300, 100).bar).toBeCloseTo(2.16);
    expect(slotsOf(42 + 100, 1000).bar).toBe(1);
    expect([labelEvery(100), labelEvery(64), labelEvery(30), labelEvery(10)]).toEqual([1, 1, 3, 7]);
    // Beside the slot: after it, before it near the right edge; when neither
    // side has room, below the chart where the window has room for it, else
    // above, else on the roomier of the two, inside the chart about the slot.
    const tip = { width: 200, height: 160 };
    const wide = { width: 600, height: 200 };
    const room = { above: 300, below: 300 };
    expect([tooltipPlace(40, 60, tip, wide, room), tooltipPlace(540, 560, tip, wide, room), tooltipPlace(320, 340, tip, wide, room)])
      .toEqual([{ left: 66, top: 0 }, { left: 334, top: 0 }, { left: 346, top: 0 }]);
    const narrow = { width: 250, height: 200 };
    expect(tooltipPlace(60, 80, tip, narrow, room)).toEqual({ left: 0, top: 206 });
    expect(tooltipPlace(170, 190, tip, narrow, room)).toEqual({ left: 50, top: 206 });
    expect(tooltipPlace(110, 130, tip, narrow, { above: 300, below: 100 })).toEqual({ left: 20, top: -166 });
    expect(tooltipPlace(110, 130, tip, narrow, { above: 40, below: 100 }).top).toBe(206);
    expect(tooltipPlace(110, 130, tip, narrow, { above: 120, below: 100 }).top).toBe(-166);
    expect(successRate(counts(10, { resolved: 3, no_conversation: 4 }))).toBe(50);
    expect(successRate(counts(4, { resolved: 0, no_conversation: 4 }))).toBeNull();
    const stack = stackOf(counts(100, { resolved: 99, error: 1 }), 100, 100, 200);
    expect(stack.map((s) => [s.series, s.height])).toEqual([['resolved', 99], ['error', 1]]);
    expect(stackOf(counts(1000, { resolved: 999, error: 1 }), 1000, 100, 200)[1].height).toBe(0.5);
    expect([usableZone('Europe/Bucharest'), usableZone('Mars/Olympus'), usableZone('')]).toEqual(['Europe/Bucharest', undefined, undefined]);
    expect([periodOf(new URLSearchParams('period=all')), periodOf(new URLSearchParams('period=x'))]).toEqual(['all', 'days30']);
    expect([retentionCuts('days30', 7), retentionCuts('days7', 7), retentionCuts('all', 365), retentionCuts('all', null)]).toEqual([true, false, true, false]);
    expect([enlargedHeight(500), enlargedHeight(800), enlargedHeight(2000)]).toEqual([260, 420, 520]);
    expect(callsQuery('A1', { start_ms: 1, end_ms: 2, counts: counts(1) }, 'week', 'Europe/Bucharest')).toBe('/calls?agent=A1&from=1&to=2&bucket=week&tz=Europe%2FBucharest');
  });

  it('30 days with a 7-day retention show the note; a zero bar is no button and reads "0 calls"; a bar opens its calls', async () => {
    await setup();
    setHash('#/agents/A1?tab=stats');
    const day = 86_400_000;
    const start = Date.UTC(2026, 11, 1);
    const points = [3, 0, 12].map((total, i) => ({ start_ms: start + i * day, end_ms: start + (i + 1) * day, counts: counts(total, { with_tool: total ? 1 : 0 }) }));
    bridge.on('agent_stats', () => ({ bucket: 'day', timezone: 'Europe/Bucharest', retention_days: 7, avg_duration_ms: 65_000, totals: counts(15, { with_tool: 2 }), points }));
    const went: string[] = [];
    const m = await mount(<Harness tab={StatsTab} initial={agentInput()} go={(p) => went.push(p)} />);
    expect(bridge.called('agent_stats')[0].args).toEqual({ agent_id: 'A1', period: 'days30' });
    expect(m.container.textContent).toContain('Calls older than 7 days are deleted automatically');
    expect(m.container.textContent).toContain('By day · time zone Europe/Bucharest · phone calls, no tests');
    expect(m.container.querySelector('[data-figure="success"] dd')?.textContent).toBe('100%');
    expect(m.container.querySelector('[data-figure="duration"] dd')?.textContent).toBe('1m 05s');
    const slots = Array.from(m.container.querySelectorAll<SVGGElement>('.stats-slot'));
    expect(slots.map((s) => s.getAttribute('role'))).toEqual(['button', 'img', 'button']);
    expect(slots[1].getAttribute('aria-label')).toMatch(/: 0 calls$/);
    expect(slots[2].getAttribute('aria-label')).toMatch(/^Thursday.*: 12 calls — open the calls$/);
    expect(Array.from(m.container.querySelectorAll('svg text')).slice(0, 4).map((x) => x.textContent)).toEqual(['0', '5', '10', '15']);
    await key(slots[2], { key: 'Enter' });
    expect(went).toEqual([`/calls?agent=A1&from=${points[2].start_ms}&to=${points[2].end_ms}&bucket=day&tz=Europe%2FBucharest`]);
    await click(button(m.container, 'Since the start'));
    expect(window.location.hash).toContain('period=all');
    await settle();
    expect(bridge.called('agent_stats').at(-1)?.args).toEqual({ agent_id: 'A1', period: 'all' });
    // Asked once, at the click: the load after the new address takes that answer.
    expect(bridge.called('agent_stats').map((c) => c.args)).toEqual([
      { agent_id: 'A1', period: 'days30' },
      { agent_id: 'A1', period: 'all' },
    ]);
    expect(m.container.querySelector('.stats-figures')?.getAttribute('data-period')).toBe('all');
  });
});
