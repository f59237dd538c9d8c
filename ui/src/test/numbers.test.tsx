import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage, type Lang } from '../i18n';
import { NumbersPage } from '../pages/numbers/NumbersPage';
import { ImportDialog } from '../pages/numbers/carriers/ImportDialog';
import { AddConnectionDialog } from '../pages/numbers/carriers/AddConnectionDialog';
import { TrunkDialog } from '../pages/numbers/sip/TrunkDialog';
import { PublicUrlCard } from '../pages/numbers/sip/PublicUrlCard';
import type { NumbersWorld } from '../pages/numbers/world';
import { byText, click, installBridge, labelled, mount, settle, typeInto, type FakeBridge } from './fakeBridge';
import { countryBadge } from '../pages/numbers/country';
import { callingCode, cleanNumber, isInternational, normalizeAgainst } from '../pages/numbers/phone';
import { retryDelay, RetryLoop } from '../pages/numbers/retry';
import { ruleNote, ruleProblems } from '../pages/numbers/rules';
import {
  dayText, gridFromIntervals, intervalsFromGrid, isPreset, isPresetName, moveCursor, presetSchedule, scheduleSummary,
  scheduleText, withAlwaysOn, withGrid, type Interval,
} from '../pages/numbers/schedule';
import { applyEvent, mergeListed } from '../pages/numbers/sipStatus';
import { reportFailure, stepLine } from '../pages/numbers/stepReport';
import { addEntries, hasConnection, type Carriers } from '../pages/numbers/numberText';
import { editorPatch, draftOf, saveBlocked } from '../pages/numbers/editorDraft';
import { codecHint, digitsOnly, toggleCodec, transferShown, trunkForm, trunkInput, trunkSendable, statusLine, testLine } from '../pages/numbers/sip/trunk';
import { passwordMayStayEmpty, withLogin, withServer, zadarmaFormFor, zadarmaSendable } from '../pages/numbers/carriers/zadarmaForm';
import { telnyxSummary, twilioSummary, zadarmaSummary } from '../pages/numbers/carriers/summary';
import type { PhoneNumber, SipAccount, ZadarmaStatus } from '../pages/numbers/types';

export function phoneNumber(over: Partial<PhoneNumber> = {}): PhoneNumber {
  return {
    id: 'n1', e164: '+40311111111', label: '', provider: 'twilio', route: 'stream', agent_id: null, status: 'unassigned',
    schedule: { always_on: true, name: '24/7', intervals: [] }, fallback_number: null,
    forward_rules: { rules: [], unknown_agent_id: null }, sip_account_id: null, ...over,
  };
}

export function trunk(over: Partial<SipAccount> = {}): SipAccount {
  return {
    id: 'sip1', kind: 'generic', label: 'Office', enabled: true, number_count: 0, password_masked: '••••ab',
    config: { ...trunkInput(trunkForm(null)).config, server: '127.0.0.1', username: '100' } as SipAccount['config'],
    status: { state: 'registered', since: 1000, expires_s: 600 }, ...over,
  };
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('phone numbers', () => {
  it('cleans what people type', () => {
    const cases: [string, string][] = [
      [' +40 (21) 300.11-22 ', '+40213001122'],
      ['0040 722\u00a0000 111', '+40722000111'],
      ['0722-000-111', '0722000111'],
    ];
    for (const [typed, clean] of cases) expect(cleanNumber(typed), typed).toBe(clean);
    expect(['+4072200011', '+1234567', '+0123456789', '+1234567890123456'].map(isInternational)).toEqual([true, false, false, false]);
  });

  it('reads the calling code: one digit for 1 and 7, two for the listed pairs, three for the rest', () => {
    const cases: [string, string | null][] = [
      ['+40311111111', '40'], ['+12125550100', '1'], ['+74951234567', '7'], ['+37322123456', '373'],
      ['+35921234567', '359'], ['+4930123456', '49'], ['+98212345678', '98'], ['+402', null], ['0311111111', null],
    ];
    for (const [n, code] of cases) expect(callingCode(n), n).toBe(code);
  });

  it('normalises against the edited number', () => {
    const ro = '+40311111111';
    expect(normalizeAgainst('0722 000 111', ro)).toBe('+40722000111');
    expect(normalizeAgainst('40722000111', ro)).toBe('+40722000111');
    expect(normalizeAgainst('722000111', ro)).toBeNull();
    expect(normalizeAgainst('07x2', ro)).toBeNull();
    expect(normalizeAgainst('+40 722 000 111', '100')).toBe('+40722000111');
    expect(normalizeAgainst('0722000111', '100')).toBeNull();
    expect(normalizeAgainst('02125550100', '+12125550199')).toBe('+12125550100');
  });
});

describe('country badges', () => {
  it('takes the longest matching prefix', () => {
    expect(['+37322123456', '+40311111111', '+35921234567', '+12125550100', '+8613800000000'].map(countryBadge)).toEqual(['MD', 'RO', 'BG', 'US', null]);
  });
});

describe('schedules', () => {
  const iv = (day: number, start: number, end: number): Interval => ({ day, start_min: start, end_min: end });

  it('turns intervals into the grid and back, one interval per run of hours', () => {
    const grid = gridFromIntervals([iv(0, 540, 1080), iv(2, 0, 90)]);
    expect(grid[0].filter(Boolean).length).toBe(9);
    // 00:00–01:30 holds the middle of hour 0 only (01:30 is its end, not inside).
    expect(grid[2].slice(0, 3)).toEqual([true, false, false]);
    expect(intervalsFromGrid(grid)).toEqual([iv(0, 540, 1080), iv(2, 0, 60)]);
  });

  it('summaries: 24/7, no hours, daily, Mon–Fri, days a week, overnight spans, names', () => {
    const s = (intervals: Interval[], name = 'Custom', always_on = false) => ({ always_on, name, intervals });
    const cases: [ReturnType<typeof s>, string][] = [
      [s([], '24/7', true), '24/7'],
      [s([]), "Custom · The agent doesn't answer (no hours set)"],
      [presetSchedule('business'), 'Business hours · Mon–Fri 09:00–18:00'],
      [presetSchedule('night'), 'Night · daily 20:00–08:00'],
      [s([iv(0, 1320, 1440), iv(0, 0, 360)]), 'Custom · 1 day a week'],
      [s([iv(0, 600, 720), iv(1, 600, 720), iv(5, 600, 720)], ''), '3 days a week'],
      [s([0, 1, 2, 3, 4, 5, 6].map((d) => iv(d, 480, 1440)), '24/7'), 'daily 08:00–24:00'],
    ];
    for (const [sched, text] of cases) expect(scheduleSummary(sched)).toBe(text);
    expect(dayText([iv(0, 1320, 1440), iv(0, 0, 360)])).toBe('22:00–06:00');
    expect(dayText([iv(0, 0, 1440)])).toBe('00:00–24:00');
    expect(dayText([iv(0, 780, 900), iv(0, 480, 720)])).toBe('08:00–12:00, 13:00–15:00');
    expect(scheduleText(s([iv(0, 540, 1080), iv(1, 540, 1080), iv(2, 540, 1080), iv(3, 540, 1080)]))).toBe('4 days a week');
  });

  it('recognises the preset names of all four languages; a change of the grid renames them "Custom"', () => {
    const names: Record<Lang, string[]> = { en: ['24/7', 'Night', 'Business hours'], ro: ['Noapte', 'Program de lucru'], it: ['Notte', "Orario d'ufficio"], es: ['Noche', 'Horario comercial'] };
    for (const list of Object.values(names)) for (const n of list) expect(isPresetName(n), n).toBe(true);
    expect(isPresetName('Recepție')).toBe(false);
    const grid = gridFromIntervals([]);
    grid[3][10] = true;
    expect(withGrid({ always_on: false, name: 'Program de lucru', intervals: [] }, grid)).toEqual({ always_on: false, name: 'Custom', intervals: [iv(3, 600, 660)] });
    expect(withGrid({ always_on: false, name: 'Recepție', intervals: [] }, grid).name).toBe('Recepție');
  });

  it('presets are pressed only when equal with their name; the 24/7 switch', () => {
    const b = presetSchedule('business');
    expect(isPreset(b, 'business')).toBe(true);
    expect(isPreset({ ...b, name: 'Other' }, 'business')).toBe(false);
    switchLanguage('ro');
    expect(isPreset(b, 'business')).toBe(false);
    expect(presetSchedule('business').name).toBe('Program de lucru');
    switchLanguage('en');
    expect(withAlwaysOn(b, true)).toEqual({ ...b, always_on: true, name: '24/7' });
    expect(withAlwaysOn({ always_on: true, name: '24/7', intervals: [] }, false).name).toBe('Custom');
    expect(withAlwaysOn({ always_on: true, name: 'Shop', intervals: [] }, false).name).toBe('Shop');
  });

  it('the cursor wraps around the day and the week', () => {
    const cases: [{ day: number; hour: number }, string, { day: number; hour: number }][] = [
      [{ day: 0, hour: 23 }, 'ArrowRight', { day: 1, hour: 0 }],
      [{ day: 6, hour: 23 }, 'ArrowRight', { day: 0, hour: 0 }],
      [{ day: 0, hour: 0 }, 'ArrowLeft', { day: 6, hour: 23 }],
      [{ day: 6, hour: 5 }, 'ArrowDown', { day: 0, hour: 5 }],
      [{ day: 0, hour: 5 }, 'ArrowUp', { day: 6, hour: 5 }],
    ];
    for (const [from, k, to] of cases) expect(moveCursor(from, k), `${k} from ${JSON.stringify(from)}`).toEqual(to);
    expect(moveCursor({ day: 0, hour: 0 }, 'a')).toBeNull();
  });
});

describe('carrier retries', () => {
  it('wait 30 s, 60 s, 120 s, 240 s, then 300 s; again from 30 s once the condition came back', async () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(retryDelay)).toEqual([30_000, 60_000, 120_000, 240_000, 300_000, 300_000, 300_000]);
    vi.useFakeTimers();
    const at: number[] = [];
    const t0 = Date.now();
    const loop = new RetryLoop(async () => {
      at.push(Date.now() - t0);
    });
    loop.update(true);
    for (let i = 0; i < 7; i++) await vi.advanceTimersByTimeAsync(300_000);
    const gaps = at.map((v, i) => v - (i ? at[i - 1] : 0));
    expect(gaps.slice(0, 7)).toEqual([30_000, 60_000, 120_000, 240_000, 300_000, 300_000, 300_000]);
    loop.update(false);
    const n = at.length;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(at.length).toBe(n);
    const back = Date.now();
    loop.update(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(at.length).toBe(n + 1);
    expect(at[n] - (back - t0)).toBe(30_000);
    loop.stop();
  });
});

describe('step reports and SIP states', () => {
  it('a failed report shows its first failed step\'s detail', () => {
    const report = { ok: false, steps: [{ key: 'a', label: 'Domain', ok: true }, { key: 'b', label: 'Function', ok: false, detail: 'quota' }, { key: 'c', label: 'Numbers', ok: false, detail: 'later' }] };
    expect(reportFailure(report, 'A step failed.')).toBe('quota');
    expect(reportFailure({ ok: false, steps: [{ key: 'a', label: 'A', ok: false }] }, 'A step failed.')).toBe('A step failed.');
    expect(report.steps.map(stepLine)).toEqual(['Domain', 'Function: quota', 'Numbers: later']);
  });

  it('an older listed status does not replace a newer event', () => {
    let held = mergeListed({}, [{ id: 'a', status: { state: 'registering', since: 100 } }]);
    held = applyEvent(held, { account_id: 'a', status: { state: 'registered', since: 200 } });
    expect(mergeListed(held, [{ id: 'a', status: { state: 'registering', since: 100 } }]).a.state).toBe('registered');
    expect(mergeListed(held, [{ id: 'a', status: { state: 'error', since: 200, error: 'x' } }]).a.state).toBe('error');
  });
});

describe('the numbers page rules', () => {
  const carriers = (over: Partial<Carriers> = {}): Carriers => ({
    twilio: { connected: false }, twilioError: undefined, telnyx: { connected: false, ready: false },
    zadarma: { connected: false, ready: false, api_ok: false }, accounts: [], ...over,
  });

  it('add-number entries: one per connected carrier and per trunk', () => {
    expect(addEntries(carriers({ accounts: [trunk()] })).map((e) => e.kind)).toEqual(['trunk']);
    expect(addEntries(carriers()).length).toBe(0);
    expect(hasConnection(carriers())).toBe(false);
    const z: ZadarmaStatus = { connected: true, ready: true, api_ok: false, key_masked: null };
    const zAccount = trunk({ id: 'z1', kind: 'zadarma', label: 'Zadarma' });
    expect(addEntries(carriers({ zadarma: z, accounts: [zAccount] })).map((e) => e.kind)).toEqual(['trunk']);
    const all = addEntries(carriers({
      twilio: { connected: true }, telnyx: { connected: true, ready: true },
      zadarma: { ...z, api_ok: true, key_masked: '••••12' }, accounts: [zAccount, trunk()],
    }));
    expect(all.map((e) => e.kind)).toEqual(['twilio', 'telnyx', 'zadarma', 'trunk']);
  });

  it('carrier summaries', () => {
    expect(twilioSummary({ sipReady: true, regState: 'registered', reg: 'registered', numbers: 3, onTunnel: 1 })).toEqual({
      text: 'Calls over SIP, no tunnel · registered · 1 number on the tunnel', tone: 'ok',
    });
    expect(twilioSummary({ sipReady: false, regState: undefined, reg: 'stopped', numbers: 2, onTunnel: 2 }).text).toBe('Calls through tunnel + Media Streams');
    expect(twilioSummary({ sipReady: false, regState: undefined, reg: 'stopped', numbers: 0, onTunnel: 0 }).text).toBe('Import your numbers, then choose how calls come in');
    expect(twilioSummary({ sipReady: false, regState: undefined, reg: 'stopped', numbers: 1, onTunnel: 0 }).text).toBe('Choose how calls come in: open the details');
    expect(telnyxSummary({ connected: true, ready: false }, 0, 'x')).toEqual({ text: "The SIP connection isn't ready: choose “Reconnect” from the menu", tone: 'error' });
    expect(telnyxSummary({ connected: true, ready: true }, 2, 'registered').text).toBe('Calls over SIP, no tunnel · registered');
    expect(zadarmaSummary({ connected: true, ready: true, api_ok: true, key_masked: '••••' }, 0, 'x').text).toBe('Import the numbers from your Zadarma account');
    expect(zadarmaSummary({ connected: true, ready: true, api_ok: false }, 0, 'x').text).toBe('Add the number the agent answers');
  });
});

describe('the number editor rules', () => {
  it('one number in international and national form on two rules: "Same number as rule 1."', () => {
    const rules = [{ from: '+40722000111', agent_id: 'a1' }, { from: '0722 000 111', agent_id: 'a1' }, { from: '', agent_id: 'a1' }, { from: '0733000111', agent_id: null }, { from: 'abc', agent_id: 'a1' }];
    const problems = ruleProblems(rules, '+40311111111');
    expect(problems).toEqual([null, { kind: 'duplicate', n: 1 }, { kind: 'empty' }, { kind: 'noAgent' }, { kind: 'invalid' }]);
    expect(ruleNote(rules[1], problems[1], '+40311111111', [])?.text).toBe('Same number as rule 1.');
    expect(ruleNote(rules[4], problems[4], '+40311111111', [])?.text).toBe('Invalid number: write it in international (+…) or national (0…) format.');
    expect(ruleNote(rules[4], problems[4], '100', [])?.text).toBe('Write the number in international format (+…).');
    const agents = [{ id: 'a1', name: 'Ana', status: 'paused' }];
    expect(ruleNote({ from: '0722000111', agent_id: 'a1' }, null, '+40311111111', agents)?.text).toBe('The agent is paused: calls for this rule go to the default agent.');
    expect(ruleNote({ from: '0722000111', agent_id: 'gone' }, null, '+40311111111', agents)?.text).toBe('The agent was deleted: calls for this rule go to the default agent.');
    expect(ruleNote({ from: '0722000111', agent_id: null }, null, '+40311111111', undefined)?.text).toBe('Saved as +40722000111');
  });

  it('the patch holds only the changed parts; an invalid fallback or no hours block saving', () => {
    const n = phoneNumber({ agent_id: 'a1' });
    const d = draftOf(n);
    expect(editorPatch(n, d)).toEqual({});
    d.schedule = { always_on: false, name: '  ', intervals: [{ day: 0, start_min: 0, end_min: 60 }] };
    d.fallback = ' +40 21 000 0000 ';
    expect(editorPatch(n, d)).toEqual({ schedule: { always_on: false, name: 'Schedule', intervals: [{ day: 0, start_min: 0, end_min: 60 }] }, fallback_number: '+40 21 000 0000' });
    expect(saveBlocked(n, d)).toBe(false);
    expect(saveBlocked(n, { ...d, fallback: '021 000' })).toBe(true);
    expect(saveBlocked(phoneNumber({ provider: 'sip' }), { ...d, fallback: '021 000' })).toBe(false);
    expect(saveBlocked(n, { ...d, schedule: { always_on: false, name: 'x', intervals: [] } })).toBe(true);
    const trunkNumber = phoneNumber({ provider: 'sip', fallback_number: null });
    expect(editorPatch(trunkNumber, { ...draftOf(trunkNumber), fallback: '+40210000000' })).toEqual({});
  });
});

describe('the trunk form', () => {
  it('codec order: G.722 goes first, others are appended, an empty list is refused', () => {
    const cases: [string[], string, boolean, string[]][] = [
      [['pcmu', 'pcma'], 'g722', true, ['g722', 'pcmu', 'pcma']],
      [['g722'], 'pcma', true, ['g722', 'pcma']],
      [['pcma'], 'pcmu', true, ['pcma', 'pcmu']],
      [['g722', 'pcmu', 'pcma'], 'pcmu', false, ['g722', 'pcma']],
    ];
    for (const [from, codec, on, to] of cases) expect(toggleCodec(from, codec, on)).toEqual(to);
    expect(codecHint(['g722', 'pcma'])).toBe('G722 → PCMA');
    expect(codecHint([])).toBe('Choose at least one');
  });

  it('a new trunk needs a password, a saved one not; no codec blocks; blank optionals are none', () => {
    const f = { ...trunkForm(null), label: ' Office ', server: '127.0.0.1', username: '100' };
    expect(trunkSendable(f, false)).toBe(false);
    expect(trunkSendable(f, true)).toBe(true);
    expect(trunkSendable({ ...f, password: 'pw' }, false)).toBe(true);
    expect(trunkSendable({ ...f, password: 'pw', codecs: [] }, false)).toBe(false);
    const input = trunkInput({ ...f, port: '', realm: '  ', register_expires: '', max_calls: '', keepalive_interval_s: '' });
    expect(input.label).toBe('Office');
    expect(input.password).toBeNull();
    expect(input.config).toMatchObject({ port: null, realm: null, auth_username: null, outbound_proxy: null, register_expires: 0, max_calls: 1, keepalive_interval_s: 0, did_header: null });
    expect(digitsOnly('5a0b6')).toBe('506');
  });

  it('"rest_twilio" reads as REFER and goes back unchanged; other stored members are kept', () => {
    const account = trunk({ config: { ...trunk().config, transfer_mode: 'rest_twilio', twilio_edge: 'dublin' } });
    const f = trunkForm(account);
    expect(transferShown(f.transfer_mode)).toBe('refer');
    expect(trunkInput(f).config).toMatchObject({ transfer_mode: 'rest_twilio', twilio_edge: 'dublin' });
  });

  it('row and test lines', () => {
    expect(statusLine({ state: 'registered', expires_s: 601, public_addr: '1.2.3.4:5060', active_calls: 2 })).toBe('renews every 301 s · seen as 1.2.3.4:5060 · 2 active calls');
    expect(statusLine({ state: 'error', error: null })).toBe('Registration error');
    const refused = "A call from 203.0.113.9 was refused: the address isn't the SIP server's.";
    expect(statusLine({ state: 'registered', expires_s: 600, warning: refused })).toBe(`renews every 300 s · ${refused}`);
    expect(testLine({ ok: true, message: '200 OK', public_addr: '127.0.0.1:5070', elapsed_ms: 12.4 })).toBe('200 OK · seen as 127.0.0.1:5070 · 12 ms');
  });
});

describe('the Zadarma form', () => {
  it('an extension login picks the PBX host until a server is chosen', () => {
    let f = zadarmaFormFor(null);
    f = withLogin(f, '1234-100');
    expect(f.server).toBe('pbx.zadarma.com');
    f = withLogin(f, '123456');
    expect(f.server).toBe('sip.zadarma.com');
    f = withServer(f, 'pbx.zadarma.com');
    f = withLogin(f, '999999');
    expect(f.server).toBe('pbx.zadarma.com');
  });

  it('only the API key filled is not sendable; a ready connection keeps its password for the same login', () => {
    const f = { ...withLogin(zadarmaFormFor(null), '123456'), password: 'pw' };
    expect(zadarmaSendable(f, null)).toBe(true);
    expect(zadarmaSendable({ ...f, apiKey: 'key' }, null)).toBe(false);
    expect(zadarmaSendable({ ...f, apiKey: 'key', apiSecret: 'secret' }, null)).toBe(true);
    const ready: ZadarmaStatus = { connected: true, ready: true, api_ok: false, sip_login: '123456', registrar: 'sip.zadarma.com' };
    const again = zadarmaFormFor(ready);
    expect(again).toMatchObject({ login: '123456', server: 'sip.zadarma.com', serverPicked: true });
    expect(passwordMayStayEmpty(again, ready)).toBe(true);
    expect(zadarmaSendable(again, ready)).toBe(true);
    expect(zadarmaSendable(withLogin(again, '654321'), ready)).toBe(false);
  });
});

// A bridge answering the page's five loads and the two lists, with overrides.
function pageBridge(over: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeBridge {
  const b = installBridge();
  b.on('settings_init_language', () => ({ language: 'en', theme: 'light', public_url: null }));
  b.on('number_list', () => []);
  b.on('agent_list', () => [{ id: 'a1', name: 'Ana', status: 'active' }]);
  b.on('sip_account_list', () => []);
  b.on('twilio_sip_status', () => ({ ready: false, account: null, last_report: null, function_outdated: false }));
  b.on('twilio_status', () => ({ connected: false }));
  b.on('telnyx_status', () => ({ connected: false, ready: false }));
  b.on('zadarma_status', () => ({ connected: false, ready: false, api_ok: false }));
  for (const [k, h] of Object.entries(over)) b.on(k, h);
  return b;
}

function worldOf(over: Partial<NumbersWorld> = {}): NumbersWorld {
  const loaded = <T,>(data: T) => ({ data, error: undefined, reload: () => undefined });
  return {
    numbers: [], agents: [], accounts: [], sip: {},
    twilio: loaded({ connected: false }), telnyx: loaded({ connected: false, ready: false }),
    zadarma: loaded({ connected: false, ready: false, api_ok: false }),
    twilioSip: loaded({ ready: false, account: null, last_report: null, function_outdated: false }),
    reloadLists: () => undefined, openConnect: () => undefined, openImport: () => undefined, openTrunk: () => undefined,
    openDid: () => undefined, deleteTrunk: () => undefined, ...over,
  };
}

const button = (root: ParentNode, name: string) =>
  Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) as HTMLButtonElement | undefined;

describe('the numbers page', { timeout: 60_000 }, () => {
  it('waits for its loads, then shows the start with nothing connected', async () => {
    let release!: () => void;
    pageBridge({ zadarma_status: () => new Promise((r) => { release = () => r({ connected: false, ready: false, api_ok: false }); }) });
    const m = await mount(<NumbersPage />);
    expect(m.container.textContent).toContain('Loading numbers…');
    await act(async () => release());
    await settle();
    expect(byText(m.container, 'Add a connection to receive calls')).not.toBeNull();
    expect(button(m.container, 'Add connection')).toBeDefined();
    expect(m.container.querySelector('.header-actions')).toBeNull();
    m.unmount();
  });

  it('a +373 row reads MD; with only a generic trunk the add-number control is one button; an older listed status keeps a newer event', async () => {
    const account = trunk({ status: { state: 'registering', since: 100 }, number_count: 1 });
    const b = pageBridge({
      number_list: () => [phoneNumber({ id: 'n2', e164: '+37322123456', provider: 'sip', sip_account_id: 'sip1', agent_id: 'a1', status: 'active' })],
      sip_account_list: () => [account],
    });
    const m = await mount(<NumbersPage />);
    const row = m.container.querySelector('tr.number-row')!;
    expect(row.querySelector('.square-badge')?.textContent).toBe('MD');
    expect(row.querySelector('.connection-cell')?.textContent).toBe('SIP · Office');
    expect(row.textContent).toContain('Ana');
    expect(m.container.querySelector('.header-actions .add-number-menu')).toBeNull();
    expect(button(m.container.querySelector('.header-actions')!, 'Add number')).toBeDefined();
    const badge = () => m.container.querySelector('.sip-row .badge')?.textContent?.trim();
    expect(badge()).toBe('Registering');
    await act(async () => b.emit('sip:status', { account_id: 'sip1', status: { state: 'registered', since: 200, expires_s: 600 } }));
    expect(badge()).toBe('Registered');
    await act(async () => b.emit('data:changed', { entity: 'numbers' }));
    await settle();
    expect(b.called('sip_account_list').length).toBe(2);
    expect(badge()).toBe('Registered');
    m.unmount();
  });

  it('a failed Twilio status is loaded again after 30 s, then 60 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const b = pageBridge({ twilio_status: () => Promise.reject({ code: 'provider', message: 'down' }) });
    const m = await mount(<NumbersPage />);
    expect(b.called('twilio_status').length).toBe(1);
    expect(m.container.querySelector('.connections-card')?.textContent).toContain('down');
    await act(async () => vi.advanceTimersByTimeAsync(29_000));
    expect(b.called('twilio_status').length).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(b.called('twilio_status').length).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(59_000));
    expect(b.called('twilio_status').length).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(b.called('twilio_status').length).toBe(3);
    m.unmount();
  });

  it('the editor: no painting under "Answer 24/7"; Monday 22–24 and 00–06 reads as one night; the patch is saved', async () => {
    const b = pageBridge({
      number_list: () => [phoneNumber({ schedule: { always_on: true, name: '24/7', intervals: [] } })],
      number_update: () => null,
    });
    const m = await mount(<NumbersPage />);
    await click(button(m.container, 'Edit +40311111111')!);
    const dialog = document.querySelector('[role="dialog"]')!;
    const cell = (day: number, hour: number) => dialog.querySelector(`[data-day="${day}"][data-hour="${hour}"]`)!;
    const press = async (el: Element, type: string) => {
      await act(async () => {
        // jsdom has no PointerEvent; React reads the type (entering is its pointerover).
        el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 }));
      });
    };
    await press(cell(0, 22), 'pointerdown');
    expect(cell(0, 22).getAttribute('aria-selected')).toBe('false');
    await click(labelled(dialog, 'Answer 24/7'));
    expect((labelled(dialog, 'Answer 24/7') as HTMLInputElement).checked).toBe(false);
    await press(cell(0, 22), 'pointerdown');
    await act(async () => {
      cell(0, 23).dispatchEvent(new MouseEvent('pointerover', { bubbles: true, button: 0 }));
      // painted within the event itself, before any later task
      expect(cell(0, 23).getAttribute('aria-selected')).toBe('true');
    });
    await act(async () => window.dispatchEvent(new MouseEvent('pointerup')));
    for (let h = 0; h < 6; h++) {
      await press(cell(0, h), 'pointerdown');
      await act(async () => window.dispatchEvent(new MouseEvent('pointerup')));
    }
    expect(dialog.querySelector('[data-testid="schedule-summary"]')?.textContent).toBe('Custom · 1 day a week');
    const grid = dialog.querySelector('[role="grid"]')!;
    expect(grid.querySelectorAll('[tabindex="0"]').length).toBe(1);
    await click(button(dialog, 'Save')!);
    const patch = b.called('number_update')[0].args.patch as { schedule: { intervals: Interval[] } };
    expect(patch.schedule.intervals).toEqual([{ day: 0, start_min: 0, end_min: 360 }, { day: 0, start_min: 1320, end_min: 1440 }]);
    expect(dayText(patch.schedule.intervals)).toBe('22:00–06:00');
    expect(currentToasts().map((x) => x.message)).toContain('+40311111111 saved.');
    m.unmount();
  });

  it("a row whose agent can't take calls says so and why, from the agent's stage checks", async () => {
    const b = pageBridge({
      number_list: () => [phoneNumber({ agent_id: 'a1', status: 'active' })],
      agent_list: () => [{ id: 'a1', name: 'Ana', status: 'active', language: 'en-US', stt: { provider: 'local_whisper' }, llm: { provider: 'openai' }, tts: { provider: 'local_piper' } }],
      agent_stage_status: () => [
        { stage: 'stt', usable: true, fixes: [] },
        { stage: 'llm', usable: false, problem: 'OpenAI has no saved API key.', fixes: [] },
        { stage: 'tts', usable: true, fixes: [] },
      ],
    });
    const m = await mount(<NumbersPage />);
    await settle();
    const row = m.container.querySelector('tr.number-row')!;
    expect(row.querySelector('[data-testid="number-agent-cant-take"]')?.textContent).toBe(
      "Can't take calls: Thinks (LLM): OpenAI has no saved API key.");
    expect(b.called('agent_stage_status')[0].args).toEqual({
      engine: { stt: { provider: 'local_whisper' }, llm: { provider: 'openai' }, tts: { provider: 'local_piper' } }, language: 'en-US',
      fallbacks: null, fallback_local: false });
    m.unmount();
  });

  it('the editor: an invalid fallback blocks "Save" until cleared; two forms of one number on two rules', async () => {
    pageBridge({ number_list: () => [phoneNumber({ agent_id: 'a1' })] });
    const m = await mount(<NumbersPage />);
    await click(button(m.container, 'Edit +40311111111')!);
    const dialog = document.querySelector('[role="dialog"]')!;
    const save = () => button(dialog, 'Save')!;
    await typeInto(labelled(dialog, 'Fallback number') as HTMLInputElement, '021 000');
    expect(dialog.textContent).toContain('Write the number in international format, with the country code (e.g. +40 21 000 0000).');
    expect(save().disabled).toBe(true);
    await typeInto(labelled(dialog, 'Fallback number') as HTMLInputElement, '');
    await click(button(dialog, 'Add rule')!);
    await click(button(dialog, 'Add rule')!);
    const inputs = Array.from(dialog.querySelectorAll<HTMLInputElement>('.rule-row input'));
    await typeInto(inputs[0], '+40722000111');
    await typeInto(inputs[1], '0722 000 111');
    const notes = Array.from(dialog.querySelectorAll('.rule-note')).map((n) => n.textContent);
    expect(notes).toEqual(['Choose the agent.', 'Same number as rule 1.']);
    expect(inputs[1].getAttribute('aria-invalid')).toBe('true');
    expect(inputs[0].getAttribute('aria-invalid')).toBeNull();
    expect(save().disabled).toBe(true);
    m.unmount();
  });
});

describe('the carrier dialogs', { timeout: 60_000 }, () => {
  it('the Zadarma form: the server follows an extension login; only the API key filled cannot be sent', async () => {
    installBridge();
    const m = await mount(<AddConnectionDialog world={worldOf()} form="zadarma" onClose={() => undefined} onTrunk={() => undefined} onConnected={() => undefined} />);
    const d = document.querySelector('[role="dialog"]')!;
    await typeInto(labelled(d, 'Login') as HTMLInputElement, '1234-100');
    expect((labelled(d, 'Server') as HTMLSelectElement).value).toBe('pbx.zadarma.com');
    await typeInto(labelled(d, 'Password') as HTMLInputElement, 'secret-pw');
    expect(button(d, 'Connect')!.disabled).toBe(false);
    await typeInto(labelled(d, 'API key') as HTMLInputElement, 'abcdefghijkl');
    expect(button(d, 'Connect')!.disabled).toBe(true);
    m.unmount();
  });

  it('a ready Zadarma connection reopened allows "Connect" with an empty password and the same login', async () => {
    const b = installBridge();
    b.on('zadarma_connect', () => ({ connected: true, ready: true, api_ok: false }));
    const zadarma = { data: { connected: true, ready: true, api_ok: false, sip_login: '123456', registrar: 'sip.zadarma.com' }, error: undefined, reload: () => undefined };
    const connected: string[] = [];
    const m = await mount(<AddConnectionDialog world={worldOf({ zadarma })} form="zadarma" onClose={() => undefined} onTrunk={() => undefined} onConnected={(c) => connected.push(c)} />);
    const d = document.querySelector('[role="dialog"]')!;
    expect((labelled(d, 'Login') as HTMLInputElement).value).toBe('123456');
    expect((labelled(d, 'Password') as HTMLInputElement).placeholder).toBe('empty = keep the saved one');
    await click(button(d, 'Connect')!);
    expect(b.called('zadarma_connect')[0].args).toEqual({ server: 'sip.zadarma.com', sip_login: '123456', sip_password: null, api_key: null, api_secret: null });
    expect(connected).toEqual(['zadarma']);
    m.unmount();
  });

  it('never runs two imports at once', async () => {
    const b = installBridge();
    let finish!: () => void;
    b.on('twilio_list_numbers', () => [
      { sid: 'PN1', e164: '+40311111111', friendly_name: 'Front', voice_url: 'https://old.example/v', imported: false },
      { sid: 'PN2', e164: '+40311111112', friendly_name: '+40311111112', voice_url: null, imported: false },
      { sid: 'PN3', e164: '+40311111113', imported: true },
    ]);
    b.on('number_import', () => new Promise((r) => { finish = () => r({}); }));
    const m = await mount(<ImportDialog carrier="twilio" world={worldOf()} onClose={() => undefined} />);
    const d = document.querySelector('[role="dialog"]')!;
    const rows = Array.from(d.querySelectorAll('.import-row'));
    expect(rows.map((r) => r.querySelector('.muted')?.textContent)).toEqual(['Front · voice: https://old.example/v', 'no voice webhook', 'no voice webhook']);
    expect(rows[2].textContent).toContain('Imported');
    await click(button(rows[0], 'Import')!);
    expect(button(rows[1], 'Import')!.disabled).toBe(true);
    await click(button(rows[1], 'Import')!);
    expect(b.called('number_import').length).toBe(1);
    await act(async () => finish());
    await settle();
    expect(rows[0].textContent).toContain('Imported');
    expect(button(rows[1], 'Import')!.disabled).toBe(false);
    expect(currentToasts().map((x) => x.message)).toContain('+40311111111 was imported. Click it in the list to choose the agent that answers.');
    m.unmount();
  });
});

describe('the SIP pieces', { timeout: 60_000 }, () => {
  it('a new trunk needs a password, a saved one not; no codec disables Save and Test; the port keeps digits; "rest_twilio" reads REFER', async () => {
    installBridge();
    const m = await mount(<TrunkDialog account={null} onClose={() => undefined} onSaved={() => undefined} />);
    const d = document.querySelector('[role="dialog"]')!;
    await typeInto(labelled(d, 'Name') as HTMLInputElement, 'Office');
    await typeInto(labelled(d, 'SIP server') as HTMLInputElement, '127.0.0.1');
    await typeInto(labelled(d, 'User (extension)') as HTMLInputElement, '100');
    expect(button(d, 'Save')!.disabled).toBe(true);
    await typeInto(labelled(d, 'Password') as HTMLInputElement, 'pw');
    expect(button(d, 'Save')!.disabled).toBe(false);
    await typeInto(labelled(d, 'Port') as HTMLInputElement, '5a0b6');
    expect((labelled(d, 'Port') as HTMLInputElement).value).toBe('506');
    await click(button(d, 'Advanced options')!);
    for (const name of ['G.722 (HD)', 'PCMU (G.711 μ)', 'PCMA (G.711 A)']) await click(labelled(d, name));
    expect(d.textContent).toContain('Choose at least one');
    expect(button(d, 'Save')!.disabled).toBe(true);
    expect(button(d, 'Test registration')!.disabled).toBe(true);
    m.unmount();

    const saved = trunk({ config: { ...trunk().config, transfer_mode: 'rest_twilio' } });
    const m2 = await mount(<TrunkDialog account={saved} onClose={() => undefined} onSaved={() => undefined} />);
    const d2 = document.querySelector('[role="dialog"]')!;
    expect(button(d2, 'Save')!.disabled).toBe(false);
    expect(d2.textContent).toContain('Saved (••••ab); empty = keep');
    await click(button(d2, 'Advanced options')!);
    const transfer = labelled(d2, 'Transfer to a person') as HTMLSelectElement;
    expect(transfer.selectedOptions[0].textContent).toBe('REFER to the PBX');
    m2.unmount();
  });

  it('a manual URL disables the tunnel button and is shown; "http://x" is refused; a save lists its sync lines', async () => {
    const b = installBridge();
    b.on('settings_init_language', () => ({ language: 'en', theme: 'light', public_url: 'https://manual.example' }));
    b.on('tunnel_status', () => ({ state: 'stopped', url: null }));
    b.on('public_url_set', () => ({ synced: [{ number_id: 'n1', e164: '+40311111111', ok: true }, { number_id: 'n2', e164: '+40311111112', ok: false, error: null }] }));
    await loadSettings();
    const m = await mount(<PublicUrlCard world={worldOf()} />);
    expect(m.container.querySelector('[data-testid="public-url"]')?.textContent).toBe('https://manual.example');
    expect(button(m.container, 'Start tunnel')!.disabled).toBe(true);
    expect(m.container.textContent).toContain('Not used: you have a manual URL.');
    const input = labelled(m.container, 'Or a manual URL') as HTMLInputElement;
    await typeInto(input, 'http://x');
    expect(m.container.textContent).toContain('The URL must start with https://.');
    expect(button(m.container, 'Save')!.disabled).toBe(true);
    await typeInto(input, 'https://pub.example');
    await click(button(m.container, 'Save')!);
    expect(b.called('public_url_set')[0].args).toEqual({ url: 'https://pub.example' });
    expect(Array.from(m.container.querySelectorAll('.sync-lines li')).map((l) => l.textContent)).toEqual(['+40311111111: webhook updated', '+40311111112: error']);
    expect(currentToasts().map((x) => x.message)).toContain('Public URL saved.');
    m.unmount();
  });
});
