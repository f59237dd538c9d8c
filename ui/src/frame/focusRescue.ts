// Focus that fell to the page's body because the focused element left the
// page (a screen drawn anew, a row gone, a page changed) goes on to the
// next place: the same control drawn again (same id), else the element the
// view marks with data-view-focus, else the page's heading. An open dialog
// places focus inside itself.

let last: HTMLElement | null = null;
let installed = false;

function dropped(): boolean {
  const active = document.activeElement;
  return !active || active === document.body;
}

function focusable(el: HTMLElement | null): el is HTMLElement {
  return !!el && !(el as HTMLButtonElement).disabled && !el.closest('[hidden]');
}

export function rescueTarget(doc: Document, lostId: string): HTMLElement | null {
  const same = lostId ? doc.getElementById(lostId) : null;
  if (focusable(same)) return same;
  const marked = doc.querySelector<HTMLElement>('main [data-view-focus]');
  if (focusable(marked)) return marked;
  const heading = doc.querySelector<HTMLElement>('main h1');
  if (heading) heading.tabIndex = -1;
  return heading;
}

function rescue() {
  if (!last || last.isConnected || !dropped()) return;
  if (document.querySelector('[aria-modal="true"]')) return;
  const to = rescueTarget(document, last.id);
  // Nothing to take it yet (a page still loading): the next change tries again.
  to?.focus({ preventScroll: true });
}

export function installFocusRescue() {
  if (installed || typeof MutationObserver === 'undefined') return;
  installed = true;
  document.addEventListener('focusin', (e) => {
    if (e.target instanceof HTMLElement) last = e.target;
  });
  new MutationObserver(rescue).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
}
