import { useSyncExternalStore } from 'react';
import { command } from './api';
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

// Loads through `settings_init_language` with the web view's preferred
// languages; a failure is kept for the screens that need settings.
export async function loadSettings(): Promise<void> {
  try {
    const s = await command<Settings>('settings_init_language', { system: Array.from(navigator.languages ?? []) });
    applyFrom(s);
    publish({ settings: s, error: undefined });
  } catch (e) {
    publish({ settings: state.settings, error: e });
  }
}

// Saves a patch; the new record is applied and published. Rejects with the
// core's error (the store stays as it was).
export async function updateSettings(patch: Partial<Settings>): Promise<Settings> {
  const s = await command<Settings>('settings_update', { patch });
  applyFrom(s);
  publish({ settings: s, error: undefined });
  return s;
}

export function useSettings(): State & { reload: () => Promise<void>; update: typeof updateSettings } {
  const s = useSyncExternalStore(subscribeSettings, settingsState, settingsState);
  return { ...s, reload: loadSettings, update: updateSettings };
}

export function resetSettingsForTests(): void {
  state = { settings: null, error: undefined };
}
