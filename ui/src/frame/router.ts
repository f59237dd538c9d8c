import { useMemo, useSyncExternalStore } from 'react';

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

// The query part of the fragment ("#/calls?caller=x" gives "caller=x").
export function queryFromHash(hash: string): string {
  const raw = hash.replace(/^#/, '');
  const q = raw.indexOf('?');
  return q >= 0 ? raw.slice(q + 1) : '';
}

function querySnapshot(): string {
  return queryFromHash(window.location.hash);
}

// The current address parameters; a new object only when they change.
export function useRouteQuery(): URLSearchParams {
  const raw = useSyncExternalStore(subscribe, querySnapshot, querySnapshot);
  return useMemo(() => new URLSearchParams(raw), [raw]);
}

export type QueryValues = Record<string, string | number | null | undefined>;

export interface NavigateOptions {
  // Parameters written after the path; null and undefined leave one out.
  query?: QueryValues | URLSearchParams;
  replace?: boolean;
}

function withQuery(path: string, query: NavigateOptions['query']): string {
  if (!query) return path;
  const params = new URLSearchParams();
  const entries = query instanceof URLSearchParams ? Array.from(query.entries()) : Object.entries(query);
  for (const [k, v] of entries) {
    if (v !== null && v !== undefined) params.set(k, String(v));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

export function navigate(path: string, options: boolean | NavigateOptions = false): void {
  const opts: NavigateOptions = typeof options === 'boolean' ? { replace: options } : options;
  const replace = opts.replace ?? false;
  const full = withQuery(path, opts.query);
  const target = `#${full.startsWith('/') ? full : `/${full}`}`;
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
