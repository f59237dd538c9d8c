import { type ReactNode, useEffect, useLayoutEffect, useRef } from 'react';
import { t } from '../i18n';
import { useShiftClearOfFocus } from './clearOfFocus';
import { dismiss, holdToastTimers, useToasts } from './toasts';

// The height of the notices folded to one line (app.css, .toaster.folded).
export const FOLDED_NOTICES = 48;

// The text with each of the `outside` texts in it isolated (<bdi>): a
// caller's name that holds a direction override reads as itself, and the
// rest of the line in its own order.
export function isolated(text: string, outside: string[] | undefined): ReactNode {
  if (!outside?.length) return text;
  const parts: ReactNode[] = [];
  let rest = text;
  for (;;) {
    let at = -1;
    let found = '';
    for (const o of outside) {
      const i = rest.indexOf(o);
      if (i >= 0 && (at < 0 || i < at || (i === at && o.length > found.length))) {
        at = i;
        found = o;
      }
    }
    if (at < 0) break;
    if (at > 0) parts.push(rest.slice(0, at));
    parts.push(<bdi key={parts.length}>{found}</bdi>);
    rest = rest.slice(at + found.length);
  }
  if (rest) parts.push(rest);
  return parts;
}

// The notices, in the window's top right corner: moved aside while they
// would lie over the focused control, folded to one line (the newest
// notice's first line) where that leaves more of it in sight, or hidden
// while a control the keyboard reached has focus where nothing else leaves
// it all.
export function Toaster() {
  const list = useToasts();
  const ref = useRef<HTMLDivElement>(null);
  const shift = useShiftClearOfFocus(ref, list, FOLDED_NOTICES);
  const moved = shift.x !== 0 || shift.y !== 0;
  // Focus that came into the notices while they were folded or hidden (Tab
  // from the page reaches every Close, the folded ones too) is brought into
  // their view once they stand unfolded where they belong.
  useLayoutEffect(() => {
    const box = ref.current;
    const focused = document.activeElement;
    if (box && !shift.fold && !shift.hide && focused instanceof HTMLElement && box.contains(focused)) focused.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [shift]);
  // Hidden notices keep their time: it runs again once they show.
  useEffect(() => {
    holdToastTimers(shift.hide === true);
    return () => holdToastTimers(false);
  }, [shift.hide]);
  return (
    <div
      ref={ref}
      className={`toaster${shift.fold ? ' folded' : ''}${shift.hide ? ' aside' : ''}`}
      style={moved ? { transform: `translate(${shift.x}px, ${shift.y}px)` } : undefined}
    >
      {list.map((item) => (
        <div
          key={item.id}
          className={`toast toast-${item.kind} selectable`}
          role={item.kind === 'error' ? 'alert' : 'status'}
          data-toast-id={item.id}
        >
          <div className="toast-body">
            {item.title ? <div className="toast-title">{isolated(item.title, item.outside)}</div> : null}
            <div className="toast-message">{isolated(item.message, item.outside)}</div>
            {item.meta ? <div className="toast-meta">{isolated(item.meta, item.outside)}</div> : null}
          </div>
          <button type="button" className="toast-close" aria-label={t('common.actions.closeNotification')} onClick={() => dismiss(item.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
