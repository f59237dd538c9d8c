import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MonitorPlayback } from '../audio/monitorPlayback';
import { resetToastsForTests, currentToasts } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { formatClock } from '../core/format';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { LiveStore, mergeTurns } from '../frame/monitor/liveStore';
import { autoListen } from '../frame/monitor/monitor';
import {
  type ContextLike, latencyFrom, MonitorAudio, type MonitorDeps, type MonitorState, type NodeLike, pushArrival, socketUrl, type SocketLike,
} from '../frame/monitor/monitorAudio';
import { pillText, statusLine } from '../frame/monitor/monitorText';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import type { CallRecord, CallTurn } from '../pages/calls/types';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import { lineText, numbersLine, publicLine, serverLine, timelineItem, todayFigures } from '../pages/dashboard/dashboardText';
import { currentText, LiveList, ringState, sentenceLine, speaker, type LiveEntry } from '../pages/dashboard/liveList';
import { byText, click, installBridge, mount, settle, type FakeBridge } from './fakeBridge';

function call(over: Partial<CallRecord> = {}): CallRecord {
  return { id: 'C1', source: 'twilio', status: 'live', started_at: 1_000, from_number: '+40721000001', agent_name: 'Ana', ...over } as CallRecord;
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('dashboard live list', () => {
  it('follows the events; unknown ids change nothing', () => {
    let now = 5000;
    const list = new LiveList(() => now);
    list.loaded([{ call: call({ id: 'A', started_at: 2 }), phase: 'listening', last_caller_text: 'Hi' }]);
    const view = list.getView();
    list.apply('call:ended', { call_id: 'nope' });
    list.apply('call:level', { call_id: 'nope', caller: 1, agent: 1 });
    expect(list.getView()).toBe(view);

    list.apply('call:started', { call: call({ id: 'B', started_at: 1 }) });
    expect(list.getView().ids).toEqual(['B', 'A']);
    expect(list.get('B')).toMatchObject({ phase: 'connecting', partial: null, last_caller_text: null, level: { caller: 0, agent: 0, at: 0 } });
    const table: [string, Record<string, unknown>, Partial<LiveEntry>][] = [
      ['call:state', { call_id: 'A', phase: 'speaking' }, { phase: 'speaking' }],
      ['call:partial', { call_id: 'A', role: 'agent', text: 'Good morn' }, { partial: { role: 'agent', text: 'Good morn' } }],
      ['call:turn', { call_id: 'A', turn: { role: 'agent', text: 'Good morning' } }, { partial: null, last_agent_text: 'Good morning', last_caller_text: 'Hi' }],
      ['call:turn', { call_id: 'A', turn: { role: 'caller', text: 'Book me' } }, { last_caller_text: 'Book me' }],
      ['call:level', { call_id: 'A', caller: 0.2, agent: 0.5 }, { level: { caller: 0.2, agent: 0.5, at: 5000 } }],
    ];
    for (const [ev, payload, want] of table) {
      list.apply(ev, payload);
      expect(list.get('A'), ev).toMatchObject(want);
    }
    // A reload keeps the partial and the level it has.
    list.apply('call:partial', { call_id: 'A', role: 'caller', text: 'and' });
    now = 9000;
    list.loaded([{ call: call({ id: 'A', started_at: 2 }), phase: 'thinking' }]);
    expect(list.get('A')).toMatchObject({ phase: 'thinking', partial: { role: 'caller', text: 'and' }, level: { at: 5000 } });
    list.apply('call:ended', { call_id: 'B' });
    expect(list.getView().ids).toEqual(['A']);
  });

  it('a level event tells only that call, never the page', () => {
    const list = new LiveList();
    list.loaded([{ call: call({ id: 'A' }), phase: 'listening' }, { call: call({ id: 'B' }), phase: 'listening' }]);
    const page = vi.fn();
    const a = vi.fn();
    const b = vi.fn();
    list.subscribe(page);
    list.subscribeEntry('A', a);
    list.subscribeEntry('B', b);
    list.apply('call:level', { call_id: 'A', caller: 0.3, agent: 0 });
    list.apply('call:partial', { call_id: 'A', role: 'caller', text: 'x' });
    expect([page.mock.calls.length, a.mock.calls.length, b.mock.calls.length]).toEqual([0, 2, 0]);
  });

  it('current sentence, its speaker and the ring', () => {
    const base: LiveEntry = {
      call: call(), phase: 'listening', last_caller_text: 'I need a table', last_agent_text: 'Which day?', partial: null, level: { caller: 0, agent: 0, at: 0 },
    };
    const cases: [Partial<LiveEntry>, string | null, 'agent' | 'caller'][] = [
      [{}, 'I need a table', 'caller'],
      [{ phase: 'connecting' }, 'I need a table', 'caller'],
      [{ phase: 'speaking' }, 'Which day?', 'agent'],
      [{ phase: 'thinking' }, 'Which day?', 'agent'],
      [{ phase: 'listening', last_caller_text: null }, 'Which day?', 'agent'],
      [{ phase: 'speaking', last_agent_text: null }, 'I need a table', 'caller'],
      [{ partial: { role: 'agent', text: 'Tomor' } }, 'Tomor', 'agent'],
      [{ last_caller_text: null, last_agent_text: null }, null, 'caller'],
      [{ phase: 'speaking', last_caller_text: null, last_agent_text: null }, null, 'agent'],
    ];
    for (const [over, text, who] of cases) {
      const e = { ...base, ...over };
      expect([currentText(e), speaker(e)]).toEqual([text, who]);
    }
    expect(sentenceLine({ ...base, phase: 'speaking' })).toBe('Bot: “Which day?”');
    expect(sentenceLine(base)).toBe('Caller: “I need a table”');
    expect(sentenceLine({ ...base, last_caller_text: null, last_agent_text: null, phase: 'thinking' })).toBe('Thinking…');
    switchLanguage('ro');
    expect(sentenceLine(base)).toBe('Client: „I need a table”');
    switchLanguage('en');

    const at = 10_000;
    expect(ringState({ ...base, level: { caller: 0.4, agent: 0.1, at } }, at + 100)).toEqual({ mode: 'listening', level: 0.4 });
    expect(ringState({ ...base, level: { caller: 0.2, agent: 0.4, at } }, at + 100)).toEqual({ mode: 'speaking', level: 0.4 });
    expect(ringState({ ...base, level: { caller: 0.4, agent: 0.1, at } }, at + 601)).toEqual({ mode: 'listening', level: 0 });
    expect(ringState({ ...base, phase: 'tool', level: { caller: 0.4, agent: 0, at } }, at).mode).toBe('thinking');
  });

  it('clock formats', () => {
    expect([0, 5_000, 65_000, 3_599_000, 3_600_000, 3_725_000].map((ms) => formatClock(ms, true))).toEqual(['00:00', '00:05', '01:05', '59:59', '1:00:00', '1:02:05']);
    expect([5_000, 65_000, 3_725_000].map((ms) => formatClock(ms))).toEqual(['0:05', '1:05', '1:02:05']);
    expect([null, undefined, Number.NaN].map((ms) => formatClock(ms, true))).toEqual(['—', '—', '—']);
  });
});

describe('dashboard texts', () => {
  it('waiting lines: the manual URL wins over a failed tunnel; server and numbers', () => {
    expect(publicLine('https://x.example', { state: 'error', error: 'boom' }, undefined)).toEqual({ text: 'Manual public URL: https://x.example', tone: 'success' });
    expect(publicLine(null, { state: 'error', error: 'boom' }, undefined).text).toBe('The tunnel failed: boom');
    expect(publicLine(null, { state: 'stopped' }, undefined).tone).toBe('warning');
    expect(publicLine(null, { state: 'downloading' }, undefined).text).toBe('The tunnel is starting…');
    expect(publicLine(null, null, { code: 'coming_soon', message: 'not yet' }).text).toBe("The tunnel status isn't available: not yet");
    expect(serverLine(null, undefined).text).toBe('Checking the local server…');
    expect(serverLine({ running: true, local_url: 'http://127.0.0.1:8787' }, undefined)).toEqual({ text: 'The local server is running at http://127.0.0.1:8787', tone: 'success' });
    expect(serverLine({ running: false, error: 'port taken' }, undefined)).toEqual({ text: "The local server isn't running: port taken", tone: 'danger' });
    expect(numbersLine(undefined)).toBeNull();
    expect(numbersLine([])).toEqual({ text: 'No phone numbers imported', tone: 'warning' });
    expect(numbersLine([{ id: '1', agent_id: 'a' }, { id: '2' }])).toEqual({ text: '2 numbers · 1 with an agent assigned', tone: 'success' });
    expect(numbersLine([{ id: '1' }]).text).toBe('1 number · none assigned to an agent');
    // numbers whose agent can't take calls: counted, in the warning tone
    expect(numbersLine([{ id: '1', agent_id: 'a' }], 1)).toEqual({ text: "1 number · 1 with an agent assigned · 1 whose agent can't take calls", tone: 'warning' });
  });

  it('today: people only below the calls; money and percentage', () => {
    expect(todayFigures({ calls_today: 4, people_today: 4, resolved_today_pct: 74.6, cost_today_usd: 0.042 })).toEqual({ calls: '4 calls', achieved: '75%', cost: '$0.042' });
    expect(todayFigures({ calls_today: 4, people_today: 3, cost_today_usd: 1.5 }).calls).toBe('4 calls · 3 people');
    expect(todayFigures({ calls_today: 2, people_today: 0, cost_today_usd: 0 }).cost).toBe('$0.00');
    expect(todayFigures(null)).toEqual({ calls: '—', achieved: '—', cost: '—' });
  });

  it('timeline items: a transferred call shows its status, not its outcome', () => {
    const at = new Date(2026, 0, 5, 9, 7).getTime();
    expect(timelineItem(call({ status: 'transferred', outcome: 'achieved', started_at: at, duration_ms: 65_000 }), undefined)).toEqual({
      time: '09:07', dot: 'accent', title: 'Transferred · +40721000001', below: 'Ana · 1m 05s',
    });
    expect(timelineItem(call({ status: 'resolved', outcome: 'partial', summary: 'Booked', started_at: at }), { grouped: true, seq: 3, total: 3 })).toMatchObject({
      dot: 'warning', title: 'Partial · Booked', below: 'Ana · — · 3rd call from this number',
    });
    expect(timelineItem(call({ status: 'live', agent_name: null, started_at: at }), undefined).below).toBe('Deleted agent · in progress');
    expect(lineText(call({ source: 'sip', to_number: '+4031', trunk: 'Office' }))).toBe('line +4031 · SIP · Office');
    expect(lineText(call({ to_number: null }))).toBe('Twilio');
    expect(lineText(call({ source: 'test_chat' }))).toBe('Chat test');
  });
});

let bridge: FakeBridge;
async function page(live: unknown[], settings: Record<string, unknown> = {}) {
  bridge = installBridge();
  bridge.on('settings_init_language', () => ({ language: 'en', theme: 'light', auto_answer: true, public_url: 'https://pub.example', ...settings }));
  bridge.on('settings_update', (a) => ({ language: 'en', theme: 'light', auto_answer: true, ...(a.patch as object) }));
  bridge.on('active_calls', () => live);
  bridge.on('server_status', () => ({ running: true, port: 8787, local_url: 'http://127.0.0.1:8787' }));
  bridge.on('number_list', () => [{ id: 'n1', agent_id: 'a1' }]);
  bridge.on('agent_list', () => [{ id: 'a1', name: 'Ana', status: 'active', mode: 'cloud', stt: { model: 'nova' }, llm: { model: 'gpt' }, tts: { model: 'v1' } }]);
  bridge.on('call_list', () => ({ items: [], total: 0 }));
  bridge.on('call_caller_info', () => ({}));
  bridge.on('call_hangup', () => null);
  await loadSettings();
  return mount(<DashboardPage />);
}

describe('dashboard page', () => {
  it('waiting card, agents and the empty timeline', async () => {
    const m = await page([]);
    expect(m.container.querySelector('h1')?.textContent).toBe('Live dashboard');
    expect(byText(m.container, 'Waiting for calls')).not.toBeNull();
    expect(byText(m.container, 'The local server is running at http://127.0.0.1:8787')).not.toBeNull();
    expect(byText(m.container, 'Manual public URL: https://pub.example')).not.toBeNull();
    expect(bridge.called('tunnel_status')).toHaveLength(0);
    expect(byText(m.container, '1 number · 1 with an agent assigned')).not.toBeNull();
    expect(byText(m.container, 'No calls today. The first call shows up here.')).not.toBeNull();
    expect(byText(m.container, 'nova · gpt · v1')).not.toBeNull();
    expect(bridge.called('call_list')[0].args.filter).toMatchObject({ tests: 'exclude', page: 1, page_size: 6 });
    m.unmount();
  });

  it('"Take calls" off with only a test call live saves at once; hang up asks first', async () => {
    const m = await page([{ call: call({ id: 'T1', source: 'test_chat', from_number: null }), phase: 'listening' }]);
    expect(m.container.querySelector('.live-card')?.textContent).toContain('Chat test');
    await click(m.container.querySelector('input[role="switch"]')!);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(bridge.called('settings_update')[0].args.patch).toEqual({ auto_answer: false });
    expect(currentToasts().at(-1)?.message).toBe(
      'This computer is no longer taking calls. Connections have stopped; your Twilio webhooks were left untouched.',
    );
    await click(byText(m.container, 'Hang up')!);
    expect(byText(document.body, 'End the call?')).not.toBeNull();
    await click(byText(document.body, 'End call')!);
    expect(bridge.called('call_hangup')[0].args).toEqual({ call_id: 'T1' });
    expect(currentToasts().at(-1)?.message).toBe('Ending the call.');
    await act(async () => bridge.emit('call:ended', { call_id: 'T1', status: 'resolved' }));
    await settle();
    expect(m.container.querySelector('.live-card')).toBeNull();
    m.unmount();
  });

  it('"Take calls" off during a phone call asks first', async () => {
    const m = await page([{ call: call(), phase: 'listening' }]);
    await click(m.container.querySelector('input[role="switch"]')!);
    expect(byText(document.body, 'Stop taking calls?')).not.toBeNull();
    expect(byText(document.body, 'Calls in progress continue until they end. New calls no longer reach this computer.')).not.toBeNull();
    expect(bridge.called('settings_update')).toHaveLength(0);
    m.unmount();
  });
});

// ---- call monitor ---------------------------------------------------------

function store(show = true, now = { t: 0 }) {
  return new LiveStore({ showOnEveryCall: () => show, now: () => now.t });
}

describe('monitor store', () => {
  it('follows the events; tests count only to mute; unknown ids change nothing', () => {
    const clock = { t: 100 };
    const s = store(true, clock);
    s.apply('call:started', { call: call({ id: 'V', source: 'test_voice' }) });
    s.apply('call:started', { call: call({ id: 'X', source: 'test_chat' }) });
    expect([s.calls.size, [...s.localTest]]).toEqual([0, ['V']]);
    s.apply('call:started', { call: call({ id: 'A' }) });
    expect(s.calls.get('A')).toMatchObject({ phase: 'connecting', turns: [], ended: null });
    const v = s.getVersion();
    s.apply('call:state', { call_id: 'nope', phase: 'speaking' });
    expect(s.getVersion()).toBe(v);
    s.apply('call:state', { call_id: 'A', phase: 'speaking' });
    s.apply('call:partial', { call_id: 'A', role: 'agent', text: 'Hel' });
    s.apply('call:turn', { call_id: 'A', turn: { idx: 1, role: 'caller', text: 'Hi', at_ms: 500 } });
    expect(s.calls.get('A')!.partial).toEqual({ role: 'agent', text: 'Hel' });
    s.apply('call:turn', { call_id: 'A', turn: { idx: 2, role: 'agent', text: 'Hello', at_ms: 900 } });
    expect(s.calls.get('A')!.partial).toBeNull();
    s.apply('call:partial', { call_id: 'A', role: 'caller', text: '' });
    expect(s.calls.get('A')!.partial).toBeNull();
    s.apply('call:level', { call_id: 'A', caller: 0.3, agent: 0.1 });
    expect(s.calls.get('A')!.level).toEqual({ caller: 0.3, agent: 0.1, at: 100 });
    s.apply('call:ended', { call_id: 'V', status: 'resolved' });
    expect(s.localTest.size).toBe(0);
    s.apply('call:ended', { call_id: 'A', status: 'hangup', duration_ms: 42_000, end_reason: { kind: 'caller_hangup' } });
    expect(s.calls.get('A')).toMatchObject({ phase: 'ending', partial: null, ended: { status: 'hangup', duration_ms: 42_000, at: 100 } });
    s.apply('call:state', { call_id: 'A', phase: 'listening' });
    expect(s.calls.get('A')!.phase).toBe('ending');
  });

  it('turns merge by index, else by role, time and text; sorted by time', () => {
    const t = (idx: number, at_ms: number, text: string, role: CallTurn['role'] = 'caller'): CallTurn => ({ idx, role, text, at_ms });
    expect(mergeTurns([t(2, 900, 'b'), t(0, 100, 'x')], [t(2, 900, 'b again'), t(0, 100, 'x'), t(0, 100, 'y'), t(1, 500, 'a')]).map((x) => x.text)).toEqual([
      'x', 'y', 'a', 'b',
    ]);
  });

  it('selection: a new call takes it when nothing is selected, the selection ended or the panel is folded', () => {
    const s = store(false);
    s.apply('call:started', { call: call({ id: 'A', started_at: 1 }) });
    expect(s.panel).toMatchObject({ selected: 'A', expanded: false });
    s.setExpanded(true);
    s.apply('call:started', { call: call({ id: 'B', started_at: 2 }) });
    expect(s.panel.selected).toBe('A');
    s.apply('call:ended', { call_id: 'A', status: 'resolved' });
    s.apply('call:started', { call: call({ id: 'C', started_at: 3 }) });
    expect(s.panel.selected).toBe('C');
    s.setExpanded(false);
    s.apply('call:started', { call: call({ id: 'D', started_at: 4 }) });
    expect(s.panel.selected).toBe('D');
    const shown = store(true);
    shown.apply('call:started', { call: call({ id: 'A' }) });
    expect(shown.panel.expanded).toBe(true);
  });

  it('ended calls go 8 s after the end, not while hovered; then the first live call is selected', () => {
    const clock = { t: 0 };
    const s = store(true, clock);
    s.apply('call:started', { call: call({ id: 'A', started_at: 1 }) });
    s.apply('call:started', { call: call({ id: 'B', started_at: 2 }) });
    s.select('A');
    s.apply('call:ended', { call_id: 'A', status: 'resolved' });
    s.setHover(true);
    clock.t = 20_000;
    s.sweep();
    expect(s.calls.has('A')).toBe(true);
    s.setHover(false);
    clock.t = 7_999;
    s.sweep();
    expect(s.calls.has('A')).toBe(true);
    clock.t = 8_000;
    s.sweep();
    expect([s.calls.has('A'), s.panel.selected]).toEqual([false, 'B']);
    s.apply('call:ended', { call_id: 'B', status: 'resolved' });
    clock.t = 16_000;
    s.sweep();
    expect(s.panel).toMatchObject({ selected: null, expanded: false });
  });

  it('start-up: phone calls with their turns, the last one announced, voice tests muted', async () => {
    const s = store(true);
    s.apply('call:turn', { call_id: 'A', turn: { idx: 3, role: 'caller', text: 'late', at_ms: 3 } });
    await s.start(
      async () => [
        { call: call({ id: 'A', started_at: 1 }), phase: 'listening' },
        { call: call({ id: 'B', started_at: 2 }), phase: 'speaking' },
        { call: call({ id: 'V', source: 'test_voice' }), phase: 'listening' },
      ],
      async (id) => ({ turns: id === 'A' ? [{ idx: 1, role: 'caller', text: 'Hi', at_ms: 1 } as CallTurn] : [] }),
    );
    expect(s.calls.get('A')!.turns.map((x) => x.text)).toEqual(['Hi']);
    expect(s.calls.get('B')!.phase).toBe('speaking');
    expect([s.panel.selected, s.panel.expanded, [...s.localTest]]).toEqual(['B', true, ['V']]);
  });

  it('automatic listening takes the newest live call only, and the other never later', () => {
    const s = store(true);
    s.apply('call:started', { call: call({ id: 'OLD', started_at: 1 }) });
    s.apply('call:started', { call: call({ id: 'NEW', started_at: 2 }) });
    const listened: string[] = [];
    let status: MonitorState['status'] = 'idle';
    const audio = { get: () => ({ status }), listen: async (id: string) => { listened.push(id); status = 'playing'; } } as unknown as MonitorAudio;
    autoListen(s, audio, true);
    expect(listened).toEqual(['NEW']);
    s.apply('call:ended', { call_id: 'NEW', status: 'resolved' });
    status = 'idle';
    autoListen(s, audio, true);
    expect(listened).toEqual(['NEW']);
    s.apply('call:started', { call: call({ id: 'THIRD', started_at: 3 }) });
    autoListen(s, audio, true);
    expect(listened).toEqual(['NEW', 'THIRD']);
  });

  it('pill text and status-line precedence', () => {
    const s = store(true, { t: 65_000 });
    s.apply('call:started', { call: call({ id: 'A', started_at: 0 }) });
    expect(pillText(s.list(), s.selectedEntry(), 65_000)).toBe('On a call · 1:05');
    s.apply('call:started', { call: call({ id: 'B', started_at: 5_000 }) });
    expect(pillText(s.list(), s.selectedEntry(), 65_000)).toBe('2 calls · 1:05');
    s.apply('call:ended', { call_id: 'A', status: 'hangup', duration_ms: 30_000 });
    s.apply('call:ended', { call_id: 'B', status: 'resolved', duration_ms: 30_000 });
    expect(pillText(s.list(), s.selectedEntry(), 65_000)).toBe('Ended · Caller hung up');

    const st = (over: Partial<MonitorState>): MonitorState => ({
      status: 'playing', callId: 'A', error: null, volume: 0.8, muted: false, suppressed: false,
      stats: { bufferedMs: 0, latencyMs: 142.4, underruns: 0, underrunMs: 0, skips: 0, playedS: 0, caller: 0, agent: 0, frames: 0 }, ...over,
    });
    const cases: [Partial<MonitorState>, string, string | null][] = [
      [{}, 'B', "You're listening to another call"],
      [{ status: 'connecting', muted: true }, 'A', 'Connecting…'],
      [{ status: 'blocked', suppressed: true }, 'A', 'Sound is blocked until you click: press “Turn sound on” or anywhere in the window'],
      [{ status: 'error', error: 'refused' }, 'A', 'refused'],
      [{ status: 'error', error: 'refused' }, 'B', null],
      [{ suppressed: true, muted: true }, 'A', 'Muted while the voice test runs'],
      [{ muted: true }, 'A', 'Sound off'],
      [{}, 'A', 'Playing · 142 ms delay'],
      [{ stats: { ...st({}).stats, latencyMs: null } }, 'A', 'Playing'],
      [{ status: 'idle', callId: null }, 'A', null],
    ];
    for (const [over, id, want] of cases) expect(statusLine(st(over), id)).toBe(want);
  });
});

// ---- monitor audio client -------------------------------------------------

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed: number | undefined;
  constructor(readonly url: string) {}
  close(code?: number) {
    this.closed = code;
  }
}

function audioRig(opts: { ticket?: () => Promise<{ ws_url: string; token: string; sample_rate: number }>; state?: string } = {}) {
  const posted: unknown[] = [];
  const sockets: FakeSocket[] = [];
  const gains: number[] = [];
  let now = 0;
  const node: NodeLike = { port: { postMessage: (m) => posted.push(m), onmessage: null }, connect() {}, disconnect() {} };
  const ctx: ContextLike = {
    state: opts.state ?? 'running', currentTime: 0, outputLatency: 0.01, baseLatency: 0.005, destination: {}, onstatechange: null,
    audioWorklet: { addModule: async () => {} }, resume: async () => {}, close: async () => {},
    createGain: () => ({ gain: { value: 1, setTargetAtTime: (v: number) => gains.push(v) }, connect() {}, disconnect() {} }),
  };
  const deps: MonitorDeps = {
    createContext: () => ctx,
    createNode: () => node,
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    ticket: opts.ticket ?? (async () => ({ ws_url: 'ws://127.0.0.1:8787/monitor', token: 'a b', sample_rate: 16000 })),
    now: () => now,
    workletUrl: '/w.js',
  };
  return { client: new MonitorAudio(deps), posted, sockets, gains, node, ctx, setNow: (v: number) => (now = v) };
}

describe('monitor audio client', () => {
  it('listens: token in the address, ready plays, 10 bytes hand 8 to the processor, clear and ended pass on', async () => {
    const r = audioRig();
    await r.client.listen('A');
    expect(r.sockets[0].url).toBe('ws://127.0.0.1:8787/monitor?token=a%20b');
    expect(socketUrl('ws://h/m?x=1', 't')).toBe('ws://h/m?x=1&token=t');
    r.sockets[0].onopen!();
    r.sockets[0].onmessage!({ data: '{"type":"ready"}' });
    expect(r.client.get().status).toBe('playing');
    r.sockets[0].onmessage!({ data: new ArrayBuffer(10) });
    const pcm = r.posted.find((m) => (m as { type: string }).type === 'pcm') as { data: ArrayBuffer };
    expect(pcm.data.byteLength).toBe(8);
    expect(r.client.get().stats.frames).toBe(2);
    r.sockets[0].onmessage!({ data: 'not json' });
    r.sockets[0].onmessage!({ data: '{"type":"clear"}' });
    r.sockets[0].onmessage!({ data: '{"type":"ended"}' });
    expect(r.posted.slice(-2)).toEqual([{ type: 'clear_agent' }, { type: 'end' }]);
    r.sockets[0].onclose!();
    expect(r.client.get().status).toBe('idle');
  });

  it('a suspended context is blocked; an error before opening is the refusal; a stale listen never writes', async () => {
    const r = audioRig({ state: 'suspended' });
    await r.client.listen('A');
    r.sockets[0].onopen!();
    r.sockets[0].onmessage!({ data: '{"type":"ready"}' });
    expect(r.client.get().status).toBe('blocked');
    await r.client.listen('B');
    expect(r.sockets[0].closed).toBe(1000);
    r.sockets[1].onerror!();
    expect(r.client.get()).toMatchObject({ status: 'error', callId: 'B', error: 'The local server refused to stream the call (expired token or the call has ended).' });
    r.sockets[1].onclose!();
    expect(r.client.get().status).toBe('error');

    let release!: (v: { ws_url: string; token: string; sample_rate: number }) => void;
    const slow = audioRig({ ticket: () => new Promise((res) => (release = res)) });
    const pending = slow.client.listen('A');
    slow.client.stop();
    release({ ws_url: 'ws://x', token: 't', sample_rate: 16000 });
    await pending;
    expect([slow.sockets.length, slow.client.get().status]).toEqual([0, 'idle']);

    const broken = audioRig();
    let loads = 0;
    broken.ctx.audioWorklet.addModule = async () => {
      if (++loads === 1) throw new Error('no worklet');
    };
    await broken.client.listen('A');
    expect(broken.client.get()).toMatchObject({ status: 'error', error: 'no worklet' });
    await broken.client.listen('A');
    expect([loads, broken.client.get().status, broken.sockets.length]).toEqual([2, 'connecting', 1]);

    const failing = audioRig({ ticket: async () => { throw { code: 'not_found', message: 'The call has ended' }; } });
    await failing.client.listen('A');
    expect(failing.client.get()).toMatchObject({ status: 'error', error: 'The call has ended' });
  });

  it('volume 0 keeps a previous mute, 0.5 unmutes; both stored', () => {
    const { client } = audioRig();
    expect(client.get()).toMatchObject({ volume: 0.8, muted: false });
    client.setMuted(true);
    client.setVolume(0);
    expect(client.get()).toMatchObject({ volume: 0, muted: true });
    client.setVolume(0.5);
    expect(client.get()).toMatchObject({ volume: 0.5, muted: false });
    client.setVolume(7);
    expect(localStorage.getItem('corvane.monitor.volume')).toBe('1');
    expect(localStorage.getItem('corvane.monitor.muted')).toBe('0');
    expect(new MonitorAudio({} as MonitorDeps).get().volume).toBe(1);
  });

  it('latency comes from the arrival of the frame now playing; records are cut from 400 to 200', async () => {
    const arrivals = [{ frames: 320, at: 1000 }, { frames: 640, at: 1020 }, { frames: 960, at: 1040 }];
    expect(latencyFrom(arrivals, 400, 1100, 15)).toBe(95);
    expect(latencyFrom(arrivals, 960, 1100, 15)).toBeNull();
    let list: { frames: number; at: number }[] = [];
    for (let i = 1; i <= 401; i++) list = pushArrival(list, { frames: i, at: i });
    expect([list.length, list[0].frames]).toEqual([200, 202]);

    const r = audioRig();
    await r.client.listen('A');
    r.sockets[0].onopen!();
    r.sockets[0].onmessage!({ data: '{"type":"ready"}' });
    r.setNow(1000);
    r.sockets[0].onmessage!({ data: new ArrayBuffer(320 * 4) });
    r.setNow(1020);
    r.sockets[0].onmessage!({ data: new ArrayBuffer(320 * 4) });
    r.setNow(1100);
    r.node.port.onmessage!({ data: { type: 'stats', played: 400, written: 640, buffered: 240, playing: true, underruns: 0, underrunMs: 0, skips: 0, skippedMs: 0, trimmedMs: 0, caller: 0, agent: 0, time: 0 } });
    expect(r.client.get().stats).toMatchObject({ latencyMs: 95, bufferedMs: 15, playedS: 0.025, frames: 640 });
  });
});

// ---- playback processor ---------------------------------------------------

function frames(n: number, caller = 0.5, agent = 0): Int16Array {
  const out = new Int16Array(n * 2);
  for (let i = 0; i < n; i++) {
    out[2 * i] = Math.round(caller * 32767);
    out[2 * i + 1] = Math.round(agent * 32767);
  }
  return out;
}

function play(p: MonitorPlayback, n: number) {
  const out = new Float32Array(n);
  let last = null;
  for (let i = 0; i < n; i += 128) {
    const block = out.subarray(i, Math.min(n, i + 128));
    last = p.render(block) ?? last;
  }
  return { out, stats: last };
}

describe('monitor playback processor', () => {
  it('starts at 80 ms, mixes and clips, counts underruns unless ended', () => {
    const p = new MonitorPlayback(16000, 16000);
    p.write(frames(1279, 0.7, 0.6));
    expect(play(p, 128).out.every((v) => v === 0)).toBe(true);
    p.write(frames(1));
    const { out, stats } = play(p, 1600);
    expect(out[0]).toBe(1);
    expect(stats).toMatchObject({ playing: false, underruns: 1 });
    expect(stats!.underrunMs).toBeGreaterThan(0);
    p.write(frames(1280));
    p.end();
    const after = play(p, 1600 + 128).stats!;
    expect(after.underruns).toBe(1);
  });

  it('skips back to 80 ms above 300 ms; clear_agent silences the queued agent voice', () => {
    const p = new MonitorPlayback(16000, 48000);
    p.write(frames(4801, 0, 0.5));
    expect(p.buffered()).toBe(1280);
    p.clearAgent();
    const { out, stats } = play(p, 4800);
    expect(out.every((v) => v === 0)).toBe(true);
    expect(stats).toMatchObject({ skips: 1, skippedMs: 220.0625 });
  });

  // Fed as fast as it plays, whatever was queued before staying queued.
  function steady(p: MonitorPlayback, seconds: number, level: number): number[] {
    const buffered: number[] = [];
    for (let n = 0; n < seconds * 16000; n += 128) {
      p.write(frames(128, level));
      p.render(new Float32Array(128));
      if (n % 3200 === 0) buffered.push(p.buffered()); // every 0.2 s
    }
    return buffered;
  }

  it('trims a steady surplus at a quiet frame, or after 2 s of waiting', () => {
    const quiet = new MonitorPlayback(16000, 16000);
    quiet.write(frames(4000, 0));
    const q = steady(quiet, 1.5, 0);
    expect(q[4]).toBeGreaterThan(3500);
    expect(q[6]).toBeLessThan(1500);

    const loud = new MonitorPlayback(16000, 16000);
    loud.write(frames(4000, 0.5));
    const l = steady(loud, 3.5, 0.5);
    expect(l[14]).toBeGreaterThan(3500);
    expect(l[16]).toBeLessThan(1500);
    expect(play(loud, 1600).stats!.trimmedMs).toBeGreaterThan(100);
  });
});
