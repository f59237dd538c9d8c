import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { t } from '../i18n';

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  description?: string;
  badge?: ReactNode;
  section?: string;
  disabled?: boolean;
  danger?: boolean;
  onSelect: () => void;
}

export interface MenuPlacementInput {
  trigger: { top: number; bottom: number; left: number; right: number };
  list: { width: number; height: number };
  view: { width: number; height: number };
  alignLeft?: boolean;
}

// Below the trigger with a 4 px gap, or above when there is less room below
// than the list needs and more room above; 8 px from the window edges; cut
// to the room there is.
export function placeMenu({ trigger, list, view, alignLeft }: MenuPlacementInput) {
  const gap = 4;
  const edge = 8;
  const below = view.height - trigger.bottom - gap - edge;
  const above = trigger.top - gap - edge;
  const up = below < list.height && above > below;
  const maxHeight = Math.max(0, up ? above : below);
  const height = Math.min(list.height, maxHeight);
  const top = up ? trigger.top - gap - height : trigger.bottom + gap;
  let left = alignLeft ? trigger.left : trigger.right - list.width;
  left = Math.max(edge, Math.min(left, view.width - edge - list.width));
  return { top, left, maxHeight };
}

// Whether the element shows inside the window and its page's scroller.
function inSight(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  const box = el.closest('main')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  return r.bottom > Math.max(0, box.top) && r.top < Math.min(window.innerHeight, box.bottom);
}

function nextEnabled(items: MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (!items[i].disabled) return i;
  }
  return -1;
}

// The open list of a menu, placed against its trigger: focus on the first
// enabled item, arrows, Home/End, Escape back to the trigger, closed by a
// click outside, a scroll that takes its trigger out of sight, or Tab. A list of many rows can share one.
export function MenuList({ items, trigger, alignLeft, onClose }: {
  items: MenuItem[];
  trigger: HTMLElement;
  alignLeft?: boolean;
  onClose: () => void;
}) {
  const [pos, setPos] = useState<{ top: number; left: number; maxHeight: number } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const close = (refocus: boolean) => {
    closeRef.current();
    if (refocus) trigger.focus();
  };

  // The list is measured at the window's top left corner, where it has the
  // whole width: where it was (beside its trigger, near an edge) its texts
  // would wrap and the width read be that of the narrow place.
  const place = () => {
    const tr = trigger.getBoundingClientRect();
    const list = listRef.current;
    if (!list) return;
    const { top, left, maxHeight } = list.style;
    Object.assign(list.style, { top: '0px', left: '0px', maxHeight: 'none' });
    const size = { width: list.offsetWidth, height: list.scrollHeight };
    Object.assign(list.style, { top, left, maxHeight });
    setPos(placeMenu({ trigger: tr, list: size, view: { width: window.innerWidth, height: window.innerHeight }, alignLeft }));
  };

  // Again when the items change while it is open (a list that arrives).
  const drawn = items.map((item) => `${item.section ?? ''}|${item.label}|${item.description ?? ''}`).join('\n');
  useLayoutEffect(() => {
    place();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trigger, drawn]);

  // The list is hidden until placed, and a hidden button takes no focus:
  // the first item is focused once the list shows.
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (!placed) return;
    const first = nextEnabled(items, -1, 1);
    if (first >= 0) itemRefs.current[first]?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [placed]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (listRef.current?.contains(target) || trigger.contains(target)) return;
      close(false);
    };
    // A scroll outside moves the list with its trigger (the trigger's own
    // focus scrolls it into view, and the browser tells of that scroll a
    // frame later, with the list open by then); a trigger scrolled out of
    // sight or gone closes it, focus inside it going back to the trigger.
    const onScroll = (e: Event) => {
      if (listRef.current?.contains(e.target as Node)) return;
      if (trigger.isConnected && inSight(trigger)) {
        place();
        return;
      }
      const had = listRef.current?.contains(document.activeElement) ?? false;
      closeRef.current();
      if (had && trigger.isConnected) trigger.focus({ preventScroll: true });
    };
    const onResize = () => place();
    document.addEventListener('mousedown', onDown);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trigger]);

  const onListKey = (e: React.KeyboardEvent) => {
    const i = itemRefs.current.findIndex((el) => el === document.activeElement);
    let to = -1;
    if (e.key === 'ArrowDown') to = nextEnabled(items, i, 1);
    else if (e.key === 'ArrowUp') to = nextEnabled(items, i < 0 ? 0 : i, -1);
    else if (e.key === 'Home') to = nextEnabled(items, -1, 1);
    else if (e.key === 'End') to = nextEnabled(items, 0, -1);
    else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return;
    } else if (e.key === 'Tab') {
      close(false);
      return;
    } else return;
    e.preventDefault();
    if (to >= 0) itemRefs.current[to]?.focus();
  };

  let lastSection: string | undefined;
  return (
    <div
      ref={listRef}
      className="menu"
      role="menu"
      style={pos ? { top: pos.top, left: pos.left, maxHeight: pos.maxHeight } : { visibility: 'hidden' }}
      onKeyDown={onListKey}
    >
      {items.map((item, i) => {
        const heading = item.section && item.section !== lastSection ? item.section : null;
        lastSection = item.section;
        return (
          <div key={i}>
            {heading ? <div className="menu-section">{heading}</div> : null}
            <button
              ref={(el) => {
                itemRefs.current[i] = el;
              }}
              type="button"
              role="menuitem"
              className={`menu-item${item.danger ? ' danger' : ''}`}
              disabled={item.disabled}
              onClick={() => {
                close(true);
                item.onSelect();
              }}
            >
              {item.icon}
              <span className="menu-label">{item.label}</span>
              {item.badge}
              {item.description ? <span className="menu-description">{item.description}</span> : null}
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function Menu({ items, label, alignLeft, triggerContent, disabled }: { items: MenuItem[]; label?: string; alignLeft?: boolean; triggerContent?: ReactNode; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const title = label ?? t('common.actions.moreActions');
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        className="icon-button menu-trigger"
        aria-label={title}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        {triggerContent ?? '⋯'}
      </button>
      {open && triggerRef.current ? <MenuList items={items} trigger={triggerRef.current} alignLeft={alignLeft} onClose={() => setOpen(false)} /> : null}
    </>
  );
}
