import { useEffect, useRef } from 'react';

// A ring of 96 points around the call's avatar spot, pushed out by the
// level; "thinking" turns slowly without a level. Drawn on a canvas from
// `read()` every 400 ms, so level events never re-render anything.
export const RING_POINTS = 96;
export const RING_REDRAW_MS = 400;

export type RingMode = 'thinking' | 'speaking' | 'listening';

const COLORS: Record<RingMode, string> = { thinking: '#8b5cf6', speaking: '#2563eb', listening: '#16a34a' };

// The ring's points for a level at a time, as [x, y] around the centre.
export function ringPoints(mode: RingMode, level: number, t: number, radius: number, swing: number): [number, number][] {
  const out: [number, number][] = [];
  const v = Math.max(0, Math.min(1, level));
  for (let i = 0; i < RING_POINTS; i++) {
    const a = (2 * Math.PI * i) / RING_POINTS;
    const wave = mode === 'thinking' ? 0.25 * (1 + Math.sin(a * 3 + t / 300)) : v * (0.6 + 0.4 * Math.sin(a * 6 + t / 120));
    const r = radius + swing * wave;
    out.push([Math.cos(a) * r, Math.sin(a) * r]);
  }
  return out;
}

export function LevelRing({ read, size = 96, label }: { read: () => { mode: RingMode; level: number }; size?: number; label: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    const canvas = ref.current;
    let g: CanvasRenderingContext2D | null = null;
    try {
      g = canvas?.getContext('2d') ?? null;
    } catch {
      g = null;
    }
    const draw = () => {
      if (!g || !canvas) return;
      const { mode, level } = latest.current();
      canvas.dataset.mode = mode;
      const c = size / 2;
      g.clearRect(0, 0, size, size);
      g.beginPath();
      ringPoints(mode, level, Date.now(), size * 0.32, size * 0.14).forEach(([x, y], i) => (i ? g!.lineTo(c + x, c + y) : g!.moveTo(c + x, c + y)));
      g.closePath();
      g.strokeStyle = COLORS[mode];
      g.lineWidth = 2;
      g.stroke();
    };
    draw();
    const timer = window.setInterval(draw, RING_REDRAW_MS);
    return () => window.clearInterval(timer);
  }, [size]);
  return <canvas ref={ref} className="level-ring" width={size} height={size} role="img" aria-label={label} />;
}
