import { t } from '../../i18n';

// What people paste: zero-width characters and no-break spaces go, then the
// quotes a chat or a document wrapped the key in, with the spaces between
// them, from both ends until neither is left (as the core cleans it).
const INVISIBLE = /[\u200B-\u200D\u2060\uFEFF\u00A0\u202F\u2007]/g;
const WRAPPING = /^["'`„“”«»\s]+|["'`„“”«»\s]+$/g;

export function keyClean(raw: string): string {
  return raw.replace(INVISIBLE, '').replace(WRAPPING, '');
}

// The providers' published key prefixes, most specific first where two
// share a beginning ("sk_car_" before "sk_", "sk-ant-" before "sk-").
// `label` is the name a warning gives (a key in the dictionary when it is
// not one provider's name).
interface KnownPrefix {
  prefix: string;
  owners: string[];
  label: string;
  labelKey?: string;
}

export const KNOWN_PREFIXES: readonly KnownPrefix[] = [
  { prefix: 'sk-ant-', owners: ['anthropic'], label: 'Anthropic' },
  { prefix: 'sk-or-', owners: ['openrouter'], label: 'OpenRouter' },
  { prefix: 'gsk_', owners: ['groq'], label: 'Groq' },
  { prefix: 'xai-', owners: ['xai'], label: 'xAI (Grok)' },
  { prefix: 'AIza', owners: ['gemini'], label: 'Google Gemini' },
  { prefix: 'sk_car_', owners: ['cartesia'], label: 'Cartesia' },
  { prefix: 'sk_', owners: ['elevenlabs'], label: 'ElevenLabs' },
  { prefix: 'sk-', owners: ['openai', 'deepseek'], label: 'OpenAI or DeepSeek', labelKey: 'providers.check.openaiOrDeepseek' },
];

// The beginnings a provider's own keys have, and the example shown.
export const OWN_PREFIXES: Readonly<Record<string, { prefixes: string[]; example: string }>> = {
  openai: { prefixes: ['sk-'], example: 'sk-' },
  deepseek: { prefixes: ['sk-'], example: 'sk-' },
  anthropic: { prefixes: ['sk-ant-'], example: 'sk-ant-' },
  groq: { prefixes: ['gsk_'], example: 'gsk_' },
  gemini: { prefixes: ['AIza'], example: 'AIza' },
  cartesia: { prefixes: ['sk_car_'], example: 'sk_car_' },
};

const WEB = /^https?:\/\//i;
const DOMAIN = /\.(com|io|ai|org|net)(\/|$)/i;

// The first thing wrong with a cleaned key for this provider, as the
// warning to show; null when it looks right.
export function keyCheck(providerId: string, providerName: string, key: string): string | null {
  const provider = providerName;
  if (WEB.test(key) || DOMAIN.test(key)) return t('providers.check.address', { provider });
  if (/\s/.test(key)) return t('providers.check.spaces');
  if (key.includes('/')) return t('providers.check.slash');
  const own = OWN_PREFIXES[providerId];
  const other = KNOWN_PREFIXES.find((k) => !k.owners.includes(providerId) && key.startsWith(k.prefix));
  if (other) {
    const covered = own?.prefixes.some((p) => p.length >= other.prefix.length && key.startsWith(p));
    if (!covered) {
      return t('providers.check.foreign', { other: other.labelKey ? t(other.labelKey) : other.label, prefix: other.prefix, provider });
    }
  }
  if (own && !own.prefixes.some((p) => key.startsWith(p))) return t('providers.check.prefix', { provider, example: own.example });
  if (key.length < 20) return t('providers.check.short');
  return null;
}
