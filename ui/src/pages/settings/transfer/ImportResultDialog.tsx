import { type RefObject, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { navigate } from '../../../frame/router';
import { plural, t } from '../../../i18n';
import type { ImportResult, ImportTodo } from './logic';

function Todo({ todo, onProviders }: { todo: ImportTodo; onProviders: () => void }) {
  const [started, setStarted] = useState(false);
  const download = async () => {
    setStarted(true);
    try {
      await command('local_download', { id: todo.model_id });
      toast.success(t('transfer.result.downloadStarted'));
    } catch (e) {
      setStarted(false);
      toast.error(e);
    }
  };
  return (
    <li>
      {todo.text}{' '}
      {todo.kind === 'model' && todo.model_id ? (
        <button type="button" className="button button-small" disabled={started} onClick={() => void download()}>
          {t('transfer.result.download')}
        </button>
      ) : null}
      {todo.kind === 'key' || todo.kind === 'chatgpt' ? (
        <button type="button" className="link-button" onClick={onProviders}>
          {t('transfer.result.providers')}
        </button>
      ) : null}
    </li>
  );
}

export function ImportResultDialog({ result, returnFocus, onClose }: { result: ImportResult; returnFocus?: RefObject<HTMLElement | null>; onClose: () => void }) {
  const c = result.counts;
  const subtitle = [plural('transfer.counts.agents', c.agents), plural('transfer.counts.numbers', c.numbers), plural('transfer.counts.documents', c.documents)].join(' · ');
  return (
    <Dialog
      open
      title={t('transfer.result.title')}
      subtitle={subtitle}
      returnFocus={returnFocus}
      onClose={onClose}
      footer={
        <button type="button" className="button button-primary" onClick={onClose}>
          {t('transfer.result.done')}
        </button>
      }
    >
      <div className="stack" data-testid="settings-transfer-result">
        {result.todo.length ? (
          <>
            <h3>{t('transfer.result.left')}</h3>
            <ul>
              {result.todo.map((todo, i) => (
                <Todo
                  key={i}
                  todo={todo}
                  onProviders={() => {
                    onClose();
                    navigate('/providers');
                  }}
                />
              ))}
            </ul>
          </>
        ) : (
          <p>{t('transfer.result.allSet')}</p>
        )}
        <p className="row-hint mono selectable">{t('transfer.result.backup', { path: result.backup_dir })}</p>
      </div>
    </Dialog>
  );
}
