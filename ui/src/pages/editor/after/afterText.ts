import type { AgentInput } from '../../../core/records';
import { formatRelativeDate } from '../../../core/format';
import { plural, t } from '../../../i18n';
import type { AfterCallRunDetail } from '../../calls/afterCall/runText';
import { registerValidationRule } from '../validate';

export type HistoryItem = AfterCallRunDetail['item'] & { agent_id?: string | null; call_status?: string | null };
export type HistoryFilter = 'all' | 'acted' | 'no_action' | 'failed';
export const HISTORY_FILTERS: readonly HistoryFilter[] = ['all', 'acted', 'no_action', 'failed'];

export const SUMMARY_DELAY_MS = 250;
export const SUMMARY_REDRAW_MS = 30_000;
export const CHECK_DELAY_MS = 300;
export const SEARCH_DELAY_MS = 250;
export const PAGE_LIMIT = 50;
export const RECENT_CALLS = 40;

registerValidationRule({
  order: 8,
  tab: 'after',
  check: (a: AgentInput): Record<string, string> => (a.after_call?.enabled && !(a.after_call.instructions ?? '').trim() ? { after_call: t('editor.after.needInstruction') } : {}),
});

// "a few seconds ago", "{n} min ago", "{n} h ago", else the moment.
export function agoText(ms: number, now: number = Date.now()): string {
  const s = (now - ms) / 1000;
  if (s < 45) return t('editor.after.ago.seconds');
  const min = Math.round(s / 60);
  if (min < 60) return t('editor.after.ago.minutes', { n: Math.max(1, min) });
  const h = Math.round(s / 3600);
  if (h < 24) return t('editor.after.ago.hours', { n: h });
  return formatRelativeDate(ms, new Date(now));
}

export function historyKey(item: Pick<HistoryItem, 'call_id' | 'run'>): string {
  return `${item.call_id}#${item.run ?? 0}`;
}

// Whether run a comes before run b in the history's order: newest first by
// creation, then by call id and run number, both descending.
function listedBefore(a: HistoryItem, b: HistoryItem): boolean {
  const at = a.created_at ?? -Infinity;
  const bt = b.created_at ?? -Infinity;
  if (at !== bt) return at > bt;
  if (a.call_id !== b.call_id) return a.call_id > b.call_id;
  return (a.run ?? 0) > (b.run ?? 0);
}

// A progress event over the listed runs: the same key is replaced. A run not
// listed goes first (and raises the total) only when nothing filters the list
// and it is newer than every listed run; an older one is already counted and
// lies on a page not loaded yet (the queue of runs left from before start-up).
export function mergeProgress(items: readonly HistoryItem[], total: number, item: HistoryItem, filtered: boolean): { items: HistoryItem[]; total: number } {
  const key = historyKey(item);
  const at = items.findIndex((x) => historyKey(x) === key);
  if (at >= 0) return { items: items.map((x, i) => (i === at ? item : x)), total };
  const newest = items.length === 0 ? total === 0 : item.created_at != null && listedBefore(item, items[0]);
  if (filtered || !newest) return { items: [...items], total };
  return { items: [item, ...items], total: total + 1 };
}

// A next page added without the runs already listed.
export function appendPage(items: readonly HistoryItem[], page: readonly HistoryItem[]): HistoryItem[] {
  const seen = new Set(items.map(historyKey));
  return [...items, ...page.filter((x) => !seen.has(historyKey(x)))];
}

// The keyboard list: Up, Down, Home, End move the selection.
export function moveSelection(keys: readonly string[], current: string | null, key: string): string | null {
  if (!keys.length) return null;
  const i = current === null ? -1 : keys.indexOf(current);
  switch (key) {
    case 'ArrowDown':
      return keys[Math.min(keys.length - 1, i + 1)];
    case 'ArrowUp':
      return keys[Math.max(0, i - 1)];
    case 'Home':
      return keys[0];
    case 'End':
      return keys[keys.length - 1];
    default:
      return current;
  }
}

export interface CheckServer {
  server_id: string;
  state: string;
  offered?: string[];
  problem?: string | null;
}

export interface CheckResult {
  servers: CheckServer[];
  warning?: string | null;
}

// The state line of one after-call server.
export function checkLine(s: CheckServer | undefined, checking: boolean): string {
  if (!s) return checking ? t('editor.after.check.checking') : '';
  const ticked = plural('editor.after.check.ticked', (s.offered ?? []).length);
  switch (s.state) {
    case 'ready':
      return t('editor.after.check.ready', { ticked });
    case 'partial':
      return t('editor.after.check.partial', { ticked, problem: s.problem ?? '' });
    case 'none_ticked':
      return t('editor.after.check.noneTicked');
    default:
      return s.problem || t('editor.after.check.unusable');
  }
}

export function checkTone(state: string | undefined): string {
  if (state === 'ready') return 'tone-success';
  if (state === 'partial' || state === 'none_ticked') return 'tone-warning';
  return state ? 'tone-danger' : 'muted';
}

// Who called, for the rows: the number, the hidden number, or the test.
export function callerOf(item: { caller?: string | null; call_source?: string | null }): string {
  if (item.call_source === 'test_chat') return t('callDetail.run.chatTest');
  if (item.call_source === 'test_voice') return t('callDetail.run.voiceTest');
  return item.caller || t('calls.hiddenNumber');
}
