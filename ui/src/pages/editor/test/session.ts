import { useCallback, useEffect, useRef, useState } from 'react';
import { command } from '../../../core/api';
import { listen } from '../../../core/events';
import type { AgentInput } from '../../../core/records';
import { createStore } from '../../../frame/stores';
import { applyEvent, EMPTY_VIEW, EventHold, SESSION_EVENTS, type SessionView } from './eventHold';

// What both tests share: the request, the session's view fed by the call
// events, the tab status, and the page's simulated caller number.
export type TabStatus = { kind: 'idle' } | { kind: 'starting' } | { kind: 'running'; since: number } | { kind: 'ended' };

export interface TestRequest {
  agent_id: string | null;
  draft: AgentInput;
  speak: boolean;
  caller_number: string | null;
}

export function testRequest(agentId: string | null, draft: AgentInput, speak: boolean, caller: string): TestRequest {
  const number = caller.trim();
  return { agent_id: agentId, draft, speak, caller_number: number ? number : null };
}

// One value for the whole page load, shared by both tabs.
export const callerNumber = createStore<string>('');

// The working copy at the start, as JSON text: a later copy with another
// text is a changed agent.
export function changedSince(startCopy: string | null, agent: AgentInput): boolean {
  return startCopy !== null && startCopy !== JSON.stringify(agent);
}

// The view of one test's call from the call events; `extra` names events
// held and replayed the same way but handled by `onExtra` (the chat's
// spoken replies).
export function useSessionView(extra: readonly string[] = [], onExtra?: (name: string, payload: Record<string, unknown>) => void) {
  const [view, setView] = useState<SessionView>(EMPTY_VIEW);
  const extraRef = useRef(onExtra);
  extraRef.current = onExtra;
  const holdRef = useRef<EventHold | null>(null);
  if (!holdRef.current) {
    holdRef.current = new EventHold((name, payload) => {
      if ((SESSION_EVENTS as readonly string[]).includes(name)) setView((v) => applyEvent(v, name, payload));
      else extraRef.current?.(name, payload);
    });
  }
  const hold = holdRef.current;
  const names = [...SESSION_EVENTS, ...extra].join(',');
  useEffect(() => {
    const stops = names.split(',').map((name) => listen(name, (p) => hold.receive(name, p)));
    return () => stops.forEach((s) => s());
  }, [hold, names]);
  const begin = useCallback(() => {
    setView(EMPTY_VIEW);
    hold.begin();
  }, [hold]);
  return { view, setView, hold, begin };
}

// The calls a closing panel leaves: running ones were just asked to stop,
// so their discard waits for their end (at most `waitMs`).
export function discardTests(ids: readonly string[], live: readonly string[], waitMs = 10_000): Promise<void> {
  if (!ids.length) return Promise.resolve();
  const waiting = new Set(live);
  return new Promise<void>((resolve) => {
    let stop: () => void = () => undefined;
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = () => {
      if (done) return;
      done = true;
      if (timer !== undefined) clearTimeout(timer);
      stop();
      command('call_test_discard', { ids: [...ids] }).then(
        () => resolve(),
        () => resolve(),
      );
    };
    if (!waiting.size) {
      run();
      return;
    }
    timer = setTimeout(run, waitMs);
    stop = listen<{ call_id?: string }>('call:ended', (p) => {
      if (p?.call_id) waiting.delete(p.call_id);
      if (!waiting.size) run();
    });
  });
}
