import { StreamResampler } from './resampler';

// The microphone side of a voice test, free of the worklet API: the input
// mixed to mono, resampled to the target rate, clamped (zeros when muted)
// and cut into 20 ms frames of 16-bit samples, each handed over with its
// RMS. A frame's buffer is new and handed over whole (the worklet transfers
// it); nothing else is allocated while running.
export const FRAME_SECONDS = 0.02;

export type FrameSink = (pcm: Int16Array, rms: number) => void;

export class CaptureCore {
  private resampler!: StreamResampler;
  private frame!: Int16Array;
  private frameSize = 0;
  private filled = 0;
  private squares = 0;
  private mono = new Float32Array(128);
  muted = false;
  private readonly take = (s: number) => this.push(s);

  constructor(
    readonly contextRate: number,
    targetRate = 16000,
    private readonly sink: FrameSink,
  ) {
    this.setRate(targetRate);
  }

  // A new target rate restarts the resampler and the frame.
  setRate(targetRate: number): void {
    this.resampler = new StreamResampler(this.contextRate, targetRate);
    this.frameSize = Math.max(1, Math.round(targetRate * FRAME_SECONDS));
    this.frame = new Int16Array(this.frameSize);
    this.filled = 0;
    this.squares = 0;
  }

  get targetRate(): number {
    return this.resampler.targetRate;
  }

  process(channels: readonly Float32Array[]): void {
    if (!channels.length || !channels[0]) return;
    const n = channels[0].length;
    if (this.mono.length < n) this.mono = new Float32Array(n);
    const mono = this.mono;
    if (channels.length === 1) {
      mono.set(channels[0]);
    } else {
      for (let i = 0; i < n; i++) {
        let s = 0;
        for (let c = 0; c < channels.length; c++) s += channels[c][i];
        mono[i] = s / channels.length;
      }
    }
    this.resampler.process(mono, n, this.take);
  }

  private push(sample: number): void {
    const s = this.muted ? 0 : sample > 1 ? 1 : sample < -1 ? -1 : sample;
    this.frame[this.filled++] = s < 0 ? Math.round(s * 32768) : Math.round(s * 32767);
    this.squares += s * s;
    if (this.filled < this.frameSize) return;
    const full = this.frame;
    const rms = Math.sqrt(this.squares / this.frameSize);
    this.frame = new Int16Array(this.frameSize);
    this.filled = 0;
    this.squares = 0;
    this.sink(full, rms);
  }
}
