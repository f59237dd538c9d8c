import { useSyncExternalStore } from 'react';
import { listen } from './events';
import { inBrowserMode } from './files';
import { toast } from '../blocks/toasts';

// The browser's own notifications, in browser mode where the desktop can't
// show them: the core sends each notification it couldn't show as
// `notification:show`, and a page the person let show notifications shows
// it. The permission belongs to the page's address (and is often lost with
// it); a page without it shows the notification as a notice of its own,
// kept until dismissed (but for an availability change, which the pill
// shows too), so that nothing the core wanted said is dropped.

type Permission = 'default' | 'granted' | 'denied';

const listeners = new Set<() => void>();

function permissionNow(): Permission | null {
  if (typeof Notification !== 'function') return null;
  return Notification.permission as Permission;
}

// Whether this page can offer them: browser mode, and a browser that has them.
export function browserNotificationsPossible(): boolean {
  return inBrowserMode() && permissionNow() !== null;
}

export function useBrowserPermission(): Permission | null {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    permissionNow,
    permissionNow,
  );
}

// Asks the browser (it shows its own question); the answer is published.
export async function askBrowserPermission(): Promise<Permission | null> {
  if (!browserNotificationsPossible()) return null;
  try {
    await Notification.requestPermission();
  } catch {
    // an older browser's callback form, or a refusal: the state says which
  }
  for (const l of Array.from(listeners)) l();
  return permissionNow();
}

export function browserNotificationsOn(): boolean {
  return browserNotificationsPossible() && permissionNow() === 'granted';
}

let stop: (() => void) | null = null;
export function startBrowserNotifications(): void {
  if (stop || !inBrowserMode()) return;
  stop = listen<{ title?: unknown; body?: unknown; kind?: unknown }>('notification:show', (p) => {
    if (!p || typeof p.title !== 'string') return;
    const body = typeof p.body === 'string' ? p.body : '';
    if (browserNotificationsOn()) {
      try {
        new Notification(p.title, { body });
        return;
      } catch {
        // a browser that only shows them from a service worker: the page's notice instead
      }
    }
    if (p.kind === 'test') return; // the test reports its own outcome
    const [title, message] = body ? [p.title, body] : [undefined, p.title];
    // The availability pill shows a change of availability all the while,
    // so its notice goes by itself; any other is kept until dismissed.
    if (p.kind === 'availability') toast.error(message, { title });
    else if (p.kind === 'error') toast.error(message, { title, duration: 0 });
    else toast.info(message, { title, duration: 0 });
  });
}

export function resetBrowserNotificationsForTests(): void {
  stop?.();
  stop = null;
}
