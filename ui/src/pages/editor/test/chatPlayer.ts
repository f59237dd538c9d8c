import type { NodeLike } from '../../../frame/monitor/monitorAudio';
import { SAMPLE_RATE, type VoiceContext, type VoiceDeps } from './voiceClient';

// The spoken replies of a chat test: one audio context holding only the
// player worklet, fed with the `call:audio` payloads.
export interface AudioPayload {
  pcm16_b64: string;
  sample_rate?: number | null;
}

// Base64 to bytes; an odd last byte is dropped. Null for text that is not
// Base64.
export function pcmBytes(b64: string): ArrayBuffer | null {
  let bin: string;
  try {
    bin = atob(b64);
  } catch {
    return null;
  }
  const n = bin.length & ~1;
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

export class ChatPlayer {
  private ctx: VoiceContext | null = null;
  private node: NodeLike | null = null;
  private loading: Promise<void> | null = null;
  private rate = SAMPLE_RATE;
  private closed = false;

  constructor(
    private readonly deps: Pick<VoiceDeps, 'createContext' | 'createNode' | 'workletUrl'>,
    private readonly output: string | null,
  ) {}

  start(): Promise<void> {
    if (this.loading) return this.loading;
    const ctx = this.deps.createContext();
    this.ctx = ctx;
    if (this.output) {
      try {
        ctx.setSinkId?.(this.output)?.catch(() => undefined);
      } catch {
        /* the default output plays it */
      }
    }
    this.loading = ctx.audioWorklet.addModule(this.deps.workletUrl).then(() => {
      if (this.closed) return;
      const node = this.deps.createNode(ctx, 'corvane-player', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { sourceRate: this.rate },
      });
      node.connect(ctx.destination);
      this.node = node;
    });
    return this.loading;
  }

  async play(p: AudioPayload): Promise<void> {
    const data = pcmBytes(p.pcm16_b64 ?? '');
    if (!data || data.byteLength < 2 || this.closed) return;
    await this.start();
    const node = this.node;
    if (!node) return;
    const rate = p.sample_rate || SAMPLE_RATE;
    if (rate !== this.rate) {
      this.rate = rate;
      node.port.postMessage({ type: 'rate', rate });
    }
    void this.ctx?.resume().catch(() => undefined);
    node.port.postMessage({ type: 'pcm', data }, [data]);
  }

  close(): void {
    this.closed = true;
    try {
      this.node?.disconnect();
    } catch {
      /* not connected */
    }
    this.node = null;
    const ctx = this.ctx;
    this.ctx = null;
    ctx?.close().catch(() => undefined);
  }
}
