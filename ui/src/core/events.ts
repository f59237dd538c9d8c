import { useEffect, useRef } from 'react';
import { bridge } from './bridge';

// Subscribes to one event for the life of the element; the newest handler
// given is the one called, and none runs after the element has gone.
export function useEvent<T = unknown>(name: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    try {
      stop = bridge().listen(name, (payload) => {
        if (live) latest.current(payload as T);
      });
    } catch {
      stop = null;
    }
    return () => {
      live = false;
      if (stop) stop();
    };
  }, [name]);
}

// Subscribes outside an element (stores that live for the page).
export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  try {
    return bridge().listen(name, (p) => handler(p as T));
  } catch {
    return () => {};
  }
}
