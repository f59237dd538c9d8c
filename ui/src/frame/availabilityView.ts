import { plural, t } from '../i18n';
import type { Availability, AvailabilityNumber } from './stores';

export type Tone = 'neutral' | 'success' | 'warning' | 'danger';

// Whether the number's agent would answer if it could: a number off anyway
// (paused, out of hours, without agent) doesn't count among those whose
// agent can't take calls.
export function agentWouldAnswer(n: AvailabilityNumber): boolean {
  return n.state !== 'paused' && n.state !== 'no_agent';
}

// Label and tone of the indicator: the first rule that applies. `cantTake`
// counts the numbers whose agent can't take calls.
export function availabilityLabel(a: Availability | null, cantTake = 0, onBackup = 0): { label: string; tone: Tone; pulse: boolean } {
  if (!a) return { label: t('layout.availability.checking'), tone: 'neutral', pulse: false };
  if (a.active_calls > 0) {
    return {
      label: plural('layout.availability.onCall', a.active_calls),
      tone: a.level === 'online' && a.takes_calls ? 'success' : 'warning',
      pulse: true,
    };
  }
  if (!a.takes_calls) return { label: t('layout.availability.off'), tone: 'neutral', pulse: false };
  switch (a.level) {
    case 'online':
      if (cantTake > 0) return { label: plural('layout.availability.onlineCantTake', cantTake), tone: 'warning', pulse: false };
      if (onBackup > 0) return { label: plural('layout.availability.onlineOnBackup', onBackup), tone: 'success', pulse: false };
      return a.other_devices > 0
        ? { label: t('layout.availability.onlineOther'), tone: 'warning', pulse: false }
        : { label: t('layout.availability.online'), tone: 'success', pulse: false };
    case 'offline':
      return { label: t('layout.availability.offline'), tone: 'danger', pulse: false };
    case 'partial':
      return { label: t('layout.availability.partial'), tone: 'warning', pulse: false };
    case 'connecting':
      return { label: t('layout.availability.connecting'), tone: 'warning', pulse: true };
    default:
      return { label: t('layout.availability.unconfigured'), tone: 'neutral', pulse: false };
  }
}

// Numbers with an agent first when any has one; otherwise as given.
export function orderNumbers(numbers: AvailabilityNumber[]): AvailabilityNumber[] {
  if (!numbers.some((n) => n.state !== 'no_agent')) return numbers;
  return [...numbers.filter((n) => n.state !== 'no_agent'), ...numbers.filter((n) => n.state === 'no_agent')];
}

export const NUMBER_TONE: Record<AvailabilityNumber['state'], Tone> = {
  ready: 'success',
  connecting: 'warning',
  down: 'danger',
  paused: 'neutral',
  no_agent: 'neutral',
};
