import type { KeyboardEvent } from 'react';

// Keys of a tab list, with the tabs chosen as focus reaches them: Left and
// Right move to the previous and next tab (wrapping), Home and End to the
// first and last. Only the chosen tab is in the Tab order, so Tab leaves
// the list for the panel.
export function tabListKeyDown(e: KeyboardEvent<HTMLElement>) {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const tabs = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="tab"]')).filter((el) => !el.disabled);
  const at = tabs.findIndex((el) => el === document.activeElement);
  if (at < 0 || !tabs.length) return;
  let to: number;
  if (e.key === 'ArrowRight') to = (at + 1) % tabs.length;
  else if (e.key === 'ArrowLeft') to = (at - 1 + tabs.length) % tabs.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = tabs.length - 1;
  else return;
  e.preventDefault();
  tabs[to].focus();
  if (tabs[to].getAttribute('aria-selected') !== 'true') tabs[to].click();
}

// The roving Tab stop of one tab.
export const tabStop = (selected: boolean) => (selected ? 0 : -1);
