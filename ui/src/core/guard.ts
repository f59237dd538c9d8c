// Keeps the page from being reloaded or printed by keys, and the context
// menu to places where it helps (text fields, selected text). Not on macOS.
const NON_TEXT_INPUTS = new Set([
  'button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image', 'hidden',
]);

export function blocksKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  if (e.key === 'F5') return true;
  if (e.ctrlKey && !e.metaKey && !e.altKey) {
    const k = e.key.toLowerCase();
    return k === 'r' || k === 'p';
  }
  return false;
}

export function allowsContextMenu(target: EventTarget | null, selection: string): boolean {
  if (selection.trim() !== '') return true;
  let el = target instanceof Element ? target : null;
  for (; el; el = el.parentElement) {
    if (el instanceof HTMLTextAreaElement) return true;
    if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(el.type.toLowerCase());
    const ce = el.getAttribute('contenteditable');
    if (ce !== null && (ce === '' || ce === 'true' || ce === 'plaintext-only')) return true;
  }
  return false;
}

export function installGuard(): void {
  if (navigator.userAgent.includes('Mac')) return;
  window.addEventListener(
    'keydown',
    (e) => {
      if (blocksKey(e)) e.preventDefault();
    },
    true,
  );
  window.addEventListener('contextmenu', (e) => {
    const sel = window.getSelection()?.toString() ?? '';
    if (!allowsContextMenu(e.target, sel)) e.preventDefault();
  });
}

export const isMac = (): boolean => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');
