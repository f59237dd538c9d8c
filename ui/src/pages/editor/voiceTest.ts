import { createStore } from '../../frame/stores';

// The hand-over from the address (`test=voice`) to the test panel: the
// agent whose voice test should start as soon as the panel can.
export const voiceTestRequest = createStore<string | null>(null);

export function requestVoiceTest(agentId: string): void {
  voiceTestRequest.set(agentId);
}

// The panel takes the request for its agent once (true when there was one).
export function takeVoiceTestRequest(agentId: string): boolean {
  if (voiceTestRequest.get() !== agentId) return false;
  voiceTestRequest.set(null);
  return true;
}
