import { useEffect, useRef, useState } from 'react';

// Bars that take each new level on the right; the newest decays to 0.6 of
// its value every 140 ms unless all are below 0.01.
export function pushLevel(bars: number[], level: number): number[] {
  const v = Math.max(0, Math.min(1, Number.isFinite(level) ? level : 0));
  return [...bars.slice(1), v];
}

export function decay(bars: number[]): number[] {
  if (bars.every((b) => b < 0.01)) return bars;
  const out = bars.slice();
  out[out.length - 1] *= 0.6;
  return out;
}

export function barHeight(v: number): number {
  return Math.min(1, Math.max(0.12, Math.sqrt(v) * 1.15));
}

export function LevelMeter({ level, bars = 14, label }: { level: number; bars?: number; label: string }) {
  const [values, setValues] = useState<number[]>(() => new Array(bars).fill(0));
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setValues((v) => pushLevel(v, level));
  }, [level]);
  useEffect(() => {
    const timer = window.setInterval(() => setValues((v) => decay(v)), 140);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <div className="level-meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={Number(level.toFixed(2))}>
      {values.map((v, i) => (
        <span key={i} className={`level-bar${v > 0.9 ? ' warn' : ''}`} style={{ height: `${barHeight(v) * 100}%` }} />
      ))}
    </div>
  );
}
