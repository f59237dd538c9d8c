import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetLocalNamesForTests } from '../core/localNames';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { CallsPage } from '../pages/calls/CallsPage';
import { CallDetailPage } from '../pages/calls/CallDetailPage';
import { DeleteDialog } from '../pages/calls/DeleteDialog';
import { copyNumber } from '../pages/calls/copyNumber';
import { filterDescription } from '../pages/calls/filterText';
import { endReasonText, outcomeApplies, resultBadge, repeatCallerText, ordinalText, statusLabel, outcomeLabel, sourceLabel, modeLabel, phaseLabel } from '../pages/calls/labels';
import { confirms, deleteNotice, deleteSentences, periodBounds, rangeLabel, readRange, sizeText, toggleSelection } from '../pages/calls/logic';
import { addEventTurn, transcriptText } from '../pages/calls/transcript';
import { RunCard } from '../pages/calls/afterCall/RunCard';
import { RunDialog } from '../pages/calls/afterCall/RunDialog';
import { RunView } from '../pages/calls/afterCall/RunView';
import { isRetry, runCopyLines, shortArgs, type AfterCallRun, type AfterCallRunDetail } from '../pages/calls/afterCall/runText';
import type { CallRecord, CallTurn } from '../pages/calls/types';
import { byText, click, installBridge, key, mount, settle, typeInto, type FakeBridge } from './fakeBridge';

const settingsBase = { language: 'en', theme: 'light', mask_numbers: false };

function call(over: Partial<CallRecord> = {}): CallRecord {
  return {
    id: 'AAAA0001', source: 'twilio', status: 'resolved', started_at: Date.now() - 3_600_000, duration_ms: 65_000,
    from_number: '+40721000001', agent_name: 'Ana', ...over,
  } as CallRecord;
}

function groups(items: CallRecord[] = []) {
  return { items: [], total: items.length, calls: items.length, page: 1, page_size: 1 };
}

let bridge: FakeBridge;
async function setup(settings: Record<string, unknown> = {}) {
  bridge = installBridge();
  bridge.on('settings_init_language', () => ({ ...settingsBase, ...settings }));
  bridge.on('agent_list', () => [{ id: 'ag1', name: 'Ana' }]);
  bridge.on('call_caller_info', () => ({}));
  await loadSettings();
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
  localStorage.clear();
  setHash('#/calls');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('call labels', () => {
  it('labels every status, outcome, source, mode and phase', () => {
    expect(['live', 'resolved', 'transferred', 'error', 'hangup'].map(statusLabel)).toEqual(['On a call', 'Resolved', 'Transferred', 'Error', 'Caller hung up']);
    expect(['achieved', 'partial', 'not_achieved', 'no_conversation'].map(outcomeLabel)).toEqual(['Achieved', 'Partial', 'Not achieved', 'No conversation']);
    expect(['twilio', 'sip', 'test_voice', 'test_chat'].map(sourceLabel)).toEqual(['Twilio', 'SIP', 'Voice test', 'Chat test']);
    expect(['hybrid', 'local', 'cloud'].map(modeLabel)).toEqual(['Hybrid', 'Local', 'Cloud']);
    expect(phaseLabel('tool')).toBe('Using a tool');
    switchLanguage('ro');
    expect(['live', 'hangup'].map(statusLabel)).toEqual(['În apel', 'Închis de client']);
    expect(outcomeLabel('no_conversation')).toBe('Fără conversație');
    expect(phaseLabel('transferring')).toBe('Transferă apelul');
  });

  it.each([
    ['resolved', 'achieved', true, 'Achieved'],
    ['hangup', 'partial', true, 'Partial'],
    ['transferred', 'achieved', false, 'Transferred'],
    ['error', 'not_achieved', false, 'Error'],
    ['live', 'achieved', false, 'On a call'],
    ['resolved', null, false, 'Resolved'],
  ] as const)('status %s with outcome %s: outcome applies %s, badge "%s"', (status, outcome, applies, label) => {
    const c = call({ status, outcome });
    expect(outcomeApplies(c)).toBe(applies);
    expect(resultBadge(c).label).toBe(label);
  });

  it('a rescued call shows "Forwarded to you"; the outcome badge is titled with its reason', () => {
    expect(resultBadge(call({ status: 'transferred', end_reason: { kind: 'rescued' } })).label).toBe('Forwarded to you');
    expect(resultBadge(call({ outcome: 'achieved', outcome_reason: 'Booked' })).title).toBe('Booked');
  });

  it.each([
    [null, 'Unknown'],
    [{ kind: 'caller_hangup' }, 'The caller hung up'],
    [{ kind: 'test_stopped' }, 'The test was stopped'],
    [{ kind: 'inactivity_prompts' }, "The caller didn't answer “Are you still there?”"],
    [{ kind: 'error', detail: 'STT timeout' }, 'Error — STT timeout'],
    [{ kind: 'rescued' }, "The bot couldn't answer; call forwarded to you"],
  ])('end reason %j reads "%s"', (r, text) => {
    expect(endReasonText(r as never)).toBe(text);
  });

  it('repeat-caller wording and ordinals', () => {
    const now = 10_000_000_000;
    expect(repeatCallerText(1, now - 20_000, now)).toBe('Called once before · last time a few seconds ago');
    expect(repeatCallerText(3, now - 60_000, now)).toBe('Called 3 times before · last time a minute ago');
    expect(repeatCallerText(2, now - 25 * 60_000, now)).toBe('Called 2 times before · last time 25 min ago');
    expect(repeatCallerText(2, now - 3_600_000, now)).toBe('Called 2 times before · last time an hour ago');
    expect(repeatCallerText(2, now - 3 * 3_600_000, now)).toBe('Called 2 times before · last time 3 hours ago');
    expect([1, 2, 3, 4, 11, 22].map(ordinalText)).toEqual(['1st', '2nd', '3rd', '4th', '11th', '22nd']);
    switchLanguage('ro');
    expect([1, 5].map(ordinalText)).toEqual(['primul', 'al 5-lea']);
  });
});

describe('calls list logic', () => {
  it('period bounds start at local midnight', () => {
    const now = new Date(2026, 8, 14, 15, 30);
    const m = new Date(2026, 8, 14).getTime();
    expect(periodBounds('today', now)).toEqual({ from_ms: m, to_ms: null });
    expect(periodBounds('yesterday', now)).toEqual({ from_ms: new Date(2026, 8, 13).getTime(), to_ms: m });
    expect(periodBounds('7d', now)).toEqual({ from_ms: new Date(2026, 8, 8).getTime(), to_ms: null });
    expect(periodBounds('30d', now)).toEqual({ from_ms: new Date(2026, 7, 16).getTime(), to_ms: null });
    expect(periodBounds('all', now)).toEqual({ from_ms: null, to_ms: null });
  });

  it.each([
    ['from=100&to=200', true],
    ['from=200&to=200', false],
    ['from=300&to=200', false],
    ['from=abc&to=200', false],
    ['from=100', false],
    [`from=100&to=${2 ** 60}`, false],
  ])('range %s read: %s', (q, ok) => {
    expect(readRange(new URLSearchParams(q)) !== null).toBe(ok);
  });

  it('range labels: month, day, else the span to the last millisecond, in a valid zone', () => {
    const from = Date.UTC(2026, 8, 1);
    const to = Date.UTC(2026, 9, 1);
    expect(rangeLabel({ from, to, bucket: 'month', tz: 'UTC' })).toBe('September 2026');
    expect(rangeLabel({ from, to: from + 86_400_000, bucket: 'day', tz: 'UTC' })).toBe('1 Sept 2026');
    expect(rangeLabel({ from, to: from + 7 * 86_400_000, bucket: 'week', tz: 'UTC' })).toBe('1 Sept 2026 – 7 Sept 2026');
    expect(rangeLabel({ from, to, bucket: 'month', tz: 'Not/AZone' })).toMatch(/2026/);
  });

  it('filter description joins what is set and ends with the tests wording', () => {
    expect(filterDescription({ query: 'ion', agentName: 'Ana', result: 'v:achieved', mode: 'local', periodLabel: 'Today', showTests: false }))
      .toBe('search “ion” · agent “Ana” · result “Achieved” · engine “Local” · period “Today” · without tests');
    expect(filterDescription({ query: '', agentName: null, result: 'error', mode: '', periodLabel: null, showTests: true })).toBe('result “Error” · including tests');
    switchLanguage('ro');
    expect(filterDescription({ query: 'x', agentName: null, result: '', mode: '', periodLabel: null, showTests: true })).toBe('căutarea „x” · inclusiv testele');
  });

  it('Shift ranges skip live rows; a live row does nothing', () => {
    const rows = [{ id: 'a', selectable: true }, { id: 'b', selectable: false }, { id: 'c', selectable: true }, { id: 'd', selectable: true }];
    expect([...toggleSelection(rows, new Set(), 1, true, 0)]).toEqual([]);
    expect([...toggleSelection(rows, new Set(['a']), 3, true, 0)].sort()).toEqual(['a', 'c', 'd']);
    expect([...toggleSelection(rows, new Set(['a', 'c', 'd']), 2, true, 0)]).toEqual(['d']);
  });

  it.each([
    [512, '512 B'], [1536, '1.5 KB'], [150 * 1024, '150 KB'], [5 * 1024 * 1024, '5 MB'], [2.25 * 1024 ** 3, '2.3 GB'],
  ])('size %d reads %s', (b, text) => {
    expect(sizeText(b)).toBe(text);
  });

  it('deletion sentences and notices', () => {
    const p = { calls: 5, tests: 2, recordings: 3, recording_bytes: 2048, live_skipped: 1, people: 0 };
    expect(deleteSentences(p, false)).toEqual([
      'This deletes 5 calls (2 tests among them), 3 with audio recordings (2 KB freed): the transcripts, summaries, extracted data and everything the caller memory learned from them.',
      "One call is in progress and won't be deleted.",
      "This can't be undone.",
    ]);
    expect(deleteSentences({ calls: 1, tests: 0, recordings: 0, recording_bytes: 0, live_skipped: 0, people: 1 }, true)[0])
      .toBe('This deletes 1 call from 1 people, no audio recording: the transcript, summary, extracted data and everything the caller memory learned from it.');
    expect(deleteSentences({ calls: 2, tests: 2, recordings: 2, recording_bytes: 10, live_skipped: 3, people: 0 }, false).slice(0, 2)).toEqual([
      'This deletes 2 tests, all with audio recordings (10 B freed): the transcripts, summaries, extracted data and everything the caller memory learned from them.',
      "3 calls in progress won't be deleted.",
    ]);
    expect(deleteNotice({ deleted: 2, live_skipped: 0, recordings_removed: 0, bytes_freed: 0 }, 0)).toBe('2 calls deleted.');
    expect(deleteNotice({ deleted: 3, live_skipped: 1, recordings_removed: 1, bytes_freed: 3072 }, 2)).toBe('3 calls deleted · 3 KB freed · 2 backups deleted · 1 ongoing call was kept.');
  });

  it('confirmation words compare without diacritics, trimmed and upper-cased', () => {
    expect(confirms(' șterge ', 'ȘTERGE')).toBe(true);
    expect(confirms('sterge', 'ȘTERGE')).toBe(true);
    expect(confirms('delete ', 'DELETE')).toBe(true);
    expect(confirms('elimina', 'ELIMINAR')).toBe(false);
    expect(confirms('', 'DELETE')).toBe(false);
  });
});

describe('calls page', () => {
  it('an ignored from/to opens the page as without a range', async () => {
    await setup();
    bridge.on('call_groups', () => groups());
    setHash('#/calls?from=500&to=400');
    const m = await mount(<CallsPage />);
    const f = bridge.called('call_groups')[0].args.filter as Record<string, unknown>;
    expect(f.finished).toBeUndefined();
    expect(f.from_ms).toBeUndefined();
    expect(f.tests).toBe('exclude');
    expect(bridge.called('call_list')).toHaveLength(0);
    m.unmount();
  });

  it('a fixed range opens "All calls" with finished, and "All calls" without rows still counts page 1 of size 1', async () => {
    await setup();
    bridge.on('call_groups', () => groups());
    bridge.on('call_list', () => ({ items: [], total: 0, page: 1, page_size: 25 }));
    setHash('#/calls?from=100&to=200&bucket=day&tz=UTC');
    const m = await mount(<CallsPage />);
    const list = bridge.called('call_list')[0].args.filter as Record<string, unknown>;
    expect(list).toMatchObject({ from_ms: 100, to_ms: 200, finished: true, page: 1, page_size: 25 });
    expect(list.tests).toBe('exclude');
    expect(bridge.called('call_groups')[0].args.filter).toMatchObject({ page: 1, page_size: 1, finished: true });
    expect(byText(m.container, 'No calls match the filters')).not.toBeNull();
    m.unmount();
  });

  it('"All calls": a shift range skips live rows, "all filtered" makes Delete count every match, Escape clears', async () => {
    await setup();
    localStorage.setItem('corvane.calls.view', 'calls');
    const items = [call({ id: 'C1' }), call({ id: 'C2', status: 'live' }), call({ id: 'C3' })];
    bridge.on('call_list', () => ({ items, total: 40, page: 1, page_size: 25 }));
    bridge.on('call_groups', () => ({ items: [], total: 12, calls: 40, page: 1, page_size: 1 }));
    const m = await mount(<CallsPage />);
    expect(m.container.querySelector('[data-testid="calls-summary"]')?.textContent).toBe('40 calls · 12 people');
    const boxes = () => Array.from(m.container.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]'));
    expect(boxes()[1].disabled).toBe(true);
    expect(boxes()[1].title).toBe("Call in progress: it can't be deleted now");
    await click(boxes()[0]);
    await act(async () => {
      boxes()[2].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: true }));
    });
    await settle();
    expect(boxes().map((b) => b.checked)).toEqual([true, false, true]);
    expect(byText(m.container, 'Delete (2)')).not.toBeNull();
    await click(byText(m.container, 'Select all 40 filtered')!);
    expect(byText(m.container, 'Delete (40)')).not.toBeNull();
    expect(m.container.querySelector('.selection-bar')?.textContent).toContain('40 selected (all filtered)');
    await click(byText(m.container, 'Delete (40)')!);
    expect(document.body.textContent).toContain('Delete the 40 selected calls?');
    expect(bridge.called('call_delete_preview')[0].args.selection).toMatchObject({ kind: 'filter', filter: { tests: 'exclude' } });
    await key(document.body, { key: 'Escape' });
    expect(document.querySelector('.dialog')).toBeNull();
    expect(m.container.querySelector('.selection-bar')).not.toBeNull();
    await key(document.body, { key: 'Escape' });
    expect(m.container.querySelector('.selection-bar')).toBeNull();
    m.unmount();
  });

  it('the 7-day clean-up deletes before now minus exactly 7 × 24 h', async () => {
    await setup();
    bridge.on('call_groups', () => groups());
    const now = 1_790_000_000_000;
    vi.spyOn(Date, 'now').mockReturnValue(now);
    const m = await mount(<CallsPage />);
    await click(m.container.querySelector('.header-actions .menu-trigger')!);
    await click(byText(document.body, 'Older than 7 days')!);
    expect(bridge.called('call_delete_preview')[0].args.selection).toEqual({ kind: 'filter', filter: { to_ms: now - 604_800_000 } });
    expect(document.body.textContent).toContain('Delete calls older than 7 days?');
    m.unmount();
  });
});

describe('deletion dialog', () => {
  const sel = { kind: 'ids' as const, ids: ['X1'] };

  it('only live calls: the in-progress sentence and "Close" alone', async () => {
    await setup();
    bridge.on('call_delete_preview', () => ({ calls: 0, tests: 0, recordings: 0, recording_bytes: 0, live_skipped: 2, people: 0 }));
    const m = await mount(<DeleteDialog selection={sel} title="Delete?" onClose={() => {}} onDone={() => {}} />);
    expect(document.body.textContent).toContain("The only calls found are in progress and can't be deleted now.");
    expect(Array.from(document.querySelectorAll('.dialog-foot button')).map((b) => b.textContent)).toEqual(['Close']);
    m.unmount();
  });

  it('firm form in Romanian: " șterge " confirms; progress before confirming is ignored; the notice names what went', async () => {
    await setup({ language: 'ro' });
    switchLanguage('ro');
    bridge.on('call_delete_preview', () => ({ calls: 3, tests: 0, recordings: 0, recording_bytes: 0, live_skipped: 0, people: 0 }));
    bridge.on('backups_info', () => ({ count: 0, bytes: 0 }));
    let finish: (v: unknown) => void = () => {};
    bridge.on('call_delete_where', () => new Promise((r) => { finish = r; }));
    const done = vi.fn();
    const m = await mount(<DeleteDialog selection={{ kind: 'filter', filter: {} }} title="Ștergi tot istoricul?" firm confirmLabel="Șterge tot istoricul" onClose={() => {}} onDone={done} />);
    expect(document.body.textContent).toContain('backups made before an import'.length ? 'copiile de siguranță făcute înainte de un import (acum nu există niciuna).' : '');
    const confirm = byText(document.body, 'Șterge tot istoricul') as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    await act(async () => bridge.emit('calls:delete_progress', { done: 1, total: 4 }));
    expect(document.body.textContent).not.toContain('Se șterg înregistrările');
    await typeInto(document.querySelector<HTMLInputElement>('.confirm-word')!, ' șterge ');
    expect(confirm.disabled).toBe(false);
    await click(confirm);
    await act(async () => bridge.emit('calls:delete_progress', { done: 2, total: 4 }));
    expect(document.body.textContent).toContain('Se șterg înregistrările… 2 din 4');
    await act(async () => finish({ deleted: 3, live_skipped: 0, recordings_removed: 0, bytes_freed: 0 }));
    await settle();
    expect(currentToasts().map((x) => x.message)).toEqual(['3 apeluri șterse.']);
    expect(done).toHaveBeenCalledOnce();
    m.unmount();
  });

  it('a command that does not exist yet shows its error in the dialog', async () => {
    await setup();
    const m = await mount(<DeleteDialog selection={sel} title="Delete?" onClose={() => {}} onDone={() => {}} />);
    expect(document.querySelector('.delete-dialog [role="alert"]')?.textContent).toBe('The command call_delete_preview isn\'t available in this version yet.');
    m.unmount();
  });
});

describe('copying numbers', () => {
  it('with mask_numbers, "Copy number" copies the revealed number', async () => {
    await setup({ mask_numbers: true });
    bridge.on('call_reveal_number', () => '+40721123456');
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await copyNumber('C1', '+4072****456');
    expect(writeText).toHaveBeenCalledWith('+40721123456');
    expect(currentToasts()[0].message).toBe('Number copied.');
  });
});

describe('call detail', () => {
  const turn = (idx: number, role: CallTurn['role'], text: string, at_ms = idx * 1000, meta?: CallTurn['meta']): CallTurn => ({ idx, role, text, at_ms, meta });

  it('a known idx is not added twice; an agent turn clears an agent partial, not a caller one', () => {
    const loaded = [turn(0, 'agent', 'Hello')];
    let s = addEventTurn({ turns: [], partial: { role: 'caller', text: 'I wo' } }, loaded, turn(0, 'agent', 'Hello'));
    expect(s.turns).toEqual([]);
    s = addEventTurn(s, loaded, turn(1, 'agent', 'Yes?'));
    expect(s.partial).toEqual({ role: 'caller', text: 'I wo' });
    s = addEventTurn({ ...s, partial: { role: 'agent', text: 'So' } }, loaded, turn(2, 'agent', 'So then'));
    expect(s.partial).toBeNull();
    expect(s.turns.map((x) => x.idx)).toEqual([1, 2]);
  });

  it('copied text: speakers, memory and tool lines, the cut result and the ending', () => {
    const long = 'x'.repeat(150);
    const text = transcriptText(
      call({ forwarded_from: '+40700', end_reason: { kind: 'caller_hangup' } }),
      [
        turn(0, 'agent', 'Hello', 0),
        turn(1, 'caller', 'Hi', 3000),
        turn(2, 'tool', 'Knows 2 earlier calls', 4000, { tool_name: 'memorie_apelant', tool_result: '["A","B"]' }),
        turn(3, 'tool', '', 5000, { tool_name: 'book', tool_args: '{"day":"mon"}', tool_ok: false, tool_result: `${long}\nsecond` }),
        turn(4, 'tool', '', 6000, { tool_args: '{}' }),
      ],
      null,
    );
    expect(text.split('\n')).toEqual([
      'Forwarded from +40700',
      '[0:00] Bot: Hello',
      '[0:03] Caller: Hi',
      '[0:04] · Knows 2 earlier calls',
      `[0:05] · tool book {"day":"mon"} (error) → ${'x'.repeat(140)}…`,
      '[0:06] · tool ?',
      '[1:05] · Call ended: The caller hung up',
    ]);
  });

  it.each([
    ['twilio', null, 'Ana · today'],
    ['sip', 'Trunk A', 'Ana · SIP · Trunk A · today'],
    ['sip', null, 'Ana · SIP · today'],
  ] as const)('a %s call (trunk %s): the subtitle starts %s', async (source, trunk, start) => {
    await setup();
    const now = new Date();
    const c = call({ source, trunk, started_at: new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 0, 1).getTime() });
    bridge.on('call_get', () => ({ call: c, turns: [], after_call: null, after_call_runnable: false }));
    const m = await mount(<CallDetailPage params={{ id: c.id }} />);
    expect(m.container.querySelector('.page-subtitle')?.textContent?.startsWith(start)).toBe(true);
    expect(byText(m.container, 'Why it ended: Unknown')).not.toBeNull();
    m.unmount();
  });

  it('the latency card names a local stage by its catalogue name', async () => {
    await setup();
    bridge.on('local_catalog', () => ({ models: [{ id: 'whisper-base', name: 'Whisper base' }], models_dir: '/m', used_bytes: 0 }));
    const c = call({
      engine: {
        stt: { kind: 'local', provider: 'local_whisper', model: 'whisper-base' },
        llm: { kind: 'cloud', provider: 'openai', model: 'gpt-4o-mini' },
        tts: { kind: 'local', provider: 'local_piper', model: 'import-piper-voce' },
      },
      latency: { stt_ms: 120, llm_ms: 300, tts_ms: 80 },
    } as Partial<CallRecord>);
    bridge.on('call_get', () => ({ call: c, turns: [], after_call: null, after_call_runnable: false }));
    const m = await mount(<CallDetailPage params={{ id: c.id }} />);
    await settle();
    const labels = [...m.container.querySelectorAll('.latency-label span:first-child')].map((e) => e.textContent);
    expect(labels).toEqual(['Whisper base · local', 'gpt-4o-mini · cloud', 'import-piper-voce · local']);
    m.unmount();
  });

  it('a line that comes as an event while a reload is out stays when the reload answers without it', async () => {
    await setup();
    const c = call({ status: 'live', source: 'test_chat', from_number: null });
    let stored: CallTurn[] = [turn(0, 'agent', 'Hello there')];
    let answer: (v: unknown) => void = () => {};
    bridge.on('call_get', () => ({ call: c, turns: stored, after_call: null }));
    const m = await mount(<CallDetailPage params={{ id: c.id }} />);
    // The reload reads the call before the caller's line is stored ...
    const before = { call: c, turns: stored, after_call: null };
    bridge.on('call_get', () => new Promise((res) => { answer = () => res(before); }));
    await act(async () => bridge.emit('data:changed', { entity: 'calls', id: c.id }));
    // ... the line comes as an event, then the reload's answer arrives.
    await act(async () => bridge.emit('call:turn', { call_id: c.id, turn: turn(1, 'caller', 'Please book a table') }));
    await act(async () => answer(null));
    await settle();
    const text = () => m.container.querySelector('.transcript')?.textContent ?? '';
    expect(text()).toContain('Hello there');
    expect(text()).toContain('Please book a table');
    // Once stored, the line is shown once.
    stored = [...stored, turn(1, 'caller', 'Please book a table')];
    bridge.on('call_get', () => ({ call: c, turns: stored, after_call: null }));
    await act(async () => bridge.emit('call:ended', { call_id: c.id }));
    await settle();
    expect(text().split('Please book a table').length).toBe(2);
    m.unmount();
  });

  it('live turns and partials from events, then the stopped test reloads', async () => {
    await setup();
    let c = call({ status: 'live', source: 'test_chat', from_number: null });
    bridge.on('call_get', () => ({ call: c, turns: [], after_call: null }));
    const m = await mount(<CallDetailPage params={{ id: c.id }} />);
    expect(byText(m.container, 'The conversation has just started…')).not.toBeNull();
    await act(async () => bridge.emit('call:turn', { call_id: c.id, turn: turn(0, 'agent', 'Hello there') }));
    await act(async () => bridge.emit('call:turn', { call_id: 'OTHER', turn: turn(1, 'agent', 'Not mine') }));
    await act(async () => bridge.emit('call:partial', { call_id: c.id, role: 'caller', text: 'I would' }));
    expect(m.container.querySelector('.transcript')?.textContent).toContain('Hello there');
    expect(m.container.querySelector('.transcript')?.textContent).not.toContain('Not mine');
    expect(m.container.querySelector('.partial')?.textContent).toContain('I would');
    c = { ...c, status: 'resolved', end_reason: { kind: 'test_stopped' } };
    await act(async () => bridge.emit('call:ended', { call_id: c.id }));
    await settle();
    expect(byText(m.container, 'Why it ended: The test was stopped')).not.toBeNull();
    m.unmount();
  });
});

describe('after-call runs', () => {
  const run = (over: Partial<AfterCallRun> = {}): AfterCallRun => ({ run: 1, status: 'done', answer: 'Booked.', tools_offered: ['book'], steps: [], ...over });
  const step = (idx: number, tool: string, status: string, extra = {}) => ({ idx, tool, status, args: '{"day":"mon","n":2}', started_at: 1000, finished_at: 1450, ...extra });

  it('short arguments, copy lines and retries', () => {
    expect(shortArgs('{"day":"mon","n":2,"x":{"a":1}}')).toBe('day: mon, n: 2, x: {"a":1}');
    expect(shortArgs('plain text')).toBe('plain text');
    expect(shortArgs(JSON.stringify({ t: 'y'.repeat(100) }))).toBe(`t: ${'y'.repeat(87)}…`);
    expect(runCopyLines(run({ dry: true, warnings: ['slow'], steps: [step(0, 'book', 'dry')], model: 'gpt' }))).toEqual([
      '', 'After the call: Done (trial, no effects)', 'Booked.', 'Tools offered: book', 'Warning: slow', '- book (Would have called): day: mon, n: 2', 'Model: gpt',
    ]);
    const steps = [step(0, 'book', 'failed'), step(1, 'book', 'succeeded'), step(2, 'mail', 'dry'), step(3, 'mail', 'succeeded')];
    expect(steps.map((_, i) => isRetry(steps, i))).toEqual([false, true, false, false]);
  });

  it('"Run again" after steps that all failed or were refused runs without asking', async () => {
    await setup();
    bridge.on('after_call_rerun', () => null);
    const m = await mount(<RunCard callId="C1" run={run({ steps: [step(0, 'book', 'failed'), step(1, 'mail', 'refused')] })} />);
    await click(byText(m.container, 'Run again')!);
    expect(bridge.called('after_call_rerun')).toHaveLength(1);
    expect(document.body.textContent).not.toContain('Run “After the call” again?');
    expect(currentToasts()[0].message).toBe('“After the call” is running again.');
    m.unmount();
  });

  it('"Run again" after a succeeded step asks first', async () => {
    await setup();
    bridge.on('after_call_rerun', () => null);
    const m = await mount(<RunCard callId="C1" run={run({ steps: [step(0, 'book', 'succeeded')] })} />);
    await click(byText(m.container, 'Run again')!);
    expect(bridge.called('after_call_rerun')).toHaveLength(0);
    expect(document.body.textContent).toContain('One tool was already called for this call.');
    m.unmount();
  });

  it('"Run now" on a call without the after-call commands shows the command error', async () => {
    await setup();
    const m = await mount(<RunCard callId="C1" run={null} />);
    await click(byText(m.container, 'Run now')!);
    expect(currentToasts()[0]).toMatchObject({ kind: 'error', title: "That didn't work" });
    m.unmount();
  });

  it('a dry step shows no duration and its result under "Result"', async () => {
    await setup();
    const detail: AfterCallRunDetail = {
      item: { call_id: 'C1', run: 1, status: 'done', dry: true },
      instructions: 'Book it', tools: [{ tool: 'book' }],
      rounds: [{ idx: 0, started_at: 1000, finished_at: 2000, text: 'calling' }],
      steps: [step(0, 'book', 'dry', { round: 0, result: 'would book' }), step(1, 'book', 'succeeded', { round: 0, result: 'ok' })],
    };
    const m = await mount(<RunView detail={detail} trial={false} fromCall={false} onOpenCall={() => {}} />);
    const [dry, real] = Array.from(m.container.querySelectorAll('.run-tool-step'));
    expect(dry.querySelector('.step-duration')).toBeNull();
    expect(dry.querySelector('.step-result')?.textContent).toContain('Result');
    expect(real.querySelector('.step-duration')?.textContent).toBe('450 ms');
    expect(real.querySelector('.step-result')?.textContent).toContain('Tool response');
    expect(byText(m.container, 'Open call')).not.toBeNull();
    m.unmount();
  });

  it('two progress events 100 ms apart reload the run once; opened from the call there is no "Open call"', async () => {
    vi.useFakeTimers();
    await setup();
    bridge.on('after_call_run', () => ({ item: { call_id: 'C1', run: 2, status: 'running' } }));
    const m = await mount(<RunDialog callId="C1" run={2} fromCall onClose={() => {}} />);
    expect(bridge.called('after_call_run')).toHaveLength(1);
    expect(byText(document.body, 'Open call')).toBeNull();
    await act(async () => bridge.emit('after_call:progress', { agent_id: 'a', item: { call_id: 'C1', run: 2 } }));
    await act(async () => { vi.advanceTimersByTime(100); });
    await act(async () => bridge.emit('after_call:progress', { agent_id: 'a', item: { call_id: 'C1', run: 2 } }));
    await act(async () => bridge.emit('after_call:progress', { agent_id: 'a', item: { call_id: 'C9', run: 2 } }));
    await act(async () => { vi.advanceTimersByTime(200); });
    expect(bridge.called('after_call_run')).toHaveLength(2);
    m.unmount();
  });

  it('a run that cannot be loaded shows the error in place', async () => {
    await setup();
    const m = await mount(<RunDialog callId="C1" run={1} onClose={() => {}} />);
    expect(document.querySelector('.dialog [role="alert"]')?.textContent).toBe('The command after_call_run isn\'t available in this version yet.');
    m.unmount();
  });
});
