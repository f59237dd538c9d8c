// The shell's bridge as the page sees it: named commands in, named events
// out. Both shell back-ends put the same object on `window.corvaneBridge`.
export interface CorvaneBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  // Browser mode (no window of its own, no native dialogs).
  mode?: 'browser';
  // Browser mode: the address its own server gives a recording file (with
  // that recording's capability, worked out by the page).
  recordingUrl?(path: string): Promise<string>;
}

declare global {
  interface Window {
    corvaneBridge?: CorvaneBridge;
  }
}

let override: CorvaneBridge | null = null;

// Tests put a fake bridge in place; null returns to the window's.
export function setBridge(bridge: CorvaneBridge | null): void {
  override = bridge;
}

export function bridge(): CorvaneBridge {
  const b = override ?? window.corvaneBridge;
  if (!b) throw new Error('bridge unavailable');
  return b;
}

// The web view's address of a recording file: the bridge's own when it has
// one, else the desktop shell's local-file scheme.
export function recordingAddress(path: string): Promise<string> {
  const b = override ?? window.corvaneBridge;
  if (b?.recordingUrl) return b.recordingUrl(path);
  return Promise.resolve(`asset://localhost/${encodeURIComponent(path)}`);
}
