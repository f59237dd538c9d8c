// The agent's speech of a test call, free of the worklet API: 16-bit PCM
// queued at the source rate and played at the context rate with linear
// interpolation. Playback starts once 60 ms is queued (or 60 ms after the
// first audio came), stops 150 ms after the queue ran dry, and "clear"
// empties it at once. The queue grows only when audio arrives, never while
// rendering.
export type PlayerNotice = { type: 'playing' } | { type: 'drained'; cleared: boolean } | { type: 'level'; rms: number };

const PREBUFFER_S = 0.06;
const DRAIN_S = 0.15;
const LEVEL_S = 0.1;

export class PlayerCore {
  private queue = new Float32Array(1 << 15);
  private head = 0; // index of the next whole sample to read
  private count = 0; // samples queued from head
  private frac = 0; // position between head and head + 1
  private step = 1;
  private prebuffer = 0;
  private playing = false;
  private waited = 0;
  private empty = 0;
  private levelFrames = 0;
  private levelSquares = 0;
  private readonly waitLimit: number;
  private readonly drainLimit: number;
  private readonly levelEvery: number;

  constructor(
    readonly contextRate: number,
    sourceRate = 16000,
    private readonly notify: (n: PlayerNotice) => void,
  ) {
    this.waitLimit = Math.round(PREBUFFER_S * contextRate);
    this.drainLimit = Math.round(DRAIN_S * contextRate);
    this.levelEvery = Math.max(1, Math.round(LEVEL_S * contextRate));
    this.setRate(sourceRate);
  }

  setRate(sourceRate: number): void {
    const rate = sourceRate > 0 ? sourceRate : 16000;
    this.step = rate / this.contextRate;
    this.prebuffer = Math.round(PREBUFFER_S * rate);
  }

  get queued(): number {
    return this.count;
  }

  get isPlaying(): boolean {
    return this.playing;
  }

  push(pcm: Int16Array): void {
    if (this.count + pcm.length > this.queue.length) this.grow(this.count + pcm.length);
    const mask = this.queue.length - 1;
    let at = (this.head + this.count) & mask;
    for (let i = 0; i < pcm.length; i++) {
      this.queue[at] = pcm[i] / 32768;
      at = (at + 1) & mask;
    }
    this.count += pcm.length;
  }

  private grow(need: number): void {
    let size = this.queue.length;
    while (size < need) size *= 2;
    const next = new Float32Array(size);
    const mask = this.queue.length - 1;
    for (let i = 0; i < this.count; i++) next[i] = this.queue[(this.head + i) & mask];
    this.queue = next;
    this.head = 0;
  }

  // Drops everything queued; a playing player stops and says so.
  clear(): void {
    this.count = 0;
    this.frac = 0;
    this.waited = 0;
    if (this.playing) {
      this.playing = false;
      this.empty = 0;
      this.notify({ type: 'drained', cleared: true });
    }
  }

  // Fills `out` (one channel); the node copies it to the others.
  render(out: Float32Array): void {
    const mask = this.queue.length - 1;
    for (let n = 0; n < out.length; n++) {
      let s = 0;
      if (!this.playing && this.count > 0) {
        this.waited++;
        if (this.count >= this.prebuffer || this.waited >= this.waitLimit) {
          this.playing = true;
          this.waited = 0;
          this.empty = 0;
          this.notify({ type: 'playing' });
        }
      }
      if (this.playing) {
        if (this.count > 0) {
          const a = this.queue[this.head & mask];
          const b = this.count > 1 ? this.queue[(this.head + 1) & mask] : 0;
          s = a + (b - a) * this.frac;
          this.frac += this.step;
          const whole = Math.floor(this.frac);
          if (whole > 0) {
            const used = Math.min(whole, this.count);
            this.head = (this.head + used) & mask;
            this.count -= used;
            this.frac -= whole;
          }
          this.empty = 0;
        } else if (++this.empty >= this.drainLimit) {
          this.playing = false;
          this.empty = 0;
          this.frac = 0;
          this.notify({ type: 'drained', cleared: false });
        }
      }
      out[n] = s;
      this.levelSquares += s * s;
      if (++this.levelFrames >= this.levelEvery) {
        this.notify({ type: 'level', rms: Math.sqrt(this.levelSquares / this.levelFrames) });
        this.levelFrames = 0;
        this.levelSquares = 0;
      }
    }
  }
}
