import { command, errorText } from '../../core/api';
import { storageGet, storageSet } from '../../core/storage';
import { t } from '../../i18n';
import type { PlaybackStats } from '../../audio/monitorPlayback';
import workletUrl from '../../audio/voice-worklets.ts?worker&url';

// Listening to a live call through the speakers: a one-time ticket from the
// core, the monitor socket, and the "corvane-monitor" worklet that buffers
// and plays the stereo frames. Every socket and ticket callback checks the
// generation it was started under, so a listen overtaken by another listen
// or a stop never touches the state again.
export type MonitorStatus = 'idle' | 'connecting' | 'playing' | 'blocked' | 'error';

export interface MonitorStats {
  bufferedMs: number;
  latencyMs: number | null;
  underruns: number;
  underrunMs: number;
  skips: number;
  playedS: number;
  caller: number;
  agent: number;
  frames: number;
}

export interface MonitorState {
  status: MonitorStatus;
  callId: string | null;
  error: string | null;
  volume: number;
  muted: boolean;
  suppressed: boolean;
  stats: MonitorStats;
}

export interface ListenTicket {
  ws_url: string;
  token: string;
  sample_rate: number;
}

// The parts of the Web Audio and WebSocket APIs the client uses, so that
// tests can put fakes in.
export interface GainLike {
  gain: { value: number; setTargetAtTime(v: number, at: number, tc: number): void };
  connect(dest: unknown): void;
  disconnect(): void;
}
export interface NodeLike {
  port: { postMessage(m: unknown, transfer?: Transferable[]): void; onmessage: ((e: { data: unknown }) => void) | null };
  connect(dest: unknown): void;
  disconnect(): void;
}
export interface ContextLike {
  state: string;
  currentTime: number;
  outputLatency?: number;
  baseLatency?: number;
  destination: unknown;
  onstatechange: (() => void) | null;
  audioWorklet: { addModule(url: string): Promise<void> };
  resume(): Promise<void>;
  close(): Promise<void>;
  createGain(): GainLike;
  setSinkId?(id: string): Promise<void>;
}
export interface SocketLike {
  binaryType: string;
  onopen: (() => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: (() => void) | null;
  onclose: (() => void) | null;
  close(code?: number): void;
}

export interface MonitorDeps {
  createContext(): ContextLike;
  createNode(ctx: ContextLike, sourceRate: number): NodeLike;
  openSocket(url: string): SocketLike;
  ticket(callId: string): Promise<ListenTicket>;
  now(): number;
  workletUrl: string;
}

const VOLUME_KEY = 'corvane.monitor.volume';
const MUTED_KEY = 'corvane.monitor.muted';
const MAX_ARRIVALS = 400;
const KEEP_ARRIVALS = 200;
const GLIDE_S = 0.015;

const ZERO_STATS: MonitorStats = {
  bufferedMs: 0, latencyMs: null, underruns: 0, underrunMs: 0, skips: 0, playedS: 0, caller: 0, agent: 0, frames: 0,
};

function storedVolume(): number {
  const raw = storageGet(VOLUME_KEY);
  const v = raw === null ? Number.NaN : Number(raw);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.8;
}

// The socket address with the ticket's token as the "token" parameter.
export function socketUrl(wsUrl: string, token: string): string {
  return `${wsUrl}${wsUrl.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
}

export interface Arrival {
  frames: number;
  at: number;
}

// Keeps at most 400 arrival records; past that the oldest are cut to 200.
export function pushArrival(list: Arrival[], record: Arrival): Arrival[] {
  list.push(record);
  return list.length > MAX_ARRIVALS ? list.slice(list.length - KEEP_ARRIVALS) : list;
}

// How long ago the frame now playing arrived: the first record past the
// played count holds it. None when no record is past it.
export function latencyFrom(arrivals: readonly Arrival[], played: number, now: number, outputMs: number): number | null {
  const rec = arrivals.find((a) => a.frames > played);
  return rec ? Math.max(0, now - rec.at) + outputMs : null;
}

export class MonitorAudio {
  private state: MonitorState;
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  private ctx: ContextLike | null = null;
  private loaded: Promise<void> | null = null;
  private node: NodeLike | null = null;
  private gain: GainLike | null = null;
  private socket: SocketLike | null = null;
  private arrivals: Arrival[] = [];
  private framesIn = 0;
  private sourceRate = 16000;
  private outputDevice: string | null = null;

  constructor(private readonly deps: MonitorDeps) {
    this.state = {
      status: 'idle', callId: null, error: null, volume: storedVolume(), muted: storageGet(MUTED_KEY) === '1',
      suppressed: false, stats: ZERO_STATS,
    };
  }

  get = (): MonitorState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  private set(patch: Partial<MonitorState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of Array.from(this.listeners)) l();
  }

  // Whether the audio output may play (a context exists and runs).
  audioUnlocked(): boolean {
    return this.ctx?.state === 'running';
  }

  private context(): ContextLike {
    if (!this.ctx || this.ctx.state === 'closed') {
      const ctx = this.deps.createContext();
      this.ctx = ctx;
      this.loaded = null;
      if (this.outputDevice && ctx.setSinkId) ctx.setSinkId(this.outputDevice).catch(() => {});
      ctx.onstatechange = () => {
        if (ctx !== this.ctx) return;
        if (ctx.state === 'running' && this.state.status === 'blocked') this.set({ status: 'playing' });
        else if (ctx.state === 'suspended' && this.state.status === 'playing') this.set({ status: 'blocked' });
      };
    }
    if (!this.loaded) {
      // A module that failed to load is asked for again on the next listen.
      const loading: Promise<void> = this.ctx.audioWorklet.addModule(this.deps.workletUrl).catch((e) => {
        if (this.loaded === loading) this.loaded = null;
        throw e;
      });
      this.loaded = loading;
    }
    if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
    return this.ctx;
  }

  private targetGain(): number {
    const s = this.state;
    return s.muted || s.suppressed ? 0 : s.volume;
  }

  private applyGain(): void {
    if (this.gain && this.ctx) this.gain.gain.setTargetAtTime(this.targetGain(), this.ctx.currentTime, GLIDE_S);
  }

  private closeSocket(): void {
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onopen = s.onmessage = s.onerror = s.onclose = null;
      try {
        s.close(1000);
      } catch {
        /* already closed */
      }
    }
  }

  private dropNode(): void {
    try {
      this.node?.disconnect();
      this.gain?.disconnect();
    } catch {
      /* already gone */
    }
    this.node = null;
    this.gain = null;
  }

  async listen(callId: string): Promise<void> {
    const gen = ++this.generation;
    this.closeSocket();
    this.dropNode();
    this.arrivals = [];
    this.framesIn = 0;
    this.set({ status: 'connecting', callId, error: null, stats: ZERO_STATS });
    let ctx: ContextLike;
    try {
      ctx = this.context();
    } catch (e) {
      this.set({ status: 'error', error: errorText(e) });
      return;
    }
    let ticket: ListenTicket;
    try {
      [ticket] = await Promise.all([this.deps.ticket(callId), this.loaded]);
    } catch (e) {
      if (gen === this.generation) this.set({ status: 'error', error: errorText(e) });
      return;
    }
    if (gen !== this.generation) return;
    try {
      this.sourceRate = ticket.sample_rate || 16000;
      const node = this.deps.createNode(ctx, this.sourceRate);
      const gain = ctx.createGain();
      gain.gain.value = this.targetGain();
      node.connect(gain);
      gain.connect(ctx.destination);
      node.port.onmessage = (e) => {
        if (gen === this.generation) this.onStats(e.data as PlaybackStats);
      };
      this.node = node;
      this.gain = gain;
    } catch (e) {
      this.set({ status: 'error', error: errorText(e) });
      return;
    }
    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(socketUrl(ticket.ws_url, ticket.token));
    } catch (e) {
      this.set({ status: 'error', error: t('layout.monitor.connectFailed', { message: errorText(e) }) });
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      opened = true;
    };
    socket.onerror = () => {
      if (gen !== this.generation || opened) return;
      this.set({ status: 'error', error: t('layout.monitor.refused') });
    };
    socket.onmessage = (e) => {
      if (gen !== this.generation) return;
      if (typeof e.data === 'string') this.onText(e.data);
      else if (e.data instanceof ArrayBuffer) this.onBytes(e.data);
    };
    socket.onclose = () => {
      if (gen !== this.generation) return;
      this.socket = null;
      this.node?.port.postMessage({ type: 'end' });
      if (this.state.status !== 'error') this.set({ status: 'idle' });
    };
  }

  private onText(text: string): void {
    let msg: { type?: unknown };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg?.type === 'ready') this.set({ status: this.ctx?.state === 'running' ? 'playing' : 'blocked' });
    else if (msg?.type === 'clear') this.node?.port.postMessage({ type: 'clear_agent' });
    else if (msg?.type === 'ended') this.node?.port.postMessage({ type: 'end' });
  }

  private onBytes(data: ArrayBuffer): void {
    const whole = data.byteLength - (data.byteLength % 4);
    if (whole === 0) return;
    const bytes = whole === data.byteLength ? data : data.slice(0, whole);
    this.framesIn += whole / 4;
    this.arrivals = pushArrival(this.arrivals, { frames: this.framesIn, at: this.deps.now() });
    this.set({ stats: { ...this.state.stats, frames: this.framesIn } });
    this.node?.port.postMessage({ type: 'pcm', data: bytes }, [bytes]);
  }

  private onStats(s: PlaybackStats): void {
    if (!s || s.type !== 'stats') return;
    const rate = this.sourceRate;
    const outputMs = ((this.ctx?.outputLatency ?? 0) + (this.ctx?.baseLatency ?? 0)) * 1000;
    const latencyMs =
      this.state.status === 'playing' && s.playing ? latencyFrom(this.arrivals, s.played, this.deps.now(), outputMs) : null;
    this.set({
      stats: {
        bufferedMs: (s.buffered / rate) * 1000,
        latencyMs,
        underruns: s.underruns,
        underrunMs: s.underrunMs,
        skips: s.skips,
        playedS: s.played / rate,
        caller: s.caller,
        agent: s.agent,
        frames: this.framesIn,
      },
    });
  }

  stop(): void {
    this.generation++;
    this.closeSocket();
    this.dropNode();
    this.set({ status: 'idle', callId: null, error: null, stats: ZERO_STATS });
  }

  // A user gesture lets a suspended context run.
  unlock(): void {
    try {
      this.context();
    } catch {
      /* no audio on this system */
    }
  }

  setVolume(v: number): void {
    const volume = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
    storageSet(VOLUME_KEY, String(volume));
    const muted = volume === 0 ? this.state.muted : false;
    storageSet(MUTED_KEY, muted ? '1' : '0');
    this.set({ volume, muted });
    this.applyGain();
  }

  setMuted(muted: boolean): void {
    storageSet(MUTED_KEY, muted ? '1' : '0');
    this.set({ muted });
    this.applyGain();
  }

  setSuppressed(suppressed: boolean): void {
    if (suppressed === this.state.suppressed) return;
    this.set({ suppressed });
    this.applyGain();
  }

  setOutputDevice(id: string | null): void {
    this.outputDevice = id || null;
    this.ctx?.setSinkId?.(id ?? '').catch(() => {});
  }
}

const browserDeps: MonitorDeps = {
  createContext: () => new AudioContext({ latencyHint: 'interactive' }) as unknown as ContextLike,
  createNode: (ctx, sourceRate) =>
    new AudioWorkletNode(ctx as unknown as AudioContext, 'corvane-monitor', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { sourceRate },
    }) as unknown as NodeLike,
  openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
  ticket: (callId) => command<ListenTicket>('call_monitor_listen', { call_id: callId }),
  now: () => performance.now(),
  workletUrl,
};

// The one client of the page.
export const monitorAudio = new MonitorAudio(browserDeps);
