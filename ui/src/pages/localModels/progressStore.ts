import { useSyncExternalStore } from 'react';
import type { ProgressEvent } from './types';

// The last download event per model, each with its own listeners, so an
// event re-renders only its model's row. Events for a model not listed yet
// are kept and shown once its row exists.
const events = new Map<string, ProgressEvent>();
const listeners = new Map<string, Set<() => void>>();

function notify(id: string): void {
  for (const l of Array.from(listeners.get(id) ?? [])) l();
}

export function putProgress(e: ProgressEvent): void {
  events.set(e.id, e);
  notify(e.id);
}

export function dropProgress(id: string): void {
  if (events.delete(id)) notify(id);
}

export function progressOf(id: string): ProgressEvent | undefined {
  return events.get(id);
}

export function useProgress(id: string): ProgressEvent | undefined {
  return useSyncExternalStore(
    (fn) => {
      let set = listeners.get(id);
      if (!set) listeners.set(id, (set = new Set()));
      set.add(fn);
      return () => {
        set!.delete(fn);
      };
    },
    () => events.get(id),
    () => events.get(id),
  );
}

export function resetProgressForTests(): void {
  events.clear();
}
