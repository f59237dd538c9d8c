import { t } from '../../i18n';
import { endReasonText } from './labels';
import { clockText } from './logic';
import { type AfterCallRun, runCopyLines } from './afterCall/runText';
import type { CallRecord, CallTurn } from './types';

export const MEMORY_TOOL = 'memorie_apelant';

export interface Partial {
  role: string;
  text: string;
}

export interface LiveState {
  turns: CallTurn[];
  partial: Partial | null;
}

export function sortTurns(turns: CallTurn[]): CallTurn[] {
  return [...turns].sort((a, b) => a.at_ms - b.at_ms || a.idx - b.idx);
}

// A turn from an event: kept unless its idx is already held; it clears the
// partial line of its own speaker only.
export function addEventTurn(state: LiveState, loaded: readonly CallTurn[], turn: CallTurn): LiveState {
  const partial = state.partial && state.partial.role === turn.role ? null : state.partial;
  if (loaded.some((x) => x.idx === turn.idx) || state.turns.some((x) => x.idx === turn.idx)) return { ...state, partial };
  return { turns: [...state.turns, turn], partial };
}

export function shownTurns(loaded: readonly CallTurn[], live: LiveState): CallTurn[] {
  const held = new Set(loaded.map((x) => x.idx));
  return sortTurns([...loaded, ...live.turns.filter((x) => !held.has(x.idx))]);
}

function firstLineCut(text: string, max = 140): string {
  const first = text.split(/\r?\n/)[0] ?? '';
  return first.length > max ? `${first.slice(0, max)}…` : first;
}

// The transcript as copied text, line by line.
export function transcriptText(call: CallRecord, turns: readonly CallTurn[], run: AfterCallRun | null): string {
  const lines: string[] = [];
  if (call.forwarded_from) lines.push(t('callDetail.forwardedCopy', { number: call.forwarded_from }));
  for (const turn of turns) {
    const at = `[${clockText(turn.at_ms / 1000)}]`;
    if (turn.role !== 'tool') {
      lines.push(`${at} ${turn.role === 'agent' ? t('callDetail.copyWho.agent') : t('callDetail.copyWho.caller')}: ${turn.text}`);
      continue;
    }
    const m = turn.meta ?? {};
    if (m.tool_name === MEMORY_TOOL) {
      lines.push(`${at} · ${turn.text}`);
      continue;
    }
    let line = `${at} · tool ${m.tool_name || '?'}`;
    if (m.tool_args && m.tool_args !== '{}') line += ` ${m.tool_args}`;
    if (m.tool_ok === false) line += ' (error)';
    if (m.tool_result) line += ` → ${firstLineCut(m.tool_result)}`;
    lines.push(line);
  }
  if (call.status !== 'live') {
    lines.push(`[${clockText((call.duration_ms ?? 0) / 1000)}] · ${t('callDetail.callEnded', { reason: endReasonText(call.end_reason) })}`);
  }
  if (run) lines.push(...runCopyLines(run));
  return lines.join('\n');
}

// The earlier call ids a caller-memory turn lists.
export function memoryIds(turn: CallTurn): string[] {
  try {
    const v = JSON.parse(turn.meta?.tool_result ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}
