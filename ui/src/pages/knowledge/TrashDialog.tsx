import { useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { plural, t } from '../../i18n';
import type { TreeIndex } from './treeIndex';
import type { NodeRef } from './types';

export type TrashMode = 'all' | 'move_to_parent';

// Asks before nodes go to the trash; with folders among them, whether their
// contents go along or move up one level.
export function TrashDialog({ index, nodes, onConfirm, onClose }: { index: TreeIndex; nodes: NodeRef[]; onConfirm: (mode: TrashMode) => Promise<boolean>; onClose: () => void }) {
  const [mode, setMode] = useState<TrashMode>('all');
  const [busy, setBusy] = useState(false);
  const folders = nodes.filter((n) => n.kind === 'folder');
  const docs = nodes.filter((n) => n.kind === 'doc');
  const nameOf = (n: NodeRef) => (n.kind === 'folder' ? index.folders.get(n.id)?.name : index.docs.get(n.id)?.name) ?? '';
  const inside = new Set<string>();
  for (const f of folders) for (const d of index.documentsUnder(f.id)) inside.add(d.id);
  const title = nodes.length === 1 ? t('knowledge.trashDialog.titleOne', { name: nameOf(nodes[0]) }) : t('knowledge.trashDialog.titleMany', { n: nodes.length });
  const confirm = async () => {
    setBusy(true);
    const ok = await onConfirm(folders.length ? mode : 'all');
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Dialog
      open
      width={500}
      title={title}
      onClose={() => {
        if (!busy) onClose();
      }}
      footer={
        <>
          <button type="button" className="button" disabled={busy} onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-danger" disabled={busy} onClick={() => void confirm()}>
            {t('knowledge.trashDialog.confirm')}
          </button>
        </>
      }
    >
      <p>{t('knowledge.trashDialog.note')}</p>
      {folders.length ? (
        <div className="kn-trash-modes" role="radiogroup">
          <label className="kn-choice">
            <input type="radio" name="kn-trash-mode" checked={mode === 'all'} onChange={() => setMode('all')} />
            <span>
              <strong>{t('knowledge.trashDialog.all')}</strong>
              <span className="row-hint">
                {inside.size
                  ? plural(folders.length === 1 ? 'knowledge.trashDialog.allHintOne' : 'knowledge.trashDialog.allHintMany', inside.size)
                  : t(folders.length === 1 ? 'knowledge.trashDialog.allHintEmptyOne' : 'knowledge.trashDialog.allHintEmptyMany')}
              </span>
            </span>
          </label>
          <label className="kn-choice">
            <input type="radio" name="kn-trash-mode" checked={mode === 'move_to_parent'} onChange={() => setMode('move_to_parent')} />
            <span>
              <strong>{t('knowledge.trashDialog.toParent')}</strong>
              <span className="row-hint">{t('knowledge.trashDialog.toParentHint')}</span>
            </span>
          </label>
          {docs.length ? <p className="row-hint">{plural('knowledge.trashDialog.plusDocs', docs.length)}</p> : null}
        </div>
      ) : null}
    </Dialog>
  );
}
