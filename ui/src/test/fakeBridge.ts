import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { ReactNode } from 'react';
import { setBridge, type CorvaneBridge } from '../core/bridge';

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

// A bridge in memory: commands answered by handlers (a missing one answers
// coming_soon, as the core does for commands not built yet), events sent by
// the test.
export class FakeBridge implements CorvaneBridge {
  handlers = new Map<string, Handler>();
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  listeners = new Map<string, Set<(p: unknown) => void>>();

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) throw { code: 'coming_soon', message: `The command ${cmd} isn't available in this version yet.` };
    return h(args);
  }

  listen(event: string, handler: (p: unknown) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)?.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of Array.from(this.listeners.get(event) ?? [])) h(payload);
  }

  called(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function installBridge(): FakeBridge {
  const b = new FakeBridge();
  setBridge(b);
  return b;
}

// Lets promises and the renders they cause settle.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

export interface Mounted {
  root: Root;
  container: HTMLElement;
  unmount: () => void;
}

// Every page a test mounts, so the ones a test leaves standing are taken down
// after it: a page's timers would otherwise outlive the test file's window.
const standing = new Set<Mounted>();

export async function mount(node: ReactNode): Promise<Mounted> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => {
    root.render(node);
  });
  const mounted: Mounted = {
    root,
    container,
    unmount: () => {
      if (!standing.delete(mounted)) return;
      act(() => root.unmount());
      container.remove();
    },
  };
  standing.add(mounted);
  await settle();
  return mounted;
}

export function unmountAll(): void {
  for (const m of [...standing]) m.unmount();
}

export function byText(root: ParentNode, text: string): HTMLElement | null {
  const all = Array.from(root.querySelectorAll<HTMLElement>('*'));
  return all.find((el) => el.textContent === text && Array.from(el.children).every((c) => c.textContent !== text)) ?? null;
}

export async function click(el: Element): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
  });
  await settle();
}

export async function key(target: EventTarget, init: KeyboardEventInit): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}

// Sets a controlled input's value the way typing does.
export async function typeInto(input: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

export async function choose(select: HTMLSelectElement, value: string): Promise<void> {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!;
    setter.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

export function labelled(root: ParentNode, label: string): HTMLElement {
  const l = Array.from(root.querySelectorAll('label')).find((x) => x.textContent?.trim() === label);
  if (!l) throw new Error(`no label "${label}"`);
  const id = l.getAttribute('for');
  const el = id ? document.getElementById(id) : l.querySelector('input, select, textarea');
  if (!el) throw new Error(`label "${label}" names no control`);
  return el as HTMLElement;
}

// Removes rows with their × (focused first, as from the keyboard) and, after
// each, checks the rows left and where focus went: "row N <label>" for a
// control of a row (its aria-label, else its text), else the focused
// element's text.
export async function checkRowRemovals(rows: () => HTMLElement[], steps: [remove: number, left: number, focus: string][]): Promise<void> {
  const where = () => {
    const el = document.activeElement as HTMLElement | null;
    const row = rows().find((r) => r.contains(el));
    const name = el?.getAttribute('aria-label') ?? el?.textContent?.trim();
    return row ? `row ${rows().indexOf(row)} ${name}` : el?.textContent?.trim();
  };
  for (const [remove, left, want] of steps) {
    const x = rows()[remove].querySelector<HTMLButtonElement>('button[aria-label]')!;
    x.focus();
    await click(x);
    if (rows().length !== left) throw new Error(`after removing row ${remove}: ${rows().length} rows, not ${left}`);
    const now = where();
    if (now !== want) throw new Error(`after removing row ${remove}: focus on "${now}", not "${want}"`);
  }
}
