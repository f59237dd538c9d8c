import { useSyncExternalStore } from 'react';
import { formatDuration } from '../../core/format';

// One ticker for every live clock of the page: only the clocks re-render
// each second, never the table around them.
const listeners = new Set<() => void>();
let timer: number | undefined;
let now = Date.now();

function subscribe(fn: () => void): () => void {
  listeners.add(fn);
  if (timer === undefined) {
    now = Date.now();
    timer = window.setInterval(() => {
      now = Date.now();
      for (const l of Array.from(listeners)) l();
    }, 1000);
  }
  return () => {
    listeners.delete(fn);
    if (listeners.size === 0 && timer !== undefined) {
      window.clearInterval(timer);
      timer = undefined;
    }
  };
}

export function useNow(): number {
  return useSyncExternalStore(subscribe, () => now, () => now);
}

export function LiveClock({ since, prefix }: { since: number; prefix?: string }) {
  const at = useNow();
  const text = formatDuration(Math.max(0, at - since) / 1000);
  return <span className="live-clock">{prefix ? `${prefix}${text}` : text}</span>;
}
