import { createContext, createElement, Fragment, type ReactNode, useContext, useEffect, useRef, useSyncExternalStore } from 'react';
import { en } from './en';
import { es } from './es';
import { it } from './it';
import { ro } from './ro';
import { SECRET_FILE_TEXTS } from './secretFiles';
import { storageSet } from '../core/storage';

export type Lang = 'ro' | 'en' | 'it' | 'es';
export const LANGS: readonly Lang[] = ['ro', 'en', 'it', 'es'];
export const LOCALES: Record<Lang, string> = { ro: 'ro-RO', en: 'en-GB', it: 'it-IT', es: 'es-ES' };
export const DEFAULT_LANG: Lang = 'ro';

export type PluralEntry = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };
export interface Dict {
  [key: string]: string | PluralEntry | Dict;
}

export const DICTIONARIES: Record<Lang, Dict> = { ro, en, it, es };

export function isLang(v: unknown): v is Lang {
  return typeof v === 'string' && (LANGS as readonly string[]).includes(v);
}

// The first of the browser's languages that is one of the four, if any:
// the page's language while nothing says otherwise (no choice stored, no
// settings from the program, as on a page opened without its key).
export function browserLanguage(): Lang | null {
  if (typeof navigator === 'undefined') return null;
  const asked = navigator.languages?.length ? navigator.languages : [navigator.language];
  for (const tag of asked) {
    const primary = String(tag ?? '').toLowerCase().split('-')[0];
    if (isLang(primary)) return primary;
  }
  return null;
}

let current: Lang = DEFAULT_LANG;
let cardinal = new Intl.PluralRules(LOCALES[current]);
let ordinalRules = new Intl.PluralRules(LOCALES[current], { type: 'ordinal' });
const listeners = new Set<() => void>();

export function currentLang(): Lang {
  return current;
}

export function currentLocale(): string {
  return LOCALES[current];
}

// Makes the language current: its dictionary, its plural rules, the page's
// `lang`, the stored choice; the interface is told. Unknown codes and the
// current language are ignored.
export function switchLanguage(lang: unknown): void {
  if (!isLang(lang) || lang === current) return;
  current = lang;
  cardinal = new Intl.PluralRules(LOCALES[lang]);
  ordinalRules = new Intl.PluralRules(LOCALES[lang], { type: 'ordinal' });
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
  storageSet('corvane.lang', lang);
  for (const l of Array.from(listeners)) l();
}

export function subscribeLanguage(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function useLanguage(): Lang {
  return useSyncExternalStore(subscribeLanguage, currentLang, currentLang);
}

// Where secrets are kept, for the texts that name it: the dictionaries say
// the system keyring; the file store the user chose has texts of its own
// (SECRET_FILE_TEXTS, with the store's {folder}).
let secretFiles: { folder: string } | null = null;
export function setSecretStore(kind: string, folder: string | null | undefined): void {
  const next = kind === 'file' ? { folder: folder ?? '' } : null;
  if (next?.folder === secretFiles?.folder && !next === !secretFiles) return;
  secretFiles = next;
  for (const l of Array.from(listeners)) l();
}

// Changes whenever the texts change: the language, or the secret store's words.
function textsKey(): string {
  return secretFiles ? `${current}|file|${secretFiles.folder}` : current;
}
export function useTextsKey(): string {
  return useSyncExternalStore(subscribeLanguage, textsKey, textsKey);
}

// The texts' key from the root down: a change draws every screen again with
// the new texts while they keep their state. A memoised part, which a
// redraw from above skips, reads it to be drawn again too.
export const TextsContext = createContext<string>(textsKey());
export function useTexts(): string {
  return useContext(TextsContext);
}

// Calls `fn` after each change of the texts, not on the first draw: a part
// that holds what the core wrote in the old language reads it again.
export function useAfterTextsChange(fn: () => void): void {
  const key = useTextsKey();
  const seen = useRef(key);
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    if (seen.current === key) return;
    seen.current = key;
    latest.current();
  }, [key]);
}

function lookup(key: string, lang: Lang = current): string | PluralEntry | Dict | undefined {
  let node: string | PluralEntry | Dict | undefined = DICTIONARIES[lang];
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string') return undefined;
    node = (node as Dict)[part];
  }
  return node;
}

function isPlural(v: unknown): v is PluralEntry {
  return typeof v === 'object' && v !== null && typeof (v as PluralEntry).other === 'string';
}

export type Values = Record<string, string | number>;

// Replaces every {name} that has a value; the others stay as written.
export function format(text: string, values: Values = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// The text of a key, formatted; a missing key shows as itself.
export function t(key: string, values?: Values): string {
  const variant = secretFiles ? SECRET_FILE_TEXTS[current][key] : undefined;
  if (variant !== undefined) return format(variant, { folder: secretFiles!.folder, ...values });
  const v = lookup(key);
  if (typeof v === 'string') return format(v, values);
  if (isPlural(v)) return format(v.other, values);
  return key;
}

// Making a formatter costs far more than using one (a page of rows formats
// hundreds of counts): one is kept per locale and options.
const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(n: number, options?: Intl.NumberFormatOptions): string {
  const locale = currentLocale();
  const key = options ? `${locale} ${JSON.stringify(options)}` : locale;
  let f = numberFormats.get(key);
  if (!f) {
    if (numberFormats.size >= 64) numberFormats.clear();
    f = new Intl.NumberFormat(locale, options);
    numberFormats.set(key, f);
  }
  return f.format(n);
}

// Dates the same way: a chart or a list formats hundreds with a few option
// sets.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

export function formatDate(d: Date | number, options: Intl.DateTimeFormatOptions): string {
  const locale = currentLocale();
  const key = `${locale} ${JSON.stringify(options)}`;
  let f = dateFormats.get(key);
  if (!f) {
    if (dateFormats.size >= 64) dateFormats.clear();
    f = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, f);
  }
  return f.format(d);
}

// The plural text chosen by the locale's cardinal rules, unformatted.
export function pluralChoice(key: string, n: number): string {
  const v = lookup(key);
  if (typeof v === 'string') return v;
  if (!isPlural(v)) return key;
  return v[cardinal.select(n)] ?? v.other;
}

// The plural text with the values and {n}, written in the locale's format.
export function plural(key: string, n: number, values: Values = {}): string {
  return format(pluralChoice(key, n), { ...values, n: formatNumber(n) });
}

// The ordinal text; only {n} is replaced.
export function ordinal(key: string, n: number): string {
  const v = lookup(key);
  if (typeof v === 'string') return format(v, { n: formatNumber(n) });
  if (!isPlural(v)) return key;
  return format(v[ordinalRules.select(n)] ?? v.other, { n: formatNumber(n) });
}

// Splits the text at its {name} placeholders and puts the given elements in
// their place.
export function rich(text: string, values: Record<string, ReactNode>): ReactNode {
  const parts: ReactNode[] = [];
  let last = 0;
  const re = /\{(\w+)\}/g;
  let m: RegExpExecArray | null;
  let k = 0;
  while ((m = re.exec(text))) {
    if (!Object.prototype.hasOwnProperty.call(values, m[1])) continue;
    if (m.index > last) parts.push(text.slice(last, m.index));
    parts.push(createElement(Fragment, { key: k++ }, values[m[1]]));
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return createElement(Fragment, null, ...parts);
}

// For tests: back to the built-in default without storing anything.
export function resetLanguageForTests(): void {
  current = DEFAULT_LANG;
  cardinal = new Intl.PluralRules(LOCALES[current]);
  ordinalRules = new Intl.PluralRules(LOCALES[current], { type: 'ordinal' });
}
