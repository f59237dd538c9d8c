import { type DragEvent, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { Menu, type MenuItem } from '../../blocks/Menu';
import { LoadError, SearchField, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { chooseFiles } from '../../core/files';
import { useEvent } from '../../core/events';
import { useLoader } from '../../core/loader';
import type { AgentRecord } from '../../core/records';
import { storageGet, storageSet } from '../../core/storage';
import { navigate, useRouteQuery } from '../../frame/router';
import { currentLocale, plural, t, useLanguage } from '../../i18n';
import { ACCEPTED_EXTENSIONS, freeDocName, splitAccepted } from './adding';
import { FolderDialog, LinkDialog } from './AddDialogs';
import { DetailsDialog } from './DetailsDialog';
import { DocEditor } from './DocEditor';
import { targetAt, targetProps } from './dropTargets';
import { agentAccesses } from './knText';
import { KnowledgeTree } from './KnowledgeTree';
import { MoveDialog } from './MoveDialog';
import { NODES_MIME, planMove } from './moving';
import { NodeRows, refOf, type RowItem } from './NodeRows';
import { foldText, matchNodes } from './searchMatch';
import { TestSearchDialog } from './TestSearchDialog';
import { TrashDialog, type TrashMode } from './TrashDialog';
import { TrashView } from './TrashView';
import { useKnowledgeTree } from './treeFollow';
import { TreeIndex } from './treeIndex';
import { nodeKey, nodeOfKey, type KnProgress, type KnStats, type KnTree, type NodeRef } from './types';
import '../../styles/knowledge.css';

export const EXPANDED_KEY = 'corvane.kn.expanded';
export const FIND_DELAY_MS = 250;
const EMPTY_TREE: KnTree = { folders: [], documents: [], trash_count: 0 };

function readExpanded(): Set<string> {
  try {
    const v = JSON.parse(storageGet(EXPANDED_KEY) ?? '[]') as unknown;
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

// The shell's drops of files from outside the window.
export interface DragFiles {
  kind: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

type Dialog =
  | { kind: 'folder'; parent: { id: string; name: string } | null }
  | { kind: 'link' }
  | { kind: 'move'; nodes: NodeRef[] }
  | { kind: 'trash'; nodes: NodeRef[] }
  | { kind: 'details'; node: NodeRef }
  | { kind: 'test' }
  | null;

export function KnowledgePage() {
  const lang = useLanguage();
  const query = useRouteQuery();
  const view = query.get('v');
  const f = query.get('f');
  const d = query.get('d');
  const tree = useKnowledgeTree();
  const stats = useLoader(() => command<KnStats>('knowledge_stats'), [], ['documents']);
  const agentsLoad = useLoader(() => command<AgentRecord[]>('agent_list'), [], ['agents']);
  const agents = useMemo(() => agentsLoad.data ?? [], [agentsLoad.data]);
  // The first tree is drawn at once; a reloaded one (after each save, move
  // or indexing step) in a deferred render that gives way to keys and
  // answers in between, so a large tree never holds the page in one task.
  const shownTree = useDeferredValue(tree.data) ?? tree.data;
  const index = useMemo(() => new TreeIndex(shownTree ?? EMPTY_TREE, currentLocale()), [shownTree, lang]);
  const accesses = useMemo(() => agentAccesses(index, agents), [index, agents]);
  const [progress, setProgress] = useState<Record<string, KnProgress>>({});
  const [expanded, setExpanded] = useState<Set<string>>(readExpanded);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const lastClicked = useRef<string | null>(null);
  const [search, setSearch] = useState('');
  const [hits, setHits] = useState<{ q: string; docs: Record<string, string> } | null>(null);
  const [finding, setFinding] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [fullScreen, setFullScreen] = useState(false);
  const [dropNote, setDropNote] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const loaded = shownTree !== undefined;
  const openFolder = f && index.folders.has(f) ? f : null;
  const openDoc = d ? index.docs.get(d) : undefined;
  const trashOpen = view === 'trash';

  // Every reload of the tree clears the stored progress.
  useEffect(() => setProgress({}), [shownTree]);

  useEffect(() => {
    if (loaded) performance.mark('knowledge:rows');
  }, [loaded, f, view]);

  const go = useCallback((place: { f?: string | null; d?: string | null; v?: string | null }, replace = false) => {
    setSelected(new Set());
    lastClicked.current = null;
    navigate('/knowledge', { query: { v: place.v ?? null, f: place.f ?? null, d: place.d ?? null }, replace });
  }, []);

  // A folder the tree no longer holds: back to the top level.
  useEffect(() => {
    if (loaded && f && !index.folders.has(f)) go({}, true);
  }, [loaded, f, index, go]);

  const storeExpanded = (next: Set<string>) => {
    setExpanded(next);
    storageSet(EXPANDED_KEY, JSON.stringify(Array.from(next)));
  };

  // Opening a folder expands its whole path.
  useEffect(() => {
    if (!openFolder) return;
    const path = index.path(openFolder).map((x) => x.id);
    if (path.every((id) => expanded.has(id))) return;
    storeExpanded(new Set([...expanded, ...path]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openFolder, index]);

  const toggle = (id: string, open?: boolean) => {
    const next = new Set(expanded);
    const on = open ?? !next.has(id);
    if (on) next.add(id);
    else next.delete(id);
    storeExpanded(next);
  };

  useEvent<KnProgress>('knowledge:progress', (ev) => {
    if (!ev || typeof ev.doc_id !== 'string') return;
    setProgress((p) => ({ ...p, [ev.doc_id]: ev }));
    if (ev.status === 'indexed' || ev.status === 'empty' || ev.status === 'error') tree.changed(ev.doc_id);
  });

  // The content search: from two characters, a moment after the last change,
  // again when the tree reloads; a failure counts as no hits.
  const q = search.trim();
  useEffect(() => {
    if (foldText(q, currentLocale()).length < 2) {
      setHits(null);
      setFinding(false);
      return;
    }
    let live = true;
    setFinding(true);
    const timer = setTimeout(() => {
      command<{ doc_id: string; snippet?: string }[]>('knowledge_find', { query: q })
        .then(
          (list) => {
            if (!live) return;
            const docs: Record<string, string> = {};
            for (const h of list ?? []) if (h && typeof h.doc_id === 'string') docs[h.doc_id] = h.snippet ?? '';
            setHits({ q, docs });
          },
          () => live && setHits({ q, docs: {} }),
        )
        .finally(() => live && setFinding(false));
    }, FIND_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q, shownTree]);

  const searching = q !== '';
  const items: RowItem[] = useMemo(() => {
    if (searching) {
      const contentIds = hits && hits.q === q ? Object.keys(hits.docs) : [];
      const m = matchNodes(index, q, currentLocale(), contentIds);
      return [
        ...m.folders.map((folder) => ({ kind: 'folder' as const, folder })),
        ...m.docs.map((doc) => ({ kind: 'doc' as const, doc, snippet: hits?.q === q ? hits.docs[doc.id] : undefined })),
      ];
    }
    return [
      ...index.subfolders(openFolder).map((folder) => ({ kind: 'folder' as const, folder })),
      ...index.documentsIn(openFolder).map((doc) => ({ kind: 'doc' as const, doc })),
    ];
  }, [searching, index, q, hits, openFolder]);

  const nameOf = (n: NodeRef) => (n.kind === 'folder' ? index.folders.get(n.id)?.name : index.docs.get(n.id)?.name) ?? '';
  const folderName = (id: string | null) => (id ? (index.folders.get(id)?.name ?? '') : '');

  // Adding files: the accepted ones go to the folder, the others are named.
  const addFiles = async (paths: string[], folderId: string | null) => {
    const { accepted, skipped } = splitAccepted(paths);
    if (skipped) toast.info(plural('knowledge.notices.skipped', skipped));
    if (!accepted.length) return;
    setAdding(true);
    try {
      await command('doc_add_files', { paths: accepted, folder_id: folderId });
      toast.success(folderId ? plural('knowledge.notices.addedTo', accepted.length, { folder: folderName(folderId) }) : plural('knowledge.notices.added', accepted.length));
      tree.reload();
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.addFailed') });
    } finally {
      setAdding(false);
    }
  };

  const upload = async () => {
    let paths: string[];
    try {
      paths = await chooseFiles({ title: t('knowledge.add.pickerTitle'), multiple: true, filters: [{ name: t('knowledge.add.filter'), extensions: [...ACCEPTED_EXTENSIONS] }] });
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.pickerFailed') });
      return;
    }
    if (paths.length) await addFiles(paths, openFolder);
  };

  useEvent<DragFiles>('drag:files', (ev) => {
    if (!ev || typeof ev !== 'object') return;
    if (ev.kind === 'leave') {
      setDropNote(null);
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const pos = ev.position;
    const under = pos ? targetAt(pos.x / ratio, pos.y / ratio) : undefined;
    const folderId = under === undefined ? openFolder : under;
    if (ev.kind === 'drop') {
      setDropNote(null);
      void addFiles(Array.isArray(ev.paths) ? ev.paths.filter((x) => typeof x === 'string') : [], folderId);
      return;
    }
    setDropNote(t('knowledge.add.dropTo', { name: folderId ? folderName(folderId) : t('knowledge.tree.all') }));
  });

  const newDocument = async () => {
    const taken = index.documentsIn(openFolder).map((x) => x.name);
    const name = freeDocName(taken, t('knowledge.newDoc.name'), (n) => t('knowledge.newDoc.numbered', { n }));
    try {
      const doc = await command<{ id: string }>('doc_create', { name, folder_id: openFolder, content: `# ${name}\n\n` });
      tree.reload();
      go({ f: openFolder, d: doc.id });
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.createFailed') });
    }
  };

  const move = async (nodes: NodeRef[], target: string | null): Promise<boolean> => {
    const plan = planMove(index, nodes, target);
    if (plan.refused) {
      toast.error(t('knowledge.notices.itself'));
      return false;
    }
    if (!plan.nodes.length) return true;
    try {
      await command('knowledge_move', { nodes: plan.nodes, folder_id: target });
      toast.success(target ? plural('knowledge.notices.movedTo', plan.nodes.length, { folder: folderName(target) }) : plural('knowledge.notices.movedTop', plan.nodes.length));
      setSelected(new Set());
      tree.reload();
      return true;
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.moveFailed') });
      return false;
    }
  };

  const trash = async (nodes: NodeRef[], mode: TrashMode): Promise<boolean> => {
    try {
      await command('knowledge_trash', { nodes, mode });
      toast.success(nodes.length === 1 ? t('knowledge.notices.trashedOne', { name: nameOf(nodes[0]) }) : plural('knowledge.notices.trashedMany', nodes.length));
      setSelected(new Set());
      if (openDoc && nodes.some((n) => n.kind === 'doc' && n.id === openDoc.id)) go({ f: openFolder });
      tree.reload();
      return true;
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.trashFailed') });
      return false;
    }
  };

  const reorder = async (folderId: string, step: -1 | 1) => {
    const fo = index.folders.get(folderId);
    if (!fo) return;
    const siblings = index.subfolders(index.parentOf(fo)).map((x) => x.id);
    const i = siblings.indexOf(folderId);
    const j = i + step;
    if (i < 0 || j < 0 || j >= siblings.length) return;
    [siblings[i], siblings[j]] = [siblings[j], siblings[i]];
    try {
      await command('folder_reorder', { ids: siblings });
      tree.reload();
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.reorderFailed') });
    }
  };

  const selectedNodes = Array.from(selected)
    .map(nodeOfKey)
    .filter((x): x is NodeRef => !!x);
  const selectionOr = (n: NodeRef): NodeRef[] => (selected.has(nodeKey(n)) ? selectedNodes : [n]);

  const open = (n: NodeRef) => {
    if (n.kind === 'folder') go({ f: n.id });
    else go({ f: index.docs.get(n.id)?.folder_id ?? openFolder, d: n.id });
  };

  const select = (n: NodeRef, how: 'toggle' | 'range') => {
    const key = nodeKey(n);
    const next = new Set(selected);
    if (how === 'range' && lastClicked.current) {
      const keys = items.map((it) => nodeKey(refOf(it)));
      const a = keys.indexOf(lastClicked.current);
      const b = keys.indexOf(key);
      if (a >= 0 && b >= 0) {
        for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(keys[i]);
        setSelected(next);
        lastClicked.current = key;
        return;
      }
    }
    if (next.has(key)) next.delete(key);
    else next.add(key);
    lastClicked.current = key;
    setSelected(next);
  };

  const drag = (e: DragEvent, n: NodeRef) => {
    const nodes = selectionOr(n);
    e.dataTransfer.setData(NODES_MIME, JSON.stringify(nodes));
    e.dataTransfer.setData('text/plain', nodes.map(nameOf).join('\n'));
    e.dataTransfer.effectAllowed = 'move';
  };

  const convert = async (id: string) => {
    try {
      const doc = await command<{ id: string; name: string }>('doc_convert', { id });
      toast.success(t('knowledge.notices.converted', { name: doc.name }));
      tree.reload();
      go({ f: openFolder, d: doc.id });
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.convertFailed') });
    }
  };

  const menuOf = (item: RowItem): MenuItem[] => {
    if (item.kind === 'folder') {
      const fo = item.folder;
      const siblings = index.subfolders(index.parentOf(fo));
      const pos = siblings.findIndex((x) => x.id === fo.id);
      return [
        { label: t('knowledge.menu.open'), onSelect: () => go({ f: fo.id }) },
        { label: t('knowledge.menu.newFolderHere'), onSelect: () => setDialog({ kind: 'folder', parent: { id: fo.id, name: fo.name } }) },
        { label: t('knowledge.menu.details'), onSelect: () => setDialog({ kind: 'details', node: { kind: 'folder', id: fo.id } }) },
        { label: t('knowledge.menu.moveTo'), onSelect: () => setDialog({ kind: 'move', nodes: [{ kind: 'folder', id: fo.id }] }) },
        { label: t('knowledge.menu.moveUp'), disabled: pos <= 0, onSelect: () => void reorder(fo.id, -1) },
        { label: t('knowledge.menu.moveDown'), disabled: pos < 0 || pos >= siblings.length - 1, onSelect: () => void reorder(fo.id, 1) },
        { label: t('knowledge.menu.deleteFolder'), danger: true, onSelect: () => setDialog({ kind: 'trash', nodes: [{ kind: 'folder', id: fo.id }] }) },
      ];
    }
    const doc = item.doc;
    const out: MenuItem[] = [
      { label: t(doc.kind === 'md' ? 'knowledge.menu.openEdit' : 'knowledge.menu.openExtracted'), onSelect: () => open({ kind: 'doc', id: doc.id }) },
      { label: t('knowledge.menu.details'), onSelect: () => setDialog({ kind: 'details', node: { kind: 'doc', id: doc.id } }) },
      { label: t('knowledge.menu.moveTo'), onSelect: () => setDialog({ kind: 'move', nodes: [{ kind: 'doc', id: doc.id }] }) },
    ];
    if ((progress[doc.id]?.status ?? doc.status) === 'error') {
      out.push({ label: t('knowledge.menu.retry'), onSelect: () => void command('doc_reindex', { id: doc.id }).then(() => tree.reload(), (e) => toast.error(e, { title: t('knowledge.notices.reindexFailed') })) });
    }
    if (doc.kind !== 'md') out.push({ label: t('knowledge.menu.convert'), onSelect: () => void convert(doc.id) });
    out.push({ label: t('knowledge.menu.trash'), danger: true, onSelect: () => setDialog({ kind: 'trash', nodes: [{ kind: 'doc', id: doc.id }] }) });
    return out;
  };

  const rowActions = {
    open,
    select,
    askTrash: (n: NodeRef) => setDialog({ kind: 'trash', nodes: selectionOr(n) }),
    drag,
    dropNodes: (nodes: NodeRef[], target: string | null) => void move(nodes, target),
    menu: menuOf,
  };

  const folder = openFolder ? index.folders.get(openFolder) : undefined;
  const addMenu: MenuItem[] = [
    { label: t('knowledge.add.upload'), description: t('knowledge.add.uploadHint'), onSelect: () => void upload() },
    { label: t('knowledge.add.link'), description: t('knowledge.add.linkHint'), onSelect: () => setDialog({ kind: 'link' }) },
    { label: t('knowledge.actions.newFolder'), onSelect: () => setDialog({ kind: 'folder', parent: folder ? { id: folder.id, name: folder.name } : null }) },
  ];

  let contents;
  if (tree.error !== undefined && !tree.data) {
    contents = <LoadError title={t('knowledge.loadFailed')} error={errorText(tree.error)} onRetry={tree.reload} retryLabel={t('knowledge.loadRetry')} />;
  } else if (!loaded) {
    contents = <p className="page-loading"><Spinner /> {t('knowledge.loading')}</p>;
  } else if (d && !searching) {
    contents = openDoc ? (
      <DocEditor
        key={openDoc.id}
        docId={openDoc.id}
        location={index.location(openDoc.folder_id)}
        fullScreen={fullScreen}
        onFullScreen={setFullScreen}
        onClose={() => go({ f: openDoc.folder_id && index.folders.has(openDoc.folder_id) ? openDoc.folder_id : null })}
        onDetails={(id) => setDialog({ kind: 'details', node: { kind: 'doc', id } })}
        onOpenDoc={(id) => {
          tree.reload();
          go({ f: openFolder, d: id });
        }}
      />
    ) : (
      <div className="empty-state">
        <h2>{t('knowledge.missingDoc.title')}</h2>
        <p>{t('knowledge.missingDoc.text')}</p>
        <button type="button" className="button" onClick={() => go({ f: openFolder })}>{t('knowledge.editor.back')}</button>
      </div>
    );
  } else if (trashOpen && !searching) {
    contents = <TrashView onChanged={tree.reload} />;
  } else {
    const path = index.path(openFolder);
    const empty = !items.length;
    contents = (
      <section className="kn-contents" {...(searching ? {} : targetProps(openFolder, rowActions.dropNodes))} data-testid="knowledge-contents">
        {stats.data && !stats.data.embedding_model ? <p className="warning-note">{t('knowledge.noModelWarning')}</p> : null}
        {searching ? (
          <h2 className="kn-contents-title">{t('knowledge.search.results', { q })}</h2>
        ) : (
          <header className="kn-contents-head">
            <nav className="kn-crumbs" aria-label={t('knowledge.crumbs')}>
              <button type="button" className="link-button" {...targetProps(null, rowActions.dropNodes)} onClick={() => go({})}>{t('knowledge.tree.all')}</button>
              {path.map((p, i) => (
                <span key={p.id}>
                  {' › '}
                  {/* The open folder's own name takes focus when the view it names replaces the one that had it. */}
                  <button
                    type="button"
                    className="link-button"
                    {...targetProps(p.id, rowActions.dropNodes)}
                    {...(i === path.length - 1 ? { 'aria-current': 'page' as const, 'data-view-focus': true } : {})}
                    onClick={() => go({ f: p.id })}
                  >
                    {p.name}
                  </button>
                </span>
              ))}
            </nav>
            {folder ? <Menu items={menuOf({ kind: 'folder', folder }).slice(1)} label={t('knowledge.menu.folderActions', { name: folder.name })} /> : null}
          </header>
        )}
        {!searching && folder?.description ? <p className="muted kn-description">{folder.description}</p> : null}
        {selected.size ? (
          <div className="kn-selection-bar" role="toolbar" aria-label={plural('knowledge.selection.count', selected.size)}>
            <span>{plural('knowledge.selection.count', selected.size)}</span>
            <button type="button" className="button button-small" onClick={() => setDialog({ kind: 'move', nodes: selectedNodes })}>{t('knowledge.menu.moveTo')}</button>
            <button type="button" className="button button-small button-danger" onClick={() => setDialog({ kind: 'trash', nodes: selectedNodes })}>{t('common.actions.delete')}</button>
            <button type="button" className="button button-small" onClick={() => setSelected(new Set(items.map((it) => nodeKey(refOf(it)))))}>{t('knowledge.selection.all')}</button>
            <button type="button" className="icon-button" aria-label={t('knowledge.selection.clear')} onClick={() => setSelected(new Set())}>×</button>
          </div>
        ) : null}
        {empty && searching ? (
          <div className="empty-state">
            <h2>{t('knowledge.search.nothing')}</h2>
            <p>{finding ? t('knowledge.search.alsoInside') : t('knowledge.search.none', { q })}</p>
          </div>
        ) : null}
        {empty && !searching ? (
          <div className="empty-state">
            <h2>{openFolder ? t('knowledge.empty.folderTitle') : t('knowledge.empty.title')}</h2>
            <p>{openFolder ? t('knowledge.empty.folderText') : t('knowledge.empty.text')}</p>
            <div className="empty-actions">
              <button type="button" className="button button-primary" onClick={() => void newDocument()}>{t('knowledge.actions.newDocument')}</button>
              <button type="button" className="button" onClick={() => void upload()}>{t('knowledge.add.upload')}</button>
            </div>
          </div>
        ) : null}
        {!empty ? <NodeRows key={searching ? 'search' : (openFolder ?? '')} items={items} index={index} accesses={accesses} progress={progress} selected={selected} searching={searching} actions={rowActions} /> : null}
      </section>
    );
  }

  const treeCol = loaded ? (
    <KnowledgeTree
      index={index}
      stats={stats.data}
      trashCount={shownTree?.trash_count ?? 0}
      openFolder={openFolder}
      trashOpen={trashOpen}
      expanded={expanded}
      onToggle={toggle}
      onOpen={(id) => go({ f: id })}
      onTrash={() => go({ v: 'trash' })}
      onNewFolder={() => setDialog({ kind: 'folder', parent: null })}
      onTestSearch={() => setDialog({ kind: 'test' })}
      onDropNodes={rowActions.dropNodes}
      onDragNodes={drag}
    />
  ) : null;

  return (
    <div className={`page knowledge-page${fullScreen ? ' is-full' : ''}`}>
      <header className="page-header calls-header">
        <div>
          <h1>{t('knowledge.title')}</h1>
          <p className="page-subtitle">{t('knowledge.subtitle')}</p>
        </div>
        <div className="header-actions">
          <SearchField value={search} onChange={setSearch} label={t('knowledge.search.placeholder')} placeholder={t('knowledge.search.placeholder')} />
          <Menu items={addMenu} label={t('knowledge.add.label')} triggerContent={<>{t('knowledge.add.label')} ▾</>} />
          <button type="button" className="button button-primary" onClick={() => void newDocument()}>{t('knowledge.actions.newDocument')}</button>
        </div>
      </header>
      {dropNote || adding ? <div className="kn-drop-note" role="status">{adding ? t('knowledge.add.adding') : dropNote}</div> : null}
      <div className="kn-layout">
        {treeCol}
        <div className="kn-main">{contents}</div>
      </div>
      {dialog?.kind === 'folder' ? <FolderDialog parent={dialog.parent} onCreated={(pid) => { if (pid) toggle(pid, true); tree.reload(); }} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === 'link' ? <LinkDialog folderId={openFolder} onClose={() => { setDialog(null); tree.reload(); }} /> : null}
      {dialog?.kind === 'move' ? <MoveDialog index={index} nodes={dialog.nodes} onMove={(target) => move(dialog.nodes, target)} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === 'trash' ? <TrashDialog index={index} nodes={dialog.nodes} onConfirm={(mode) => trash(dialog.nodes, mode)} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === 'details' ? <DetailsDialog index={index} node={dialog.node} agents={agents} onChanged={() => { tree.reload(); agentsLoad.reload(); }} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === 'test' ? <TestSearchDialog agents={agents} onClose={() => setDialog(null)} /> : null}
    </div>
  );
}
