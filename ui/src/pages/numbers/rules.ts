// Forwarding rules of the number editor: what blocks each rule, and the
// number it is saved as.
import { t } from '../../i18n';
import { callingCode, normalizeAgainst } from './phone';
import type { AgentBrief, ForwardRule } from './types';

export type RuleProblem = { kind: 'empty' } | { kind: 'invalid' } | { kind: 'duplicate'; n: number } | { kind: 'noAgent' };

// Each rule's first problem, in order: no number, a number that can't be
// read, the same number as an earlier rule, no agent.
export function ruleProblems(rules: ForwardRule[], edited: string): (RuleProblem | null)[] {
  const seen = new Map<string, number>();
  return rules.map((r, i) => {
    if (!r.from.trim()) return { kind: 'empty' };
    const n = normalizeAgainst(r.from, edited);
    if (!n) return { kind: 'invalid' };
    const earlier = seen.get(n);
    if (earlier !== undefined) return { kind: 'duplicate', n: earlier + 1 };
    seen.set(n, i);
    if (!r.agent_id) return { kind: 'noAgent' };
    return null;
  });
}

export function problemText(p: RuleProblem, edited: string): string {
  switch (p.kind) {
    case 'empty':
      return t('numbers.rules.empty');
    case 'invalid':
      return callingCode(edited) ? t('numbers.rules.invalidNational') : t('numbers.rules.invalidIntl');
    case 'duplicate':
      return t('numbers.rules.duplicate', { n: p.n });
    case 'noAgent':
      return t('numbers.rules.noAgent');
  }
}

// Whether a problem marks the number field (all but a missing agent).
export function marksNumber(p: RuleProblem | null): boolean {
  return !!p && p.kind !== 'noAgent';
}

export type AgentTrouble = 'paused' | 'deleted' | null;

export function agentTrouble(id: string | null, agents: AgentBrief[] | undefined): AgentTrouble {
  if (!id || !agents) return null;
  const a = agents.find((x) => x.id === id);
  if (!a) return 'deleted';
  return a.status === 'paused' ? 'paused' : null;
}

// The note under a rule: its problem, else its agent's, else the number it
// is saved as when that differs from the typed text.
export function ruleNote(rule: ForwardRule, problem: RuleProblem | null, edited: string, agents: AgentBrief[] | undefined): { text: string; tone: 'danger' | 'warning' | 'muted' } | null {
  if (problem) return { text: problemText(problem, edited), tone: 'danger' };
  const trouble = agentTrouble(rule.agent_id, agents);
  if (trouble) return { text: t(trouble === 'paused' ? 'numbers.rules.agentPaused' : 'numbers.rules.agentDeleted'), tone: 'warning' };
  const n = normalizeAgainst(rule.from, edited);
  if (n && n !== rule.from) return { text: t('numbers.rules.savedAs', { number: n }), tone: 'muted' };
  return null;
}
