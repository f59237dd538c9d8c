import { beforeEach, describe, expect, it } from 'vitest';
import { numbersCantTake, type CantTakeCalls } from '../core/agentReadiness';
import { availabilityLabel } from '../frame/availabilityView';
import type { Availability } from '../frame/stores';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { numbersLine } from '../pages/dashboard/dashboardText';
import { sharedUseFix } from '../pages/editor/engine/EngineStrip';
import type { StageCheck } from '../pages/editor/engine/stages';

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
});

const openai = (model: string) => ({ kind: 'cloud' as const, provider: 'openai', model, voice: null });

describe('an agent on its backup', () => {
  const known: CantTakeCalls = {
    agents: { a1: { name: 'Old', reason: 'Listens (STT): The model isn’t downloaded.' } },
    onBackup: { a2: { name: 'Ana', reason: 'Thinks (LLM): Takes calls on its backup (Groq): OpenAI\'s key was refused' } },
  };
  const numbers = [{ number_id: 1, agent_id: 'a1' }, { number_id: 2, agent_id: 'a2' }, { number_id: 3, agent_id: null }];

  it('is told apart from one that can\'t take calls, number by number', () => {
    expect(numbersCantTake(numbers, known).map((c) => c.number.number_id)).toEqual([1]);
    expect(numbersCantTake(numbers, known, true)).toEqual([{ number: numbers[1], ...known.onBackup.a2 }]);
    expect(numbersCantTake(numbers, null, true)).toEqual([]);
  });

  it('is named by the pill and the dashboard\'s numbers line while nothing can\'t take calls', () => {
    const online = { level: 'online', takes_calls: true, active_calls: 0, other_devices: 0, numbers: [] } as unknown as Availability;
    expect(availabilityLabel(online, 0, 1)).toEqual({ label: "Online · 1 number's agent on its backup", tone: 'success', pulse: false });
    expect(availabilityLabel(online, 0, 2).label).toBe("Online · 2 numbers' agents on their backups");
    expect(availabilityLabel(online, 1, 1).label).toBe("Online · 1 number's agent can't take calls");
    expect(availabilityLabel(online).label).toBe('Online · receiving calls');
    const assigned = [{ id: '1', agent_id: 'a2' }];
    expect(numbersLine(assigned, 0, 1)).toEqual({ text: '1 number · 1 with an agent assigned · 1 whose agent is on its backup', tone: 'success' });
    expect(numbersLine(assigned, 1, 1)?.tone).toBe('warning');
  });
});

describe('one provider for several stages', () => {
  const check = (stage: StageCheck['stage'], fixes: StageCheck['fixes']): StageCheck => ({ stage, usable: false, problem: 'x', fixes });
  const use = (model: string) => ({ kind: 'use', label: 'Use OpenAI', stage_config: openai(model) });

  it('is offered once when two stages that can\'t run are offered it', () => {
    const shared = sharedUseFix([
      check('stt', [use('whisper-1'), { kind: 'open_local_models', label: 'Download from Local models' }]),
      check('tts', [use('tts-1')]),
    ]);
    expect(shared).toEqual({ label: 'Use OpenAI', stages: [{ stage: 'stt', config: openai('whisper-1') }, { stage: 'tts', config: openai('tts-1') }] });
  });

  it('is not offered for one stage, nor for stages offered different providers', () => {
    expect(sharedUseFix([check('stt', [use('whisper-1')]), check('llm', [{ kind: 'test_key', label: 'Test again' }])])).toBeNull();
    const groq = { kind: 'use', label: 'Use Groq', stage_config: { kind: 'cloud' as const, provider: 'groq', model: 'whisper-large-v3', voice: null } };
    expect(sharedUseFix([check('stt', [groq]), check('tts', [use('tts-1')])])).toBeNull();
  });
});
