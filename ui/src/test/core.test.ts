import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, command, commandArgs, errorText, invoke, toApiError } from '../core/api';
import { setBridge } from '../core/bridge';
import { COMMANDS } from '../core/commandTable';
import { changeConcerns, LoadSequence, REFRESH_GAP_MS, usePolling } from '../core/loader';
import { dashboardStore, refreshDashboard } from '../frame/stores';
import { formatAgo, formatBytes, formatDuration, formatDurationMs, formatMoney, formatPercent, formatRelativeDate, parseDecimal } from '../core/format';
import { blocksKey, allowsContextMenu } from '../core/guard';
import { DICTIONARIES, format, LANGS, plural, resetLanguageForTests, switchLanguage, t, ordinal, type Dict } from '../i18n';
import { SAME_TEXTS } from '../i18n/same';
import { createElement } from 'react';
import { installBridge, mount, settle } from './fakeBridge';

beforeEach(() => {
  resetLanguageForTests();
  localStorage.clear();
});
afterEach(() => setBridge(null));

describe('command client', () => {
  it('turns every kind of rejection into an ApiError', async () => {
    const b = installBridge();
    b.on('plain', () => Promise.reject('disk full'));
    b.on('record', () => Promise.reject({ code: 'not_found', message: 'Agentul nu există' }));
    b.on('error', () => Promise.reject(new Error('boom')));
    b.on('odd', () => Promise.reject(42));
    const caught = async (name: string) => invoke(name).then(() => null, (e: unknown) => e as ApiError);
    const plain = await caught('plain');
    expect(plain).toBeInstanceOf(ApiError);
    expect([plain!.name, plain!.code, plain!.message]).toEqual(['ApiError', 'internal', 'disk full']);
    expect(await caught('record')).toMatchObject({ code: 'not_found', message: 'Agentul nu există' });
    expect(await caught('error')).toMatchObject({ code: 'internal', message: 'boom' });
    expect(await caught('odd')).toMatchObject({ code: 'internal', message: 'A apărut o eroare neașteptată.' });
    switchLanguage('en');
    expect(toApiError(undefined).message).toBe('Something went wrong.');
    expect(errorText('text itself')).toBe('text itself');
    expect(errorText({ nothing: true })).toBe('Something went wrong.');
  });

  it('sends every key of the table: the value, the default, else null; fills the time-zone offset', async () => {
    const b = installBridge();
    b.on('call_caller_history', (a) => a);
    const sent = (await command('call_caller_history', { call_id: 'abc' })) as Record<string, unknown>;
    expect(sent).toEqual({ call_id: 'abc', filter: null, page: 1, page_size: 50 });
    expect(commandArgs('agent_blank')).toEqual({ name: null });
    expect(commandArgs('call_list')).toEqual({ filter: {} });
    const csv = commandArgs('call_export_csv', { filter: {}, path: '/tmp/x.csv' });
    expect(csv.tz_offset_min).toBe(-new Date().getTimezoneOffset() || 0);
  });

  it('knows the same commands with the same keys as the core', () => {
    const cmd = process.env.CORVANE_CMD;
    if (!cmd) {
      console.warn('CORVANE_CMD not set: the comparison with corvane-cmd --list --args runs under ctest');
      return;
    }
    const lines = execFileSync(cmd, ['--list', '--args'], { encoding: 'utf8' }).trim().split('\n');
    const core = Object.fromEntries(lines.map((l) => { const [name, ...keys] = l.split(' '); return [name, keys]; }));
    const ours = Object.fromEntries(Object.entries(COMMANDS).map(([n, k]) => [n, [...k]]));
    expect(Object.keys(ours).sort()).toEqual(Object.keys(core).sort());
    expect(ours).toEqual(core);
    expect(lines.length).toBe(156);
  });
});

describe('loader', () => {
  it('keeps the newest run when answers arrive in reverse order', async () => {
    const seq = new LoadSequence<string>();
    let first!: (v: string) => void;
    let second!: (v: string) => void;
    const a = seq.run(() => new Promise((r) => (first = r)));
    const b = seq.run(() => new Promise((r) => (second = r)));
    second('second');
    await b;
    first('first');
    await a;
    expect(seq.data).toBe('second');
    expect(seq.loading).toBe(false);
  });

  it('keeps old data on failure and clears the error on success', async () => {
    const seq = new LoadSequence<number>();
    await seq.run(async () => 1);
    await seq.run(async () => Promise.reject(new Error('x')));
    expect([seq.data, (seq.error as Error).message]).toEqual([1, 'x']);
    await seq.run(async () => 2);
    expect([seq.data, seq.error]).toEqual([2, undefined]);
  });

  it('shows the answer out and runs once more, a gap after the last start, when refreshes keep coming', async () => {
    vi.useFakeTimers();
    try {
      const seq = new LoadSequence<number>();
      const answers: ((v: number) => void)[] = [];
      const op = () => new Promise<number>((r) => answers.push(r));
      void seq.run(op);
      for (let i = 0; i < 20; i++) void seq.refresh(op);
      expect(answers).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(300);
      answers[0](1);
      await vi.advanceTimersByTimeAsync(0);
      expect([seq.data, seq.loading, answers.length]).toEqual([1, false, 1]);
      await vi.advanceTimersByTimeAsync(REFRESH_GAP_MS - 301);
      expect(answers).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect([seq.data, seq.loading, answers.length]).toEqual([1, true, 2]);
      answers[1](2);
      await vi.advanceTimersByTimeAsync(0);
      expect([seq.data, seq.loading, answers.length]).toEqual([2, false, 2]);
      // A lone refresh long after the last run goes at once.
      await vi.advanceTimersByTimeAsync(REFRESH_GAP_MS);
      void seq.refresh(op);
      expect(answers).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops a waiting refresh when a new run overtakes', async () => {
    const seq = new LoadSequence<string>();
    const answers: ((v: string) => void)[] = [];
    const op = () => new Promise<string>((r) => answers.push(r));
    const first = seq.run(op);
    void seq.refresh(op);
    const second = seq.run(op);
    answers[1]('new key');
    await second;
    answers[0]('old key');
    await first;
    expect([seq.data, seq.loading, answers.length]).toEqual(['new key', false, 2]);
  });

  it('asks the dashboard figures once at a time, however many triggers come, a gap apart', async () => {
    vi.useFakeTimers();
    try {
      const b = installBridge();
      const answers: ((v: unknown) => void)[] = [];
      b.on('dashboard_stats', () => new Promise((r) => answers.push(r)));
      const runs = Array.from({ length: 10 }, () => refreshDashboard());
      await vi.advanceTimersByTimeAsync(0);
      expect(b.called('dashboard_stats')).toHaveLength(1);
      answers[0]({ calls_today: 1 });
      await vi.advanceTimersByTimeAsync(REFRESH_GAP_MS - 1);
      expect(b.called('dashboard_stats')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(b.called('dashboard_stats')).toHaveLength(2);
      answers[1]({ calls_today: 2 });
      await Promise.all(runs);
      await vi.advanceTimersByTimeAsync(REFRESH_GAP_MS * 2);
      expect(b.called('dashboard_stats')).toHaveLength(2);
      expect(dashboardStore.get().stats).toEqual({ calls_today: 2 });
    } finally {
      vi.useRealTimers();
    }
  });

  it('reloads only for the entities it lists', () => {
    expect(changeConcerns({ entity: 'documents' }, ['documents'])).toBe(true);
    expect(changeConcerns({ entity: 'documents' }, ['agents', 'calls'])).toBe(false);
    expect(changeConcerns({ entity: 'documents' }, [])).toBe(false);
    expect(changeConcerns(null, ['documents'])).toBe(false);
  });
});

describe('languages', () => {
  it('Romanian plurals: one for 1, few for 0, 2-19 and 101, other for 20', () => {
    const cases: [number, string][] = [
      [0, '0 apeluri'],
      [1, '1 apel'],
      [2, '2 apeluri'],
      [19, '19 apeluri'],
      [20, '20 de apeluri'],
      [101, '101 apeluri'],
    ];
    for (const [n, text] of cases) expect(plural('common.counts.calls', n)).toBe(text);
    switchLanguage('en');
    expect([plural('common.counts.calls', 1), plural('common.counts.calls', 2)]).toEqual(['1 call', '2 calls']);
  });

  it('switching sets the page language and the stored choice; unknown codes are ignored', () => {
    switchLanguage('en');
    expect(document.documentElement.lang).toBe('en');
    expect(localStorage.getItem('corvane.lang')).toBe('en');
    expect(t('common.nav.settings')).toBe('Settings');
    switchLanguage('de');
    expect(document.documentElement.lang).toBe('en');
  });

  it('formats placeholders and leaves unknown ones as written', () => {
    expect(format('{a} and {b}', { a: 1 })).toBe('1 and {b}');
    expect(t('layout.update.available', { version: '2.1' })).toBe('Versiunea 2.1 e disponibilă');
    expect(ordinal('common.nav.settings', 3)).toBe('Setări');
  });

  it('an Italian or Spanish text equal to its English one is a listed name, brand, unit or example', () => {
    const texts = (d: Dict, prefix = ''): [string, string][] =>
      Object.entries(d).flatMap(([k, v]) => (typeof v === 'string' ? [[`${prefix}${k}`, v] as [string, string]] : texts(v as Dict, `${prefix}${k}.`)));
    const en = new Map(texts(DICTIONARIES.en));
    const allowed = new Set(SAME_TEXTS);
    const same = (['it', 'es'] as const).flatMap((lang) =>
      texts(DICTIONARIES[lang]).filter(([k, v]) => en.get(k) === v && !allowed.has(v)).map(([k, v]) => `${lang} ${k}: ${v}`));
    expect(same).toEqual([]);
  });

  it('four dictionaries with one tree and the same placeholders per text', () => {
    const walk = (d: Dict, prefix = ''): Map<string, string[]> => {
      const out = new Map<string, string[]>();
      for (const [k, v] of Object.entries(d)) {
        const path = prefix ? `${prefix}.${k}` : k;
        if (typeof v === 'string') {
          out.set(path, (v.match(/\{\w+\}/g) ?? []).sort());
        } else if (typeof (v as { other?: unknown }).other === 'string') {
          const names = new Set<string>();
          for (const text of Object.values(v as Record<string, string>)) for (const m of text.match(/\{\w+\}/g) ?? []) names.add(m);
          names.delete('{n}');
          out.set(path, [...names].sort());
        } else {
          for (const [p, names] of walk(v as Dict, path)) out.set(p, names);
        }
      }
      return out;
    };
    const ro = walk(DICTIONARIES.ro);
    for (const lang of LANGS) {
      const other = walk(DICTIONARIES[lang]);
      expect([...other.keys()].sort(), lang).toEqual([...ro.keys()].sort());
      for (const [path, names] of ro) expect(other.get(path), `${lang} ${path}`).toEqual(names);
    }
  });
});

describe('formats', () => {
  it('durations, money, sizes, decimals and missing values', () => {
    expect([formatDuration(42), formatDuration(185), formatDuration(3720), formatDuration(null)]).toEqual(['42s', '3m 05s', '1h 02m', '—']);
    switchLanguage('en');
    expect([formatDurationMs(45_400), formatDurationMs(185_000), formatDurationMs(Number.NaN)]).toEqual(['45s', '3m 05s', '—']);
    expect([formatMoney(0.0423), formatMoney(1.5), formatMoney(0), formatMoney(undefined)]).toEqual(['$0.042', '$1.50', '$0.00', '—']);
    expect([formatBytes(1536), formatBytes(1024), formatBytes(150 * 1024 * 1024 + 600_000), formatBytes(512)]).toEqual([
      '1.5 KB', '1 KB', '151 MB', '512 B',
    ]);
    expect([formatPercent(74.6), formatPercent(12.345, 1), formatPercent(Number.POSITIVE_INFINITY)]).toEqual(['75%', '12.3%', '—']);
    switchLanguage('ro');
    expect([formatMoney(0.0423), formatPercent(12.345, 1)]).toEqual(['0,042\u00a0$', '12,3%']);
    switchLanguage('en');
    expect([parseDecimal('0,25'), parseDecimal(' 3 '), parseDecimal('1,2,3')]).toEqual([0.25, 3, Number.NaN]);
  });

  it('relative dates: today, yesterday, day and month, the year when not this year', () => {
    switchLanguage('en');
    const now = new Date(2026, 5, 15, 18, 0);
    expect(formatRelativeDate(new Date(2026, 5, 15, 9, 5).getTime(), now)).toBe('today, 09:05');
    expect(formatRelativeDate(new Date(2026, 5, 14, 23, 59).getTime(), now)).toBe('yesterday, 23:59');
    expect(formatRelativeDate(new Date(2026, 2, 3, 7, 0).getTime(), now)).toBe('3 Mar, 07:00');
    expect(formatRelativeDate(new Date(2025, 11, 31, 7, 0).getTime(), now)).toBe('31 Dec 2025, 07:00');
    expect(formatRelativeDate(null, now)).toBe('—');
    // The formatters kept for speed follow a change of language, both ways.
    switchLanguage('ro');
    expect(formatRelativeDate(new Date(2026, 2, 3, 7, 0).getTime(), now)).toMatch(/^3 mar\..*07:00$/);
    switchLanguage('en');
    expect(formatRelativeDate(new Date(2026, 2, 3, 7, 0).getTime(), now)).toBe('3 Mar, 07:00');
  });

  it('relative moments: seconds, minutes, hours up to five, then the moment', () => {
    const now = new Date(2026, 5, 15, 18, 0);
    const ago = (ms: number) => formatAgo(now.getTime() - ms, now);
    switchLanguage('en');
    expect([ago(29_000), ago(31_000), ago(89_000), ago(90_000), ago(59 * 60_000), ago(60 * 60_000)]).toEqual([
      'a few seconds ago', 'a minute ago', 'a minute ago', '2 minutes ago', '59 minutes ago', 'an hour ago',
    ]);
    expect([ago(5 * 3600_000 + 59 * 60_000), ago(6 * 3600_000)]).toEqual(['5 hours ago', 'today, 12:00']);
    switchLanguage('ro');
    expect([ago(0), ago(3 * 60_000), ago(25 * 60_000), ago(2 * 3600_000)]).toEqual([
      'acum câteva secunde', 'acum 3 minute', 'acum 25 de minute', 'acum 2 ore',
    ]);
    expect(formatAgo(null, now)).toBe('—');
    switchLanguage('en');
  });
});

describe('key and context-menu guard', () => {
  it('blocks reload and print keys only', () => {
    const k = (key: string, ctrlKey = false, o: Partial<KeyboardEvent> = {}) => ({ key, ctrlKey, metaKey: false, altKey: false, ...o });
    expect([blocksKey(k('F5')), blocksKey(k('r', true)), blocksKey(k('P', true)), blocksKey(k('r', true, { altKey: true })), blocksKey(k('c', true))]).toEqual([
      true, true, true, false, false,
    ]);
  });

  it('lets the context menu open in text fields and over selected text', () => {
    const text = document.createElement('input');
    const box = document.createElement('input');
    box.type = 'checkbox';
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', '');
    const inner = document.createElement('span');
    editable.appendChild(inner);
    const button = document.createElement('button');
    expect([allowsContextMenu(text, ''), allowsContextMenu(box, ''), allowsContextMenu(inner, ''), allowsContextMenu(button, ''), allowsContextMenu(button, 'word')]).toEqual([
      true, false, true, false, true,
    ]);
  });
});

describe('polling', () => {
  it('answers that arrive after the element went find it gone, and no round follows', async () => {
    const pending: (() => void)[] = [];
    const seen: boolean[] = [];
    let rounds = 0;
    function Probe() {
      usePolling(async (alive) => {
        rounds += 1;
        await new Promise<void>((res) => pending.push(res));
        seen.push(alive());
      }, 40);
      return null;
    }
    const m = await mount(createElement(Probe));
    m.unmount();
    const at = rounds;
    expect(at).toBeGreaterThan(0);
    for (const release of pending) release();
    await settle();
    await new Promise((res) => setTimeout(res, 150));
    expect(seen).toEqual(Array(at).fill(false));
    expect(rounds).toBe(at);
  });
});
