import type { DragEvent, KeyboardEvent, ReactNode } from 'react';
import { useFirstRows } from '../../blocks/firstRows';
import { Icon } from '../../frame/Icon';
import { formatNumber, plural, t } from '../../i18n';
import { targetProps } from './dropTargets';
import type { TreeIndex } from './treeIndex';
import type { KnStats, NodeRef } from './types';

export interface TreeProps {
  index: TreeIndex;
  stats: KnStats | undefined;
  trashCount: number;
  openFolder: string | null;
  trashOpen: boolean;
  expanded: Set<string>;
  onToggle: (id: string, open?: boolean) => void;
  onOpen: (id: string | null) => void;
  onTrash: () => void;
  onNewFolder: () => void;
  onTestSearch: () => void;
  onDropNodes: (nodes: NodeRef[], target: string | null) => void;
  onDragNodes: (e: DragEvent, node: NodeRef) => void;
}

// More top-level folders than the column shows; the rest follow the first paint.
const FIRST_FOLDERS = 30;

export function KnowledgeTree(p: TreeProps) {
  const { index } = p;
  const top = useFirstRows(index.subfolders(null), FIRST_FOLDERS);
  const row = (id: string, depth: number): ReactNode => {
    const f = index.folders.get(id)!;
    const kids = index.subfolders(id);
    const open = p.expanded.has(id);
    const count = index.docCount(id);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowRight' && kids.length) {
        e.preventDefault();
        p.onToggle(id, true);
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        p.onToggle(id, false);
      }
    };
    return (
      <li key={id} role="treeitem" aria-expanded={kids.length ? open : undefined} aria-selected={p.openFolder === id && !p.trashOpen}>
        <div
          className={`kn-tree-entry${p.openFolder === id && !p.trashOpen ? ' is-current' : ''}${f.active ? '' : ' is-inactive'}`}
          style={{ paddingLeft: 8 + depth * 14 }}
          draggable
          onDragStart={(e) => p.onDragNodes(e, { kind: 'folder', id })}
          {...targetProps(id, p.onDropNodes)}
        >
          <button
            type="button"
            className="kn-twist icon-button"
            aria-label={t(open ? 'knowledge.tree.collapse' : 'knowledge.tree.expand', { name: f.name })}
            tabIndex={-1}
            style={{ visibility: kids.length ? 'visible' : 'hidden' }}
            onClick={() => p.onToggle(id)}
          >
            {open ? '▾' : '▸'}
          </button>
          <button type="button" className="kn-tree-name" onClick={() => p.onOpen(id)} onKeyDown={onKey}>
            <Icon name="folder" size={14} /> {f.name}
          </button>
          <span className="kn-tree-count muted">{count ? formatNumber(count) : ''}</span>
        </div>
        {open && kids.length ? (
          <ul role="group" className="kn-tree-list">
            {kids.map((k) => row(k.id, depth + 1))}
          </ul>
        ) : null}
      </li>
    );
  };
  const model = p.stats?.embedding_model;
  return (
    <nav className="kn-tree card" aria-label={t('knowledge.tree.label')}>
      <div
        className={`kn-tree-entry kn-tree-root${p.openFolder === null && !p.trashOpen ? ' is-current' : ''}`}
        {...targetProps(null, p.onDropNodes)}
      >
        <button type="button" className="kn-tree-name" onClick={() => p.onOpen(null)}>
          {t('knowledge.tree.all')}
        </button>
        <span className="kn-tree-count muted">{formatNumber(index.docs.size)}</span>
      </div>
      <ul role="tree" className="kn-tree-list" aria-label={t('knowledge.tree.folders')}>
        {top.map((f) => row(f.id, 0))}
      </ul>
      <button type="button" className="button button-small kn-tree-new" onClick={p.onNewFolder}>
        <span aria-hidden="true">+</span> {t('knowledge.actions.newFolder')}
      </button>
      <div className={`kn-tree-entry kn-tree-trash${p.trashOpen ? ' is-current' : ''}`}>
        <button type="button" className="kn-tree-name" onClick={p.onTrash}>
          <Icon name="trash" size={14} /> {t('knowledge.trash.title')}
        </button>
        <span className="kn-tree-count muted">{p.trashCount ? formatNumber(p.trashCount) : ''}</span>
      </div>
      <footer className="kn-tree-foot muted">
        <div title={model ? t('knowledge.tree.modelTitle') : undefined}>{model || t('knowledge.tree.noModel')}</div>
        <div>{`${plural('knowledge.tree.statsDocs', p.stats?.documents ?? 0)} · ${plural('knowledge.tree.statsChunks', p.stats?.chunks ?? 0)}`}</div>
        <button type="button" className="link-button" onClick={p.onTestSearch}>
          {t('knowledge.tree.testSearch')}
        </button>
      </footer>
    </nav>
  );
}
