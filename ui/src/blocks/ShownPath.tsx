import { useSyncExternalStore } from 'react';
import { currentShownPath, onShownPath, setShownPath } from '../core/files';
import { t } from '../i18n';
import { Dialog } from './Dialog';
import { toast } from './toasts';

const subscribe = (fn: () => void) => onShownPath(fn);

// Browser mode's "show in folder": the path, selectable, with a copy button.
export function ShownPath() {
  const path = useSyncExternalStore(subscribe, currentShownPath, currentShownPath);
  const close = () => setShownPath(null);
  const copy = async () => {
    try {
      if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable');
      await navigator.clipboard.writeText(path ?? '');
      toast.success(t('files.copied'));
    } catch {
      toast.error(t('files.copyFailed'));
    }
  };
  return (
    <Dialog
      open={path !== null}
      title={t('files.shownTitle')}
      onClose={close}
      footer={
        <>
          <button type="button" className="button" onClick={close}>
            {t('common.actions.close')}
          </button>
          <button type="button" className="button button-primary" onClick={() => void copy()}>
            {t('files.copy')}
          </button>
        </>
      }
    >
      <p>{t('files.shownText')}</p>
      <p className="mono" data-testid="shown-path" style={{ wordBreak: 'break-all', userSelect: 'text' }}>{path}</p>
    </Dialog>
  );
}
