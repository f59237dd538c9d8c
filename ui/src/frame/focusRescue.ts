import { refocusTopDialog } from '../blocks/dialogStack';

// Focus that fell to the page's body because the focused element left the
// page (a screen drawn anew, a row gone, a page changed) goes on to the
// next place: the same control drawn again (same id), else the element the
// view marks with data-view-focus, else the page's heading. With a dialog
// open it goes back to where it last was in the dialog (the banner above
// the dialog, gone with its field). A control disabled while it had focus (its
// work running) takes focus back once it is enabled again, unless the
// person has put focus somewhere else meanwhile. What takes focus here is
// scrolled into view: a heading at the top of a scrolled page would hold
// focus where no one sees it.

// How long a control with an id may take to be drawn again (a screen that
// loads first) before focus goes elsewhere.
const SAME_ID_WAIT_MS = 500;

let last: HTMLElement | null = null;
let lostAt = 0;
// The focused control that was disabled, while focus waits on the body.
let parked: HTMLElement | null = null;
let installed = false;
let observer: MutationObserver | null = null;
// The wait for a control with an id to be drawn again.
let waiting: ReturnType<typeof setTimeout> | undefined;

function dropped(): boolean {
  const active = document.activeElement;
  return !active || active === document.body;
}

function focusable(el: HTMLElement | null): el is HTMLElement {
  return !!el && !(el as HTMLButtonElement).disabled && !el.closest('[hidden]');
}

function rescueTarget(lostId: string, waited: boolean): HTMLElement | null {
  const same = lostId ? document.getElementById(lostId) : null;
  if (focusable(same)) return same;
  if (lostId && !waited) return null;
  const marked = document.querySelector<HTMLElement>('main [data-view-focus]');
  if (focusable(marked)) return marked;
  const heading = document.querySelector<HTMLElement>('main h1');
  if (heading) heading.tabIndex = -1;
  return heading;
}

function unpark(changes: MutationRecord[]) {
  for (const c of changes) {
    if (c.type !== 'attributes' || c.target !== last || !last) continue;
    if ((last as HTMLButtonElement).disabled) {
      if (document.activeElement === last || dropped()) parked = last;
    }
    else if (parked === last && dropped() && last.isConnected) {
      parked = null;
      last.focus({ preventScroll: true });
    }
  }
}

function rescue(changes: MutationRecord[] = []) {
  unpark(changes);
  if (!last || last.isConnected || !dropped()) return;
  // An open dialog takes it back where it was in it.
  if (document.querySelector('.dialog[role="dialog"]')) {
    refocusTopDialog();
    return;
  }
  const now = Date.now();
  if (!lostAt) {
    lostAt = now;
    if (last.id) {
      clearTimeout(waiting);
      waiting = setTimeout(() => {
        waiting = undefined;
        rescue();
      }, SAME_ID_WAIT_MS);
    }
  }
  // Nothing to take it yet (a page still loading): the next change tries again.
  const target = rescueTarget(last.id, now - lostAt >= SAME_ID_WAIT_MS);
  if (!target) return;
  target.focus({ preventScroll: true });
  if (!inView(target)) target.scrollIntoView?.({ block: 'center' });
}

// Whether the element is whole in the window and in the page's scroller.
function inView(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  const scroller = el.closest('main')?.getBoundingClientRect();
  const top = Math.max(0, scroller?.top ?? 0);
  const bottom = Math.min(window.innerHeight, scroller?.bottom ?? window.innerHeight);
  return r.top >= top && r.bottom <= bottom;
}

function focused(e: FocusEvent) {
  if (e.target instanceof HTMLElement) {
    last = e.target;
    lostAt = 0;
    parked = null;
  }
}

// A press elsewhere puts focus where the person chose.
function pressed() {
  parked = null;
}

export function installFocusRescue() {
  if (installed || typeof MutationObserver === 'undefined') return;
  installed = true;
  document.addEventListener('focusin', focused);
  document.addEventListener('pointerdown', pressed, true);
  observer = new MutationObserver(rescue);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
}

// Takes the rescue away with the wait it may have left running, so that
// nothing of it runs once a test's page is gone.
export function resetFocusRescueForTests() {
  if (!installed) return;
  installed = false;
  observer?.disconnect();
  observer = null;
  document.removeEventListener('focusin', focused);
  document.removeEventListener('pointerdown', pressed, true);
  clearTimeout(waiting);
  waiting = undefined;
  last = null;
  lostAt = 0;
  parked = null;
}
