import { afterEach, describe, expect, it } from 'vitest';
import { DICTIONARIES, LANGS, resetLanguageForTests, setSecretStore, switchLanguage, t, type Dict } from '../i18n';
import { SECRET_FILE_TEXTS } from '../i18n/secretFiles';

// Every text of a language that names the keyring, by key.
const STORE_WORDS: Record<string, RegExp> = {
  en: /keychain|secrets vault/i, ro: /keychain|portofelul de chei|portchei|seiful de secrete/i, it: /portachiavi|cassaforte dei segreti/i, es: /llavero|bóveda de secretos/i,
};
function storeTexts(d: Dict, word: RegExp, path = '', out: string[] = []): string[] {
  for (const [k, v] of Object.entries(d)) {
    const key = path ? `${path}.${k}` : k;
    if (typeof v === 'string') {
      if (word.test(v)) out.push(key);
    } else if (!('other' in v)) {
      storeTexts(v as Dict, word, key, out);
    }
  }
  return out;
}
const placeholders = (s: string) => (s.match(/\{\w+\}/g) ?? []).filter((p) => p !== '{folder}').sort();

afterEach(() => {
  setSecretStore('keyring', null);
  resetLanguageForTests();
});

describe('secret store words', () => {
  it('with the file store every text that names the keyring has its own wording, in every language', () => {
    for (const lang of LANGS) {
      const named = storeTexts(DICTIONARIES[lang], STORE_WORDS[lang]).filter((k) => !k.endsWith('warningMac'));
      expect(named.length).toBeGreaterThan(10);
      for (const key of named) expect(SECRET_FILE_TEXTS[lang][key], `${lang} ${key}`).toBeDefined();
      for (const [key, text] of Object.entries(SECRET_FILE_TEXTS[lang])) {
        switchLanguage(lang);
        expect(placeholders(text), `${lang} ${key}`).toEqual(placeholders(t(key)));
        // Only the subtitle names the keyring, to say the keys are not there.
        if (key !== 'providers.subtitle') expect(STORE_WORDS[lang].test(text), `${lang} ${key}`).toBe(false);
      }
    }
  });

  it('texts follow the store in use and the language', () => {
    switchLanguage('en');
    expect(t('providers.subtitle')).toBe('Keys are stored encrypted in the system keychain and never leave your computer');
    setSecretStore('file', '/home/ana/secrets');
    expect(t('providers.subtitle')).toBe('Keys are kept unencrypted in the key files in /home/ana/secrets, not in the system keyring: anyone who can read that folder can read them');
    expect(t('providers.card.saved', { provider: 'Deepgram' })).toBe('The Deepgram key was saved in the key files.');
    switchLanguage('ro');
    expect(t('providers.card.saved', { provider: 'Deepgram' })).toBe('Cheia Deepgram a fost salvată în fișierele de chei.');
    setSecretStore('keyring', null);
    expect(t('providers.card.saved', { provider: 'Deepgram' })).toBe('Cheia Deepgram a fost salvată în portofelul de chei.');
  });
});
