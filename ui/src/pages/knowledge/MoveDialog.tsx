import { useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { t } from '../../i18n';
import { forbiddenTargets } from './moving';
import type { TreeIndex } from './treeIndex';
import type { NodeRef } from './types';

export function MoveDialog({ index, nodes, onMove, onClose }: { index: TreeIndex; nodes: NodeRef[]; onMove: (target: string | null) => Promise<boolean>; onClose: () => void }) {
  const [target, setTarget] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const forbidden = forbiddenTargets(index, nodes);
  const choose = async () => {
    if (target === undefined || busy) return;
    setBusy(true);
    const ok = await onMove(target);
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Dialog
      open
      width={480}
      title={nodes.length === 1 ? t('knowledge.move.titleOne') : t('knowledge.move.titleMany')}
      subtitle={t('knowledge.move.note')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-primary" disabled={target === undefined || busy} onClick={() => void choose()}>
            {t('knowledge.move.here')}
          </button>
        </>
      }
    >
      <ul className="kn-move-list" role="listbox" aria-label={t('knowledge.move.titleMany')}>
        <li>
          <button type="button" role="option" aria-selected={target === null} className={`kn-move-entry${target === null ? ' is-current' : ''}`} onClick={() => setTarget(null)}>
            {t('knowledge.move.top')}
          </button>
        </li>
        {index.ordered().map(({ folder, depth }) => {
          const off = forbidden.has(folder.id);
          return (
            <li key={folder.id}>
              <button
                type="button"
                role="option"
                aria-selected={target === folder.id}
                disabled={off}
                className={`kn-move-entry${target === folder.id ? ' is-current' : ''}`}
                style={{ paddingLeft: 12 + (depth + 1) * 16 }}
                onClick={() => setTarget(folder.id)}
              >
                {folder.name}
                {off ? <span className="muted"> {t('knowledge.move.itself')}</span> : null}
              </button>
            </li>
          );
        })}
      </ul>
    </Dialog>
  );
}
