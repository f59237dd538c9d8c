import { useEffect, useId, useRef, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { formatNumber, t } from '../../i18n';
import { confirms, deleteNotice, deleteSentences, sizeText } from './logic';
import type { CallDeletePreview, CallDeleteResult, CallSelection } from './types';

export interface DeleteDialogProps {
  selection: CallSelection | null;
  title: string;
  what?: string;
  confirmLabel?: string;
  firm?: boolean;
  people?: boolean;
  onClose: () => void;
  onDone: (result: CallDeleteResult) => void;
}

interface Backups {
  count: number;
  bytes: number;
}

// Counts what a selection deletes, asks (typing the word in the firm form),
// deletes with progress and reports the result.
export function DeleteDialog(props: DeleteDialogProps) {
  if (!props.selection) return null;
  return <OpenDeleteDialog key={JSON.stringify(props.selection)} {...props} selection={props.selection} />;
}

function OpenDeleteDialog({ selection, title, what, confirmLabel, firm, people, onClose, onDone }: DeleteDialogProps & { selection: CallSelection }) {
  const [preview, setPreview] = useState<CallDeletePreview | null>(null);
  const [backups, setBackups] = useState<Backups | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const alive = useRef(true);
  const fieldId = useId();
  const word = t('calls.del.word');

  useEffect(() => {
    alive.current = true;
    command<CallDeletePreview>('call_delete_preview', { selection }).then(
      (p) => alive.current && setPreview(p),
      (e) => alive.current && setError(errorText(e)),
    );
    if (firm) {
      command<Backups>('backups_info').then(
        (b) => alive.current && setBackups(b),
        () => undefined,
      );
    }
    return () => {
      alive.current = false;
    };
  }, [selection, firm]);

  useEvent<{ done: number; total: number }>('calls:delete_progress', (p) => {
    if (busy && p && p.total > 0) setProgress({ done: p.done, total: p.total });
  });

  const run = async (withBackups: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const result = await command<CallDeleteResult>('call_delete_where', { selection });
      let removed = 0;
      if (withBackups) removed = await command<number>('backups_delete');
      toast.success(deleteNotice(result, removed));
      onDone(result);
      onClose();
    } catch (e) {
      if (alive.current) {
        setError(errorText(e));
        setBusy(false);
        setProgress(null);
      }
    }
  };

  const nothing = preview !== null && preview.calls === 0;
  const allowed = !firm || confirms(typed, word);
  const footer = nothing ? (
    <button type="button" className="button" onClick={onClose}>
      {t('common.actions.close')}
    </button>
  ) : (
    <>
      <button type="button" className="button" disabled={busy} onClick={onClose}>
        {t('common.actions.cancel')}
      </button>
      {firm && backups && backups.count > 0 ? (
        <button type="button" className="button button-danger" disabled={busy || !preview || !allowed} onClick={() => void run(true)}>
          {t('calls.del.alsoBackups')}
        </button>
      ) : null}
      <button type="button" className="button button-danger" disabled={busy || !preview || !allowed} aria-busy={busy || undefined} onClick={() => void run(false)}>
        {busy ? <span className="spinner" aria-hidden="true" /> : null}
        {confirmLabel ?? t('common.actions.delete')}
      </button>
    </>
  );

  return (
    <Dialog open title={title} width={520} dismissible={!busy} onClose={() => !busy && onClose()} footer={footer} icon={<span className="alert-icon" aria-hidden="true">!</span>}>
      <div className="delete-dialog" data-testid="delete-dialog">
        {what ? <p className="delete-what">{what}</p> : null}
        {!preview && !error ? (
          <p className="muted">
            <Spinner /> {t('calls.del.counting')}
          </p>
        ) : null}
        {preview && nothing ? <p>{preview.live_skipped > 0 ? t('calls.del.onlyLive') : t('calls.del.nothing')}</p> : null}
        {preview && !nothing ? deleteSentences(preview, !!people).map((s) => <p key={s}>{s}</p>) : null}
        {firm && preview && !nothing ? (
          <>
            <div className="warning-note">
              <strong>{t('calls.del.cantDelete')}</strong>
              <ul>
                <li>{t('calls.del.cantTwilio')}</li>
                <li>{t('calls.del.cantExports')}</li>
                <li>
                  {backups && backups.count > 0
                    ? t('calls.del.cantBackups', { count: formatNumber(backups.count), size: sizeText(backups.bytes) })
                    : t('calls.del.cantNoBackups')}
                </li>
              </ul>
            </div>
            <label htmlFor={fieldId} className="row-label">
              {t('calls.del.typeWord', { word })}
            </label>
            <input id={fieldId} className="input confirm-word" value={typed} disabled={busy} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
          </>
        ) : null}
        {progress ? <p role="status">{t('calls.del.progress', { done: formatNumber(progress.done), total: formatNumber(progress.total) })}</p> : null}
        {error ? (
          <p className="row-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}

