import { useSyncExternalStore } from 'react';
import { bridge } from './bridge';

// The page's connection to the program, as browser mode's bridge reports it
// ("bridge:connection"); the desktop window's is always open.
//   lost: nothing answers at this address (stopped, or started elsewhere);
//   restarted: the program answers but doesn't know this page's key;
//   keyless: the page was opened without its key.
export type ConnectionState = 'connecting' | 'open' | 'lost' | 'restarted' | 'keyless';

interface Connection {
  state: ConnectionState;
  // When it went down: the time the figures shown are from.
  since: number | null;
}

let current: Connection = { state: 'open', since: null };
const listeners = new Set<() => void>();
const returns = new Set<() => void>();
let stop: (() => void) | null = null;

function isDown(state: ConnectionState): boolean {
  return state === 'lost' || state === 'restarted' || state === 'keyless';
}

function publish(state: ConnectionState): void {
  const was = current.state;
  if (state === was) return;
  current = { state, since: isDown(state) ? (current.since ?? Date.now()) : null };
  for (const l of Array.from(listeners)) l();
  // Back after a loss: what the page shows is read again, since events sent
  // meanwhile (or by a program started again) never reached it.
  if (state === 'open' && isDown(was)) for (const fn of Array.from(returns)) fn();
}

// Follows the bridge's reports for the life of the page.
export function followConnection(): void {
  if (stop) return;
  let b;
  try {
    b = bridge() as ReturnType<typeof bridge> & { connection?: () => ConnectionState };
  } catch {
    return;
  }
  if (typeof b.connection === 'function') publish(b.connection());
  stop = b.listen('bridge:connection', (p) => {
    const state = (p as { state?: unknown } | null)?.state;
    if (typeof state === 'string') publish(state as ConnectionState);
  });
}

export function connectionState(): Connection {
  return current;
}

export function connectionDown(): boolean {
  return isDown(current.state);
}

export function useConnection(): Connection {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    connectionState,
    connectionState,
  );
}

// Runs `fn` each time the connection comes back after a loss.
export function onReconnect(fn: () => void): () => void {
  returns.add(fn);
  return () => {
    returns.delete(fn);
  };
}

// Browser mode's bridge takes an address the program printed: false when
// it is none, or its key isn't the running program's.
export async function reopenAt(address: string): Promise<boolean> {
  try {
    const b = bridge() as ReturnType<typeof bridge> & { reopen?: (a: string) => Promise<boolean> };
    return typeof b.reopen === 'function' ? await b.reopen(address) : false;
  } catch {
    return false;
  }
}

export function resetConnectionForTests(): void {
  stop?.();
  stop = null;
  current = { state: 'open', since: null };
}
