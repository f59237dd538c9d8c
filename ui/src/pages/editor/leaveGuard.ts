import { navigate, pathFromHash } from '../../frame/router';

// While the editor holds unsaved work, in-page link clicks to another route
// (primary button, no Ctrl or Meta) and the navigations tabs ask for are held
// back and handed to `ask`, which decides whether to go.
interface Guard {
  isDirty: () => boolean;
  ask: (path: string) => void;
}

let active: Guard | null = null;

function heldTarget(e: MouseEvent): string | null {
  if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey) return null;
  const el = e.target instanceof Element ? e.target.closest('a[href]') : null;
  const href = el?.getAttribute('href') ?? '';
  if (!href.startsWith('#/')) return null;
  if (pathFromHash(href) === pathFromHash(window.location.hash)) return null;
  return href.slice(1);
}

export function installLeaveGuard(isDirty: () => boolean, ask: (path: string) => void): () => void {
  const guard: Guard = { isDirty, ask };
  const onClick = (e: MouseEvent) => {
    if (!guard.isDirty()) return;
    const target = heldTarget(e);
    if (target === null) return;
    e.preventDefault();
    e.stopPropagation();
    guard.ask(target);
  };
  document.addEventListener('click', onClick, true);
  active = guard;
  return () => {
    document.removeEventListener('click', onClick, true);
    if (active === guard) active = null;
  };
}

// A navigation that passes through the guard when one is installed.
export function guardedNavigate(path: string): void {
  if (active && active.isDirty()) active.ask(path);
  else navigate(path);
}
