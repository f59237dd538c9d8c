import { modelName } from '../../core/localNames';
import type { NumberRecord, StageConfig } from '../../core/records';
import { plural, t } from '../../i18n';

// The editor's route of an agent.
export function editorPath(id: string): string {
  return `/agents/${encodeURIComponent(id)}`;
}

// The numbers assigned to an agent, in the order number_list gives them.
export function numbersOf(agentId: string, numbers: readonly NumberRecord[] | undefined): string[] {
  return (numbers ?? []).filter((n) => n.agent_id === agentId).map((n) => n.e164);
}

// "No number", the number, or the first one and "+N" for the others.
export function numbersLine(list: readonly string[]): string {
  if (!list.length) return t('agents.card.noNumber');
  if (list.length === 1) return list[0];
  return `${list[0]} +${list.length - 1}`;
}

// A local Supertonic voice is a digit: 0–4 the women's voices, 5–9 the men's.
export function voiceLabel(stage: Pick<StageConfig, 'kind' | 'provider' | 'voice'>): string | null {
  const v = stage.voice;
  if (!v) return null;
  if (stage.kind === 'local' && stage.provider === 'local_supertonic' && /^[0-9]$/.test(v)) {
    const d = Number(v);
    return d < 5 ? t('agents.card.femaleVoice', { n: d + 1 }) : t('agents.card.maleVoice', { n: d - 4 });
  }
  return v;
}

// The model's display name: the local catalogue's name, else the id, else "—".
export function modelLabel(stage: Pick<StageConfig, 'kind' | 'model'>, localNames: Record<string, string>): string {
  const id = stage.model?.trim();
  if (!id) return t('common.state.none');
  return (stage.kind === 'local' ? modelName(localNames, id) : id) ?? id;
}

export interface TodayFigure {
  agent_id: string;
  count: number;
  people: number;
}

// "{n} calls today", with " · {n} people" when some callers rang more than once.
export function callsTodayText(f: TodayFigure | undefined): string {
  const count = f?.count ?? 0;
  const people = f?.people ?? 0;
  const base = plural('agents.card.callsToday', count);
  return people > 0 && people < count ? `${base} · ${plural('common.counts.people', people)}` : base;
}

// The deletion question's text, naming the numbers that lose their agent.
export function deleteAgentText(numbers: readonly string[]): string {
  const base = t('agents.delete.body');
  if (!numbers.length) return base;
  return `${base} ${plural('agents.delete.numbers', numbers.length, { list: numbers.join(', ') })}`;
}
