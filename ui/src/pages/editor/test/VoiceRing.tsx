import { useEffect, useRef } from 'react';
import type { RingMode } from './stateLine';

// The voice test's ring: 48 spokes whose length follows the sound level of
// the side that speaks, with a fading history drawn outward.
export const RING_SIZE = 236;
export const SPOKES = 48;
const ATTACK_MS = 30;
const RELEASE_MS = 250;
const HISTORY = 10;
const HISTORY_DECAY = 0.985;
const DOTS_RAD_PER_S = 2.2;

// An RMS level on the ring's 0…1 scale (−62 dBFS to −12 dBFS).
export function ringValue(rms: number): number {
  if (!(rms > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(rms) + 62) / 50));
}

// The shown value moving toward the target over `dtMs`: quick up, slow down.
export function follow(shown: number, target: number, dtMs: number): number {
  const tau = target > shown ? ATTACK_MS : RELEASE_MS;
  return shown + (target - shown) * (1 - Math.exp(-dtMs / tau));
}

const COLORS: Record<RingMode, string> = {
  idle: '--muted',
  listening: '--success',
  thinking: '--accent',
  speaking: '--accent',
  problem: '--danger',
};

// `level` is read on every animation frame, so the ring follows each 20 ms
// frame of the microphone without a render per frame.
export function VoiceRing({ mode, level, floor, label }: { mode: RingMode; level: () => number; floor: number; label: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const input = useRef({ mode, level, floor });
  input.current = { mode, level, floor };

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext?.('2d');
    if (!el || !g) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = RING_SIZE * ratio;
    el.height = RING_SIZE * ratio;
    g.scale(ratio, ratio);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    const history: number[] = [];
    let shown = 0;
    let last = performance.now();
    let frame = 0;
    let drawnMode: RingMode | null = null;
    let color = '#888';
    let still = false;
    const c = RING_SIZE / 2;
    const inner = 62;
    const reach = 44;
    const draw = (now: number) => {
      const { mode: m, level: lv, floor: fl } = input.current;
      const dt = Math.min(100, now - last);
      last = now;
      shown = follow(shown, m === 'idle' ? 0 : ringValue(lv()), dt);
      if (!reduced) {
        history.unshift(shown);
        if (history.length > HISTORY) history.pop();
        for (let i = 1; i < history.length; i++) history[i] *= HISTORY_DECAY;
      }
      // An idle ring that has settled is drawn once, not every frame.
      const settled = m === 'idle' && shown < 1e-3 && history.every((v) => v < 1e-3);
      if (settled && still && drawnMode === m) {
        frame = requestAnimationFrame(draw);
        return;
      }
      still = settled;
      if (drawnMode !== m) {
        color = getComputedStyle(el).getPropertyValue(COLORS[m]).trim() || '#888';
        drawnMode = m;
      }
      g.clearRect(0, 0, RING_SIZE, RING_SIZE);
      g.lineCap = 'round';
      g.strokeStyle = color;
      for (let h = reduced ? -1 : history.length - 1; h >= (reduced ? -1 : 1); h--) {
        const v = h < 0 ? shown : history[h];
        g.globalAlpha = h < 0 ? 1 : 0.12 * (1 - h / HISTORY);
        spokes(g, c, inner + h * 2, v, reach);
      }
      g.globalAlpha = 1;
      g.lineWidth = 3;
      spokes(g, c, inner, shown, reach);
      if (m === 'listening') {
        g.setLineDash([3, 5]);
        g.lineWidth = 1;
        g.globalAlpha = 0.6;
        g.beginPath();
        g.arc(c, c, inner + 4 + ringValue(fl) * reach, 0, 2 * Math.PI);
        g.stroke();
        g.setLineDash([]);
        g.globalAlpha = 1;
      }
      if (m === 'thinking') {
        const a0 = reduced ? 0 : (now / 1000) * DOTS_RAD_PER_S;
        g.fillStyle = color;
        for (let d = 0; d < 3; d++) {
          const a = a0 + (d * 2 * Math.PI) / 3;
          g.beginPath();
          g.arc(c + Math.cos(a) * (inner - 14), c + Math.sin(a) * (inner - 14), 4, 0, 2 * Math.PI);
          g.fill();
        }
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, []);

  return <canvas ref={canvas} className={`voice-ring ring-${mode}`} width={RING_SIZE} height={RING_SIZE} style={{ width: RING_SIZE, height: RING_SIZE }} role="img" aria-label={label} />;
}

function spokes(g: CanvasRenderingContext2D, c: number, inner: number, v: number, reach: number): void {
  g.beginPath();
  for (let i = 0; i < SPOKES; i++) {
    const a = (i / SPOKES) * 2 * Math.PI - Math.PI / 2;
    // A gentle unevenness so the ring reads as a voice, not a disc.
    const len = 3 + v * reach * (0.65 + 0.35 * Math.abs(Math.sin(i * 1.7)));
    g.moveTo(c + Math.cos(a) * inner, c + Math.sin(a) * inner);
    g.lineTo(c + Math.cos(a) * (inner + len), c + Math.sin(a) * (inner + len));
  }
  g.stroke();
}
