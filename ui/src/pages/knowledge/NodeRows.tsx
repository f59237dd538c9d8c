import type { DragEvent, KeyboardEvent, MouseEvent } from 'react';
import { useFirstRows } from '../../blocks/firstRows';
import { Menu, type MenuItem } from '../../blocks/Menu';
import { plural, t } from '../../i18n';
import type { Access } from './access';
import { targetProps } from './dropTargets';
import { agentsLine, docTime, kindBadge, statusBadge } from './knText';
import type { TreeIndex } from './treeIndex';
import { nodeKey, type KnDoc, type KnFolder, type KnProgress, type NodeRef } from './types';
import { Icon } from '../../frame/Icon';

export type RowItem = { kind: 'folder'; folder: KnFolder } | { kind: 'doc'; doc: KnDoc; snippet?: string };

export function refOf(item: RowItem): NodeRef {
  return item.kind === 'folder' ? { kind: 'folder', id: item.folder.id } : { kind: 'doc', id: item.doc.id };
}

export interface RowActions {
  open: (n: NodeRef) => void;
  select: (n: NodeRef, how: 'toggle' | 'range') => void;
  askTrash: (n: NodeRef) => void;
  drag: (e: DragEvent, n: NodeRef) => void;
  dropNodes: (nodes: NodeRef[], target: string | null) => void;
  menu: (item: RowItem) => MenuItem[];
}

export interface RowsProps {
  items: RowItem[];
  index: TreeIndex;
  accesses: Access[];
  progress: Record<string, KnProgress>;
  selected: Set<string>;
  searching: boolean;
  actions: RowActions;
}

function isControl(target: EventTarget | null): boolean {
  return target instanceof Element && !!target.closest('button, input, a, select, textarea, .menu');
}

// More rows than a screen holds; the rest are drawn after the first paint.
const FIRST_ROWS = 20;

export function NodeRows({ items, index, accesses, progress, selected, searching, actions }: RowsProps) {
  const shown = useFirstRows(items, FIRST_ROWS);
  return (
    <ul className="kn-rows" aria-label={t('knowledge.rows.label')}>
      {shown.map((item) => {
        const ref = refOf(item);
        const key = nodeKey(ref);
        const isSel = selected.has(key);
        const name = item.kind === 'folder' ? item.folder.name : item.doc.name;
        const meta: { text: string; title?: string; cls?: string }[] = [];
        if (searching) {
          const loc = index.location(item.kind === 'folder' ? index.parentOf(item.folder) : item.doc.folder_id);
          meta.push({ text: loc || t('knowledge.rows.topLevel') });
        }
        let inactive: boolean;
        if (item.kind === 'folder') {
          meta.push({ text: plural('knowledge.rows.documents', index.docCount(item.folder.id)) });
          inactive = !index.folderActive(item.folder.id);
        } else {
          const d = item.doc;
          const badge = statusBadge(d, progress[d.id]);
          meta.push(badge ? { text: badge.text, title: badge.title, cls: `badge badge-${badge.tone}` } : { text: docTime(d) });
          const agents = agentsLine(accesses, d);
          if (agents) meta.push({ text: agents.text, cls: agents.none ? 'kn-no-agent' : undefined });
          if (d.pinned) meta.push({ text: t('knowledge.rows.pinned'), title: t('knowledge.rows.pinnedTitle') });
          inactive = !index.docActive(d);
        }
        if (inactive) meta.push({ text: t('knowledge.rows.inactive'), cls: 'badge' });
        const onClick = (e: MouseEvent) => {
          if (isControl(e.target)) return;
          if (e.ctrlKey || e.metaKey || e.shiftKey) actions.select(ref, e.shiftKey ? 'range' : 'toggle');
          else actions.open(ref);
        };
        const onKey = (e: KeyboardEvent) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === 'Enter') {
            e.preventDefault();
            actions.open(ref);
          } else if (e.key === ' ') {
            e.preventDefault();
            actions.select(ref, 'toggle');
          } else if (e.key === 'Delete' || (e.key === 'Backspace' && (e.ctrlKey || e.metaKey))) {
            e.preventDefault();
            actions.askTrash(ref);
          }
        };
        const drop = item.kind === 'folder' ? targetProps(item.folder.id, actions.dropNodes) : {};
        return (
          <li
            key={key}
            className={`kn-row${isSel ? ' is-selected' : ''}${inactive ? ' is-inactive' : ''}`}
            data-node={key}
            tabIndex={0}
            draggable
            onClick={onClick}
            onKeyDown={onKey}
            onDragStart={(e) => actions.drag(e, ref)}
            {...drop}
          >
            <input
              type="checkbox"
              className="kn-row-check"
              checked={isSel}
              aria-label={t('knowledge.rows.select', { name })}
              onChange={() => undefined}
              onClick={(e) => {
                e.stopPropagation();
                actions.select(ref, e.shiftKey ? 'range' : 'toggle');
              }}
            />
            <span className="kn-row-icon" aria-hidden="true">
              {item.kind === 'folder' ? <Icon name="folder" size={14} /> : <span className="kn-kind">{kindBadge(item.doc.kind)}</span>}
            </span>
            <div className="kn-row-main">
              <button
                type="button"
                className="kn-row-name"
                title={item.kind === 'folder' ? t('knowledge.rows.openFolder', { name }) : t('knowledge.rows.openDoc', { name })}
                onClick={() => actions.open(ref)}
              >
                {name}
              </button>
              <div className="kn-row-meta muted">
                {meta.map((m, i) => (
                  <span key={i} className={m.cls} title={m.title}>
                    {i > 0 ? <span className="kn-sep"> · </span> : null}
                    {m.text}
                  </span>
                ))}
              </div>
              {item.kind === 'doc' && item.snippet ? <div className="kn-snippet muted">{item.snippet}</div> : null}
            </div>
            <Menu items={actions.menu(item)} label={t('knowledge.rows.actions', { name })} />
          </li>
        );
      })}
    </ul>
  );
}
