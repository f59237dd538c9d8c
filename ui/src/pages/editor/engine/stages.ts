import type { AgentInput, StageConfig, StageKind } from '../../../core/records';
import type { PricingRate } from '../../../core/settings';
import { formatNumber, t } from '../../../i18n';
import { primaryLanguage } from './deepgram';

export type Stage = 'stt' | 'llm' | 'tts';
export const STAGES: readonly Stage[] = ['stt', 'llm', 'tts'];

// An entry of provider_list (the members the picker reads).
export interface ProviderEntry {
  id: string;
  name: string;
  group?: string;
  capabilities?: Partial<Record<Stage, boolean>>;
  configured?: boolean;
  coming_soon?: boolean;
  requires_key?: boolean;
  auth?: string;
  without_romanian?: string[];
  // The last test of the stored key; `refused` the status with which the
  // provider turned the key down, when it did.
  last_test?: { passed?: boolean; refused?: number | null } | null;
}

export interface ModelEntry {
  id: string;
  name?: string;
  description?: string | null;
}

export interface StageFix {
  kind: string;
  label: string;
  stage_config?: StageConfig | null;
}

export interface StageCheck {
  stage: Stage;
  usable: boolean;
  problem?: string | null;
  fixes?: StageFix[];
  // Usable through a backup: which one takes the calls, and why.
  backup?: string | null;
}

export const CHATGPT = 'chatgpt';

export const LOCAL_DEFAULTS: Record<Stage, string> = { stt: 'local_whisper', llm: 'local_openai', tts: 'local_piper' };

// A local voice model's engine follows its id.
export function localTtsProvider(modelId: string): string {
  if (modelId.startsWith('supertonic')) return 'local_supertonic';
  if (modelId.startsWith('kokoro')) return 'local_kokoro';
  return 'local_piper';
}

export function isRomanian(language: string | null | undefined): boolean {
  return primaryLanguage(language) === 'ro';
}

export function lacksRomanian(p: ProviderEntry, stage: Stage): boolean {
  return (p.without_romanian ?? []).includes(stage);
}

export type CostClass = 'local' | 'cheap' | 'pricey';
const CHEAP = new Set(['azure_speech', 'gemini', 'openai']);
const PRICEY = new Set(['elevenlabs', 'deepgram', 'cartesia', 'rime', 'sarvam']);
export function costClass(provider: string): CostClass | null {
  if (provider.startsWith('local_')) return 'local';
  if (CHEAP.has(provider)) return 'cheap';
  if (PRICEY.has(provider)) return 'pricey';
  return null;
}

export function costClassText(provider: string): string | null {
  const c = costClass(provider);
  return c ? t(`editor.engine.cost.${c}`) : null;
}

// The cloud providers the picker offers for a stage: configured, then not
// configured, then coming soon; for a Romanian agent those with Romanian
// first within each; otherwise the core's order. A backup offers only
// configured providers that work now.
export function offeredProviders(list: readonly ProviderEntry[], stage: Stage, backup: boolean, language: string): ProviderEntry[] {
  const rank = (p: ProviderEntry) => (p.coming_soon ? 2 : p.configured ? 0 : 1);
  const ro = isRomanian(language);
  return list
    .map((p, i) => ({ p, i }))
    .filter(({ p }) => p.group !== 'local' && !p.id.startsWith('local_') && !!p.capabilities?.[stage])
    .filter(({ p }) => !backup || (p.configured && !p.coming_soon))
    .sort((a, b) => rank(a.p) - rank(b.p) || (ro ? Number(lacksRomanian(a.p, stage)) - Number(lacksRomanian(b.p, stage)) : 0) || a.i - b.i)
    .map(({ p }) => p);
}

// The provider kept when the picker opens on the cloud: the current one
// when offered, else the first configured that works, else the first that
// works.
export function chosenProvider(offered: readonly ProviderEntry[], current: string): string {
  if (offered.some((p) => p.id === current && !p.coming_soon)) return current;
  return (offered.find((p) => p.configured && !p.coming_soon) ?? offered.find((p) => !p.coming_soon))?.id ?? '';
}

// A provider's line in the list.
export function providerLabel(p: ProviderEntry, stage: Stage): string {
  let text: string;
  if (p.coming_soon) text = t('editor.engine.provider.comingSoon', { name: p.name });
  else if (p.auth === 'chatgpt') text = t(p.configured ? 'editor.engine.provider.connected' : 'editor.engine.provider.notConnected', { name: p.name });
  else if (p.configured && typeof p.last_test?.refused === 'number') text = t('editor.engine.provider.keyRefused', { name: p.name });
  else text = t(p.configured ? 'editor.engine.provider.keySaved' : 'editor.engine.provider.noKey', { name: p.name });
  if (lacksRomanian(p, stage)) text += t('editor.engine.provider.noRomanian');
  if (stage === 'tts') {
    const c = costClassText(p.id);
    if (c) text += ` · ${c}`;
  }
  return text;
}

// The rate for a provider, model and unit: the model's own, else the
// provider's rate for any model ("*" or empty), as the core reckons costs.
export function findRate(pricing: readonly PricingRate[] | null | undefined, provider: string, model: string, stage: Stage, unit: PricingRate['unit']): PricingRate | null {
  let any: PricingRate | null = null;
  for (const r of pricing ?? []) {
    if (r.provider !== provider || r.stage !== stage || r.unit !== unit) continue;
    if (r.model === model) return r;
    if (!any && (r.model === '' || r.model === '*')) any = r;
  }
  return any;
}

// "$" and the amount: below 0.1 up to four decimals without trailing
// zeros, else two.
export function rateAmount(usd: number): string {
  const small = Math.abs(usd) < 0.1;
  return `$${formatNumber(usd, { minimumFractionDigits: small ? 0 : 2, maximumFractionDigits: small ? 4 : 2, useGrouping: false })}`;
}

const UNITS: readonly PricingRate['unit'][] = ['minute', 'input_mtok', 'output_mtok', 'mchar'];

// A model's rates in the list, joined by " · "; null when none is known.
export function modelRatesText(pricing: readonly PricingRate[] | null | undefined, provider: string, model: string, stage: Stage): string | null {
  const parts: string[] = [];
  for (const unit of UNITS) {
    const r = findRate(pricing, provider, model, stage, unit);
    if (r) parts.push(`${rateAmount(r.usd)}${t(`editor.engine.rate.${unit}`)}`);
  }
  return parts.length ? parts.join(' · ') : null;
}

// The dollars a minute of the three stages cost, local stages and the
// ChatGPT account counting nothing; null when a paid stage has no
// per-minute rate.
export function costPerMinute(agent: Pick<AgentInput, Stage>, pricing: readonly PricingRate[] | null | undefined): number | null {
  let sum = 0;
  for (const s of STAGES) {
    const st = agent[s];
    if (!st || st.kind === 'local' || st.provider === CHATGPT) continue;
    const r = findRate(pricing, st.provider, st.model, s, 'minute');
    if (!r) return null;
    sum += r.usd;
  }
  return sum;
}

export interface CallEngineStage {
  kind?: StageKind | null;
  local?: boolean | null;
  provider?: string | null;
  model?: string | null;
}

export interface LatencyCall {
  engine?: Partial<Record<Stage, CallEngineStage | null>> | null;
  latency?: { stt_ms?: number | null; llm_ms?: number | null; tts_ms?: number | null } | null;
}

function kindOf(s: CallEngineStage): StageKind | null {
  if (s.kind === 'local' || s.kind === 'cloud') return s.kind;
  if (typeof s.local === 'boolean') return s.local ? 'local' : 'cloud';
  return null;
}

const isMs = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The mean of the three stage latencies over the calls that ran on the same
// engine as the working copy, rounded; null without such calls.
export function latencyMean(calls: readonly LatencyCall[], agent: Pick<AgentInput, Stage>): number | null {
  let sum = 0;
  let n = 0;
  for (const c of calls) {
    const same = STAGES.every((s) => {
      const e = c.engine?.[s];
      const w = agent[s];
      return !!e && !!w && kindOf(e) === w.kind && e.provider === w.provider && e.model === w.model;
    });
    const l = c.latency;
    if (!same || !l || !isMs(l.stt_ms) || !isMs(l.llm_ms) || !isMs(l.tts_ms)) continue;
    sum += l.stt_ms + l.llm_ms + l.tts_ms;
    n++;
  }
  return n ? Math.round(sum / n) : null;
}

// The key whose change asks the core about readiness again.
export function engineKey(agent: Pick<AgentInput, Stage | 'language'> & { fallbacks?: unknown; fallback_local?: unknown }): string {
  return JSON.stringify([agent.stt, agent.llm, agent.tts, agent.language, agent.fallbacks, agent.fallback_local]);
}

// Whether a backup differs from the main stage in provider, model and voice.
export function sameStage(a: StageConfig | null | undefined, b: StageConfig | null | undefined): boolean {
  if (!a || !b) return false;
  return a.provider === b.provider && a.model.trim() === b.model.trim() && (a.voice ?? '').trim() === (b.voice ?? '').trim();
}
