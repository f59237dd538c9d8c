import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetLocalNamesForTests, useLocalNames } from '../core/localNames';
import { resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { AddProviderDialog } from '../pages/providers/AddProviderDialog';
import { ChatGptCard } from '../pages/providers/ChatGptCard';
import { KeyCard } from '../pages/providers/KeyCard';
import { ProvidersPage } from '../pages/providers/ProvidersPage';
import { providerForm } from '../pages/providers/providerText';
import { resetProviderTestsForTests } from '../pages/providers/testStore';
import { keyCheck, keyClean } from '../pages/providers/keys';
import { addableOrder, entryTags, groupByFirstRole, messageTone, regionOptions } from '../pages/providers/providerText';
import type { ChatGptStatus, Provider, TestState } from '../pages/providers/types';
import { LocalModelsPage } from '../pages/localModels/LocalModelsPage';
import { hardwareTiles, rowAction } from '../pages/localModels/modelText';
import { resetProgressForTests } from '../pages/localModels/progressStore';
import type { Model } from '../pages/localModels/types';
import { byText, click, installBridge, labelled, mount, settle, typeInto, type FakeBridge } from './fakeBridge';

const GIB = 1024 ** 3;

function provider(over: Partial<Provider> = {}): Provider {
  return {
    id: 'openai', name: 'OpenAI', description: 'GPT models', group: 'llm', auth: 'api_key', configured: false, masked_key: null,
    region: null, key_url: 'https://keys.example/openai', used_by_agents: 0, coming_soon: false, capabilities: { llm: true },
    without_romanian: [], ...over,
  };
}

function chatgpt(over: Partial<ChatGptStatus> = {}): ChatGptStatus {
  return {
    state: 'signed_out', email: null, plan: null, session_expires_at: null, login_url: null, usage_url: 'https://chat.example/usage',
    message: null, has_registration: false, ...over,
  };
}

function model(over: Partial<Model> = {}): Model {
  return { id: 'whisper-base', name: 'Whisper Base', kind: 'stt', status: 'remote', progress: null, size_bytes: 147951465, ro_quality: 'good', ...over };
}

const noop = () => {};
const toastTexts = () => currentToasts().map((x) => x.message);

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetLocalNamesForTests();
  resetProgressForTests();
  resetProviderTestsForTests();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('provider keys', () => {
  it('cleans pasted keys: invisible characters, no-break spaces and wrapping quotes', () => {
    const cases: [string, string][] = [
      ['„sk-abcdefghijklmnopqrstuv”\u200B', 'sk-abcdefghijklmnopqrstuv'],
      ['  "gsk_123"  ', 'gsk_123'],
      ['\u00a0«key»\u00a0', 'key'],
      ['`\'sk-x\'`', 'sk-x'],
      ['\uFEFF “ spaced ” ', 'spaced'],
      ['', ''],
      // Runs of quotes with spaces between, until nothing changes.
      [' “ ” ” ', ''],
      ['" \' sk-9 \' "', 'sk-9'],
      ['« “ sk-ant-x ” »\u00a0', 'sk-ant-x'],
    ];
    for (const [raw, clean] of cases) expect(keyClean(raw), JSON.stringify(raw)).toBe(clean);
    expect(keyCheck('openai', 'OpenAI', keyClean('" \' sk-9 \' "'))).not.toBe('The key contains spaces or line breaks; some other text was probably pasted with it.');
  });

  it('checks a key in order: address, spaces, slash, another provider, own prefix, length', () => {
    const long = 'x'.repeat(30);
    const cases: [string, string, string, string | null][] = [
      ['openai', 'OpenAI', 'https://platform.openai.com/keys', 'This looks like a web address, not a OpenAI API key.'],
      ['deepgram', 'Deepgram', 'console.deepgram.com/', 'This looks like a web address, not a Deepgram API key.'],
      ['deepgram', 'Deepgram', `abc ${long}`, 'The key contains spaces or line breaks; some other text was probably pasted with it.'],
      ['deepgram', 'Deepgram', `abc/${long}`, "The key contains “/”. API keys don't usually have this character — check that you copied the whole key and nothing else."],
      ['openai', 'OpenAI', `sk-ant-${long}`, "This key looks like it's from Anthropic (it starts with “sk-ant-”), not OpenAI."],
      ['deepgram', 'Deepgram', `sk-${long}`, "This key looks like it's from OpenAI or DeepSeek (it starts with “sk-”), not Deepgram."],
      ['elevenlabs', 'ElevenLabs', `sk_car_${long}`, "This key looks like it's from Cartesia (it starts with “sk_car_”), not ElevenLabs."],
      ['anthropic', 'Anthropic', `sk-ant-${long}`, null],
      ['cartesia', 'Cartesia', `sk_car_${long}`, null],
      ['deepseek', 'DeepSeek', `sk-${long}`, null],
      ['groq', 'Groq', long, 'Groq keys usually start with “gsk_”. Check that you copied the right key.'],
      ['gemini', 'Google Gemini', `AIza${'y'.repeat(15)}`, 'The key looks too short; check that you copied all of it.'],
      ['deepgram', 'Deepgram', long, null],
    ];
    for (const [id, name, key, warning] of cases) expect(keyCheck(id, name, key), `${id} ${key}`).toBe(warning);
  });

  it('a key in „…” with a trailing zero-width space is saved clean, then tested', async () => {
    const b = installBridge().on('provider_set_key', (a) => provider({ configured: true, masked_key: '••••uv', ...(a as object) }));
    const saved: Provider[] = [];
    const { container } = await mount(<KeyCard provider={provider()} test={{ state: 'idle' }} onTest={noop} onSaved={(p) => saved.push(p)} onDelete={noop} />);
    await typeInto(labelled(container, 'Paste the API key') as HTMLInputElement, '„sk-abcdefghijklmnopqrstuv”\u200B');
    await click(byText(container, 'Connect')!);
    expect(b.called('provider_set_key')[0].args).toEqual({ id: 'openai', key: 'sk-abcdefghijklmnopqrstuv', region: null });
    expect(toastTexts()).toContain('The OpenAI key was saved in the keychain.');
    // saved, not yet known to work: the test that follows says which
    expect(currentToasts().find((x) => x.message.startsWith('The OpenAI key was saved'))?.kind).toBe('info');
    expect(saved).toHaveLength(1);
  });

  it('a 19-character key with the right prefix warns it is short; "Save anyway" stores it', async () => {
    const b = installBridge().on('provider_set_key', () => provider({ id: 'groq', name: 'Groq', configured: true }));
    const { container } = await mount(<KeyCard provider={provider({ id: 'groq', name: 'Groq' })} test={{ state: 'idle' }} onTest={noop} onSaved={noop} onDelete={noop} />);
    const key = `gsk_${'a'.repeat(15)}`;
    expect(key).toHaveLength(19);
    await typeInto(labelled(container, 'Paste the API key') as HTMLInputElement, key);
    await click(byText(container, 'Connect')!);
    expect(byText(container, 'The key looks too short; check that you copied all of it.')).not.toBeNull();
    expect(b.called('provider_set_key')).toHaveLength(0);
    await click(byText(container, 'Save anyway')!);
    expect(b.called('provider_set_key').map((c) => c.args.key)).toEqual([key]);
  });

  it('an empty key is not sent', async () => {
    for (const pasted of [' \u200B"" ', ' “ ” ” ']) {
      const b = installBridge();
      const { container, unmount } = await mount(<KeyCard provider={provider()} test={{ state: 'idle' }} onTest={noop} onSaved={noop} onDelete={noop} />);
      await typeInto(labelled(container, 'Paste the API key') as HTMLInputElement, pasted);
      await click(byText(container, 'Connect')!);
      expect(byText(container, 'Paste the API key before saving.'), JSON.stringify(pasted)).not.toBeNull();
      expect(b.called('provider_set_key')).toHaveLength(0);
      unmount();
    }
  });

  it('the badge of a configured key follows its last test', async () => {
    installBridge();
    const configured = provider({ configured: true, masked_key: '••••uv' });
    const badge = async (test: TestState) => {
      const { container, unmount } = await mount(<KeyCard provider={configured} test={test} onTest={noop} onSaved={noop} onDelete={noop} />);
      const text = container.querySelector('h2 .badge')?.textContent;
      unmount();
      return text;
    };
    // Never tested here (stored or imported since): no claim either way.
    expect(await badge({ state: 'idle' })).toBe('Not tested');
    expect(await badge({ state: 'ok', detail: 'ok', ms: 80 })).toBe('Connected');
    expect(await badge({ state: 'error', text: 'Invalid API key' })).toBe('Key test failed');
    // While a test runs, the badge still tells the one before.
    expect(await badge({ state: 'testing', before: { state: 'error', text: 'Invalid API key' } })).toBe('Key test failed');
    expect(await badge({ state: 'testing' })).toBe('Not tested');
  });

  it('after a reload or a restart, the badge and the line are those of the last test the core kept, in the language of the moment', async () => {
    installBridge();
    const texts = ['Deepgram a respins cheia API (401).', 'Deepgram rejected the API key (401).', 'Deepgram ha rifiutato la chiave API (401).', 'Deepgram ha rechazado la clave API (401).'];
    const card = async (last_test: Provider['last_test'], lang = 'en') => {
      switchLanguage(lang);
      const p = provider({ configured: true, masked_key: '••••uv', last_test });
      const { container, unmount } = await mount(<KeyCard provider={p} test={{ state: 'idle' }} onTest={noop} onSaved={noop} onDelete={noop} />);
      const seen = [container.querySelector('h2 .badge')?.textContent, container.querySelector('.provider-test')?.textContent ?? null];
      unmount();
      return seen;
    };
    expect(await card({ passed: false, latency_ms: 0, at_ms: 1, texts })).toEqual(['Key test failed', texts[1]]);
    expect(await card({ passed: false, latency_ms: 0, at_ms: 1, texts }, 'it')).toEqual(['Test della chiave non riuscito', texts[2]]);
    const works = ['Cheia funcționează · 1 proiect', 'The key works · 1 project', 'La chiave funziona · 1 progetto', 'La clave funciona · 1 proyecto'];
    expect(await card({ passed: true, latency_ms: 80.6, at_ms: 1, texts: works }, 'es')).toEqual(['Conectado', 'La clave funciona · 1 proyecto · 81 ms']);
    expect(await card(undefined, 'ro')).toEqual(['Netestat', null]);
    switchLanguage('en');
  });

  it('an Azure region outside the list is offered first, as saved; the default is West Europe', async () => {
    expect(regionOptions('brazilsouth').slice(0, 2).map((o) => o.value)).toEqual(['brazilsouth', 'westeurope']);
    expect(regionOptions(null)[0].label).toBe('westeurope — West Europe (also has MAI voices)');
    expect(regionOptions(null)[3].label).toBe('northeurope — North Europe');
    installBridge();
    const azure = provider({ id: 'azure_speech', name: 'Azure Speech', configured: true, masked_key: '••••12', region: 'brazilsouth', capabilities: { stt: true, tts: true } });
    const { container } = await mount(<KeyCard provider={azure} test={{ state: 'idle' }} onTest={noop} onSaved={noop} onDelete={noop} />);
    expect(container.textContent).toContain('not used · region brazilsouth');
    await click(byText(container, 'Change key')!);
    const select = labelled(container, 'Region') as HTMLSelectElement;
    expect(select.value).toBe('brazilsouth');
    expect(select.options[0].value).toBe('brazilsouth');
  });
});

describe('add provider dialog', () => {
  const list = [
    provider({ id: 'soon', name: 'Soon', coming_soon: true, capabilities: { tts: true } }),
    provider({ id: 'deepgram', name: 'Deepgram', group: 'voice', capabilities: { stt: true, tts: true }, without_romanian: ['tts'] }),
    provider({ id: 'openai', name: 'OpenAI', used_by_agents: 2 }),
    provider({ id: 'krisp', name: 'Krișp', description: 'Noise', group: 'noise', capabilities: {} }),
    provider({ id: 'eleven', name: 'ElevenLabs', group: 'voice', capabilities: { tts: true }, without_romanian: ['tts'] }),
    provider({ id: 'anthropic', name: 'Anthropic', description: 'Claude' }),
    provider({ id: 'azure_speech', name: 'Azure Speech', group: 'voice', capabilities: { stt: true, tts: true } }),
  ];

  it('Romanian first, then those lacking it, then coming soon; grouped by the first role', () => {
    const ordered = addableOrder(list);
    expect(ordered.map((p) => p.id)).toEqual(['openai', 'krisp', 'anthropic', 'azure_speech', 'deepgram', 'eleven', 'soon']);
    expect(groupByFirstRole(ordered).map((g) => [g.key, g.providers.map((p) => p.id)])).toEqual([
      ['llm', ['openai', 'anthropic']],
      ['stt', ['azure_speech', 'deepgram']],
      ['tts', ['eleven', 'soon']],
      ['other', ['krisp']],
    ]);
  });

  it('tags: coming soon, needed by agents, Romanian gaps, roles or background noise', () => {
    const tags = (id: string) => entryTags(list.find((p) => p.id === id)!).map((x) => x.text);
    expect(tags('openai')).toEqual(['Needed by 2 agents', 'Thinks']);
    expect(tags('deepgram')).toEqual(['Speaks: no Romanian', 'Listens', 'Speaks']);
    expect(tags('eleven')).toEqual(['no Romanian', 'Speaks']);
    expect(tags('krisp')).toEqual(['Background noise']);
    expect(tags('soon')).toEqual(['Coming soon', 'Speaks']);
  });

  it('7 addable providers show the search, which ignores accents; a role filter leaves the groups', async () => {
    installBridge();
    const { container } = await mount(
      <AddProviderDialog providers={list} chatgpt={null} tests={{}} onTest={noop} onSaved={noop} onChatGptStatus={noop} onLogout={noop} onDelete={noop} onClose={noop} />,
    );
    const search = labelled(document.body, 'Search providers') as HTMLInputElement;
    await typeInto(search, 'krisp');
    expect(Array.from(document.querySelectorAll('.provider-entry')).map((el) => el.getAttribute('data-provider'))).toEqual(['krisp']);
    await typeInto(search, 'zzz');
    expect(byText(document.body, 'No matching providers')).not.toBeNull();
    await typeInto(search, '');
    await click(byText(document.body, 'Speaks')!);
    expect(document.querySelectorAll('.provider-group')).toHaveLength(0);
    expect(Array.from(document.querySelectorAll('.provider-entry')).map((el) => el.getAttribute('data-provider'))).toEqual(['azure_speech', 'deepgram', 'eleven', 'soon']);
    container.remove();
  });

  it('six addable providers have no search', async () => {
    installBridge();
    await mount(
      <AddProviderDialog providers={list.slice(1)} chatgpt={null} tests={{}} onTest={noop} onSaved={noop} onChatGptStatus={noop} onLogout={noop} onDelete={noop} onClose={noop} />,
    );
    expect(document.querySelector('input[type="search"]')).toBeNull();
  });
});

describe('ChatGPT', () => {
  it('a message is information while pending or after a cancellation in any of the languages, else an error', () => {
    const cases: [string, string | null, 'info' | 'error' | null][] = [
      ['pending', 'Waiting for the browser', 'info'],
      ['signed_out', 'Autentificarea a fost anulată.', 'info'],
      ['signed_out', 'Sign-in CANCELLED by you', 'info'],
      ['signed_out', 'Accesso annullato.', 'info'],
      ['signed_out', 'The code exchange failed', 'error'],
      ['reconnect_required', 'cancelled', 'error'],
      ['connected', null, null],
    ];
    for (const [state, message, tone] of cases) expect(messageTone({ state, message }), `${state} ${message}`).toBe(tone);
  });

  it('the card\'s buttons and badge follow the state', async () => {
    installBridge();
    const p = provider({ id: 'chatgpt', name: 'ChatGPT', auth: 'chatgpt' });
    const cases: [Partial<ChatGptStatus>, string, string[]][] = [
      [{ state: 'signed_out' }, 'Not connected', ['Connect with ChatGPT']],
      [{ state: 'signed_out', has_registration: true }, 'Not connected', ['Use another ChatGPT account', 'Connect with ChatGPT']],
      [{ state: 'reconnect_required', has_registration: true }, 'Reconnect needed', ['Use another ChatGPT account', 'Reconnect with ChatGPT']],
      [{ state: 'pending', login_url: 'http://127.0.0.1:1/a' }, 'Connecting', ['Copy link', 'Cancel']],
      [{ state: 'connected', email: 'a@b.c' }, 'Connected', ['Manage usage', 'Disconnect', 'Test']],
      [{ state: 'not_enabled', email: 'a@b.c' }, 'Plan not allowed', ['Manage usage', 'Disconnect', 'Allow plan']],
    ];
    for (const [over, badge, buttons] of cases) {
      const m = await mount(<ChatGptCard provider={p} status={chatgpt(over)} test={{ state: 'idle' }} onTest={noop} onStatus={noop} onLogout={noop} />);
      expect(m.container.querySelector('.badge')?.textContent, over.state).toBe(badge);
      expect(Array.from(m.container.querySelectorAll('button')).map((b) => b.textContent), over.state).toEqual(buttons);
      m.unmount();
    }
  });

  function providersWorld(status: ChatGptStatus): FakeBridge {
    return installBridge()
      .on('provider_list', () => [provider({ id: 'chatgpt', name: 'ChatGPT', auth: 'chatgpt' }), provider({ id: 'deepgram', name: 'Deepgram', configured: true, masked_key: '••••ab' })])
      .on('chatgpt_status', () => status)
      .on('dashboard_stats', () => ({ cost_month_usd: 1.5 }));
  }

  it('`connected` for the welcomed e-mail only says "ChatGPT is connected."', async () => {
    localStorage.setItem('corvane.chatgpt.welcomed', 'ana@example.com');
    const b = providersWorld(chatgpt());
    await mount(<ProvidersPage />);
    b.emit('chatgpt:status', chatgpt({ state: 'connected', email: 'ana@example.com', plan: 'plus' }));
    await settle();
    expect(toastTexts()).toEqual(['ChatGPT is connected.']);
    expect(byText(document.body, "You're using your ChatGPT plan")).toBeNull();
  });

  it('`connected` for a new e-mail shows the welcome once; "Got it" remembers the e-mail', async () => {
    const b = providersWorld(chatgpt());
    await mount(<ProvidersPage />);
    b.emit('chatgpt:status', chatgpt({ state: 'connected', email: 'bo@example.com' }));
    await settle();
    expect(byText(document.body, "You're using your ChatGPT plan")).not.toBeNull();
    expect(document.body.textContent).toContain('Agents with ChatGPT under “Thinks” now use your plan (bo@example.com). You can see and manage usage in your ChatGPT settings.');
    await click(byText(document.body, 'Got it')!);
    expect(localStorage.getItem('corvane.chatgpt.welcomed')).toBe('bo@example.com');
    expect(toastTexts()).toEqual([]);
  });

  it('opened for one provider ("Add the … key"), the page shows that provider\'s form, and the address loses the ask', async () => {
    providersWorld(chatgpt()).on('provider_list', () => [provider({ id: 'openai', name: 'OpenAI' }), provider({ id: 'deepgram', name: 'Deepgram', configured: true, masked_key: '••••ab' })]);
    window.location.hash = `#${providerForm('openai')}`;
    await mount(<ProvidersPage />);
    await settle();
    const dialog = document.querySelector('[role="dialog"]') as HTMLElement;
    expect(dialog.querySelector('.key-card, [data-provider="openai"]')).not.toBeNull();
    expect(dialog.textContent).toContain('OpenAI');
    expect(window.location.hash).toBe('#/providers');
  });

  it('the page: cards for the connected, the spending of the month, ChatGPT counted once connecting', async () => {
    const b = providersWorld(chatgpt());
    const { container } = await mount(<ProvidersPage />);
    expect(Array.from(container.querySelectorAll('.provider-card')).map((el) => el.getAttribute('data-provider'))).toEqual(['deepgram']);
    b.emit('chatgpt:status', chatgpt({ state: 'pending', login_url: 'http://127.0.0.1:1455/auth' }));
    await settle();
    expect(Array.from(container.querySelectorAll('.provider-card')).map((el) => el.getAttribute('data-provider'))).toEqual(['chatgpt', 'deepgram']);
    expect((labelled(container, 'Sign-in link') as HTMLInputElement).value).toBe('http://127.0.0.1:1455/auth');
    expect(container.querySelector('.chatgpt-card .badge')?.textContent).toBe('Connecting');
  });

  it('a failed key test stays on its card after leaving the page and coming back, until the next test', async () => {
    const b = providersWorld(chatgpt());
    let answer: () => unknown = () => {
      throw { code: 'auth', message: 'Deepgram refused the key.' };
    };
    b.on('provider_test', () => answer());
    const card = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-provider="deepgram"]')!;
    let m = await mount(<ProvidersPage />);
    await click(byText(card(m.container), 'Test')!);
    expect(card(m.container).querySelector('.badge')?.textContent).toBe('Key test failed');
    m.unmount();
    m = await mount(<ProvidersPage />);
    expect(card(m.container).querySelector('.badge')?.textContent).toBe('Key test failed');
    expect(card(m.container).querySelector('.provider-test')?.textContent).toBe('Deepgram refused the key.');
    answer = () => ({ detail: '3 models', latency_ms: 120 });
    await click(byText(card(m.container), 'Test')!);
    expect(card(m.container).querySelector('.badge')?.textContent).toBe('Connected');
  });

  it('a failed key test reads in the language of the moment after a language change, from the words its error carries', async () => {
    const b = providersWorld(chatgpt());
    const messages = ['Deepgram a respins cheia API (401).', 'Deepgram rejected the API key (401).', 'Deepgram ha rifiutato la chiave API (401).', 'Deepgram ha rechazado la clave API (401).'];
    b.on('provider_test', () => {
      throw { code: 'unauthorized', message: messages[1], messages };
    });
    const line = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-provider="deepgram"] .provider-test')?.textContent;
    const m = await mount(<ProvidersPage />);
    await click(byText(m.container.querySelector('[data-provider="deepgram"]')!, 'Test')!);
    expect(line(m.container)).toBe(messages[1]);
    for (const [lang, want] of [['es', messages[3]], ['ro', messages[0]]]) {
      await act(async () => switchLanguage(lang));
      await settle();
      expect(line(m.container), lang).toBe(want);
    }
    switchLanguage('en');
    m.unmount();
  });

  it('a passed key test reads in the language of the moment after a language change', async () => {
    const b = providersWorld(chatgpt());
    b.on('provider_test', () => ({
      detail: 'The key works · 3 models available',
      details: ['Cheia funcționează · 3 modele disponibile', 'The key works · 3 models available', 'La chiave funziona · 3 modelli disponibili', 'La clave funciona · 3 modelos disponibles'],
      latency_ms: 120.4,
    }));
    const line = (c: HTMLElement) => c.querySelector<HTMLElement>('[data-provider="deepgram"] .provider-test')?.textContent;
    const m = await mount(<ProvidersPage />);
    await click(byText(m.container.querySelector('[data-provider="deepgram"]')!, 'Test')!);
    expect(line(m.container)).toBe('The key works · 3 models available · 120 ms');
    for (const [lang, want] of [['it', 'La chiave funziona · 3 modelli disponibili · 120 ms'], ['ro', 'Cheia funcționează · 3 modele disponibile · 120 ms']]) {
      await act(async () => switchLanguage(lang));
      await settle();
      expect(line(m.container), lang).toBe(want);
    }
    switchLanguage('en');
    m.unmount();
  });

  it('no connected provider: the empty state with "Add provider" and the local models link; Romanian title', async () => {
    installBridge().on('provider_list', () => [provider()]).on('chatgpt_status', () => chatgpt());
    switchLanguage('ro');
    const { container } = await mount(<ProvidersPage />);
    expect(container.querySelector('h1')?.textContent).toBe('Furnizori cloud');
    switchLanguage('en');
    await settle();
    expect(byText(container, 'No cloud providers connected')).not.toBeNull();
    expect(container.querySelector('a[href="#/local-models"]')?.textContent).toBe('Local models');
    expect(container.querySelector('.spending-figure')?.textContent).toBe('—');
  });
});

describe('local models', () => {
  const stats = (over: Record<string, unknown> = {}) => ({
    cpu: { brand: 'Ryzen', usage_pct: 30, physical_cores: 8, threads: 16 },
    chip: null,
    memory: { total_bytes: 32 * GIB, used_bytes: 8 * GIB },
    disk: { total_bytes: 1000 * GIB, available_bytes: 500 * GIB, models_bytes: GIB },
    gpu: null,
    ...over,
  });
  const tile = (s: ReturnType<typeof stats>, id: string) => hardwareTiles(s).find((x) => x.id === id)!;

  it('RAM and CPU above 85 % warn; below half the CPU and disk bars read as fine', () => {
    expect(tile(stats({ memory: { total_bytes: 100, used_bytes: 86 } }), 'ram').tone).toBe('warning');
    expect(tile(stats({ memory: { total_bytes: 100, used_bytes: 85 } }), 'ram').tone).toBe('neutral');
    expect(tile(stats({ memory: { total_bytes: 100, used_bytes: 10 } }), 'ram').tone).toBe('neutral');
    expect(tile(stats({ cpu: { usage_pct: 86 } }), 'cpu').tone).toBe('warning');
    expect(tile(stats(), 'cpu').tone).toBe('success');
    expect(tile(stats(), 'cpu').below).toBe('8 cores · 16 threads');
    expect(tile(stats(), 'disk').tone).toBe('neutral');
  });

  it('9 GiB free warns whatever the percentage', () => {
    const d = tile(stats({ disk: { total_bytes: 10 * GIB, available_bytes: 9 * GIB, models_bytes: 0 } }), 'disk');
    expect(d.pct).toBeCloseTo(10);
    expect(d.tone).toBe('warning');
  });

  it('the GPU tile: cores, unified memory, VRAM, none', () => {
    expect(tile(stats({ gpu: { name: 'M2', cores: 10, unified_memory: true } }), 'gpu')).toMatchObject({ name: 'M2 · 10 cores', below: 'Memory shared with RAM (32 GB)', pct: null });
    expect(tile(stats({ gpu: { name: 'RTX', memory_bytes: 8 * GIB } }), 'gpu').below).toBe('VRAM 8 GB');
    expect(tile(stats({ gpu: { name: 'RTX' } }), 'gpu').below).toBe('VRAM unknown');
    expect(tile(stats(), 'gpu')).toMatchObject({ name: 'No GPU detected', below: 'Models run on the processor' });
  });

  it('a row: downloading from the event, else from the catalogue; verifying keeps the last fraction', () => {
    const m = model();
    expect(rowAction(m, { id: m.id, state: 'downloading', downloaded_bytes: 25, total_bytes: 100 })).toMatchObject({ kind: 'downloading', fraction: 0.25, verifying: false });
    expect(rowAction(m, { id: m.id, state: 'verifying', downloaded_bytes: 100, total_bytes: 100 })).toMatchObject({ kind: 'downloading', fraction: 1, verifying: true });
    expect(rowAction(model({ status: 'downloading', progress: 0.4 }), undefined)).toMatchObject({ kind: 'downloading', fraction: 0.4 });
    expect(rowAction(m, { id: m.id, state: 'error', error: 'x' })).toEqual({ kind: 'download', retry: true });
    expect(rowAction(model({ coming_soon: true }), undefined)).toEqual({ kind: 'soon' });
  });

  function modelsWorld(models: Model[]) {
    const world = { models };
    const b = installBridge()
      .on('local_catalog', () => ({ models: world.models, used_bytes: 0, models_dir: '/data/models' }))
      .on('system_stats', () => stats());
    return { b, world };
  }

  function NamesProbe() {
    const names = useLocalNames();
    return <span className="names-probe">{names['whisper-base'] ?? ''}</span>;
  }

  it('`error` keeps the event\'s error with "Retry"; `verifying` shows "Verifying…" at the last fraction', async () => {
    const { b } = modelsWorld([model()]);
    const { container } = await mount(<LocalModelsPage />);
    b.emit('local:progress', { id: 'whisper-base', state: 'downloading', downloaded_bytes: 600, total_bytes: 1000 });
    await settle();
    expect(container.textContent).toContain('Downloading 60%');
    b.emit('local:progress', { id: 'whisper-base', state: 'verifying', downloaded_bytes: 600, total_bytes: 1000 });
    await settle();
    expect(byText(container, 'Verifying…')).not.toBeNull();
    expect(container.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('60');
    b.emit('local:progress', { id: 'whisper-base', state: 'error', downloaded_bytes: 1000, total_bytes: 147951465, error: 'The download was interrupted.' });
    await settle();
    expect(byText(container, 'The download was interrupted.')).not.toBeNull();
    expect(byText(container, 'Retry')).not.toBeNull();
  });

  it('`done` reloads the catalogue and the names and says "Download complete."', async () => {
    const { b, world } = modelsWorld([model()]);
    const { container } = await mount(
      <>
        <LocalModelsPage />
        <NamesProbe />
      </>,
    );
    const before = b.called('local_catalog').length;
    world.models = [model({ status: 'on_disk', name: 'Whisper Base (ro)' })];
    b.emit('local:progress', { id: 'whisper-base', state: 'done', downloaded_bytes: 10, total_bytes: 10 });
    await settle();
    expect(b.called('local_catalog').length).toBe(before + 1);
    expect(toastTexts()).toContain('Download complete.');
    expect(container.querySelector('.names-probe')?.textContent).toBe('Whisper Base (ro)');
    expect(byText(container, 'Downloaded')).not.toBeNull();
    expect(byText(container, 'Speech recognition · 1')).not.toBeNull();
  });

  it('an event for a model not yet listed shows once its row exists', async () => {
    const { b, world } = modelsWorld([]);
    const { container } = await mount(<LocalModelsPage />);
    b.emit('local:progress', { id: 'whisper-base', state: 'downloading', downloaded_bytes: 1, total_bytes: 4 });
    world.models = [model()];
    b.emit('data:changed', { entity: 'local' });
    await settle();
    await click(byText(container, 'Voice (TTS)')!);
    await click(byText(container, 'Speech recognition')!);
    // the catalogue is read again by the next event for another model
    b.emit('local:progress', { id: 'other', state: 'cancelled' });
    await settle();
    expect(container.textContent).toContain('Downloading 25%');
  });

  it('a `tts` import from the STT tab opens the voice tab', async () => {
    const { b, world } = modelsWorld([model()]);
    b.on('plugin:dialog|open', () => '/tmp/ro_RO-voice.onnx').on('local_import_file', () => {
      world.models = [model(), model({ id: 'piper-x', name: 'Voice X', kind: 'tts', status: 'on_disk' })];
      return { name: 'Voice X', kind: 'tts' };
    });
    const { container } = await mount(<LocalModelsPage />);
    expect(container.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab')).toBe('stt');
    await click(byText(container, 'Import model file')!);
    expect(b.called('plugin:dialog|open')[0].args).toEqual({
      options: { title: 'Choose the model file', multiple: false, directory: false, filters: [{ name: 'Models', extensions: ['gguf', 'bin', 'onnx'] }] },
    });
    expect(b.called('local_import_file')[0].args).toEqual({ path: '/tmp/ro_RO-voice.onnx' });
    expect(toastTexts()).toContain('Voice X was imported.');
    expect(container.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab')).toBe('tts');
    expect(byText(container, 'Voice X')).not.toBeNull();
  });

  it('the LLM tab: the server status with its models, and an address checked before saving', async () => {
    const { b } = modelsWorld([model()]);
    b.on('local_llm_status', () => ({ endpoint: 'http://127.0.0.1:11434/v1', reachable: true, server: 'ollama', models: ['llama3', 'qwen'], error: null }))
      .on('local_llm_set_endpoint', (a) => ({ endpoint: a.url, reachable: false, server: null, models: [], error: null }))
      .on('settings_get', () => ({ language: 'en', local_llm_endpoint: 'http://127.0.0.1:1/v1' }));
    const { container } = await mount(<LocalModelsPage />);
    await click(byText(container, 'Language (LLM)')!);
    expect(container.textContent).toContain('Ollama is responding · 2 models');
    expect(byText(container, 'qwen')).not.toBeNull();
    expect(byText(container, 'No models in this category')).not.toBeNull();
    const input = labelled(container, 'Server address') as HTMLInputElement;
    const save = byText(container.querySelector('.llm-server')!, 'Save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await typeInto(input, 'localhost:9');
    expect(save.disabled).toBe(true);
    await typeInto(input, ' http://127.0.0.1:9/v1 ');
    expect(save.disabled).toBe(false);
    await click(save);
    expect(b.called('local_llm_set_endpoint')[0].args).toEqual({ url: 'http://127.0.0.1:9/v1' });
    expect(byText(container, 'Not responding')).not.toBeNull();
    expect(toastTexts()).toContain('The local LLM server address was saved.');
  });
});
