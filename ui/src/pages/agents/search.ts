import type { AgentRecord, EngineMode } from '../../core/records';

export type ModeFilter = 'all' | EngineMode;
export const MODE_FILTERS: readonly ModeFilter[] = ['all', 'hybrid', 'local', 'cloud'];

// The search form of a text: decomposed, combining marks dropped, lower case.
export function foldSearch(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

type Searchable = Pick<AgentRecord, 'name' | 'description' | 'mode'>;

export function agentMatches(agent: Searchable, query: string, mode: ModeFilter): boolean {
  if (mode !== 'all' && agent.mode !== mode) return false;
  const q = foldSearch(query.trim());
  if (!q) return true;
  return foldSearch(`${agent.name ?? ''} ${agent.description ?? ''}`).includes(q);
}

// How many agents each filter chip holds, over all agents whatever the search.
export function modeCounts(agents: readonly Searchable[]): Record<ModeFilter, number> {
  const out: Record<ModeFilter, number> = { all: agents.length, hybrid: 0, local: 0, cloud: 0 };
  for (const a of agents) if (a.mode in out && a.mode !== ('all' as string)) out[a.mode] += 1;
  return out;
}

// Which "no match" wording applies: a search (alone or in a mode), or a mode alone.
export function noMatchKind(query: string, mode: ModeFilter): 'query' | 'queryMode' | 'mode' {
  const q = query.trim();
  if (q && mode !== 'all') return 'queryMode';
  if (q) return 'query';
  return 'mode';
}
