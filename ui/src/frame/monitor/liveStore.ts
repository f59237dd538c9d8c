import type { CallRecord, CallTurn } from '../../pages/calls/types';

// The call monitor's own record of live phone calls (one per page load):
// entries with their turns, partial text and levels, the voice tests of this
// window, and the panel state (expanded, selected, hovered). Voice tests only
// count to mute the monitor; chat tests are not followed.
export type Role = 'agent' | 'caller' | 'tool';

export interface MonitorEntry {
  call: CallRecord;
  phase: string;
  turns: CallTurn[];
  partial: { role: Role; text: string } | null;
  level: { caller: number; agent: number; at: number };
  seenAt: number;
  ended: { status: string; duration_ms: number; reason: CallRecord['end_reason']; at: number } | null;
}

export interface PanelState {
  expanded: boolean;
  selected: string | null;
  hover: boolean;
}

export const REMOVE_AFTER_MS = 8000;

export function isPhone(source: string | null | undefined): boolean {
  return source === 'twilio' || source === 'sip';
}

function turnKey(t: CallTurn): string {
  return t.idx > 0 ? `#${t.idx}` : `${t.role}|${t.at_ms}|${t.text}`;
}

// Turns merged by key (the index when above 0, else role, time and text):
// the first occurrence wins; sorted by time, then index.
export function mergeTurns(a: readonly CallTurn[], b: readonly CallTurn[]): CallTurn[] {
  const seen = new Set<string>();
  const out: CallTurn[] = [];
  for (const t of [...a, ...b]) {
    const k = turnKey(t);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(t);
  }
  return out.sort((x, y) => x.at_ms - y.at_ms || x.idx - y.idx);
}

export interface MonitorOptions {
  showOnEveryCall: () => boolean;
  now: () => number;
}

export class LiveStore {
  calls = new Map<string, MonitorEntry>();
  localTest = new Set<string>();
  panel: PanelState = { expanded: false, selected: null, hover: false };
  // Calls automatic listening has considered: each is taken at most once.
  autoMarked = new Set<string>();
  private version = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly opts: MonitorOptions) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version++;
    for (const l of Array.from(this.listeners)) l();
  }

  // The calls in the order they started.
  list(): MonitorEntry[] {
    return Array.from(this.calls.values()).sort((a, b) => a.call.started_at - b.call.started_at);
  }

  selectedEntry(): MonitorEntry | null {
    const id = this.panel.selected;
    return (id && this.calls.get(id)) || null;
  }

  private replace(id: string, patch: Partial<MonitorEntry>): void {
    const e = this.calls.get(id);
    if (e) this.calls.set(id, { ...e, ...patch });
  }

  // A phone call came in: selected when nothing is, the selection has ended
  // or the panel is folded; the panel opens when calls are shown.
  private announce(id: string): void {
    const sel = this.selectedEntry();
    if (!sel || sel.ended || !this.panel.expanded) this.panel = { ...this.panel, selected: id };
    if (this.opts.showOnEveryCall()) this.panel = { ...this.panel, expanded: true };
  }

  private addCall(call: CallRecord, phase: string): void {
    const old = this.calls.get(call.id);
    this.calls.set(call.id, {
      call,
      phase: old && !old.ended ? old.phase : phase,
      turns: old?.turns ?? [],
      partial: old?.partial ?? null,
      level: old?.level ?? { caller: 0, agent: 0, at: 0 },
      seenAt: old?.seenAt ?? this.opts.now(),
      ended: old?.ended ?? null,
    });
  }

  // Start-up: the live calls the core lists, each phone call's turns from
  // `call_get`; the last phone call is announced as if it had just started.
  async start(
    activeCalls: () => Promise<{ call: CallRecord; phase: string }[]>,
    callGet: (id: string) => Promise<{ turns?: CallTurn[] } | null>,
  ): Promise<void> {
    const list = await activeCalls();
    let last: string | null = null;
    for (const snap of list) {
      const call = snap.call;
      if (call.source === 'test_voice') this.localTest.add(call.id);
      if (!isPhone(call.source)) continue;
      if (!this.calls.has(call.id)) this.addCall(call, snap.phase);
      else this.replace(call.id, { call, phase: snap.phase });
      last = call.id;
    }
    if (last) this.announce(last);
    this.changed();
    await Promise.all(
      list
        .filter((s) => isPhone(s.call.source))
        .map(async (s) => {
          try {
            const got = await callGet(s.call.id);
            const e = this.calls.get(s.call.id);
            if (e && got?.turns) this.replace(s.call.id, { turns: mergeTurns(e.turns, got.turns) });
          } catch {
            /* the live events fill the transcript */
          }
        }),
    );
    this.changed();
  }

  apply(event: string, payload: Record<string, unknown>): void {
    const id = String((payload.call_id ?? (payload.call as CallRecord | undefined)?.id) ?? '');
    if (event === 'call:started') {
      const call = payload.call as CallRecord | undefined;
      if (!call) return;
      if (call.source === 'test_voice') {
        this.localTest.add(call.id);
      } else if (isPhone(call.source)) {
        this.addCall(call, 'connecting');
        this.announce(call.id);
      } else return;
      this.changed();
      return;
    }
    if (event === 'call:ended') this.localTest.delete(id);
    const e = this.calls.get(id);
    if (!e) {
      if (event === 'call:ended') this.changed();
      return;
    }
    switch (event) {
      case 'call:state':
        if (e.ended) return;
        this.replace(id, { phase: String(payload.phase) });
        break;
      case 'call:partial': {
        const text = String(payload.text ?? '');
        this.replace(id, { partial: text ? { role: payload.role as Role, text } : null });
        break;
      }
      case 'call:turn': {
        const turn = payload.turn as CallTurn | undefined;
        if (!turn) return;
        this.replace(id, {
          turns: mergeTurns(e.turns, [turn]),
          partial: e.partial && e.partial.role === turn.role ? null : e.partial,
        });
        break;
      }
      case 'call:level':
        this.replace(id, { level: { caller: Number(payload.caller) || 0, agent: Number(payload.agent) || 0, at: this.opts.now() } });
        break;
      case 'call:ended':
        this.replace(id, {
          partial: null,
          phase: 'ending',
          ended: {
            status: String(payload.status ?? ''),
            duration_ms: Number(payload.duration_ms) || 0,
            reason: (payload.end_reason as CallRecord['end_reason']) ?? null,
            at: this.opts.now(),
          },
        });
        break;
      default:
        return;
    }
    this.changed();
  }

  // Every second: ended calls older than 8 s go, unless the pointer is on
  // the panel.
  sweep(): void {
    if (this.panel.hover) return;
    const now = this.opts.now();
    let gone = false;
    for (const [id, e] of this.calls) {
      if (e.ended && now - e.ended.at >= REMOVE_AFTER_MS) {
        this.calls.delete(id);
        gone = true;
      }
    }
    if (!gone) return;
    this.reselect();
    this.changed();
  }

  // The selected call went: the first call still on, else the last one;
  // nothing left folds the panel.
  private reselect(): void {
    if (this.panel.selected && this.calls.has(this.panel.selected)) return;
    const list = this.list();
    if (!list.length) {
      this.panel = { ...this.panel, selected: null, expanded: false };
      return;
    }
    const next = list.find((e) => !e.ended) ?? list[list.length - 1];
    this.panel = { ...this.panel, selected: next.call.id };
  }

  select(id: string): void {
    if (!this.calls.has(id)) return;
    this.panel = { ...this.panel, selected: id };
    this.changed();
  }

  setExpanded(expanded: boolean): void {
    this.panel = { ...this.panel, expanded };
    this.changed();
  }

  setHover(hover: boolean): void {
    if (this.panel.hover === hover) return;
    this.panel = { ...this.panel, hover };
    this.changed();
  }

  // Automatic listening: the newest call still on that was never taken;
  // every call present is marked at that moment.
  autoListenTarget(): string | null {
    const candidates = this.list().filter((e) => !e.ended && !this.autoMarked.has(e.call.id));
    if (!candidates.length) return null;
    for (const id of this.calls.keys()) this.autoMarked.add(id);
    return candidates[candidates.length - 1].call.id;
  }
}
