import { useEffect, useMemo, useRef, useState } from 'react';
import { onStageInputsChange, stageStatusArgs } from '../../../core/agentReadiness';
import { command } from '../../../core/api';
import { LoadSequence } from '../../../core/loader';
import { createStore } from '../../../frame/stores';
import type { AgentInput } from '../../../core/records';
import { useTextsKey } from '../../../i18n';
import type { LanguageStatus } from './languages';
import { engineKey, type Stage, type StageCheck } from './stages';

// The stages the open editor's strip marks not working, for the test
// panel's readiness beside it.
export const stagesNotWorking = createStore<readonly Stage[]>([]);

export const STATUS_DELAY_MS = 250;

// Asks `op` 250 ms after the last change of `key` or of the interface
// language (the answer's texts are in it) and whenever `poke` is called;
// only the newest answer counts and a failure means no problems. `pending`
// holds from a change until its answer is in.
function useDebouncedAsk<T>(key: string, op: () => Promise<T[]>, enabled = true): [T[], () => void, boolean] {
  const [answer, setAnswer] = useState<T[]>([]);
  const [pending, setPending] = useState(enabled);
  const opRef = useRef(op);
  opRef.current = op;
  const timerSet = useRef(false);
  const seq = useMemo(() => {
    const s: LoadSequence<T[]> = new LoadSequence<T[]>(() => {
      if (s.loading) return;
      setAnswer(s.error === undefined && Array.isArray(s.data) ? s.data : []);
      if (!timerSet.current) setPending(false);
    });
    return s;
  }, []);
  const [pokes, setPokes] = useState(0);
  const texts = useTextsKey();
  useEffect(() => {
    if (!enabled) {
      setPending(false);
      return;
    }
    setPending(true);
    timerSet.current = true;
    const timer = window.setTimeout(() => {
      timerSet.current = false;
      void seq.run(() => opRef.current());
    }, STATUS_DELAY_MS);
    return () => {
      timerSet.current = false;
      window.clearTimeout(timer);
    };
  }, [key, pokes, enabled, seq, texts]);
  return [answer, () => setPokes((n) => n + 1), pending];
}

// Whether each stage can run now, asked again when providers, settings,
// the ChatGPT sign-in or a local model change, and on window focus.
export function useStageStatus(agent: AgentInput): { checks: StageCheck[]; pending: boolean } {
  const latest = useRef(agent);
  latest.current = agent;
  const [checks, poke, pending] = useDebouncedAsk<StageCheck>(engineKey(agent), () =>
    command<StageCheck[]>('agent_stage_status', stageStatusArgs(latest.current)),
  );
  const pokeRef = useRef(poke);
  pokeRef.current = poke;
  useEffect(() => onStageInputsChange(() => pokeRef.current()), []);
  return { checks, pending };
}

// The language profiles' problems for an agent (or the language dialog's
// copy of it).
export function useLanguageStatus(agent: AgentInput, enabled = true): LanguageStatus[] {
  const latest = useRef(agent);
  latest.current = agent;
  const key = JSON.stringify([agent.language, agent.languages ?? []]);
  const [status] = useDebouncedAsk<LanguageStatus>(key, () => command<LanguageStatus[]>('agent_language_status', { agent: latest.current }), enabled);
  return status;
}
