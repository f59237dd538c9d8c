import { type ButtonHTMLAttributes, type MouseEvent, type ReactNode, type Ref, type RefObject, useId, useLayoutEffect, useRef, useState } from 'react';
import { t } from '../i18n';

// A control is disabled while its change is saved, and a disabled control
// loses focus: it takes focus back once it is enabled again, unless the
// person has moved on to something else meanwhile.
function useFocusKeptWhileBusy(ref: RefObject<HTMLElement | null>, disabled: boolean | undefined) {
  const had = useRef(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (disabled) {
      if (document.activeElement === el) had.current = true;
      const lost = (e: FocusEvent) => {
        if (e.relatedTarget === null) had.current = true;
      };
      el.addEventListener('blur', lost);
      return () => el.removeEventListener('blur', lost);
    }
    if (had.current) {
      had.current = false;
      const now = document.activeElement;
      if (now === null || now === document.body || now === el) el.focus();
    }
    return undefined;
  }, [ref, disabled]);
}

// A button that is busy (its work running) or unavailable. While it holds
// focus it is only marked so (aria-disabled, aria-busy) and ignores presses:
// a natively disabled button drops focus to the page's body. It becomes
// natively disabled once focus has moved elsewhere.
export function ActionButton({
  busy,
  disabled,
  onClick,
  onFocus,
  onBlur,
  type = 'button',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { busy?: boolean; ref?: Ref<HTMLButtonElement> }) {
  const [held, setHeld] = useState(false);
  const unavailable = !!busy || !!disabled;
  const marked = unavailable && held;
  return (
    <button
      {...rest}
      type={type}
      disabled={unavailable && !held}
      aria-disabled={marked || undefined}
      aria-busy={busy || undefined}
      onFocus={(e) => {
        setHeld(true);
        onFocus?.(e);
      }}
      onBlur={(e) => {
        setHeld(false);
        onBlur?.(e);
      }}
      onClick={(e: MouseEvent<HTMLButtonElement>) => {
        if (unavailable) {
          e.preventDefault();
          return;
        }
        onClick?.(e);
      }}
    />
  );
}

// A labelled switch: a native checkbox with role "switch".
export function Switch({
  label,
  hint,
  checked,
  disabled,
  onChange,
  badge,
}: {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
  badge?: ReactNode;
}) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  useFocusKeptWhileBusy(input, disabled);
  return (
    <div className="row switch-row">
      <div className="row-text">
        <label htmlFor={id} className="row-label">
          {label}
          {badge}
        </label>
        {hint ? <div className="row-hint">{hint}</div> : null}
      </div>
      <input
        ref={input}
        id={id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={checked}
        disabled={disabled}
        aria-checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
    </div>
  );
}

// A labelled native selection.
export function SelectField({
  label,
  hint,
  value,
  options,
  disabled,
  onChange,
}: {
  label: ReactNode;
  hint?: ReactNode;
  value: string;
  options: { value: string; label: string; disabled?: boolean }[];
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  const id = useId();
  const select = useRef<HTMLSelectElement>(null);
  useFocusKeptWhileBusy(select, disabled);
  return (
    <div className="row field-row">
      <div className="row-text">
        <label htmlFor={id} className="row-label">
          {label}
        </label>
        {hint ? <div className="row-hint">{hint}</div> : null}
      </div>
      <select ref={select} id={id} className="select" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// A search field: Escape empties a non-empty field instead of leaving it.
export function SearchField({ value, onChange, label, placeholder }: { value: string; onChange: (v: string) => void; label?: string; placeholder?: string }) {
  const id = useId();
  return (
    <div className="search-field">
      <label htmlFor={id} className="visually-hidden">
        {label ?? t('common.actions.search')}
      </label>
      <input
        id={id}
        type="search"
        className="input"
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && value !== '') {
            e.preventDefault();
            e.stopPropagation();
            onChange('');
          }
        }}
      />
    </div>
  );
}

export function Spinner({ label }: { label?: string }) {
  return <span className="spinner" role={label ? 'status' : undefined} aria-label={label} />;
}

export function Badge({ tone = 'neutral', children }: { tone?: 'neutral' | 'success' | 'warning' | 'danger' | 'accent'; children: ReactNode }) {
  return <span className={`badge badge-${tone}`}>{children}</span>;
}

// A failure in place of content that never loaded, with "Try again" (or
// the page's own word for it).
export function LoadError({ title, error, onRetry, retryLabel }: { title: string; error: string; onRetry: () => void; retryLabel?: string }) {
  return (
    <div className="load-error" role="alert">
      <div className="load-error-title">{title}</div>
      <div className="load-error-message selectable">{error}</div>
      <button type="button" className="button" onClick={onRetry}>
        {retryLabel ?? t('common.state.tryAgain')}
      </button>
    </div>
  );
}
