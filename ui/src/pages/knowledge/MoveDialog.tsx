import { type KeyboardEvent, useRef, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { t } from '../../i18n';
import { forbiddenTargets } from './moving';
import type { TreeIndex } from './treeIndex';
import type { NodeRef } from './types';

interface Target {
  id: string | null;
  name: string;
  depth: number;
  off: boolean;
}

// The folders to move into as one listbox: its options take focus (one Tab
// stop, the chosen one), Up/Down/Home/End move between them and choose,
// Enter moves there.
export function MoveDialog({ index, nodes, onMove, onClose }: { index: TreeIndex; nodes: NodeRef[]; onMove: (target: string | null) => Promise<boolean>; onClose: () => void }) {
  const [target, setTarget] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const optionRefs = useRef<(HTMLDivElement | null)[]>([]);
  const forbidden = forbiddenTargets(index, nodes);
  const targets: Target[] = [
    { id: null, name: t('knowledge.move.top'), depth: -1, off: false },
    ...index.ordered().map(({ folder, depth }) => ({ id: folder.id, name: folder.name, depth, off: forbidden.has(folder.id) })),
  ];
  const nameOf = (n: NodeRef) => (n.kind === 'folder' ? index.folders.get(n.id)?.name : index.docs.get(n.id)?.name) ?? '';
  const title = nodes.length === 1 ? t('knowledge.move.titleOne', { name: nameOf(nodes[0]) }) : t('knowledge.move.titleMany', { n: nodes.length });

  const moveTo = async (to: string | null | undefined) => {
    if (to === undefined || busy) return;
    setBusy(true);
    const ok = await onMove(to);
    setBusy(false);
    if (ok) onClose();
  };

  const chosen = targets.findIndex((x) => x.id === target);
  const tabStop = chosen >= 0 ? chosen : 0;
  const step = (from: number, by: 1 | -1) => {
    for (let i = from + by; i >= 0 && i < targets.length; i += by) if (!targets[i].off) return i;
    return -1;
  };
  const onKey = (e: KeyboardEvent, i: number) => {
    let to = -1;
    if (e.key === 'ArrowDown') to = step(i, 1);
    else if (e.key === 'ArrowUp') to = step(i, -1);
    else if (e.key === 'Home') to = step(-1, 1);
    else if (e.key === 'End') to = step(targets.length, -1);
    else if (e.key === ' ') {
      e.preventDefault();
      if (!targets[i].off) setTarget(targets[i].id);
      return;
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (!targets[i].off) {
        setTarget(targets[i].id);
        void moveTo(targets[i].id);
      }
      return;
    } else return;
    e.preventDefault();
    if (to < 0) return;
    setTarget(targets[to].id);
    optionRefs.current[to]?.focus();
  };

  return (
    <Dialog
      open
      width={480}
      title={title}
      subtitle={t('knowledge.move.note')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-primary" disabled={target === undefined || busy} onClick={() => void moveTo(target)}>
            {t('knowledge.move.here')}
          </button>
        </>
      }
    >
      <div className="kn-move-list" role="listbox" aria-label={title}>
        {targets.map((x, i) => (
          <div
            key={x.id ?? ''}
            ref={(el) => {
              optionRefs.current[i] = el;
            }}
            role="option"
            tabIndex={i === tabStop ? 0 : -1}
            data-autofocus={i === tabStop || undefined}
            aria-selected={target === x.id}
            aria-disabled={x.off || undefined}
            className={`kn-move-entry${target === x.id ? ' is-current' : ''}`}
            style={x.depth >= 0 ? { paddingLeft: 12 + (x.depth + 1) * 16 } : undefined}
            onClick={() => {
              if (!x.off) setTarget(x.id);
            }}
            onKeyDown={(e) => onKey(e, i)}
          >
            {x.name}
            {x.off ? <span className="muted"> {t('knowledge.move.itself')}</span> : null}
          </div>
        ))}
      </div>
    </Dialog>
  );
}
