import { useSyncExternalStore } from 'react';
import { errorText, lateAnswer } from '../core/api';
import { subscribeLanguage } from '../i18n';

export type ToastKind = 'success' | 'info' | 'error';
// What a notice says: its title, message and a line of when and who.
export interface ToastWords {
  title?: string;
  message: string;
  meta?: string;
}
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  title?: string;
  meta?: string;
  duration: number;
  reword?: () => string | ToastWords;
  onClose?: () => void;
  outside?: string[];
}
export interface ToastOptions {
  title?: string;
  // A line under the message: when it happened, and who it was about.
  meta?: string;
  duration?: number;
  // Words the message (or the whole notice) again when the interface
  // language changes while the notice is shown.
  reword?: () => string | ToastWords;
  // Called once when the notice is closed or its time is up (not when newer
  // ones push it out).
  onClose?: () => void;
  // Texts in the words that came from outside (a caller's name or number):
  // each is shown isolated, so that its own direction marks can't reorder
  // the line around it.
  outside?: string[];
}

export const TOAST_DURATION: Record<ToastKind, number> = { success: 3500, info: 4500, error: 7000 };
export const MAX_TOASTS = 5;

let toasts: Toast[] = [];
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
// A notice's time left while its timer is held (the notices are hidden
// over a focused control): a notice no one could see does not run out.
const held = new Map<number, number>();
const deadlines = new Map<number, number>();
let holding = false;
const listeners = new Set<() => void>();

function publish(next: Toast[]): void {
  toasts = next;
  for (const l of Array.from(listeners)) l();
}

function add(kind: ToastKind, message: string, options: ToastOptions = {}): number {
  const id = nextId++;
  const duration = options.duration ?? TOAST_DURATION[kind];
  const toast: Toast = {
    id, kind, message, title: options.title, meta: options.meta, duration, reword: options.reword, onClose: options.onClose,
    outside: options.outside?.filter((o) => o !== ''),
  };
  // At most five: the four newest stay beside the new one.
  const kept = toasts.slice(-(MAX_TOASTS - 1));
  for (const gone of toasts.slice(0, toasts.length - kept.length)) clearTimer(gone.id);
  publish([...kept, toast]);
  if (duration > 0) startTimer(id, duration);
  return id;
}

function startTimer(id: number, left: number): void {
  if (holding) {
    held.set(id, left);
    return;
  }
  deadlines.set(id, Date.now() + left);
  timers.set(id, setTimeout(() => dismiss(id), left));
}

function clearTimer(id: number): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
  deadlines.delete(id);
  held.delete(id);
}

// Holds every notice's timer while the notices can't be seen, and lets each
// run on with the time it had left once they can.
export function holdToastTimers(hold: boolean): void {
  if (hold === holding) return;
  if (hold) {
    for (const [id, t] of Array.from(timers)) {
      clearTimeout(t);
      held.set(id, Math.max(0, (deadlines.get(id) ?? Date.now()) - Date.now()));
    }
    timers.clear();
    deadlines.clear();
    holding = true;
    return;
  }
  holding = false;
  const waiting = Array.from(held);
  held.clear();
  for (const [id, left] of waiting) startTimer(id, left);
}

export function dismiss(id: number): void {
  clearTimer(id);
  const gone = toasts.find((t) => t.id === id);
  if (!gone) return;
  publish(toasts.filter((t) => t.id !== id));
  gone.onClose?.();
}

subscribeLanguage(() => {
  if (!toasts.some((t) => t.reword)) return;
  const next = toasts.map((t) => {
    const words = t.reword?.();
    if (words === undefined) return t;
    return typeof words === 'string' ? { ...t, message: words } : { ...t, ...words };
  });
  if (next.some((t, i) => t.message !== toasts[i].message || t.title !== toasts[i].title || t.meta !== toasts[i].meta)) publish(next);
});

// An error's notice. A command no longer waited for failed at nothing yet:
// its notice says so, without the failure's title, and stays until the
// late answer: then it goes, or gives way to the failure that came.
function showError(error: unknown, options: ToastOptions = {}): number {
  const late = lateAnswer(error);
  if (!late) return add('error', errorText(error), options);
  const id = add('info', errorText(error), { duration: 0 });
  late.then(
    () => dismiss(id),
    (e) => {
      dismiss(id);
      add('error', errorText(e), options);
    },
  );
  return id;
}

export const toast = {
  success: (message: string, options?: ToastOptions) => add('success', message, options),
  info: (message: string, options?: ToastOptions) => add('info', message, options),
  error: showError,
  dismiss,
};

export function currentToasts(): Toast[] {
  return toasts;
}

export function useToasts(): Toast[] {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    currentToasts,
    currentToasts,
  );
}

export function resetToastsForTests(): void {
  for (const id of Array.from(timers.keys())) clearTimer(id);
  held.clear();
  holding = false;
  toasts = [];
  nextId = 1;
}
