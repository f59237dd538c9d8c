import { useEffect, useId, useMemo, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Spinner } from '../../blocks/controls';
import { command, errorText } from '../../core/api';
import { LoadSequence } from '../../core/loader';
import type { AgentInput } from '../../core/records';
import { t } from '../../i18n';
import { Issues } from './fields';
import type { PreviewTexts } from './preview';

const SAMPLE_CALLER = '+40 7xx xxx xxx';

// "2026-11-21T14:05" of a moment in local time, to the minute.
export function localMinute(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

// The texts as a call at the chosen moment would get them.
export function PreviewDialog({ agent, onClose }: { agent: AgentInput; onClose: () => void }) {
  const [at, setAt] = useState(() => localMinute(new Date()));
  const [, bump] = useState(0);
  const seq = useMemo(() => new LoadSequence<PreviewTexts>(() => bump((n) => n + 1)), []);
  const fieldId = useId();
  const atMs = new Date(at).getTime();

  useEffect(() => {
    if (!Number.isFinite(atMs)) return;
    void seq.run(() => command<PreviewTexts>('agent_preview_texts', { agent, at_ms: atMs, caller_number: SAMPLE_CALLER }));
  }, [agent, atMs, seq]);

  const r = seq.error === undefined ? seq.data : undefined;
  // A long text scrolls inside its box: the box takes focus, so the
  // keyboard scrolls it too.
  const block = (key: string, title: string, text: string | undefined) => (
    <section className="preview-block">
      <h3 id={`${fieldId}-${key}`}>{title}</h3>
      <pre className="preview-text selectable" tabIndex={0} role="region" aria-labelledby={`${fieldId}-${key}`}>
        {text?.trim() ? text : t('common.state.none')}
      </pre>
    </section>
  );
  return (
    <Dialog open title={t('editor.preview.title')} width={720} onClose={onClose}>
      <div className="preview-moment">
        <label htmlFor={fieldId} className="row-label">
          {t('editor.preview.moment')}
        </label>
        <input id={fieldId} type="datetime-local" className="input" value={at} onChange={(e) => setAt(e.target.value)} />
        <button type="button" className="button button-small" onClick={() => setAt(localMinute(new Date()))}>
          {t('editor.preview.now')}
        </button>
      </div>
      {seq.error !== undefined ? (
        <p className="row-error" role="alert">
          {errorText(seq.error)}
        </p>
      ) : !r ? (
        <Spinner label={t('common.state.loading')} />
      ) : (
        <div className="preview-result" data-testid="preview-result">
          <p className="muted">{r.time_line}</p>
          {block('first', t('editor.preview.firstLine'), r.first_message)}
          {block('prompt', t('editor.preview.instructions'), r.prompt)}
          {block('goodbye', t('editor.preview.hangingUp'), r.goodbye_message)}
          <Issues list={r.issues ?? []} />
        </div>
      )}
    </Dialog>
  );
}
