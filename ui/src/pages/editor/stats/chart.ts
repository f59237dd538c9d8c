import { formatDate } from '../../../i18n';

// The geometry of the statistics chart: slots, bars, the vertical scale,
// label spacing and where the tooltip may stand.

export const MARGIN = { top: 10, right: 8, bottom: 26, left: 34 } as const;
export const BAR_SHARE = 0.72;
export const BAR_MAX_PX = 40;
export const LABEL_MIN_PX = 64;
export const TOOLTIP_GAP_PX = 6;
export const MIN_SEGMENT_PX = 0.5;

export const SERIES = ['resolved', 'partial', 'transferred', 'no_result', 'no_conversation', 'error'] as const;
export type Series = (typeof SERIES)[number];

export interface StatsCounts {
  total: number;
  resolved: number;
  partial: number;
  transferred: number;
  no_result: number;
  no_conversation: number;
  error: number;
  with_tool: number;
}

export interface StatsPoint {
  start_ms: number;
  end_ms: number;
  counts: StatsCounts;
}

export type Bucket = 'day' | 'week' | 'month';

export interface Slots {
  slot: number;
  bar: number;
  // the centre of slot i, from the chart's left edge
  centre: (i: number) => number;
}

export function slotsOf(width: number, count: number): Slots {
  const inner = Math.max(0, width - MARGIN.left - MARGIN.right);
  const slot = count > 0 ? inner / count : inner;
  const bar = Math.min(BAR_MAX_PX, Math.max(1, slot * BAR_SHARE));
  return { slot, bar, centre: (i) => MARGIN.left + slot * (i + 0.5) };
}

// Ticks from 0 up to the largest total rounded up to a step of 1, 2 or 5
// times a power of ten (at least 1); no calls gives 0 and 1.
export function scaleTicks(maxTotal: number): number[] {
  if (!(maxTotal > 0)) return [0, 1];
  const quarter = maxTotal / 4;
  const power = Math.pow(10, Math.floor(Math.log10(quarter)));
  let step = [1, 2, 5, 10].map((f) => f * power).find((s) => s >= quarter) ?? 10 * power;
  step = Math.max(1, step);
  const top = Math.ceil(maxTotal / step) * step;
  const ticks: number[] = [];
  for (let v = 0; v <= top + step / 2; v += step) ticks.push(Math.round(v));
  return ticks;
}

// Every k-th slot carries a label, k the least number of slots spanning 64 px.
export function labelEvery(slotWidth: number): number {
  if (!(slotWidth > 0)) return 1;
  return Math.max(1, Math.ceil(LABEL_MIN_PX / slotWidth - 1e-9));
}

export interface TooltipPlace {
  left: number;
  top: number;
}

// Where a tooltip `tip` stands for the slot from `left` to `right` of a
// chart `chart` big, so the focused bar and its ring stay in sight: beside
// the slot (after it, else before it), level with the chart's top. In a
// chart too narrow for either side, below the chart where the window has
// room for it there, else above it where it has, else on whichever of the
// two has more; kept inside the chart's width, about the slot.
export function tooltipPlace(left: number, right: number, tip: { width: number; height: number }, chart: { width: number; height: number },
  room: { above: number; below: number }): TooltipPlace {
  const after = right + TOOLTIP_GAP_PX;
  if (after + tip.width <= chart.width) return { left: after, top: 0 };
  const before = left - TOOLTIP_GAP_PX - tip.width;
  if (before >= 0) return { left: before, top: 0 };
  const need = tip.height + TOOLTIP_GAP_PX;
  const below = room.below >= need || (room.above < need && room.below >= room.above);
  const about = Math.max(0, Math.min((left + right) / 2 - tip.width / 2, chart.width - tip.width));
  return { left: about, top: below ? chart.height + TOOLTIP_GAP_PX : -need };
}

// Resolved over the calls that had a conversation; null when there were none.
export function successRate(c: Pick<StatsCounts, 'resolved' | 'total' | 'no_conversation'>): number | null {
  const divisor = c.total - c.no_conversation;
  return divisor > 0 ? (c.resolved * 100) / divisor : null;
}

export interface Segment {
  series: Series;
  y: number;
  height: number;
}

// The bar's stack, bottom to top; empty series left out, each at least 0.5 px.
export function stackOf(c: StatsCounts, top: number, plotHeight: number, baseY: number): Segment[] {
  const out: Segment[] = [];
  let y = baseY;
  for (const s of SERIES) {
    const n = c[s] ?? 0;
    if (n <= 0) continue;
    const height = Math.max(MIN_SEGMENT_PX, (n / top) * plotHeight);
    y -= height;
    out.push({ series: s, y, height });
  }
  return out;
}

// The zone when Intl accepts its name, else none (the local zone).
export function usableZone(tz: string | null | undefined): string | undefined {
  if (!tz) return undefined;
  try {
    new Intl.DateTimeFormat('en', { timeZone: tz });
    return tz;
  } catch {
    return undefined;
  }
}

function fmt(ms: number, tz: string | undefined, opts: Intl.DateTimeFormatOptions): string {
  return formatDate(ms, { ...opts, timeZone: tz });
}

// Under the axis: day and short month, or short month and two-digit year.
export function axisLabel(p: Pick<StatsPoint, 'start_ms'>, bucket: Bucket, tz: string | undefined): string {
  return bucket === 'month' ? fmt(p.start_ms, tz, { month: 'short', year: '2-digit' }) : fmt(p.start_ms, tz, { day: 'numeric', month: 'short' });
}

// The interval: the full day, the month and year, or a week's first to last day.
export function rangeText(p: Pick<StatsPoint, 'start_ms' | 'end_ms'>, bucket: Bucket, tz: string | undefined): string {
  if (bucket === 'day') return fmt(p.start_ms, tz, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  if (bucket === 'month') return fmt(p.start_ms, tz, { month: 'long', year: 'numeric' });
  // the day before end_ms: the moment just before it
  const last = p.end_ms - 1;
  return `${fmt(p.start_ms, tz, { day: 'numeric', month: 'short' })} – ${fmt(Math.max(p.start_ms, last), tz, { day: 'numeric', month: 'short', year: 'numeric' })}`;
}
