import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { App } from '../App';
import { currentToasts, resetToastsForTests, toast } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { loadLocalNames, resetLocalNamesForTests } from '../core/localNames';
import { resetSettingsForTests } from '../core/settings';
import { type Availability, availabilityStore, resetAvailabilityForTests, startAvailability } from '../frame/stores';
import { resetLanguageForTests, setSecretStore, switchLanguage, t } from '../i18n';
import { installBridge, mount, settle } from './fakeBridge';

// What the core words in its language, as the fake core answers it.
const VOICE: Record<string, string> = { ro: 'Mihai (română)', en: 'Mihai (Romanian)', it: 'Mihai (rumeno)' };
const TAKE_CALLS_OFF: Record<string, string> = {
  ro: '„Preia apeluri” e oprit pe acest calculator.',
  en: '“Take calls” is off on this computer.',
  it: '«Accetta chiamate» è disattivato su questo computer.',
};
const off = (lang: string): Availability => ({
  level: 'offline', takes_calls: false, active_calls: 0, other_devices: 0, reason: TAKE_CALLS_OFF[lang], action: null, numbers: [],
});

let coreLang = 'ro';
function fakeCore() {
  const bridge = installBridge();
  bridge.on('local_catalog', () => ({ models: [{ id: 'piper-ro-mihai', name: VOICE[coreLang], kind: 'tts' }] }));
  bridge.on('availability_status', () => off(coreLang));
  return bridge;
}
const settingsIn = (language: string) => ({ language, theme: 'light', auto_answer: true, timezone: 'auto', pricing: [] });

beforeEach(() => {
  resetLanguageForTests();
  resetToastsForTests();
  resetSettingsForTests();
  resetAvailabilityForTests();
  resetLocalNamesForTests();
  localStorage.clear();
  window.location.hash = '';
  coreLang = 'ro';
});
afterEach(() => {
  setBridge(null);
  document.body.innerHTML = '';
});

describe('the first page', () => {
  it('in a fresh profile draws nothing and asks the core nothing before the settings give the language', async () => {
    const bridge = fakeCore();
    let answer: (v: unknown) => void = () => {};
    bridge.on('settings_init_language', () => new Promise((r) => (answer = r)));
    const m = await mount(<App />);
    await settle();
    expect(m.container.textContent).toBe('');
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['settings_init_language']);

    // The first start picks English from the browser's languages.
    coreLang = 'en';
    await act(async () => answer(settingsIn('en')));
    await settle();
    expect(document.documentElement.lang).toBe('en');
    expect(m.container.textContent).toContain('Live dashboard');
    expect(m.container.textContent).not.toMatch(/ă|ț|ș|î|â/);
    expect(bridge.called('availability_status').length).toBe(1);
    expect(availabilityStore.get().record?.reason).toBe(TAKE_CALLS_OFF.en);
    expect(currentToasts().map((n) => n.message)).toEqual([t('layout.availability.reminder')]);
    expect(currentToasts()[0].message).toContain('“Take calls” is off');
    m.unmount();
  });
});

describe('texts the core words', () => {
  it('local voice names are read again after a change of language', async () => {
    switchLanguage('en');
    coreLang = 'en';
    const bridge = fakeCore();
    expect((await loadLocalNames())['piper-ro-mihai']).toBe('Mihai (Romanian)');
    coreLang = 'it';
    switchLanguage('it');
    await settle();
    expect((await loadLocalNames())['piper-ro-mihai']).toBe('Mihai (rumeno)');
    expect(bridge.called('local_catalog').length).toBe(2);
    // A change of the secret store's words is no change of language.
    setSecretStore('file', '/home/ana/secrets');
    await settle();
    setSecretStore('keyring', null);
    expect(bridge.called('local_catalog').length).toBe(2);
  });

  it('the availability record, with its "Take calls" reason, is read again after a change of language', async () => {
    switchLanguage('en');
    coreLang = 'en';
    fakeCore();
    await startAvailability();
    expect(availabilityStore.get().record?.reason).toBe(TAKE_CALLS_OFF.en);
    coreLang = 'it';
    switchLanguage('it');
    await settle();
    expect(availabilityStore.get().record?.reason).toBe(TAKE_CALLS_OFF.it);
  });

  it('a shown notice in the interface\'s words follows a change of language', async () => {
    switchLanguage('en');
    toast.info(t('layout.availability.reminder'), { reword: () => t('layout.availability.reminder') });
    toast.info('As the core wrote it');
    switchLanguage('it');
    expect(currentToasts().map((n) => n.message)).toEqual([t('layout.availability.reminder'), 'As the core wrote it']);
    expect(currentToasts()[0].message).toContain('Ricevi chiamate');
  });
});
