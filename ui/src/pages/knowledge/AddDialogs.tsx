import { useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { t } from '../../i18n';
import { isPageAddress } from './adding';

const FOLDER_NAME_MAX = 120;

export function FolderDialog({ parent, onCreated, onClose }: { parent: { id: string; name: string } | null; onCreated: (parentId: string | null) => void; onClose: () => void }) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const create = async () => {
    const clean = name.trim();
    if (!clean || busy) return;
    setBusy(true);
    try {
      await command('folder_create', { name: clean, parent_id: parent?.id ?? null });
      toast.success(t('knowledge.notices.folderCreated', { name: clean }));
      onCreated(parent?.id ?? null);
      onClose();
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.folderFailed') });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      width={440}
      title={parent ? t('knowledge.folderDialog.titleIn', { name: parent.name }) : t('knowledge.folderDialog.title')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-primary" disabled={!name.trim() || busy} onClick={() => void create()}>
            {t('knowledge.folderDialog.create')}
          </button>
        </>
      }
    >
      <label className="row-label" htmlFor="kn-folder-name">{t('knowledge.folderDialog.name')}</label>
      <input
        id="kn-folder-name"
        className="input"
        value={name}
        maxLength={FOLDER_NAME_MAX}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void create();
        }}
      />
    </Dialog>
  );
}

export function LinkDialog({ folderId, onClose }: { folderId: string | null; onClose: () => void }) {
  const [url, setUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const bad = url.trim() !== '' && !isPageAddress(url);
  const add = async () => {
    if (!url.trim() || bad || busy) return;
    setBusy(true);
    try {
      const doc = await command<{ name?: string }>('doc_add_url', { url: url.trim(), folder_id: folderId });
      toast.success(t('knowledge.notices.linkAdded', { name: doc?.name ?? url.trim() }));
      onClose();
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.linkFailed') });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      width={480}
      title={t('knowledge.linkDialog.title')}
      subtitle={t('knowledge.linkDialog.subtitle')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-primary" disabled={!url.trim() || bad || busy} onClick={() => void add()}>
            {t('knowledge.linkDialog.add')}
          </button>
        </>
      }
    >
      <label className="row-label" htmlFor="kn-link-url">{t('knowledge.linkDialog.address')}</label>
      <input
        id="kn-link-url"
        className="input"
        value={url}
        placeholder={t('knowledge.linkDialog.placeholder')}
        aria-invalid={bad || undefined}
        onChange={(e) => setUrl(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void add();
        }}
      />
      {bad ? <div className="row-error" role="alert">{t('knowledge.linkDialog.invalid')}</div> : null}
    </Dialog>
  );
}
