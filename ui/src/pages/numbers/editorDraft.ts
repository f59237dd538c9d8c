// The number editor's working copy, what blocks saving it, and the patch of
// the parts that changed.
import { t } from '../../i18n';
import { cleanNumber, isInternational } from './phone';
import { ruleProblems } from './rules';
import type { Schedule } from './schedule';
import type { ForwardRules, PhoneNumber } from './types';

export interface Draft {
  agent_id: string | null;
  route: string;
  schedule: Schedule;
  fallback: string;
  forward: ForwardRules;
}

export function draftOf(n: PhoneNumber): Draft {
  return {
    agent_id: n.agent_id ?? null,
    route: n.route,
    schedule: {
      always_on: !!n.schedule?.always_on,
      name: n.schedule?.name ?? '',
      intervals: (n.schedule?.intervals ?? []).map((i) => ({ ...i })),
    },
    fallback: n.fallback_number ?? '',
    forward: {
      rules: (n.forward_rules?.rules ?? []).map((r) => ({ ...r })),
      unknown_agent_id: n.forward_rules?.unknown_agent_id ?? null,
    },
  };
}

export const isTrunkNumber = (n: PhoneNumber) => n.provider === 'sip';

export function fallbackInvalid(d: Draft): boolean {
  const f = d.fallback.trim();
  return f !== '' && !isInternational(cleanNumber(f));
}

export function scheduleWithoutHours(s: Schedule): boolean {
  return !s.always_on && s.intervals.length === 0;
}

export function saveBlocked(n: PhoneNumber, d: Draft): boolean {
  if (ruleProblems(d.forward.rules, n.e164).some((p) => p !== null)) return true;
  if (scheduleWithoutHours(d.schedule)) return true;
  return !isTrunkNumber(n) && fallbackInvalid(d);
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Only the parts that changed; the schedule name trimmed ("Schedule" when
// blank); the fallback trimmed or none, never for a trunk number.
export function editorPatch(n: PhoneNumber, d: Draft): Record<string, unknown> {
  const base = draftOf(n);
  const patch: Record<string, unknown> = {};
  if (d.agent_id !== base.agent_id) patch.agent_id = d.agent_id;
  if (!same(d.schedule, base.schedule)) patch.schedule = { ...d.schedule, name: d.schedule.name.trim() || t('numbers.schedule.defaultName') };
  if (!isTrunkNumber(n) && d.fallback.trim() !== base.fallback.trim()) patch.fallback_number = d.fallback.trim() || null;
  if (!same(d.forward, base.forward)) patch.forward_rules = d.forward;
  return patch;
}

export function routeChanged(n: PhoneNumber, d: Draft): boolean {
  return n.provider === 'twilio' && d.route !== n.route;
}
