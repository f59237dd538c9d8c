import { type ReactNode, type RefObject, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { useBannerShown } from '../core/connection';
import { t } from '../i18n';
import { isTopDialog, popDialog, pushDialog } from './dialogStack';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !(el as HTMLButtonElement).disabled && !el.closest('[hidden]') && getComputedStyle(el).display !== 'none',
  );
}

// What stays above every dialog (the word that the program doesn't answer,
// with the way back to it), unless the dialog is its own: part of the
// dialog's Tab cycle, before it.
function aboveDialogs(root: HTMLElement): HTMLElement | null {
  const above = document.querySelector<HTMLElement>('[data-above-dialogs]');
  return above && !above.contains(root) ? above : null;
}

function cycle(root: HTMLElement): HTMLElement[] {
  const above = aboveDialogs(root);
  return above ? [...focusables(above), ...focusables(root)] : focusables(root);
}

// Where focus goes in an open dialog: the element marked to take it, else
// the first field or button (not the close button), else the dialog.
function placeFocus(root: HTMLElement) {
  const marked = root.querySelector<HTMLElement>('[data-autofocus]');
  const first = Array.from(root.querySelectorAll<HTMLElement>('input, textarea, select, button')).find(
    (el) => !(el as HTMLButtonElement).disabled && !el.classList.contains('dialog-close'),
  );
  const to = marked && !(marked as HTMLButtonElement).disabled ? marked : first;
  (to ?? root).focus();
}

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  subtitle?: ReactNode;
  icon?: ReactNode;
  actions?: ReactNode;
  footer?: ReactNode;
  width?: number;
  dismissible?: boolean;
  onClose: () => void;
  // where focus returns on closing when not to the element that had it
  // before opening (that one may be gone by then)
  returnFocus?: RefObject<HTMLElement | null>;
  // a body that scrolls with nothing focusable in it is reached by Tab
  // under this name, so that keyboard users can scroll it
  bodyLabel?: string;
  children?: ReactNode;
}

export function Dialog(props: DialogProps) {
  if (!props.open) return null;
  return <OpenDialog {...props} />;
}

function OpenDialog({ title, subtitle, icon, actions, footer, width = 580, dismissible = true, onClose, returnFocus, bodyLabel, children }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const idRef = useRef<number>(0);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const dismissRef = useRef(dismissible);
  dismissRef.current = dismissible;
  const returnRef = useRef(returnFocus);
  returnRef.current = returnFocus;
  // While the banner is up, what it says and its field stay reachable by a
  // screen reader too: a dialog of the page is then not modal to it (the
  // page behind both is inert instead: dialogStack.ts); the banner's own
  // dialog stays modal.
  const bannerUp = useBannerShown();
  const [inBanner, setInBanner] = useState(false);
  useLayoutEffect(() => setInBanner(!!ref.current?.closest('[data-above-dialogs]')), []);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const root = ref.current!;
    // The control last focused in the dialog: focus comes back to it when
    // what had it outside the dialog goes (the banner above it).
    let lastInside: HTMLElement | null = null;
    const onFocusInside = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && e.target !== root) lastInside = e.target;
    };
    root.addEventListener('focusin', onFocusInside);
    const refocus = () => {
      if (lastInside?.isConnected && !(lastInside as HTMLButtonElement).disabled && root.contains(lastInside)) lastInside.focus();
      else placeFocus(root);
    };
    const id = pushDialog(root, refocus);
    idRef.current = id;
    placeFocus(root);
    // The same dialog may draw its next view in place: when the focused
    // element went with the old one, focus goes into the new one.
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (isTopDialog(id) && (!active || active === document.body)) placeFocus(root);
    });
    observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });

    const onKey = (e: KeyboardEvent) => {
      if (!isTopDialog(id)) return;
      if (e.key === 'Escape') {
        if (dismissRef.current) {
          e.stopPropagation();
          e.preventDefault();
          closeRef.current();
        }
        return;
      }
      if (e.key === 'Tab') {
        const list = cycle(root);
        if (!list.length) return;
        const i = list.indexOf(document.activeElement as HTMLElement);
        let to: HTMLElement;
        if (e.shiftKey) to = i <= 0 ? list[list.length - 1] : list[i - 1];
        else to = i < 0 || i === list.length - 1 ? list[0] : list[i + 1];
        e.preventDefault();
        to.focus();
      }
    };
    const onFocus = (e: FocusEvent) => {
      if (!isTopDialog(id)) return;
      if (e.target instanceof Node && !root.contains(e.target) && !aboveDialogs(root)?.contains(e.target)) {
        const list = focusables(root);
        (list[0] ?? root).focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus);
    return () => {
      root.removeEventListener('focusin', onFocusInside);
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus);
      observer.disconnect();
      popDialog(id);
      const back = returnRef.current?.current;
      if (back?.isConnected) back.focus();
      else if (before && typeof before.focus === 'function') before.focus();
    };
  }, []);

  return (
    <div
      className="dialog-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && dismissible) onClose();
      }}
    >
      <div
        ref={ref}
        className="dialog"
        role="dialog"
        aria-modal={bannerUp && !inBanner ? undefined : 'true'}
        aria-labelledby={titleId}
        tabIndex={-1}
        style={{ width }}
      >
        <header className="dialog-head">
          {icon ? <span className="dialog-icon">{icon}</span> : null}
          <div className="dialog-titles">
            <h2 id={titleId}>{title}</h2>
            {subtitle ? <p className="dialog-subtitle">{subtitle}</p> : null}
          </div>
          {actions}
          {dismissible ? (
            <button type="button" className="dialog-close icon-button" aria-label={t('common.actions.close')} onClick={onClose}>
              ×
            </button>
          ) : null}
        </header>
        {bodyLabel ? (
          <div className="dialog-body" role="region" tabIndex={0} aria-label={bodyLabel}>
            {children}
          </div>
        ) : (
          <div className="dialog-body">{children}</div>
        )}
        {footer ? <footer className="dialog-foot">{footer}</footer> : null}
      </div>
    </div>
  );
}

export interface ConfirmProps {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function Confirm({ open, title, message, confirmLabel, cancelLabel, danger, busy, onConfirm, onCancel }: ConfirmProps) {
  return (
    <Dialog
      open={open}
      title={title}
      width={460}
      icon={danger ? <span className="alert-icon" aria-hidden="true">!</span> : undefined}
      onClose={() => {
        if (!busy) onCancel();
      }}
      footer={
        <>
          <button type="button" className="button" disabled={busy} onClick={onCancel}>
            {cancelLabel ?? t('common.actions.cancel')}
          </button>
          <button
            type="button"
            className={`button ${danger ? 'button-danger' : 'button-primary'}`}
            aria-busy={busy ? true : undefined}
            disabled={busy}
            onClick={onConfirm}
          >
            {busy ? <span className="spinner" aria-hidden="true" /> : null}
            {confirmLabel ?? t('common.actions.confirm')}
          </button>
        </>
      }
    >
      <p>{message}</p>
    </Dialog>
  );
}
