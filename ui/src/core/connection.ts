import { useSyncExternalStore } from 'react';
import { bridge } from './bridge';

// The page's connection to the program, as browser mode's bridge reports it
// ("bridge:connection"); the desktop window's is always open.
//   silent: the socket is open but the program has said nothing for a few
//     seconds (it hangs); commands sent meanwhile are answered once it goes on;
//   lost: nothing answers at this address as Corvane (stopped, or started
//     elsewhere);
//   restarted: the program answers but doesn't know this page's key;
//   keyless: the page was opened without its key.
export type ConnectionState = 'connecting' | 'open' | 'silent' | 'lost' | 'restarted' | 'keyless';

interface Connection {
  state: ConnectionState;
  // When it went down: the time the figures shown are from.
  since: number | null;
}

let current: Connection = { state: 'open', since: null };
let waiting = 0;
const waitingListeners = new Set<() => void>();
const listeners = new Set<() => void>();
const returns = new Set<() => void>();
let stop: (() => void) | null = null;

function isDown(state: ConnectionState): boolean {
  return state === 'lost' || state === 'restarted' || state === 'keyless';
}

// Whether what the page shows may be out of date: no word from the program.
export function isStale(state: ConnectionState): boolean {
  return isDown(state) || state === 'silent';
}

function publish(state: ConnectionState): void {
  const was = current.state;
  if (state === was) return;
  current = { state, since: isStale(state) ? (current.since ?? Date.now()) : null };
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
  const stopState = b.listen('bridge:connection', (p) => {
    const state = (p as { state?: unknown } | null)?.state;
    if (typeof state === 'string') publish(state as ConnectionState);
  });
  const stopWaiting = b.listen('bridge:waiting', (p) => {
    const count = (p as { count?: unknown } | null)?.count;
    const now = typeof count === 'number' && count > 0 ? count : 0;
    if (now === waiting) return;
    waiting = now;
    for (const l of Array.from(waitingListeners)) l();
  });
  stop = () => {
    stopState();
    stopWaiting();
  };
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

// How many commands have waited for their answer longer than the bridge
// waits without a word (browser mode; none in the desktop window).
export function useWaitingCommands(): number {
  return useSyncExternalStore(
    (fn) => {
      waitingListeners.add(fn);
      return () => waitingListeners.delete(fn);
    },
    () => waiting,
    () => waiting,
  );
}

// Whether the connection banner is up: the connection down or silent, or a
// command waiting long. What is open over the page (a dialog) leaves it
// reachable then.
export function useBannerShown(): boolean {
  const { state } = useConnection();
  const waits = useWaitingCommands();
  return isStale(state) || waits > 0;
}

// Stops waiting for them: each ends with an error saying so.
export function leaveWaitingCommands(): void {
  try {
    const b = bridge() as ReturnType<typeof bridge> & { leave?: () => void };
    b.leave?.();
  } catch {
    // no bridge: nothing waits
  }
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
// An address at another port is opened in this tab, at the route shown,
// with `draft` (unsaved work, as text) when given.
export async function reopenAt(address: string, draft?: string): Promise<boolean> {
  try {
    const b = bridge() as ReturnType<typeof bridge> & { reopen?: (a: string, d?: string) => Promise<boolean> };
    return typeof b.reopen === 'function' ? await b.reopen(address, draft) : false;
  } catch {
    return false;
  }
}

export function resetConnectionForTests(): void {
  stop?.();
  stop = null;
  current = { state: 'open', since: null };
  waiting = 0;
}
