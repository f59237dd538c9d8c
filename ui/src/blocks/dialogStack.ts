import { inertOutside } from './inertOutside';

// The dialogs open at a time, in order of opening; only the newest reacts
// to the keyboard.
interface Open {
  id: number;
  root: HTMLElement | null;
  // Puts focus back into the dialog (where it last was in it).
  refocus: () => void;
}
const stack: Open[] = [];
let next = 1;

export function pushDialog(root: HTMLElement | null = null, refocus: () => void = () => {}): number {
  const id = next++;
  stack.push({ id, root, refocus });
  behind.update();
  return id;
}

export function popDialog(id: number): void {
  const i = stack.findIndex((d) => d.id === id);
  if (i >= 0) stack.splice(i, 1);
  behind.update();
}

export function isTopDialog(id: number): boolean {
  return stack.length > 0 && stack[stack.length - 1].id === id;
}

export function openDialogCount(): number {
  return stack.length;
}

// Whether a shortcut of the page (save, the side bar) may act on this key:
// not behind a modal dialog, which has the keyboard to itself, and not when
// the focused control has already taken the key for itself (the knowledge
// text's Bold).
export function pageShortcutFree(e: Pick<KeyboardEvent, 'defaultPrevented'>): boolean {
  return !e.defaultPrevented && stack.length === 0;
}

// Focus that fell to the page's body while a dialog is open (what had it
// went away: the connection banner over the dialog) goes back into the
// newest dialog; false when none is open.
export function refocusTopDialog(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.refocus();
  return true;
}

// While the connection banner is up, a dialog is not modal to a screen
// reader (the banner, above it, must be read too): the page behind the
// newest dialog and the banner is made inert instead, the notices left as
// they are. The banner's own dialog is modal over the banner too.
let bannerUp = false;
const behind = (() => {
  let stop: (() => void) | null = null;
  const kept = () => {
    const top = stack[stack.length - 1]?.root;
    if (!top) return [];
    const banner = document.querySelector('[data-above-dialogs]');
    return [top.closest('.dialog-overlay') ?? top, banner && !banner.contains(top) ? banner : null, document.querySelector('.toaster')];
  };
  return {
    update() {
      const on = bannerUp && stack.some((d) => d.root);
      if (on && !stop) stop = inertOutside(kept);
      else if (!on && stop) {
        stop();
        stop = null;
      }
    },
  };
})();

export function setBannerUp(up: boolean): void {
  if (bannerUp === up) return;
  bannerUp = up;
  behind.update();
}
