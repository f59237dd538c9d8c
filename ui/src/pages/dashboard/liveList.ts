import { useCallback, useSyncExternalStore } from 'react';
import { t } from '../../i18n';
import { phaseLabel } from '../calls/labels';
import type { CallRecord } from '../calls/types';

// The dashboard's own list of live calls (apart from the call monitor's
// store): the `active_calls` snapshots with the partial text and the last
// levels. The page follows the ids only; each card follows its own entry,
// so levels and partial texts redraw one card and never the page.
export interface LiveEntry {
  call: CallRecord;
  phase: string;
  last_caller_text: string | null;
  last_agent_text: string | null;
  partial: { role: 'agent' | 'caller'; text: string } | null;
  level: { caller: number; agent: number; at: number };
}

export interface LiveView {
  ids: string[];
  loading: boolean;
  error: unknown;
}

export interface Snapshot {
  call: CallRecord;
  phase: string;
  last_caller_text?: string | null;
  last_agent_text?: string | null;
}

export class LiveList {
  private entries = new Map<string, LiveEntry>();
  private view: LiveView = { ids: [], loading: true, error: undefined };
  private readonly listeners = new Set<() => void>();
  private readonly entryListeners = new Map<string, Set<() => void>>();
  constructor(private readonly now: () => number = () => Date.now()) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  subscribeEntry(id: string, fn: () => void): () => void {
    let set = this.entryListeners.get(id);
    if (!set) this.entryListeners.set(id, (set = new Set()));
    set.add(fn);
    return () => {
      set!.delete(fn);
      if (!set!.size) this.entryListeners.delete(id);
    };
  }

  // The ids oldest first with the load state; a new record only when calls
  // come or go or the load ends.
  getView = (): LiveView => this.view;

  private publish(view: LiveView): void {
    this.view = view;
    for (const l of Array.from(this.listeners)) l();
  }

  get(id: string): LiveEntry | undefined {
    return this.entries.get(id);
  }

  all(): LiveEntry[] {
    return this.view.ids.map((id) => this.entries.get(id)!);
  }

  private reorder(patch: Partial<LiveView> = {}): void {
    const ids = Array.from(this.entries.values())
      .sort((a, b) => a.call.started_at - b.call.started_at)
      .map((e) => e.call.id);
    this.publish({ ...this.view, ...patch, ids });
  }

  private touch(id: string, next: LiveEntry): void {
    this.entries.set(id, next);
    for (const l of Array.from(this.entryListeners.get(id) ?? [])) l();
  }

  // `active_calls` answered: each snapshot replaces its entry, keeping a
  // partial text and levels it already has.
  loaded(snapshots: Snapshot[]): void {
    for (const s of snapshots) {
      const old = this.entries.get(s.call.id);
      this.touch(s.call.id, {
        call: s.call,
        phase: s.phase,
        last_caller_text: s.last_caller_text ?? null,
        last_agent_text: s.last_agent_text ?? null,
        partial: old?.partial ?? null,
        level: old?.level ?? { caller: 0, agent: 0, at: 0 },
      });
    }
    this.reorder({ loading: false, error: undefined });
  }

  failed(error: unknown): void {
    this.publish({ ...this.view, loading: false, error });
  }

  apply(event: string, payload: Record<string, unknown>): void {
    if (event === 'call:started') {
      const call = payload.call as CallRecord | undefined;
      if (!call?.id) return;
      this.entries.set(call.id, {
        call,
        phase: 'connecting',
        last_caller_text: null,
        last_agent_text: null,
        partial: null,
        level: { caller: 0, agent: 0, at: 0 },
      });
      this.reorder();
      return;
    }
    const id = String(payload.call_id ?? '');
    const e = this.entries.get(id);
    if (!e) return;
    switch (event) {
      case 'call:state':
        this.touch(id, { ...e, phase: String(payload.phase) });
        break;
      case 'call:partial':
        this.touch(id, { ...e, partial: { role: payload.role === 'agent' ? 'agent' : 'caller', text: String(payload.text ?? '') } });
        break;
      case 'call:turn': {
        const turn = payload.turn as { role?: string; text?: string } | undefined;
        const next = { ...e, partial: null };
        if (turn?.role === 'caller') next.last_caller_text = turn.text ?? '';
        if (turn?.role === 'agent') next.last_agent_text = turn.text ?? '';
        this.touch(id, next);
        break;
      }
      case 'call:level':
        this.touch(id, { ...e, level: { caller: Number(payload.caller) || 0, agent: Number(payload.agent) || 0, at: this.now() } });
        break;
      case 'call:ended':
        this.entries.delete(id);
        this.reorder();
        break;
    }
  }
}

export function useLiveView(list: LiveList): LiveView {
  return useSyncExternalStore(list.subscribe, list.getView, list.getView);
}

// One value read from a call's entry; the element re-renders only when that
// value changes (a level alone changes no text).
export function useLiveValue<T>(list: LiveList, id: string, select: (e: LiveEntry) => T, fallback: T): T {
  const subscribe = useCallback((fn: () => void) => list.subscribeEntry(id, fn), [list, id]);
  const read = () => {
    const e = list.get(id);
    return e ? select(e) : fallback;
  };
  return useSyncExternalStore(subscribe, read, read);
}

export const LEVEL_STALE_MS = 600;

// The sentence a card shows and who said it: the partial text, else the
// caller's last line while listening or connecting and the agent's
// otherwise, else whichever exists.
export function currentSentence(e: LiveEntry): { text: string; who: 'agent' | 'caller' } | null {
  if (e.partial?.text) return { text: e.partial.text, who: e.partial.role };
  const callerFirst = e.phase === 'listening' || e.phase === 'connecting';
  const order: ['caller' | 'agent', string | null][] = callerFirst
    ? [['caller', e.last_caller_text], ['agent', e.last_agent_text]]
    : [['agent', e.last_agent_text], ['caller', e.last_caller_text]];
  const hit = order.find(([, text]) => !!text);
  return hit ? { text: hit[1]!, who: hit[0] } : null;
}

export function currentText(e: LiveEntry): string | null {
  return currentSentence(e)?.text ?? null;
}

// The speaker of the sentence shown; without a sentence, the agent while it
// speaks, else the caller. (The shown line's own side wins, so the agent's
// greeting is never labelled as the caller's.)
export function speaker(e: LiveEntry): 'agent' | 'caller' {
  return currentSentence(e)?.who ?? (e.phase === 'speaking' ? 'agent' : 'caller');
}

export function sentenceLine(e: LiveEntry): string {
  const s = currentSentence(e);
  if (!s) return `${phaseLabel(e.phase)}…`;
  const who = s.who === 'agent' ? t('dashboard.live.bot') : t('dashboard.live.caller');
  return `${who} ${t('dashboard.live.quote', { text: s.text })}`;
}

// The ring: levels older than 600 ms are silence; the agent speaks in phase
// `speaking` or when it is 1.5 times louder than the caller.
export function ringState(e: LiveEntry, now: number): { mode: 'thinking' | 'speaking' | 'listening'; level: number } {
  const fresh = now - e.level.at <= LEVEL_STALE_MS;
  const caller = fresh ? e.level.caller : 0;
  const agent = fresh ? e.level.agent : 0;
  const agentSpeaks = e.phase === 'speaking' || agent > 1.5 * caller;
  if (e.phase === 'thinking' || e.phase === 'tool' || e.phase === 'connecting') return { mode: 'thinking', level: agentSpeaks ? agent : caller };
  return agentSpeaks ? { mode: 'speaking', level: agent } : { mode: 'listening', level: caller };
}
