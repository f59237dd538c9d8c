import { memo } from 'react';
import { Badge } from '../../blocks/controls';
import { formatBytes } from '../../core/format';
import { t, useTexts } from '../../i18n';
import { percentText, rowAction, rowError } from './modelText';
import { useProgress } from './progressStore';
import type { Model } from './types';

export interface ModelRowProps {
  model: Model;
  onDownload: (m: Model) => void;
  onCancel: (m: Model) => void;
  onUnload: (m: Model) => void;
  onDelete: (m: Model) => void;
}

// One model of the open tab; it follows its own download events.
export const ModelRow = memo(function ModelRow({ model: m, onDownload, onCancel, onUnload, onDelete }: ModelRowProps) {
  useTexts();
  const event = useProgress(m.id);
  const action = rowAction(m, event);
  const error = rowError(m, event);
  const none = t('common.state.none');
  const deleteButton = (
    <button type="button" className="button button-small" aria-label={t('localModels.row.delete', { name: m.name })} title={t('localModels.row.delete', { name: m.name })} onClick={() => onDelete(m)}>
      {t('common.actions.delete')}
    </button>
  );
  let actionNode;
  switch (action.kind) {
    case 'soon':
      actionNode = <Badge>{t('common.state.comingSoon')}</Badge>;
      break;
    case 'downloading':
      actionNode = (
        <div className="model-progress">
          <div className="model-progress-line">
            <span role="status">{action.verifying ? t('localModels.row.verifying') : t('localModels.row.downloading', { pct: percentText(action.fraction) })}</span>{' '}
            <button type="button" className="button button-small" onClick={() => onCancel(m)}>{t('localModels.row.cancel')}</button>
          </div>
          <div className="meter-bar" role="progressbar" aria-label={t('localModels.row.progress', { name: m.name })} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(action.fraction * 100)}>
            <span style={{ width: `${action.fraction * 100}%` }} />
          </div>
          {action.total ? <span className="muted">{`${formatBytes(action.done ?? 0)} / ${formatBytes(action.total)}`}</span> : null}
        </div>
      );
      break;
    case 'loaded':
      actionNode = (
        <>
          <Badge tone="success">{t('localModels.row.loaded')}</Badge>
          <button type="button" className="button button-small" title={t('localModels.row.unloadTitle')} onClick={() => onUnload(m)}>{t('localModels.row.unload')}</button>
          {deleteButton}
        </>
      );
      break;
    case 'on_disk':
      actionNode = (
        <>
          <Badge tone="success">{t('localModels.row.downloaded')}</Badge>
          {deleteButton}
        </>
      );
      break;
    default:
      actionNode = (
        <button type="button" className="button button-primary button-small" onClick={() => onDownload(m)}>
          {action.retry ? t('localModels.row.retry') : t('localModels.row.download')}
        </button>
      );
  }
  return (
    <li className="card model-row" data-model={m.id}>
      <div>
        <div className="model-name">
          {m.name}
          {m.recommended ? <Badge tone="accent">{t('localModels.row.recommended')}</Badge> : null}
        </div>
        {m.description ? <p className="model-description">{m.description}</p> : null}
        {error ? <p className="model-error" role="alert">{error}</p> : null}
        <dl className="model-facts">
          <div><dt>{t('localModels.row.size')}</dt><dd>{m.size_bytes ? formatBytes(m.size_bytes) : none}</dd></div>
          <div><dt>{t('localModels.row.romanian')}</dt><dd>{m.ro_quality || none}</dd></div>
          <div><dt>{t('localModels.row.speed')}</dt><dd>{m.speed || none}</dd></div>
        </dl>
      </div>
      <div className="model-action">{actionNode}</div>
    </li>
  );
});
