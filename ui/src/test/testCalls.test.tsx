import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CaptureCore } from '../audio/capture';
import { PlayerCore, type PlayerNotice } from '../audio/player';
import { StreamResampler } from '../audio/resampler';
import type { AgentInput, AgentRecord } from '../core/records';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { DICTIONARIES, LANGS, resetLanguageForTests, switchLanguage } from '../i18n';
import { EditorPage } from '../pages/editor/EditorPage';
import { pendingMessages } from '../pages/editor/test/ChatTest';
import { pcmBytes } from '../pages/editor/test/chatPlayer';
import { errorClass } from '../pages/editor/test/errorClass';
import { applyEvent, EMPTY_VIEW, EventHold, MAX_HELD } from '../pages/editor/test/eventHold';
import { MicAnalysis, weakFloor } from '../pages/editor/test/micAnalysis';
import { callerNumber, changedSince, testRequest } from '../pages/editor/test/session';
import { stateLine, type StateInput } from '../pages/editor/test/stateLine';
import { headerText } from '../pages/editor/test/TestPanel';
import {
  closeError,
  micError,
  PLAYBACK_DONE,
  refusedText,
  setVoiceDepsForTests,
  STOP,
  VoiceClient,
  type VoiceDeps,
  type VoiceSocket,
} from '../pages/editor/test/voiceClient';
import { micOptions } from '../pages/editor/test/VoiceTest';
import { ringValue, follow } from '../pages/editor/test/VoiceRing';
import { voiceTestRequest } from '../pages/editor/voiceTest';
import { byText, click, installBridge, mount, settle, type FakeBridge } from './fakeBridge';
import { BLANK_AGENT } from './fixtures/blankAgent';

const agent = (over: Record<string, unknown> = {}) => ({ ...structuredClone(BLANK_AGENT), ...over }) as unknown as AgentInput;

// ---- the worklet processors in a stub worklet scope ----

interface StubPort {
  posted: { message: unknown; transfer?: Transferable[] }[];
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: { data: unknown }) => void) | null;
}
type Processor = { port: StubPort; process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean };
const registered = new Map<string, new (options?: unknown) => Processor>();

async function loadWorklets() {
  const g = globalThis as Record<string, unknown>;
  g.AudioWorkletProcessor = class {
    port: StubPort = {
      posted: [],
      postMessage(message: unknown, transfer?: Transferable[]) {
        this.posted.push({ message, transfer });
      },
      onmessage: null,
    };
  };
  g.registerProcessor = (name: string, ctor: new () => Processor) => registered.set(name, ctor);
  g.currentTime = 0;
  await import('../audio/voice-worklets');
}

function processor(name: string, rate: number, options?: unknown): Processor {
  (globalThis as Record<string, unknown>).sampleRate = rate;
  const Ctor = registered.get(name);
  if (!Ctor) throw new Error(`${name} not registered`);
  return new Ctor(options);
}

// Runs a capture processor over `seconds` of a sine in render quanta;
// gives the frames with the context sample at which each was posted.
function runCapture(p: Processor, rate: number, seconds: number, amplitude = 0.5) {
  const frames: { at: number; pcm: Int16Array; rms: number; transferred: boolean }[] = [];
  const quantum = 128;
  const input = [new Float32Array(quantum), new Float32Array(quantum)];
  let n = 0;
  while (n < rate * seconds) {
    for (let i = 0; i < quantum; i++) {
      const v = amplitude * Math.sin((2 * Math.PI * 440 * (n + i)) / rate);
      input[0][i] = v;
      input[1][i] = v;
    }
    const before = p.port.posted.length;
    p.process([input], [[new Float32Array(quantum)]]);
    n += quantum;
    for (const m of p.port.posted.slice(before)) {
      const msg = m.message as { type: string; pcm: ArrayBuffer; rms: number };
      frames.push({ at: n, pcm: new Int16Array(msg.pcm), rms: msg.rms, transferred: !!m.transfer?.includes(msg.pcm) });
    }
  }
  return frames;
}

describe('capture processor', () => {
  beforeEach(loadWorklets);

  it.each([48000, 44100])('at %i Hz posts 320-sample frames every 20 ms with their RMS, buffers transferred', (rate) => {
    const p = processor('corvane-capture', rate, { processorOptions: { targetRate: 16000 } });
    const frames = runCapture(p, rate, 2);
    expect(frames.length).toBeGreaterThanOrEqual(99);
    expect(frames.length).toBeLessThanOrEqual(100);
    for (const f of frames) {
      expect(f.pcm.length).toBe(320);
      expect(f.transferred).toBe(true);
    }
    // Posted 20 ms apart, give or take one render quantum.
    const gaps = frames.slice(1).map((f, i) => f.at - frames[i].at);
    for (const gap of gaps) expect(Math.abs(gap - rate * 0.02)).toBeLessThanOrEqual(128);
    const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    expect(Math.abs(mean - rate * 0.02)).toBeLessThan(2);
    // A 0.5 sine: RMS 0.354, and the frame's samples say the same.
    for (const f of frames.slice(2)) {
      expect(f.rms).toBeCloseTo(0.5 / Math.SQRT2, 2);
      const own = Math.sqrt(f.pcm.reduce((a, s) => a + (s / 32768) ** 2, 0) / f.pcm.length);
      expect(own).toBeCloseTo(f.rms, 3);
    }
  });

  it('"mute" posts zeros; "rate" restarts with the new frame size; samples clamp and scale by sign', () => {
    const p = processor('corvane-capture', 48000);
    p.port.onmessage!({ data: { type: 'mute', muted: true } });
    const muted = runCapture(p, 48000, 0.2);
    expect(muted.length).toBeGreaterThan(5);
    for (const f of muted) {
      expect(f.rms).toBe(0);
      expect(f.pcm.every((s) => s === 0)).toBe(true);
    }
    p.port.onmessage!({ data: { type: 'mute', muted: false } });
    p.port.onmessage!({ data: { type: 'rate', rate: 8000 } });
    const slow = runCapture(p, 48000, 0.2);
    expect(slow.every((f) => f.pcm.length === 160)).toBe(true);

    const got: Int16Array[] = [];
    const core = new CaptureCore(16000, 16000, (pcm) => got.push(pcm));
    const loud = new Float32Array(320);
    loud.fill(2, 0, 160);
    loud.fill(-2, 160);
    core.process([loud]);
    expect(got[0][0]).toBe(32767);
    expect(got[0][319]).toBe(-32768);
  });
});

// ---- the player ----

function playerRig(contextRate = 48000) {
  const notes: { at: number; n: PlayerNotice }[] = [];
  let at = 0;
  const core = new PlayerCore(contextRate, 16000, (n) => notes.push({ at, n }));
  const out = new Float32Array(128);
  const render = (samples: number) => {
    const all: number[] = [];
    for (let done = 0; done < samples; done += 128) {
      core.render(out);
      at += 128;
      all.push(...out);
    }
    return all;
  };
  const kinds = () => notes.filter((x) => x.n.type !== 'level').map((x) => x.n);
  return { core, notes, render, kinds, at: () => at };
}

describe('player processor', () => {
  beforeEach(loadWorklets);

  it('starts once 60 ms is queued, or after 60 ms of waiting with less', () => {
    const full = playerRig();
    full.core.push(new Int16Array(960).fill(1000));
    full.render(128);
    expect(full.kinds()).toEqual([{ type: 'playing' }]);

    const short = playerRig();
    short.core.push(new Int16Array(320).fill(1000));
    const before = short.render(2816);
    expect(before.every((s) => s === 0)).toBe(true);
    expect(short.kinds()).toEqual([]);
    short.render(128);
    expect(short.kinds()).toEqual([{ type: 'playing' }]);
  });

  it('interpolates between source samples, pads a dry queue with zeros and posts "drained" after 150 ms', () => {
    const r = playerRig();
    const ramp = new Int16Array(960);
    for (let i = 0; i < ramp.length; i++) ramp[i] = i * 30;
    r.core.push(ramp);
    const out = r.render(2880);
    // Three outputs per source sample: a, a + d/3, a + 2d/3.
    expect(out[0]).toBeCloseTo(0, 6);
    expect(out[1]).toBeCloseTo(10 / 32768, 6);
    expect(out[2]).toBeCloseTo(20 / 32768, 6);
    expect(out[3]).toBeCloseTo(30 / 32768, 6);
    const tail = r.render(128 * 60);
    expect(tail.slice(200).every((s) => s === 0)).toBe(true);
    const drained = r.notes.find((x) => x.n.type === 'drained')!;
    expect(drained.n).toEqual({ type: 'drained', cleared: false });
    // 150 ms of empty output after the 2880 samples of audio, within a quantum.
    expect(Math.abs(drained.at - (2880 + 7200))).toBeLessThanOrEqual(256);
    const levels = r.notes.filter((x) => x.n.type === 'level');
    expect(levels[0].at).toBe(4736); // the quantum holding the 4800th sample
    expect((levels[0].n as { rms: number }).rms).toBeGreaterThan(0);
  });

  it('"clear" while playing empties the queue at once and posts drained with cleared true; every channel alike', () => {
    const p = processor('corvane-player', 48000, { processorOptions: { sourceRate: 16000 } });
    const pcm = new Int16Array(16000).fill(8000);
    p.port.onmessage!({ data: { type: 'pcm', data: pcm.buffer } });
    const outs = [new Float32Array(128), new Float32Array(128)];
    p.process([], [outs]);
    expect(outs[0][5]).toBeCloseTo(8000 / 32768, 6);
    expect(Array.from(outs[1])).toEqual(Array.from(outs[0]));
    p.port.onmessage!({ data: { type: 'clear' } });
    const notes = p.port.posted.map((m) => m.message);
    expect(notes).toEqual([{ type: 'playing' }, { type: 'drained', cleared: true }]);
    p.process([], [outs]);
    expect(outs[0].every((s) => s === 0)).toBe(true);
    // A clear when nothing plays says nothing.
    p.port.onmessage!({ data: { type: 'clear' } });
    expect(p.port.posted.length).toBe(2);
  });
});

// ---- the resampler against the core's ----

function readWav(path: string): { rate: number; samples: Int16Array } {
  const b = readFileSync(path);
  let at = 12;
  let rate = 0;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = b.readUInt32LE(at + 12);
    if (id === 'data') {
      const data = b.subarray(at + 8, at + 8 + size);
      const copy = new Uint8Array(data.length - (data.length % 2));
      copy.set(data.subarray(0, copy.length));
      return { rate, samples: new Int16Array(copy.buffer) };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error(`no data in ${path}`);
}

// The stream as a whole: its samples, then `reach` zeros, less the delay,
// cut to the length the rates give (as the core's one-shot form does).
function resampleWhole(samples: Int16Array, from: number, to: number): number[] {
  const r = new StreamResampler(from, to);
  const out: number[] = [];
  const input = Float32Array.from(samples, (s) => s / 32768);
  r.process(input, input.length, (s) => out.push(s * 32768));
  r.process(new Float32Array(r.reach), r.reach, (s) => out.push(s * 32768));
  const delay = Math.round((r.reach * to) / from);
  return out.slice(delay, delay + Math.round((to * samples.length) / from));
}

const devBin = process.env.CORVANE_DEV_BIN;
const fixtures = process.env.CORVANE_AUDIO_FIXTURES;
const haveCore = !!devBin && !!fixtures && existsSync(join(fixtures, 'phrase_ro.wav'));

describe('resampler', () => {
  it.skipIf(!haveCore).each([48000, 44100])('%i → 16000 agrees with corvane-dev audio resample within 2 of 32768', (rate) => {
    const work = mkdtempSync(join(tmpdir(), 'corvane-resample-'));
    try {
      const high = join(work, 'high.wav');
      const low = join(work, 'low.wav');
      execFileSync(devBin!, ['audio', 'resample', join(fixtures!, 'phrase_ro.wav'), high, String(rate)]);
      execFileSync(devBin!, ['audio', 'resample', high, low, '16000']);
      const input = readWav(high);
      const core = readWav(low);
      expect(input.rate).toBe(rate);
      const ours = resampleWhole(input.samples, rate, 16000);
      expect(ours.length).toBe(core.samples.length);
      let worst = 0;
      for (let i = 0; i < ours.length; i++) worst = Math.max(worst, Math.abs(Math.max(-32768, Math.min(32767, Math.round(ours[i]))) - core.samples[i]));
      expect(worst).toBeLessThanOrEqual(2);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });

  it('equal rates pass samples through; a constant stays constant once the leading zeros are past', () => {
    const same = new StreamResampler(16000, 16000);
    const got: number[] = [];
    same.process([0.1, -0.2, 0.3], 3, (s) => got.push(s));
    expect(got.map((x) => Math.fround(x))).toEqual([0.1, -0.2, 0.3].map(Math.fround));
    const down = new StreamResampler(48000, 16000);
    const out: number[] = [];
    down.process(new Float32Array(4800).fill(0.25), 4800, (s) => out.push(s));
    expect(out.length).toBe(1600);
    for (const s of out.slice(100)) expect(s).toBeCloseTo(0.25, 5);
  });
});

// ---- microphone analysis, state line, error classes ----

describe('microphone analysis', () => {
  it('the weak-voice floor: about 0.0056 by default, the agent’s own sensitivity when custom', () => {
    expect(weakFloor(agent())).toBeCloseTo(0.005623, 5);
    const custom = (s: number) => agent({ advanced: { ...BLANK_AGENT.advanced, vad_custom: true, vad_sensitivity: s } });
    expect(weakFloor(custom(0))).toBeCloseTo(0.003162, 5);
    expect(weakFloor(custom(1))).toBeCloseTo(0.01, 6);
    expect(weakFloor(custom(7))).toBeCloseTo(0.01, 6);
  });

  it.each([
    // frames of [rms, count], then whether no-signal and weak hold
    { name: 'silence past 2500 ms', frames: [[0, 126]], noSignal: true, weak: false },
    { name: 'silence up to 2500 ms', frames: [[0, 125]], noSignal: false, weak: false },
    { name: 'a faint signal resets the clock', frames: [[0, 120], [0.0006, 1], [0, 120]], noSignal: false, weak: false },
    { name: 'weak voice for 1220 ms', frames: [[0.004, 61]], noSignal: false, weak: true },
    { name: 'weak voice for 1200 ms is not yet weak', frames: [[0.004, 60]], noSignal: false, weak: false },
    { name: 'one loud frame takes 200 ms back', frames: [[0.004, 70], [0.02, 1]], noSignal: false, weak: false },
    { name: 'quiet frames take 8 ms each', frames: [[0.004, 70], [0.001, 24]], noSignal: false, weak: true },
    { name: 'quiet frames take 8 ms each, enough of them', frames: [[0.004, 70], [0.001, 25]], noSignal: false, weak: false },
    { name: 'the counter stops at 3000 ms', frames: [[0.004, 400], [0.02, 8]], noSignal: false, weak: true },
    { name: 'the counter stops at 3000 ms, then falls', frames: [[0.004, 400], [0.02, 9]], noSignal: false, weak: false },
  ])('$name', ({ frames, noSignal, weak }) => {
    const a = new MicAnalysis(weakFloor(agent()), 0);
    let now = 0;
    for (const [rms, count] of frames) {
      for (let i = 0; i < count; i++) {
        now += 20;
        a.frame(rms, now);
      }
    }
    expect(a.noSignal(now)).toBe(noSignal);
    expect(a.weak).toBe(weak);
  });
});

const base: StateInput = {
  live: true, starting: false, error: null, ended: false, contextState: 'running', agentPlaying: false,
  phase: 'listening', lastCaller: 'Bună ziua', callerPartial: null, noSignal: false, weak: false,
};

describe('state line', () => {
  beforeEach(() => switchLanguage('en'));
  afterEach(resetLanguageForTests);

  it.each([
    [{ contextState: 'suspended', agentPlaying: true }, 'Sound is blocked', 'Turn sound on', 'problem'],
    [{ contextState: 'interrupted' }, 'Sound is blocked', 'Turn sound on', 'problem'],
    [{ agentPlaying: true, phase: 'thinking', noSignal: true }, 'Speaking', 'You can interrupt me anytime.', 'speaking'],
    [{ phase: 'thinking', noSignal: true }, 'Got it, thinking…', '“Bună ziua”', 'thinking'],
    [{ phase: 'tool' }, 'Got it, using a tool…', '“Bună ziua”', 'thinking'],
    [{ phase: null, noSignal: true }, 'Connecting…', '', 'thinking'],
    [{ phase: 'connecting' }, 'Connecting…', '', 'thinking'],
    [{ phase: 'transferring', noSignal: true }, 'Transferring the call…', '', 'thinking'],
    [{ phase: 'ending' }, 'Ending the call…', '', 'thinking'],
    [{ noSignal: true, callerPartial: 'da' }, "Can't hear you — check the selected microphone", "There's no signal from the microphone. Choose another microphone above or check that it isn't muted.", 'problem'],
    [{ callerPartial: 'aș vrea', weak: true }, 'Listening', '“aș vrea”', 'listening'],
    [{ weak: true }, 'Listening', 'I can barely hear you: your voice is below the detection threshold. Speak louder or closer to the microphone, or lower “Sensitivity” in Advanced.', 'listening'],
    [{}, 'Listening', 'Speak like a caller. The bot replies using the engine selected above.', 'listening'],
    [{ live: false, starting: true, error: 'x' }, 'Connecting…', "Starting the microphone and the agent's engine.", 'thinking'],
    [{ live: false, error: 'Microphone access was denied.', ended: true }, 'The microphone has no permission', 'Details are below. Press Start to try again.', 'problem'],
    [{ live: false, ended: true }, 'Test ended', '', 'idle'],
    [{ live: false }, 'Press Start and speak', '', 'idle'],
  ] as [Partial<StateInput>, string, string, string][])('%o → %s', (over, title, subtitle, mode) => {
    const line = stateLine({ ...base, ...over });
    expect([line.title, line.subtitle, line.mode]).toEqual([title, subtitle, mode]);
  });

  it('the ring shows the microphone while listening or without signal, the agent while it speaks, nothing else', () => {
    expect(stateLine(base).level).toBe('mic');
    expect(stateLine({ ...base, noSignal: true }).level).toBe('mic');
    expect(stateLine({ ...base, agentPlaying: true }).level).toBe('agent');
    expect(stateLine({ ...base, phase: 'thinking' }).level).toBeNull();
    expect(stateLine({ ...base, live: false }).level).toBeNull();
  });
});

describe('error classes', () => {
  afterEach(resetLanguageForTests);
  // Each language's own texts of a refused and a busy microphone and of an
  // unreachable server, and a message naming none of those.
  it.each(LANGS)('%s: permission, microphone, connection, other', (lang) => {
    switchLanguage(lang);
    const d = (DICTIONARIES[lang] as unknown as { editor: { test: Record<string, Record<string, string>> } }).editor.test;
    const want = d.errorClass;
    expect([d.mic.denied, d.mic.busy, d.voice.noServer, 'Deepgram: 401'].map(errorClass)).toEqual([want.micPermission, want.micStart, want.connection, want.other]);
    expect(new Set(Object.values(want)).size).toBe(4);
  });

  it('microphone errors by name; the Romanian-only texts exist in every language', () => {
    switchLanguage('en');
    expect(micError({ name: 'NotAllowedError' })).toBe('Microphone access was denied. Allow it in System Settings → Privacy → Microphone.');
    expect(micError({ name: 'SecurityError' })).toBe(micError({ name: 'NotAllowedError' }));
    expect(micError({ name: 'OverconstrainedError' })).toBe("The selected microphone wasn't found. Choose another one.");
    expect(micError({ name: 'NotReadableError' })).toBe("The microphone is in use by another app or can't be started.");
    expect(micError(new Error('boom'))).toBe("The microphone couldn't be started: boom");
    switchLanguage('ro');
    expect(micError(new Error('boom'))).toBe('Microfonul nu a putut fi pornit: boom');
    expect(refusedText('')).toBe('Serverul local a refuzat conexiunea.');
    expect(refusedText('plin')).toBe('Serverul local a refuzat conexiunea: plin.');
  });
});

// ---- the voice client against fakes ----

class FakeSocket implements VoiceSocket {
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  sent: (string | ArrayBuffer)[] = [];
  closedWith: number | null = null;
  constructor(readonly url: string) {}
  send(d: string | ArrayBuffer) {
    this.sent.push(d);
  }
  close(code?: number) {
    this.closedWith = code ?? null;
  }
}

interface FakeNode {
  name: string;
  options: Record<string, unknown>;
  posted: { message: unknown; transfer?: Transferable[] }[];
  port: { postMessage(m: unknown, t?: Transferable[]): void; onmessage: ((e: { data: unknown }) => void) | null };
  connect(): void;
  disconnect(): void;
  connected: boolean;
}

function voiceRig(opts: { media?: boolean; addModule?: () => Promise<void>; getUserMedia?: () => Promise<unknown>; openSocket?: (url: string) => VoiceSocket } = {}) {
  const nodes: FakeNode[] = [];
  const sockets: FakeSocket[] = [];
  const tracks: { stopped: boolean }[] = [];
  const constraints: unknown[] = [];
  const ctx = {
    state: 'running',
    currentTime: 0,
    destination: {},
    onstatechange: null,
    closed: false,
    sink: null as string | null,
    audioWorklet: { addModule: opts.addModule ?? (async () => {}) },
    resume: async () => {},
    close: async () => {
      ctx.closed = true;
    },
    createGain: () => ({ gain: { value: 1, setTargetAtTime() {} }, connect() {}, disconnect() {} }),
    setSinkId: async (id: string) => {
      ctx.sink = id;
    },
  };
  const deps: VoiceDeps = {
    media: () =>
      opts.media === false
        ? null
        : {
            getUserMedia: async (c) => {
              constraints.push(c);
              if (opts.getUserMedia) await opts.getUserMedia();
              const track = { stopped: false, stop: () => (track.stopped = true) };
              tracks.push(track);
              return { getTracks: () => [track] };
            },
            enumerateDevices: async () => [
              { kind: 'audioinput', deviceId: 'default', label: 'Default' },
              { kind: 'audioinput', deviceId: 'mic-2', label: 'USB' },
            ],
          },
    createContext: () => ctx,
    createNode: (_c, name, options) => {
      const node: FakeNode = {
        name,
        options,
        posted: [],
        connected: false,
        port: { postMessage: (message, transfer) => node.posted.push({ message, transfer }), onmessage: null },
        connect: () => (node.connected = true),
        disconnect: () => (node.connected = false),
      };
      nodes.push(node);
      return node;
    },
    createSource: () => ({ connect() {}, disconnect() {} }),
    openSocket:
      opts.openSocket ??
      ((url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      }),
    workletUrl: '/assets/voice-worklets.js',
  };
  const ended: { status: string | null; error: string | null }[] = [];
  const playback: boolean[] = [];
  const client = new VoiceClient(deps, {
    micFrame() {},
    agentLevel() {},
    playback: (p) => playback.push(p),
    contextState() {},
    ended: (e) => ended.push(e),
  });
  const node = (name: string) => nodes.find((n) => n.name === name)!;
  return { client, deps, nodes, node, sockets, tracks, constraints, ctx, ended, playback };
}

const START = { ws_url: 'ws://127.0.0.1:8787/local/voice', token: 't k', sample_rate: 16000 };

describe('voice client', () => {
  beforeEach(() => switchLanguage('en'));
  afterEach(resetLanguageForTests);

  it('opens the microphone with its constraints, the settings device only when the system lists it, output routed', async () => {
    const r = voiceRig();
    await r.client.open('mic-2', 'speakers-1');
    expect(r.constraints[0]).toEqual({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1, deviceId: { exact: 'mic-2' } } });
    expect(r.ctx.sink).toBe('speakers-1');
    expect(r.node('corvane-capture').options).toMatchObject({ numberOfInputs: 1, processorOptions: { targetRate: 16000 } });
    expect(r.node('corvane-player').options).toMatchObject({ outputChannelCount: [2], processorOptions: { sourceRate: 16000 } });
    const other = voiceRig();
    await other.client.open('unknown-to-this-browser', null);
    expect((other.constraints[0] as { audio: Record<string, unknown> }).audio.deviceId).toBeUndefined();
    await r.client.changeInput(null);
    expect(r.tracks[0].stopped).toBe(true);
    expect(r.tracks[1].stopped).toBe(false);
  });

  it('fails with the texts for no microphone access and a worklet that will not load', async () => {
    await expect(voiceRig({ media: false }).client.open(null, null)).rejects.toThrow("This system doesn't provide microphone access.");
    await expect(voiceRig({ addModule: async () => Promise.reject(new Error('404')) }).client.open(null, null)).rejects.toThrow("Audio processing couldn't start: 404");
    await expect(voiceRig({ getUserMedia: async () => Promise.reject({ name: 'NotAllowedError' }) }).client.open(null, null)).rejects.toThrow('Microphone access was denied.');
  });

  it('connects with the token, sends frames only after "ready", drops short and odd bytes, answers "drained" with playback_done', async () => {
    const r = voiceRig();
    await r.client.open(null, null);
    const connected = r.client.connect(START);
    const s = r.sockets[0];
    expect(s.url).toBe('ws://127.0.0.1:8787/local/voice?token=t%20k');
    expect(s.binaryType).toBe('arraybuffer');
    expect(r.node('corvane-capture').posted[0].message).toEqual({ type: 'rate', rate: 16000 });
    s.onopen!();
    await connected;
    const capture = r.node('corvane-capture');
    const frame = new Int16Array(320).buffer;
    capture.port.onmessage!({ data: { type: 'frame', pcm: frame, rms: 0.1 } });
    expect(s.sent).toEqual([]);
    s.onmessage!({ data: '{"type":"ready","call_id":"c1"}' });
    capture.port.onmessage!({ data: { type: 'frame', pcm: frame, rms: 0.1 } });
    expect(s.sent).toEqual([frame]);

    const player = r.node('corvane-player');
    const before = player.posted.length;
    s.onmessage!({ data: new Uint8Array([1, 2, 3, 4, 5]).buffer });
    s.onmessage!({ data: new Uint8Array([9]).buffer });
    s.onmessage!({ data: 'not json' });
    s.onmessage!({ data: '{"type":"other"}' });
    const pcm = player.posted.slice(before);
    expect(pcm.length).toBe(1);
    const m = pcm[0].message as { type: string; data: ArrayBuffer };
    expect(m.type).toBe('pcm');
    expect(Array.from(new Uint8Array(m.data))).toEqual([1, 2, 3, 4]);
    expect(pcm[0].transfer).toEqual([m.data]);

    s.onmessage!({ data: '{"type":"clear"}' });
    expect(player.posted.at(-1)!.message).toEqual({ type: 'clear' });
    player.port.onmessage!({ data: { type: 'playing' } });
    player.port.onmessage!({ data: { type: 'drained', cleared: true } });
    expect(r.playback).toEqual([true, false]);
    expect(s.sent.at(-1)).toBe(PLAYBACK_DONE);

    r.client.stop();
    expect(s.sent.at(-1)).toBe(STOP);
    expect(s.closedWith).toBe(1000);
    expect(r.tracks[0].stopped).toBe(true);
    expect(r.ctx.closed).toBe(true);
    expect(r.nodes.every((n) => !n.connected)).toBe(true);
  });

  it.each([
    [1000, '', null],
    [1006, '', 'The connection to the voice engine was lost.'],
    [1011, 'engine crashed', 'The connection to the voice engine was lost: engine crashed.'],
  ])('a close %i after opening ends the test with %j → %j', async (code, reason, error) => {
    const r = voiceRig();
    await r.client.open(null, null);
    const c = r.client.connect(START);
    r.sockets[0].onopen!();
    await c;
    r.sockets[0].onclose!({ code, reason });
    expect(r.ended).toEqual([{ status: null, error }]);
    expect(closeError(code, reason)).toBe(error);
    expect(r.ctx.closed).toBe(true);
  });

  it('"ended" ends the test with its status and error; the close after it adds nothing', async () => {
    const r = voiceRig();
    await r.client.open(null, null);
    const c = r.client.connect(START);
    r.sockets[0].onopen!();
    await c;
    r.sockets[0].onmessage!({ data: '{"type":"ended","status":"error","error":"Deepgram a refuzat cheia"}' });
    r.sockets[0].onclose?.({ code: 1005, reason: '' });
    expect(r.ended).toEqual([{ status: 'error', error: 'Deepgram a refuzat cheia' }]);
  });

  it('failures before opening: a bad address, an error, a refusal with and without a reason', async () => {
    const bad = voiceRig({
      openSocket: () => {
        throw new SyntaxError('The URL is invalid');
      },
    });
    await bad.client.open(null, null);
    await expect(bad.client.connect(START)).rejects.toThrow("The voice test address isn't valid: The URL is invalid");
    const err = voiceRig();
    await err.client.open(null, null);
    const e1 = err.client.connect(START);
    err.sockets[0].onerror!();
    err.sockets[0].onclose!({ code: 1006, reason: '' });
    await expect(e1).rejects.toThrow("Couldn't connect to the local server (ws://127.0.0.1:8787/local/voice). Check that it's running in Settings → Webhooks & API.");
    const refused = voiceRig();
    await refused.client.open(null, null);
    const e2 = refused.client.connect(START);
    refused.sockets[0].onclose!({ code: 1008, reason: 'token' });
    await expect(e2).rejects.toThrow('The local server refused the connection: token.');
  });
});

// ---- event intake and the session view ----

describe('event intake', () => {
  it('holds events until the call id is known, applies that call’s in order, drops the others', () => {
    const applied: string[] = [];
    const hold = new EventHold((name, p) => applied.push(`${name}:${p.n}`));
    hold.receive('call:turn', { call_id: 'c1', n: 0 });
    expect(applied).toEqual([]);
    hold.begin();
    hold.receive('call:state', { call_id: 'c1', n: 1 });
    hold.receive('call:turn', { call_id: 'other', n: 2 });
    hold.receive('call:turn', { call_id: 'c1', n: 3 });
    hold.attach('c1');
    expect(applied).toEqual(['call:state:1', 'call:turn:3']);
    hold.receive('call:partial', { call_id: 'c1', n: 4 });
    hold.receive('call:partial', { call_id: 'other', n: 5 });
    expect(applied).toEqual(['call:state:1', 'call:turn:3', 'call:partial:4']);
  });

  it('501 held events keep the newest 500', () => {
    const applied: number[] = [];
    const hold = new EventHold((_n, p) => applied.push(Number(p.n)));
    hold.begin();
    for (let n = 0; n <= MAX_HELD; n++) hold.receive('call:turn', { call_id: 'c1', n });
    expect(hold.heldCount).toBe(500);
    hold.attach('c1');
    expect(applied.length).toBe(500);
    expect(applied[0]).toBe(1);
    expect(applied.at(-1)).toBe(500);
  });

  it('the view: turns unique by idx and sorted, a turn clears its role’s partial, the end clears partial and phase', () => {
    let v = EMPTY_VIEW;
    const turn = (idx: number, role: string, at_ms: number, text = `t${idx}`) => ({ call_id: 'c', turn: { idx, role, at_ms, text } });
    v = applyEvent(v, 'call:partial', { role: 'caller', text: 'aș' });
    v = applyEvent(v, 'call:state', { phase: 'thinking', detail: null });
    v = applyEvent(v, 'call:turn', turn(2, 'agent', 900));
    expect(v.partial).toEqual({ role: 'caller', text: 'aș' });
    v = applyEvent(v, 'call:turn', turn(1, 'caller', 500));
    v = applyEvent(v, 'call:turn', turn(1, 'caller', 500, 'again'));
    v = applyEvent(v, 'call:turn', turn(0, 'agent', 900));
    expect(v.partial).toBeNull();
    expect(v.turns.map((x) => x.idx)).toEqual([1, 0, 2]);
    expect(v.turns[0].text).toBe('t1');
    v = applyEvent(v, 'call:partial', { role: 'agent', text: 'Sigur' });
    v = applyEvent(v, 'call:ended', { status: 'hangup', duration_ms: 4200, end_reason: { kind: 'test_stopped' }, error: null });
    expect(v).toMatchObject({ partial: null, phase: null, end: { status: 'hangup', duration_ms: 4200, end_reason: { kind: 'test_stopped' }, error: null } });
  });
});

describe('small rules', () => {
  beforeEach(() => switchLanguage('en'));
  afterEach(resetLanguageForTests);

  it('the request trims the caller number, empty is null; a changed copy is another JSON text', () => {
    const a = agent();
    expect(testRequest('a1', a, true, '  +40 722 ')).toEqual({ agent_id: 'a1', draft: a, speak: true, caller_number: '+40 722' });
    expect(testRequest(null, a, false, '   ').caller_number).toBeNull();
    const copy = JSON.stringify(a);
    expect(changedSince(copy, structuredClone(a))).toBe(false);
    expect(changedSince(copy, { ...a, name: 'x' })).toBe(true);
    expect(changedSince(null, a)).toBe(false);
  });

  it('the microphone list: default first, no "default" entry, labels or numbers, the settings device when unlisted', () => {
    const list = micOptions(
      [
        { kind: 'audioinput', deviceId: 'default', label: 'Default' },
        { kind: 'audioinput', deviceId: 'a', label: 'USB' },
        { kind: 'audioinput', deviceId: 'b', label: '' },
        { kind: 'audioinput', deviceId: '', label: 'no id' },
        { kind: 'audiooutput', deviceId: 'o', label: 'Speakers' },
      ],
      'gone',
    );
    expect(list.map((o) => [o.value, o.label])).toEqual([['', 'Default microphone'], ['a', 'USB'], ['b', 'Microphone 2'], ['gone', 'Microphone from Settings']]);
    expect(micOptions([], null).length).toBe(1);
  });

  it('pending messages are those beyond the caller turns; Base64 drops an odd last byte', () => {
    const view = { ...EMPTY_VIEW, turns: [{ idx: 0, role: 'caller' as const, text: 'a', at_ms: 1 }] };
    expect(pendingMessages(['a', 'b', 'c'], view)).toEqual(['b', 'c']);
    expect(Array.from(new Uint8Array(pcmBytes(btoa('\x01\x02\x03'))!))).toEqual([1, 2]);
    expect(pcmBytes('%%%')).toBeNull();
  });

  it('the header: on call and testing with the clock, starting, ended, ready', () => {
    expect(headerText('voice', { kind: 'running', since: 0 }, 65_000)).toBe('● on call 1:05');
    expect(headerText('chat', { kind: 'running', since: 0 }, 5_000)).toBe('● testing 0:05');
    expect(headerText('voice', { kind: 'starting' }, 0)).toBe('starting…');
    expect(headerText('chat', { kind: 'ended' }, 0)).toBe('ended');
    expect(headerText('chat', { kind: 'idle' }, 0)).toBe('ready');
  });

  it('the ring scale and its attack and release', () => {
    expect(ringValue(0)).toBe(0);
    expect(ringValue(10 ** (-62 / 20))).toBeCloseTo(0, 6);
    expect(ringValue(10 ** (-12 / 20))).toBeCloseTo(1, 6);
    expect(ringValue(1)).toBe(1);
    expect(follow(0, 1, 30)).toBeCloseTo(1 - Math.exp(-1), 6);
    expect(follow(1, 0, 250)).toBeCloseTo(Math.exp(-1), 6);
  });
});

// ---- the panel in the editor ----

describe('test panel in the editor', () => {
  let bridge: FakeBridge;
  let rig: ReturnType<typeof voiceRig>;
  const record = { ...structuredClone(BLANK_AGENT), id: 'a1', name: 'Ana', mode: 'cloud', created_at: 1, updated_at: 2 } as unknown as AgentRecord;

  beforeEach(async () => {
    switchLanguage('en');
    resetSettingsForTests();
    callerNumber.set('');
    bridge = installBridge();
    bridge.on('settings_init_language', () => ({ language: 'en', theme: 'light', timezone: 'Europe/Bucharest', test_retention: 'discard', audio_input_device: null, audio_output_device: null }));
    bridge.on('agent_get', () => record);
    bridge.on('number_list', () => []);
    bridge.on('agent_preview_texts', () => ({ prompt: '', first_message: '', goodbye_message: '', time_line: '', issues: [] }));
    bridge.on('test_stop', () => null);
    bridge.on('call_test_discard', () => 1);
    await loadSettings();
    rig = voiceRig();
    setVoiceDepsForTests(rig.deps);
    window.history.replaceState(null, '', '#/agents/a1');
  });
  afterEach(() => {
    setVoiceDepsForTests(null);
    resetLanguageForTests();
  });

  const panel = (root: ParentNode) => root.querySelector('.test-panel') as HTMLElement;
  const button = (root: ParentNode, text: string) => {
    const b = Array.from(root.querySelectorAll('button')).find((x) => x.textContent?.trim() === text);
    if (!b) throw new Error(`no button ${text}`);
    return b;
  };

  async function startVoice(m: { container: HTMLElement }) {
    await click(button(panel(m.container), 'Start'));
    await settle();
    const s = rig.sockets[0];
    await act(async () => {
      s.onopen!();
    });
    await settle();
    await act(async () => {
      s.onmessage!({ data: '{"type":"ready","call_id":"c1"}' });
    });
    return s;
  }

  it('events of the test call sent before test_voice_start answers are shown; another call’s are not; leaving stops and discards', async () => {
    bridge.on('test_voice_start', ({ request }) => {
      expect(request).toMatchObject({ agent_id: 'a1', speak: false, caller_number: null });
      bridge.emit('call:turn', { call_id: 'c1', turn: { idx: 0, role: 'agent', text: 'Bună ziua, sunt Ana.', at_ms: 10 } });
      bridge.emit('call:turn', { call_id: 'other', turn: { idx: 1, role: 'caller', text: 'străin', at_ms: 20 } });
      return { session_id: 's1', call_id: 'c1', ws_url: 'ws://127.0.0.1:8787/local/voice', token: 'tok', sample_rate: 16000 };
    });
    const m = await mount(<EditorPage params={{ id: 'a1' }} />);
    const p = panel(m.container);
    expect(byText(p, 'Test the agent')).toBeTruthy();
    expect(byText(p, 'Press Start and speak')).toBeTruthy();
    await startVoice(m);
    expect(p.querySelector('[data-testid="test-status"]')!.textContent).toMatch(/^● on call 0:0\d$/);
    expect(p.querySelector('.test-transcript')!.textContent).toContain('Bot: Bună ziua, sunt Ana.');
    expect(p.querySelector('.test-transcript')!.textContent).not.toContain('străin');

    m.unmount();
    await settle();
    expect(bridge.called('test_stop').map((c) => c.args)).toEqual([{ session_id: 's1' }]);
    expect(rig.sockets[0].sent.at(-1)).toBe(STOP);
    expect(bridge.called('call_test_discard')).toEqual([]);
    bridge.emit('call:ended', { call_id: 'c1', status: 'hangup', duration_ms: 1000, error: null, end_reason: { kind: 'test_stopped' } });
    await settle();
    expect(bridge.called('call_test_discard').map((c) => c.args)).toEqual([{ ids: ['c1'] }]);
  });

  it('a failed start shows its class and message and returns to Start; test=voice starts once', async () => {
    bridge.on('test_voice_start', () => Promise.reject({ code: 'missing_key', message: 'Deepgram key missing' }));
    voiceTestRequest.set('a1');
    const m = await mount(<EditorPage params={{ id: 'a1' }} />);
    await settle();
    const p = panel(m.container);
    expect(bridge.called('test_voice_start').length).toBe(1);
    expect(p.querySelector('[data-testid="voice-state"]')!.textContent).toBe("The test couldn't continue");
    expect(p.textContent).toContain('Deepgram key missing');
    expect(button(p, 'Start').disabled).toBe(false);
    expect(rig.ctx.closed).toBe(true);
    expect(voiceTestRequest.get()).toBeNull();
    m.unmount();
  });

  it('chat: pending until the caller turn, the answer, "End the test" ends locally, a changed copy offers the restart', async () => {
    bridge.on('test_chat_start', () => ({ session_id: 's2', call_id: 'c2' }));
    let sent = 0;
    bridge.on('test_chat_send', () => {
      sent++;
      return null;
    });
    const m = await mount(<EditorPage params={{ id: 'a1' }} />);
    const p = panel(m.container);
    await click(button(p, 'Chat'));
    expect(byText(p, 'Write like a caller. The agent replies using the instructions and the “Thinks” model above, without voice.')).toBeTruthy();
    await click(button(p, 'Start the conversation'));
    const input = p.querySelector('.chat-form input') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, ' Aș vrea o programare ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => {
      input.form!.requestSubmit();
    });
    await settle();
    expect(bridge.called('test_chat_send').map((c) => c.args)).toEqual([{ session_id: 's2', text: 'Aș vrea o programare' }]);
    expect(sent).toBe(1);
    expect(p.querySelector('.chat-pending')!.textContent).toBe('Aș vrea o programare');
    await act(async () => {
      bridge.emit('call:turn', { call_id: 'c2', turn: { idx: 0, role: 'caller', text: 'Aș vrea o programare', at_ms: 100 } });
      bridge.emit('call:state', { call_id: 'c2', phase: 'thinking', detail: null });
    });
    expect(p.querySelector('.chat-pending')).toBeNull();
    expect(p.querySelector('.chat-typing')).toBeTruthy();
    await act(async () => {
      bridge.emit('call:turn', { call_id: 'c2', turn: { idx: 1, role: 'agent', text: 'Sigur, mâine la zece.', at_ms: 900 } });
    });
    expect(p.querySelector('.chat-agent')!.textContent).toBe('Sigur, mâine la zece.');
    expect(p.querySelector('[data-testid="test-status"]')!.textContent).toMatch(/^● testing/);

    const name = m.container.querySelector('input[type="text"], input:not([type])') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(name, 'Ana 2');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle();
    if (name.closest('.test-panel')) throw new Error('the first input is the panel’s');
    expect(p.textContent).toContain("You've changed the agent since the test started.");
    expect(button(p, 'Restart with the changes')).toBeTruthy();

    button(p, 'End the test').focus();
    await click(button(p, 'End the test'));
    expect(bridge.called('test_stop').map((c) => c.args)).toEqual([{ session_id: 's2' }]);
    // the ended test's button left with it: focus is on what starts the next one
    expect(document.activeElement).toBe(button(p, 'New conversation'));
    expect(p.querySelector('.test-end')!.textContent).toMatch(/^The test has ended · /);
    expect(p.querySelector('[data-testid="test-status"]')!.textContent).toBe('ended');
    expect(button(p, 'Delete this test')).toBeTruthy();
    m.unmount();
    await settle();
    expect(bridge.called('call_test_discard').map((c) => c.args)).toEqual([{ ids: ['c2'] }]);
  });

  it('chat: focus stays in the panel through a start that fails, three times, and an end by a provider error', async () => {
    let fail = true;
    bridge.on('test_chat_start', () => (fail ? Promise.reject({ code: 'provider', message: 'OpenAI answered 500' }) : { session_id: 's3', call_id: 'c3' }));
    const m = await mount(<EditorPage params={{ id: 'a1' }} />);
    const p = panel(m.container);
    await click(button(p, 'Chat'));
    const onBody = () => document.activeElement === null || document.activeElement === document.body;
    let pressed = button(p, 'Start the conversation');
    for (let i = 1; i <= 3; i++) {
      act(() => pressed.focus());
      await click(pressed);
      await settle();
      expect(bridge.called('test_chat_start').length).toBe(i);
      expect(p.querySelector('.test-error')!.textContent).toBe('OpenAI answered 500');
      // the button that was pressed is the one that starts the next try
      expect(document.activeElement).toBe(button(p, 'New conversation'));
      expect(onBody()).toBe(false);
      pressed = button(p, 'New conversation');
    }
    fail = false;
    act(() => pressed.focus());
    await click(pressed);
    await settle();
    const input = p.querySelector('.chat-form input') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    await act(async () => {
      bridge.emit('call:ended', { call_id: 'c3', status: 'error', duration_ms: 900, error: 'The language model stopped answering', end_reason: null });
    });
    await settle();
    expect(p.querySelector('.test-end')!.textContent).toBe('The language model stopped answering');
    expect(p.querySelector('.chat-form')).toBeNull();
    expect(document.activeElement).toBe(button(p, 'New conversation'));
    m.unmount();
  });
});
