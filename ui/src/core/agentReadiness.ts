import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { subscribeLanguage, t, useTextsKey } from '../i18n';
import { command } from './api';
import { onReconnect } from './connection';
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
  fallbacks?: unknown;
  fallback_local?: unknown;
}

interface Check {
  stage: 'stt' | 'llm' | 'tts';
  usable: boolean;
  problem?: string | null;
  // Set when the stage runs on its backup: why, as the editor's strip says it.
  backup?: string | null;
}

// What the stage checks are asked about an agent: its stages, its language
// and its backups (a stage that can't run may take calls on a backup).
export function stageStatusArgs(a: Omit<AgentEngine, 'id'>): Record<string, unknown> {
  return {
    engine: { stt: a.stt, llm: a.llm, tts: a.tts },
    language: a.language,
    fallbacks: a.fallbacks ?? null,
    fallback_local: a.fallback_local === true,
  };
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
  return c ? stageLine(c, c.problem) : null;
}

// A stage's line as the editor's strip words it: the stage, then the text.
function stageLine(c: Check, text: string | null | undefined): string {
  return t('editor.engine.problem', { stage: t(`editor.engine.stage.${c.stage}`), problem: text ?? '' });
}

// Why an agent that can take calls takes them on a backup: its first stage
// running on its backup, worded as the editor's strip words it ("Thinks
// (LLM): Takes calls on its backup (Groq): OpenAI's key was refused"); null
// when every stage runs on its own engine.
export function backupNote(checks: readonly Check[]): string | null {
  const c = checks.find((x) => x.usable && x.backup);
  return c ? stageLine(c, c.backup) : null;
}

// What the stage checks say of the agents that are not paused, by agent id:
// why one can't take calls, and why one that can takes them on a backup.
// An agent that runs on its own engines, or whose check failed, is in
// neither.
export interface AgentsReadiness {
  cantTake: Record<string, string>;
  onBackup: Record<string, string>;
}

// Asks the same stage checks as the editor (`agent_stage_status`) for each
// of these agents that is not paused.
export async function askAgentsReadiness(agents: readonly AgentEngine[]): Promise<AgentsReadiness> {
  const active = agents.filter((a) => a.status !== 'paused');
  const answers = await Promise.all(
    active.map(async (a) => {
      try {
        const checks = await command<Check[]>('agent_stage_status', stageStatusArgs(a));
        return [a.id, Array.isArray(checks) ? checks : []] as const;
      } catch {
        return [a.id, []] as const;
      }
    }),
  );
  const next: AgentsReadiness = { cantTake: {}, onBackup: {} };
  for (const [id, checks] of answers) {
    const reason = readinessReason(checks);
    if (reason) next.cantTake[id] = reason;
    else {
      const note = backupNote(checks);
      if (note) next.onBackup[id] = note;
    }
  }
  return next;
}

// What the stage checks say of each active agent (`askAgentsReadiness`).
// Asked again when the agents, providers, settings,
// the ChatGPT sign-in or a local model change, on window focus and when the
// interface language changes.
export function useAgentsReadiness(agents: readonly AgentEngine[] | undefined): AgentsReadiness {
  const [reasons, setReasons] = useState<AgentsReadiness>({ cantTake: {}, onBackup: {} });
  const [pokes, setPokes] = useState(0);
  const texts = useTextsKey();
  const latest = useRef(agents);
  latest.current = agents;
  const asked = useRef(0);
  const key = JSON.stringify((agents ?? []).map((a) => [a.id, a.status, a.language, a.stt, a.llm, a.tts, a.fallbacks, a.fallback_local]));
  useEffect(() => {
    const mine = ++asked.current;
    void askAgentsReadiness(latest.current ?? []).then((next) => {
      if (mine === asked.current) setReasons(next);
    });
  }, [key, pokes, texts]);
  useEffect(() => onStageInputsChange(() => setPokes((n) => n + 1)), []);
  return reasons;
}

// ---- the agents that can't take calls, for the frame and the dashboard ----

export interface CantTakeCalls {
  // By agent id: the agent's name and why it can't take calls.
  agents: Record<string, { name: string; reason: string }>;
  // By agent id: the agent's name and why it takes its calls on a backup.
  onBackup: Record<string, { name: string; reason: string }>;
}

interface NamedAgent extends AgentEngine {
  name?: string;
}

let cantTake: CantTakeCalls | null = null;
const cantTakeListeners = new Set<() => void>();
let cantTakeStops: (() => void)[] | null = null;
let cantTakeAsked = 0;

function cantTakeAsk(): void {
  const mine = ++cantTakeAsked;
  void command<NamedAgent[]>('agent_list')
    .then(async (list) => {
      const agents = Array.isArray(list) ? list : [];
      const reasons = await askAgentsReadiness(agents);
      if (mine !== cantTakeAsked) return;
      const out: CantTakeCalls = { agents: {}, onBackup: {} };
      for (const a of agents) {
        if (reasons.cantTake[a.id]) out.agents[a.id] = { name: a.name ?? '', reason: reasons.cantTake[a.id] };
        if (reasons.onBackup[a.id]) out.onBackup[a.id] = { name: a.name ?? '', reason: reasons.onBackup[a.id] };
      }
      cantTake = out;
      for (const l of Array.from(cantTakeListeners)) l();
    })
    .catch(() => {
      // the agents couldn't be read: what was known stays
    });
}

// Asked once for every page of the frame, and again on each change that
// may alter an agent's stages or what they read.
function cantTakeStart(): void {
  if (cantTakeStops) return;
  cantTakeStops = [
    listen('data:changed', (p) => changeConcerns(p, ['agents']) && cantTakeAsk()),
    onStageInputsChange(cantTakeAsk),
    onReconnect(cantTakeAsk),
    subscribeLanguage(cantTakeAsk),
  ];
  cantTakeAsk();
}

// The active agents that can't take calls and why, and those that take them
// on a backup; null until known.
export function useCantTakeCalls(): CantTakeCalls | null {
  useEffect(cantTakeStart, []);
  return useSyncExternalStore(
    (fn) => {
      cantTakeListeners.add(fn);
      return () => cantTakeListeners.delete(fn);
    },
    () => cantTake,
    () => cantTake,
  );
}

// The numbers whose own agent can't take calls, with that agent; with
// `onBackup`, those whose agent takes them on a backup instead.
export function numbersCantTake<N extends { agent_id?: string | null }>(
  numbers: readonly N[] | null | undefined,
  known: CantTakeCalls | null,
  onBackup = false,
): { number: N; name: string; reason: string }[] {
  if (!numbers || !known) return [];
  const byAgent = onBackup ? known.onBackup : known.agents;
  const out: { number: N; name: string; reason: string }[] = [];
  for (const n of numbers) {
    const agent = n.agent_id ? byAgent[n.agent_id] : undefined;
    if (agent) out.push({ number: n, ...agent });
  }
  return out;
}

export function resetCantTakeCallsForTests(): void {
  cantTakeStops?.forEach((stop) => stop());
  cantTakeStops = null;
  cantTake = null;
  cantTakeAsked = 0;
  cantTakeListeners.clear();
}
