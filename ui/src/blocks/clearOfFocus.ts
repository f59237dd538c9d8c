import { type RefObject, useEffect, useRef, useState } from 'react';

// What floats over the page (the notices at the top, the dock at the foot)
// never lies over the focused control: the notices move aside from it, and
// the page scrolls it clear of the dock.

// Space kept between the control and what moves aside.
const GAP = 8;
// A dock panel is made no shorter than this to stay clear of a control.
const MIN_PANEL = 120;

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The focused control on the page, unless it is inside `own`.
function focusedOutside(own: HTMLElement | null): HTMLElement | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || el === document.body || own?.contains(el)) return null;
  return el;
}

// Whether what floats over `el` may hide for it: a control the keyboard
// reaches, its focus shown. Not a place focus was put on for the keyboard
// to go on from (a page's heading, its content: tabindex -1), nor a button
// pressed by pointer: the notices stay in sight there, to be read and closed.
function hidesFor(el: HTMLElement): boolean {
  if (el.tabIndex < 0) return false;
  try {
    return el.matches(':focus-visible');
  } catch {
    return true;
  }
}

export interface Shift {
  x: number;
  y: number;
  // Folded to one line (the newest notice's first line) while the control
  // has focus.
  fold?: boolean;
  // Not shown while the control has focus: wherever it stood it would lie
  // over some of it. Still reached by Tab, and shown again once it has focus.
  hide?: boolean;
}
const NO_SHIFT: Shift = { x: 0, y: 0 };

// Whether `box` lies over any of `control` where it is in the window.
function covers(box: Box, control: Box, width: number, height: number): boolean {
  const w = Math.min(box.right, control.right, width) - Math.max(box.left, control.left, 0);
  const h = Math.min(box.bottom, control.bottom, height) - Math.max(box.top, control.top, 0);
  return w > 0 && h > 0;
}

// Where a box at `natural` (its place with no shift) goes to leave
// `control` in sight in a window `width`×`height`: below the control, else
// to its left (never higher: above it is the banner's room); when neither
// has room, folded to `folded` px (when it can fold) where it is or below the
// control. Where none of these leaves all of the control in sight, the box
// is hidden (when `mayHide`): wherever it stood it would cover more of it
// than need be; else it stays where it is.
export function shiftClear(natural: Box, control: Box, width: number, height: number, folded?: number, mayHide = true): Shift {
  const h = natural.bottom - natural.top;
  const w = natural.right - natural.left;
  const clears = (p: Shift) => {
    const top = natural.top + p.y;
    const box = { left: natural.left + p.x, right: natural.right + p.x, top, bottom: top + (p.fold ? (folded as number) : h) };
    return !covers(box, control, width, height);
  };
  if (clears(NO_SHIFT)) return NO_SHIFT;
  const places: Shift[] = [];
  if (control.bottom + GAP + h <= height - GAP) places.push({ x: 0, y: control.bottom + GAP - natural.top });
  if (control.left - GAP - w >= GAP && control.left - GAP <= width) places.push({ x: control.left - GAP - natural.right, y: 0 });
  if (folded !== undefined && folded < h) {
    places.push({ x: 0, y: 0, fold: true });
    if (control.bottom + GAP + folded <= height - GAP) places.push({ x: 0, y: control.bottom + GAP - natural.top, fold: true });
  }
  return places.find(clears) ?? (mayHide ? { x: 0, y: 0, hide: true } : NO_SHIFT);
}

// Runs `fn` once in the next frame, however often it is asked for before;
// gives the function that cancels it. A move of focus is measured once the
// browser has scrolled to it.
function nextFrame(fn: () => void): { soon: () => void; cancel: () => void } {
  let frame = 0;
  const soon = () => {
    if (frame) return;
    const run = () => {
      frame = 0;
      fn();
    };
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : (setTimeout(run, 16) as unknown as number);
  };
  return {
    soon,
    cancel: () => {
      if (frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
      else if (frame) clearTimeout(frame);
      frame = 0;
    },
  };
}

// Runs `fn` after every move of focus, scroll and window resize while
// mounted.
function onFocusMoves(fn: () => void): () => void {
  const { soon, cancel } = nextFrame(fn);
  document.addEventListener('focusin', soon);
  document.addEventListener('focusout', soon);
  document.addEventListener('scroll', soon, true);
  window.addEventListener('resize', soon);
  return () => {
    cancel();
    document.removeEventListener('focusin', soon);
    document.removeEventListener('focusout', soon);
    document.removeEventListener('scroll', soon, true);
    window.removeEventListener('resize', soon);
  };
}

// The shift that keeps the box `ref` (placed by its style, then moved by
// the shift returned) off the focused control; `content` changes when what
// the box holds does (it is measured again). A box that can fold (its class
// `folded` makes it `folded` px tall) folds when that leaves more of the
// control in sight than moving it.
export function useShiftClearOfFocus(ref: RefObject<HTMLElement | null>, content: unknown, folded?: number): Shift {
  const [shift, setShift] = useState<Shift>(NO_SHIFT);
  // The shift the box carries, kept across runs of the effect: a box still
  // moved when its content changes is measured from where it really stands.
  const applied = useRef<Shift>(NO_SHIFT);
  useEffect(() => {
    const place = () => {
      const box = ref.current;
      const now = applied.current;
      // Nothing shown, nothing to move (a change of the page is cheap then).
      if (!box || (!box.childElementCount && !now.x && !now.y && !now.fold && !now.hide)) return;
      const control = focusedOutside(box);
      // Measured unfolded (at once, before anything is drawn).
      const wasFolded = box.classList.contains('folded');
      if (wasFolded) box.classList.remove('folded');
      const r = box.getBoundingClientRect();
      if (wasFolded) box.classList.add('folded');
      const natural = { left: r.left - now.x, right: r.right - now.x, top: r.top - now.y, bottom: r.bottom - now.y };
      const next = control && r.height > 0
        ? shiftClear(natural, control.getBoundingClientRect(), window.innerWidth, window.innerHeight, folded, hidesFor(control))
        : NO_SHIFT;
      if (next.x === now.x && next.y === now.y && !next.fold === !now.fold && !next.hide === !now.hide) return;
      applied.current = next;
      setShift(next);
    };
    place();
    const stop = onFocusMoves(place);
    // The page moving under the notices (what loads late, a line that wraps
    // anew) moves the focused control without telling: measured again.
    const again = nextFrame(place);
    const mo =
      typeof MutationObserver === 'undefined'
        ? null
        : new MutationObserver((records) => {
            if (records.some((r) => !ref.current?.contains(r.target))) again.soon();
          });
    mo?.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    return () => {
      stop();
      again.cancel();
      mo?.disconnect();
    };
  }, [ref, content, folded]);
  return shift;
}

// The height that leaves a dock panel at `panel` (standing on the dock's
// foot) clear of `control` above it; null when it doesn't cover the
// control, or would be left too short to use.
export function shortenedHeight(panel: Box, control: Box): number | null {
  if (!overlaps(panel, control)) return null;
  const room = Math.floor(panel.bottom - (control.bottom + GAP));
  return room >= MIN_PANEL ? room : null;
}

// What a part of the dock marked data-folds-off-focus is told when it lies
// over the focused control and nothing else clears it.
export const FOLD_OFF_FOCUS = 'foldofffocus';

// The page's scroller (the content area) scrolls a focused control in it
// out from under the dock's parts; the root's --dock-cover gives the page
// the room at its foot for that, as tall as the dock is.
export function useScrollClearOfDock(dock: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const el = dock.current;
    if (!el) return;
    const root = document.documentElement.style;
    const measure = () => {
      const r = el.getBoundingClientRect();
      const room = r.height > 0 ? Math.ceil(window.innerHeight - r.top + GAP) : 0;
      root.setProperty('--dock-cover', `${room}px`);
    };
    measure();
    // Panels of the dock made shorter for the focused control, given back
    // their height at the next measure.
    const shortened = new Set<HTMLElement>();
    // Whether this measure was asked for by focus or the dock (else by a
    // change of the page alone), and whether the person scrolled the page
    // since focus last moved: a change elsewhere on the page then does not
    // scroll it back from where they put it.
    let asked = false;
    let personScrolled = false;
    let ownScroll: { scroller: HTMLElement; top: number } | null = null;
    const clear = () => {
      const fromPage = !asked;
      asked = false;
      if (fromPage && personScrolled) return;
      for (const part of shortened) part.style.maxHeight = '';
      shortened.clear();
      const control = focusedOutside(el);
      if (!control || control.closest('.dialog')) return;
      const scroller = control.closest<HTMLElement>('main');
      let c = control.getBoundingClientRect();
      let need = 0;
      for (const part of Array.from(el.children)) {
        const p = part.getBoundingClientRect();
        if (p.height > 0 && overlaps(c, p)) need = Math.max(need, c.bottom - (p.top - GAP));
      }
      if (need <= 0) return;
      const before = scroller?.scrollTop ?? 0;
      if (scroller) {
        // Not past the top of the scroller: a control taller than the room
        // above the dock keeps its top in view.
        const top = scroller.getBoundingClientRect().top;
        scroller.scrollTop += Math.min(need, Math.max(0, c.top - top - GAP));
        ownScroll = { scroller, top: scroller.scrollTop };
        c = control.getBoundingClientRect();
      }
      // A control too near the top to scroll clear (or outside the page's
      // scroller): the panel over it, standing on the dock's foot, is made
      // shorter so that its top stays below the control; it scrolls within.
      for (const panel of Array.from(el.querySelectorAll<HTMLElement>('*'))) {
        const p = panel.getBoundingClientRect();
        if (p.height <= 0 || !overlaps(c, p) || Array.from(shortened).some((s) => s.contains(panel))) continue;
        const overflow = getComputedStyle(panel).overflowY;
        if (overflow !== 'auto' && overflow !== 'scroll') continue;
        const room = shortenedHeight(p, c);
        if (room !== null) {
          panel.style.maxHeight = `${room}px`;
          shortened.add(panel);
        }
      }
      // A part that can fold (the call monitor's panel, to its pill) and
      // still lies over the control folds, as the notices do; the page goes
      // back to where focus put it.
      const folding = Array.from(el.querySelectorAll<HTMLElement>('[data-folds-off-focus]')).filter((part) => {
        const p = part.getBoundingClientRect();
        return p.height > 0 && overlaps(c, p);
      });
      if (!folding.length) return;
      for (const part of folding) part.dispatchEvent(new Event(FOLD_OFF_FOCUS));
      if (scroller && scroller.scrollTop !== before) {
        scroller.scrollTop = before;
        ownScroll = { scroller, top: scroller.scrollTop };
      }
    };
    const later = nextFrame(clear);
    const onFocus = () => {
      asked = true;
      personScrolled = false;
      later.soon();
    };
    const onScroll = (e: Event) => {
      const t = e.target;
      if (!(t instanceof HTMLElement) || t.tagName !== 'MAIN') return;
      if (ownScroll?.scroller === t && ownScroll.top === t.scrollTop) {
        ownScroll = null;
        return;
      }
      personScrolled = true;
    };
    document.addEventListener('focusin', onFocus);
    document.addEventListener('scroll', onScroll, true);
    // A panel that grows (a call's transcript) is measured again against
    // the focused control.
    const ro =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            measure();
            asked = true;
            later.soon();
          });
    ro?.observe(el);
    // So is the page moving under the dock (a list above the focused control
    // that refreshes, a line that wraps anew): nothing else tells of it.
    const mo =
      typeof MutationObserver === 'undefined'
        ? null
        : new MutationObserver((records) => {
            if (records.some((r) => !el.contains(r.target))) later.soon();
          });
    mo?.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    return () => {
      later.cancel();
      ro?.disconnect();
      mo?.disconnect();
      document.removeEventListener('focusin', onFocus);
      document.removeEventListener('scroll', onScroll, true);
      root.removeProperty('--dock-cover');
    };
  }, [dock]);
}
