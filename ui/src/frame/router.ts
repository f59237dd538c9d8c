import { useSyncExternalStore } from 'react';

// Routes live in the fragment of the page address ("#/settings"); moving
// between pages changes only the fragment, never reloads the page.
export function pathFromHash(hash: string): string {
  const raw = hash.replace(/^#/, '');
  if (!raw.startsWith('/')) return '/';
  const q = raw.indexOf('?');
  return q >= 0 ? raw.slice(0, q) : raw;
}

function subscribe(fn: () => void): () => void {
  window.addEventListener('hashchange', fn);
  return () => window.removeEventListener('hashchange', fn);
}

function snapshot(): string {
  return pathFromHash(window.location.hash);
}

export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

export function navigate(path: string, replace = false): void {
  const target = `#${path.startsWith('/') ? path : `/${path}`}`;
  if (window.location.hash === target) return;
  if (replace) {
    window.history.replaceState(null, '', target);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else {
    window.location.hash = target;
  }
}

export function hrefOf(path: string): string {
  return `#${path}`;
}
