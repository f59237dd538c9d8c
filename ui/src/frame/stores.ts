import { useSyncExternalStore } from 'react';
import { command, dayAndMonthStart, isComingSoon } from '../core/api';
import { onReconnect } from '../core/connection';
import { listen } from '../core/events';
import { changeConcerns, REFRESH_GAP_MS } from '../core/loader';
import { currentLang, subscribeLanguage } from '../i18n';

// A tiny store: a value, its listeners, a hook.
export function createStore<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const l of Array.from(listeners)) l();
    },
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
  };
}

export function useStore<T>(store: { get: () => T; subscribe: (fn: () => void) => () => void }): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

// ---- dashboard figures (navigation counters) ----------------------------

export interface DashboardStats {
  agents_total?: number;
  calls_today?: number;
  people_today?: number;
  numbers_total?: number;
  [key: string]: unknown;
}

// `available` turns false while the command answers coming_soon: the
// counters then stay out.
export const dashboardStore = createStore<{ stats: DashboardStats | null; available: boolean }>({ stats: null, available: true });

let dashboardBusy = false;
let dashboardAgain = false;

// One request at a time: triggers that come while it is out give one more
// request after it, however many they are, and no sooner than the refresh
// gap after the start of the one before.
export async function refreshDashboard(): Promise<void> {
  if (dashboardBusy) {
    dashboardAgain = true;
    return;
  }
  dashboardBusy = true;
  try {
    let started = -Infinity;
    do {
      const wait = started + REFRESH_GAP_MS - Date.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      dashboardAgain = false;
      started = Date.now();
      try {
        const stats = await command<DashboardStats>('dashboard_stats', dayAndMonthStart());
        dashboardStore.set({ stats, available: true });
      } catch (e) {
        if (isComingSoon(e)) dashboardStore.set({ stats: null, available: false });
        // other failures keep the figures there are
      }
    } while (dashboardAgain);
  } finally {
    dashboardBusy = false;
  }
}

let dashboardStarted = false;
export function startDashboardRefresher(): void {
  if (dashboardStarted) return;
  dashboardStarted = true;
  void refreshDashboard();
  listen('data:changed', (p) => {
    if (changeConcerns(p, ['agents', 'calls', 'numbers'])) void refreshDashboard();
  });
  listen('call:started', () => void refreshDashboard());
  listen('call:ended', () => void refreshDashboard());
  onReconnect(() => void refreshDashboard());
  window.setInterval(() => void refreshDashboard(), 60_000);
}

// ---- updates ------------------------------------------------------------

export type UpdatePhase =
  | 'disabled' | 'idle' | 'checking' | 'up_to_date' | 'available' | 'downloading' | 'ready'
  | 'waiting_for_calls' | 'installing' | 'error';

export interface UpdateStatus {
  phase: UpdatePhase;
  progress: number | null;
  update: { version: string; notes?: string | null } | null;
  self_install: boolean;
  install_requested: boolean;
  active_calls: number;
  error: string | null;
  download_page: string | null;
  current_version?: string;
}

export interface UpdatesState {
  status: UpdateStatus | null;
  dismissed: string | null;
  tried: boolean;
  available: boolean;
}

export const updatesStore = createStore<UpdatesState>({ status: null, dismissed: null, tried: false, available: true });

let updatesStarted = false;
// Counts the status events: a command's answer that comes back after one of
// them is older than what it would replace (a newer version offered while
// "Later" was on its way), and is not shown.
let statusEvents = 0;

async function updateCommand(cmd: 'update_check' | 'update_install' | 'update_later'): Promise<UpdateStatus> {
  const seen = statusEvents;
  const s = await command<UpdateStatus>(cmd);
  if (statusEvents === seen) updatesStore.set({ ...updatesStore.get(), status: s });
  return s;
}

export function startUpdates(): void {
  if (updatesStarted) return;
  updatesStarted = true;
  listen<UpdateStatus>('update:status', (s) => {
    statusEvents++;
    updatesStore.set({ ...updatesStore.get(), status: s, available: true });
  });
  const seen = statusEvents;
  command<UpdateStatus>('update_status').then(
    (s) => {
      if (statusEvents === seen) updatesStore.set({ ...updatesStore.get(), status: s, available: true });
    },
    (e) => {
      if (isComingSoon(e)) updatesStore.set({ ...updatesStore.get(), available: false });
    },
  );
}

export async function updatesCheck(): Promise<UpdateStatus> {
  updatesStore.set({ ...updatesStore.get(), tried: false });
  return updateCommand('update_check');
}

export async function updatesInstall(): Promise<UpdateStatus> {
  updatesStore.set({ ...updatesStore.get(), tried: true, dismissed: null });
  return updateCommand('update_install');
}

export async function updatesLater(): Promise<UpdateStatus> {
  const cur = updatesStore.get();
  updatesStore.set({ ...cur, dismissed: cur.status?.update?.version ?? null, tried: false });
  return updateCommand('update_later');
}

// What the banner shows for a state, or null for nothing.
export function bannerState(s: UpdatesState): { busy: boolean; failed: boolean; offer: boolean } | null {
  const st = s.status;
  if (!st || !st.update) return null;
  const busy =
    st.phase === 'waiting_for_calls' || st.phase === 'installing' || (st.phase === 'downloading' && st.install_requested);
  const offer = st.phase === 'available' || st.phase === 'downloading' || st.phase === 'ready';
  const failed = st.phase === 'error' && s.tried;
  if (busy || failed || (offer && st.update.version !== s.dismissed)) return { busy, failed, offer };
  return null;
}

export function resetUpdatesForTests(): void {
  updatesStarted = false;
  updatesStore.set({ status: null, dismissed: null, tried: false, available: true });
}

// ---- availability -------------------------------------------------------

export interface AvailabilityNumber {
  number_id: number | string;
  e164: string;
  label: string | null;
  state: 'ready' | 'connecting' | 'down' | 'paused' | 'no_agent';
  agent_id?: string | null;
  agent_name: string | null;
  path_label: string | null;
  reason: string | null;
}

export interface Availability {
  level: 'online' | 'offline' | 'partial' | 'connecting' | 'unconfigured';
  takes_calls: boolean;
  active_calls: number;
  other_devices: number;
  reason: string | null;
  action: string | null;
  numbers: AvailabilityNumber[];
}

export const availabilityStore = createStore<{ record: Availability | null; available: boolean; fetched: boolean }>({
  record: null,
  available: true,
  fetched: false,
});

let availabilityStarted = false;
// The record's reasons are worded by the core in the interface language: the
// language it was asked in, and the newest request (an older answer is dropped).
let availabilityAskedIn: string | null = null;
let availabilityAsked = 0;
function askAvailability(): Promise<Availability | null> {
  const seq = ++availabilityAsked;
  availabilityAskedIn = currentLang();
  return command<Availability>('availability_status').then(
    (record) => {
      if (seq === availabilityAsked) availabilityStore.set({ record, available: true, fetched: true });
      return record;
    },
    (e) => {
      if (seq === availabilityAsked) availabilityStore.set({ ...availabilityStore.get(), available: !isComingSoon(e), fetched: true });
      return null;
    },
  );
}

// Fetches once per page load and again after a change of language, and
// follows `availability:status`. Resolves with the first record (none when
// the fetch failed).
export function startAvailability(): Promise<Availability | null> {
  if (availabilityStarted) return Promise.resolve(availabilityStore.get().record);
  availabilityStarted = true;
  listen<Availability>('availability:status', (record) =>
    availabilityStore.set({ record, available: true, fetched: true }),
  );
  onReconnect(() => void askAvailability());
  return askAvailability();
}

subscribeLanguage(() => {
  if (availabilityStarted && availabilityAskedIn !== null && availabilityAskedIn !== currentLang()) void askAvailability();
});

export function resetAvailabilityForTests(): void {
  availabilityStarted = false;
  availabilityAskedIn = null;
  availabilityStore.set({ record: null, available: true, fetched: false });
}
