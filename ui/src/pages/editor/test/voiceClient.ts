import workletUrl from '../../../audio/voice-worklets.ts?worker&url';
import { errorText } from '../../../core/api';
import { socketUrl, type ContextLike, type GainLike, type NodeLike } from '../../../frame/monitor/monitorAudio';
import { t } from '../../../i18n';

// One voice test's audio: the microphone through the "corvane-capture"
// worklet to the local server's voice socket, and the agent's speech from
// the socket through "corvane-player" to the speakers. The Web Audio,
// media and WebSocket parts come in through `VoiceDeps`, so that tests put
// fakes in.
export const SAMPLE_RATE = 16000;
const RESUME_WAIT_MS = 400;
// The socket's text messages to the core, as its reader names them.
export const PLAYBACK_DONE = JSON.stringify({ type: 'playback_done' });
export const STOP = JSON.stringify({ type: 'stop' });

export interface TrackLike {
  stop(): void;
}
export interface StreamLike {
  getTracks(): TrackLike[];
}
export interface DeviceInfo {
  kind: string;
  deviceId: string;
  label: string;
}
export interface MediaLike {
  getUserMedia(constraints: { audio: Record<string, unknown> }): Promise<StreamLike>;
  enumerateDevices(): Promise<DeviceInfo[]>;
}
export type VoiceContext = ContextLike;
export interface VoiceSocket {
  binaryType: string;
  onopen: (() => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: (() => void) | null;
  onclose: ((e: { code: number; reason: string }) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(code?: number): void;
}
export interface VoiceDeps {
  media(): MediaLike | null;
  createContext(): VoiceContext;
  createNode(ctx: VoiceContext, name: 'corvane-capture' | 'corvane-player', options: Record<string, unknown>): NodeLike;
  createSource(ctx: VoiceContext, stream: StreamLike): { connect(dest: unknown): void; disconnect(): void };
  openSocket(url: string): VoiceSocket;
  workletUrl: string;
}

export interface VoiceEvents {
  micFrame(rms: number): void;
  agentLevel(rms: number): void;
  playback(playing: boolean): void;
  contextState(state: string): void;
  // The test ended from the core's side: "ended", or a close after opening.
  ended(end: { status: string | null; error: string | null }): void;
}

export interface VoiceStart {
  ws_url: string;
  token: string;
  sample_rate?: number | null;
}

// The interface's text for a failed microphone start.
export function micError(e: unknown): string {
  const name = (e as { name?: string } | null)?.name ?? '';
  if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError') return t('editor.test.mic.denied');
  if (name === 'NotFoundError' || name === 'OverconstrainedError' || name === 'DevicesNotFoundError') return t('editor.test.mic.notFound');
  if (name === 'NotReadableError' || name === 'TrackStartError') return t('editor.test.mic.busy');
  return t('editor.test.mic.failed', { message: errorText(e) });
}

// The message of a close before the socket opened, with its reason.
export function refusedText(reason: string): string {
  return `${t('editor.test.voice.refused')}${reason ? `: ${reason}` : ''}.`;
}

// The error of a close after opening: none for a normal close.
export function closeError(code: number, reason: string): string | null {
  if (code === 1000) return null;
  return reason ? t('editor.test.voice.lost', { reason }) : t('editor.test.voice.lostPlain');
}

export class VoiceClient {
  private ctx: VoiceContext | null = null;
  private capture: NodeLike | null = null;
  private player: NodeLike | null = null;
  private mute: GainLike | null = null;
  private source: { connect(dest: unknown): void; disconnect(): void } | null = null;
  private stream: StreamLike | null = null;
  private socket: VoiceSocket | null = null;
  private ready = false;
  private finished = false;

  constructor(
    private readonly deps: VoiceDeps,
    private readonly events: VoiceEvents,
  ) {}

  get contextState(): string | null {
    return this.ctx?.state ?? null;
  }

  async open(input: string | null, output: string | null): Promise<void> {
    const media = this.deps.media();
    if (!media || typeof media.getUserMedia !== 'function') throw new Error(t('editor.test.mic.noAccess'));
    const ctx = this.deps.createContext();
    this.ctx = ctx;
    ctx.onstatechange = () => this.events.contextState(ctx.state);
    try {
      await ctx.audioWorklet.addModule(this.deps.workletUrl);
    } catch (e) {
      throw new Error(t('editor.test.voice.workletFailed', { error: errorText(e) }));
    }
    if (output) {
      try {
        ctx.setSinkId?.(output)?.catch(() => undefined);
      } catch {
        /* the default output plays it */
      }
    }
    const capture = this.deps.createNode(ctx, 'corvane-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      channelCount: 1,
      channelCountMode: 'explicit',
      processorOptions: { targetRate: SAMPLE_RATE },
    });
    const player = this.deps.createNode(ctx, 'corvane-player', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { sourceRate: SAMPLE_RATE },
    });
    this.capture = capture;
    this.player = player;
    capture.port.onmessage = (e) => this.onFrame(e.data as { type: string; pcm: ArrayBuffer; rms: number });
    player.port.onmessage = (e) => this.onPlayer(e.data as { type: string; rms?: number });
    player.connect(ctx.destination);
    // The capture's output is silent: it only keeps the graph pulling.
    const mute = ctx.createGain();
    mute.gain.value = 0;
    capture.connect(mute);
    mute.connect(ctx.destination);
    this.mute = mute;
    await this.attachInput(media, input);
  }

  // A device the system does not list (a settings id unknown to this
  // browser) opens the default one.
  private async attachInput(media: MediaLike, input: string | null): Promise<void> {
    let device = input;
    if (device) {
      const known = await media.enumerateDevices().catch(() => [] as DeviceInfo[]);
      if (!known.some((d) => d.kind === 'audioinput' && d.deviceId === device)) device = null;
    }
    const audio: Record<string, unknown> = { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 };
    if (device) audio.deviceId = { exact: device };
    let stream: StreamLike;
    try {
      stream = await media.getUserMedia({ audio });
    } catch (e) {
      throw new Error(micError(e));
    }
    if (!this.ctx || !this.capture) {
      for (const tr of stream.getTracks()) tr.stop();
      return;
    }
    const source = this.deps.createSource(this.ctx, stream);
    source.connect(this.capture);
    const old = { source: this.source, stream: this.stream };
    this.source = source;
    this.stream = stream;
    old.source?.disconnect();
    for (const tr of old.stream?.getTracks() ?? []) tr.stop();
  }

  async changeInput(input: string | null): Promise<void> {
    const media = this.deps.media();
    if (!media || !this.ctx) return;
    await this.attachInput(media, input);
  }

  connect(start: VoiceStart): Promise<void> {
    const rate = start.sample_rate || SAMPLE_RATE;
    this.capture?.port.postMessage({ type: 'rate', rate });
    this.player?.port.postMessage({ type: 'rate', rate });
    let socket: VoiceSocket;
    try {
      socket = this.deps.openSocket(socketUrl(start.ws_url, start.token));
    } catch (e) {
      return Promise.reject(new Error(t('editor.test.voice.badAddress', { error: errorText(e) })));
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    return new Promise<void>((resolve, reject) => {
      let opened = false;
      let failed = false;
      socket.onopen = () => {
        opened = true;
        resolve();
      };
      socket.onerror = () => {
        if (opened || failed) return;
        failed = true;
        reject(new Error(t('editor.test.voice.noServer', { url: start.ws_url })));
      };
      socket.onclose = (e) => {
        if (!opened) {
          if (!failed) {
            failed = true;
            reject(new Error(refusedText(e.reason ?? '')));
          }
          return;
        }
        this.finish(null, closeError(e.code, e.reason ?? ''));
      };
      socket.onmessage = (e) => this.onSocket(e.data);
    });
  }

  private onSocket(data: unknown): void {
    if (this.finished) return;
    if (typeof data === 'string') {
      let m: { type?: unknown; status?: unknown; error?: unknown };
      try {
        m = JSON.parse(data);
      } catch {
        return;
      }
      if (!m || typeof m !== 'object') return;
      if (m.type === 'ready') this.ready = true;
      else if (m.type === 'clear') this.player?.port.postMessage({ type: 'clear' });
      else if (m.type === 'ended') this.finish(typeof m.status === 'string' ? m.status : null, typeof m.error === 'string' && m.error ? m.error : null);
      return;
    }
    if (!(data instanceof ArrayBuffer) || data.byteLength < 2) return;
    const even = data.byteLength & ~1;
    const pcm = even === data.byteLength ? data : data.slice(0, even);
    this.player?.port.postMessage({ type: 'pcm', data: pcm }, [pcm]);
  }

  private onFrame(m: { type: string; pcm: ArrayBuffer; rms: number }): void {
    if (m?.type !== 'frame') return;
    this.events.micFrame(m.rms);
    if (this.ready && !this.finished) this.socket?.send(m.pcm);
  }

  private onPlayer(m: { type: string; rms?: number }): void {
    if (m?.type === 'level') this.events.agentLevel(m.rms ?? 0);
    else if (m?.type === 'playing') this.events.playback(true);
    else if (m?.type === 'drained') {
      this.events.playback(false);
      if (this.ready && !this.finished) this.socket?.send(PLAYBACK_DONE);
    }
  }

  // The core ended the test (or the socket closed): reported once, then the
  // audio goes.
  private finish(status: string | null, error: string | null): void {
    if (this.finished) return;
    this.finished = true;
    this.events.ended({ status, error });
    this.closeSocket();
    this.teardown();
  }

  async resume(): Promise<void> {
    if (!this.ctx) return;
    await Promise.race([this.ctx.resume().catch(() => undefined), new Promise((r) => setTimeout(r, RESUME_WAIT_MS))]);
  }

  // The user ends the test.
  stop(): void {
    if (!this.finished && this.socket && this.ready) {
      try {
        this.socket.send(STOP);
      } catch {
        /* closing ends it too */
      }
    }
    this.finished = true;
    this.closeSocket();
    this.teardown();
  }

  private closeSocket(): void {
    const s = this.socket;
    this.socket = null;
    if (!s) return;
    s.onopen = s.onmessage = s.onerror = null;
    s.onclose = null;
    try {
      s.close(1000);
    } catch {
      /* already closed */
    }
  }

  teardown(): void {
    for (const tr of this.stream?.getTracks() ?? []) tr.stop();
    this.stream = null;
    for (const n of [this.source, this.capture, this.player, this.mute]) {
      try {
        n?.disconnect();
      } catch {
        /* not connected */
      }
    }
    if (this.capture) this.capture.port.onmessage = null;
    if (this.player) this.player.port.onmessage = null;
    this.source = this.capture = this.player = this.mute = null;
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx) {
      ctx.onstatechange = null;
      ctx.close().catch(() => undefined);
    }
  }
}

export const browserVoiceDeps: VoiceDeps = {
  media: () => (typeof navigator !== 'undefined' && navigator.mediaDevices ? (navigator.mediaDevices as unknown as MediaLike) : null),
  createContext: () => new AudioContext({ latencyHint: 'interactive' }) as unknown as VoiceContext,
  createNode: (ctx, name, options) => new AudioWorkletNode(ctx as unknown as AudioContext, name, options) as unknown as NodeLike,
  createSource: (ctx, stream) => (ctx as unknown as AudioContext).createMediaStreamSource(stream as unknown as MediaStream),
  openSocket: (url) => new WebSocket(url) as unknown as VoiceSocket,
  workletUrl,
};

let activeDeps: VoiceDeps = browserVoiceDeps;

// The audio parts the test panel uses: the browser's, or a test's fakes.
export function voiceDeps(): VoiceDeps {
  return activeDeps;
}

export function setVoiceDepsForTests(deps: VoiceDeps | null): void {
  activeDeps = deps ?? browserVoiceDeps;
}
