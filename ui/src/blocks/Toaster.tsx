import { t } from '../i18n';
import { dismiss, useToasts } from './toasts';

export function Toaster() {
  const list = useToasts();
  return (
    <div className="toaster">
      {list.map((item) => (
        <div
          key={item.id}
          className={`toast toast-${item.kind} selectable`}
          role={item.kind === 'error' ? 'alert' : 'status'}
          data-toast-id={item.id}
        >
          <div className="toast-body">
            {item.title ? <div className="toast-title">{item.title}</div> : null}
            <div className="toast-message">{item.message}</div>
          </div>
          <button type="button" className="toast-close" aria-label={t('common.actions.closeNotification')} onClick={() => dismiss(item.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
