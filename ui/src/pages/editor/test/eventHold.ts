import { addEventTurn, sortTurns } from '../../calls/transcript';
import type { CallTurn, EndReason } from '../../calls/types';

// The call events a test follows. Between the start command and its answer
// the call id is not known yet: events are held (at most MAX_HELD), then
// those of the test's call are applied in order and the rest dropped; after
// that only the test's call applies.
export const SESSION_EVENTS = ['call:turn', 'call:partial', 'call:state', 'call:ended'] as const;
export const MAX_HELD = 500;

export interface HeldEvent {
  name: string;
  payload: Record<string, unknown>;
}

export class EventHold {
  private held: HeldEvent[] = [];
  private callId: string | null = null;
  private holding = false;

  constructor(private readonly apply: (name: string, payload: Record<string, unknown>) => void) {}

  // A start is under way: hold from now on.
  begin(): void {
    this.held = [];
    this.callId = null;
    this.holding = true;
  }

  // The call id is known: the held events of that call apply, in order.
  attach(callId: string): void {
    const held = this.held;
    this.held = [];
    this.callId = callId;
    this.holding = false;
    for (const e of held) if (idOf(e.payload) === callId) this.apply(e.name, e.payload);
  }

  // Nothing is followed any more.
  reset(): void {
    this.held = [];
    this.callId = null;
    this.holding = false;
  }

  get heldCount(): number {
    return this.held.length;
  }

  receive(name: string, payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const p = payload as Record<string, unknown>;
    if (this.holding) {
      if (this.held.length >= MAX_HELD) this.held.shift();
      this.held.push({ name, payload: p });
      return;
    }
    if (this.callId !== null && idOf(p) === this.callId) this.apply(name, p);
  }
}

function idOf(p: Record<string, unknown>): string {
  return typeof p.call_id === 'string' ? p.call_id : '';
}

export interface EndRecord {
  status: string;
  duration_ms: number;
  end_reason: EndReason | null;
  error: string | null;
}

// What a test shows of its call.
export interface SessionView {
  turns: CallTurn[];
  partial: { role: string; text: string } | null;
  phase: { phase: string; detail: string | null } | null;
  end: EndRecord | null;
}

export const EMPTY_VIEW: SessionView = { turns: [], partial: null, phase: null, end: null };

export function applyEvent(view: SessionView, name: string, p: Record<string, unknown>): SessionView {
  switch (name) {
    case 'call:turn': {
      const turn = p.turn as CallTurn | undefined;
      if (!turn || typeof turn.idx !== 'number') return view;
      const next = addEventTurn({ turns: view.turns, partial: view.partial }, [], turn);
      return { ...view, turns: sortTurns(next.turns), partial: next.partial };
    }
    case 'call:partial': {
      const text = typeof p.text === 'string' ? p.text : '';
      return { ...view, partial: text ? { role: String(p.role ?? ''), text } : null };
    }
    case 'call:state':
      return { ...view, phase: { phase: String(p.phase ?? ''), detail: typeof p.detail === 'string' ? p.detail : null } };
    case 'call:ended':
      return {
        ...view,
        partial: null,
        phase: null,
        end: {
          status: String(p.status ?? ''),
          duration_ms: Number(p.duration_ms) || 0,
          end_reason: (p.end_reason as EndReason | null) ?? null,
          error: typeof p.error === 'string' && p.error ? p.error : null,
        },
      };
    default:
      return view;
  }
}

// The caller's last finished turn, for the state line's quote.
export function lastCallerText(view: SessionView): string | null {
  for (let i = view.turns.length - 1; i >= 0; i--) if (view.turns[i].role === 'caller') return view.turns[i].text;
  return null;
}
