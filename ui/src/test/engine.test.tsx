import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetLocalNamesForTests } from '../core/localNames';
import type { AgentInput, AgentRecord, StageConfig } from '../core/records';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { EditorPage } from '../pages/editor/EditorPage';
import { deepgramProblem, deepgramWarning } from '../pages/editor/engine/deepgram';
import { stageSummary } from '../pages/editor/engine/EngineStrip';
import { LanguageDialog } from '../pages/editor/engine/LanguageDialog';
import { addableLanguages, applyLanguages, languageSummary, profileLines, withMainLanguage, type LanguageProfile } from '../pages/editor/engine/languages';
import { sampleKey, sampleText, setSampleOutputForTests } from '../pages/editor/engine/samples';
import { speedNote, speedShown } from '../pages/editor/engine/SpeedSlider';
import { StagePicker, type PickerResult, type StagePickerProps } from '../pages/editor/engine/StagePicker';
import {
  chosenProvider, costPerMinute, latencyMean, localTtsProvider, modelRatesText, offeredProviders, providerLabel, rateAmount, type ProviderEntry,
} from '../pages/editor/engine/stages';
import { addTerms, normalizeTerm, splitTerms, suggestTerms, weightsAllowed, type VocabularyTerm } from '../pages/editor/engine/terms';
import { filterVoices, sortVoices } from '../pages/editor/engine/Voices';
import { choose, click, installBridge, key, mount, unmountAll, settle, typeInto, type FakeBridge } from './fakeBridge';
import { BLANK_AGENT } from './fixtures/blankAgent';

function agentInput(over: Partial<AgentInput> = {}): AgentInput {
  return { ...structuredClone(BLANK_AGENT), ...over } as unknown as AgentInput;
}
const cloud = (provider: string, model: string, voice: string | null = null): StageConfig => ({ kind: 'cloud', provider, model, voice });
const local = (provider: string, model: string, voice: string | null = null): StageConfig => ({ kind: 'local', provider, model, voice });

let bridge: FakeBridge;

const PROVIDERS: ProviderEntry[] = [
  { id: 'local_whisper', name: 'Whisper', group: 'local', capabilities: { stt: true }, configured: true },
  { id: 'openai', name: 'OpenAI', group: 'llm', capabilities: { stt: true, llm: true, tts: true }, configured: true, requires_key: true },
  { id: 'deepgram', name: 'Deepgram', group: 'speech', capabilities: { stt: true, tts: true }, configured: false, requires_key: true, without_romanian: ['tts'] },
  { id: 'elevenlabs', name: 'ElevenLabs', group: 'speech', capabilities: { tts: true }, configured: true, requires_key: true },
  { id: 'cartesia', name: 'Cartesia', group: 'speech', capabilities: { tts: true }, configured: false, requires_key: true, without_romanian: ['tts'] },
  { id: 'chatgpt', name: 'ChatGPT', group: 'llm', capabilities: { llm: true }, configured: false, auth: 'chatgpt' },
  { id: 'soniox', name: 'Soniox', group: 'speech', capabilities: { stt: true }, coming_soon: true },
];

async function setup(settings: Record<string, unknown> = {}) {
  bridge = installBridge();
  bridge.on('settings_init_language', () => ({ language: 'en', theme: 'light', timezone: 'Europe/Bucharest', pricing: [], ...settings }));
  bridge.on('provider_list', () => PROVIDERS);
  bridge.on('provider_models', ({ id }) =>
    id === 'deepgram'
      ? [{ id: 'nova-3', name: 'Nova 3' }, { id: 'nova-2', name: 'Nova 2' }, { id: 'nova-2-phonecall', name: 'Nova 2 phone call' }]
      : [{ id: 'gpt-4o-mini-tts', name: 'gpt-4o-mini-tts' }, { id: 'tts-1', name: 'tts-1' }],
  );
  await loadSettings();
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetLocalNamesForTests();
  localStorage.clear();
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  setBridge(null);
  setSampleOutputForTests(null);
  document.body.innerHTML = '';
});

function dialog(): HTMLElement {
  const all = document.querySelectorAll<HTMLElement>('[role="dialog"]');
  return all[all.length - 1];
}
function button(root: ParentNode, text: string): HTMLButtonElement {
  const b = Array.from(root.querySelectorAll('button')).find(
    (x) => x.textContent?.trim() === text || x.getAttribute('aria-label') === text || x.querySelector('.model-name')?.textContent === text,
  );
  if (!b) throw new Error(`no button "${text}"`);
  return b as HTMLButtonElement;
}
function field(root: ParentNode, label: string): HTMLInputElement {
  const l = Array.from(root.querySelectorAll('label')).find((x) => x.textContent?.trim() === label);
  if (!l) throw new Error(`no label "${label}"`);
  return document.getElementById(l.getAttribute('for')!) as HTMLInputElement;
}

async function picker(props: Partial<StagePickerProps> & Pick<StagePickerProps, 'stage' | 'initial'>) {
  const saved: PickerResult[] = [];
  const m = await mount(
    <StagePicker open mode="primary" agent={agentInput({ language: 'ro-RO' })} onSave={(r) => saved.push(r)} onClose={() => undefined} {...props} />,
  );
  await settle();
  return { m, saved };
}

describe('Deepgram and the agent language', () => {
  it('flags English-only and missing-language models in Romanian, Italian and Spanish; auto and English skip', () => {
    const table: [string, string | null][] = [
      ['nova-3', null], ['nova-3-general', null], ['nova-2', null], ['nova-2-general', null], [' Nova-2 ', null],
      ['nova-2-phonecall', 'english_only'], ['nova-phonecall', 'english_only'], ['nova-3-medical', 'english_only'], ['nova-2-meeting', 'english_only'],
      ['nova', 'english_only'], ['nova-general', 'english_only'], ['flux-general-en', 'english_only'],
      ['enhanced-general', 'lacks_language'], ['base', 'lacks_language'], ['whisper-large', null],
    ];
    for (const lang of ['ro-RO', 'it-IT', 'es-ES']) {
      for (const [model, want] of table) expect(deepgramProblem(model, lang), `${model} ${lang}`).toBe(want);
    }
    expect(deepgramProblem('flux-general-multi', 'ro-RO')).toBe('lacks_language');
    expect(deepgramProblem('flux-general-multi', 'it-IT')).toBeNull();
    expect(deepgramProblem('flux-general-multi', 'es-ES')).toBeNull();
    for (const lang of ['auto', 'en-US']) for (const [model] of table) expect(deepgramProblem(model, lang)).toBeNull();
  });

  it('names the language; the Romanian texts end with the telephony note', () => {
    expect(deepgramWarning('nova-2-phonecall', 'ro-RO')).toBe(
      "The model “nova-2-phonecall” only supports English: during a call, transcription will fail (or switch to the local backup, if it's on). For Romanian choose nova-3 (or nova-2); Deepgram has no telephony model for Romanian.",
    );
    expect(deepgramWarning('base', 'it-IT')).toBe(
      "The model “base” doesn't support Italian: during a call, transcription will fail (or switch to the local backup, if it's on). For Italian choose nova-3 (or nova-2).",
    );
    expect(deepgramWarning('nova-2', 'es-ES')).toBeNull();
  });
});

describe('words to recognise', () => {
  it('"Strada Lungă, Piața Mare" adds two terms; the same again adds none', () => {
    const first = addTerms([], 'Strada Lungă, Piața Mare');
    expect(first.terms.map((x) => x.text)).toEqual(['Strada Lungă', 'Piața Mare']);
    const again = addTerms(first.terms, 'strada lunga;  PIATA   mare');
    expect([again.added, again.error, again.terms.length]).toEqual([0, null, 2]);
  });

  it('splits, normalises and stops at 60 characters or 100 terms', () => {
    expect(splitTerms(' a ,b;c\n\n d   e ')).toEqual(['a', 'b', 'c', 'd e']);
    expect(normalizeTerm(' Ştefan Ţiriac Șoseaua ')).toBe('stefan tiriac soseaua');
    const long = 'x'.repeat(61);
    const r = addTerms([], `Unu, ${long}, Doi`);
    expect(r.terms.map((x) => x.text)).toEqual(['Unu']);
    expect(r.error).toBe(`“${'x'.repeat(20)}…” is over 60 characters.`);
    const full: VocabularyTerm[] = Array.from({ length: 100 }, (_, i) => ({ text: `t${i}`, boost: null }));
    expect(addTerms(full, 't5, nou').error).toBe('You can have at most 100 words.');
    expect(addTerms(full.slice(1), 'a, b').terms.length).toBe(100);
  });

  it('weights only on Deepgram models other than nova-3 and flux', () => {
    expect([weightsAllowed('deepgram', 'nova-2'), weightsAllowed('deepgram', 'nova-3-general'), weightsAllowed('deepgram', 'flux-general-en'), weightsAllowed('gladia', 'x')]).toEqual([
      true, false, false, false,
    ]);
  });

  it('suggestions from the name and the instructions', () => {
    const cases: [string, string, string[]][] = [
      ['Clinica Dental Plus', '', ['Clinica Dental Plus']],
      ['Agent nou', 'Ești recepționerul.', []],
      ['New agent', 'Say „Bun venit la noi” first.', ['Bun venit la noi']],
      ['x', 'Lucrăm cu Strada Lungă și Piața Mare.', ['Strada Lungă', 'Piața Mare']],
      ['x', 'Sunați la Casa de Cultură sau la Ștefan cel Mare, lângă Mihai lui Vodă.', ['Casa de Cultură', 'Ștefan cel Mare', 'Mihai lui Vodă']],
      ['x', 'Programări. Luni și Marți avem SMS și ANAF, apoi Dacia.', ['Dacia']],
      ['x', 'Firma Dental Plus răspunde.\n- Clientul Ion sună.', ['Dental Plus', 'Ion']],
      ['x', '# Titlu Mare\nVorbește cu {{Nume Agent}} despre [Nota Interna] și Bistrița.', ['Bistrița']],
      ['x', 'Spune: "Gata." Dacia vine. Apoi Cluj-Napoca.', ['Gata', 'Apoi Cluj-Napoca']],
      ['x', 'Sună la Agent, la Client, la Email și la Ok.', []],
    ];
    for (const [name, prompt, want] of cases) expect(suggestTerms({ name, prompt }, []), prompt || name).toEqual(want);
    expect(suggestTerms({ name: 'x', prompt: 'la Strada Lungă' }, [{ text: 'strada lunga', boost: null }])).toEqual([]);
    const many = Array.from({ length: 12 }, (_, i) => `Oraș${String.fromCharCode(65 + i)}x Mare`).join(', ');
    expect(suggestTerms({ name: 'x', prompt: `la ${many}` }, []).length).toBe(8);
  });
});

describe('providers, rates and the strip figures', () => {
  it('orders providers and labels them; a backup offers only working configured ones', () => {
    const tts = offeredProviders(PROVIDERS, 'tts', false, 'ro-RO').map((p) => p.id);
    expect(tts).toEqual(['openai', 'elevenlabs', 'deepgram', 'cartesia']);
    expect(offeredProviders(PROVIDERS, 'stt', false, 'en-US').map((p) => p.id)).toEqual(['openai', 'deepgram', 'soniox']);
    expect(offeredProviders(PROVIDERS, 'tts', true, 'ro-RO').map((p) => p.id)).toEqual(['openai', 'elevenlabs']);
    const label = (id: string, stage: 'stt' | 'llm' | 'tts') => providerLabel(PROVIDERS.find((p) => p.id === id)!, stage);
    expect([label('openai', 'tts'), label('deepgram', 'tts'), label('chatgpt', 'llm'), label('soniox', 'stt'), label('elevenlabs', 'tts')]).toEqual([
      'OpenAI — key saved · cheap', 'Deepgram — no API key · no Romanian · pricey', 'ChatGPT — not connected', 'Soniox (coming soon)', 'ElevenLabs — key saved · pricey',
    ]);
    expect(providerLabel({ ...PROVIDERS[5], configured: true }, 'llm')).toBe('ChatGPT — Connected');
    // a key the provider refused at its last test is no saved key to pick
    const deepgram = PROVIDERS.find((p) => p.id === 'deepgram')!;
    expect(providerLabel({ ...deepgram, configured: true, last_test: { passed: false, refused: 401 } }, 'stt')).toBe('Deepgram — key refused');
    expect(providerLabel({ ...deepgram, configured: true, last_test: { passed: false, refused: null } }, 'stt')).toBe('Deepgram — key saved');
    const stt = offeredProviders(PROVIDERS, 'stt', false, 'ro-RO');
    expect([chosenProvider(stt, 'deepgram'), chosenProvider(stt, 'soniox'), chosenProvider(stt, 'gone'), chosenProvider([], 'x')]).toEqual(['deepgram', 'openai', 'openai', '']);
    expect(['supertonic-2', 'kokoro-82m', 'piper-ro'].map(localTtsProvider)).toEqual(['local_supertonic', 'local_kokoro', 'local_piper']);
  });

  it('rates: "$", four decimals under 0.1 without trailing zeros, else two; joined with " · "', () => {
    expect([rateAmount(0.0043), rateAmount(0.05), rateAmount(0.00001), rateAmount(0.1), rateAmount(2.5), rateAmount(15)]).toEqual([
      '$0.0043', '$0.05', '$0', '$0.10', '$2.50', '$15.00',
    ]);
    const pricing = [
      { provider: 'openai', model: 'gpt-4o', stage: 'llm' as const, unit: 'input_mtok' as const, usd: 2.5 },
      { provider: 'openai', model: '*', stage: 'llm' as const, unit: 'output_mtok' as const, usd: 10 },
      { provider: 'deepgram', model: 'nova-3', stage: 'stt' as const, unit: 'minute' as const, usd: 0.0043 },
      { provider: 'openai', model: 'tts-1', stage: 'tts' as const, unit: 'mchar' as const, usd: 15 },
    ];
    expect(modelRatesText(pricing, 'openai', 'gpt-4o', 'llm')).toBe('$2.50/M input tok · $10.00/M output tok');
    expect(modelRatesText(pricing, 'deepgram', 'nova-3', 'stt')).toBe('$0.0043/min');
    expect(modelRatesText(pricing, 'openai', 'tts-1', 'tts')).toBe('$15.00/M characters');
    expect(modelRatesText(pricing, 'gladia', 'x', 'stt')).toBeNull();
  });

  it('speed caps per provider with " ({speed} applied)"', () => {
    const cases: [string, number, string][] = [
      ['openai', 1.6, '1.6×'], ['elevenlabs', 1.25, '1.25× (1.2× applied)'], ['elevenlabs', 1.2, '1.2×'], ['cartesia', 1.55, '1.55× (1.5× applied)'],
      ['local_piper', 1, '1.0×'], ['deepgram', 1.3, '1.3×'],
    ];
    for (const [p, v, want] of cases) expect(speedShown(p, v), p).toBe(want);
  });

  it('the speed note says how fast the voice can go, in every language', () => {
    const cases: [string, string][] = [
      ['en', 'This voice can be sped up to 1.2×. “Listen” uses the selected speed; it also applies to the greeting, fillers and closing.'],
      ['ro', 'Vocea aceasta se accelerează până la 1,2×. „Ascultă” folosește viteza aleasă; ea se aplică și salutului, replicilor de umplutură și încheierii.'],
      ['it', 'Questa voce accelera fino a 1,2×. “Ascolta” usa la velocità scelta; vale anche per il saluto, i riempitivi e la chiusura.'],
      ['es', 'Esta voz se acelera hasta 1,2×. «Escuchar» usa la velocidad elegida; también se aplica al saludo, las frases de relleno y la despedida.'],
    ];
    try {
      for (const [lang, want] of cases) {
        switchLanguage(lang);
        expect(speedNote('elevenlabs'), lang).toBe(want);
      }
    } finally {
      switchLanguage('en');
    }
  });

  it('latency: the mean over calls on the same engine with all three figures', () => {
    const agent = agentInput({ stt: cloud('deepgram', 'nova-3'), llm: cloud('openai', 'gpt-4o'), tts: local('local_piper', 'piper-ro') });
    const engine = { stt: { kind: 'cloud', provider: 'deepgram', model: 'nova-3' }, llm: { kind: 'cloud', provider: 'openai', model: 'gpt-4o' }, tts: { kind: 'local', provider: 'local_piper', model: 'piper-ro' } };
    const calls = [
      { engine, latency: { stt_ms: 100, llm_ms: 400, tts_ms: 100 } },
      { engine, latency: { stt_ms: 200, llm_ms: 500, tts_ms: 101 } },
      { engine, latency: { stt_ms: 200, llm_ms: null, tts_ms: 100 } },
      { engine: { ...engine, llm: { kind: 'cloud', provider: 'openai', model: 'gpt-4o-mini' } }, latency: { stt_ms: 1, llm_ms: 1, tts_ms: 1 } },
      { engine: { ...engine, tts: { kind: 'cloud', provider: 'local_piper', model: 'piper-ro' } }, latency: { stt_ms: 1, llm_ms: 1, tts_ms: 1 } },
      { engine: null, latency: { stt_ms: 1, llm_ms: 1, tts_ms: 1 } },
    ];
    expect(latencyMean(calls, agent)).toBe(701);
    expect(latencyMean(calls.slice(2), agent)).toBeNull();
  });

  it('cost per minute skips local stages and ChatGPT; a paid stage without a rate gives none', () => {
    const pricing = [
      { provider: 'deepgram', model: 'nova-3', stage: 'stt' as const, unit: 'minute' as const, usd: 0.0043 },
      { provider: 'openai', model: '*', stage: 'llm' as const, unit: 'minute' as const, usd: 0.02 },
      { provider: 'elevenlabs', model: 'flash', stage: 'tts' as const, unit: 'mchar' as const, usd: 50 },
    ];
    const base = { stt: cloud('deepgram', 'nova-3'), llm: cloud('openai', 'gpt-4o'), tts: local('local_piper', 'p') };
    expect(costPerMinute(base, pricing)).toBeCloseTo(0.0243);
    expect(costPerMinute({ ...base, llm: cloud('chatgpt', 'gpt-5') }, pricing)).toBeCloseTo(0.0043);
    expect(costPerMinute({ ...base, tts: cloud('elevenlabs', 'flash') }, pricing)).toBeNull();
    expect(costPerMinute({ stt: local('local_whisper', 'w'), llm: local('local_openai', 'm'), tts: local('local_piper', 'p') }, [])).toBe(0);
  });

  it('the stage card: model, voice, words and noise', () => {
    const agent = agentInput({ tts: cloud('openai', 'tts-1', 'alloy') });
    agent.advanced = { ...agent.advanced, stt_tuning: { vocabulary: [{ text: 'a', boost: null }, { text: 'b', boost: 3 }], denoise: true } };
    expect(stageSummary(agent, 'tts', agent.tts, {}, true)).toBe('tts-1 · alloy');
    expect(stageSummary(agent, 'stt', agent.stt, { 'whisper-large-v3-turbo': 'Whisper turbo' }, true)).toBe('Whisper turbo · 2 words, noise removed');
    expect(stageSummary(agent, 'llm', cloud('openai', ' '), {}, true)).toBe('Choose a model');
  });
});

describe('voices', () => {
  const voices = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: `v${i}`, name: `Voice ${i}`, language: i % 3 === 0 ? 'ro-RO' : 'en-US', gender: i % 2 ? 'male' : 'female' }));

  it('own language first; the filter searches name and id, language and gender', () => {
    const sorted = sortVoices(voices(6), 'ro-RO');
    expect(sorted.map((v) => v.id)).toEqual(['v0', 'v3', 'v1', 'v2', 'v4', 'v5']);
    expect(filterVoices(sorted, { query: 'voice 1', language: '', gender: '' }).map((v) => v.id)).toEqual(['v1']);
    expect(filterVoices(sorted, { query: '', language: 'ro-RO', gender: 'male' }).map((v) => v.id)).toEqual(['v3']);
  });

  for (const [n, filterRow, list] of [[11, false, true], [13, true, true], [41, true, false]] as const) {
    it(`${n} voices: filter row ${filterRow}, ${list ? 'a list' : 'a drop-down'}`, async () => {
      await setup();
      bridge.on('provider_voices', () => voices(n));
      await picker({ stage: 'tts', initial: cloud('openai', 'tts-1', 'v1') });
      expect(!!dialog().querySelector('[data-testid="voice-filter"]')).toBe(filterRow);
      expect(!!dialog().querySelector('[data-testid="voice-list"]')).toBe(list);
      expect(!!dialog().querySelector('[data-testid="voice-select"]')).toBe(!list);
      if (filterRow) {
        await typeInto(dialog().querySelector('input[type="search"]') as HTMLInputElement, 'zzz');
        expect(dialog().textContent).toContain('No voice matches the filter.');
      }
    });
  }

  it('samples: one request per voice and speed, the timing shown, a second press stops', async () => {
    await setup();
    bridge.on('provider_voices', () => voices(2));
    bridge.on('provider_voice_preview', () => ({ wav_b64: btoa('RIFF'), duration_ms: 2340, first_audio_ms: 420, sample_rate: 24000 }));
    const stops: number[] = [];
    setSampleOutputForTests({ play: async () => () => stops.push(1) });
    await picker({ stage: 'tts', initial: cloud('openai', 'tts-1', 'v0'), agent: agentInput({ language: 'it-IT', name: 'Studio Rossi' }) });
    await click(button(dialog(), 'Listen to Voice 0'));
    expect(dialog().querySelector('[data-testid="sample-status"]')?.textContent).toBe('First sound in 0.4 s · 2.3 s of speech');
    const asked = bridge.called('provider_voice_preview');
    expect(asked.length).toBe(1);
    expect(asked[0].args).toMatchObject({ language: 'it-IT', text: 'Buongiorno! Ha chiamato Studio Rossi. Come posso aiutarla?', speed: 1, stage: { provider: 'openai', model: 'tts-1', voice: 'v0' } });
    await click(button(dialog(), 'Stop'));
    expect(stops.length).toBe(1);
    await click(button(dialog(), 'Listen to Voice 0'));
    expect(bridge.called('provider_voice_preview').length).toBe(1);
    expect(sampleText('auto', '')).toBe('Bună ziua! Cu ce vă pot ajuta?');
    expect(sampleKey(cloud('a', 'm ', 'v'), 1.2)).toBe(sampleKey(cloud('a', 'm', 'v '), 1.2));
  });
});

describe('stage picker', () => {
  it('Deepgram "nova-2-phonecall" warns for a Romanian agent; "nova-2" does not; "Another model" holds the id', async () => {
    await setup();
    const { saved } = await picker({ stage: 'stt', initial: cloud('deepgram', 'nova-2-phonecall') });
    expect(dialog().textContent).toContain('The model “nova-2-phonecall” only supports English');
    expect(dialog().textContent).toContain('Deepgram has no saved API key.');
    await click(button(dialog(), 'Another model'));
    expect(field(dialog(), 'Model ID').value).toBe('nova-2-phonecall');
    await typeInto(field(dialog(), 'Model ID'), ' nova-2 ');
    expect(dialog().textContent).not.toContain('only supports English');
    await click(button(dialog(), 'Save'));
    expect(saved[0].config).toMatchObject({ kind: 'cloud', provider: 'deepgram', model: 'nova-2', voice: null });
    expect(saved[0].tuning).toEqual({ vocabulary: [], denoise: false });
  });

  it('a stored model missing from the list opens "Another model"', async () => {
    await setup();
    await picker({ stage: 'tts', initial: cloud('openai', 'my-tts') });
    expect(field(dialog(), 'Model ID').value).toBe('my-tts');
  });

  it('a backup equal to the main stage is refused', async () => {
    await setup();
    bridge.on('provider_voices', () => []);
    const main = cloud('openai', 'tts-1', 'alloy');
    const { saved } = await picker({ stage: 'tts', mode: 'backup', initial: null, main });
    expect(dialog().querySelector('h2')?.textContent).toBe('Backup · Speaks (TTS)');
    await click(button(dialog(), 'tts-1'));
    await typeInto(field(dialog(), 'Voice ID'), 'alloy');
    expect(dialog().textContent).toContain('The backup must be different from the main provider.');
    expect(button(dialog(), 'Save').disabled).toBe(true);
    await typeInto(field(dialog(), 'Voice ID'), 'nova');
    expect(dialog().textContent).not.toContain('The backup must be different');
    await click(button(dialog(), 'Save'));
    expect(saved[0]).toEqual({ config: cloud('openai', 'tts-1', 'nova') });
  });

  it('switching to local and back restores the stage; local clears the model and takes the default engine', async () => {
    await setup();
    bridge.on('local_catalog', () => ({
      models: [
        { id: 'whisper-large-v3-turbo', name: 'Whisper turbo', kind: 'stt', status: 'on_disk', size_bytes: 1600 * 1024 * 1024, ro_quality: 'Foarte bună' },
        { id: 'whisper-tiny', name: 'Whisper tiny', kind: 'stt', status: 'remote', size_bytes: 75 * 1024 * 1024, ro_quality: 'Nu recomandat' },
        { id: 'sensevoice', name: 'SenseVoice', kind: 'stt', coming_soon: true },
        { id: 'piper-x', name: 'Piper', kind: 'tts', status: 'on_disk' },
      ],
    }));
    const { saved } = await picker({ stage: 'stt', initial: cloud('deepgram', 'nova-3') });
    await click(button(dialog(), 'LocalFree, runs on your computer'));
    expect(dialog().querySelector('select')).toBeNull();
    const names = Array.from(dialog().querySelectorAll('.model-name')).map((x) => x.textContent);
    expect(names).toEqual(['Whisper turbo', 'Whisper tiny', 'Another model']);
    expect(dialog().textContent).toContain('not downloaded · no Romanian');
    const asked = bridge.called('local_catalog').length;
    await act(async () => bridge.emit('local:progress', { id: 'whisper-tiny', state: 'downloading', progress: 0.5 }));
    await act(async () => bridge.emit('local:progress', { id: 'whisper-tiny', state: 'done' }));
    await settle();
    expect(bridge.called('local_catalog').length).toBe(asked + 1);
    expect(button(dialog(), 'Save').disabled).toBe(true);
    await click(button(dialog(), 'Whisper tiny'));
    expect(dialog().textContent).toContain("The selected model isn't downloaded yet.");
    await click(button(dialog(), 'CloudPay per minute, needs internet'));
    expect((dialog().querySelector('select') as HTMLSelectElement).value).toBe('deepgram');
    expect(dialog().querySelector('[aria-pressed="true"].model-choice')?.textContent).toContain('Nova 3');
    await click(button(dialog(), 'LocalFree, runs on your computer'));
    await click(button(dialog(), 'Whisper turbo'));
    await click(button(dialog(), 'Save'));
    expect(saved[0].config).toMatchObject({ kind: 'local', provider: 'local_whisper', model: 'whisper-large-v3-turbo', voice: null });
  });

  it('the provider list: separator before the unconfigured, coming soon disabled; a missing provider gives way', async () => {
    await setup();
    await picker({ stage: 'stt', initial: cloud('gone', 'x') });
    const select = dialog().querySelector('select') as HTMLSelectElement;
    expect(select.value).toBe('openai');
    expect(Array.from(select.options).map((o) => [o.textContent, o.disabled])).toEqual([
      ['OpenAI — key saved', false], ['── Not configured ──', true], ['Deepgram — no API key', false], ['Soniox (coming soon)', true],
    ]);
    await choose(select, 'deepgram');
    expect(bridge.called('provider_models').at(-1)?.args).toEqual({ id: 'deepgram', stage: 'stt' });
  });

  it('local LLM: the server models, or the server down with its error; the TTS speed slider; words with weights', async () => {
    await setup();
    bridge.on('local_llm_status', () => ({ reachable: false, endpoint: 'http://127.0.0.1:11434', error: 'connection refused', server: 'ollama', models: [] }));
    await picker({ stage: 'llm', initial: local('local_openai', 'qwen') });
    expect(dialog().textContent).toContain("The local LLM server (http://127.0.0.1:11434) isn't responding: connection refused. Start Ollama or LM Studio.");
    expect(field(dialog(), 'Model ID').value).toBe('qwen');
    unmountAll();

    bridge.on('provider_voices', () => []);
    const tts = await picker({ stage: 'tts', initial: cloud('elevenlabs', 'flash', 'x'), agent: agentInput({ language: 'en-US', advanced: { ...agentInput().advanced, tts_speed: 1.3 } }) });
    expect(dialog().querySelector('[data-testid="speed-value"]')?.textContent).toBe('1.3× (1.2× applied)');
    await click(button(dialog(), 'Normal'));
    await click(button(dialog(), 'Another model'));
    await click(button(dialog(), 'Save'));
    expect(tts.saved[0].speed).toBe(1);
    unmountAll();

    const stt = await picker({ stage: 'stt', initial: cloud('deepgram', 'nova-2'), agent: agentInput({ language: 'ro-RO', prompt: 'Suntem la Piața Mare.' }) });
    expect(dialog().textContent).toContain('Deepgram nova-2 receives them as keywords');
    await click(button(dialog(), 'Piața Mare'));
    const weight = dialog().querySelector('select[aria-label="Weight of “Piața Mare”"]') as HTMLSelectElement;
    await choose(weight, 'high');
    await click(button(dialog(), 'Save'));
    expect(stt.saved[0].tuning?.vocabulary).toEqual([{ text: 'Piața Mare', boost: 3 }]);
  });
});

describe('languages', () => {
  const profile = (language: string, over: Partial<LanguageProfile> = {}): LanguageProfile => ({
    language, tts: local('local_piper', `piper-${language}`), stt: local('local_whisper', 'whisper-large-v3-turbo'),
    first_message: '', goodbye_message: '', filler_phrases: [], tool_filler_phrases: [], prompt: '', ...over,
  });

  it('the summary, the addable languages and the main language dropping its profile', () => {
    const agent = agentInput({ language: 'ro-RO', languages: [profile('en-US'), profile('es-ES')] });
    expect(languageSummary(agent)).toBe('Română + English, Español');
    expect(languageSummary(agentInput({ language: 'auto', languages: [] }))).toBe('Română');
    expect(addableLanguages('ro-RO', [profile('en-US')])).toEqual(['it-IT', 'es-ES']);
    expect(withMainLanguage([profile('en-US'), profile('it-IT')], 'it-IT').map((p) => p.language)).toEqual(['en-US']);
    expect(profileLines('  Un moment…\n\n   \nVă rog așteptați  \n')).toEqual(['Un moment…', 'Vă rog așteptați']);
  });

  it('Romanian → Italian swaps the default first line; a custom one stays', () => {
    const ro = agentInput({ language: 'ro-RO', first_message: 'Bună ziua! Cu ce vă pot ajuta?' });
    expect(applyLanguages(ro, 'it-IT', []).first_message).toBe('Buongiorno! Come posso aiutarla?');
    expect(applyLanguages({ ...ro, first_message: 'Salut, aici Ana.' }, 'it-IT', []).first_message).toBe('Salut, aici Ana.');
    expect(applyLanguages(agentInput({ language: 'auto', first_message: 'Bună ziua! Cu ce vă pot ajuta?' }), 'es-ES', []).first_message).toBe('¡Buenos días! ¿En qué puedo ayudarle?');
  });

  it('the dialog: a profiled language as main loses its profile; adding opens the profile; blank filler lines are dropped', async () => {
    await setup();
    bridge.on('agent_language_status', () => [{ language: 'en-US', voice_problem: 'No English voice.', stt_problem: null }]);
    bridge.on('agent_language_profile', ({ language }) => profile(String(language), { filler_phrases: ['One moment'] }));
    bridge.on('agent_translate_prompt', () => 'Sei la receptionista.');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const saved: AgentInput[] = [];
    await mount(
      <LanguageDialog
        agent={agentInput({ language: 'ro-RO', prompt: 'Ești recepționera.', languages: [profile('en-US'), profile('it-IT')] })}
        onSave={(a) => saved.push(a)}
        onClose={() => undefined}
      />,
    );
    await act(async () => {
      vi.advanceTimersByTime(260);
    });
    await settle();
    expect(dialog().textContent).toContain('No English voice.');
    expect(dialog().querySelector('.profile-row .badge')?.textContent).toBe('not working');
    await choose(field(dialog(), 'Main language') as unknown as HTMLSelectElement, 'it-IT');
    expect(Array.from(dialog().querySelectorAll('.profile-name')).map((x) => x.textContent)).toEqual(['Englishnot working']);
    await click(dialog().querySelector('.profile-add .menu-trigger')!);
    expect(Array.from(document.querySelectorAll('[role="menuitem"]')).map((x) => x.textContent)).toEqual(['Română', 'Español']);
    await click(button(document.body, 'Español'));
    expect(bridge.called('agent_language_profile')[0].args.language).toBe('es-ES');
    expect((bridge.called('agent_language_profile')[0].args.agent as AgentInput).language).toBe('it-IT');
    expect(dialog().querySelector('h2')?.textContent).toBe('Español');
    const fillers = field(dialog(), 'Filler lines') as unknown as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(fillers, 'Un momento\n\n  \n  Espere  ');
      fillers.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(button(dialog(), 'Translate the main instructions'));
    expect((field(dialog(), 'Instructions in this language (optional)') as unknown as HTMLTextAreaElement).value).toBe('Sei la receptionista.');
    expect(dialog().textContent).toContain('The translation is in the field. Read it and correct it, then save the agent.');
    await click(button(dialog(), 'Done'));
    expect(dialog().querySelector('h2')?.textContent).toBe('Language');
    await click(button(dialog(), 'Save'));
    expect(saved[0].language).toBe('it-IT');
    const langs = saved[0].languages as LanguageProfile[];
    expect(langs.map((p) => p.language)).toEqual(['en-US', 'es-ES']);
    expect(langs[1].filler_phrases).toEqual(['Un momento', 'Espere']);
    expect(langs[1].prompt).toBe('Sei la receptionista.');
  });
});

describe('engine strip in the editor', () => {
  function record(over: Partial<AgentInput> = {}): AgentRecord {
    return { id: 'AG1', ...agentInput(over), mode: 'hybrid', created_at: 1, updated_at: 2 } as AgentRecord;
  }

  async function openEditor(rec: AgentRecord) {
    await setup({ pricing: [{ provider: 'deepgram', model: 'nova-3', stage: 'stt', unit: 'minute', usd: 0.0043 }] });
    window.history.replaceState(null, '', '#/agents/AG1');
    bridge.on('agent_get', () => rec);
    bridge.on('number_list', () => []);
    bridge.on('agent_preview_texts', () => ({ prompt: '', first_message: '', goodbye_message: '', time_line: '', issues: [] }));
    bridge.on('call_list', () => ({ items: [], total: 0 }));
    return mount(<EditorPage params={{ id: 'AG1' }} />);
  }

  it('readiness 250 ms after a change, newest answer only; problem lines with fixes; focus asks again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const answers: ((v: unknown) => void)[] = [];
    const rec = record({ language: 'ro-RO', stt: cloud('deepgram', 'nova-3'), llm: local('local_openai', 'm1'), tts: local('local_piper', 'piper-ro') });
    const pending: Promise<unknown>[] = [];
    const m = await (async () => {
      const mm = await openEditor(rec);
      bridge.on('agent_stage_status', () => {
        const p = new Promise((res) => answers.push(res));
        pending.push(p);
        return p;
      });
      return mm;
    })();
    const strip = () => m.container.querySelector('[data-testid="engine-strip"]')!;
    // busy until the check has answered: its lines come in above the editor
    expect(strip().getAttribute('aria-busy')).toBe('true');
    expect(strip().querySelector('[data-testid="engine-cost"]')?.textContent).toBe('$0.004/min');
    expect(strip().querySelector('[data-testid="engine-latency"]')?.textContent).toBe('—');
    await act(async () => {
      vi.advanceTimersByTime(260);
    });
    await act(async () => window.dispatchEvent(new Event('focus')));
    await act(async () => {
      vi.advanceTimersByTime(260);
    });
    await settle();
    const asked = bridge.called('agent_stage_status');
    expect(asked.length).toBeGreaterThanOrEqual(2);
    expect(asked[0].args).toEqual({
      engine: { stt: rec.stt, llm: rec.llm, tts: rec.tts }, language: 'ro-RO', fallbacks: rec.fallbacks, fallback_local: false });
    const problem = {
      stage: 'stt', usable: false, problem: 'Deepgram has no API key.',
      fixes: [{ kind: 'use', label: 'Use Whisper', stage_config: local('local_whisper', 'whisper-large-v3-turbo') }, { kind: 'open_providers', label: 'Add the key' }],
    };
    await act(async () => answers[answers.length - 1]([problem, { stage: 'llm', usable: true, fixes: [] }, { stage: 'tts', usable: true, fixes: [] }]));
    await settle();
    await act(async () => answers[0]([]));
    await settle();
    expect(strip().hasAttribute('aria-busy')).toBe(false);
    const line = strip().querySelector('[data-testid="engine-problem-stt"]');
    expect(line?.textContent).toBe('Listens (STT): Deepgram has no API key.Use WhisperAdd the key');
    expect(strip().querySelector('.engine-card.not-working')?.textContent).toContain('not working');
    expect(button(line!, 'Use Whisper').className).toContain('button-primary');
    await click(button(line!, 'Use Whisper'));
    expect(strip().querySelector('.engine-card')?.textContent).toContain('whisper-large-v3-turbo');
    expect(m.container.querySelector('.unsaved-mark')).not.toBeNull();
  });

  it('a key refused at its last test: the fix tests it again, and the strip follows the kept outcome', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const rec = record({ language: 'en-US', stt: local('local_whisper', 'w'), llm: cloud('openai', 'gpt-x'), tts: local('local_piper', 'p') });
    let refused = true;
    const m = await openEditor(rec);
    bridge.on('agent_stage_status', () => [
      { stage: 'stt', usable: true, fixes: [] },
      refused
        ? { stage: 'llm', usable: false, problem: 'OpenAI: the last key test failed (401)', fixes: [{ kind: 'test_key', label: 'Test again' }, { kind: 'open_providers', label: 'Change key' }] }
        : { stage: 'llm', usable: true, fixes: [] },
      { stage: 'tts', usable: true, fixes: [] },
    ]);
    bridge.on('provider_test', () => {
      refused = false;
      bridge.emit('data:changed', { entity: 'providers', id: 'openai' });
      return { detail: 'The key works', latency_ms: 12 };
    });
    const asked = async () => {
      await act(async () => {
        vi.advanceTimersByTime(260);
      });
      await settle();
    };
    await asked();
    const line = m.container.querySelector('[data-testid="engine-problem-llm"]')!;
    expect(line.textContent).toBe('Thinks (LLM): OpenAI: the last key test failed (401)Test againChange key');
    expect(m.container.querySelector('[data-testid="test-status"]')!.textContent).toBe('not ready');
    const header = () => m.container.querySelector('[data-testid="editor-agent-state"]')!.textContent;
    expect(header()).toMatch(/^Can't take calls · /);
    await click(button(line, 'Test again'));
    expect(bridge.called('provider_test').map((c) => c.args)).toEqual([{ id: 'openai' }]);
    await asked();
    expect(m.container.querySelector('[data-testid="engine-problem-llm"]')).toBeNull();
    expect(m.container.querySelector('[data-testid="test-status"]')!.textContent).toBe('ready');
    expect(header()).toMatch(/^Active · /);
  });

  it('a stage that takes its calls on its backup is ready and says so, with the fixes of its own choice; a backup change asks again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const rec = record({ language: 'en-US', stt: local('local_whisper', 'w'), llm: cloud('openai', 'gpt-x'), tts: local('local_piper', 'p'), fallbacks: { stt: null, llm: cloud('groq', 'llama'), tts: null } });
    const m = await openEditor(rec);
    bridge.on('agent_stage_status', () => [
      { stage: 'stt', usable: true, fixes: [] },
      { stage: 'llm', usable: true, problem: null, backup: "Takes calls on its backup (Groq): OpenAI's key was refused",
        fixes: [{ kind: 'test_key', label: 'Test again' }, { kind: 'open_providers', label: 'Change key' }] },
      { stage: 'tts', usable: true, fixes: [] },
    ]);
    const asked = async () => {
      await act(async () => {
        vi.advanceTimersByTime(260);
      });
      await settle();
    };
    await asked();
    expect(bridge.called('agent_stage_status').at(-1)!.args).toMatchObject({ fallbacks: { llm: cloud('groq', 'llama') }, fallback_local: false });
    const note = m.container.querySelector('[data-testid="engine-on-backup-llm"]')!;
    expect(note.textContent).toBe("Thinks (LLM): Takes calls on its backup (Groq): OpenAI's key was refusedTest againChange key");
    expect(m.container.querySelector('[data-testid="engine-problem-llm"]')).toBeNull();
    expect(m.container.querySelector('.engine-card.not-working')).toBeNull();
    expect(m.container.querySelector('[data-testid="test-status"]')!.textContent).toBe('ready');
    expect(m.container.querySelector('[data-testid="editor-agent-state"]')!.textContent).toMatch(/^Active · /);
    const before = bridge.called('agent_stage_status').length;
    await click(button(m.container.querySelector('[data-testid="engine-strip"]')!, 'Remove the backup of Thinks (LLM)'));
    await asked();
    expect(bridge.called('agent_stage_status').length).toBeGreaterThan(before);
    expect(bridge.called('agent_stage_status').at(-1)!.args).toMatchObject({ fallbacks: { llm: null } });
  });

  it('the test panel is ready only while no stage of the strip is marked not working', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const rec = record({ language: 'ro-RO', stt: cloud('deepgram', 'nova-3'), llm: local('local_openai', 'm1'), tts: local('local_piper', 'piper-ro') });
    let sttUsable = false;
    const m = await openEditor(rec);
    bridge.on('agent_stage_status', () => [
      { stage: 'stt', usable: sttUsable, problem: sttUsable ? null : 'Deepgram has no API key.', fixes: [] },
      { stage: 'llm', usable: true, fixes: [] },
      { stage: 'tts', usable: true, fixes: [] },
    ]);
    const status = () => m.container.querySelector('[data-testid="test-status"]')!.textContent;
    const asked = async () => {
      await act(async () => {
        vi.advanceTimersByTime(260);
      });
      await settle();
    };
    await asked();
    expect(m.container.querySelector('.engine-card.not-working')?.textContent).toContain('not working');
    expect(status()).toBe('not ready');
    sttUsable = true;
    await act(async () => bridge.emit('data:changed', { entity: 'providers' }));
    await asked();
    expect(m.container.querySelector('.engine-card.not-working')).toBeNull();
    expect(status()).toBe('ready');
  });

  it('backups: add from the strip into fallbacks, remove with the button; the language card summary and warning', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const rec = record({ language: 'ro-RO', languages: [{ language: 'en-US', tts: local('local_piper', 'p'), stt: local('local_whisper', 'w'), first_message: '', goodbye_message: '', filler_phrases: [], tool_filler_phrases: [], prompt: '' }] });
    const m = await openEditor(rec);
    bridge.on('agent_language_status', () => [{ language: 'en-US', voice_problem: null, stt_problem: 'No English model.' }]);
    bridge.on('provider_voices', () => []);
    await act(async () => {
      vi.advanceTimersByTime(260);
    });
    await settle();
    const strip = m.container.querySelector('[data-testid="engine-strip"]')!;
    expect(strip.querySelector('[data-testid="language-summary"]')?.textContent).toBe('Română + English');
    expect(strip.textContent).toContain('English: No English model.');
    await click(Array.from(strip.querySelectorAll('button')).filter((b) => b.textContent === 'Add backup')[1]);
    expect(dialog().querySelector('h2')?.textContent).toBe('Backup · Thinks (LLM)');
    await click(button(dialog(), 'Another model'));
    await typeInto(field(dialog(), 'Model ID'), 'gpt-4o-mini');
    await click(button(dialog(), 'Save'));
    expect(strip.textContent).toContain('Backup: gpt-4o-mini');
    await click(button(strip, 'Remove the backup of Thinks (LLM)'));
    expect(strip.textContent).not.toContain('Backup: gpt-4o-mini');
  });

  it('Ctrl+S in the stage picker or the Language dialog saves nothing behind it; the dialog stays with what was typed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const m = await openEditor(record({ language: 'ro-RO', stt: cloud('openai', 'whisper-1') }));
    bridge.on('agent_update', ({ input }) => ({ ...record(), ...(input as object) }));
    const strip = m.container.querySelector('[data-testid="engine-strip"]')!;
    const card = (title: string) => Array.from(strip.querySelectorAll<HTMLElement>('.engine-card')).find((c) => c.textContent?.includes(title))!;
    await click(card('Listens (STT)'));
    await click(button(dialog(), 'Another model'));
    const id = field(dialog(), 'Model ID');
    await typeInto(id, 'whisper-2');
    await key(id, { key: 's', ctrlKey: true });
    expect(bridge.called('agent_update')).toEqual([]);
    expect(field(dialog(), 'Model ID').value).toBe('whisper-2');
    await click(button(dialog(), 'Cancel'));
    await click(card('Română'));
    expect(dialog().querySelector('[data-testid="languages-dialog"]')).not.toBeNull();
    await key(dialog(), { key: 's', metaKey: true });
    expect(bridge.called('agent_update')).toEqual([]);
    await click(button(dialog(), 'Cancel'));
    // With no dialog open, Ctrl+S saves.
    await key(window, { key: 's', ctrlKey: true });
    expect(bridge.called('agent_update').length).toBe(1);
  });
});
