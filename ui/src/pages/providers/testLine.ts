import { command, errorText } from '../../core/api';
import { t } from '../../i18n';
import type { TestState } from './types';

// Runs `provider_test` and gives the line the card shows.
export async function runProviderTest(id: string): Promise<TestState> {
  try {
    const r = await command<{ detail: string; latency_ms: number }>('provider_test', { id });
    return { state: 'ok', text: t('providers.card.testLine', { detail: r.detail, ms: Math.round(r.latency_ms) }) };
  } catch (e) {
    return { state: 'error', text: errorText(e) };
  }
}
