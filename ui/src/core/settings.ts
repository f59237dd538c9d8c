import { useSyncExternalStore } from 'react';
import { command } from './api';
import { onReconnect } from './connection';
import { listen } from './events';
import { changeConcerns } from './loader';
import { applyTheme } from './theme';
import { switchLanguage } from '../i18n';

export interface PricingRate {
  provider: string;
  model: string;
  stage: 'stt' | 'llm' | 'tts';
  unit: 'minute' | 'input_mtok' | 'output_mtok' | 'mchar';
  usd: number;
}

// The fields the interface reads; the record carries more.
export interface Settings {
  language: string;
  timezone: string;
  theme: string;
  autostart: boolean;
  keep_in_tray: boolean;
  audio_input_device: string | null;
  audio_output_device: string | null;
  notify_transfer: boolean;
  notify_error: boolean;
  notify_new_call: boolean;
  monitor_calls: boolean;
  monitor_auto_listen: boolean;
  record_calls: boolean;
  mask_numbers: boolean;
  retention_days: number;
  test_retention: 'discard' | 'day' | 'keep';
  server_port: number;
  public_url: string | null;
  pricing: PricingRate[];
  auto_answer: boolean;
  alert_phone?: string | null;
  [key: string]: unknown;
}

interface State {
  settings: Settings | null;
  error: unknown;
}

let state: State = { settings: null, error: undefined };
const listeners = new Set<() => void>();
// Whether the first load has settled (answered or failed): until then the
// interface language is not known.
let answered = false;

function publish(next: State): void {
  state = next;
  for (const l of Array.from(listeners)) l();
}

function applyFrom(s: Settings): void {
  applyTheme(s.theme);
  switchLanguage(s.language);
}

export function settingsState(): State {
  return state;
}

export function subscribeSettings(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Every load and save takes a number; an answer older than the newest one
// applied is dropped, so a slow load never undoes a later change.
let issued = 0;
let applied = 0;

// Loads through `settings_init_language` with the web view's preferred
// languages; a failure is kept for the screens that need settings.
export async function loadSettings(): Promise<void> {
  const seq = ++issued;
  try {
    const s = await command<Settings>('settings_init_language', { system: Array.from(navigator.languages ?? []) });
    if (seq < applied) return;
    applied = seq;
    applyFrom(s);
    answered = true;
    publish({ settings: s, error: undefined });
  } catch (e) {
    if (seq < applied) return;
    answered = true;
    publish({ settings: state.settings, error: e });
  }
}

export function settingsAnswered(): boolean {
  return answered;
}

// True once the interface language is known: the settings answered, or
// failed (the stored or default language stays).
export function useSettingsAnswered(): boolean {
  return useSyncExternalStore(subscribeSettings, settingsAnswered, settingsAnswered);
}

// Saves a patch; the new record is applied and published. Rejects with the
// core's error (the store stays as it was).
export async function updateSettings(patch: Partial<Settings>): Promise<Settings> {
  const seq = ++issued;
  const s = await command<Settings>('settings_update', { patch });
  if (seq >= applied) {
    applied = seq;
    applyFrom(s);
    publish({ settings: s, error: undefined });
  }
  return s;
}

// A change saved elsewhere (another window of the program, an import) is
// read again, so its language and theme reach this page too.
let unfollow: (() => void) | null = null;
export function followSettingsChanges(): void {
  if (unfollow) return;
  const unlisten = listen('data:changed', (p) => {
    if (changeConcerns(p, ['settings'])) void loadSettings();
  });
  const unreturn = onReconnect(() => void loadSettings());
  unfollow = () => {
    unlisten();
    unreturn();
  };
}

export function useSettings(): State & { reload: () => Promise<void>; update: typeof updateSettings } {
  const s = useSyncExternalStore(subscribeSettings, settingsState, settingsState);
  return { ...s, reload: loadSettings, update: updateSettings };
}

export function resetSettingsForTests(): void {
  state = { settings: null, error: undefined };
  answered = false;
  issued = 0;
  applied = 0;
  unfollow?.();
  unfollow = null;
}
