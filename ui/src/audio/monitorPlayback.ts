// The live-call monitor's player, free of the audio worklet API so that it
// runs under tests too: two rings (caller, agent) fed with interleaved
// 16-bit stereo frames at the source rate, read at the output rate with
// linear interpolation. It waits for 80 ms before starting, jumps back to
// 80 ms when more than 300 ms piles up, and trims slow drift at a quiet
// frame so that the delay stays small without audible cuts.
export const RING_FRAMES = 65_536;
const MASK = RING_FRAMES - 1;
const START_S = 0.08;
const SKIP_ABOVE_S = 0.3;
const TRIM_FACTOR = 1.6;
const TRIM_WAIT_S = 2;
const QUIET = 0.004;
const STATS_EVERY_S = 0.1;

export interface PlaybackStats {
  type: 'stats';
  played: number;
  written: number;
  buffered: number;
  playing: boolean;
  underruns: number;
  underrunMs: number;
  skips: number;
  skippedMs: number;
  trimmedMs: number;
  caller: number;
  agent: number;
  time: number;
}

export class MonitorPlayback {
  private readonly caller = new Float32Array(RING_FRAMES);
  private readonly agent = new Float32Array(RING_FRAMES);
  private written = 0;
  private read = 0;
  private readonly step: number;
  private readonly threshold: number;
  private readonly skipAbove: number;
  private playing = false;
  private started = false;
  private ended = false;
  private underruns = 0;
  private underrunFrames = 0;
  private skips = 0;
  private skippedFrames = 0;
  private trimmedFrames = 0;
  // Drift trim: the least buffered over the current second of output.
  private windowMin = Infinity;
  private windowFrames = 0;
  private trimPending = 0;
  private trimWaited = 0;
  // Statistics since the last report.
  private statFrames = 0;
  private callerSq = 0;
  private agentSq = 0;
  private readonly statEvery: number;

  constructor(
    readonly sourceRate: number,
    readonly outputRate: number,
  ) {
    this.step = sourceRate / outputRate;
    this.threshold = Math.round(START_S * sourceRate);
    this.skipAbove = SKIP_ABOVE_S * sourceRate;
    this.statEvery = Math.max(1, Math.round(STATS_EVERY_S * outputRate));
  }

  buffered(): number {
    return this.written - this.read;
  }

  // Interleaved frames (caller, agent); a trailing half frame is ignored.
  write(pcm: Int16Array): void {
    const frames = pcm.length >> 1;
    for (let i = 0; i < frames; i++) {
      const at = (this.written + i) & MASK;
      this.caller[at] = pcm[2 * i] / 32768;
      this.agent[at] = pcm[2 * i + 1] / 32768;
    }
    this.written += frames;
    this.ended = false;
    if (this.buffered() > this.skipAbove) {
      const target = this.written - this.threshold;
      this.skippedFrames += target - this.read;
      this.read = target;
      this.skips++;
    }
  }

  // The agent was interrupted: what is queued of its voice is dropped.
  clearAgent(): void {
    for (let f = Math.floor(this.read); f < this.written; f++) this.agent[f & MASK] = 0;
  }

  end(): void {
    this.ended = true;
  }

  private sample(ring: Float32Array): number {
    const i = Math.floor(this.read);
    const frac = this.read - i;
    const a = ring[i & MASK];
    const b = ring[(i + 1) & MASK];
    return a + (b - a) * frac;
  }

  private maybeTrim(): void {
    if (this.trimPending <= 0) return;
    this.trimWaited++;
    const i = Math.floor(this.read) & MASK;
    const quiet = Math.abs(this.caller[i] + this.agent[i]) < QUIET;
    if (!quiet && this.trimWaited < TRIM_WAIT_S * this.outputRate) return;
    const cut = Math.max(0, Math.min(this.trimPending, this.written - 2 - this.read));
    this.read += cut;
    this.trimmedFrames += cut;
    this.trimPending = 0;
  }

  private trackDrift(): void {
    this.windowMin = Math.min(this.windowMin, this.buffered());
    if (++this.windowFrames < this.outputRate) return;
    if (this.windowMin > TRIM_FACTOR * this.threshold && this.trimPending <= 0) {
      this.trimPending = this.windowMin - this.threshold;
      this.trimWaited = 0;
    }
    this.windowMin = Infinity;
    this.windowFrames = 0;
  }

  // Fills the first channel; the node copies it to the others. Gives the
  // statistics record when one is due after these frames.
  render(out: Float32Array, time = 0): PlaybackStats | null {
    let report: PlaybackStats | null = null;
    for (let n = 0; n < out.length; n++) {
      if (!this.playing && this.buffered() >= this.threshold && this.buffered() >= 2) {
        this.playing = true;
        this.started = true;
      }
      let c = 0;
      let a = 0;
      if (this.playing && this.buffered() < 2) {
        this.playing = false;
        if (!this.ended) this.underruns++;
      }
      if (this.playing) {
        this.maybeTrim();
        c = this.sample(this.caller);
        a = this.sample(this.agent);
        this.read += this.step;
        this.trackDrift();
      } else if (this.started && !this.ended) {
        this.underrunFrames++;
      }
      out[n] = Math.max(-1, Math.min(1, c + a));
      this.callerSq += c * c;
      this.agentSq += a * a;
      if (++this.statFrames >= this.statEvery) report = this.stats(time);
    }
    return report;
  }

  private stats(time: number): PlaybackStats {
    const n = Math.max(1, this.statFrames);
    const s: PlaybackStats = {
      type: 'stats',
      played: Math.floor(this.read),
      written: this.written,
      buffered: Math.max(0, this.buffered()),
      playing: this.playing,
      underruns: this.underruns,
      underrunMs: (this.underrunFrames / this.outputRate) * 1000,
      skips: this.skips,
      skippedMs: (this.skippedFrames / this.sourceRate) * 1000,
      trimmedMs: (this.trimmedFrames / this.sourceRate) * 1000,
      caller: Math.sqrt(this.callerSq / n),
      agent: Math.sqrt(this.agentSq / n),
      time,
    };
    this.statFrames = 0;
    this.callerSq = 0;
    this.agentSq = 0;
    return s;
  }
}
