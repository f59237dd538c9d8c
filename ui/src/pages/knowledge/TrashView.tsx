import { useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { Menu } from '../../blocks/Menu';
import { LoadError, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { formatAgo, formatRelativeDate } from '../../core/format';
import { useLoader } from '../../core/loader';
import { plural, t } from '../../i18n';
import { kindBadge } from './knText';
import type { TrashItem } from './types';
import { Icon } from '../../frame/Icon';

export function TrashView({ onChanged }: { onChanged: () => void }) {
  const list = useLoader(() => command<TrashItem[]>('trash_list'), [], ['documents']);
  const [purging, setPurging] = useState<TrashItem | 'all' | null>(null);
  const [busy, setBusy] = useState(false);
  const items = list.data ?? [];

  const restore = async (item: TrashItem) => {
    try {
      await command('trash_restore', { nodes: [{ kind: item.kind, id: item.id }] });
      toast.success(item.location ? t('knowledge.trash.restoredTo', { name: item.name, location: item.location }) : t('knowledge.trash.restored', { name: item.name }));
      list.reload();
      onChanged();
    } catch (e) {
      toast.error(e, { title: t('knowledge.trash.restoreFailed') });
    }
  };

  const purge = async () => {
    if (!purging) return;
    setBusy(true);
    try {
      await command('trash_purge', purging === 'all' ? {} : { nodes: [{ kind: purging.kind, id: purging.id }] });
      toast.success(t('knowledge.trash.purged'));
      setPurging(null);
      list.reload();
      onChanged();
    } catch (e) {
      toast.error(e, { title: t('knowledge.trash.purgeFailed') });
    } finally {
      setBusy(false);
    }
  };

  let body;
  if (list.error !== undefined && !list.data) body = <LoadError title={t('knowledge.trash.loadFailed')} error={errorText(list.error)} onRetry={list.reload} />;
  else if (!list.data) body = <p className="page-loading"><Spinner /> {t('common.state.loading')}</p>;
  else if (!items.length)
    body = (
      <div className="empty-state">
        <h2>{t('knowledge.trash.emptyTitle')}</h2>
        <p>{t('knowledge.trash.emptyText')}</p>
      </div>
    );
  else
    body = (
      <ul className="kn-rows" aria-label={t('knowledge.trash.title')}>
        {items.map((item) => {
          const meta = [item.location ? t('knowledge.trash.from', { location: item.location }) : t('knowledge.trash.fromTop')];
          if (item.kind === 'folder') meta.push(plural('knowledge.rows.documents', item.documents ?? 0));
          meta.push(t('knowledge.trash.deleted', { when: formatAgo(item.deleted_at) }));
          meta.push(t('knowledge.trash.purgeAt', { when: formatRelativeDate(item.purge_at) }));
          return (
            <li key={`${item.kind}:${item.id}`} className="kn-row" data-node={`${item.kind}:${item.id}`}>
              <span className="kn-row-icon" aria-hidden="true">{item.kind === 'folder' ? <Icon name="folder" size={14} /> : <span className="kn-kind">{kindBadge(item.doc_kind)}</span>}</span>
              <div className="kn-row-main">
                <div className="kn-row-name">{item.name}</div>
                <div className="kn-row-meta muted">{meta.join(' · ')}</div>
              </div>
              <button type="button" className="button button-small" onClick={() => void restore(item)}>{t('knowledge.trash.restore')}</button>
              <Menu items={[{ label: t('knowledge.trash.purgeOne'), danger: true, onSelect: () => setPurging(item) }]} label={t('knowledge.rows.actions', { name: item.name })} />
            </li>
          );
        })}
      </ul>
    );

  return (
    <section className="kn-trash" aria-label={t('knowledge.trash.title')}>
      <header className="kn-contents-head">
        <h2>{t('knowledge.trash.title')}</h2>
        {items.length ? (
          <button type="button" className="button button-danger button-small" onClick={() => setPurging('all')}>{t('knowledge.trash.emptyAll')}</button>
        ) : null}
      </header>
      <p className="warning-note">{t('knowledge.trash.note')}</p>
      {body}
      <Confirm
        open={purging !== null}
        danger
        busy={busy}
        title={purging === 'all' ? t('knowledge.trash.emptyAllTitle') : purging ? t('knowledge.trash.purgeTitle', { name: purging.name }) : ''}
        message={t('knowledge.trash.purgeText')}
        confirmLabel={t('knowledge.trash.purgeOne')}
        onConfirm={() => void purge()}
        onCancel={() => setPurging(null)}
      />
    </section>
  );
}
