import { useEffect, useRef, useState } from 'react';
import { t, useTextsKey } from '../i18n';
import { command } from './api';
import { listen } from './events';
import { changeConcerns } from './loader';

// What the lists of agents and numbers need of an agent to ask its stages.
export interface AgentEngine {
  id: string;
  status?: string;
  language?: unknown;
  stt?: unknown;
  llm?: unknown;
  tts?: unknown;
}

interface Check {
  stage: 'stt' | 'llm' | 'tts';
  usable: boolean;
  problem?: string | null;
}

// Calls `again` whenever what the stage checks read may have changed: a
// providers or settings change, the ChatGPT sign-in, a local model done or
// failed, the window's focus. The stop function.
export function onStageInputsChange(again: () => void): () => void {
  const stops = [
    listen('data:changed', (p) => changeConcerns(p, ['providers', 'settings']) && again()),
    listen('chatgpt:status', again),
    listen<{ state?: string }>('local:progress', (p) => (p?.state === 'done' || p?.state === 'error') && again()),
  ];
  window.addEventListener('focus', again);
  return () => {
    stops.forEach((s) => s());
    window.removeEventListener('focus', again);
  };
}

// Why an agent can't take calls now: its first stage that can't run, worded
// as the editor's strip words it ("Thinks (LLM): OpenAI has no saved API
// key."); null when every stage runs.
export function readinessReason(checks: readonly Check[]): string | null {
  const c = checks.find((x) => !x.usable);
  if (!c) return null;
  return t('editor.engine.problem', { stage: t(`editor.engine.stage.${c.stage}`), problem: c.problem ?? '' });
}

// By agent id, the reason each active agent can't take calls, from the same
// stage checks as the editor (`agent_stage_status`); an agent that can, or
// is paused (it takes none anyway), or whose check failed, is absent. Asked
// again when the agents, providers, settings, the ChatGPT sign-in or a local
// model change, on window focus and when the interface language changes.
export function useAgentsReadiness(agents: readonly AgentEngine[] | undefined): Record<string, string> {
  const [reasons, setReasons] = useState<Record<string, string>>({});
  const [pokes, setPokes] = useState(0);
  const texts = useTextsKey();
  const latest = useRef(agents);
  latest.current = agents;
  const asked = useRef(0);
  const key = JSON.stringify((agents ?? []).map((a) => [a.id, a.status, a.language, a.stt, a.llm, a.tts]));
  useEffect(() => {
    const mine = ++asked.current;
    const active = (latest.current ?? []).filter((a) => a.status !== 'paused');
    void Promise.all(
      active.map(async (a) => {
        try {
          const checks = await command<Check[]>('agent_stage_status', {
            engine: { stt: a.stt, llm: a.llm, tts: a.tts },
            language: a.language,
          });
          return [a.id, Array.isArray(checks) ? readinessReason(checks) : null] as const;
        } catch {
          return [a.id, null] as const;
        }
      }),
    ).then((answers) => {
      if (mine !== asked.current) return;
      const next: Record<string, string> = {};
      for (const [id, reason] of answers) if (reason) next[id] = reason;
      setReasons(next);
    });
  }, [key, pokes, texts]);
  useEffect(() => onStageInputsChange(() => setPokes((n) => n + 1)), []);
  return reasons;
}
