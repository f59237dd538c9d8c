import { agentInputOf, type AgentInput, type AgentRecord } from '../../core/records';

// The editor's two copies: the agent as last loaded or saved, and as edited.
export interface Copies {
  saved: AgentInput | null;
  working: AgentInput | null;
}

export const NO_COPIES: Copies = { saved: null, working: null };

// Dirty when both exist and their JSON texts differ.
export function isDirty(c: Copies): boolean {
  return !!c.saved && !!c.working && JSON.stringify(c.saved) !== JSON.stringify(c.working);
}

// A copy of the agent arrived (load, reload, save): it becomes the saved
// copy, and the working copy too unless that holds unsaved edits.
export function receive(c: Copies, record: AgentRecord | AgentInput): Copies {
  const input = agentInputOf(record);
  return { saved: input, working: isDirty(c) ? c.working : input };
}

// After a save the core's answer replaces both.
export function replaceBoth(record: AgentRecord | AgentInput): Copies {
  const input = agentInputOf(record);
  return { saved: input, working: input };
}

// A save of `sent` answered: the answer is the saved copy, and the working
// copy too unless it was edited since (an answer that came late).
export function savedLater(c: Copies, sent: AgentInput, record: AgentRecord | AgentInput): Copies {
  const input = agentInputOf(record);
  const same = !c.working || JSON.stringify(c.working) === JSON.stringify(sent);
  return { saved: input, working: same ? input : c.working };
}

// The members of `now` that differ from `sent`: what was edited after a
// save was sent, carried over to the copy its answer brings.
export function editedSince(sent: AgentInput, now: AgentInput): Partial<AgentInput> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(now) as (keyof AgentInput)[]) {
    if (JSON.stringify(now[key]) !== JSON.stringify(sent[key])) out[key] = now[key];
  }
  return out as Partial<AgentInput>;
}

// Edits handed from a new agent's editor to the editor of the agent its
// create made (the page changes while the person may still be typing).
const handed = new Map<string, Partial<AgentInput>>();
export function handEdits(route: string, edits: Partial<AgentInput>): void {
  if (Object.keys(edits).length) handed.set(route, edits);
  else handed.delete(route);
}
// The edits handed to `route` (once: they are taken), or null.
export function takeHandedEdits(route: string): Partial<AgentInput> | null {
  const got = handed.get(route) ?? null;
  handed.delete(route);
  return got;
}

export function edit(c: Copies, change: (draft: AgentInput) => AgentInput): Copies {
  return c.working ? { ...c, working: change(c.working) } : c;
}

export function discard(c: Copies): Copies {
  return { ...c, working: c.saved };
}

// Edits of nested members, keeping the others (and their order).
export function withAdvanced(a: AgentInput, patch: Partial<AgentInput['advanced']>): AgentInput {
  return { ...a, advanced: { ...a.advanced, ...patch } };
}

export function withConversation(a: AgentInput, patch: Partial<AgentInput['advanced']['conversation']>): AgentInput {
  return withAdvanced(a, { conversation: { ...a.advanced.conversation, ...patch } });
}

export function withMemory(a: AgentInput, patch: Partial<AgentInput['advanced']['caller_memory']>): AgentInput {
  return withAdvanced(a, { caller_memory: { ...a.advanced.caller_memory, ...patch } });
}

export function withPrivacy(a: AgentInput, patch: Partial<AgentInput['privacy']>): AgentInput {
  return { ...a, privacy: { ...a.privacy, ...patch } };
}
