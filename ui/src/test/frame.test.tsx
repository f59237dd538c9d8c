import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetToastsForTests, currentToasts } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetSettingsForTests } from '../core/settings';
import { numbersCantTake } from '../core/agentReadiness';
import { agentWouldAnswer, availabilityLabel, orderNumbers } from '../frame/availabilityView';
import { Dock } from '../frame/Dock';
import { Frame } from '../frame/Frame';
import { installFocusRescue, resetFocusRescueForTests } from '../frame/focusRescue';
import { Dialog } from '../blocks/Dialog';
import { setBannerUp } from '../blocks/dialogStack';
import { callsHint, isSidebarShortcut, sidebarStore } from '../frame/Sidebar';
import { type Availability, resetAvailabilityForTests, resetUpdatesForTests, type UpdateStatus } from '../frame/stores';
import { navigate, pathFromHash, queryFromHash } from '../frame/router';
import { NAV } from '../frame/pages';
import { processorName, readSystemStats } from '../core/systemStats';
import { loadSettings } from '../core/settings';
import { browserLanguage, resetLanguageForTests, switchLanguage } from '../i18n';
import { byText, click, installBridge, key, mount, settle } from './fakeBridge';
import { followConnection, onReconnect, resetConnectionForTests } from '../core/connection';
import { useLoader } from '../core/loader';
import { ConnectionBanner } from '../frame/ConnectionBanner';
import { holdUnsaved, takeCarriedDraft, unsavedChanged } from '../core/unsaved';

const settings = { language: 'en', theme: 'light', auto_answer: true, timezone: 'auto', pricing: [] };

function avail(o: Partial<Availability> = {}): Availability {
  return { level: 'online', takes_calls: true, active_calls: 0, other_devices: 0, reason: null, action: null, numbers: [], ...o };
}

function status(o: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    phase: 'available', progress: null, update: { version: '2.1', notes: 'Fixes' }, self_install: true,
    install_requested: false, active_calls: 0, error: null, download_page: 'https://corvane.example/download', ...o,
  };
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetUpdatesForTests();
  resetAvailabilityForTests();
  localStorage.clear();
  sidebarStore.set(false);
  window.location.hash = '';
});
afterEach(() => {
  setBridge(null);
  resetFocusRescueForTests();
  document.body.innerHTML = '';
});

describe('availability indicator', () => {
  it('labels and tones, first rule that applies', () => {
    const cases: [Availability | null, string, string][] = [
      [null, 'Checking…', 'neutral'],
      [avail({ active_calls: 1 }), 'On a call', 'success'],
      [avail({ active_calls: 3, level: 'partial' }), 'On a call · 3', 'warning'],
      [avail({ takes_calls: false, level: 'offline' }), 'Off · not taking calls', 'neutral'],
      [avail({ other_devices: 1 }), 'Online · another computer connected', 'warning'],
      [avail(), 'Online · receiving calls', 'success'],
      [avail({ level: 'offline' }), 'Offline · not receiving calls', 'danger'],
      [avail({ level: 'partial' }), 'Partial · not all numbers', 'warning'],
      [avail({ level: 'connecting' }), 'Connecting…', 'warning'],
      [avail({ level: 'unconfigured' }), 'No numbers', 'neutral'],
    ];
    for (const [record, label, tone] of cases) expect(availabilityLabel(record)).toMatchObject({ label, tone });
    // online, but numbers whose agent can't take calls
    expect(availabilityLabel(avail(), 1)).toMatchObject({ label: "Online · 1 number's agent can't take calls", tone: 'warning' });
    expect(availabilityLabel(avail(), 2)).toMatchObject({ label: "Online · 2 numbers' agents can't take calls", tone: 'warning' });
    expect(availabilityLabel(avail({ active_calls: 1 }), 1)).toMatchObject({ label: 'On a call', tone: 'success' });
  });

  it('numbers with an agent first', () => {
    const n = (id: number, state: Availability['numbers'][number]['state']) => ({ number_id: id, e164: `+40${id}`, label: null, state, agent_name: null, path_label: null, reason: null });
    expect(orderNumbers([n(1, 'no_agent'), n(2, 'ready'), n(3, 'down')]).map((x) => x.number_id)).toEqual([2, 3, 1]);
    expect(orderNumbers([n(1, 'no_agent'), n(2, 'no_agent')]).map((x) => x.number_id)).toEqual([1, 2]);
  });

  it('the numbers whose own agent can\'t take calls, unless the number is off anyway', () => {
    const n = (id: number, state: Availability['numbers'][number]['state'], agent_id: string | null) =>
      ({ number_id: id, e164: `+40${id}`, label: null, state, agent_id, agent_name: null, path_label: null, reason: null });
    const known = { agents: { a: { name: 'Ana', reason: 'Thinks (LLM): OpenAI: the last key test failed (401)' } } };
    const numbers = [n(1, 'ready', 'a'), n(2, 'paused', 'a'), n(3, 'ready', 'b'), n(4, 'down', 'a'), n(5, 'no_agent', null)];
    expect(numbersCantTake(numbers.filter(agentWouldAnswer), known).map((c) => [c.number.number_id, c.name])).toEqual([[1, 'Ana'], [4, 'Ana']]);
    expect(numbersCantTake(numbers, null)).toEqual([]);
  });

  it('reminds once when calls are off; events replace the record; turning off during two calls asks first', async () => {
    const b = installBridge();
    b.on('settings_init_language', () => settings);
    b.on('availability_status', () => avail({ takes_calls: false }));
    b.on('settings_update', ({ patch }) => ({ ...settings, ...(patch as object) }));
    await loadSettings();
    const m = await mount(<Dock />);
    expect(currentToasts().map((t) => t.message)).toEqual([
      '“Take calls” is off on this computer: it won\'t answer the phone. Turn it on from the indicator in the bottom right corner.',
    ]);
    expect(m.container.querySelector('.pill')?.textContent).toBe('Off · not taking calls');
    await act(async () => b.emit('availability:status', avail({ active_calls: 2 })));
    expect(m.container.querySelector('.pill')?.textContent).toBe('On a call · 2');
    await click(m.container.querySelector('.pill')!);
    const sw = m.container.querySelector('input[role=switch]') as HTMLInputElement;
    expect(sw.checked).toBe(true);
    await click(sw);
    expect(byText(document.body, 'Stop taking calls?')).not.toBeNull();
    await click(byText(document.body, 'Cancel')!);
    expect(b.called('settings_update')).toEqual([]);
    expect((m.container.querySelector('input[role=switch]') as HTMLInputElement).checked).toBe(true);
    await key(document, { key: 'Escape' });
    expect(m.container.querySelector('.availability-panel')).toBeNull();
    expect(document.activeElement).toBe(m.container.querySelector('.pill'));
    m.unmount();
  });

  it('stays out while availability_status is not built', async () => {
    installBridge();
    const m = await mount(<Dock />);
    expect(m.container.querySelector('.pill')).toBeNull();
    m.unmount();
  });
});

describe('update banner', () => {
  it('putting off 2.1 hides it; 2.2 brings it back', async () => {
    const b = installBridge();
    b.on('update_status', () => status());
    b.on('update_later', () => status());
    const m = await mount(<Dock />);
    expect(m.container.querySelector('.update-title')?.textContent).toBe('Version 2.1 is available');
    await click(byText(m.container, 'Later')!);
    expect(m.container.querySelector('.update-banner')).toBeNull();
    await act(async () => b.emit('update:status', status({ update: { version: '2.2', notes: null } })));
    expect(m.container.querySelector('.update-title')?.textContent).toBe('Version 2.2 is available');
    m.unmount();
  });

  it('a newer version offered while "Later" is on its way stays offered', async () => {
    const b = installBridge();
    b.on('update_status', () => status());
    let answerLater: (s: UpdateStatus) => void = () => {};
    b.on('update_later', () => new Promise<UpdateStatus>((r) => { answerLater = r; }));
    const m = await mount(<Dock />);
    await click(byText(m.container, 'Later')!);
    expect(m.container.querySelector('.update-banner')).toBeNull();
    await act(async () => b.emit('update:status', status({ update: { version: '2.2', notes: null } })));
    await act(async () => answerLater(status()));
    await settle();
    expect(m.container.querySelector('.update-title')?.textContent).toBe('Version 2.2 is available');
    m.unmount();
  });

  it('without self-install the primary button opens the download page', async () => {
    const b = installBridge();
    b.on('update_status', () => status({ self_install: false }));
    b.on('plugin:opener|open_url', () => null);
    const m = await mount(<Dock />);
    expect(byText(m.container, 'Update now')).toBeNull();
    await click(byText(m.container, 'Download from the website')!);
    expect(b.called('plugin:opener|open_url')[0].args.url).toBe('https://corvane.example/download');
    expect(b.called('update_install')).toEqual([]);
    m.unmount();
  });
});

describe('side bar', () => {
  it('the calls hint counts people only when fewer than calls', () => {
    expect(callsHint({ calls_today: 3, people_today: 2 })).toBe('3 calls · 2 people today');
    expect(callsHint({ calls_today: 3, people_today: 3 })).toBe('3 calls today');
    expect(callsHint({ calls_today: 3 })).toBe('3 calls today');
    expect(callsHint({ calls_today: 0 })).toBeNull();
  });

  it('Ctrl+B toggles, also from a text field; Ctrl+Shift+B does not', async () => {
    installBridge();
    const m = await mount(<Frame />);
    const input = document.createElement('input');
    document.body.appendChild(input);
    const before = sidebarStore.get();
    await key(input, { key: 'b', ctrlKey: true });
    expect(sidebarStore.get()).toBe(!before);
    expect(localStorage.getItem('corvane.sidebar.collapsed')).toBe(!before ? '1' : '0');
    await key(input, { key: 'B', ctrlKey: true, shiftKey: true });
    expect(sidebarStore.get()).toBe(!before);
    expect(isSidebarShortcut({ key: 'b', ctrlKey: false, metaKey: true, altKey: false, shiftKey: false }, true)).toBe(true);
    expect(isSidebarShortcut({ key: 'b', ctrlKey: true, metaKey: false, altKey: true, shiftKey: false }, false)).toBe(false);
    m.unmount();
  });

  it('Ctrl+B does nothing while a dialog is open, nor in a text area that takes it for itself', async () => {
    installBridge();
    const m = await mount(<Frame />);
    const before = sidebarStore.get();
    const area = document.createElement('textarea');
    area.addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key === 'b') e.preventDefault();
    });
    document.body.appendChild(area);
    await key(area, { key: 'b', ctrlKey: true });
    expect(sidebarStore.get()).toBe(before);
    const d = await mount(
      <Dialog open title="Add" onClose={() => {}}>
        <input aria-label="Name" />
      </Dialog>,
    );
    const name = d.container.ownerDocument.querySelector<HTMLInputElement>('[role="dialog"] input')!;
    name.focus();
    await key(name, { key: 'b', ctrlKey: true });
    expect(sidebarStore.get()).toBe(before);
    expect(document.activeElement).toBe(name);
    d.unmount();
    await key(document.body, { key: 'b', ctrlKey: true });
    expect(sidebarStore.get()).toBe(!before);
    m.unmount();
  });

  it('links only built pages; "/" is the dashboard; other routes show the not-found page', async () => {
    const b = installBridge();
    b.on('settings_init_language', () => settings);
    expect(NAV.map((n) => n.path)).toEqual(['/', '/agents', '/calls', '/numbers', '/knowledge', '/local-models', '/providers', '/settings']);
    window.location.hash = '#/';
    const m = await mount(<Frame />);
    await settle();
    expect(window.location.hash).toBe('#/');
    expect(m.container.querySelector('h1')?.textContent).toBe('Live dashboard');
    expect(Array.from(m.container.querySelectorAll('nav a')).map((a) => a.textContent)).toEqual(['Live dashboard', 'Agents', 'Call history', 'Numbers & SIP', 'Knowledge', 'Local models', 'Cloud providers', 'Settings']);
    expect(Array.from(m.container.querySelectorAll('.nav-group')).map((g) => g.textContent)).toEqual(['AI engines', 'System']);
    await act(async () => {
      window.location.hash = '#/nowhere';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(m.container.querySelector('h1')?.textContent).toBe('Page not found');
    expect(byText(m.container, 'Back to Live dashboard')).not.toBeNull();
    m.unmount();
  });

  it('route queries: written after the path without empty values, read back, replaced in place', () => {
    const before = window.history.length;
    navigate('/calls', { query: { caller: 'AB12', agent: null, page: 2 } });
    expect(window.location.hash).toBe('#/calls?caller=AB12&page=2');
    expect([pathFromHash(window.location.hash), queryFromHash(window.location.hash)]).toEqual(['/calls', 'caller=AB12&page=2']);
    const pushed = window.history.length;
    navigate('/calls', { query: new URLSearchParams('caller=CD34'), replace: true });
    expect(window.location.hash).toBe('#/calls?caller=CD34');
    expect(window.history.length).toBe(pushed);
    expect(pushed).toBeGreaterThanOrEqual(before);
    navigate('/settings', true);
    expect(window.location.hash).toBe('#/settings');
  });

  it('the system figures are read from the nested answer of system_stats', () => {
    const answer = {
      os: 'Debian GNU/Linux 12', arch: 'x86_64', chip: null,
      cpu: { brand: '  AMD EPYC 7B13 ', physical_cores: 8, threads: 16, usage_pct: 12.6 },
      memory: { total_bytes: 16 * 2 ** 30, used_bytes: 5 * 2 ** 30 },
      disk: { models_dir: '/d/models', models_bytes: 0, total_bytes: 100 * 2 ** 30, available_bytes: 40 * 2 ** 30 },
      gpu: { name: 'Virtio GPU', memory_bytes: null, unified_memory: false, cores: null },
    };
    const f = readSystemStats(answer);
    expect([f.cpuPct, f.memoryTotal, f.memoryUsed, f.diskFree, f.threads]).toEqual([12.6, 16 * 2 ** 30, 5 * 2 ** 30, 40 * 2 ** 30, 16]);
    expect(processorName(f)).toBe('AMD EPYC 7B13');
    expect(processorName(readSystemStats({ ...answer, chip: 'M9' }))).toBe('M9');
    expect(processorName(readSystemStats({ ...answer, cpu: { brand: '' } }))).toBe('Virtio GPU');
    // The flat names an older reader looked for are not part of the answer.
    expect(readSystemStats({ cpu_usage: 50, memory_total: 8 } as never)).toMatchObject({ cpuPct: null, memoryTotal: null, diskFree: null });
  });
});

describe('focus rescue', () => {
  it('focus whose element left the page goes to the same control drawn again, else the marked place, else the heading', async () => {
    installFocusRescue();
    const tick = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    document.body.innerHTML = '<main><h1>Title</h1><div id="view"><button id="lang">lang</button></div></main>';
    (document.getElementById('lang') as HTMLElement).focus();
    // drawn again under the same id after a moment (a screen that loads first)
    document.getElementById('view')!.innerHTML = '';
    await tick();
    expect(document.activeElement).toBe(document.body);
    document.getElementById('view')!.innerHTML = '<button id="lang">lang</button>';
    await tick();
    expect(document.activeElement).toBe(document.getElementById('lang'));
    // gone for good, no id: the marked place, else the page's heading
    document.getElementById('view')!.innerHTML = '<button>row</button><button data-view-focus>crumb</button>';
    (document.querySelector('#view button') as HTMLElement).focus();
    document.querySelector('#view button')!.remove();
    await tick();
    expect(document.activeElement?.textContent).toBe('crumb');
    document.getElementById('view')!.remove();
    await tick();
    expect(document.activeElement?.tagName).toBe('H1');
    // focus left on the body on purpose stays there
    (document.activeElement as HTMLElement).blur();
    document.body.appendChild(document.createElement('p'));
    await tick();
    expect(document.activeElement).toBe(document.body);
  });

  it('the place that takes focus is scrolled into view: a heading above a scrolled page is shown', async () => {
    installFocusRescue();
    const tick = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    document.body.innerHTML = '<main><h1>Agent</h1><div class="save-bar"><button>Save</button></div></main>';
    const heading = document.querySelector('h1') as HTMLElement;
    const scrolled: unknown[] = [];
    heading.scrollIntoView = (arg?: boolean | ScrollIntoViewOptions) => void scrolled.push(arg);
    const main = document.querySelector('main') as HTMLElement;
    main.getBoundingClientRect = () => ({ top: 0, bottom: 700, left: 0, right: 1000, width: 1000, height: 700, x: 0, y: 0, toJSON: () => ({}) });
    // scrolled out of the page's view, above it
    heading.getBoundingClientRect = () => ({ top: -240, bottom: -200, left: 0, right: 300, width: 300, height: 40, x: 0, y: -240, toJSON: () => ({}) });
    (document.querySelector('.save-bar button') as HTMLElement).focus();
    document.querySelector('.save-bar')!.remove();
    await tick();
    expect(document.activeElement).toBe(heading);
    expect(scrolled).toEqual([{ block: 'center' }]);
    // one in view stays where it is
    heading.getBoundingClientRect = () => ({ top: 20, bottom: 60, left: 0, right: 300, width: 300, height: 40, x: 0, y: 20, toJSON: () => ({}) });
    main.insertAdjacentHTML('beforeend', '<button id="again">again</button>');
    (document.getElementById('again') as HTMLElement).focus();
    document.getElementById('again')!.remove();
    await new Promise((r) => setTimeout(r, 600));
    await tick();
    expect(document.activeElement).toBe(heading);
    expect(scrolled).toEqual([{ block: 'center' }]);
  });
});

describe('a dialog under the connection banner', () => {
  function Page({ banner }: { banner: boolean }) {
    return (
      <>
        {banner ? (
          <section data-above-dialogs="">
            <input aria-label="New address" id="address" />
          </section>
        ) : null}
        <div className="frame">
          <button type="button" id="behind">behind</button>
          <Dialog open title="Add connection" onClose={() => {}}>
            <button type="button" id="one">one</button>
            <button type="button" id="two">two</button>
          </Dialog>
        </div>
        <div className="toaster" />
      </>
    );
  }

  it('the page behind the dialog and the banner is inert while the banner is up; focus gone with the banner goes back to where it was in the dialog', async () => {
    installFocusRescue();
    const m = await mount(<Page banner />);
    await act(async () => setBannerUp(true));
    await settle();
    expect(document.getElementById('behind')!.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('[data-above-dialogs]')!.closest('[inert]')).toBeNull();
    expect(document.querySelector('[role="dialog"]')!.closest('[inert]')).toBeNull();
    expect(document.querySelector('.toaster')!.closest('[inert]')).toBeNull();
    (document.getElementById('two') as HTMLElement).focus();
    (document.getElementById('address') as HTMLElement).focus();
    await act(async () => m.root.render(<Page banner={false} />));
    await act(async () => setBannerUp(false));
    await settle();
    expect(document.activeElement?.id).toBe('two');
    expect(document.querySelectorAll('[inert]').length).toBe(0);
    m.unmount();
  });
});

describe('connection to the program (browser mode)', () => {
  afterEach(() => resetConnectionForTests());

  let loads = 0;
  function Figures() {
    const loaded = useLoader(() => Promise.resolve(++loads), []);
    return <p className="figures">{loaded.data ?? ''}</p>;
  }

  it('lost at once in the page language, restarted with where the new address is, and back: the page reads its data again', async () => {
    switchLanguage('it');
    const bridge = installBridge() as ReturnType<typeof installBridge> & { connection?: () => string; reopen?: (a: string) => Promise<boolean> };
    bridge.connection = () => 'open';
    const reopened: string[] = [];
    bridge.reopen = async (a) => {
      reopened.push(a);
      return a.includes('#t=');
    };
    followConnection();
    let returns = 0;
    const stop = onReconnect(() => returns++);
    const m = await mount(
      <>
        <ConnectionBanner />
        <Figures />
      </>,
    );
    await settle();
    expect(m.container.querySelector('.connection-banner')).toBeNull();
    await act(async () => bridge.emit('bridge:connection', { state: 'lost' }));
    const banner = () => m.container.querySelector('.connection-banner') as HTMLElement;
    expect(banner().getAttribute('role')).toBe('alert');
    expect(banner().querySelector('h2')!.textContent).toBe('Corvane non risponde');
    expect(banner().textContent).toContain('Se Corvane è stato riavviato, ha mostrato un nuovo indirizzo');
    // the port may change at each start: the hint names none
    expect(banner().textContent).toContain('Corvane: http://127.0.0.1:…/#t=…');
    expect(banner().textContent).not.toContain(window.location.origin);
    await act(async () => bridge.emit('bridge:connection', { state: 'restarted' }));
    expect(banner().querySelector('h2')!.textContent).toBe('Corvane è stato riavviato');
    // A pasted address goes to the bridge; one it refuses says so.
    const field = banner().querySelector('input') as HTMLInputElement;
    const type = async (v: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, v);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('http://127.0.0.1:9/');
    await click(byText(banner(), 'Riapri')!);
    await settle();
    expect(banner().querySelector('.row-error')!.textContent).toContain('Non è un indirizzo mostrato da questo Corvane');
    await type(' http://127.0.0.1:9/#t=abc ');
    await click(byText(banner(), 'Riapri')!);
    await settle();
    expect(reopened).toEqual(['http://127.0.0.1:9/', ' http://127.0.0.1:9/#t=abc ']);
    expect(returns).toBe(0);
    expect(m.container.querySelector('.figures')!.textContent).toBe('1');
    await act(async () => bridge.emit('bridge:connection', { state: 'open' }));
    await settle();
    expect(m.container.querySelector('.connection-banner')).toBeNull();
    expect(returns).toBe(1);
    expect(m.container.querySelector('.figures')!.textContent).toBe('2');
    // an open after an open is no return
    await act(async () => bridge.emit('bridge:connection', { state: 'open' }));
    expect(returns).toBe(1);
    stop();
    m.unmount();
  });

  it('a program that hangs: "not answering" without an address to open, no re-read when it goes on; a long wait can be left', async () => {
    const bridge = installBridge() as ReturnType<typeof installBridge> & { connection?: () => string; leave?: () => void };
    bridge.connection = () => 'open';
    let left = 0;
    bridge.leave = () => left++;
    followConnection();
    let returns = 0;
    const stop = onReconnect(() => returns++);
    const m = await mount(<ConnectionBanner />);
    const banner = () => m.container.querySelector('.connection-banner') as HTMLElement | null;
    await act(async () => bridge.emit('bridge:connection', { state: 'silent' }));
    expect(banner()!.dataset.state).toBe('silent');
    expect(banner()!.querySelector('h2')!.textContent).toBe("Corvane isn't answering");
    expect(banner()!.querySelector('input')).toBeNull();
    await act(async () => bridge.emit('bridge:waiting', { count: 1 }));
    expect(banner()!.textContent).toContain("Corvane hasn't answered a request for more than 10 seconds.");
    await act(async () => bridge.emit('bridge:connection', { state: 'open' }));
    expect(returns).toBe(0);
    // the wait alone is said too, and can be left
    expect(banner()!.dataset.state).toBe('waiting');
    await click(byText(banner()!, 'Stop waiting')!);
    expect(left).toBe(1);
    await act(async () => bridge.emit('bridge:waiting', { count: 0 }));
    expect(banner()).toBeNull();
    stop();
    m.unmount();
  });

  it('an address at another port with unsaved work asks first: stay, open without it, or take it along', async () => {
    const bridge = installBridge() as ReturnType<typeof installBridge> & {
      connection?: () => string;
      reopen?: (a: string, d?: string) => Promise<boolean>;
    };
    bridge.connection = () => 'lost';
    const reopened: [string, string | undefined][] = [];
    bridge.reopen = async (a, d) => {
      reopened.push([a, d]);
      return true;
    };
    followConnection();
    window.location.hash = '#/agents/new';
    let work: unknown = { name: 'Zed' };
    const letGo = holdUnsaved(() => work);
    const m = await mount(<ConnectionBanner />);
    const banner = () => m.container.querySelector('.connection-banner') as HTMLElement;
    // it says first how the changes are kept
    expect(banner().querySelector('.connection-keep')!.textContent).toBe(
      'To keep the changes not saved on this page, paste the new address here, not into the address bar: opened there, it starts the page afresh.',
    );
    const field = banner().querySelector('input') as HTMLInputElement;
    const address = `http://127.0.0.1:9/#t=${'a'.repeat(64)}`;
    const type = () =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, address);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type();
    const dialog = () => document.querySelector('[role="dialog"]') as HTMLElement | null;
    await click(byText(banner(), 'Reopen')!);
    expect(dialog()!.textContent).toContain('Opening the new address leaves this page');
    await click(byText(dialog()!, 'Stay here')!);
    expect(dialog()).toBeNull();
    expect(reopened).toEqual([]);
    await click(byText(banner(), 'Reopen')!);
    await click(byText(dialog()!, 'Take the changes along')!);
    await settle();
    expect(reopened).toEqual([[address, JSON.stringify({ route: '/agents/new', work: { name: 'Zed' } })]]);
    // the page left on purpose asks nothing, once: a move that didn't happen
    // leaves the next departure asking again
    const leave = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(leave()).toBe(false);
    expect(leave()).toBe(true);
    // with nothing unsaved, it opens at once
    work = null;
    await act(async () => unsavedChanged());
    expect(banner().querySelector('.connection-keep')).toBeNull();
    await type();
    await click(byText(banner(), 'Reopen')!);
    await settle();
    expect(dialog()).toBeNull();
    expect(reopened[1]).toEqual([address, undefined]);
    letGo();
    m.unmount();
  });
});

describe('unsaved work carried to a new address', () => {
  it('is taken once, by the route it belongs to', () => {
    sessionStorage.setItem('corvane.draft', JSON.stringify({ route: '/agents/new', work: { name: 'Zed' } }));
    expect(takeCarriedDraft('/agents/5')).toBeNull();
    expect(takeCarriedDraft('/agents/new')).toEqual({ name: 'Zed' });
    expect(takeCarriedDraft('/agents/new')).toBeNull();
    sessionStorage.setItem('corvane.draft', 'not json');
    expect(takeCarriedDraft('/agents/new')).toBeNull();
    expect(sessionStorage.getItem('corvane.draft')).toBeNull();
  });
});

describe('the page language before anything says otherwise', () => {
  it("follows the browser's first language that is one of the four", () => {
    const cases: [string[], string | null][] = [
      [['en-US', 'ro'], 'en'],
      [['de-DE', 'it-CH', 'en'], 'it'],
      [['ES'], 'es'],
      [['de', 'fr'], null],
    ];
    const had = Object.getOwnPropertyDescriptor(Navigator.prototype, 'languages');
    try {
      for (const [languages, lang] of cases) {
        Object.defineProperty(Navigator.prototype, 'languages', { configurable: true, get: () => languages });
        expect(browserLanguage(), languages.join()).toBe(lang);
      }
    } finally {
      if (had) Object.defineProperty(Navigator.prototype, 'languages', had);
    }
  });
});
