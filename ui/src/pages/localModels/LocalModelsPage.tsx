import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { tabListKeyDown, tabStop } from '../../blocks/tabs';
import { LoadError, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { chooseFiles, showInFolder } from '../../core/files';
import { useEvent } from '../../core/events';
import { formatBytes } from '../../core/format';
import { refreshLocalCatalog, useLocalCatalog, type LocalCatalog } from '../../core/localNames';
import { t, useLanguage } from '../../i18n';
import { HardwareStrip } from './HardwareStrip';
import { LlmServerCard } from './LlmServerCard';
import { ModelRow } from './ModelRow';
import { tabCount } from './modelText';
import { dropProgress, putProgress } from './progressStore';
import { KINDS, type Model, type ModelKind, type ProgressEvent } from './types';
import '../../styles/engines.css';

const ENDED = ['done', 'cancelled', 'error'];

export function LocalModelsPage() {
  useLanguage();
  const held = useLocalCatalog();
  const [failed, setFailed] = useState<unknown>(undefined);
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<ModelKind>('stt');
  const [deleting, setDeleting] = useState<Model | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  const reload = useCallback(async (): Promise<LocalCatalog> => {
    const c = await refreshLocalCatalog();
    if (alive.current) {
      setFailed(c.error ?? undefined);
      setLoading(false);
    }
    return c;
  }, []);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  useEvent<ProgressEvent>('local:progress', (e) => {
    if (!e || typeof e.id !== 'string') return;
    putProgress(e);
    if (!ENDED.includes(e.state)) return;
    void reload().then(() => {
      if (e.state !== 'error') dropProgress(e.id);
    });
    if (e.state === 'done') toast.success(t('localModels.notices.complete'));
  });

  const catalog = held && !held.error ? held : null;
  const models = catalog?.models ?? [];
  const shown = useMemo(() => models.filter((m) => m.kind === tab), [models, tab]);

  useEffect(() => {
    if (shown.length) performance.mark('local-models:rows');
  }, [shown]);

  const download = useCallback(async (m: Model) => {
    try {
      await command('local_download', { id: m.id });
      void reload();
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.downloadFailed', { name: m.name }) });
    }
  }, [reload]);
  const cancel = useCallback(async (m: Model) => {
    try {
      await command('local_cancel', { id: m.id });
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.cancelFailed') });
    }
  }, []);
  const unload = useCallback(async (m: Model) => {
    try {
      await command('local_unload', { id: m.id });
      void reload();
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.unloadFailed') });
    }
  }, [reload]);
  const onDownload = useCallback((m: Model) => void download(m), [download]);
  const onCancel = useCallback((m: Model) => void cancel(m), [cancel]);
  const onUnload = useCallback((m: Model) => void unload(m), [unload]);

  const remove = async () => {
    if (!deleting) return;
    setBusy(true);
    try {
      await command('local_delete', { id: deleting.id });
      toast.success(t('localModels.notices.deleted', { name: deleting.name }));
      dropProgress(deleting.id);
      setDeleting(null);
      void reload();
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.deleteFailed') });
    } finally {
      setBusy(false);
    }
  };

  const importFile = async () => {
    let path: string | undefined;
    try {
      [path] = await chooseFiles({ title: t('localModels.import.title'), filters: [{ name: t('localModels.import.filter'), extensions: ['gguf', 'bin', 'onnx'] }] });
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.importFailed') });
      return;
    }
    if (!path) return;
    try {
      const m = await command<{ name: string; kind: ModelKind }>('local_import_file', { path });
      toast.success(t('localModels.notices.imported', { name: m.name }));
      if (KINDS.includes(m.kind)) setTab(m.kind);
      void reload();
    } catch (e) {
      toast.error(e, { title: t('localModels.notices.importFailed') });
    }
  };

  const reveal = () => {
    if (!catalog?.models_dir) return;
    showInFolder(catalog.models_dir).catch((e) => toast.error(e, { title: t('localModels.notices.folderFailed') }));
  };

  let body;
  if (!catalog && failed !== undefined) {
    body = <LoadError title={t('localModels.catalogFailed')} error={errorText(failed)} onRetry={() => void reload()} />;
  } else if (!catalog || (loading && !models.length)) {
    body = (
      <p className="page-loading">
        <Spinner /> {t('localModels.loading')}
      </p>
    );
  } else {
    body = (
      <>
        <div className="model-tabs" role="tablist" aria-label={t('localModels.tabs.label')} onKeyDown={tabListKeyDown}>
          {KINDS.map((k) => {
            const n = tabCount(models, k);
            const label = t(`localModels.tabs.${k}`);
            return (
              <button key={k} type="button" role="tab" className={`editor-tab${k === tab ? ' active' : ''}`} aria-selected={k === tab} tabIndex={tabStop(k === tab)} data-tab={k} onClick={() => setTab(k)}>
                {n ? t('localModels.tabs.counted', { label, n }) : label}
              </button>
            );
          })}
        </div>
        <div role="tabpanel" aria-label={t(`localModels.tabs.${tab}`)} className="model-panel">
          {tab === 'llm' ? <LlmServerCard /> : null}
          <div className="model-tools">
            <button type="button" className="button" onClick={() => void importFile()}>{t('localModels.import.button')}</button>
          </div>
          {shown.length ? (
            <ul className="model-rows">
              {shown.map((m) => (
                <ModelRow key={m.id} model={m} onDownload={onDownload} onCancel={onCancel} onUnload={onUnload} onDelete={setDeleting} />
              ))}
            </ul>
          ) : (
            <div className="empty-state">
              <h2>{t('localModels.empty.title')}</h2>
              <p>{tab === 'llm' ? t('localModels.empty.llm') : t('localModels.empty.anyKind')}</p>
            </div>
          )}
        </div>
        <footer className="models-footer">
          <span>
            {t('localModels.footer.runtime', { whisper: 'whisper.cpp', piper: 'Piper', llm: 'Ollama / LM Studio', size: formatBytes(catalog.used_bytes ?? 0) })}
          </span>
          <button type="button" className="button button-small" onClick={reveal}>{t('localModels.footer.folder')}</button>
        </footer>
      </>
    );
  }

  return (
    <div className="page local-models-page">
      <header className="page-header">
        <h1>{t('localModels.title')}</h1>
        <p className="page-subtitle">{t('localModels.subtitle')}</p>
      </header>
      <HardwareStrip />
      {body}
      <Confirm
        open={!!deleting}
        title={deleting ? t('localModels.notices.deleteTitle', { name: deleting.name }) : ''}
        message={deleting ? t('localModels.notices.deleteText', { size: formatBytes(deleting.size_bytes ?? 0) }) : ''}
        confirmLabel={t('localModels.notices.deleteConfirm')}
        danger
        busy={busy}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
