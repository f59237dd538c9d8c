import type { AgentInput } from '../../core/records';

// The parts in square brackets that an agent's texts still hold for the
// owner to fill in (a template's "[business name]"), each once, in order: a
// bracketed text of two characters or more with a letter in it, not the
// text of a Markdown link.
export function unfilledParts(texts: readonly (string | null | undefined)[]): string[] {
  const found = new Set<string>();
  for (const text of texts) {
    for (const m of (text ?? '').matchAll(/\[([^[\]\n]{2,80})\](?!\()/gu)) {
      if (/\p{L}/u.test(m[1])) found.add(m[0]);
    }
  }
  return [...found];
}

export function agentUnfilledParts(agent: Pick<AgentInput, 'prompt' | 'first_message'>): string[] {
  return unfilledParts([agent.prompt, agent.first_message]);
}
