import { parseDecimal } from '../../core/format';
import type { PricingRate } from '../../core/settings';

export const RETENTION_CHOICES = [7, 30, 90, 180, 365, 0] as const;

// The retention values offered: a stored value outside the choices first.
export function retentionOptions(stored: number): number[] {
  return (RETENTION_CHOICES as readonly number[]).includes(stored) ? [...RETENTION_CHOICES] : [stored, ...RETENTION_CHOICES];
}

// A port typed as digits: valid from 1024 to 65535.
export function portValid(text: string): boolean {
  if (!/^\d+$/.test(text)) return false;
  const n = Number(text);
  return n >= 1024 && n <= 65535;
}

export function digitsOnly(text: string): string {
  return text.replace(/\D+/g, '');
}

// A non-blank public URL must be https:// followed by non-space characters.
export function publicUrlValid(text: string): boolean {
  const s = text.trim();
  return s === '' || /^https:\/\/\S+$/.test(s);
}

// The time-zone choices: the stored zone stays selectable when the list
// lacks it.
export function zoneOptions(stored: string, zones: string[] | null): string[] {
  const list = zones ?? [];
  if (stored && stored !== 'auto' && !list.includes(stored)) return [stored, ...list];
  return list;
}

export interface RateRow {
  provider: string;
  model: string;
  stage: PricingRate['stage'];
  unit: PricingRate['unit'];
  price: string;
}

export function rowsFromRates(rates: PricingRate[] | null | undefined): RateRow[] {
  return (rates ?? []).map((r) => ({ provider: r.provider, model: r.model, stage: r.stage, unit: r.unit, price: String(r.usd) }));
}

export function rowValid(r: RateRow): boolean {
  const usd = parseDecimal(r.price);
  return r.provider.trim() !== '' && r.model.trim() !== '' && Number.isFinite(usd) && usd >= 0;
}

// The rows as the settings store them: trimmed, prices as numbers (a comma
// read as the decimal point).
export function ratesFromRows(rows: RateRow[]): PricingRate[] {
  return rows.map((r) => ({
    provider: r.provider.trim(),
    model: r.model.trim(),
    stage: r.stage,
    unit: r.unit,
    usd: parseDecimal(r.price),
  }));
}

// Rows added for a configured provider that no row names.
export function suggestedRows(provider: string, stages: { llm?: boolean; stt?: boolean; tts?: boolean }): RateRow[] {
  const out: RateRow[] = [];
  if (stages.llm) {
    out.push({ provider, model: '*', stage: 'llm', unit: 'input_mtok', price: '' });
    out.push({ provider, model: '*', stage: 'llm', unit: 'output_mtok', price: '' });
  }
  if (stages.stt) out.push({ provider, model: '*', stage: 'stt', unit: 'minute', price: '' });
  if (stages.tts) out.push({ provider, model: '*', stage: 'tts', unit: 'mchar', price: '' });
  return out;
}
