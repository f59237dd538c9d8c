import { type RefObject, useEffect, useLayoutEffect, useState } from 'react';
import { createStore, useStore } from './stores';

// The availability pill floats in the window's bottom right corner, over
// whatever the page draws there. Its left edge (from the window's left, null
// while it isn't shown) lets a bar at the foot of a page stop short of it.
const pillLeft = createStore<number | null>(null);

// Space kept between a bar's end and the pill.
const GAP = 12;

// Runs `measure` now and whenever one of the elements or the window changes
// its size; gives the function that stops it.
function onResize(els: (Element | null)[], measure: () => void): () => void {
  measure();
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
  for (const el of els) if (el) ro?.observe(el);
  window.addEventListener('resize', measure);
  return () => {
    ro?.disconnect();
    window.removeEventListener('resize', measure);
  };
}

// Publishes where the pill starts, again when its label or the window
// changes its width.
export function usePillRoom(pill: RefObject<HTMLElement | null>, shown: boolean): void {
  useEffect(() => {
    const el = pill.current;
    if (!shown || !el) return;
    const stop = onResize([el], () => {
      const left = Math.floor(el.getBoundingClientRect().left);
      if (pillLeft.get() !== left) pillLeft.set(left);
    });
    return () => {
      stop();
      pillLeft.set(null);
    };
  }, [pill, shown]);
}

// The right margin that keeps the bar (drawn across its parent's content
// box) clear of the pill: none when the page ends before the pill starts.
export function useClearOfPill(bar: RefObject<HTMLElement | null>): number {
  const left = useStore(pillLeft);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const el = bar.current;
    const parent = el?.parentElement;
    if (!el || !parent || left === null) {
      setMargin(0);
      return;
    }
    // The parent's container too: a page of its widest size moves without
    // changing it when the sidebar folds.
    return onResize([parent, parent.parentElement], () => {
      const box = parent.getBoundingClientRect();
      const style = getComputedStyle(parent);
      const end = box.right - parseFloat(style.paddingRight || '0') - parseFloat(style.borderRightWidth || '0');
      setMargin(Math.max(0, Math.ceil(end - (left - GAP))));
    });
  }, [bar, left]);
  return margin;
}
