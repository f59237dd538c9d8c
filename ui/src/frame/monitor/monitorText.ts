import { formatClock } from '../../core/format';
import { plural, t } from '../../i18n';
import { phaseLabel, statusLabel } from '../../pages/calls/labels';
import type { CallTurn } from '../../pages/calls/types';
import type { MonitorEntry } from './liveStore';
import type { MonitorState } from './monitorAudio';

// The texts and tones of the call monitor, apart from its elements.
export function entryClock(e: MonitorEntry, now: number): string {
  const ms = e.ended ? e.ended.duration_ms : now - e.call.started_at;
  return formatClock(ms);
}

export function pillText(list: readonly MonitorEntry[], selected: MonitorEntry | null, now: number): string {
  const live = list.filter((e) => !e.ended);
  const shown = selected ?? list[0];
  if (!shown) return '';
  const time = entryClock(shown, now);
  if (!live.length) return t('layout.monitor.pillEnded', { status: statusLabel(shown.ended?.status) });
  if (live.length === 1) return t('layout.monitor.pillOne', { time });
  return t('layout.monitor.pillMany', { calls: plural('common.counts.calls', live.length), time });
}

export function panelTitle(list: readonly MonitorEntry[]): string {
  const live = list.filter((e) => !e.ended).length;
  if (!live) return t('layout.monitor.titleEnded');
  if (live === 1) return t('layout.monitor.titleOne');
  return plural('layout.monitor.titleMany', live);
}

export type ChipTone = 'accent' | 'violet' | 'warning' | 'success' | 'danger' | 'neutral';

export function phaseChip(e: MonitorEntry): { label: string; tone: ChipTone } {
  if (e.ended) return { label: statusLabel(e.ended.status), tone: e.ended.status === 'error' ? 'danger' : 'neutral' };
  const tone: ChipTone =
    e.phase === 'speaking' ? 'accent'
      : e.phase === 'thinking' || e.phase === 'tool' ? 'violet'
        : e.phase === 'transferring' || e.phase === 'ending' ? 'warning'
          : 'success';
  return { label: phaseLabel(e.phase), tone };
}

// The audio status line of the call shown, by precedence.
export function statusLine(audio: MonitorState, callId: string): string | null {
  const busy = audio.status !== 'idle' && audio.status !== 'error';
  if (busy && audio.callId && audio.callId !== callId) return t('layout.monitor.another');
  if (audio.callId !== callId) return null;
  if (audio.status === 'connecting') return t('layout.monitor.connecting');
  if (audio.status === 'blocked') return t('layout.monitor.blocked');
  if (audio.status === 'error') return audio.error;
  if (audio.status === 'idle') return null;
  if (audio.suppressed) return t('layout.monitor.suppressed');
  if (audio.muted) return t('layout.monitor.muted');
  if (audio.status === 'playing') {
    return audio.stats.latencyMs !== null && Number.isFinite(audio.stats.latencyMs)
      ? t('layout.monitor.playingDelay', { ms: Math.round(audio.stats.latencyMs) })
      : t('layout.monitor.playing');
  }
  return null;
}

// The listen button of a call: its label and what a press does.
export function listenAction(audio: MonitorState, e: MonitorEntry): { label: string; action: 'unlock' | 'stop' | 'listen'; disabled: boolean } {
  const here = audio.callId === e.call.id;
  if (here && audio.status === 'blocked') return { label: t('layout.monitor.soundOn'), action: 'unlock', disabled: false };
  if (here && (audio.status === 'playing' || audio.status === 'connecting')) {
    return { label: audio.status === 'playing' ? t('layout.monitor.stopListening') : t('layout.monitor.listen'), action: 'stop', disabled: false };
  }
  return { label: t('layout.monitor.listen'), action: 'listen', disabled: !!e.ended };
}

export const MEMORY_TOOL = 'memorie_apelant';

// A transcript line: tool turns name the tool with "error" or "ok"; the
// caller-memory look-ups are hidden.
export function visibleTurns(turns: readonly CallTurn[]): CallTurn[] {
  return turns.filter((tu) => !(tu.role === 'tool' && tu.meta?.tool_name === MEMORY_TOOL));
}

export function turnText(tu: CallTurn): string {
  if (tu.role === 'tool') {
    const name = tu.meta?.tool_name || t('layout.monitor.tool');
    const ok = tu.meta?.tool_ok === false ? t('layout.monitor.toolError') : t('layout.monitor.toolOk');
    return `${name} · ${ok}`;
  }
  return tu.meta?.interrupted ? `${tu.text} ${t('layout.monitor.interrupted')}` : tu.text;
}
