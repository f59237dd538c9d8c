import { useRef } from 'react';
import { t } from '../i18n';
import { useShiftClearOfFocus } from './clearOfFocus';
import { dismiss, useToasts } from './toasts';

// The height of the notices folded to one line (app.css, .toaster.folded).
export const FOLDED_NOTICES = 48;

// The notices, in the window's top right corner: moved aside while they
// would lie over the focused control, or folded to one line (the newest
// notice's first line) where there is no room to move them.
export function Toaster() {
  const list = useToasts();
  const ref = useRef<HTMLDivElement>(null);
  const shift = useShiftClearOfFocus(ref, list, FOLDED_NOTICES);
  const moved = shift.x !== 0 || shift.y !== 0;
  return (
    <div ref={ref} className={`toaster${shift.fold ? ' folded' : ''}`} style={moved ? { transform: `translate(${shift.x}px, ${shift.y}px)` } : undefined}>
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
            {item.meta ? <div className="toast-meta">{item.meta}</div> : null}
          </div>
          <button type="button" className="toast-close" aria-label={t('common.actions.closeNotification')} onClick={() => dismiss(item.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
