import { formatNumber, currentLocale, plural, t } from '../../i18n';
import { formatBytes } from '../../core/format';
import type { Period } from './filterText';
import type { CallDeletePreview, CallDeleteResult } from './types';

export const PAGE_SIZE = 25;
export const DAY_MS = 86_400_000;

// The bounds of a period from local midnight of today.
export function periodBounds(p: Period, now: Date = new Date()): { from_ms: number | null; to_ms: number | null } {
  const midnight = (days: number) => new Date(now.getFullYear(), now.getMonth(), now.getDate() - days).getTime();
  switch (p) {
    case 'today': return { from_ms: midnight(0), to_ms: null };
    case 'yesterday': return { from_ms: midnight(1), to_ms: midnight(0) };
    case '7d': return { from_ms: midnight(6), to_ms: null };
    case '30d': return { from_ms: midnight(29), to_ms: null };
    default: return { from_ms: null, to_ms: null };
  }
}

export interface FixedRange {
  from: number;
  to: number;
  bucket: 'day' | 'week' | 'month' | null;
  tz: string | null;
}

function safeInt(text: string | null): number | null {
  if (text === null || !/^-?\d+$/.test(text.trim())) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

// The range of the address: both ends safe integers, `to` above `from`.
export function readRange(q: URLSearchParams): FixedRange | null {
  const from = safeInt(q.get('from'));
  const to = safeInt(q.get('to'));
  if (from === null || to === null || to <= from) return null;
  const b = q.get('bucket');
  const bucket = b === 'day' || b === 'week' || b === 'month' ? b : null;
  return { from, to, bucket, tz: q.get('tz') };
}

function zoneValid(tz: string | null): tz is string {
  if (!tz) return false;
  try {
    new Intl.DateTimeFormat('en', { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

// The month for a month bucket, the date for a day, else the days from
// `from` to the last millisecond before `to`.
export function rangeLabel(r: FixedRange): string {
  const timeZone = zoneValid(r.tz) ? r.tz : undefined;
  const loc = currentLocale();
  if (r.bucket === 'month') return new Intl.DateTimeFormat(loc, { month: 'long', year: 'numeric', timeZone }).format(r.from);
  const day = new Intl.DateTimeFormat(loc, { day: 'numeric', month: 'short', year: 'numeric', timeZone });
  if (r.bucket === 'day') return day.format(r.from);
  return `${day.format(r.from)} – ${day.format(r.to - 1)}`;
}

// Confirmation words are compared without diacritics, trimmed, upper-cased.
export function foldWord(s: string): string {
  return s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').trim().toUpperCase();
}

export function confirms(typed: string, word: string): boolean {
  return foldWord(typed) !== '' && foldWord(typed) === foldWord(word);
}

// The recording size wording of deletions: one decimal under 100 units.
export function sizeText(bytes: number): string {
  if (bytes < 1024) return formatBytes(bytes);
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const digits = v < 100 ? 1 : 0;
  return `${formatNumber(v, { maximumFractionDigits: digits, minimumFractionDigits: 0 })} ${units[i]}`;
}

// What a deletion will remove, as one sentence of the dialog.
export function deleteSummary(p: CallDeletePreview, people: boolean): string {
  let calls = plural('calls.del.calls', p.calls);
  if (p.tests > 0 && p.tests >= p.calls) calls = plural('calls.del.tests', p.tests);
  else if (p.tests > 0) calls = t('calls.del.withTests', { calls, tests: plural('calls.del.tests', p.tests) });
  if (people && p.people > 0) calls = t('calls.del.fromPeople', { calls, n: formatNumber(p.people) });
  const size = sizeText(p.recording_bytes);
  let rec: string;
  if (p.recordings === 0) rec = p.calls === 1 ? t('calls.del.noRecordingOne') : t('calls.del.noRecordings');
  else if (p.recordings >= p.calls) rec = p.calls === 1 ? t('calls.del.recordingOne', { size }) : t('calls.del.recordingsAll', { size });
  else rec = t('calls.del.recordingsSome', { n: formatNumber(p.recordings), size });
  return t('calls.del.summary', { calls, recordings: rec });
}

export function deleteSentences(p: CallDeletePreview, people: boolean): string[] {
  const summary = deleteSummary(p, people);
  const out = [p.calls === 1 ? t('calls.del.sentenceOne', { summary }) : t('calls.del.sentence', { summary })];
  if (p.live_skipped === 1) out.push(t('calls.del.liveOne'));
  else if (p.live_skipped > 1) out.push(t('calls.del.liveMany', { n: formatNumber(p.live_skipped) }));
  out.push(t('calls.del.undone'));
  return out;
}

// The notice after a deletion.
export function deleteNotice(r: CallDeleteResult, backups: number): string {
  const parts = [plural('calls.del.deleted', r.deleted)];
  if (r.bytes_freed > 0) parts.push(t('calls.del.freed', { size: sizeText(r.bytes_freed) }));
  if (backups > 0) parts.push(plural('calls.del.backupsDeleted', backups));
  if (r.live_skipped > 0) parts.push(plural('calls.del.kept', r.live_skipped));
  return `${parts.join(' · ')}.`;
}

// Ticking a row with Shift gives every selectable row between the last
// clicked one and this one the clicked row's new state.
export function toggleSelection(
  rows: { id: string; selectable: boolean }[],
  selected: ReadonlySet<string>,
  index: number,
  shift: boolean,
  lastIndex: number | null,
): Set<string> {
  const row = rows[index];
  const next = new Set(selected);
  if (!row || !row.selectable) return next;
  const on = !selected.has(row.id);
  const [a, b] = shift && lastIndex !== null && lastIndex < rows.length ? [Math.min(lastIndex, index), Math.max(lastIndex, index)] : [index, index];
  for (let i = a; i <= b; i++) {
    if (!rows[i].selectable) continue;
    if (on) next.add(rows[i].id);
    else next.delete(rows[i].id);
  }
  return next;
}

// "calls-2026-09-14.csv" with the local date.
export function exportFileName(now: Date = new Date()): string {
  const d = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  return t('calls.export.fileName', { date: d });
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// M:SS, H:MM:SS from one hour.
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
