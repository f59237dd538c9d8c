import { useSyncExternalStore } from 'react';
import { command } from '../../core/api';
import { listen } from '../../core/events';
import { settingsState, subscribeSettings } from '../../core/settings';
import type { CallRecord, CallTurn } from '../../pages/calls/types';
import { FOLD_QUERY } from '../Sidebar';
import { LiveStore } from './liveStore';
import { type MonitorAudio, monitorAudio, type MonitorState } from './monitorAudio';

// The page's call monitor: one store and one audio client for the page load,
// fed by the `call:*` events, with the one-second sweep, automatic listening,
// the voice-test mute and the audio unlock on the first gesture.
// The events of live calls, which the monitor and the dashboard follow.
export const LIVE_EVENTS = ['call:started', 'call:state', 'call:partial', 'call:turn', 'call:level', 'call:ended'] as const;

export function monitorSettings(): { show: boolean; auto: boolean; output: string | null } {
  const s = settingsState().settings;
  return { show: s ? s.monitor_calls !== false : true, auto: s ? s.monitor_auto_listen === true : false, output: s?.audio_output_device ?? null };
}

// In a narrow or short window a call opens the monitor folded to its pill:
// the panel would lie over most of the page.
const NARROW = `${FOLD_QUERY}, (max-height: 560px)`;
const narrow = () => typeof window.matchMedia === 'function' && window.matchMedia(NARROW).matches;

export const liveStore = new LiveStore({ showOnEveryCall: () => monitorSettings().show && !narrow(), now: () => Date.now() });

// Starts listening to the newest call not taken before, when the client is
// free and the setting is on.
export function autoListen(store: LiveStore, audio: MonitorAudio, enabled: boolean): void {
  if (!enabled) return;
  const st = audio.get().status;
  if (st !== 'idle' && st !== 'error') return;
  const id = store.autoListenTarget();
  if (id) void audio.listen(id);
}

let started = false;
export function startMonitor(store: LiveStore = liveStore, audio: MonitorAudio = monitorAudio): () => void {
  if (started) return () => {};
  started = true;
  const stops: (() => void)[] = [];
  for (const name of LIVE_EVENTS) {
    stops.push(listen<Record<string, unknown>>(name, (p) => store.apply(name, p ?? {})));
  }
  const sync = () => {
    audio.setSuppressed(store.localTest.size > 0);
    autoListen(store, audio, monitorSettings().auto);
  };
  stops.push(store.subscribe(sync));
  stops.push(audio.subscribe(() => autoListen(store, audio, monitorSettings().auto)));
  let output = monitorSettings().output;
  stops.push(
    subscribeSettings(() => {
      const s = monitorSettings();
      if (s.output !== output) {
        output = s.output;
        audio.setOutputDevice(output);
      }
      autoListen(store, audio, s.auto);
    }),
  );
  audio.setOutputDevice(output);
  const timer = window.setInterval(() => store.sweep(), 1000);
  stops.push(() => window.clearInterval(timer));
  const gesture = () => {
    const st = audio.get().status;
    if (st === 'blocked' || (monitorSettings().auto && !audio.audioUnlocked())) audio.unlock();
  };
  window.addEventListener('pointerdown', gesture, true);
  window.addEventListener('keydown', gesture, true);
  stops.push(() => {
    window.removeEventListener('pointerdown', gesture, true);
    window.removeEventListener('keydown', gesture, true);
  });
  void store
    .start(
      () => command<{ call: CallRecord; phase: string }[]>('active_calls'),
      (id) => command<{ turns?: CallTurn[] }>('call_get', { id }),
    )
    .catch(() => {});
  return () => {
    started = false;
    for (const s of stops) s();
  };
}

export function useLiveStore(store: LiveStore = liveStore): number {
  return useSyncExternalStore(store.subscribe, store.getVersion, store.getVersion);
}

export function useMonitorAudio(audio: MonitorAudio = monitorAudio): MonitorState {
  return useSyncExternalStore(audio.subscribe, audio.get, audio.get);
}
