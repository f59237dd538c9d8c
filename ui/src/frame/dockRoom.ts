import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createStore, useStore } from './stores';

// The availability pill floats in the window's bottom right corner, over
// whatever the page draws there. Its left edge (from the window's left, null
// while it isn't shown) lets a bar at the foot of a page stop short of it.
const pillLeft = createStore<number | null>(null);
// Its left edge as it is with its label, and whether a bar at the foot
// needs it folded to its dot: the room beside the labelled pill can't hold
// what the bar must show whole (a narrow window, a large zoom).
const labelledLeft = createStore<number | null>(null);
const squeezed = createStore<boolean>(false);

export function usePillSqueezed(): boolean {
  return useStore(squeezed);
}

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
// changes its width; `labelled` while it shows its label.
export function usePillRoom(pill: RefObject<HTMLElement | null>, shown: boolean, labelled: boolean): void {
  useEffect(() => {
    const el = pill.current;
    if (!shown || !el) return;
    const stop = onResize([el], () => {
      const left = Math.floor(el.getBoundingClientRect().left);
      if (pillLeft.get() !== left) pillLeft.set(left);
      if (labelled && labelledLeft.get() !== left) labelledLeft.set(left);
    });
    return () => {
      stop();
      pillLeft.set(null);
    };
  }, [pill, shown, labelled]);
}

// The right margin that keeps the bar (drawn across its parent's content
// box) clear of the pill: none when the page ends before the pill starts.
// `whole` gives the width the bar can't be narrower than (its buttons side
// by side): where the room beside the labelled pill is narrower, the pill
// folds to its dot while the bar shows.
export function useClearOfPill(bar: RefObject<HTMLElement | null>, whole?: () => number): number {
  const left = useStore(pillLeft);
  const full = useStore(labelledLeft);
  const [margin, setMargin] = useState(0);
  const wholeRef = useRef(whole);
  wholeRef.current = whole;
  useLayoutEffect(() => {
    const el = bar.current;
    const parent = el?.parentElement;
    if (!el || !parent || left === null) {
      setMargin(0);
      return;
    }
    // The parent's container too: a page of its widest size moves without
    // changing it when the sidebar folds.
    const stop = onResize([parent, parent.parentElement], () => {
      const box = parent.getBoundingClientRect();
      const style = getComputedStyle(parent);
      const start = box.left + parseFloat(style.paddingLeft || '0') + parseFloat(style.borderLeftWidth || '0');
      const end = box.right - parseFloat(style.paddingRight || '0') - parseFloat(style.borderRightWidth || '0');
      const need = wholeRef.current?.() ?? 0;
      // Decided on the labelled pill's place, whatever the pill shows now:
      // folding it gives the room, and gives nothing to decide again.
      const beside = (full ?? left) - GAP - start;
      const squeeze = need > 0 && end > (full ?? left) - GAP && beside < need;
      if (squeezed.get() !== squeeze) squeezed.set(squeeze);
      setMargin(Math.max(0, Math.ceil(end - (left - GAP))));
    });
    return () => {
      stop();
      squeezed.set(false);
    };
  }, [bar, left, full]);
  return margin;
}
