import { t } from '../../../i18n';

// Deepgram's models and the agent's language: which ones would fail on a
// call in Romanian, Italian or Spanish (automatic and English never do).
export type DeepgramProblem = 'english_only' | 'lacks_language';

// The models that do speak these languages, although their names look like
// the English-only families.
const MULTILINGUAL = new Set(['nova-3', 'nova-3-general', 'nova-2', 'nova-2-general']);
// What flux-general-multi understands.
const FLUX_MULTI = new Set(['en', 'es', 'fr', 'de', 'hi', 'ru', 'pt', 'ja', 'it', 'nl']);
const CHECKED = new Set(['ro', 'it', 'es']);

// The primary subtag of an agent language ("ro-RO" → "ro"); "auto" stays.
export function primaryLanguage(language: string | null | undefined): string {
  return (language ?? '').split('-')[0].toLowerCase();
}

export function deepgramProblem(model: string | null | undefined, language: string | null | undefined): DeepgramProblem | null {
  const lang = primaryLanguage(language);
  if (!CHECKED.has(lang)) return null;
  const m = (model ?? '').trim().toLowerCase();
  if (!m) return null;
  if (
    !MULTILINGUAL.has(m) &&
    (m.includes('phonecall') || m.startsWith('nova-3-') || m.startsWith('nova-2-') || m === 'nova' || m.startsWith('nova-general') || m === 'flux-general-en')
  ) {
    return 'english_only';
  }
  if ((m === 'flux-general-multi' && !FLUX_MULTI.has(lang)) || m.startsWith('enhanced') || m.startsWith('base')) return 'lacks_language';
  return null;
}

// The warning the picker shows for the model, or null.
export function deepgramWarning(model: string | null | undefined, language: string | null | undefined): string | null {
  const problem = deepgramProblem(model, language);
  if (!problem) return null;
  const lang = primaryLanguage(language);
  const values = { model: (model ?? '').trim(), language: t(`editor.engine.deepgram.language.${lang}`) };
  const key = problem === 'english_only' ? 'englishOnly' : 'lacks';
  return t(`editor.engine.deepgram.${key}${lang === 'ro' ? 'Ro' : 'Other'}`, values);
}
