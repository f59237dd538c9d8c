import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import { resetLocalNamesForTests } from '../core/localNames';
import type { AgentInput, AgentRecord } from '../core/records';
import { loadSettings, resetSettingsForTests } from '../core/settings';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { AgentsPage } from '../pages/agents/AgentsPage';
import { callsTodayText, deleteAgentText, modelLabel, numbersLine, voiceLabel } from '../pages/agents/agentText';
import { agentMatches, foldSearch, modeCounts, noMatchKind } from '../pages/agents/search';
import { customWindow, fillerThresholdMs, retentionChoices, secondsShown } from '../pages/editor/advanced';
import { EditorPage } from '../pages/editor/EditorPage';
import { HelpDialog } from '../pages/editor/HelpDialog';
import { blockText, defaultFirstLine, effectiveOpening, greetingMismatch, insertAt, normalizeGreeting, promptGreeting } from '../pages/editor/opening';
import { registerEditorTab } from '../pages/editor/registry';
import { validateAgent } from '../pages/editor/validate';
import { voiceTestRequest } from '../pages/editor/voiceTest';
import { isDirty, receive, replaceBoth, savedLater } from '../pages/editor/workingCopy';
import { unfilledParts } from '../pages/editor/placeholders';
import { choose, click, installBridge, key, labelled, mount, unmountAll, settle, typeInto, type FakeBridge } from './fakeBridge';
import { BLANK_AGENT } from './fixtures/blankAgent';

const settingsBase = { language: 'en', theme: 'light', timezone: 'Europe/Bucharest', retention_days: 90 };

function agentInput(over: Partial<AgentInput> = {}): AgentInput {
  return { ...structuredClone(BLANK_AGENT), ...over } as unknown as AgentInput;
}

function record(id: string, over: Partial<AgentInput> = {}, mode: AgentRecord['mode'] = 'hybrid'): AgentRecord {
  return { id, ...agentInput(over), mode, created_at: 1, updated_at: 2 } as AgentRecord;
}

let bridge: FakeBridge;
async function setup(settings: Record<string, unknown> = {}) {
  bridge = installBridge();
  bridge.on('settings_init_language', () => ({ ...settingsBase, ...settings }));
  bridge.on('number_list', () => []);
  bridge.on('agent_templates', () => [{ id: 'receptionist', name: 'Receptionist', description: 'Takes calls' }]);
  bridge.on('agent_preview_texts', ({ agent }) => ({
    prompt: String((agent as AgentInput).prompt), first_message: '', goodbye_message: '', time_line: 'Now', issues: [],
  }));
  await loadSettings();
}

function setHash(h: string) {
  window.history.replaceState(null, '', h);
}

function textarea(root: ParentNode, label: string): HTMLTextAreaElement {
  return labelled(root, label) as HTMLTextAreaElement;
}

async function typeArea(el: HTMLTextAreaElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

function button(root: ParentNode, text: string): HTMLButtonElement {
  const b = Array.from(root.querySelectorAll('button')).find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error(`no button "${text}"`);
  return b as HTMLButtonElement;
}

function toastTexts() {
  return currentToasts().map((x) => (x.title ? `${x.title}: ${x.message}` : x.message));
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSettingsForTests();
  resetLocalNamesForTests();
  voiceTestRequest.set(null);
  localStorage.clear();
  setHash('#/agents');
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('agents list logic', () => {
  it('search folds diacritics and case over name and description, within the mode', () => {
    expect(foldSearch('Șofer DE noapte')).toBe('sofer de noapte');
    const a = { name: 'Șofer de noapte', description: 'Preia comenzi', mode: 'cloud' as const };
    expect(agentMatches(a, ' sofer ', 'all')).toBe(true);
    expect(agentMatches(a, 'noapte preia', 'all')).toBe(true);
    expect(agentMatches(a, 'sofer', 'local')).toBe(false);
    expect(agentMatches(a, 'xyz', 'all')).toBe(false);
  });

  it('chip counts cover all agents; the three no-match wordings', () => {
    const list = [{ mode: 'cloud' }, { mode: 'cloud' }, { mode: 'local' }].map((m, i) => ({ name: `A${i}`, description: '', mode: m.mode as 'cloud' }));
    expect(modeCounts(list)).toEqual({ all: 3, hybrid: 0, local: 1, cloud: 2 });
    expect([noMatchKind('x', 'all'), noMatchKind('x', 'local'), noMatchKind(' ', 'local')]).toEqual(['query', 'queryMode', 'mode']);
  });

  it('numbers, voices, model names and today\'s calls', () => {
    expect(numbersLine([])).toBe('No number');
    expect(numbersLine(['+40211'])).toBe('+40211');
    expect(numbersLine(['+1', '+2', '+3'])).toBe('+1 +2');
    expect(['0', '4', '5', '9'].map((v) => voiceLabel({ kind: 'local', provider: 'local_supertonic', voice: v }))).toEqual([
      'Female voice 1', 'Female voice 5', 'Male voice 1', 'Male voice 5',
    ]);
    expect(voiceLabel({ kind: 'cloud', provider: 'openai', voice: '3' })).toBe('3');
    expect(modelLabel({ kind: 'local', model: 'whisper-x' }, { 'whisper-x': 'Whisper X' })).toBe('Whisper X');
    expect(modelLabel({ kind: 'cloud', model: '' }, {})).toBe('—');
    expect(callsTodayText({ agent_id: 'a', count: 5, people: 3 })).toBe('5 calls today · 3 people');
    expect(callsTodayText({ agent_id: 'a', count: 2, people: 2 })).toBe('2 calls today');
    expect(deleteAgentText(['+401', '+402'])).toContain('2 numbers will have no agent (+401, +402).');
  });
});

describe('agents page', () => {
  const agents = () => [
    record('AG1', { name: 'Șofer de noapte', description: '' }, 'cloud'),
    record('AG2', { name: 'Recepție', description: 'Front desk' }, 'local'),
  ];

  async function open(list = agents()) {
    await setup();
    bridge.on('agent_list', () => list);
    bridge.on('number_list', () => [
      { id: 1, e164: '+40211111111', agent_id: 'AG1' },
      { id: 2, e164: '+40222222222', agent_id: 'AG1' },
      { id: 3, e164: '+40233333333', agent_id: 'AG1' },
    ]);
    return mount(<AgentsPage />);
  }

  it('shows cards with numbers "+2" and the tooltip, chips over all agents, and the search', async () => {
    const m = await open();
    const card = m.container.querySelector('[data-agent="AG1"]')!;
    const nums = card.querySelector('.agent-numbers')!;
    expect(nums.textContent).toBe('+40211111111 +2');
    expect(nums.getAttribute('title')).toBe('+40211111111, +40222222222, +40233333333');
    expect(card.textContent).toContain('No description.');
    const search = m.container.querySelector('input[type="search"]') as HTMLInputElement;
    await typeInto(search, 'sofer');
    expect(m.container.querySelectorAll('.agent-card').length).toBe(1);
    expect(Array.from(m.container.querySelectorAll('.chip')).map((c) => c.textContent)).toEqual(['All · 2', 'Hybrid · 0', 'Local · 1', 'Cloud · 1']);
    await typeInto(search, 'xyz');
    expect(m.container.textContent).toContain('No results for “xyz”.');
    await click(button(m.container, 'Local · 1'));
    expect(m.container.textContent).toContain('No results for “xyz” in local mode.');
    await typeInto(search, '');
    await click(button(m.container, 'Hybrid · 0'));
    expect(m.container.textContent).toContain('No agents in hybrid mode.');
    await click(button(m.container, 'Show all agents'));
    expect(m.container.querySelectorAll('.agent-card').length).toBe(2);
    m.unmount();
  });

  it('an active agent whose stage can\'t run says on its card that it can\'t take calls, and why; a paused one stays paused', async () => {
    const list = [record('AG1', { name: 'Ana' }, 'cloud'), record('AG2', { name: 'Bob', status: 'paused' }, 'cloud')];
    let refused = true;
    const m = await open(list);
    bridge.on('agent_stage_status', () => [
      { stage: 'stt', usable: true, fixes: [] },
      { stage: 'llm', usable: !refused, problem: refused ? 'OpenAI: the last key test failed (401)' : null, fixes: [] },
      { stage: 'tts', usable: true, fixes: [] },
    ]);
    await act(async () => bridge.emit('data:changed', { entity: 'providers' }));
    await settle();
    const card = (id: string) => m.container.querySelector(`[data-agent="${id}"]`)!;
    expect(card('AG1').querySelector('[data-testid="agent-state"]')?.textContent).toBe("Can't take calls");
    expect(card('AG1').querySelector('[data-testid="agent-cant-take-calls"]')?.textContent).toBe(
      'Thinks (LLM): OpenAI: the last key test failed (401)');
    expect(card('AG2').querySelector('[data-testid="agent-state"]')?.textContent).toBe('Paused');
    refused = false;
    await act(async () => bridge.emit('data:changed', { entity: 'providers' }));
    await settle();
    expect(card('AG1').querySelector('[data-testid="agent-state"]')?.textContent).toBe('Active');
    expect(card('AG1').querySelector('[data-testid="agent-cant-take-calls"]')).toBeNull();
    m.unmount();
  });

  it('an agent whose thinking stage runs on its backup takes calls and says so on its card; with the backup refused too it can\'t', async () => {
    let backupRefused = false;
    const m = await open([record('AG1', { name: 'Ana' }, 'cloud')]);
    bridge.on('agent_stage_status', () => [
      { stage: 'stt', usable: true, fixes: [] },
      backupRefused
        ? { stage: 'llm', usable: false, problem: 'OpenAI: the last key test failed (401)', fixes: [] }
        : { stage: 'llm', usable: true, backup: "Takes calls on its backup (Groq): OpenAI's key was refused", fixes: [] },
      { stage: 'tts', usable: true, fixes: [] },
    ]);
    await act(async () => bridge.emit('data:changed', { entity: 'providers' }));
    await settle();
    const card = () => m.container.querySelector('[data-agent="AG1"]')!;
    expect(card().querySelector('[data-testid="agent-state"]')?.textContent).toBe('Active');
    expect(card().querySelector('[data-testid="agent-on-backup"]')?.textContent).toBe(
      "Thinks (LLM): Takes calls on its backup (Groq): OpenAI's key was refused");
    backupRefused = true;
    await act(async () => bridge.emit('data:changed', { entity: 'providers' }));
    await settle();
    expect(card().querySelector('[data-testid="agent-state"]')?.textContent).toBe("Can't take calls");
    expect(card().querySelector('[data-testid="agent-on-backup"]')).toBeNull();
    m.unmount();
  });

  it('deleting an agent with two numbers names them; the deletion reloads the list', async () => {
    let list = agents();
    const m = await open(list);
    bridge.on('number_list', () => [
      { id: 1, e164: '+40211111111', agent_id: 'AG1' },
      { id: 2, e164: '+40222222222', agent_id: 'AG1' },
    ]);
    bridge.on('agent_list', () => list);
    await act(async () => bridge.emit('data:changed', { entity: 'numbers' }));
    await settle();
    bridge.on('agent_delete', () => {
      list = list.slice(1);
      return null;
    });
    const card = m.container.querySelector('[data-agent="AG1"]')!;
    await click(card.querySelector('.menu-trigger')!);
    await click(button(document.body, 'Delete'));
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe('Delete agent “Șofer de noapte”?');
    expect(dialog.textContent).toContain("The agent's configuration is deleted permanently. Calls in the history are kept. 2 numbers will have no agent (+40211111111, +40222222222).");
    await click(button(dialog, 'Delete agent'));
    expect(toastTexts()).toContain('“Șofer de noapte” was deleted.');
    expect(m.container.querySelectorAll('.agent-card').length).toBe(1);
    m.unmount();
  });

  it('pause toasts the new state; no agents shows the templates; a template creates and opens', async () => {
    const m = await open([]);
    expect(m.container.textContent).toContain('No agents yet');
    expect(m.container.textContent).toContain('Or start from a template');
    bridge.on('agent_create_from_template', ({ template }) => record('NEW1', { name: `From ${template}` }));
    await click(button(m.container, 'ReceptionistTakes calls'));
    expect(toastTexts()).toContain('Created “From receptionist” from a template.');
    expect(window.location.hash).toBe('#/agents/NEW1');
    m.unmount();

    const m2 = await open();
    bridge.on('agent_set_status', () => null);
    await click(m2.container.querySelector('[data-agent="AG1"] .menu-trigger')!);
    await click(button(document.body, 'Pause'));
    expect(bridge.called('agent_set_status')[0].args).toEqual({ id: 'AG1', status: 'paused' });
    expect(toastTexts()).toContain('“Șofer de noapte” is paused: it no longer takes calls.');
    m2.unmount();
  });

  it('a failed load shows the error in place with "Try again"', async () => {
    await setup();
    bridge.on('agent_list', () => {
      throw { code: 'db', message: 'disk gone' };
    });
    const m = await mount(<AgentsPage />);
    expect(m.container.textContent).toContain("Couldn't load agents");
    expect(m.container.textContent).toContain('disk gone');
    bridge.on('agent_list', () => agents());
    await click(button(m.container, 'Try again'));
    expect(m.container.querySelectorAll('.agent-card').length).toBe(2);
    m.unmount();
  });
});

describe('working copy and validation', () => {
  it('editing back to the saved value clears dirty; a reload while dirty keeps the edits', () => {
    let c = receive({ saved: null, working: null }, record('A1'));
    expect(isDirty(c)).toBe(false);
    c = { ...c, working: { ...c.working!, name: 'Other' } };
    expect(isDirty(c)).toBe(true);
    c = { ...c, working: { ...c.working!, name: BLANK_AGENT.name } };
    expect(isDirty(c)).toBe(false);
    c = { ...c, working: { ...c.working!, name: 'Mine' } };
    c = receive(c, record('A1', { description: 'changed elsewhere' }));
    expect(c.working!.name).toBe('Mine');
    expect(c.saved!.description).toBe('changed elsewhere');
    expect(isDirty(c)).toBe(true);
    expect('id' in replaceBoth(record('A1')).working!).toBe(false);
  });

  it('a save answered late is the saved copy; the working copy too unless edited since', () => {
    const c = receive({ saved: null, working: null }, record('A1'));
    const sent = { ...c.working!, name: 'Sent' };
    expect(savedLater({ ...c, working: sent }, sent, record('A1', { name: 'Sent' }))).toEqual({ saved: sent, working: sent });
    const later = { ...sent, description: 'typed since' };
    const got = savedLater({ ...c, working: later }, sent, record('A1', { name: 'Sent' }));
    expect(got.saved!.name).toBe('Sent');
    expect(got.working).toBe(later);
  });

  it('the parts in square brackets still to fill in, each once; a link\'s text and a check box are none', () => {
    expect(unfilledParts(['You answer for [business name], open [Monday to Friday, 09:00–18:00].', 'Hello from [business name]!'])).toEqual([
      '[business name]',
      '[Monday to Friday, 09:00–18:00]',
    ]);
    expect(unfilledParts(['See [the site](https://example.com).\n- [x] done\n- [ ] open', null, '[12]'])).toEqual([]);
  });

  it('reports the rules in order, each with its tab', () => {
    const bad = agentInput({ name: '  ', llm: { kind: 'cloud', provider: '', model: 'x', voice: null } });
    bad.advanced = { ...bad.advanced, max_duration_s: 0, silence_timeout_s: 0, transfer_enabled: true, transfer_number: null };
    expect(validateAgent(bad).map((e) => [e.field, e.tab, e.message])).toEqual([
      ['name', 'general', 'The agent needs a name.'],
      ['llm', 'general', 'Choose the provider and the model.'],
      ['max_duration_s', 'advanced', 'Between 1 second and 24 hours (86,400 s).'],
      ['silence_timeout_s', 'advanced', 'At least one second.'],
      ['transfer_number', 'general', 'Enter the number the call is transferred to.'],
    ]);
    expect(validateAgent(agentInput({ name: 'x'.repeat(81) }))[0].message).toBe('The name can be at most 80 characters.');
    expect(validateAgent(agentInput())).toEqual([]);
  });
});

describe('agent editor page', () => {
  async function openEditor(id: string, rec: AgentRecord | null = null, hash = `#/agents/${id}`) {
    await setup();
    setHash(hash);
    let current = rec ?? record(id, { name: 'Ana' });
    bridge.on('agent_get', () => current);
    bridge.on('agent_blank', () => agentInput());
    bridge.on('agent_update', ({ input }) => {
      current = { ...current, ...(input as AgentInput) };
      return current;
    });
    const m = await mount(<EditorPage params={{ id }} />);
    return { m, setCurrent: (r: AgentRecord) => (current = r) };
  }

  it('a new agent shows "unsaved" and "Create agent" before any edit; an empty name stops the save', async () => {
    const { m } = await openEditor('new');
    expect(m.container.querySelector('.page-subtitle')?.textContent).toContain('unsaved');
    expect(button(m.container, 'Create agent').disabled).toBe(false);
    expect(m.container.textContent).toContain("The agent isn't saved yet.");
    await typeInto(labelled(m.container, 'Name') as HTMLInputElement, '');
    await click(button(m.container, 'Create agent'));
    expect(toastTexts()).toContain('Check the configuration: The agent needs a name.');
    expect(m.container.querySelector('.row-error')?.textContent).toBe('The agent needs a name.');
    bridge.on('agent_create', ({ input }) => record('NEWID', input as AgentInput));
    await typeInto(labelled(m.container, 'Name') as HTMLInputElement, 'Șofer de noapte');
    await click(button(m.container, 'Create agent'));
    expect(toastTexts()).toContain('Agent “Șofer de noapte” was created.');
    expect(window.location.hash).toBe('#/agents/NEWID');
    m.unmount();
  });

  // A create the person stopped waiting for: the program may still make
  // the agent. What is typed meanwhile goes along to its editor, shown as
  // unsaved; a Save asked meanwhile waits for the create and updates what
  // it made: one agent, holding what was typed.
  it('a create left waiting keeps what is typed after it, and a Save meanwhile makes one agent', async () => {
    for (const saveAgain of [false, true]) {
      const { m } = await openEditor('new');
      let answer!: (id: string) => void;
      bridge.on('agent_create', ({ input }) => {
        const late = new Promise<AgentRecord>((res) => { answer = (made) => res(record(made, input as AgentInput)); });
        throw { code: 'internal', message: 'You stopped waiting; Corvane may still carry it out when it answers', late };
      });
      await typeInto(labelled(m.container, 'Name') as HTMLInputElement, 'Ana');
      await click(button(m.container, 'Create agent'));
      expect(button(m.container, 'Create agent').getAttribute('aria-busy')).toBeNull();
      await typeArea(textarea(m.container, 'Instructions (prompt)'), 'You answer for the clinic.');
      if (saveAgain) {
        await click(button(m.container, 'Create agent'));
        expect(bridge.called('agent_create').length).toBe(1);
      }
      await act(async () => answer('LATE1'));
      await settle();
      expect(bridge.called('agent_create').length).toBe(1);
      expect(window.location.hash).toBe('#/agents/LATE1');
      const updates = bridge.called('agent_update');
      expect(updates.length).toBe(saveAgain ? 1 : 0);
      m.unmount();
      if (saveAgain) expect(updates[0].args).toMatchObject({ id: 'LATE1', input: { name: 'Ana', prompt: 'You answer for the clinic.' } });
      // The made agent's editor: what was typed, unsaved unless saved.
      const saved = saveAgain ? (updates[0].args.input as AgentInput) : { name: 'Ana', prompt: agentInput().prompt };
      bridge.on('agent_get', () => record('LATE1', saved));
      const made = await mount(<EditorPage params={{ id: 'LATE1' }} />);
      expect(textarea(made.container, 'Instructions (prompt)').value).toBe('You answer for the clinic.');
      expect(made.container.querySelector('.save-bar') === null).toBe(saveAgain);
      made.unmount();
      bridge.calls.length = 0;
    }
  });

  it('the note on parts still to fill in describes the fields holding them, and only those', async () => {
    const rec = record('A1', { name: 'Ana', prompt: 'You answer for [business name].', first_message: 'Hello!' });
    rec.advanced = { ...rec.advanced, opening: 'fixed' };
    const { m } = await openEditor('A1', rec);
    const note = m.container.querySelector('[data-testid="unfilled-parts"]')!;
    expect(note.id).not.toBe('');
    const prompt = textarea(m.container, 'Instructions (prompt)');
    expect(prompt.getAttribute('aria-describedby')?.split(' ')).toContain(note.id);
    const first = labelled(m.container, 'First line') as HTMLInputElement;
    expect(first.getAttribute('aria-describedby')?.split(' ') ?? []).not.toContain(note.id);
    await typeInto(first, 'Hello from [business name]!');
    expect(first.getAttribute('aria-describedby')?.split(' ')).toContain(note.id);
    m.unmount();
  });

  it('a first error on another tab opens that tab', async () => {
    const { m } = await openEditor('A1');
    await click(button(m.container, 'Advanced'));
    expect(window.location.hash).toBe('#/agents/A1?tab=advanced');
    await typeInto(labelled(m.container, 'Maximum call duration (max. 24 hours)') as HTMLInputElement, '');
    await click(button(m.container, 'General'));
    expect(window.location.hash).toBe('#/agents/A1');
    await key(window, { key: 's', ctrlKey: true });
    expect(toastTexts()).toContain('Check the configuration: Between 1 second and 24 hours (86,400 s).');
    expect(window.location.hash).toBe('#/agents/A1?tab=advanced');
    expect(m.container.textContent).toContain('Between 1 second and 24 hours (86,400 s).');
    m.unmount();
  });

  it('dirty state, Ctrl+S, a reload from another window, and Cancel', async () => {
    const { m, setCurrent } = await openEditor('A1');
    expect(m.container.querySelector('.save-bar')).toBeNull();
    const name = labelled(m.container, 'Name') as HTMLInputElement;
    await typeInto(name, 'Ana 2');
    expect(m.container.textContent).toContain('● Unsaved changes');
    await typeInto(name, 'Ana');
    expect(m.container.textContent).not.toContain('● Unsaved changes');
    await typeInto(name, 'Ana 3');
    setCurrent(record('A1', { name: 'Ana', description: 'from elsewhere' }));
    await act(async () => bridge.emit('data:changed', { entity: 'agents', id: 'A1' }));
    await settle();
    expect((labelled(m.container, 'Name') as HTMLInputElement).value).toBe('Ana 3');
    expect(m.container.textContent).toContain('● Unsaved changes');
    await click(button(m.container.querySelector('.save-bar')!, 'Cancel'));
    expect((labelled(m.container, 'Name') as HTMLInputElement).value).toBe('Ana');
    expect(textarea(m.container, 'Description').value).toBe('from elsewhere');
    await typeInto(labelled(m.container, 'Name') as HTMLInputElement, 'Ana 4');
    await key(document.body, { key: 's', metaKey: true });
    expect(bridge.called('agent_update')[0].args.id).toBe('A1');
    expect((bridge.called('agent_update')[0].args.input as AgentInput).name).toBe('Ana 4');
    expect('id' in (bridge.called('agent_update')[0].args.input as object)).toBe(false);
    expect(toastTexts()).toContain('Changes saved.');
    expect(m.container.textContent).not.toContain('● Unsaved changes');
    m.unmount();
  });

  it('the leave guard holds link clicks while dirty: "Stay here" keeps, "Leave without saving" goes', async () => {
    const { m } = await openEditor('A1');
    const link = document.createElement('a');
    link.href = '#/calls';
    link.textContent = 'Call history';
    document.body.appendChild(link);
    await typeInto(labelled(m.container, 'Name') as HTMLInputElement, 'Changed');
    await click(link);
    let dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe('Leave without saving?');
    expect(window.location.hash).toBe('#/agents/A1');
    await click(button(dialog, 'Stay here'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect((labelled(m.container, 'Name') as HTMLInputElement).value).toBe('Changed');
    await click(link);
    dialog = document.querySelector('[role="dialog"]')!;
    await click(button(dialog, 'Leave without saving'));
    expect(window.location.hash).toBe('#/calls');
    m.unmount();
  });

  it('"Discard" on a new agent goes back to the list; test=voice is handed over and removed', async () => {
    const { m } = await openEditor('new');
    await click(button(m.container, 'Discard'));
    expect(window.location.hash).toBe('#/agents');
    m.unmount();
    const { m: m2 } = await openEditor('A1', null, '#/agents/A1?test=voice&tab=advanced');
    // The test panel took the request and started (this page has no microphone).
    expect(voiceTestRequest.get()).toBeNull();
    expect(m2.container.querySelector('.test-panel')?.textContent).toContain("This system doesn't provide microphone access.");
    expect(window.location.hash).toBe('#/agents/A1?tab=advanced');
    m2.unmount();
  });

  it('a registered "After the call" tab carries the failed-run dot', async () => {
    registerEditorTab({ id: 'after', labelKey: 'editor.tabs.after', component: () => null });
    await setup();
    bridge.on('after_call_summary', () => ({ total: 3, last_failed: true }));
    bridge.on('agent_get', () => record('A1'));
    setHash('#/agents/A1');
    const m = await mount(<EditorPage params={{ id: 'A1' }} />);
    const tabs = Array.from(m.container.querySelectorAll('.editor-tabs [role="tab"]')).map((x) => x.textContent);
    expect(tabs).toEqual(['General', 'Tools', 'Webhooks', 'After the call', 'Advanced', 'Privacy', 'Statistics']);
    expect(m.container.querySelector('.tab-dot')?.getAttribute('title')).toBe('The last “After the call” run failed');
    m.unmount();
  });
});

describe('general tab', () => {
  it('the opening mode, greeting detection and its normalisation', () => {
    const ro = agentInput({ language: 'ro-RO', first_message: 'Buongiorno! Come posso aiutarla?' });
    ro.advanced = { ...ro.advanced, opening: null, caller_speaks_first: false };
    expect(effectiveOpening(ro)).toBe('generated');
    expect(effectiveOpening({ ...ro, first_message: 'Salut' })).toBe('fixed');
    expect(effectiveOpening({ ...ro, advanced: { ...ro.advanced, caller_speaks_first: true } })).toBe('caller_first');
    expect(defaultFirstLine('auto')).toBe('Bună ziua! Cu ce vă pot ajuta?');
    expect(promptGreeting('Ești recepționer.\nSpune „Bună ziua, firma X!” la început.')).toBe('Bună ziua, firma X!');
    expect(promptGreeting('Say "¡Hola, amigo!" first')).toBe('¡Hola, amigo!');
    expect(promptGreeting('„Bună”')).toBeNull();
    expect(normalizeGreeting('  Bună ziua, FIRMA X! ')).toBe('buna ziua firma x');
    const fixed = { ...ro, prompt: 'Spune „Bună ziua, firma X!”', first_message: 'Bună ziua — firma x' };
    expect(greetingMismatch(fixed)).toBeNull();
  });

  it('insertion replaces the selection or appends; block snippets follow the agent language', () => {
    expect(insertAt('Hello world', '{{salut}}', 6, 11)).toEqual({ value: 'Hello {{salut}}', cursor: 15 });
    expect(insertAt('Hi', '{{ora}}', null, null)).toEqual({ value: 'Hi{{ora}}', cursor: 9 });
    expect(blockText('forwarded', 'it-IT').split('\n')[1]).toBe('Ha chiamato il {{numar_redirectionat}}, che al momento non può rispondere.');
    expect(blockText('forwarded', 'auto').split('\n')[1]).toBe('Ați sunat la {{numar_redirectionat}}, care nu poate răspunde acum.');
    expect(blockText('weekdays', 'ro-RO')).toBe('{{#interval 09:00-18:00 lu-vi}}\n…\n{{/interval}}');
  });

  it('the "Variables and blocks" help: its scrolling body is reached by Tab under a name; the day codes are explained in each language', async () => {
    const days: Record<string, { codes: string; monday: string; body: string }> = {
      ro: { codes: 'lu, ma, mi, jo, vi, sa, du', monday: 'luni', body: 'Variabile și blocuri: ajutor' },
      en: { codes: 'mo tu we th fr sa su', monday: 'Monday', body: 'Variables and blocks: help' },
      it: { codes: 'lu ma me gi ve sa do', monday: 'lunedì', body: 'Variabili e blocchi: guida' },
      es: { codes: 'lu ma mi ju vi sa do', monday: 'lunes', body: 'Variables y bloques: ayuda' },
    };
    for (const [lang, want] of Object.entries(days)) {
      switchLanguage(lang);
      const m = await mount(<HelpDialog onClose={() => undefined} />);
      const body = m.container.ownerDocument.querySelector<HTMLElement>('[role="dialog"] .dialog-body')!;
      expect(body.getAttribute('role'), lang).toBe('region');
      expect(body.getAttribute('aria-label'), lang).toBe(want.body);
      expect(body.tabIndex, lang).toBe(0);
      // Tab from the first control of the dialog goes through the body too.
      const reached: Element[] = [];
      for (let i = 0; i < 4; i++) {
        await key(document.activeElement ?? document.body, { key: 'Tab' });
        if (document.activeElement) reached.push(document.activeElement);
      }
      expect(reached, lang).toContain(body);
      const text = body.textContent ?? '';
      expect(text, lang).toContain(want.codes);
      expect(text, lang).toContain(want.monday);
      m.unmount();
    }
    switchLanguage('en');
  });

  async function openGeneral(over: Partial<AgentInput>, opening: AgentInput['advanced']['opening'] = 'generated') {
    await setup();
    const rec = record('A1', over);
    rec.advanced = { ...rec.advanced, opening };
    bridge.on('agent_get', () => rec);
    setHash('#/agents/A1');
    return mount(<EditorPage params={{ id: 'A1' }} />);
  }

  it('a greeting in the instructions against a fixed "Salut" warns; "Use the greeting" clears it', async () => {
    const m = await openGeneral({ language: 'ro-RO', prompt: 'Începe cu „Bună ziua, firma X!”\nApoi ascultă.', first_message: 'Salut' }, 'fixed');
    const base = m.container.querySelector('.warning-note');
    expect(base?.textContent).toContain('The instructions start with a different greeting: “Bună ziua, firma X!”. The agent would open with “Salut”');
    await click(button(m.container, 'Use the greeting from the instructions'));
    expect(m.container.querySelector('.warning-note')).toBeNull();
    expect((labelled(m.container, 'First line') as HTMLInputElement).value).toBe('Bună ziua, firma X!');
    m.unmount();
  });

  it('fast typing sends one preview request 350 ms after the last key; inserting goes at the selection', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const m = await openGeneral({ prompt: 'Hello' });
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await settle();
    const before = bridge.called('agent_preview_texts').length;
    const area = textarea(m.container, 'Instructions (prompt)');
    for (const text of ['Hello t', 'Hello th', 'Hello the', 'Hello ther']) {
      await typeArea(area, text);
      await act(async () => {
        vi.advanceTimersByTime(100);
      });
    }
    expect(bridge.called('agent_preview_texts').length).toBe(before);
    await act(async () => {
      vi.advanceTimersByTime(249);
    });
    expect(bridge.called('agent_preview_texts').length).toBe(before);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await settle();
    const sent = bridge.called('agent_preview_texts');
    expect(sent.length).toBe(before + 1);
    expect((sent[sent.length - 1].args.agent as AgentInput).prompt).toBe('Hello ther');
    expect(sent[sent.length - 1].args.at_ms).toBeNull();
    expect(m.container.textContent).toContain('≈ 3 tokens');

    await act(async () => {
      area.focus();
      area.setSelectionRange(6, 10);
      area.dispatchEvent(new Event('select', { bubbles: true }));
    });
    await click(m.container.querySelector('[aria-label="Insert a variable or block in the instructions"]')!);
    await click(button(document.body, '{{nume_agent}}The agent\'s name'));
    expect(textarea(m.container, 'Instructions (prompt)').value).toBe('Hello {{nume_agent}}');
    expect(textarea(m.container, 'Instructions (prompt)').selectionStart).toBe(20);
    m.unmount();
  });
});

describe('advanced and privacy tabs', () => {
  it('number rules: threshold, seconds, memory window, retention choices', () => {
    expect(['2,5', '10', '0.2', 'x'].map(fillerThresholdMs)).toEqual([2500, 6000, 800, null]);
    expect([secondsShown(0), secondsShown(Number.NaN), secondsShown(30)]).toEqual(['', '', '30']);
    expect([customWindow('1000'), customWindow(''), customWindow('12a')]).toEqual([720, 1, 12]);
    expect(retentionChoices(45, 90).map((c) => c.label)).toEqual(['Global setting (90 days)', '7 days', '30 days', '90 days', '180 days', '1 year', 'Forever', '45 days']);
    expect(retentionChoices(null, undefined)[0]).toEqual({ value: 'global', label: 'Global setting' });
  });

  async function openAdvanced() {
    await setup();
    bridge.on('agent_get', () => record('A1', { name: 'Ana' }));
    setHash('#/agents/A1?tab=advanced');
    return mount(<EditorPage params={{ id: 'A1' }} />);
  }

  it('interruptions off disables the greeting-barge choice and keeps its value; a custom window of 1000 h stores 720', async () => {
    const m = await openAdvanced();
    const barge = labelled(m.container, 'Interrupting the greeting') as HTMLSelectElement;
    await choose(barge, 'never');
    await click(labelled(m.container, 'Caller can interrupt the agent'));
    const after = labelled(m.container, 'Interrupting the greeting') as HTMLSelectElement;
    expect(after.disabled).toBe(true);
    expect(after.value).toBe('never');
    await choose(labelled(m.container, 'How far back') as HTMLSelectElement, 'custom');
    await typeInto(labelled(m.container, 'Hours (1–720)') as HTMLInputElement, '1000');
    bridge.on('agent_update', ({ input }) => record('A1', input as AgentInput));
    await typeInto(labelled(m.container, 'Threshold (0.8–6 s)') as HTMLInputElement, '2,5');
    await key(window, { key: 's', ctrlKey: true });
    const sent = bridge.called('agent_update')[0].args.input as AgentInput;
    expect(sent.advanced.caller_memory.window_hours).toBe(720);
    expect(sent.advanced.conversation.greeting_barge).toBe('never');
    expect(sent.advanced.interruptible).toBe(false);
    expect(sent.advanced.conversation.filler_after_ms).toBe(2500);
    expect(sent.advanced.conversation.search_preamble).toEqual({ mode: 'flexible', phrases: [] });
    m.unmount();
  });

  it('privacy: the retention choice stores null for the global value and keeps other members', async () => {
    await setup();
    bridge.on('agent_get', () => record('A1', { name: 'Ana' }));
    setHash('#/agents/A1?tab=privacy');
    const m = await mount(<EditorPage params={{ id: 'A1' }} />);
    const sel = labelled(m.container, 'Keep calls for') as HTMLSelectElement;
    expect(sel.options[0].textContent).toBe('Global setting (90 days)');
    await choose(sel, '0');
    await click(labelled(m.container, 'Record calls'));
    bridge.on('agent_update', ({ input }) => record('A1', input as AgentInput));
    await key(window, { key: 's', ctrlKey: true });
    const sent = bridge.called('agent_update')[0].args.input as AgentInput;
    expect(sent.privacy).toEqual({ record: false, retention_days: 0, no_personal_data: false, dnc_detection: true, redact_sensitive: true });
    m.unmount();
  });
});
