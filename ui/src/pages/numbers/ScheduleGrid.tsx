import { memo, type MutableRefObject, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { t, useTexts } from '../../i18n';
import { dayNames, type Grid, moveCursor } from './schedule';

const HOURS = Array.from({ length: 24 }, (_, h) => h);
const hourText = (h: number) => `${String(h).padStart(2, '0')}:00`;

interface CellActions {
  focus: (day: number, hour: number) => void;
  down: (day: number, hour: number, e: React.PointerEvent) => void;
  enter: (day: number, hour: number) => void;
  register: (day: number, hour: number, el: HTMLDivElement | null) => void;
}

// One hour of one day. Painting changes one cell at a time: only that cell
// (and the cursor's old and new cells) render again, and only its
// aria-selected changes (the style reads it), one attribute per cell.
const Cell = memo(function Cell({ day, hour, dayName, on, here, disabled, actions }: {
  day: number;
  hour: number;
  dayName: string;
  on: boolean;
  here: boolean;
  disabled: boolean;
  actions: MutableRefObject<CellActions>;
}) {
  useTexts();
  return (
    <div
      ref={(el) => actions.current.register(day, hour, el)}
      role="gridcell"
      className="grid-cell"
      data-day={day}
      data-hour={hour}
      tabIndex={here ? 0 : -1}
      aria-selected={on}
      aria-disabled={disabled || undefined}
      aria-label={t('numbers.editor.cell', { day: dayName, hour: hourText(hour) })}
      onFocus={() => actions.current.focus(day, hour)}
      onPointerDown={(e) => actions.current.down(day, hour, e)}
      onPointerEnter={() => actions.current.enter(day, hour)}
    />
  );
});

// The week as 7 rows of 24 hour cells. Pressing a cell toggles it and paints
// every cell the pointer enters with the same value until it is released;
// one tab stop, arrows move the cursor, Space or Enter toggles.
export function ScheduleGrid({ grid, disabled, onChange }: { grid: Grid; disabled: boolean; onChange: (g: Grid) => void }) {
  const [cursor, setCursor] = useState({ day: 0, hour: 9 });
  const paint = useRef<boolean | null>(null);
  const gridRef = useRef(grid);
  gridRef.current = grid;
  const cells = useRef(new Map<string, HTMLDivElement>());
  const short = dayNames('short');
  const long = dayNames('long');

  useEffect(() => {
    const stop = () => {
      paint.current = null;
    };
    window.addEventListener('pointerup', stop);
    window.addEventListener('pointercancel', stop);
    return () => {
      window.removeEventListener('pointerup', stop);
      window.removeEventListener('pointercancel', stop);
    };
  }, []);

  // A painted cell changes within its pointer event, so the frame that
  // follows the event already shows it (a later render would miss it).
  const set = (day: number, hour: number, value: boolean) => {
    const g = gridRef.current;
    if (g[day][hour] === value) return;
    const next = g.map((row, d) => (d === day ? row.map((v, h) => (h === hour ? value : v)) : row));
    gridRef.current = next;
    flushSync(() => onChange(next));
  };

  const onKey = (e: React.KeyboardEvent) => {
    const to = moveCursor(cursor, e.key);
    if (to) {
      e.preventDefault();
      setCursor(to);
      cells.current.get(`${to.day}:${to.hour}`)?.focus();
      return;
    }
    if ((e.key === ' ' || e.key === 'Enter') && !disabled) {
      e.preventDefault();
      set(cursor.day, cursor.hour, !gridRef.current[cursor.day][cursor.hour]);
    }
  };

  const actions = useRef<CellActions>(null as unknown as CellActions);
  actions.current = {
    focus: (day, hour) => setCursor({ day, hour }),
    down: (day, hour, e) => {
      if (disabled || e.button !== 0) return;
      e.preventDefault();
      setCursor({ day, hour });
      const value = !gridRef.current[day][hour];
      paint.current = value;
      set(day, hour, value);
    },
    enter: (day, hour) => {
      if (disabled || paint.current === null) return;
      set(day, hour, paint.current);
    },
    register: (day, hour, el) => {
      if (el) cells.current.set(`${day}:${hour}`, el);
    },
  };

  return (
    <div className={`schedule-grid${disabled ? ' disabled' : ''}`} role="grid" aria-label={t('numbers.editor.grid')} aria-disabled={disabled || undefined} onKeyDown={onKey}>
      <div className="grid-axis" aria-hidden="true">
        {['00', '06', '12', '18', '24'].map((a) => (
          <span key={a}>{a}</span>
        ))}
      </div>
      {short.map((name, day) => (
        <div key={day} className="grid-row" role="row">
          <span className="grid-day" role="rowheader">
            {name}
          </span>
          {HOURS.map((hour) => (
            <Cell key={hour} day={day} hour={hour} dayName={long[day]} on={grid[day][hour]} here={cursor.day === day && cursor.hour === hour} disabled={disabled} actions={actions} />
          ))}
        </div>
      ))}
    </div>
  );
}
