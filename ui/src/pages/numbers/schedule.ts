// The weekly schedule of a number: the grid of 7 days × 24 hours and the
// intervals it stands for, the presets, and the summary read in lists.
import { DICTIONARIES, formatDate, LANGS, plural, t, type Dict } from '../../i18n';

export interface Interval {
  day: number; // 0 = Monday … 6 = Sunday
  start_min: number;
  end_min: number; // 1440 = 24:00
}

export interface Schedule {
  always_on: boolean;
  name: string;
  intervals: Interval[];
}

export type Grid = boolean[][];
export type PresetId = 'always' | 'night' | 'business';
export const PRESET_IDS: PresetId[] = ['always', 'night', 'business'];

// A cell is on when the middle of its hour lies in an interval of the day.
export function gridFromIntervals(intervals: Interval[]): Grid {
  const grid: Grid = Array.from({ length: 7 }, () => Array<boolean>(24).fill(false));
  for (let d = 0; d < 7; d++) {
    for (let h = 0; h < 24; h++) {
      const m = h * 60 + 30;
      grid[d][h] = intervals.some((i) => i.day === d && i.start_min <= m && m < i.end_min);
    }
  }
  return grid;
}

// One interval per run of on cells of a day.
export function intervalsFromGrid(grid: Grid): Interval[] {
  const out: Interval[] = [];
  for (let d = 0; d < 7; d++) {
    let start = -1;
    for (let h = 0; h <= 24; h++) {
      const on = h < 24 && grid[d][h];
      if (on && start < 0) start = h;
      if (!on && start >= 0) {
        out.push({ day: d, start_min: start * 60, end_min: h * 60 });
        start = -1;
      }
    }
  }
  return out;
}

function presetName(id: PresetId): string {
  return t(`numbers.schedule.presets.${id}`);
}

export function presetSchedule(id: PresetId): Schedule {
  const name = presetName(id);
  if (id === 'always') return { always_on: true, name, intervals: [] };
  const intervals: Interval[] = [];
  for (let d = 0; d < 7; d++) {
    if (id === 'night') intervals.push({ day: d, start_min: 0, end_min: 480 }, { day: d, start_min: 1200, end_min: 1440 });
    else if (d < 5) intervals.push({ day: d, start_min: 540, end_min: 1080 });
  }
  return { always_on: false, name, intervals };
}

function sameIntervals(a: Interval[], b: Interval[]): boolean {
  const key = (l: Interval[]) => l.map((i) => `${i.day}:${i.start_min}-${i.end_min}`).sort().join(',');
  return key(a) === key(b);
}

// Whether the schedule is exactly the preset's record, name included.
export function isPreset(s: Schedule, id: PresetId): boolean {
  const p = presetSchedule(id);
  return s.always_on === p.always_on && s.name === p.name && sameIntervals(s.intervals, p.intervals);
}

// The preset names of every interface language.
function presetNames(ids: PresetId[] = PRESET_IDS): Set<string> {
  const out = new Set<string>();
  for (const lang of LANGS) {
    const presets = ((DICTIONARIES[lang].numbers as Dict | undefined)?.schedule as Dict | undefined)?.presets as Dict | undefined;
    for (const id of ids) {
      const v = presets?.[id];
      if (typeof v === 'string') out.add(v);
    }
  }
  return out;
}

export function isPresetName(name: string, ids?: PresetId[]): boolean {
  return presetNames(ids).has(name.trim());
}

// The schedule after a change of the grid: intervals rebuilt, a preset's
// name (in any language) becomes "Custom".
export function withGrid(s: Schedule, grid: Grid): Schedule {
  return { ...s, intervals: intervalsFromGrid(grid), name: isPresetName(s.name) ? t('numbers.schedule.custom') : s.name };
}

// The "Answer 24/7" switch.
export function withAlwaysOn(s: Schedule, on: boolean): Schedule {
  if (on) return { ...s, always_on: true, name: presetName('always') };
  return { ...s, always_on: false, name: isPresetName(s.name, ['always']) ? t('numbers.schedule.custom') : s.name };
}

function hhmm(min: number): string {
  return `${String(Math.floor(min / 60)).padStart(2, '0')}:${String(min % 60).padStart(2, '0')}`;
}

// One day's hours: an overnight span when the day has exactly a late part
// ending at 24:00 and an early part starting at 00:00, else its intervals.
export function dayText(intervals: Interval[]): string {
  const list = [...intervals].sort((a, b) => a.start_min - b.start_min);
  if (list.length === 2) {
    const [early, late] = list;
    if (late.end_min === 1440 && late.start_min !== 0 && early.start_min === 0 && early.end_min !== 1440) {
      return `${hhmm(late.start_min)}–${hhmm(early.end_min)}`;
    }
  }
  return list.map((i) => `${hhmm(i.start_min)}–${hhmm(i.end_min)}`).join(', ');
}

// The summary without the name.
export function scheduleText(s: Schedule): string {
  if (s.always_on) return t('numbers.schedule.always');
  if (!s.intervals.length) return t('numbers.schedule.none');
  const days = Array.from({ length: 7 }, (_, d) => dayText(s.intervals.filter((i) => i.day === d)));
  if (days.every((d) => d === days[0])) return t('numbers.schedule.daily', { hours: days[0] });
  const week = days.slice(0, 5);
  if (week[0] !== '' && week.every((d) => d === week[0]) && days[5] === '' && days[6] === '') {
    return t('numbers.schedule.weekdays', { hours: week[0] });
  }
  return plural('numbers.schedule.days', days.filter((d) => d !== '').length);
}

// The full summary: "{name} · {text}" unless the name is the 24/7 preset's.
export function scheduleSummary(s: Schedule): string {
  const text = scheduleText(s);
  const name = s.name.trim();
  if (!name || isPresetName(name, ['always'])) return text;
  return t('numbers.schedule.named', { name, text });
}

// The day names of the grid rows, Monday first (the formatter is kept, as
// the grid draws them again on every painted cell).
export function dayNames(style: 'short' | 'long'): string[] {
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, d) => formatDate(Date.UTC(2024, 0, 1 + d), { weekday: style, timeZone: 'UTC' }));
}

// The grid cursor after an arrow key: across the day wrapping into the next
// or previous day, across days wrapping around the week.
export function moveCursor(at: { day: number; hour: number }, key: string): { day: number; hour: number } | null {
  let { day, hour } = at;
  if (key === 'ArrowRight') {
    hour++;
    if (hour > 23) {
      hour = 0;
      day = (day + 1) % 7;
    }
  } else if (key === 'ArrowLeft') {
    hour--;
    if (hour < 0) {
      hour = 23;
      day = (day + 6) % 7;
    }
  } else if (key === 'ArrowDown') day = (day + 1) % 7;
  else if (key === 'ArrowUp') day = (day + 6) % 7;
  else return null;
  return { day, hour };
}
