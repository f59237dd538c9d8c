import { forwardRef, type ReactNode, type Ref, useId } from 'react';
import { Badge } from '../../blocks/controls';
import { t } from '../../i18n';
import type { AgentInput } from '../../core/records';
import { agentUnfilledParts } from './placeholders';
import type { PreviewIssue } from './preview';

// A labelled field of the editor: label, the control, hint, error.
export function Field({ label, hint, error, children, id, badge }: { label: ReactNode; hint?: ReactNode; error?: string; children: ReactNode; id: string; badge?: ReactNode }) {
  return (
    <div className={`editor-field${error ? ' invalid' : ''}`}>
      <label htmlFor={id} className="row-label">
        {label}
        {badge}
      </label>
      {children}
      {hint ? (
        <div className="row-hint" id={`${id}-hint`}>
          {hint}
        </div>
      ) : null}
      {error ? (
        <div className="row-error" role="alert" id={`${id}-error`}>
          {error}
        </div>
      ) : null}
    </div>
  );
}

// What describes a field's control: its hint, its error, and `more` (a
// note elsewhere about what it holds), by their ids.
function describedBy(id: string, hint: ReactNode, error: string | undefined, more: string | undefined): string | undefined {
  return [hint ? `${id}-hint` : null, error ? `${id}-error` : null, more ?? null].filter(Boolean).join(' ') || undefined;
}

export function TextInput({ label, hint, error, value, onChange, maxLength, placeholder, disabled, type = 'text', invalid, inputMode, badge, inputRef, onFocus, described }: {
  label: ReactNode;
  hint?: ReactNode;
  error?: string;
  value: string;
  onChange: (v: string) => void;
  maxLength?: number;
  placeholder?: string;
  disabled?: boolean;
  type?: string;
  invalid?: boolean;
  inputMode?: 'numeric' | 'decimal' | 'tel' | 'text';
  badge?: ReactNode;
  inputRef?: Ref<HTMLInputElement>;
  onFocus?: () => void;
  described?: string;
}) {
  const id = useId();
  return (
    <Field label={label} hint={hint} error={error} id={id} badge={badge}>
      <input
        ref={inputRef}
        onFocus={onFocus}
        id={id}
        type={type}
        className="input"
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        disabled={disabled}
        inputMode={inputMode}
        aria-invalid={invalid || !!error || undefined}
        aria-describedby={describedBy(id, hint, error, described)}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}

export const TextArea = forwardRef<HTMLTextAreaElement, {
  label: ReactNode;
  hint?: ReactNode;
  error?: string;
  value: string;
  onChange: (v: string) => void;
  rows?: number;
  disabled?: boolean;
  className?: string;
  onFocus?: () => void;
  actions?: ReactNode;
  described?: string;
}>(function TextArea({ label, hint, error, value, onChange, rows = 4, disabled, className, onFocus, actions, described }, ref) {
  const id = useId();
  return (
    <Field label={label} hint={hint} error={error} id={id} badge={actions}>
      <textarea ref={ref} onFocus={onFocus} id={id} className={`input textarea ${className ?? ''}`} rows={rows} value={value} disabled={disabled}
        aria-describedby={describedBy(id, hint, error, described)} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
});

// One line per entry, as typed (empty lines included).
export function linesOf(text: string): string[] {
  return text === '' ? [] : text.split('\n');
}

export function Issues({ list }: { list: PreviewIssue[] }) {
  if (!list.length) return null;
  return (
    <ul className="preview-issues">
      {list.map((i, k) => (
        <li key={k} className="tone-warning">
          {i.message}
        </li>
      ))}
    </ul>
  );
}

// A warning while the agent's texts hold parts in square brackets to fill
// in: calls would get them as they are.
// `id`: the fields holding those parts are described by it.
export function UnfilledParts({ agent, id }: { agent: Pick<AgentInput, 'prompt' | 'first_message'>; id?: string }) {
  const parts = agentUnfilledParts(agent);
  if (!parts.length) return null;
  return (
    <p className="warning-note" role="status" data-testid="unfilled-parts" id={id}>
      {t('editor.general.unfilled', { parts: parts.join(', ') })}
    </p>
  );
}

export function ComingSoon() {
  return <Badge>{t('common.state.comingSoon')}</Badge>;
}

export function Card({ title, subtitle, children }: { title: ReactNode; subtitle?: ReactNode; children: ReactNode }) {
  return (
    <section className="card editor-card">
      <h2>{title}</h2>
      {subtitle ? <p className="muted">{subtitle}</p> : null}
      {children}
    </section>
  );
}
