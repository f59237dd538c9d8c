import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, resetToastsForTests } from '../blocks/toasts';
import { setBridge } from '../core/bridge';
import type { AgentInput, AgentRecord } from '../core/records';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { Access, applyTick, pruneRules } from '../pages/knowledge/access';
import { freeDocName, isPageAddress, splitAccepted } from '../pages/knowledge/adding';
import { detailsPatch, parseTags } from '../pages/knowledge/detailsPatch';
import { DetailsDialog } from '../pages/knowledge/DetailsDialog';
import { AUTOSAVE_MS, DocEditor } from '../pages/knowledge/DocEditor';
import { KnowledgePage } from '../pages/knowledge/KnowledgePage';
import { accessSummary, KnowledgePanel } from '../pages/knowledge/KnowledgePanel';
import { MoveDialog } from '../pages/knowledge/MoveDialog';
import { applyEdit, code, continueList, insertBlock, link, table, togglePrefix, wordCount, wrap, type LinePrefix } from '../pages/knowledge/mdEdit';
import { NODES_MIME, planMove } from '../pages/knowledge/moving';
import { queueSave, resetSaveQueueForTests } from '../pages/knowledge/saveQueue';
import { matchNodes } from '../pages/knowledge/searchMatch';
import { TrashView } from '../pages/knowledge/TrashView';
import { ROW_SETTLE_MS, TreeFollow, withRows, type TreeReads } from '../pages/knowledge/treeFollow';
import { TreeIndex } from '../pages/knowledge/treeIndex';
import type { AccessRule, KnDoc, KnFolder, KnTree } from '../pages/knowledge/types';
import type { EditorPartProps } from '../pages/editor/registry';
import { navigate } from '../frame/router';
import { byText, click, installBridge, key, mount, settle, typeInto, type FakeBridge } from './fakeBridge';
import { blankAgent } from './fixtures/blankAgent';

function folder(id: string, over: Partial<KnFolder> = {}): KnFolder {
  return { id, name: id, parent_id: null, sort: 0, active: true, all_agents: false, description: '', tags: [], updated_at: 0, ...over };
}

function doc(id: string, over: Partial<KnDoc> = {}): KnDoc {
  return { id, name: id, folder_id: null, kind: 'md', status: 'indexed', error: null, active: true, all_agents: false, pinned: false, tags: [], description: '', size_bytes: 10, chunk_count: 1, source: '', modified_at: 0, updated_at: 0, ...over };
}

function index(tree: Partial<KnTree>, locale = 'en-GB'): TreeIndex {
  return new TreeIndex({ folders: [], documents: [], trash_count: 0, ...tree }, locale);
}

// A folder "prices" with five documents and a sub-folder.
const fiveDocs: KnTree = {
  folders: [folder('prices', { name: 'Prices' }), folder('old', { name: 'Old', parent_id: 'prices' })],
  documents: ['a', 'b', 'c', 'd', 'e'].map((id) => doc(id, { folder_id: 'prices' })),
  trash_count: 0,
};

const toastTexts = () => currentToasts().map((x) => x.message);

async function setText(area: HTMLTextAreaElement, value: string, caret = value.length): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, value);
    area.setSelectionRange(caret, caret);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function dropEvent(type: string, data: Record<string, string>): Event {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, 'dataTransfer', {
    value: { types: Object.keys(data), getData: (k: string) => data[k] ?? '', setData: () => {}, dropEffect: 'none' },
  });
  return ev;
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
  resetSaveQueueForTests();
  localStorage.clear();
  window.location.hash = '#/knowledge';
});
afterEach(() => {
  vi.useRealTimers();
  setBridge(null);
  document.body.innerHTML = '';
});

describe('tree index', () => {
  it.each([
    ['en-GB', ['Doc 2', 'doc 10', 'Élan', 'zeta']],
    ['ro-RO', ['Doc 2', 'doc 10', 'Élan', 'zeta']],
  ])('orders names with the %s collation: case and accents ignored, numbers by value', (locale, expected) => {
    const ix = index({ documents: ['zeta', 'doc 10', 'Élan', 'Doc 2'].map((n) => doc(n)) }, locale);
    // Counting first leaves the order to the first listing.
    expect(ix.docCount(null)).toBe(4);
    expect(ix.documentsIn(null).map((d) => d.name)).toEqual(expected);
  });

  it('orders folders by sort, then name; missing parents and folders count as top level', () => {
    const ix = index({
      folders: [folder('b', { name: 'Beta', sort: 1 }), folder('a', { name: 'alpha', sort: 1 }), folder('z', { name: 'Zed', sort: 0 }), folder('lost', { parent_id: 'gone' })],
      documents: [doc('orphan', { folder_id: 'nowhere' })],
    });
    expect(ix.subfolders(null).map((f) => f.id)).toEqual(['lost', 'z', 'a', 'b']);
    expect(ix.documentsIn(null).map((d) => d.id)).toEqual(['orphan']);
  });

  it('paths, locations, counts with subfolders and effective activity', () => {
    const ix = index({
      folders: [folder('a', { name: 'A' }), folder('b', { name: 'B', parent_id: 'a', active: false }), folder('c', { name: 'C', parent_id: 'b' })],
      documents: [doc('d1', { folder_id: 'c' }), doc('d2', { folder_id: 'a' })],
    });
    expect(ix.location('c')).toBe('A / B / C');
    expect(ix.docCount('a')).toBe(2);
    expect(ix.docCount('b')).toBe(1);
    expect(ix.docCount(null)).toBe(2);
    expect(ix.docActive(ix.docs.get('d1')!)).toBe(false);
    expect(ix.docActive(ix.docs.get('d2')!)).toBe(true);
  });

  it('stops walking a parent cycle and past 64 levels', () => {
    const deep = Array.from({ length: 80 }, (_, i) => folder(`f${i}`, { parent_id: i ? `f${i - 1}` : null }));
    const ix = index({ folders: [...deep, folder('x', { parent_id: 'y' }), folder('y', { parent_id: 'x' })] });
    expect(ix.path('f79')).toHaveLength(64);
    expect(ix.path('x').length).toBeLessThanOrEqual(2);
  });
});

describe('agent access', () => {
  it('a folder ticked then one of its five documents unticked: one allow, one deny, 4 documents and 1 exception', () => {
    const ix = index(fiveDocs);
    let rules = applyTick(ix, [], { kind: 'folder', id: 'prices' }, true);
    rules = applyTick(ix, rules, { kind: 'doc', id: 'c' }, false);
    expect(rules).toEqual([
      { kind: 'folder', node_id: 'prices', allow: true },
      { kind: 'doc', node_id: 'c', allow: false },
    ]);
    const access = new Access(ix, rules);
    expect(access.tickOf({ kind: 'folder', id: 'prices' })).toBe('some');
    expect(accessSummary(access)).toBe('Searches 4 documents (1 exception).');
  });

  it('unticking a folder under an "all agents" parent stores a deny rule; ticking it again removes it', () => {
    const ix = index({ folders: [folder('top', { all_agents: true }), folder('sub', { parent_id: 'top' })], documents: [doc('x', { folder_id: 'sub' })] });
    const off = applyTick(ix, [], { kind: 'folder', id: 'sub' }, false);
    expect(off).toEqual([{ kind: 'folder', node_id: 'sub', allow: false }]);
    expect(applyTick(ix, off, { kind: 'folder', id: 'sub' }, true)).toEqual([]);
  });

  it('giving access under a granting parent removes the rules beneath and adds none', () => {
    const ix = index({ folders: [folder('top'), folder('sub', { parent_id: 'top' })], documents: [doc('x', { folder_id: 'sub' })] });
    const rules: AccessRule[] = [
      { kind: 'folder', node_id: 'top', allow: true },
      { kind: 'folder', node_id: 'sub', allow: false },
      { kind: 'doc', node_id: 'x', allow: true },
    ];
    expect(applyTick(ix, rules, { kind: 'folder', id: 'sub' }, true)).toEqual([{ kind: 'folder', node_id: 'top', allow: true }]);
  });

  it('a document in an inactive folder is never counted, even when granted', () => {
    const ix = index({ folders: [folder('off', { active: false })], documents: [doc('x', { folder_id: 'off' }), doc('y')] });
    const access = new Access(ix, [{ kind: 'folder', node_id: 'off', allow: true }, { kind: 'doc', node_id: 'y', allow: true }]);
    expect(access.grantedIds()).toEqual(['y']);
  });

  it.each([
    ['no documents, folder granted', { folders: [folder('f')] }, [{ kind: 'folder', node_id: 'f', allow: true }], 'on'],
    ['no documents, nothing granted', { folders: [folder('f')] }, [], 'off'],
    ['all documents by their own rules, folder not', { folders: [folder('f')], documents: [doc('x', { folder_id: 'f' })] }, [{ kind: 'doc', node_id: 'x', allow: true }], 'some'],
    ['all_agents document in an ungranted folder', { folders: [folder('f')], documents: [doc('x', { folder_id: 'f', all_agents: true }), doc('y', { folder_id: 'f' })] }, [], 'some'],
    ['folder granted by all_agents', { folders: [folder('f', { all_agents: true })], documents: [doc('x', { folder_id: 'f' })] }, [], 'on'],
  ] as [string, Partial<KnTree>, AccessRule[], string][])('tick state: %s', (_name, tree, rules, state) => {
    expect(new Access(index(tree), rules).tickOf({ kind: 'folder', id: 'f' })).toBe(state);
  });

  it('rules of nodes gone from the tree are pruned', () => {
    const ix = index({ folders: [folder('kept')] });
    expect(pruneRules(ix, [{ kind: 'folder', node_id: 'kept', allow: true }, { kind: 'folder', node_id: 'gone', allow: true }, { kind: 'doc', node_id: 'gone', allow: false }])).toEqual([
      { kind: 'folder', node_id: 'kept', allow: true },
    ]);
  });
});

describe('the agent editor knowledge panel', () => {
  function panelProps(agent: AgentInput, update: EditorPartProps['update']): EditorPartProps {
    return { agentId: 'ag1', agent, saved: agent, update, errors: {}, preview: {} as EditorPartProps['preview'], numbers: [], go: () => {} };
  }

  it('reads the rules against the tree; a deleted folder drops its rules at the next tree load', async () => {
    const b = installBridge();
    let tree: KnTree = fiveDocs;
    b.on('knowledge_tree', () => tree);
    let agent: AgentInput = { ...(blankAgent as unknown as AgentInput), knowledge_access: [{ kind: 'folder', node_id: 'prices', allow: true }, { kind: 'doc', node_id: 'c', allow: false }] };
    const updates: AgentInput[] = [];
    const update: EditorPartProps['update'] = (change) => {
      agent = change(agent);
      updates.push(agent);
    };
    const m = await mount(<KnowledgePanel {...panelProps(agent, update)} />);
    expect(m.container.textContent).toContain('Searches 4 documents (1 exception).');
    expect(m.container.textContent).toContain('Prices · whole folder');
    expect(updates).toEqual([]);

    tree = { ...fiveDocs, folders: [], documents: [] };
    await act(async () => b.emit('data:changed', { entity: 'documents' }));
    await settle();
    expect(updates.at(-1)?.knowledge_access).toEqual([]);
    expect(updates.at(-1)?.knowledge_doc_ids).toEqual([]);
    m.unmount();
  });

  it('the picker stores the pruned rules and the granted ids', async () => {
    const b = installBridge();
    b.on('knowledge_tree', () => fiveDocs);
    let agent: AgentInput = { ...(blankAgent as unknown as AgentInput), knowledge_access: [] };
    const m = await mount(<KnowledgePanel {...panelProps(agent, (c) => (agent = c(agent)))} />);
    expect(m.container.textContent).toContain("The agent doesn't use any documents.");
    await click(byText(m.container, 'Choose documents')!);
    const dialog = document.querySelector('[role="dialog"]')!;
    await click(dialog.querySelector('input[aria-label="Prices"]')!);
    await click(dialog.querySelector('input[aria-label="e"]')!);
    await click(byText(dialog, 'Save (4)')!);
    expect(agent.knowledge_access).toEqual([{ kind: 'folder', node_id: 'prices', allow: true }, { kind: 'doc', node_id: 'e', allow: false }]);
    expect(agent.knowledge_doc_ids).toEqual(['a', 'b', 'c', 'd']);
    m.unmount();
  });
});

describe('adding, naming and moving', () => {
  it('accepts only the listed extensions, in any case', () => {
    expect(splitAccepted(['/a/x.PDF', '/a/y.exe', '/a/z.markdown', '/a/noext', '/a/w.Docx', '/a/.txt.bin'])).toEqual({
      accepted: ['/a/x.PDF', '/a/z.markdown', '/a/w.Docx'],
      skipped: 3,
    });
  });

  it('names a new document with the smallest free number from 2', () => {
    const numbered = (n: number) => `New document ${n}`;
    expect(freeDocName([], 'New document', numbered)).toBe('New document');
    expect(freeDocName(['New document', 'New document 2'], 'New document', numbered)).toBe('New document 3');
    expect(freeDocName(['New document', 'New document 3'], 'New document', numbered)).toBe('New document 2');
  });

  it.each([
    ['https://example.com/prices', true],
    ['http://a.b', true],
    ['ftp://example.com', false],
    ['https://localhost', false],
    ['example.com', false],
    ['https://exa mple.com', false],
  ])('page address %s: %s', (url, ok) => {
    expect(isPageAddress(url)).toBe(ok);
  });

  it('a folder never goes into itself or beneath itself; nodes already there are left out', () => {
    const ix = index({ folders: [folder('a'), folder('b', { parent_id: 'a' }), folder('c')], documents: [doc('d', { folder_id: 'c' })] });
    expect(planMove(ix, [{ kind: 'folder', id: 'a' }], 'b')).toEqual({ refused: true });
    expect(planMove(ix, [{ kind: 'folder', id: 'a' }], 'a')).toEqual({ refused: true });
    expect(planMove(ix, [{ kind: 'doc', id: 'd' }, { kind: 'folder', id: 'b' }], 'c')).toEqual({ refused: false, nodes: [{ kind: 'folder', id: 'b' }] });
    expect(planMove(ix, [{ kind: 'folder', id: 'c' }], null)).toEqual({ refused: false, nodes: [] });
  });

  it('"Move to…" is one listbox of focusable options named like the dialog: arrows skip the folder itself, Enter moves there', async () => {
    const ix = index({ folders: [folder('a', { name: 'A' }), folder('b', { name: 'B', parent_id: 'a' }), folder('c', { name: 'C' })], documents: [doc('d', { name: 'Orar' })] });
    for (const [nodes, name] of [[[{ kind: 'doc', id: 'd' }], 'Move “Orar” to…'], [[{ kind: 'doc', id: 'd' }, { kind: 'folder', id: 'c' }], 'Move 2 items to…']] as const) {
      const m = await mount(<MoveDialog index={ix} nodes={[...nodes]} onMove={async () => true} onClose={() => {}} />);
      expect(document.querySelector('[role="dialog"] h2')!.textContent).toBe(name);
      expect(document.querySelector('[role="listbox"]')!.getAttribute('aria-label')).toBe(name);
      m.unmount();
    }
    const moved: (string | null)[] = [];
    const m = await mount(<MoveDialog index={ix} nodes={[{ kind: 'folder', id: 'a' }]} onMove={async (to) => (moved.push(to), true)} onClose={() => {}} />);
    const box = document.querySelector('[role="listbox"]')!;
    const options = Array.from(box.children) as HTMLElement[];
    expect(options.map((o) => [o.getAttribute('role'), o.textContent])).toEqual([
      ['option', 'All documents (top level)'],
      ['option', 'A (itself)'],
      ['option', 'B (itself)'],
      ['option', 'C'],
    ]);
    // the first option takes focus, and it is the only Tab stop
    expect(document.activeElement).toBe(options[0]);
    expect(options.map((o) => o.tabIndex)).toEqual([0, -1, -1, -1]);
    await key(options[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(options[3]);
    expect(options[3].getAttribute('aria-selected')).toBe('true');
    await key(options[3], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(options[0]);
    await key(options[0], { key: 'End' });
    await key(options[3], { key: 'Enter' });
    expect(moved).toEqual(['c']);
    m.unmount();
  });

  it('search matches names and tags with accents and case ignored, plus content hits', () => {
    const ix = index({ folders: [folder('p', { name: 'Prețuri' })], documents: [doc('x', { name: 'Orar', tags: ['PREȚ'] }), doc('y', { name: 'Other' }), doc('z', { name: 'Zed' })] });
    const m = matchNodes(ix, ' pret ', 'ro-RO', ['z']);
    expect(m.folders.map((f) => f.id)).toEqual(['p']);
    expect(m.docs.map((d) => d.id)).toEqual(['x', 'z']);
  });
});

describe('knowledge page', () => {
  function pageBridge(tree: KnTree = fiveDocs): FakeBridge {
    const b = installBridge();
    b.on('knowledge_tree', () => tree)
      .on('knowledge_stats', () => ({ embedding_model: 'bge-m3', documents: tree.documents.length, chunks: 9 }))
      .on('agent_list', () => [])
      .on('knowledge_find', () => [])
      .on('doc_add_files', ({ paths }) => ({ added: (paths as string[]).length }))
      .on('doc_create', () => ({ id: 'new1', name: 'x' }))
      .on('doc_content', () => ({ doc: doc('new1'), text: '', editable: true }))
      .on('knowledge_move', () => null);
    return b;
  }

  it("the tree's foot counts documents and chunks in each language's plural forms", async () => {
    const cases: [string, number, number, string][] = [
      ['en', 1, 1, '1 document · 1 chunk'],
      ['en', 2, 14, '2 documents · 14 chunks'],
      ['ro', 1, 1, '1 document · 1 fragment'],
      ['ro', 3, 20, '3 documente · 20 de fragmente'],
      ['it', 1, 1, '1 documento · 1 frammento'],
      ['it', 0, 5, '0 documenti · 5 frammenti'],
      ['es', 1, 1, '1 documento · 1 fragmento'],
      ['es', 4, 2, '4 documentos · 2 fragmentos'],
    ];
    const b = pageBridge();
    for (const [lang, documents, chunks, line] of cases) {
      switchLanguage(lang);
      b.on('knowledge_stats', () => ({ embedding_model: 'bge-m3', documents, chunks }));
      const m = await mount(<KnowledgePage />);
      const foot = Array.from(m.container.querySelectorAll('.kn-tree-foot div')).map((d) => d.textContent);
      expect(foot, lang).toContain(line);
      m.unmount();
    }
    switchLanguage('en');
  });

  it('files dropped from outside: the PDF is added to the open folder, the .exe is counted as skipped', async () => {
    window.location.hash = '#/knowledge?f=prices';
    const b = pageBridge();
    const m = await mount(<KnowledgePage />);
    await act(async () => b.emit('drag:files', { kind: 'enter', paths: [], position: { x: 1, y: 1 } }));
    expect(m.container.textContent).toContain('Drop to add to “Prices”');
    await act(async () => b.emit('drag:files', { kind: 'drop', paths: ['/home/ana/list.pdf', '/home/ana/setup.exe'], position: { x: 1, y: 1 } }));
    await settle();
    expect(b.called('doc_add_files').map((c) => c.args)).toEqual([{ paths: ['/home/ana/list.pdf'], folder_id: 'prices' }]);
    expect(toastTexts()).toContain('1 file skipped: only PDF, DOCX, TXT, CSV and Markdown are accepted.');
    expect(toastTexts()).toContain('1 document added to “Prices”. Indexing runs locally.');
    m.unmount();
  });

  it('a one-character search matches names only and never calls the content search; two characters do after 250 ms', async () => {
    vi.useFakeTimers();
    const b = pageBridge();
    b.on('knowledge_find', () => [{ doc_id: 'e', snippet: '…a line inside…' }]);
    const m = await mount(<KnowledgePage />);
    const box = m.container.querySelector('input[type="search"]') as HTMLInputElement;
    await typeInto(box, 'b');
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(b.called('knowledge_find')).toEqual([]);
    expect(m.container.textContent).toContain('Results for “b”');
    await typeInto(box, 'zz');
    await act(async () => void vi.advanceTimersByTime(249));
    expect(b.called('knowledge_find')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(1));
    await settle();
    expect(b.called('knowledge_find').map((c) => c.args)).toEqual([{ query: 'zz' }]);
    expect(m.container.textContent).toContain('…a line inside…');
    m.unmount();
  });

  it('a folder dropped on its own subfolder is refused before any command', async () => {
    const b = pageBridge();
    window.location.hash = '#/knowledge?f=prices';
    const m = await mount(<KnowledgePage />);
    const sub = m.container.querySelector('[data-node="folder:old"]')!;
    await act(async () => {
      sub.dispatchEvent(dropEvent('drop', { [NODES_MIME]: JSON.stringify([{ kind: 'folder', id: 'prices' }]) }));
    });
    await settle();
    expect(b.called('knowledge_move')).toEqual([]);
    expect(toastTexts()).toContain("A folder can't be moved into itself.");
    await act(async () => {
      sub.dispatchEvent(dropEvent('drop', { [NODES_MIME]: JSON.stringify([{ kind: 'doc', id: 'a' }]) }));
    });
    await settle();
    expect(b.called('knowledge_move').map((c) => c.args)).toEqual([{ nodes: [{ kind: 'doc', id: 'a' }], folder_id: 'old' }]);
    expect(toastTexts()).toContain('1 item moved to “Old”.');
    m.unmount();
  });

  it('"New document" next to "New document" and "New document 2" creates "New document 3" and opens it', async () => {
    const tree: KnTree = { folders: [folder('f', { name: 'F' })], documents: [doc('n1', { name: 'New document', folder_id: 'f' }), doc('n2', { name: 'New document 2', folder_id: 'f' })] };
    const b = pageBridge(tree);
    window.location.hash = '#/knowledge?f=f';
    const m = await mount(<KnowledgePage />);
    await click(byText(m.container.querySelector('.page-header')!, 'New document')!);
    expect(b.called('doc_create').map((c) => c.args)).toEqual([{ name: 'New document 3', folder_id: 'f', content: '# New document 3\n\n' }]);
    expect(window.location.hash).toBe('#/knowledge?f=f&d=new1');
    m.unmount();
  });

  it('an unknown folder in the address returns to the top level', async () => {
    pageBridge();
    window.location.hash = '#/knowledge?f=gone';
    const m = await mount(<KnowledgePage />);
    await settle();
    expect(window.location.hash).toBe('#/knowledge');
    expect(m.container.textContent).toContain('All documents');
    m.unmount();
  });

  it('a long folder and a long tree are drawn whole in name order; a reloaded tree is searched by its new names', async () => {
    const tops = Array.from({ length: 40 }, (_, i) => folder(`t${i}`, { name: `Top ${i}`, sort: i }));
    const docs = Array.from({ length: 45 }, (_, i) => doc(`d${45 - i}`, { name: `Doc ${45 - i}`, folder_id: 't0' }));
    let tree: KnTree = { folders: tops, documents: docs, trash_count: 0 };
    const b = pageBridge(tree);
    b.on('knowledge_tree', () => tree);
    window.location.hash = '#/knowledge?f=t0';
    const m = await mount(<KnowledgePage />);
    await settle();
    const names = () => Array.from(m.container.querySelectorAll('.kn-rows .kn-row-name')).map((x) => x.textContent);
    expect(names()).toEqual(Array.from({ length: 45 }, (_, i) => `Doc ${i + 1}`));
    expect(m.container.querySelectorAll('[role="tree"] > [role="treeitem"]')).toHaveLength(40);
    const box = m.container.querySelector('input[type="search"]') as HTMLInputElement;
    await typeInto(box, 'doc 4');
    expect(names()).toEqual(['Doc 4', 'Doc 40', 'Doc 41', 'Doc 42', 'Doc 43', 'Doc 44', 'Doc 45']);
    tree = { ...tree, documents: docs.map((d) => (d.id === 'd4' ? { ...d, name: 'Ärmel' } : d)) };
    await act(async () => b.emit('data:changed', { entity: 'documents' }));
    await settle();
    await typeInto(box, 'arm');
    expect(names()).toEqual(['Ärmel']);
    m.unmount();
  });

  it('an empty knowledge base says so', async () => {
    pageBridge({ folders: [], documents: [], trash_count: 0 });
    const m = await mount(<KnowledgePage />);
    expect(m.container.textContent).toContain('No documents yet');
    expect(m.container.textContent).toContain('Write a document (prices, opening hours, FAQs) or upload files, then choose which agents use them.');
    m.unmount();
  });

  it('the tree while it loads, when it fails ("Retry" reads it again), and an empty folder', async () => {
    const b = pageBridge();
    let answer: (t: KnTree) => void = () => undefined;
    b.on('knowledge_tree', () => new Promise((res) => { answer = res; }));
    const m = await mount(<KnowledgePage />);
    expect(m.container.textContent).toContain('Loading documents…');
    await act(async () => answer({ ...fiveDocs }));
    b.on('knowledge_tree', () => { throw { code: 'db', message: 'disk I/O error' }; });
    await act(async () => b.emit('data:changed', { entity: 'documents', id: null }));
    await settle();
    // a failed reload keeps the tree there is
    expect(m.container.textContent).not.toContain("The documents couldn't be loaded");
    m.unmount();

    window.location.hash = '#/knowledge?f=old';
    const m2 = await mount(<KnowledgePage />);
    await settle();
    expect(m2.container.querySelector('.load-error-title')?.textContent).toBe("The documents couldn't be loaded");
    expect(m2.container.textContent).toContain('disk I/O error');
    b.on('knowledge_tree', () => ({ ...fiveDocs, documents: [] }));
    await click(byText(m2.container, 'Retry')!);
    await settle();
    expect(m2.container.textContent).toContain('This folder is empty');
    expect(m2.container.textContent).toContain('Create a document here, drag files into the window or move documents into it.');
    m2.unmount();
  });

  it('the tree\'s folder button is named by its text alone in every language; the plus beside it is hidden', async () => {
    // The name a screen reader reads: the text without the parts hidden from it.
    const spokenName = (el: Element): string => {
      const copy = el.cloneNode(true) as Element;
      copy.querySelectorAll('[aria-hidden="true"]').forEach((x) => x.remove());
      return (copy.getAttribute('aria-label') ?? copy.textContent ?? '').replace(/\s+/g, ' ').trim();
    };
    for (const [lang, name] of [['ro', 'Dosar nou'], ['en', 'New folder'], ['it', 'Nuova cartella'], ['es', 'Carpeta nueva']]) {
      switchLanguage(lang);
      pageBridge();
      const m = await mount(<KnowledgePage />);
      const button = m.container.querySelector('.kn-tree-new')!;
      expect(spokenName(button)).toBe(name);
      expect(button.textContent).toContain('+');
      m.unmount();
    }
  });
});

describe('markdown edits', () => {
  const at = (text: string, start = text.length, end = start) => ({ text, start, end });

  it.each([
    ['h2 on "## " lines removes it', '## a\n## b', 'h2', 'a\nb'],
    ['h1 on "## " lines replaces it by "# "', '## a\n## b', 'h1', '# a\n# b'],
    ['bullets replace numbers', '1. a\n2) b', 'bullet', '- a\n- b'],
    ['numbers count from 1', '- a\n* b\nc', 'numbered', '1. a\n2. b\n3. c'],
    ['numbered lines already counted lose their numbers', '1. a\n2. b', 'numbered', 'a\nb'],
    ['h3 over mixed lines', '# a\nb', 'h3', '### a\n### b'],
  ] as [string, string, LinePrefix, string][])('line prefixes: %s', (_name, text, kind, expected) => {
    const e = togglePrefix(at(text, 0, text.length), kind);
    expect(applyEdit(text, e)).toBe(expected);
    expect([e.selStart, e.selEnd]).toEqual([0, expected.length]);
  });

  it('Enter after "3) item" starts "4) "; after an empty "- " the marker goes; task boxes carry on', () => {
    const a = continueList(at('1) one\n3) item'))!;
    expect(applyEdit('1) one\n3) item', a)).toBe('1) one\n3) item\n4) ');
    const b = continueList(at('x\n- '))!;
    expect(applyEdit('x\n- ', b)).toBe('x\n');
    const c = continueList(at('  - [x] done'))!;
    expect(applyEdit('  - [x] done', c)).toBe('  - [x] done\n  - [ ] ');
    expect(continueList(at('plain'))).toBeNull();
    expect(continueList(at('- a', 0, 3))).toBeNull();
  });

  it('wraps, links, tables and code blocks with block spacing', () => {
    const w = wrap(at('say hi', 4, 6), '**', 'bold text');
    expect([applyEdit('say hi', w), w.selStart, w.selEnd]).toEqual(['say **hi**', 6, 8]);
    const l = link(at('', 0), 'text');
    expect(applyEdit('', l).slice(l.selStart, l.selEnd)).toBe('https://');
    expect(applyEdit('ab', table(at('ab', 1), 'Column', 'Text'))).toBe('a\n\n| Column | Column |\n| --- | --- |\n| Text | Text |\nb');
    expect(applyEdit('x\n', insertBlock(at('x\n'), 'B', 0))).toBe('x\n\nB\n');
    expect(applyEdit('x\n\n', insertBlock(at('x\n\n'), 'B', 0))).toBe('x\n\nB\n');
    expect(applyEdit('', code(at(''), 'code'))).toBe('```\ncode\n```\n');
    expect(applyEdit('a b', code(at('a b', 2, 3), 'code'))).toBe('a `b`');
    expect(wordCount("It's a well-known 2026 fact — ok")).toBe(6);
    // The same count as the word pattern, also on joiners at a word's edges,
    // letters beyond the BMP, a lone surrogate and non-Latin scripts.
    const WORD = /[\p{L}\p{N}][\p{L}\p{N}'’-]*/gu;
    for (const text of ['', "'-’", "-a- 'b' c’d ’e", 'Prețuri: tuns 50 lei, vopsit—120', '𝐀𝐁 x𝟙 🙂 ok', 'a\ud800b \udc00c', 'Ελλάδα 東京 ١٢٣ x_y a.b', '  \n\t#  '])
      expect(wordCount(text)).toBe(text.match(WORD)?.length ?? 0);
  });
});

describe('document editor', () => {
  function editorBridge(text = '# Doc\n'): FakeBridge {
    const b = installBridge();
    let stored = text;
    b.on('doc_content', () => ({ doc: doc('d1', { name: 'Doc' }), text: stored, editable: true }));
    b.on('doc_save', ({ content }) => {
      stored = content as string;
      return { status: 'indexed', error: null };
    });
    return b;
  }
  const props = { docId: 'd1', location: 'Prices', fullScreen: false, onFullScreen: () => {}, onClose: () => {}, onDetails: () => {}, onOpenDoc: () => {} };

  it('five seconds of typing make one save, 1200 ms after the last key', async () => {
    vi.useFakeTimers();
    const b = editorBridge();
    const m = await mount(<DocEditor {...props} />);
    const area = m.container.querySelector('textarea')!;
    let text = '# Doc\n';
    for (let i = 0; i < 25; i++) {
      text += 'x';
      await setText(area, text);
      await act(async () => void vi.advanceTimersByTime(200));
    }
    expect(b.called('doc_save')).toEqual([]);
    expect(m.container.textContent).toContain('Unsaved changes');
    await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS - 200));
    await settle();
    expect(b.called('doc_save').map((c) => c.args)).toEqual([{ id: 'd1', content: text, manual: false }]);
    expect(m.container.textContent).toContain('Saved');
    m.unmount();
  });

  it('Ctrl+S saves with a version; Enter continues a numbered list through the text area', async () => {
    const b = editorBridge('');
    const m = await mount(<DocEditor {...props} />);
    const area = m.container.querySelector('textarea')!;
    await setText(area, '3) item');
    await act(async () => {
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    expect(area.value).toBe('3) item\n4) ');
    await act(async () => {
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    });
    await settle();
    expect(b.called('doc_save').map((c) => c.args)).toEqual([{ id: 'd1', content: '3) item\n4) ', manual: true }]);
    m.unmount();
  });

  // The browser's insert command: it puts the text in at the selection and
  // fires the text area's input event before it returns, as Chromium does.
  function browserInsertCommand(): () => void {
    const had = Object.getOwnPropertyDescriptor(document, 'execCommand');
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    Object.defineProperty(document, 'execCommand', {
      configurable: true,
      value: (command: string, _ui: boolean, value = '') => {
        const el = document.activeElement;
        if (!(el instanceof HTMLTextAreaElement) || (command !== 'insertText' && command !== 'delete')) return false;
        const { selectionStart: from, selectionEnd: to } = el;
        setValue.call(el, el.value.slice(0, from) + (command === 'insertText' ? value : '') + el.value.slice(to));
        el.setSelectionRange(from + value.length, from + value.length);
        el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: command === 'insertText' ? 'insertText' : 'deleteContent' }));
        return true;
      },
    });
    return () => (had ? Object.defineProperty(document, 'execCommand', had) : delete (document as { execCommand?: unknown }).execCommand);
  }

  const LINE = 'We open at nine on weekdays.';
  it.each([
    ['Bold', 'We **open** at nine on weekdays.', 'open'],
    ['Italic', 'We *open* at nine on weekdays.', 'open'],
    ['Link', 'We [open](https://) at nine on weekdays.', 'https://'],
    ['Bulleted list', '- We open at nine on weekdays.', '- We open at nine on weekdays.'],
    ['Numbered list', '1. We open at nine on weekdays.', '1. We open at nine on weekdays.'],
    ['H2', '## We open at nine on weekdays.', '## We open at nine on weekdays.'],
    ['Table', 'We \n\n| Column | Column |\n| --- | --- |\n| Text | Text |\n at nine on weekdays.', ''],
    ['Code', 'We `open` at nine on weekdays.', 'open'],
  ])('%s through the browser\'s insert command changes the text once, and that is what is saved', async (button, expected, selected) => {
    vi.useFakeTimers();
    const restore = browserInsertCommand();
    try {
      const b = editorBridge(LINE);
      const m = await mount(<DocEditor {...props} />);
      const area = m.container.querySelector('textarea')!;
      area.focus();
      area.setSelectionRange(3, 7);
      const control = Array.from(m.container.querySelectorAll<HTMLButtonElement>('.kn-toolbar button')).find((el) => (el.getAttribute('aria-label') ?? el.textContent) === button)!;
      await click(control);
      expect(area.value).toBe(expected);
      expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe(selected);
      await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS));
      await settle();
      expect(b.called('doc_save').map((c) => c.args.content)).toEqual([expected]);
      m.unmount();
    } finally {
      restore();
    }
  });

  it('Ctrl+B in the text through the browser\'s insert command bolds the selection once', async () => {
    const restore = browserInsertCommand();
    try {
      editorBridge(LINE);
      const m = await mount(<DocEditor {...props} />);
      const area = m.container.querySelector('textarea')!;
      area.focus();
      area.setSelectionRange(3, 7);
      await key(area, { key: 'b', ctrlKey: true });
      expect(area.value).toBe('We **open** at nine on weekdays.');
      expect([area.selectionStart, area.selectionEnd]).toEqual([5, 9]);
      m.unmount();
    } finally {
      restore();
    }
  });

  it('reopening a document while its save still runs shows the saved text', async () => {
    const b = installBridge();
    let stored = 'old';
    let release: () => void = () => {};
    b.on('doc_content', () => ({ doc: doc('d1'), text: stored, editable: true }));
    b.on('doc_save', ({ content }) => new Promise((resolve) => {
      release = () => {
        stored = content as string;
        resolve({ status: 'indexed' });
      };
    }));
    const first = await mount(<DocEditor {...props} />);
    await setText(first.container.querySelector('textarea')!, 'new text');
    first.unmount();
    const second = await mount(<DocEditor {...props} />);
    expect(second.container.textContent).toContain('Opening document…');
    await act(async () => release());
    await settle();
    expect(second.container.querySelector('textarea')!.value).toBe('new text');
    expect(b.called('doc_content')).toHaveLength(2);
    second.unmount();
  });

  it('saves of one document never overlap', async () => {
    const order: string[] = [];
    let releaseFirst: () => void = () => {};
    const first = queueSave('d', () => new Promise<void>((r) => (releaseFirst = () => { order.push('first'); r(); })));
    const second = queueSave('d', async () => void order.push('second'));
    await Promise.resolve();
    expect(order).toEqual([]);
    releaseFirst();
    await Promise.all([first, second]);
    expect(order).toEqual(['first', 'second']);
  });
});

describe('the tree after a save', () => {
  // A bridge that answers like the program: the save's change event comes
  // before its answer, the indexing's events after it.
  function savingBridge(): { b: FakeBridge; rows: Map<string, KnDoc> } {
    const b = installBridge();
    const rows = new Map(fiveDocs.documents.map((d) => [d.id, d]));
    b.on('knowledge_tree', () => ({ ...fiveDocs, documents: fiveDocs.documents.map((d) => rows.get(d.id)!) }))
      .on('knowledge_stats', () => ({ embedding_model: null, documents: 5, chunks: 5 }))
      .on('agent_list', () => [])
      .on('doc_content', ({ id }) => ({ doc: rows.get(id as string), text: '# A\n', editable: true }))
      .on('doc_save', ({ id, content }) => {
        const saved = { ...rows.get(id as string)!, size_bytes: (content as string).length, status: 'pending', modified_at: 5_000 };
        rows.set(saved.id, saved);
        b.emit('data:changed', { entity: 'documents', id });
        return saved;
      });
    return { b, rows };
  }

  const indexingFails = (b: FakeBridge, rows: Map<string, KnDoc>, id: string) => {
    rows.set(id, { ...rows.get(id)!, status: 'processing' });
    b.emit('knowledge:progress', { doc_id: id, status: 'processing', progress: 0.02 });
    b.emit('data:changed', { entity: 'documents', id });
    rows.set(id, { ...rows.get(id)!, status: 'error', error: 'No embedding model' });
    b.emit('knowledge:progress', { doc_id: id, status: 'error', error: 'No embedding model' });
    b.emit('data:changed', { entity: 'documents', id });
  };

  it('an autosave and its indexing read the saved row again once, never the whole tree; other changes still do', async () => {
    vi.useFakeTimers();
    const { b, rows } = savingBridge();
    window.location.hash = '#/knowledge?f=prices&d=a';
    const m = await mount(<KnowledgePage />);
    await settle();
    await setText(m.container.querySelector('textarea')!, '# A\nmore');
    await act(async () => void vi.advanceTimersByTime(AUTOSAVE_MS));
    await settle();
    expect(b.called('doc_save')).toHaveLength(1);
    await act(async () => indexingFails(b, rows, 'a'));
    await act(async () => void vi.advanceTimersByTime(ROW_SETTLE_MS));
    await settle();
    expect(b.called('knowledge_tree')).toHaveLength(1);
    expect(b.called('doc_content').map((c) => c.args)).toEqual([{ id: 'a' }, { id: 'a' }]);
    await act(async () => navigate('/knowledge', { query: { f: 'prices' }, replace: true }));
    await settle();
    const row = m.container.querySelector('[data-node="doc:a"]')!;
    expect(row.querySelector('.badge-danger')?.textContent).toBe('error');
    expect(row.querySelector('.badge-danger')?.getAttribute('title')).toBe('No embedding model');
    await act(async () => b.emit('data:changed', { entity: 'documents', id: 'b' }));
    await settle();
    expect(b.called('knowledge_tree')).toHaveLength(2);
    await act(async () => void vi.advanceTimersByTime(1000));
    await act(async () => b.emit('data:changed', { entity: 'documents', id: null }));
    await settle();
    expect(b.called('knowledge_tree')).toHaveLength(3);
    m.unmount();
  });

  function follower(over: Partial<TreeReads> = {}) {
    const reads = { tree: vi.fn(async () => fiveDocs), row: vi.fn(async (id: string) => doc(id, { folder_id: 'prices', size_bytes: 99 })), saving: () => false, ...over };
    const f = new TreeFollow(reads, () => {});
    return { f, reads };
  }
  const sizeOf = (f: TreeFollow, id: string) => f.seq.data?.documents.find((d) => d.id === id)?.size_bytes;

  it.each([
    ['a row gone to the Trash', { row: async (id: string) => doc(id, { folder_id: 'prices', deleted_at: 9 }) }],
    ['a row in a folder the tree does not list', { row: async (id: string) => doc(id, { folder_id: 'gone' }) }],
    ['a row that can no longer be read', { row: async () => Promise.reject({ code: 'not_found', message: 'x' }) }],
  ])('%s makes the whole tree read again', async (_name, over) => {
    vi.useFakeTimers();
    const { f, reads } = follower(over);
    f.load();
    await settle();
    f.saved(doc('a', { folder_id: 'prices' }));
    f.changed('a');
    await act(async () => void vi.advanceTimersByTime(ROW_SETTLE_MS));
    await settle();
    expect(reads.tree).toHaveBeenCalledTimes(2);
    f.stop();
  });

  it('a row read that a whole read overtook is dropped; a row waits while its save runs', async () => {
    vi.useFakeTimers();
    let answer: (d: KnDoc) => void = () => {};
    let saving = true;
    const { f, reads } = follower({ row: vi.fn(() => new Promise<KnDoc>((r) => (answer = r))), saving: () => saving });
    f.load();
    await settle();
    f.changed('a');
    await act(async () => void vi.advanceTimersByTime(ROW_SETTLE_MS * 3));
    expect(reads.row).not.toHaveBeenCalled();
    saving = false;
    await act(async () => void vi.advanceTimersByTime(ROW_SETTLE_MS));
    expect(reads.row).toHaveBeenCalledTimes(1);
    f.reload();
    await settle();
    await act(async () => answer(doc('a', { folder_id: 'prices', size_bytes: 99 })));
    await settle();
    expect(reads.tree).toHaveBeenCalledTimes(2);
    expect(sizeOf(f, 'a')).toBe(10);
    f.stop();
  });

  it('the row a save answers with is put in place at once, in the same order', async () => {
    const { f, reads } = follower();
    f.load();
    await settle();
    f.saved(doc('c', { folder_id: 'prices', size_bytes: 42 }));
    expect(f.seq.data?.documents.map((d) => d.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(sizeOf(f, 'c')).toBe(42);
    expect(withRows(fiveDocs, [doc('zz')]).documents).toEqual(fiveDocs.documents);
    expect(reads.tree).toHaveBeenCalledTimes(1);
    f.stop();
  });
});

describe('details, access and trash', () => {
  it('"#prices, ,2026 " saves two tags; only changed fields are sent', () => {
    expect(parseTags('#prices, ,2026 ')).toEqual(['prices', '2026']);
    expect(detailsPatch({ name: 'A', description: 'd', tags: ['prices'] }, { name: ' A ', description: 'd', tags: '#prices, ,2026 ' })).toEqual({ tags: ['prices', '2026'] });
    expect(detailsPatch({ name: 'A', description: '', tags: [] }, { name: '  ', description: '', tags: '' })).toEqual({});
  });

  function agent(id: string, rules: AccessRule[]): AgentRecord {
    return { ...(blankAgent as unknown as AgentRecord), id, name: id, knowledge_access: rules };
  }

  it('taking one document away from an agent adds one deny rule and the folder reads partial', async () => {
    const b = installBridge();
    b.on('agent_set_knowledge', () => null).on('doc_content', () => ({ doc: doc('c'), text: 'short', editable: true }));
    const ix = index(fiveDocs);
    const m = await mount(<DetailsDialog index={ix} node={{ kind: 'doc', id: 'c' }} agents={[agent('Ana', [{ kind: 'folder', node_id: 'prices', allow: true }])]} onChanged={() => {}} onClose={() => {}} />);
    const box = document.querySelector('input[aria-label="Ana"]') as HTMLInputElement;
    expect(box.checked).toBe(true);
    await click(box);
    expect(b.called('agent_set_knowledge').map((c) => c.args)).toEqual([
      { agent_id: 'Ana', rules: [{ kind: 'folder', node_id: 'prices', allow: true }, { kind: 'doc', node_id: 'c', allow: false }] },
    ]);
    m.unmount();
    const f = await mount(<DetailsDialog index={ix} node={{ kind: 'folder', id: 'prices' }} agents={[agent('Ana', [{ kind: 'folder', node_id: 'prices', allow: true }, { kind: 'doc', node_id: 'c', allow: false }])]} onChanged={() => {}} onClose={() => {}} />);
    expect((document.querySelector('input[aria-label="Ana"]') as HTMLInputElement).indeterminate).toBe(true);
    expect(document.body.textContent).toContain('partial');
    f.unmount();
  });

  it.each([
    ['md', true],
    ['txt', false],
  ])('the pinned length warning for a long %s document: %s', async (kind, shown) => {
    const b = installBridge();
    const long = 'ă'.repeat(7000);
    b.on('doc_content', () => ({ doc: doc('x', { kind }), text: long, editable: kind === 'md' }));
    const ix = index({ documents: [doc('x', { kind })], pinned_max_chars: 6000 });
    const m = await mount(<DetailsDialog index={ix} node={{ kind: 'doc', id: 'x' }} agents={[]} onChanged={() => {}} onClose={() => {}} />);
    expect(document.body.textContent?.includes('The document has 7,000 characters: only the first 6,000 reach the instructions.')).toBe(shown);
    m.unmount();
  });

  it('"Empty Trash" sends no node list; restoring names the place', async () => {
    const b = installBridge();
    b.on('trash_list', () => [{ kind: 'doc', id: 'x', name: 'Menu', doc_kind: 'md', location: 'Prețuri', deleted_at: Date.now(), purge_at: Date.now() + 30 * 86400_000 }])
      .on('trash_purge', () => null)
      .on('trash_restore', () => null);
    const m = await mount(<TrashView onChanged={() => {}} />);
    await click(byText(m.container, 'Restore')!);
    expect(b.called('trash_restore').map((c) => c.args)).toEqual([{ nodes: [{ kind: 'doc', id: 'x' }] }]);
    expect(toastTexts()).toContain('“Menu” was restored to Prețuri.');
    await click(byText(m.container, 'Empty Trash')!);
    await click(byText(document.querySelector('[role="dialog"]')!, 'Delete for good')!);
    expect(b.called('trash_purge').map((c) => c.args)).toEqual([{ nodes: null }]);
    expect(toastTexts()).toContain('Deleted for good.');
    m.unmount();
  });
});
