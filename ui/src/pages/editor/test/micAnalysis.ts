import type { AgentInput } from '../../../core/records';

// The microphone's level over a voice test, one 20 ms frame at a time:
// whether any signal came lately, and whether the voice stays under the
// level at which the agent hears speech.
export const SIGNAL_RMS = 0.0005;
export const NO_SIGNAL_MS = 2500;
export const WEAK_LOW_RMS = 0.0025;
export const FRAME_MS = 20;
const WEAK_MAX_MS = 3000;
const WEAK_SHOWN_MS = 1200;

// 10^((−50 + 10 s) / 20) with s the agent's own sensitivity when it has
// one, else 0.5, clamped to 0…1.
export function weakFloor(agent: Pick<AgentInput, 'advanced'> | null | undefined): number {
  const adv = agent?.advanced;
  const raw = adv?.vad_custom ? Number(adv.vad_sensitivity) : 0.5;
  const s = Math.min(1, Math.max(0, Number.isFinite(raw) ? raw : 0.5));
  return Math.pow(10, (-50 + 10 * s) / 20);
}

export class MicAnalysis {
  private lastSignal = -Infinity;
  private weakMs = 0;

  constructor(
    readonly floor: number,
    private readonly startMs: number,
  ) {}

  frame(rms: number, nowMs: number): void {
    if (rms > SIGNAL_RMS) this.lastSignal = nowMs;
    if (rms >= WEAK_LOW_RMS && rms < this.floor) this.weakMs = Math.min(WEAK_MAX_MS, this.weakMs + FRAME_MS);
    else this.weakMs = Math.max(0, this.weakMs - (rms >= this.floor ? 200 : 8));
  }

  noSignal(nowMs: number): boolean {
    return nowMs - Math.max(this.lastSignal, this.startMs) > NO_SIGNAL_MS;
  }

  get weak(): boolean {
    return this.weakMs > WEAK_SHOWN_MS;
  }
}
