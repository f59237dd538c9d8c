import { useCallback, useEffect, useRef, useState } from 'react';
import { useAfterTextsChange } from '../i18n';
import { onReconnect } from './connection';
import { useEvent } from './events';

// Refreshes that keep coming (a stream of events) run at most once in this
// time, counted from the start of the previous run: a queue of after-call
// runs sends hundreds of changes a second, and loaders that followed each
// answer at once kept the read connection busy for whatever the person
// asked for next.
export const REFRESH_GAP_MS = 1000;

// The sequence rule of a reloading loader: every run takes a number and only
// the newest may store its outcome. A refresh (an event, an action's
// follow-up) asks again for the same data: while a run is out it waits for
// that run and follows it once, no sooner than REFRESH_GAP_MS after that
// run began, so a stream of events can neither keep the data from ever
// arriving nor pile requests up behind each other.
export class LoadSequence<T> {
  private seq = 0;
  private queued: (() => Promise<T>) | null = null;
  private started = -Infinity;
  private timer: ReturnType<typeof setTimeout> | undefined = undefined;
  data: T | undefined = undefined;
  error: unknown = undefined;
  loading = false;

  constructor(private readonly onChange: () => void = () => {}) {}

  async run(op: () => Promise<T>): Promise<void> {
    const mine = ++this.seq;
    this.queued = null;
    this.cancelTimer();
    this.started = Date.now();
    this.loading = true;
    this.onChange();
    try {
      const value = await op();
      if (mine !== this.seq) return;
      this.data = value;
      this.error = undefined;
    } catch (e) {
      if (mine !== this.seq) return;
      this.error = e;
    }
    const next = this.queued;
    this.loading = false;
    if (next) {
      this.queued = null;
      this.later(next);
    }
    this.onChange();
  }

  refresh(op: () => Promise<T>): Promise<void> {
    if (this.loading || this.timer !== undefined) {
      this.queued = op;
      return Promise.resolve();
    }
    return this.run(op);
  }

  // Whether a run is out or a follow-up waits for its turn.
  get busy(): boolean {
    return this.loading || this.timer !== undefined;
  }

  // The number of runs begun so far.
  get runs(): number {
    return this.seq;
  }

  // Puts a changed value in place of the stored one: a part of the data read
  // again on its own. Nothing happens before the first value.
  patch(change: (data: T) => T): void {
    if (this.data === undefined) return;
    this.data = change(this.data);
    this.onChange();
  }

  // Stops a follow-up still waiting (the loader's element went away).
  stop(): void {
    this.cancelTimer();
    this.queued = null;
  }

  private later(op: () => Promise<T>): void {
    this.queued = op;
    const wait = Math.max(0, this.started + REFRESH_GAP_MS - Date.now());
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const next = this.queued;
      this.queued = null;
      if (next) void this.run(next);
    }, wait);
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

export interface DataChanged {
  entity?: string;
  id?: unknown;
}

// Whether a `data:changed` payload names one of the entities.
export function changeConcerns(payload: unknown, entities: readonly string[]): boolean {
  if (!entities.length || typeof payload !== 'object' || payload === null) return false;
  const entity = (payload as DataChanged).entity;
  return typeof entity === 'string' && entities.includes(entity);
}

export interface Loaded<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload: () => void;
}

// Runs the operation when first shown and when a dependency changes, and
// again on `data:changed` for one of the entities and after a change of the
// interface language (the core words its answers in it).
export function useLoader<T>(op: () => Promise<T>, deps: readonly unknown[], entities: readonly string[] = []): Loaded<T> {
  const [, bump] = useState(0);
  const seqRef = useRef<LoadSequence<T> | null>(null);
  if (!seqRef.current) seqRef.current = new LoadSequence<T>(() => bump((n) => n + 1));
  const opRef = useRef(op);
  opRef.current = op;
  const reload = useCallback(() => {
    void seqRef.current!.refresh(() => opRef.current());
  }, []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => void seqRef.current!.run(() => opRef.current()), deps);
  useEffect(() => () => seqRef.current!.stop(), []);
  useAfterTextsChange(reload);
  useEffect(() => onReconnect(reload), [reload]);
  const entityKey = entities.join('|');
  useEvent('data:changed', (payload) => {
    if (changeConcerns(payload, entityKey ? entityKey.split('|') : [])) reload();
  });
  const s = seqRef.current;
  return { data: s.data, error: s.error, loading: s.loading, reload };
}

// Runs the operation at once and then every `ms` until the element goes;
// the newest operation given is the one run. Its `alive()` turns false when
// the element goes: an answer that arrives later must not set state.
export function usePolling(op: (alive: () => boolean) => void | Promise<void>, ms: number): void {
  const latest = useRef(op);
  latest.current = op;
  useEffect(() => {
    let live = true;
    const alive = () => live;
    void latest.current(alive);
    const timer = window.setInterval(() => void latest.current(alive), ms);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [ms]);
}
