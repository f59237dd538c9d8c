import { forgetHeldRoute, holdRouteChanges, navigateAsking, pathFromHash } from '../../frame/router';

// While the editor holds unsaved work, every change of route asks first:
// in-page link clicks to another route (primary button, no Ctrl or Meta)
// and the navigations tabs ask for are held back, and so is one the browser
// makes (Back, Forward, an address typed), undone until `ask` decides
// whether to go.
interface Guard {
  isDirty: () => boolean;
  ask: (path: string) => void;
}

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
    forgetHeldRoute();
    guard.ask(target);
  };
  document.addEventListener('click', onClick, true);
  const letGo = holdRouteChanges((to) => {
    if (!guard.isDirty()) return false;
    guard.ask(to);
    return true;
  });
  return () => {
    document.removeEventListener('click', onClick, true);
    letGo();
  };
}

// A navigation that passes through the guard when one is installed.
export const guardedNavigate = navigateAsking;
