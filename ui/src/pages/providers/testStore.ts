import { createStore } from '../../frame/stores';
import { runProviderTest } from './testLine';
import type { TestState } from './types';

// The last key test of each provider, kept beside the provider's status
// while the interface runs: a failed test still shows after leaving the
// page and coming back, until the next test (or the key's removal).
export const providerTests = createStore<Record<string, TestState>>({});
const sequence: Record<string, number> = {};

function put(id: string, state: TestState): void {
  providerTests.set({ ...providerTests.get(), [id]: state });
}

// Tests the provider's key; only the newest test of a provider is kept.
export async function testProvider(id: string): Promise<void> {
  const mine = (sequence[id] ?? 0) + 1;
  sequence[id] = mine;
  const before = providerTests.get()[id];
  put(id, { state: 'testing', before: before?.state === 'ok' || before?.state === 'error' ? before : before?.state === 'testing' ? before.before : undefined });
  const result = await runProviderTest(id);
  if (sequence[id] === mine) put(id, result);
}

// A removed key has no test result; a test still running is dropped.
export function forgetProviderTest(id: string): void {
  sequence[id] = (sequence[id] ?? 0) + 1;
  put(id, { state: 'idle' });
}

export function resetProviderTestsForTests(): void {
  providerTests.set({});
  for (const id of Object.keys(sequence)) delete sequence[id];
}
