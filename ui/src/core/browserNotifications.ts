import { useSyncExternalStore } from 'react';
import { command } from './api';
import { onReconnect } from './connection';
import { listen } from './events';
import { inBrowserMode } from './files';
import { toast, type ToastWords } from '../blocks/toasts';
import { currentLang, formatDate, LANGS, t } from '../i18n';

// The browser's own notifications, in browser mode where the desktop can't
// show them: the core sends each notification it couldn't show as
// `notification:show`, and a page the person let show notifications shows
// it. The permission belongs to the page's address (and is often lost with
// it); a page without it shows the notification as a notice of its own,
// kept until dismissed (but for an availability change, which the pill
// shows too), so that nothing the core wanted said is dropped. The core
// keeps those notices too, until one is dismissed on some page: a page
// opened or reloaded meanwhile shows them.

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

// A notice the core keeps until it is dismissed (`notification_pending`):
// its id, shown on every page and after a reload until one page's close
// dismisses it everywhere.
interface Kept {
  id?: unknown;
  title?: unknown;
  body?: unknown;
  // the same in each interface language (in the order of LANGS)
  titles?: unknown;
  bodies?: unknown;
  kind?: unknown;
  at_ms?: unknown;
  caller?: unknown;
}

// Its words in the page's language (the program keeps them unworded), with
// when it came, to the second, and who it was about.
function wordsOf(p: Kept): ToastWords {
  const i = LANGS.indexOf(currentLang());
  const pick = (list: unknown, one: unknown): string => {
    const w = Array.isArray(list) ? list[i] : undefined;
    return typeof w === 'string' ? w : typeof one === 'string' ? one : '';
  };
  const title = pick(p.titles, p.title);
  const body = pick(p.bodies, p.body);
  let meta: string | undefined;
  if (typeof p.at_ms === 'number' && p.at_ms > 0) {
    const at = new Date(p.at_ms);
    const now = new Date();
    const time = formatDate(at, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    meta = at.toDateString() === now.toDateString()
      ? t('common.time.today', { time })
      : t('common.time.dateTime', { date: formatDate(at, { day: 'numeric', month: 'short' }), time });
    if (typeof p.caller === 'string' && p.caller) meta = t('layout.notice.from', { time: meta, caller: p.caller });
  }
  return body ? { title, message: body, meta } : { message: title, meta };
}

// The page's notice of each kept id it shows.
const shownKept = new Map<number, number>();

function keptId(p: Kept): number | null {
  return typeof p.id === 'number' && Number.isFinite(p.id) ? p.id : null;
}

function forget(id: number): void {
  void command('notification_dismiss', { id }).catch(() => {
    // a program gone meanwhile kept nothing of it
  });
}

function showNotice(p: Kept): void {
  if (typeof p.title !== 'string') return;
  const id = keptId(p);
  if (id !== null && shownKept.has(id)) return;
  const { title, message, meta } = wordsOf(p);
  const reword = () => wordsOf(p);
  const outside = typeof p.caller === 'string' && p.caller ? [p.caller] : undefined;
  // The availability pill shows a change of availability all the while,
  // so its notice goes by itself; any other is kept until dismissed.
  if (p.kind === 'availability') {
    toast.error(message, { title, meta, reword, outside });
    return;
  }
  const onClose =
    id === null
      ? undefined
      : () => {
          // Closed here (not gone because another page dismissed it).
          if (shownKept.delete(id)) forget(id);
        };
  const options = { title, meta, duration: 0, onClose, reword, outside };
  const shown = p.kind === 'error' ? toast.error(message, options) : toast.info(message, options);
  if (id !== null) shownKept.set(id, shown);
}

function showPending(): void {
  void command<Kept[]>('notification_pending').then(
    (list) => {
      if (Array.isArray(list)) list.forEach(showNotice);
    },
    () => {
      // an older program keeps none: nothing to show again
    },
  );
}

let stop: (() => void) | null = null;
export function startBrowserNotifications(): void {
  if (stop || !inBrowserMode()) return;
  const stops = [
    listen<Kept>('notification:show', (p) => {
      if (!p || typeof p.title !== 'string') return;
      if (browserNotificationsOn()) {
        try {
          const words = wordsOf(p);
          new Notification(words.title ?? words.message, { body: words.title ? words.message : '' });
          // The desktop showed it after all, through the browser.
          const id = keptId(p);
          if (id !== null) forget(id);
          return;
        } catch {
          // a browser that only shows them from a service worker: the page's notice instead
        }
      }
      if (p.kind === 'test') return; // the test reports its own outcome
      showNotice(p);
    }),
    listen<{ id?: unknown }>('notification:dismissed', (p) => {
      const id = p ? keptId(p) : null;
      const shown = id === null ? undefined : shownKept.get(id);
      if (id === null || shown === undefined) return;
      shownKept.delete(id);
      toast.dismiss(shown);
    }),
    // A program started again keeps what it kept before it stopped no
    // longer, but what came meanwhile is shown.
    onReconnect(showPending),
  ];
  stop = () => stops.forEach((s) => s());
  showPending();
}

export function resetBrowserNotificationsForTests(): void {
  stop?.();
  stop = null;
  shownKept.clear();
}
