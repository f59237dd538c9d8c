import { useLayoutEffect, useRef, useState } from 'react';
import { formatNumber, plural, t } from '../../../i18n';
import { axisLabel, labelEvery, MARGIN, rangeText, scaleTicks, slotsOf, SERIES, stackOf, successRate, tooltipPlace, type Bucket, type Series, type StatsPoint } from './chart';

const COLOURS: Record<Series, string> = {
  resolved: 'var(--success)',
  partial: 'var(--avatar-violet-fg)',
  transferred: 'var(--warning)',
  no_result: 'var(--muted)',
  no_conversation: 'var(--border)',
  error: 'var(--danger)',
};

export const DEFAULT_WIDTH = 720;
const TOOLTIP_GUESS_PX = 200;

// The stacked bars per slot, with the tool line; slots with calls are
// buttons that open the calls of their interval.
export function StatsChart({ points, bucket, tz, height, width = DEFAULT_WIDTH, onOpen }: {
  points: StatsPoint[];
  bucket: Bucket;
  tz: string | undefined;
  height: number;
  width?: number;
  onOpen: (p: StatsPoint) => void;
}) {
  const [active, setActive] = useState<number | null>(null);
  const refs = useRef<(SVGGElement | null)[]>([]);
  // The tooltip's size as drawn (it depends on the language), and the
  // window's room above and below the chart, measured before it is painted
  // so it goes clear of the bar at once.
  const tip = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [tipSize, setTipSize] = useState({ width: TOOLTIP_GUESS_PX, height: TOOLTIP_GUESS_PX });
  const [room, setRoom] = useState({ above: 0, below: 0 });
  useLayoutEffect(() => {
    const el = tip.current;
    if (el?.offsetWidth && (el.offsetWidth !== tipSize.width || el.offsetHeight !== tipSize.height)) setTipSize({ width: el.offsetWidth, height: el.offsetHeight });
    const r = box.current?.getBoundingClientRect();
    if (el && r && (Math.round(r.top) !== room.above || Math.round(window.innerHeight - r.bottom) !== room.below)) {
      setRoom({ above: Math.round(r.top), below: Math.round(window.innerHeight - r.bottom) });
    }
  });
  const slots = slotsOf(width, points.length);
  const ticks = scaleTicks(Math.max(0, ...points.map((p) => p.counts.total)));
  const top = ticks[ticks.length - 1];
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const baseY = MARGIN.top + plotH;
  const yOf = (v: number) => baseY - (v / top) * plotH;
  const every = labelEvery(slots.slot);

  const focusSlot = (i: number) => {
    const j = Math.max(0, Math.min(points.length - 1, i));
    refs.current[j]?.focus();
    setActive(j);
  };
  const toolPoints = points.map((p, i) => `${slots.centre(i)},${yOf(p.counts.with_tool)}`).join(' ');
  const shown = active !== null ? points[active] : null;

  return (
    <div ref={box} className="stats-chart" style={{ position: 'relative', width }} onMouseLeave={() => setActive(null)}>
      <svg width={width} height={height} role="group" aria-label={t('editor.stats.chartLabel')}>
        {ticks.map((v) => (
          <g key={v}>
            <line x1={MARGIN.left} x2={width - MARGIN.right} y1={yOf(v)} y2={yOf(v)} stroke="var(--border)" />
            <text x={MARGIN.left - 4} y={yOf(v) + 3} textAnchor="end" fontSize={10}>
              {formatNumber(v)}
            </text>
          </g>
        ))}
        {points.map((p, i) => {
          const x = slots.centre(i);
          const has = p.counts.total > 0;
          const range = rangeText(p, bucket, tz);
          const label = has ? t('editor.stats.openSlot', { range, calls: plural('editor.stats.calls', p.counts.total) }) : `${range}: ${plural('editor.stats.calls', 0)}`;
          return (
            <g
              key={p.start_ms}
              ref={(el) => {
                refs.current[i] = el;
              }}
              className={`stats-slot${has ? ' has-calls' : ''}`}
              role={has ? 'button' : 'img'}
              tabIndex={has ? 0 : -1}
              aria-label={label}
              onMouseEnter={() => setActive(i)}
              onFocus={() => setActive(i)}
              onClick={() => has && onOpen(p)}
              onKeyDown={(e) => {
                if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
                  e.preventDefault();
                  focusSlot(i + (e.key === 'ArrowRight' ? 1 : -1));
                } else if ((e.key === 'Enter' || e.key === ' ') && has) {
                  e.preventDefault();
                  onOpen(p);
                } else if (e.key === 'Escape') {
                  setActive(null);
                }
              }}
            >
              <rect x={x - slots.slot / 2} y={MARGIN.top} width={slots.slot} height={plotH} fill="transparent" />
              {stackOf(p.counts, top, plotH, baseY).map((s) => (
                <rect key={s.series} x={x - slots.bar / 2} y={s.y} width={slots.bar} height={s.height} fill={COLOURS[s.series]} />
              ))}
              {i % every === 0 ? (
                <text x={x} y={height - 8} textAnchor={x > width - MARGIN.right - 24 ? 'end' : x < MARGIN.left + 24 ? 'start' : 'middle'} fontSize={10}>
                  {axisLabel(p, bucket, tz)}
                </text>
              ) : null}
            </g>
          );
        })}
        {points.length > 1 ? <polyline points={toolPoints} fill="none" stroke="var(--accent)" strokeWidth={1.5} /> : null}
        {points.map((p, i) =>
          p.counts.with_tool > 0 ? <circle key={p.start_ms} cx={slots.centre(i)} cy={yOf(p.counts.with_tool)} r={active === i ? 4 : 2.5} fill="var(--accent)" /> : null,
        )}
      </svg>
      {shown && active !== null ? (
        <div
          ref={tip}
          className="stats-tooltip"
          role="tooltip"
          style={{ position: 'absolute', ...tooltipPlace(slots.centre(active) - slots.slot / 2, slots.centre(active) + slots.slot / 2, tipSize, { width, height }, room) }}
        >
          <strong>{rangeText(shown, bucket, tz)}</strong>
          <div>{plural('editor.stats.calls', shown.counts.total)}</div>
          {[...SERIES].reverse().map((s) => (
            <div key={s}>
              {t(`editor.stats.series.${s}`)}: {formatNumber(shown.counts[s])}
            </div>
          ))}
          <div>
            {t('editor.stats.series.with_tool')}: {formatNumber(shown.counts.with_tool)}
          </div>
          <div>
            {t('editor.stats.figures.success')}: {successText(shown.counts)}
          </div>
          {shown.counts.total > 0 ? <div className="muted">{t('editor.stats.clickToSee')}</div> : null}
        </div>
      ) : null}
    </div>
  );
}

export function successText(c: StatsPoint['counts']): string {
  const r = successRate(c);
  return r === null ? '—' : `${formatNumber(Math.round(r))}%`;
}
