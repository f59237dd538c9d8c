import { errorText } from '../../core/api';
import { formatDuration, formatLongDate, formatMoney, MISSING } from '../../core/format';
import { formatNumber, plural, t } from '../../i18n';
import type { DashboardStats } from '../../frame/stores';
import { callerText, isTest, ordinalText, outcomeApplies, outcomeLabel, sourceLabel, statusLabel } from '../calls/labels';
import type { CallerInfo, CallRecord } from '../calls/types';

// The dashboard's texts, apart from its elements.
export type Tone = 'success' | 'warning' | 'danger' | 'neutral';
export interface StatusLine {
  text: string;
  tone: Tone;
}

export function headerSubtitle(now: Date, stats: DashboardStats | null): string {
  const today = formatLongDate(now);
  if (!stats || typeof stats.numbers_total !== 'number') return today;
  const n = stats.numbers_total;
  const numbers = n === 0 ? t('dashboard.numbersNone') : plural('dashboard.numbers', n);
  return t('dashboard.subtitle', { today, numbers });
}

// The meta line's last part: the called line, the SIP trunk, or the test.
export function lineText(call: CallRecord): string {
  if (isTest(call.source)) return sourceLabel(call.source);
  const parts: string[] = [];
  if (call.to_number) parts.push(t('dashboard.live.line', { number: call.to_number }));
  if (call.source === 'sip') parts.push(call.trunk ? t('calls.sipTrunk', { trunk: call.trunk }) : 'SIP');
  else if (!call.to_number) parts.push('Twilio');
  return parts.join(' · ');
}

export interface ServerStatus {
  running: boolean;
  local_url?: string | null;
  error?: string | null;
}

export function serverLine(status: ServerStatus | null, failure: unknown): StatusLine {
  if (failure !== undefined && !status) return { text: t('settings.webhooks.statusError', { error: errorText(failure) }), tone: 'warning' };
  if (!status) return { text: t('dashboard.waiting.serverChecking'), tone: 'neutral' };
  if (status.running) return { text: t('settings.webhooks.running', { url: status.local_url ?? '' }), tone: 'success' };
  return {
    text: status.error ? t('settings.webhooks.stoppedError', { error: status.error }) : t('settings.webhooks.stopped'),
    tone: 'danger',
  };
}

export interface TunnelState {
  state: string;
  url?: string | null;
  error?: string | null;
}

// A manual public URL wins; the tunnel is not asked then.
export function publicLine(publicUrl: string | null | undefined, tunnel: TunnelState | null, failure: unknown): StatusLine {
  if (publicUrl) return { text: t('dashboard.waiting.manualUrl', { url: publicUrl }), tone: 'success' };
  if (failure !== undefined && !tunnel) return { text: t('dashboard.waiting.tunnelUnavailable', { error: errorText(failure) }), tone: 'warning' };
  if (!tunnel) return { text: t('dashboard.waiting.tunnelChecking'), tone: 'neutral' };
  if (tunnel.state === 'running' && tunnel.url) return { text: t('dashboard.waiting.tunnelRunning', { url: tunnel.url }), tone: 'success' };
  if (tunnel.state === 'error') {
    return { text: tunnel.error ? t('dashboard.waiting.tunnelError', { error: tunnel.error }) : t('dashboard.waiting.tunnelFailed'), tone: 'danger' };
  }
  if (tunnel.state === 'stopped') return { text: t('dashboard.waiting.tunnelStopped'), tone: 'warning' };
  return { text: t('dashboard.waiting.tunnelStarting'), tone: 'neutral' };
}

export interface NumberItem {
  id: string;
  agent_id?: string | null;
}

// The numbers line; with the numbers whose agent can't take calls
// (`cantTake`), it counts them too, in the warning tone.
export function numbersLine(numbers: NumberItem[] | undefined, cantTake = 0, onBackup = 0): StatusLine | null {
  if (!numbers) return null;
  if (!numbers.length) return { text: t('dashboard.waiting.noNumbers'), tone: 'warning' };
  const assigned = numbers.filter((n) => n.agent_id).length;
  const args = {
    numbers: plural('dashboard.waiting.numbers', numbers.length),
    assigned: assigned ? plural('dashboard.waiting.assigned', assigned) : t('dashboard.waiting.noneAssigned'),
  };
  if (cantTake > 0) {
    return {
      text: t('dashboard.waiting.cantTakeLine', { ...args, cantTake: plural('dashboard.waiting.cantTake', cantTake) }),
      tone: 'warning',
    };
  }
  // Calls are taken, some on a backup: the line says so, as the agent's card does.
  if (onBackup > 0) {
    return { text: t('dashboard.waiting.onBackupLine', { ...args, onBackup: plural('dashboard.waiting.onBackup', onBackup) }), tone: 'success' };
  }
  return { text: t('dashboard.waiting.numbersLine', args), tone: assigned ? 'success' : 'warning' };
}

// Today's three figures.
export function todayFigures(stats: DashboardStats | null): { calls: string; achieved: string; cost: string } {
  const calls = typeof stats?.calls_today === 'number' ? stats.calls_today : null;
  const people = typeof stats?.people_today === 'number' ? stats.people_today : 0;
  let callsText = calls === null ? MISSING : plural('common.counts.calls', calls);
  if (calls !== null && people > 0 && people < calls) callsText += ` · ${plural('common.counts.people', people)}`;
  const pct = stats?.resolved_today_pct;
  const achieved = typeof pct === 'number' && Number.isFinite(pct) ? `${formatNumber(Math.round(pct))}%` : MISSING;
  const cost = stats?.cost_today_usd;
  return { calls: callsText, achieved, cost: formatMoney(typeof cost === 'number' ? cost : null) };
}

export type DotTone = 'success' | 'warning' | 'danger' | 'neutral' | 'accent';
const OUTCOME_DOT: Record<string, DotTone> = { achieved: 'success', partial: 'warning', not_achieved: 'danger', no_conversation: 'neutral' };
const STATUS_DOT: Record<string, DotTone> = { live: 'accent', resolved: 'success', transferred: 'accent', error: 'danger', hangup: 'neutral' };

// One item of today's timeline.
export function timelineItem(call: CallRecord, info: CallerInfo | undefined): { time: string; dot: DotTone; title: string; below: string } {
  const time = new Intl.DateTimeFormat('ro-RO', { hour: '2-digit', minute: '2-digit' }).format(new Date(call.started_at));
  const applies = outcomeApplies(call);
  const dot = applies ? (OUTCOME_DOT[call.outcome!] ?? 'neutral') : (STATUS_DOT[call.status] ?? 'neutral');
  const head = applies ? outcomeLabel(call.outcome) : statusLabel(call.status);
  const tail = call.summary ? call.summary : !isTest(call.source) && call.from_number ? call.from_number : isTest(call.source) ? callerText(call) : '';
  const title = tail ? `${head} · ${tail}` : head;
  const parts = [call.agent_name ?? t('calls.deletedAgent')];
  parts.push(call.status === 'live' ? t('dashboard.today.inProgress') : formatDuration(call.duration_ms == null ? null : call.duration_ms / 1000));
  let below = parts.join(' · ');
  if (info?.grouped && info.seq > 1) below += ` · ${t('dashboard.today.nthCall', { ordinal: ordinalText(info.seq) })}`;
  return { time, dot, title, below };
}
