import { useEffect, useState } from 'react';
import { Confirm, Dialog } from '../../blocks/Dialog';
import { Spinner } from '../../blocks/controls';
import { Markup } from '../../blocks/markup';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { formatAgo, formatBytes } from '../../core/format';
import { t } from '../../i18n';
import type { DocVersion } from './types';

export function VersionsDialog({ docId, onRestored, onClose }: { docId: string; onRestored: () => void; onClose: () => void }) {
  const [versions, setVersions] = useState<DocVersion[] | null>(null);
  const [chosen, setChosen] = useState<DocVersion | null>(null);
  const [text, setText] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    command<DocVersion[]>('doc_versions', { id: docId }).then(
      (v) => live && setVersions(v ?? []),
      (e) => {
        if (!live) return;
        toast.error(e, { title: t('knowledge.versions.loadFailed') });
        setVersions([]);
      },
    );
    return () => {
      live = false;
    };
  }, [docId]);

  const choose = async (v: DocVersion) => {
    setChosen(v);
    setText(null);
    try {
      const r = await command<string | { text: string }>('doc_version_content', { version_id: v.id });
      setText(typeof r === 'string' ? r : (r?.text ?? ''));
    } catch (e) {
      toast.error(e, { title: t('knowledge.versions.loadFailed') });
    }
  };

  const restore = async () => {
    if (!chosen) return;
    setBusy(true);
    try {
      await command('doc_version_restore', { version_id: chosen.id });
      toast.success(t('knowledge.versions.restored'));
      setAsking(false);
      onRestored();
      onClose();
    } catch (e) {
      toast.error(e, { title: t('knowledge.versions.restoreFailed') });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open width={820} title={t('knowledge.versions.title')} subtitle={t('knowledge.versions.subtitle')} onClose={onClose}>
      <div className="kn-versions">
        <ul className="kn-version-list" aria-label={t('knowledge.versions.title')}>
          {versions === null ? <li><Spinner /></li> : null}
          {versions && !versions.length ? (
            <li className="empty-state">
              <strong>{t('knowledge.versions.emptyTitle')}</strong>
              <p>{t('knowledge.versions.emptyText')}</p>
            </li>
          ) : null}
          {(versions ?? []).map((v) => (
            <li key={v.id}>
              <button type="button" className={`kn-version${chosen?.id === v.id ? ' is-current' : ''}`} onClick={() => void choose(v)}>
                <span>{formatAgo(v.created_at)}</span>
                <span className="muted"> · {formatBytes(v.size_bytes)}</span>
                <span className="kn-version-preview muted">{v.preview?.trim() ? v.preview : t('knowledge.versions.emptyPreview')}</span>
              </button>
            </li>
          ))}
        </ul>
        <div className="kn-version-view">
          {!chosen ? <p className="muted">{t('knowledge.versions.choose')}</p> : null}
          {chosen && text === null ? <Spinner /> : null}
          {chosen && text !== null ? (
            <>
              <button type="button" className="button button-primary" onClick={() => setAsking(true)}>{t('knowledge.versions.restore')}</button>
              <Markup text={text} className="kn-preview" />
            </>
          ) : null}
        </div>
      </div>
      <Confirm
        open={asking}
        busy={busy}
        title={t('knowledge.versions.confirmTitle')}
        message={t('knowledge.versions.confirmText', { when: chosen ? formatAgo(chosen.created_at) : '' })}
        confirmLabel={t('knowledge.versions.confirm')}
        onConfirm={() => void restore()}
        onCancel={() => setAsking(false)}
      />
    </Dialog>
  );
}
