import { currentLocale, formatDate, formatNumber, plural, t } from '../i18n';

export const MISSING = '—';

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatTime(d: Date): string {
  return formatDate(d, { hour: '2-digit', minute: '2-digit' });
}

// "today, 14:05", "yesterday, 09:30", else day and short month, with the
// year when it is not this year.
export function formatRelativeDate(ms: number | null | undefined, now: Date = new Date()): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return MISSING;
  const d = new Date(ms);
  const time = formatTime(d);
  if (sameDay(d, now)) return t('common.time.today', { time });
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return t('common.time.yesterday', { time });
  const opts: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
  if (d.getFullYear() !== now.getFullYear()) opts.year = 'numeric';
  return t('common.time.dateTime', { date: formatDate(d, opts), time });
}

// "a few seconds ago", "a minute ago", "{n} minutes ago", "an hour ago",
// "{n} hours ago" (two to five), then the moment as formatRelativeDate
// writes it. Whole minutes, rounded.
export function formatAgo(ms: number | null | undefined, now: Date = new Date()): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return MISSING;
  const minutes = Math.round((now.getTime() - ms) / 60000);
  if (minutes < 1) return t('common.time.secondsAgo');
  if (minutes === 1) return t('common.time.minuteAgo');
  if (minutes < 60) return plural('common.time.minutesAgo', minutes);
  const hours = Math.floor(minutes / 60);
  if (hours === 1) return t('common.time.hourAgo');
  if (hours <= 5) return plural('common.time.hoursAgo', hours);
  return formatRelativeDate(ms, now);
}

// The long date of a day: weekday, day and month in full, first letter
// capitalised.
export function formatLongDate(d: Date): string {
  const s = formatDate(d, { weekday: 'long', day: 'numeric', month: 'long' });
  return s.charAt(0).toLocaleUpperCase(currentLocale()) + s.slice(1);
}

// 42s, 3m 05s, 1h 02m from milliseconds.
export function formatDurationMs(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return MISSING;
  return formatDuration(ms / 1000);
}

// 42s, 3m 05s, 1h 02m.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return MISSING;
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
  return `${Math.floor(s / 3600)}h ${String(Math.floor((s % 3600) / 60)).padStart(2, '0')}m`;
}

// US dollars: three decimals below 0.1 (zero itself has two), two
// otherwise.
export function formatMoney(usd: number | null | undefined): string {
  if (usd === null || usd === undefined || !Number.isFinite(usd)) return MISSING;
  const digits = usd !== 0 && Math.abs(usd) < 0.1 ? 3 : 2;
  return formatNumber(usd, {
    style: 'currency',
    currency: 'USD',
    currencyDisplay: 'narrowSymbol',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
}

// Bytes as B, KB, MB, GB, TB (powers of 1024), one decimal from KB up
// below 100.
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return MISSING;
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  const n = formatNumber(v, { maximumFractionDigits: i === 0 || v >= 100 ? 0 : 1 });
  return `${n} ${units[i]}`;
}

// A percentage in the locale's number format with `decimals` decimals.
export function formatPercent(value: number | null | undefined, decimals = 0): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return MISSING;
  return `${formatNumber(value, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })}%`;
}

// A decimal text typed by a person: a comma counts as the decimal point.
export function parseDecimal(text: string): number {
  const s = text.trim().replace(',', '.');
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(s)) return Number.NaN;
  return Number(s);
}

// A running call's clock: M:SS (MM:SS with `padMinutes`), H:MM:SS from one
// hour on; "—" without a time.
export function formatClock(ms: number | null | undefined, padMinutes = false): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return MISSING;
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  if (h > 0) return `${h}:${String(m).padStart(2, '0')}:${sec}`;
  return `${padMinutes ? String(m).padStart(2, '0') : m}:${sec}`;
}
