import { parseDecimal } from '../../core/format';
import { plural, t } from '../../i18n';

// Seconds fields show a value only when it is a finite number above zero.
export function secondsShown(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? String(v) : '';
}

// Typing keeps only the digits; an empty field gives `empty`.
export function digitsValue(text: string, empty = 0): number {
  const d = text.replace(/\D+/g, '');
  return d ? Number(d) : empty;
}

export function digitsOnly(text: string): string {
  return text.replace(/\D+/g, '');
}

// The reply-filler threshold: seconds with a comma or point, clamped to
// 0.8–6 s, stored in whole milliseconds; null while the text reads no number.
export function fillerThresholdMs(text: string): number | null {
  const s = parseDecimal(text);
  if (!Number.isFinite(s)) return null;
  return Math.round(Math.min(6, Math.max(0.8, s)) * 1000);
}

export const TIME_RE = /^([01]?\d|2[0-3]):[0-5]\d$/;
export function validTime(text: string): boolean {
  return TIME_RE.test(text ?? '');
}

export const MEMORY_WINDOWS = [1, 6, 12, 24, 48, 168] as const;
export const CUSTOM = 'custom';

// The caller-memory window typed in hours: digits, 1 to 720, empty gives 1.
export function customWindow(text: string): number {
  return Math.min(720, Math.max(1, digitsValue(text, 1)));
}

export function windowChoices(current: number): { value: string; label: string }[] {
  const values: number[] = [...MEMORY_WINDOWS];
  if (!values.includes(current)) values.push(current);
  const out = values.map((h) => ({ value: String(h), label: h === 168 ? plural('common.counts.days', 7) : plural('editor.advanced.hours', h) }));
  out.push({ value: CUSTOM, label: t('editor.advanced.memoryCustom') });
  return out;
}

// At most 20 calls remembered; an empty field gives 0.
export function maxCallsValue(text: string): number {
  return Math.min(20, digitsValue(text, 0));
}

export const RETENTION_DAYS = [7, 30, 90, 180, 365, 0] as const;
export const GLOBAL = 'global';

function retentionLabel(days: number): string {
  if (days === 0) return t('editor.privacy.forever');
  if (days === 365) return t('editor.privacy.oneYear');
  return plural('common.counts.days', days);
}

// "Global setting" (null) labelled with the application's value when known,
// the listed periods, and a stored value that is none of them.
export function retentionChoices(stored: number | null, global: number | null | undefined): { value: string; label: string }[] {
  const globalLabel =
    typeof global === 'number' ? t('editor.privacy.globalWith', { value: retentionLabel(global).toLowerCase() }) : t('editor.privacy.global');
  const out = [{ value: GLOBAL, label: globalLabel }];
  const values: number[] = [...RETENTION_DAYS];
  if (stored !== null && !values.includes(stored)) values.push(stored);
  for (const d of values) out.push({ value: String(d), label: retentionLabel(d) });
  return out;
}

export function retentionValue(choice: string): number | null {
  return choice === GLOBAL ? null : Number(choice);
}
