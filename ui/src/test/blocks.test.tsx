import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { avatarMetrics, initials } from '../blocks/Avatar';
import { Dialog } from '../blocks/Dialog';
import { barHeight, decay, pushLevel } from '../blocks/LevelMeter';
import { Markup, parseMarkup } from '../blocks/markup';
import { Menu, placeMenu } from '../blocks/Menu';
import { SearchField } from '../blocks/controls';
import { tabListKeyDown, tabStop } from '../blocks/tabs';
import { currentToasts, holdToastTimers, resetToastsForTests, toast } from '../blocks/toasts';
import { shiftClear, shortenedHeight } from '../blocks/clearOfFocus';
import { toApiError } from '../core/api';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { installBridge, key, mount, settle } from './fakeBridge';

beforeEach(() => {
  resetLanguageForTests();
  resetToastsForTests();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('markup renderer', () => {
  it('shows a link of another scheme as text and an https link as a link that opens outside', async () => {
    const bridge = installBridge();
    bridge.on('plugin:opener|open_url', () => null);
    const m = await mount(<Markup text={'[bad](javascript:alert(1)) and [good](https://example.com/a) and [mail](mailto:a@b.c)'} />);
    const links = Array.from(m.container.querySelectorAll('a'));
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://example.com/a', 'mailto:a@b.c']);
    expect(m.container.textContent).toBe('bad and good and mail');
    await act(async () => links[0].click());
    expect(bridge.called('plugin:opener|open_url')[0].args).toEqual({ url: 'https://example.com/a', with: null });
    m.unmount();
  });

  it('never loads images: alt text in brackets, "imagine" without one', async () => {
    const m = await mount(<Markup text={'![logo](https://x/y.png) ![](https://x/z.png) <img src=x onerror=alert(1)>'} />);
    expect(m.container.querySelector('img')).toBeNull();
    expect(m.container.textContent).toBe('[logo] [imagine] <img src=x onerror=alert(1)>');
    m.unmount();
  });

  it('nests list items by indentation and reads check boxes and numbered lists', () => {
    const blocks = parseMarkup('- top\n    - two down\n- [x] done\n  more of it\n\n1. first\n2) second');
    expect(blocks[0].type).toBe('list');
    const list = blocks[0] as Extract<(typeof blocks)[number], { type: 'list' }>;
    expect(list.items.map((i) => i.check)).toEqual([null, true]);
    const level1 = list.items[0].children[0] as typeof list;
    const level2 = level1.items[0].children[0] as typeof list;
    expect(level2.items[0].lines[0]).toEqual([{ type: 'text', text: 'two down' }]);
    expect(list.items[1].lines.length).toBe(2);
    expect(blocks[1]).toMatchObject({ type: 'list', ordered: true });
  });

  it('reads headings, rules, fences, tables, quotes and inline marks', async () => {
    const text = '# Title ##\n***\n```\n**raw**\n```\n| a | b |\n| -- | :--: |\n| 1 |\n> quoted **bold**\nplain *it* ~~gone~~ `code`';
    const m = await mount(<Markup text={text} />);
    const c = m.container;
    expect(c.querySelector('h1')?.textContent).toBe('Title');
    expect(c.querySelector('hr')).not.toBeNull();
    expect(c.querySelector('pre')?.textContent).toBe('**raw**');
    expect(Array.from(c.querySelectorAll('td')).map((td) => td.textContent)).toEqual(['1', '']);
    expect(c.querySelector('blockquote strong')?.textContent).toBe('bold');
    expect([c.querySelector('em')?.textContent, c.querySelector('del')?.textContent, c.querySelector('p > code')?.textContent]).toEqual(['it', 'gone', 'code']);
    m.unmount();
  });
});

describe('avatar and level meter', () => {
  it('initials and sizes', () => {
    expect([initials(''), initials('  '), initials('maria'), initials('Ana Maria Pop'), initials('ștefan ionescu')]).toEqual(['?', '?', 'MA', 'AM', 'ȘI']);
    expect([avatarMetrics(46).fontSize, avatarMetrics(42).fontSize, avatarMetrics(36).fontSize]).toEqual([16, 14, 13]);
    expect(avatarMetrics(50).radius).toBeCloseTo(14);
  });

  it('levels enter on the right, clamped; the newest decays; heights have a floor', () => {
    expect(pushLevel([0, 0, 0], 2)).toEqual([0, 0, 1]);
    expect(decay([0, 0, 0.5])[2]).toBeCloseTo(0.3);
    expect(decay([0.005, 0.001, 0.009])).toEqual([0.005, 0.001, 0.009]);
    expect([barHeight(0), barHeight(1)]).toEqual([0.12, 1]);
  });
});

describe('toasts', () => {
  it('a sixth toast pushes out the oldest; ids grow from 1', () => {
    for (let i = 1; i <= 6; i++) toast.info(`n${i}`);
    expect(currentToasts().map((x) => x.message)).toEqual(['n2', 'n3', 'n4', 'n5', 'n6']);
    expect(currentToasts()[0].id).toBe(2);
  });

  it('an error stays 7 s unless given another duration; zero keeps it', () => {
    vi.useFakeTimers();
    toast.error({ code: 'db', message: 'locked' });
    toast.error(new Error('kept'), { duration: 0 });
    toast.success('saved');
    vi.advanceTimersByTime(3500);
    expect(currentToasts().map((x) => x.message)).toEqual(['locked', 'kept']);
    vi.advanceTimersByTime(3499);
    expect(currentToasts().length).toBe(2);
    vi.advanceTimersByTime(1);
    expect(currentToasts().map((x) => x.message)).toEqual(['kept']);
  });

  it('hidden notices keep the time they had left, and one shown while they hide gets all of its own', () => {
    vi.useFakeTimers();
    toast.success('saved');
    vi.advanceTimersByTime(2000);
    holdToastTimers(true);
    toast.info('later');
    vi.advanceTimersByTime(60_000);
    expect(currentToasts().map((x) => x.message)).toEqual(['saved', 'later']);
    holdToastTimers(false);
    vi.advanceTimersByTime(1499);
    expect(currentToasts().map((x) => x.message)).toEqual(['saved', 'later']);
    vi.advanceTimersByTime(1);
    expect(currentToasts().map((x) => x.message)).toEqual(['later']);
    vi.advanceTimersByTime(3000);
    expect(currentToasts().map((x) => x.message)).toEqual([]);
  });

  it('a command no longer waited for: its notice stays without the failure\'s title until the late answer, which takes it away or gives the failure', async () => {
    let answer!: (v: unknown) => void;
    let refuse!: (e: unknown) => void;
    const left = (late: Promise<unknown>) => toApiError({ code: 'internal', message: 'You stopped waiting', late });
    toast.error(left(new Promise((res) => { answer = res; })), { title: "The agent wasn't saved" });
    expect(currentToasts()).toMatchObject([{ kind: 'info', message: 'You stopped waiting', title: undefined, duration: 0 }]);
    await act(async () => answer({ id: 'A1' }));
    expect(currentToasts()).toEqual([]);
    toast.error(left(new Promise((_, rej) => { refuse = rej; })), { title: "The agent wasn't saved" });
    await act(async () => refuse({ code: 'db', message: 'database is locked' }));
    expect(currentToasts()).toMatchObject([{ kind: 'error', message: 'database is locked', title: "The agent wasn't saved" }]);
  });
});

describe('what floats over the page', () => {
  const box = (left: number, top: number, w: number, h: number) => ({ left, top, right: left + w, bottom: top + h });
  it('moves off the focused control: below it, else to its left, else hides; nothing when apart', () => {
    const notices = box(900, 16, 360, 100);
    expect(shiftClear(notices, box(100, 40, 80, 30), 1280, 800)).toEqual({ x: 0, y: 0 });
    expect(shiftClear(notices, box(1150, 60, 60, 30), 1280, 800)).toEqual({ x: 0, y: 82 });
    expect(shiftClear(notices, box(1150, 60, 60, 720), 1280, 800)).toEqual({ x: -118, y: 0 });
    // a control as big as the window: no place leaves it whole
    expect(shiftClear(notices, box(200, 60, 1060, 720), 1280, 800)).toEqual({ x: 0, y: 0, hide: true });
  });
  it('where neither below nor beside has room, folds to one line where it is, else below the control, else hides', () => {
    // 640×400 (a window at 200 %): two notices 190 px tall at the top right
    const notices = box(264, 16, 360, 190);
    expect(shiftClear(notices, box(300, 180, 300, 38), 640, 400, 48)).toEqual({ x: 0, y: 0, fold: true });
    // a tall field from near the top: folded below it
    expect(shiftClear(notices, box(300, 30, 300, 200), 640, 400, 48)).toEqual({ x: 0, y: 222, fold: true });
    // no fold asked for, or none shorter, or folded still over it: hidden
    expect(shiftClear(notices, box(300, 180, 300, 38), 640, 400)).toEqual({ x: 0, y: 0, hide: true });
    expect(shiftClear(box(264, 16, 360, 40), box(300, 30, 300, 360), 640, 400, 48)).toEqual({ x: 0, y: 0, hide: true });
    // 320×200 (400 %): one notice over the prompt, taller than the window
    expect(shiftClear(box(16, 16, 288, 120), box(16, 40, 288, 300), 320, 200, 48)).toEqual({ x: 0, y: 0, hide: true });
    // where it may not hide (a page's heading given focus): where it is
    expect(shiftClear(box(16, 16, 288, 120), box(16, 40, 288, 300), 320, 200, 48, false)).toEqual({ x: 0, y: 0 });
  });
  it('a dock panel over a control too near the top to scroll clear is made shorter, its top below the control', () => {
    const panel = box(900, 100, 360, 640);
    // "All calls" at the top of Call history, under a full monitor panel
    expect(shortenedHeight(panel, box(1180, 228, 70, 28))).toBe(740 - 256 - 8);
    expect(shortenedHeight(panel, box(100, 228, 70, 28))).toBeNull();
    // so low that too little would be left: the page scrolls it instead
    expect(shortenedHeight(panel, box(1180, 640, 70, 28))).toBeNull();
  });
});

function Stack({ dismissibleInner = true }: { dismissibleInner?: boolean }) {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  return (
    <>
      <button id="opener">open</button>
      <Dialog open={outer} title="Outer" onClose={() => setOuter(false)}>
        <input aria-label="outer field" />
      </Dialog>
      <Dialog open={inner} title="Inner" dismissible={dismissibleInner} onClose={() => setInner(false)}>
        <button id="first">first</button>
        <button id="last">last</button>
      </Dialog>
    </>
  );
}

// One dialog whose body is a list, then the form of what was picked in it.
function Steps() {
  const [picked, setPicked] = useState<string | null>(null);
  const [open, setOpen] = useState(true);
  return (
    <>
      <button id="trigger">open</button>
      <Dialog open={open} title="Steps" onClose={() => setOpen(false)} footer={picked ? <button id="done" data-autofocus onClick={() => setOpen(false)}>done</button> : null}>
        {picked ? <input id="field" aria-label="field" /> : <button id="pick" onClick={() => setPicked('a')}>a</button>}
      </Dialog>
    </>
  );
}

describe('dialogs', () => {
  it('a dialog drawing its next view in place puts focus into it, on the element it marks', async () => {
    document.body.innerHTML = '';
    const m = await mount(<Steps />);
    expect(document.activeElement?.id).toBe('pick');
    await act(async () => (document.getElementById('pick') as HTMLElement).click());
    await settle();
    expect(document.activeElement?.id).toBe('done');
    m.unmount();
  });

  it('Escape closes only the upper dialog, then the next', async () => {
    const m = await mount(<Stack />);
    expect(document.activeElement?.id).toBe('first');
    await key(document.activeElement!, { key: 'Escape' });
    expect(Array.from(document.querySelectorAll('[role=dialog] h2')).map((h) => h.textContent)).toEqual(['Outer']);
    await key(document.activeElement!, { key: 'Escape' });
    expect(document.querySelectorAll('[role=dialog]').length).toBe(0);
    m.unmount();
  });

  it('a non-dismissible dialog ignores Escape and the overlay; Tab wraps inside it', async () => {
    const m = await mount(<Stack dismissibleInner={false} />);
    await key(document.activeElement!, { key: 'Escape' });
    const overlay = document.querySelectorAll('.dialog-overlay')[1];
    await act(async () => overlay.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelectorAll('[role=dialog]').length).toBe(2);
    (document.getElementById('last') as HTMLElement).focus();
    await key(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.id).toBe('first');
    await key(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement?.id).toBe('last');
    m.unmount();
  });
});

describe('menus and the search field', () => {
  it('arrow keys wrap over enabled items, Home and End jump, Escape returns to the trigger', async () => {
    const chosen: string[] = [];
    const items = ['A', 'B', 'C', 'D'].map((label) => ({ label, disabled: label === 'C', section: label === 'D' ? 'More' : undefined, onSelect: () => chosen.push(label) }));
    const m = await mount(<Menu items={items} />);
    const trigger = m.container.querySelector('.menu-trigger') as HTMLButtonElement;
    expect(trigger.getAttribute('aria-label')).toBe('Mai multe acțiuni');
    trigger.focus();
    await key(trigger, { key: 'ArrowDown' });
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe('A');
    await key(document.activeElement!, { key: 'ArrowDown' });
    await key(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('D');
    await key(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('A');
    await key(document.activeElement!, { key: 'ArrowUp' });
    expect(focused()).toBe('D');
    await key(document.activeElement!, { key: 'Home' });
    expect(focused()).toBe('A');
    await key(document.activeElement!, { key: 'End' });
    expect(focused()).toBe('D');
    expect(document.querySelector('.menu-section')?.textContent).toBe('More');
    await key(document.activeElement!, { key: 'Escape' });
    expect(document.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await act(async () => trigger.click());
    await act(async () => (document.querySelectorAll('[role=menuitem]')[1] as HTMLElement).click());
    expect(chosen).toEqual(['B']);
    expect(document.activeElement).toBe(trigger);
    m.unmount();
  });

  it('tab lists: Right and Left choose the next and previous enabled tab with wrap-around, Home and End; one Tab stop', async () => {
    function Tabs() {
      const [tab, setTab] = useState('a');
      return (
        <div role="tablist" onKeyDown={tabListKeyDown}>
          {['a', 'b', 'c', 'd'].map((x) => (
            <button key={x} id={x} type="button" role="tab" aria-selected={tab === x} tabIndex={tabStop(tab === x)} disabled={x === 'c'} onClick={() => setTab(x)}>
              {x}
            </button>
          ))}
        </div>
      );
    }
    const m = await mount(<Tabs />);
    const chosen = () => [m.container.querySelector('[aria-selected="true"]')?.id, document.activeElement?.id];
    (m.container.querySelector('#a') as HTMLElement).focus();
    await key(document.activeElement!, { key: 'ArrowRight' });
    expect(chosen()).toEqual(['b', 'b']);
    await key(document.activeElement!, { key: 'ArrowRight' });
    expect(chosen()).toEqual(['d', 'd']);
    await key(document.activeElement!, { key: 'ArrowRight' });
    expect(chosen()).toEqual(['a', 'a']);
    await key(document.activeElement!, { key: 'ArrowLeft' });
    expect(chosen()).toEqual(['d', 'd']);
    await key(document.activeElement!, { key: 'Home' });
    expect(chosen()).toEqual(['a', 'a']);
    await key(document.activeElement!, { key: 'End' });
    expect(chosen()).toEqual(['d', 'd']);
    await key(document.activeElement!, { key: 'ArrowDown' });
    expect(chosen()).toEqual(['d', 'd']);
    expect(Array.from(m.container.querySelectorAll('[role="tab"]')).map((el) => (el as HTMLElement).tabIndex)).toEqual([-1, -1, -1, 0]);
    m.unmount();
  });

  it('placement: below with a gap, above when there is more room, inside the window edges', () => {
    const view = { width: 1000, height: 800 };
    const list = { width: 200, height: 300 };
    expect(placeMenu({ trigger: { top: 100, bottom: 130, left: 500, right: 540 }, list, view })).toEqual({ top: 134, left: 340, maxHeight: 658 });
    const up = placeMenu({ trigger: { top: 700, bottom: 730, left: 20, right: 60 }, list, view, alignLeft: true });
    expect(up).toEqual({ top: 396, left: 20, maxHeight: 688 });
    expect(placeMenu({ trigger: { top: 100, bottom: 130, left: 0, right: 40 }, list, view }).left).toBe(8);
  });

  it('Escape empties a non-empty search field', async () => {
    let value = 'abc';
    const seen: string[] = [];
    const m = await mount(<SearchField value={value} onChange={(v) => { value = v; seen.push(v); }} />);
    const input = m.container.querySelector('input')!;
    await key(input, { key: 'Escape' });
    expect(seen).toEqual(['']);
    m.unmount();
  });
});

it('markup follows the language for empty image alt', () => {
  switchLanguage('en');
  const blocks = parseMarkup('![](x)');
  expect(blocks[0]).toMatchObject({ type: 'paragraph', lines: [[{ type: 'text', text: '[image]' }]] });
  void settle;
});
