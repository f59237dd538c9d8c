// The audio worklet asset: the processors that run on the audio rendering
// thread. Loaded with audioWorklet.addModule; talks to the page only by
// messages on the node's port.
import { MonitorPlayback } from './monitorPlayback';

interface WorkletPort {
  postMessage(message: unknown): void;
  onmessage: ((e: { data: unknown }) => void) | null;
}
declare const AudioWorkletProcessor: { prototype: { port: WorkletPort }; new (): { port: WorkletPort } };
declare function registerProcessor(name: string, ctor: unknown): void;
declare const sampleRate: number;
declare const currentTime: number;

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
