import { invoke } from './api';
import { storageGet, storageSet } from './storage';

export type ThemeChoice = 'light' | 'dark' | 'system';

export function isThemeChoice(v: unknown): v is ThemeChoice {
  return v === 'light' || v === 'dark' || v === 'system';
}

let choice: ThemeChoice = 'light';
let media: MediaQueryList | null = null;

function prefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function effectiveTheme(c: ThemeChoice): 'light' | 'dark' {
  return c === 'system' ? (prefersDark() ? 'dark' : 'light') : c;
}

function paint(): void {
  document.documentElement.dataset.theme = effectiveTheme(choice);
}

function follow(): void {
  if (media) return;
  try {
    media = window.matchMedia('(prefers-color-scheme: dark)');
    media.addEventListener('change', () => {
      if (choice === 'system') paint();
    });
  } catch {
    media = null;
  }
}

// Start order step 1: the stored theme, "light" for anything else.
export function restoreTheme(): ThemeChoice {
  const stored = storageGet('corvane.theme');
  choice = isThemeChoice(stored) ? stored : 'light';
  paint();
  follow();
  return choice;
}

// A theme from the settings: painted, stored, and the native window told
// (a refusal of that is ignored).
export function applyTheme(value: unknown): void {
  if (!isThemeChoice(value)) return;
  choice = value;
  paint();
  follow();
  storageSet('corvane.theme', value);
  invoke('plugin:window|set_theme', { label: 'main', value: value === 'system' ? null : value }).catch(() => {});
}
