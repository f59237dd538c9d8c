import { useSyncExternalStore } from 'react';
import { pathFromHash } from '../frame/router';

// Unsaved work the page holds (an editor's changes): a reload or a close
// asks first, and opening the program's new address at another port (a
// page of its own) can take the work along, carried in that address.
type Holder = () => unknown;

let holder: Holder | null = null;
let leaving = false;

function onUnload(e: BeforeUnloadEvent): void {
  // A leave decided on counts for this one departure: stopped by another
  // question or by the person, the next one asks again.
  if (leaving) {
    leaving = false;
    return;
  }
  if (holder && holder() !== null) {
    e.preventDefault();
    e.returnValue = '';
  }
}

// `work` gives the unsaved work, or null while there is none; one holder
// at a time (the page shows one editor). The returned function lets go.
export function holdUnsaved(work: Holder): () => void {
  if (!holder) window.addEventListener('beforeunload', onUnload);
  holder = work;
  announce();
  return () => {
    if (holder !== work) return;
    holder = null;
    window.removeEventListener('beforeunload', onUnload);
    announce();
  };
}

// Whether the page holds unsaved work now, for what says how to keep it:
// asked again as holders come and go and as a holder says its work changed.
const watchers = new Set<() => void>();
function announce(): void {
  for (const w of Array.from(watchers)) w();
}
export const unsavedChanged = announce;
function hasUnsaved(): boolean {
  const work = holder ? holder() : null;
  return work !== null && work !== undefined;
}
export function useHasUnsaved(): boolean {
  return useSyncExternalStore(
    (fn) => {
      watchers.add(fn);
      return () => watchers.delete(fn);
    },
    hasUnsaved,
    hasUnsaved,
  );
}

// The page is left on purpose, its work decided on already: no second
// question from the browser (false: it stays after all).
export function leaveDecided(on = true): void {
  leaving = on;
}

// The unsaved work as the text that goes along, with the route it belongs
// to; null when there is none.
export function unsavedDraft(): string | null {
  const work = holder ? holder() : null;
  if (work === null || work === undefined) return null;
  return JSON.stringify({ route: pathFromHash(window.location.hash), work });
}

// The work carried to this page for `route` (once: it is taken), or null.
export function takeCarriedDraft<T>(route: string): T | null {
  let text: string | null = null;
  try {
    text = window.sessionStorage.getItem('corvane.draft');
  } catch {
    return null;
  }
  if (!text) return null;
  try {
    const got = JSON.parse(text) as { route?: unknown; work?: unknown };
    if (got.route !== route || typeof got.work !== 'object' || got.work === null) return null;
    window.sessionStorage.removeItem('corvane.draft');
    return got.work as T;
  } catch {
    window.sessionStorage.removeItem('corvane.draft');
    return null;
  }
}
