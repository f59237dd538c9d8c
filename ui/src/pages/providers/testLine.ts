import { command, errorText, toApiError } from '../../core/api';
import { currentLang, LANGS, t } from '../../i18n';
import type { Provider, TestState } from './types';

interface TestAnswer {
  detail: string;
  // The detail in each interface language, in the order of LANGS.
  details?: string[] | null;
  latency_ms: number;
}

// Runs `provider_test`; the result as the card keeps it.
export async function runProviderTest(id: string): Promise<TestState> {
  try {
    const r = await command<TestAnswer>('provider_test', { id });
    return { state: 'ok', detail: r.detail, details: r.details ?? undefined, ms: Math.round(r.latency_ms) };
  } catch (e) {
    return { state: 'error', text: errorText(e), texts: toApiError(e).messages };
  }
}

// The last test the core keeps for the provider's stored key, as the card
// shows it; idle when there is none.
export function storedTest(p: Provider): TestState {
  const last = p.last_test;
  if (!last) return { state: 'idle' };
  const text = last.texts[LANGS.indexOf('en')] ?? last.texts[0] ?? '';
  if (last.passed) return { state: 'ok', detail: text, details: last.texts, ms: Math.round(last.latency_ms) };
  return { state: 'error', text, texts: last.texts };
}

// What a card shows: the test of this session when there is one, else the
// stored one; and the finished test its badge tells (the one before, while
// a test runs).
export function cardTests(p: Provider, test: TestState): { shown: TestState; done: TestState } {
  const stored = storedTest(p);
  const shown = test.state === 'idle' ? stored : test;
  return { shown, done: shown.state === 'testing' ? (shown.before ?? stored) : shown };
}

// The line a finished test shows, in the current language.
export function testLineText(test: TestState): string | null {
  if (test.state === 'ok') {
    const detail = test.details?.[LANGS.indexOf(currentLang())] ?? test.detail;
    return t('providers.card.testLine', { detail, ms: test.ms });
  }
  return test.state === 'error' ? (test.texts?.[LANGS.indexOf(currentLang())] ?? test.text) : null;
}
