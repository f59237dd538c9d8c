// The streaming sample-rate converter of the capture worklet, the same
// kernel as the core's: a windowed sinc (cut-off at 0.45 of the lower rate,
// Kaiser window β = 7, 24 kernel units each side) tabulated at 128 points
// per unit and read with linear interpolation. Each output is divided by
// the sum of the weights that made it. Free of the worklet API, so that the
// page and the tests run it too; it allocates nothing after construction.
// The history and the weights are doubles, read without a conversion per tap.
export const KERNEL_UNITS = 24;
export const KERNEL_STEPS = 128;
export const KERNEL_TABLE_SIZE = KERNEL_UNITS * KERNEL_STEPS + 2;
const CUTOFF = 0.9; // in units of the lower rate's Nyquist frequency
const BETA = 7;
// At most this many fractional read phases get weights computed once.
const MAX_PHASES = 1024;

function besselI0(z: number): number {
  let sum = 1;
  let term = 1;
  for (let k = 1; ; k++) {
    const q = z / (2 * k);
    term *= q * q;
    sum += term;
    if (!(term > sum * 1e-12)) return sum;
  }
}

let table: Float32Array | null = null;

export function kernelTable(): Float32Array {
  if (table) return table;
  const t = new Float32Array(KERNEL_TABLE_SIZE);
  const i0Beta = besselI0(BETA);
  for (let i = 0; i < KERNEL_TABLE_SIZE; i++) {
    const x = i / KERNEL_STEPS;
    if (x >= KERNEL_UNITS) continue;
    const y = CUTOFF * x;
    const sinc = y === 0 ? 1 : Math.sin(Math.PI * y) / (Math.PI * y);
    const r = x / KERNEL_UNITS;
    t[i] = (sinc * besselI0(BETA * Math.sqrt(Math.max(1 - r * r, 0)))) / i0Beta;
  }
  table = t;
  return t;
}

function tapWeight(k: Float32Array, distance: number, scale: number): number {
  const d = Math.abs(distance) * scale * KERNEL_STEPS;
  const i = Math.floor(d);
  if (i + 1 >= KERNEL_TABLE_SIZE) return 0;
  return k[i] + (k[i + 1] - k[i]) * (d - i);
}

// The phases per input sample when the step is a binary fraction with a
// small denominator, else 0.
function binaryPhases(step: number): number {
  for (let den = 1; den <= MAX_PHASES; den *= 2) {
    const scaled = step * den;
    if (scaled === Math.floor(scaled)) return den;
  }
  return 0;
}

export class StreamResampler {
  readonly step: number;
  readonly scale: number;
  readonly reach: number;
  private readonly passThrough: boolean;
  private readonly ring: Float64Array;
  private readonly size: number;
  private readonly mask: number;
  private readonly kernel = kernelTable();
  // Input samples pushed so far (the leading zeros included) and the read
  // position, both counted from the stream's first sample.
  private written = 0;
  private position = 0;
  private readonly phases: number;
  private readonly phaseWeights: Float64Array | null;
  private readonly phaseSums: Float64Array | null;

  constructor(
    readonly sourceRate: number,
    readonly targetRate: number,
  ) {
    const a = sourceRate > 0 ? sourceRate : 1;
    const b = targetRate > 0 ? targetRate : 1;
    this.passThrough = a === b;
    this.step = a / b;
    this.scale = Math.min(1, b / a);
    this.reach = Math.ceil(KERNEL_UNITS / this.scale);
    let size = 1;
    while (size < 4 * this.reach + 8) size *= 2;
    // Each sample is written twice, `size` apart, so a window starting
    // anywhere in the first half reads on without wrapping.
    this.ring = new Float64Array(2 * size);
    this.size = size;
    this.mask = size - 1;
    this.written = this.reach; // the stream starts with `reach` zeros
    this.phases = this.passThrough ? 0 : binaryPhases(this.step);
    const taps = 2 * this.reach;
    if (this.phases) {
      this.phaseWeights = new Float64Array(this.phases * taps);
      this.phaseSums = new Float64Array(this.phases);
      for (let p = 0; p < this.phases; p++) {
        const f = p / this.phases;
        let sum = 0;
        for (let tap = 0; tap < taps; tap++) {
          // window start at centre − reach + 1: pos − i = f + reach − 1 − tap
          const w = tapWeight(this.kernel, f + this.reach - 1 - tap, this.scale);
          this.phaseWeights[p * taps + tap] = w;
          sum += w;
        }
        this.phaseSums[p] = sum;
      }
    } else {
      this.phaseWeights = null;
      this.phaseSums = null;
    }
  }

  // Feeds `length` samples of `input`; every output they complete goes to
  // `emit`, in order.
  process(input: ArrayLike<number>, length: number, emit: (sample: number) => void): void {
    if (this.passThrough) {
      for (let n = 0; n < length; n++) emit(input[n]);
      return;
    }
    const ring = this.ring;
    const mask = this.mask;
    const reach = this.reach;
    const size = this.size;
    for (let n = 0; n < length; n++) {
      const at = this.written & mask;
      ring[at] = input[n];
      ring[at + size] = input[n];
      this.written++;
      for (;;) {
        const center = Math.floor(this.position);
        if (center + reach >= this.written) break;
        emit(this.output(center));
        this.position += this.step;
      }
    }
  }

  private output(center: number): number {
    const ring = this.ring;
    const mask = this.mask;
    const reach = this.reach;
    const first = center - reach + 1;
    let acc = 0;
    let wsum = 0;
    if (this.phaseWeights && first >= 0) {
      const taps = 2 * reach;
      const p = Math.floor((this.position - center) * this.phases);
      const base = p * taps;
      const w = this.phaseWeights;
      const start = first & mask;
      for (let tap = 0; tap < taps; tap++) acc += w[base + tap] * ring[start + tap];
      wsum = this.phaseSums![p];
    } else {
      // Windows that reach before the stream's start, or no phase table.
      for (let i = Math.max(first, 0); i <= center + reach; i++) {
        const w = tapWeight(this.kernel, this.position - i, this.scale);
        acc += w * ring[i & mask];
        wsum += w;
      }
    }
    return Math.abs(wsum) > 1e-6 ? acc / wsum : acc;
  }
}
