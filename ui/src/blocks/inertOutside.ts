// Everything on the page made inert but the elements `kept` gives (and
// what holds them): neither the keyboard nor a screen reader reaches the
// rest. Asked again whenever the page's elements change, so that what is
// drawn later is inert too; the function returned gives the page back.
export function inertOutside(kept: () => (Element | null)[]): () => void {
  const made: Element[] = [];
  const undo = () => {
    for (const el of made.splice(0)) el.removeAttribute('inert');
  };
  const apply = () => {
    undo();
    const keep = kept().filter((el): el is Element => el !== null && el.isConnected);
    if (!keep.length) return;
    const path = new Set<Element>();
    for (const el of keep) for (let n: Element | null = el; n && n !== document.body; n = n.parentElement) path.add(n);
    for (const n of path) {
      for (const sibling of Array.from(n.parentElement?.children ?? [])) {
        if (path.has(sibling) || sibling.hasAttribute('inert') || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
        sibling.setAttribute('inert', '');
        made.push(sibling);
      }
    }
  };
  let queued = false;
  const observer = new MutationObserver(() => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      apply();
    });
  });
  apply();
  observer.observe(document.body, { childList: true, subtree: true });
  return () => {
    observer.disconnect();
    undo();
  };
}
