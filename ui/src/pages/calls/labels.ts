import { formatRelativeDate } from '../../core/format';
import { ordinal, plural, t } from '../../i18n';
import type { CallRecord, EndReason } from './types';

// The display texts of a call that the history, the detail, the dashboard
// and the monitor share.
export type Tone = 'neutral' | 'success' | 'warning' | 'danger' | 'accent';

const STATUS_TONE: Record<string, Tone> = {
  live: 'accent',
  resolved: 'success',
  transferred: 'accent',
  error: 'danger',
  hangup: 'neutral',
};
const OUTCOME_TONE: Record<string, Tone> = {
  achieved: 'success',
  partial: 'warning',
  not_achieved: 'danger',
  no_conversation: 'neutral',
};

export const STATUSES = ['live', 'resolved', 'transferred', 'error', 'hangup'] as const;
export const OUTCOMES = ['achieved', 'partial', 'not_achieved', 'no_conversation'] as const;
export const MODES = ['hybrid', 'local', 'cloud'] as const;
export const END_REASONS = [
  'caller_hangup', 'agent_hangup', 'transferred', 'closing_silence', 'silence_timeout', 'inactivity_prompts',
  'max_duration', 'operator_hangup', 'test_stopped', 'app_stopped', 'calls_off', 'connection_lost', 'error', 'rescued',
] as const;
export const PHASES = ['connecting', 'listening', 'thinking', 'speaking', 'tool', 'transferring', 'ending'] as const;

function known(prefix: string, value: string | null | undefined): string {
  if (!value) return t('common.state.none');
  const key = `${prefix}.${value}`;
  const text = t(key);
  return text === key ? value : text;
}

export const statusLabel = (s: string | null | undefined) => known('calls.status', s);
export const outcomeLabel = (o: string | null | undefined) => known('calls.outcome', o);
export const modeLabel = (m: string | null | undefined) => known('calls.mode', m);
export const phaseLabel = (p: string | null | undefined) => known('calls.phase', p);

export function sourceLabel(s: string | null | undefined): string {
  if (s === 'twilio') return 'Twilio';
  if (s === 'sip') return 'SIP';
  return known('calls.source', s);
}

export function isTest(source: string | null | undefined): boolean {
  return source === 'test_voice' || source === 'test_chat';
}

// An outcome is shown only for calls that ended on their own.
export function outcomeApplies(call: Pick<CallRecord, 'status' | 'outcome'>): boolean {
  return (call.status === 'resolved' || call.status === 'hangup') && !!call.outcome;
}

export interface BadgeView {
  label: string;
  tone: Tone;
  title?: string;
}

// The badge of a call: its outcome when one applies, else its status
// ("Forwarded to you" for a rescued call).
export function resultBadge(call: Pick<CallRecord, 'status' | 'outcome' | 'outcome_reason' | 'end_reason'>): BadgeView {
  if (outcomeApplies(call)) {
    return { label: outcomeLabel(call.outcome), tone: OUTCOME_TONE[call.outcome!] ?? 'neutral', title: call.outcome_reason ?? undefined };
  }
  if (call.end_reason?.kind === 'rescued') return { label: t('calls.forwardedToYou'), tone: 'warning' };
  return { label: statusLabel(call.status), tone: STATUS_TONE[call.status] ?? 'neutral' };
}

// "{reason} — {detail}", "Unknown" without an end reason.
export function endReasonText(r: EndReason | null | undefined): string {
  if (!r || !r.kind) return t('calls.endReason.unknown');
  const key = `calls.endReason.${r.kind}`;
  const label = t(key) === key ? r.kind : t(key);
  return r.detail ? `${label} — ${r.detail}` : label;
}

// How long ago, for the repeat-caller line.
export function agoText(ms: number, now: number = Date.now()): string {
  const diff = Math.max(0, now - ms);
  const minutes = Math.round(diff / 60_000);
  if (diff < 60_000 || minutes < 1) return t('calls.ago.seconds');
  if (diff < 3_600_000) return minutes === 1 ? t('calls.ago.minute') : t('calls.ago.minutes', { n: minutes });
  const hours = Math.round(diff / 3_600_000);
  if (diff < 6 * 3_600_000) return hours === 1 ? t('calls.ago.hour') : t('calls.ago.hours', { n: hours });
  return formatRelativeDate(ms, new Date(now));
}

// "Called once before · last time 5 min ago".
export function repeatCallerText(before: number, previousAt: number | null | undefined, now: number = Date.now()): string {
  const times = before === 1 ? t('calls.repeat.once') : plural('calls.repeat.times', before);
  const head = t('calls.repeat.before', { times });
  return previousAt ? `${head}${t('calls.repeat.last', { ago: agoText(previousAt, now) })}` : head;
}

export function ordinalText(n: number): string {
  return ordinal('calls.ordinal', n);
}

// The caller of a call as lists show it: the number, "Hidden number", or
// the source of a test.
export function callerText(call: Pick<CallRecord, 'source' | 'from_number'>): string {
  if (isTest(call.source)) return sourceLabel(call.source);
  return call.from_number || t('calls.hiddenNumber');
}
