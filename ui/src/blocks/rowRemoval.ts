import { flushSync } from 'react-dom';

// Removes a row of a list the person edits (rows marked data-row, their ×
// marked data-row-remove) and puts focus where the removed row was: on the
// × of the row that takes its place, else of the row before, else on the
// list's Add button. Without this, focus falls to the page's body and goes
// on to the heading, or to a dialog's first field.
export function removeRowKeepingFocus(removeButton: HTMLElement, remove: () => void, add: HTMLElement | null): void {
  const row = removeButton.closest<HTMLElement>('[data-row]');
  const list = row?.parentElement ?? null;
  const rowsOf = () => (list ? Array.from(list.querySelectorAll<HTMLElement>(':scope > [data-row]')) : []);
  const index = row ? rowsOf().indexOf(row) : -1;
  flushSync(remove);
  const rows = rowsOf();
  const next = rows[index] ?? rows[index - 1];
  const target = next?.querySelector<HTMLElement>('[data-row-remove]') ?? add;
  target?.focus();
}
