import { command, errorText } from '../../core/api';
import { currentLang, LANGS, t } from '../../i18n';
import type { TestState } from './types';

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
    return { state: 'error', text: errorText(e) };
  }
}

// The line a finished test shows, in the current language.
export function testLineText(test: TestState): string | null {
  if (test.state === 'ok') {
    const detail = test.details?.[LANGS.indexOf(currentLang())] ?? test.detail;
    return t('providers.card.testLine', { detail, ms: test.ms });
  }
  return test.state === 'error' ? test.text : null;
}
