import { t } from '../../i18n';
import { modeLabel, outcomeLabel, statusLabel } from './labels';

// The result filter's values in menu order: "v:" picks an outcome, the rest
// a status.
export const RESULT_VALUES = ['v:achieved', 'v:partial', 'v:not_achieved', 'v:no_conversation', 'transferred', 'error', 'live', 'resolved', 'hangup'] as const;
export const PERIODS = ['all', 'today', 'yesterday', '7d', '30d'] as const;
export type Period = (typeof PERIODS)[number];

export function resultLabel(value: string): string {
  return value.startsWith('v:') ? outcomeLabel(value.slice(2)) : statusLabel(value);
}

export function resultFilter(value: string): { status?: string; outcome?: string } {
  if (!value) return {};
  return value.startsWith('v:') ? { outcome: value.slice(2) } : { status: value };
}

export interface FilterChoices {
  query: string;
  agentName: string | null;
  result: string;
  mode: string;
  // The period's label, none for any time.
  periodLabel: string | null;
  showTests: boolean;
}

// "search “x” · agent “Ana” · … · without tests".
export function filterDescription(c: FilterChoices): string {
  const parts: string[] = [];
  if (c.query) parts.push(t('calls.filterText.query', { q: c.query }));
  if (c.agentName) parts.push(t('calls.filterText.agent', { name: c.agentName }));
  if (c.result) parts.push(t('calls.filterText.result', { label: resultLabel(c.result) }));
  if (c.mode) parts.push(t('calls.filterText.mode', { label: modeLabel(c.mode) }));
  if (c.periodLabel) parts.push(t('calls.filterText.period', { label: c.periodLabel }));
  parts.push(c.showTests ? t('calls.filterText.withTests') : t('calls.filterText.withoutTests'));
  return parts.join(' · ');
}
