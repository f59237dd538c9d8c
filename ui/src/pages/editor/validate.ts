import type { AgentInput } from '../../core/records';
import { t } from '../../i18n';
import type { TabId } from './registry';

export type ErrorMap = Record<string, string>;

export interface FieldError {
  field: string;
  message: string;
  tab: TabId;
}

// One check of the agent: its place in the order, the tab its fields live
// on, and the errors it finds (field → message).
export interface ValidationRule {
  order: number;
  tab: TabId;
  check: (agent: AgentInput) => ErrorMap;
}

const STAGES = ['stt', 'llm', 'tts'] as const;

function finiteIn(v: unknown, min: number, max = Infinity): boolean {
  return typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;
}

const NONE: ErrorMap = {};
const one = (field: string, message: string): ErrorMap => ({ [field]: message });

const rules: ValidationRule[] = [
  {
    order: 1,
    tab: 'general',
    check: (a) => {
      const name = (a.name ?? '').trim();
      if (!name) return one('name', t('editor.validation.nameEmpty'));
      if (Array.from(name).length > 80) return one('name', t('editor.validation.nameLong'));
      return NONE;
    },
  },
  {
    order: 2,
    tab: 'general',
    check: (a) => {
      const out: ErrorMap = {};
      for (const s of STAGES) {
        const st = a[s];
        if (!st || !(st.provider ?? '').trim() || !(st.model ?? '').trim()) out[s] = t('editor.validation.stage');
      }
      return out;
    },
  },
  {
    order: 3,
    tab: 'advanced',
    check: (a) => (finiteIn(a.advanced?.max_duration_s, 1, 86400) ? NONE : one('max_duration_s', t('editor.validation.maxDuration'))),
  },
  {
    order: 4,
    tab: 'advanced',
    check: (a) => (finiteIn(a.advanced?.silence_timeout_s, 1) ? NONE : one('silence_timeout_s', t('editor.validation.silence'))),
  },
  {
    order: 5,
    tab: 'general',
    check: (a) =>
      a.advanced?.transfer_enabled && !(a.advanced.transfer_number ?? '').trim() ? one('transfer_number', t('editor.validation.transferNumber')) : NONE,
  },
];

// Tabs built elsewhere add their own checks (webhook addresses, tools, the
// after-call instruction) in their place in the order.
export function registerValidationRule(rule: ValidationRule): void {
  rules.push(rule);
  rules.sort((x, y) => x.order - y.order);
}

// Every error, in the order of the rules.
export function validateAgent(agent: AgentInput): FieldError[] {
  const out: FieldError[] = [];
  for (const rule of rules) {
    for (const [field, message] of Object.entries(rule.check(agent))) out.push({ field, message, tab: rule.tab });
  }
  return out;
}

// Fields whose errors show before the first save attempt (the name only
// when something is typed).
const EARLY = new Set(['pre_call_url', 'post_call_url']);

export function shownErrors(errors: readonly FieldError[], attempted: boolean, agent: AgentInput): ErrorMap {
  const out: ErrorMap = {};
  for (const e of errors) {
    if (e.field in out) continue;
    const early = EARLY.has(e.field) || (e.field === 'name' && (agent.name ?? '').trim() !== '');
    if (attempted || early) out[e.field] = e.message;
  }
  return out;
}
