import type { AgentInput } from '../../../core/records';
import { t } from '../../../i18n';

// The words the transcription is told to expect (`advanced.stt_tuning`).
export interface VocabularyTerm {
  text: string;
  boost: number | null;
}

export interface SttTuning {
  vocabulary: VocabularyTerm[];
  denoise: boolean;
  [member: string]: unknown;
}

export const MAX_TERM_CHARS = 60;
export const MAX_TERMS = 100;
export const MAX_SUGGESTIONS = 8;
export const HIGH_WEIGHT = 3;
export const LOW_WEIGHT = 0.5;

export function tuningOf(agent: Pick<AgentInput, 'advanced'>): SttTuning {
  const raw = (agent.advanced?.stt_tuning ?? {}) as Partial<SttTuning>;
  return { ...raw, vocabulary: Array.isArray(raw.vocabulary) ? raw.vocabulary : [], denoise: !!raw.denoise };
}

// Compared without accents, cedillas or commas below, case or outer blanks.
export function normalizeTerm(text: string): string {
  return text
    .replace(/[şș]/g, 's')
    .replace(/[ŞȘ]/g, 'S')
    .replace(/[ţț]/g, 't')
    .replace(/[ŢȚ]/g, 'T')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .trim();
}

// A typed text as terms: split at commas, semicolons and line breaks, blanks
// collapsed, empty pieces dropped.
export function splitTerms(text: string): string[] {
  return text
    .split(/[,;\r\n]+/)
    .map((s) => s.replace(/\s+/g, ' ').trim())
    .filter((s) => s !== '');
}

export interface TermsAdded {
  terms: VocabularyTerm[];
  added: number;
  error: string | null;
}

// Adds the typed terms after the existing ones; a repeat is skipped, a term
// that is too long or one past the limit stops the addition there.
export function addTerms(existing: readonly VocabularyTerm[], text: string): TermsAdded {
  const terms = [...existing];
  const seen = new Set(terms.map((x) => normalizeTerm(x.text)));
  let added = 0;
  for (const piece of splitTerms(text)) {
    if (Array.from(piece).length > MAX_TERM_CHARS) {
      return { terms, added, error: t('editor.engine.vocabulary.tooLong', { term: Array.from(piece).slice(0, 20).join(''), max: MAX_TERM_CHARS }) };
    }
    const key = normalizeTerm(piece);
    if (seen.has(key)) continue;
    if (terms.length >= MAX_TERMS) return { terms, added, error: t('editor.engine.vocabulary.tooMany', { max: MAX_TERMS }) };
    seen.add(key);
    terms.push({ text: piece, boost: null });
    added++;
  }
  return { terms, added, error: null };
}

// Weights reach only Deepgram's keyword models (not nova-3 or flux).
export function weightsAllowed(provider: string, model: string): boolean {
  const m = model.trim().toLowerCase();
  return provider === 'deepgram' && !m.startsWith('nova-3') && !m.startsWith('flux');
}

export type WeightChoice = 'normal' | 'high' | 'low' | 'other';
export function weightChoice(boost: number | null | undefined): WeightChoice {
  if (boost === null || boost === undefined) return 'normal';
  if (boost === HIGH_WEIGHT) return 'high';
  if (boost === LOW_WEIGHT) return 'low';
  return 'other';
}

export function boostOf(choice: WeightChoice, current: number | null): number | null {
  if (choice === 'high') return HIGH_WEIGHT;
  if (choice === 'low') return LOW_WEIGHT;
  if (choice === 'other') return current;
  return null;
}

// How the provider receives the list: the key of its hint, or null.
export function vocabularyHintKey(provider: string, model: string): string | null {
  const m = model.trim().toLowerCase();
  if (provider === 'deepgram') return m.startsWith('nova-3') ? 'deepgramKeyterms' : m.startsWith('flux') ? null : 'deepgramKeywords';
  if (provider === 'gladia') return 'gladia';
  if (provider === 'soniox') return 'soniox';
  if (provider === 'sarvam') return 'sarvam';
  if (provider === 'local_whisper' || provider === 'groq' || provider === 'openai') return 'whisper';
  return null;
}

export const STOP_WORDS: readonly string[] = [
  'agent', 'agentul', 'asistent', 'client', 'clientul', 'clienti', 'clientii', 'firma', 'firmei', 'societatea', 'noi', 'tu',
  'esti', 'vei', 'daca', 'cand', 'nu', 'da', 'bun', 'buna', 'ziua', 'seara', 'dimineata', 'multumesc', 'important', 'reguli',
  'regula', 'exemplu', 'nota', 'romana', 'romania', 'romaniei', 'luni', 'marti', 'miercuri', 'joi', 'vineri', 'sambata',
  'duminica', 'ro', 'ok', 'sms', 'email',
];
const STOP = new Set(STOP_WORDS);
const CONNECTORS = new Set(['de', 'cel', 'lui']);
const GENERIC_NAMES = ['agent', 'agent nou', 'new agent', 'nuovo agente'];

const isCapitalised = (w: string) => /^\p{Lu}/u.test(w);
const isAcronym = (w: string) => /^\p{Lu}{2,6}$/u.test(w);
// What before a word starts a sentence: sentence marks, a colon, a bullet,
// an asterisk or a dash (a closing quote after ".", "!" or "?" holds the mark).
const STARTS_SENTENCE = /[.!?:*•·\-–—]/;

function clean(candidate: string): string {
  return candidate
    .replace(/\s+/g, ' ')
    .replace(/^[\s\p{P}\p{S}]+/u, '')
    .replace(/[\s\p{P}\p{S}]+$/u, '');
}

function usable(candidate: string): boolean {
  const n = Array.from(candidate).length;
  return n >= 2 && n <= MAX_TERM_CHARS && !/[{}[\]<>]/.test(candidate);
}

// Runs of capitalised words in one line (the parts the caller never hears
// already blanked out).
function capitalisedRuns(line: string): string[] {
  const words: { text: string; before: string }[] = [];
  const re = /[\p{L}\p{N}][\p{L}\p{M}\p{N}'’-]*/gu;
  let last = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    words.push({ text: m[0], before: line.slice(last, m.index) });
    last = m.index + m[0].length;
  }
  const out: string[] = [];
  const joined = (k: number) => k < words.length && /^[ \t]+$/.test(words[k].before);
  for (let i = 0; i < words.length; i++) {
    if (!isCapitalised(words[i].text)) continue;
    const run = [words[i].text];
    let j = i;
    for (;;) {
      if (joined(j + 1) && isCapitalised(words[j + 1].text)) {
        run.push(words[++j].text);
      } else if (joined(j + 1) && CONNECTORS.has(words[j + 1].text) && joined(j + 2) && isCapitalised(words[j + 2].text)) {
        run.push(words[j + 1].text, words[j + 2].text);
        j += 2;
      } else break;
    }
    const atStart = i === 0 || STARTS_SENTENCE.test(words[i].before);
    i = j;
    let kept = run;
    let trimmed = false;
    if (atStart && STOP.has(normalizeTerm(run[0]))) {
      kept = run.slice(1);
      while (kept.length && CONNECTORS.has(kept[0])) kept = kept.slice(1);
      trimmed = true;
    }
    if (!kept.length) continue;
    if (kept.length === 1 && ((atStart && !trimmed) || isAcronym(kept[0]))) continue;
    out.push(kept.join(' '));
  }
  return out;
}

// Up to eight words worth recognising, taken from the agent's name and
// instructions, that the list doesn't hold yet.
export function suggestTerms(agent: Pick<AgentInput, 'name' | 'prompt'>, existing: readonly VocabularyTerm[]): string[] {
  const candidates: string[] = [];
  const name = (agent.name ?? '').trim();
  const lowerName = name.toLowerCase();
  if (/\p{Lu}/u.test(name) && !GENERIC_NAMES.some((g) => lowerName.startsWith(g))) candidates.push(name);
  const prompt = agent.prompt ?? '';
  for (const m of prompt.matchAll(/[„“"«]([^„“”"«»\r\n]{2,40})[”“"»]/g)) candidates.push(m[1]);
  for (const raw of prompt.split(/\r?\n/)) {
    if (raw.trimStart().startsWith('#')) continue;
    const line = raw.replace(/\{\{[^}]*\}\}/g, ' | ').replace(/\[[^\]]*\]/g, ' | ');
    candidates.push(...capitalisedRuns(line));
  }
  const taken = new Set(existing.map((x) => normalizeTerm(x.text)));
  const out: string[] = [];
  for (const c of candidates) {
    const text = clean(c);
    if (!usable(text)) continue;
    const key = normalizeTerm(text);
    if (taken.has(key) || STOP.has(key)) continue;
    taken.add(key);
    out.push(text);
    if (out.length === MAX_SUGGESTIONS) break;
  }
  return out;
}
