import { type RefObject, useEffect, useState } from 'react';

// What floats over the page (the notices at the top, the dock at the foot)
// never lies over the focused control: the notices move aside from it, and
// the page scrolls it clear of the dock.

// Space kept between the control and what moves aside.
const GAP = 8;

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

export interface Shift {
  x: number;
  y: number;
}
const NO_SHIFT: Shift = { x: 0, y: 0 };

// Where a box at `natural` (its place with no shift) goes to leave
// `control` uncovered in a window `width`×`height`: below the control, else
// to its left (never higher: above it is the banner's room); where it is
// when nothing clears it.
export function shiftClear(natural: Box, control: Box, width: number, height: number): Shift {
  if (!overlaps(natural, control)) return NO_SHIFT;
  const h = natural.bottom - natural.top;
  const w = natural.right - natural.left;
  if (control.bottom + GAP + h <= height - GAP) return { x: 0, y: control.bottom + GAP - natural.top };
  if (control.left - GAP - w >= GAP && control.left - GAP <= width) return { x: control.left - GAP - natural.right, y: 0 };
  return NO_SHIFT;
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
// the box holds does (it is measured again).
export function useShiftClearOfFocus(ref: RefObject<HTMLElement | null>, content: unknown): Shift {
  const [shift, setShift] = useState<Shift>(NO_SHIFT);
  useEffect(() => {
    let now = NO_SHIFT;
    const place = () => {
      const box = ref.current;
      if (!box) return;
      const control = focusedOutside(box);
      const r = box.getBoundingClientRect();
      const natural = { left: r.left - now.x, right: r.right - now.x, top: r.top - now.y, bottom: r.bottom - now.y };
      const next = control && r.height > 0 ? shiftClear(natural, control.getBoundingClientRect(), window.innerWidth, window.innerHeight) : NO_SHIFT;
      if (next.x === now.x && next.y === now.y) return;
      now = next;
      setShift(next);
    };
    place();
    return onFocusMoves(place);
  }, [ref, content]);
  return shift;
}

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
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    const clear = () => {
      const control = focusedOutside(el);
      const scroller = control?.closest<HTMLElement>('main');
      if (!control || !scroller || control.closest('.dialog')) return;
      const c = control.getBoundingClientRect();
      let need = 0;
      for (const part of Array.from(el.children)) {
        const p = part.getBoundingClientRect();
        if (p.height > 0 && overlaps(c, p)) need = Math.max(need, c.bottom - (p.top - GAP));
      }
      if (need <= 0) return;
      // Not past the top of the scroller: a control taller than the room
      // above the dock keeps its top in view.
      const top = scroller.getBoundingClientRect().top;
      scroller.scrollTop += Math.min(need, Math.max(0, c.top - top - GAP));
    };
    const later = nextFrame(clear);
    document.addEventListener('focusin', later.soon);
    return () => {
      later.cancel();
      ro?.disconnect();
      document.removeEventListener('focusin', later.soon);
      root.removeProperty('--dock-cover');
    };
  }, [dock]);
}
