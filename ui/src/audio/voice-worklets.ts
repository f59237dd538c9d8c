// The audio worklet asset: the processors that run on the audio rendering
// thread. Loaded with audioWorklet.addModule; talks to the page only by
// messages on the node's port.
import { CaptureCore } from './capture';
import { MonitorPlayback } from './monitorPlayback';
import { PlayerCore } from './player';

interface WorkletPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: { data: unknown }) => void) | null;
}
declare const AudioWorkletProcessor: { prototype: { port: WorkletPort }; new (): { port: WorkletPort } };
declare function registerProcessor(name: string, ctor: unknown): void;
declare const sampleRate: number;
declare const currentTime: number;

type CaptureMessage = { type: 'rate'; rate: number } | { type: 'mute'; muted: boolean };
type PlayerMessage = { type: 'pcm'; data: ArrayBuffer } | { type: 'clear' } | { type: 'rate'; rate: number };

// "corvane-capture": one input mixed to mono; posts {type: "frame", pcm,
// rms} every 20 ms at the target rate, the PCM buffer transferred.
class CorvaneCapture extends AudioWorkletProcessor {
  private readonly core: CaptureCore;

  constructor(options?: { processorOptions?: { targetRate?: number } }) {
    super();
    const port = this.port;
    this.core = new CaptureCore(sampleRate, options?.processorOptions?.targetRate ?? 16000, (pcm, rms) =>
      port.postMessage({ type: 'frame', pcm: pcm.buffer, rms }, [pcm.buffer]),
    );
    port.onmessage = (e) => {
      const m = e.data as CaptureMessage;
      if (m.type === 'rate') this.core.setRate(m.rate);
      else if (m.type === 'mute') this.core.muted = !!m.muted;
    };
  }

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0];
    if (input && input.length) this.core.process(input);
    return true;
  }
}

// "corvane-player": the agent's speech, the same signal on every output
// channel; posts "playing", "drained" (with `cleared`) and "level".
class CorvanePlayer extends AudioWorkletProcessor {
  private readonly core: PlayerCore;

  constructor(options?: { processorOptions?: { sourceRate?: number } }) {
    super();
    const port = this.port;
    this.core = new PlayerCore(sampleRate, options?.processorOptions?.sourceRate ?? 16000, (n) => port.postMessage(n));
    port.onmessage = (e) => {
      const m = e.data as PlayerMessage;
      if (m.type === 'pcm') this.core.push(new Int16Array(m.data));
      else if (m.type === 'clear') this.core.clear();
      else if (m.type === 'rate') this.core.setRate(m.rate);
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    if (!out || !out.length) return true;
    this.core.render(out[0]);
    for (let c = 1; c < out.length; c++) out[c].set(out[0]);
    return true;
  }
}

registerProcessor('corvane-capture', CorvaneCapture);
registerProcessor('corvane-player', CorvanePlayer);

type MonitorMessage = { type: 'pcm'; data: ArrayBuffer } | { type: 'clear_agent' } | { type: 'end' };

// "corvane-monitor": no input, one output of any channel count; the mixed
// call goes to every channel.
class CorvaneMonitor extends AudioWorkletProcessor {
  private readonly player: MonitorPlayback;

  constructor(options?: { processorOptions?: { sourceRate?: number } }) {
    super();
    this.player = new MonitorPlayback(options?.processorOptions?.sourceRate ?? 16000, sampleRate);
    this.port.onmessage = (e) => {
      const m = e.data as MonitorMessage;
      if (m.type === 'pcm') this.player.write(new Int16Array(m.data));
      else if (m.type === 'clear_agent') this.player.clearAgent();
      else if (m.type === 'end') this.player.end();
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0];
    if (!out || !out.length) return true;
    const stats = this.player.render(out[0], currentTime);
    for (let c = 1; c < out.length; c++) out[c].set(out[0]);
    if (stats) this.port.postMessage(stats);
    return true;
  }
}

registerProcessor('corvane-monitor', CorvaneMonitor);
