import { useMemo, useSyncExternalStore } from 'react';

// Routes live in the fragment of the page address ("#/settings"); moving
// between pages changes only the fragment, never reloads the page.
export function pathFromHash(hash: string): string {
  const raw = hash.replace(/^#/, '');
  if (!raw.startsWith('/')) return '/';
  const q = raw.indexOf('?');
  return q >= 0 ? raw.slice(0, q) : raw;
}

// A page holding work may hold back a change of route that the page itself
// didn't ask for (the browser's Back and Forward, an address typed, a link
// nothing else held): `hold` gets the route asked for and says whether it
// held it. A held change is undone at once, unseen by the pages; the next
// `navigate` to that route makes it after all, in the browser's history
// where the person had gone.
export type RouteHold = (to: string) => boolean;
let hold: RouteHold | null = null;

export function holdRouteChanges(h: RouteHold): () => void {
  hold = h;
  return () => {
    if (hold === h) hold = null;
  };
}

// Each history entry of the page carries its place in the page's history,
// so that a change the browser made can be undone by going as far the
// other way.
const PLACE = 'corvanePlace';
function placeOf(state: unknown): number | null {
  const v = state && typeof state === 'object' ? (state as Record<string, unknown>)[PLACE] : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
function stateAt(place: number): Record<string, unknown> {
  const old = window.history.state;
  return { ...(old && typeof old === 'object' ? old : {}), [PLACE]: place };
}

let place = 0;
// The address of the route shown.
let shown = '';
// The address the pages are kept on while a held change is undone, and its
// place.
let kept: string | null = null;
let keptPlace = 0;
// A change this page made (navigate), let through the hold.
let asked: string | null = null;
// The held change, made by a later navigate to its address: how far and
// where.
let held: { hash: string; delta: number } | null = null;

function started(): void {
  shown = window.location.hash;
  const p = placeOf(window.history.state);
  if (p === null) window.history.replaceState(stateAt(0), '');
  else place = p;
}

const subscribers = new Set<() => void>();

function onHashChange(e: Event): void {
  const hash = window.location.hash;
  if (kept !== null) {
    // The undo arriving: nothing changed for the pages. Gone elsewhere
    // meanwhile (Back pressed again), it goes on to the kept place.
    e.stopImmediatePropagation();
    const p = placeOf(window.history.state);
    if (hash === kept && (p === null || p === keptPlace)) {
      kept = null;
      place = keptPlace;
    } else if (p !== null && p !== keptPlace) {
      window.history.go(keptPlace - p);
    }
    return;
  }
  const known = placeOf(window.history.state);
  // An entry without a place is a new one (a link, an address typed).
  const at = known ?? place + 1;
  const mine = asked !== null && asked === hash;
  asked = null;
  if (!mine && hash !== shown && pathFromHash(hash) !== pathFromHash(shown) && hold && hold(hash.slice(1))) {
    e.stopImmediatePropagation();
    const delta = at - place;
    held = { hash, delta };
    if (known === null) window.history.replaceState(stateAt(at), '');
    if (delta === 0) {
      window.history.replaceState(stateAt(place), '', shown);
      return;
    }
    kept = shown;
    keptPlace = place;
    window.history.go(-delta);
    return;
  }
  held = null;
  if (known === null) window.history.replaceState(stateAt(at), '');
  place = at;
  shown = hash;
  for (const fn of Array.from(subscribers)) fn();
}

// A move between two entries of one address changes no route: only the place.
function onPopState(): void {
  if (kept === null && window.location.hash === shown) place = placeOf(window.history.state) ?? place;
}

// From the page's start: the entry it starts on has its place before any
// other is made.
if (typeof window !== 'undefined') {
  started();
  window.addEventListener('hashchange', onHashChange);
  window.addEventListener('popstate', onPopState);
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

function currentHash(): string {
  return kept ?? window.location.hash;
}

function snapshot(): string {
  return pathFromHash(currentHash());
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
  return queryFromHash(currentHash());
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
  asked = target;
  // The change held back from the browser's history, made there.
  if (held && held.hash === target && kept === null) {
    const { delta } = held;
    held = null;
    if (delta !== 0) {
      window.history.go(delta);
      return;
    }
  }
  held = null;
  // The new entry has its place at once (the browser tells of a change of
  // the address a task later, when another may have followed).
  if (replace) window.history.replaceState(stateAt(place), '', target);
  else window.history.pushState({ [PLACE]: place + 1 }, '', target);
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

// Forgets a change held back (the person chose another way meanwhile).
export function forgetHeldRoute(): void {
  held = null;
}

// A navigation the person asked for that a page holding work may hold back
// (the hold then asks and goes on by `navigate`).
export function navigateAsking(path: string): void {
  held = null;
  if (hold && pathFromHash(`#${path}`) !== pathFromHash(currentHash()) && hold(path)) return;
  navigate(path);
}

export function hrefOf(path: string): string {
  return `#${path}`;
}
