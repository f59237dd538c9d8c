import { useEffect, useId, useState } from 'react';
import { Badge, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useLoader } from '../../core/loader';
import { useSettings } from '../../core/settings';
import { plural, t } from '../../i18n';
import { addressValid } from './modelText';
import type { LlmStatus } from './types';

const OLLAMA = 'http://127.0.0.1:11434/v1';
const LM_STUDIO = 'http://127.0.0.1:1234/v1';

function serverName(s: LlmStatus['server']): string {
  if (s === 'ollama') return 'Ollama';
  if (s === 'lm_studio') return 'LM Studio';
  return t('localModels.server.compatible');
}

// The address of the local LLM server and whether it answers.
export function LlmServerCard() {
  const status = useLoader(() => command<LlmStatus>('local_llm_status'), []);
  const settings = useSettings();
  const [shown, setShown] = useState<LlmStatus | null>(null);
  const [value, setValue] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const id = useId();
  const hintId = useId();

  useEffect(() => {
    if (status.data) setShown(status.data);
  }, [status.data]);

  const stored = typeof settings.settings?.local_llm_endpoint === 'string' ? (settings.settings.local_llm_endpoint as string) : '';
  const current = shown?.endpoint ?? stored;
  const text = value ?? current;
  const trimmed = text.trim();
  const valid = addressValid(text);
  const canSave = trimmed !== '' && valid && trimmed !== current && !saving;

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      const s = await command<LlmStatus>('local_llm_set_endpoint', { url: trimmed });
      setShown(s);
      setValue(null);
      await settings.reload();
      toast.success(t('localModels.server.saved'));
    } catch (e) {
      toast.error(e, { title: t('localModels.server.saveFailed') });
    } finally {
      setSaving(false);
    }
  };

  let line;
  if (status.error !== undefined && !shown && !status.loading) {
    line = <p className="llm-status tone-danger">{t('localModels.server.statusFailed', { error: errorText(status.error) })}</p>;
  } else if (!shown) {
    line = <p className="llm-status"><Spinner /></p>;
  } else if (shown.reachable) {
    line = (
      <p className="llm-status tone-success" role="status">
        <span>{plural('localModels.server.responding', shown.models.length, { server: serverName(shown.server) })}</span>
        {shown.models.map((m) => <Badge key={m}>{m}</Badge>)}
      </p>
    );
  } else {
    line = (
      <p className="llm-status tone-danger" role="status">
        {shown.error ? t('localModels.server.notRespondingError', { error: shown.error }) : t('localModels.server.notResponding')}
      </p>
    );
  }

  return (
    <section className="card llm-server" aria-labelledby={`${id}-title`}>
      <div className="llm-head">
        <div>
          <h2 id={`${id}-title`}>{t('localModels.server.title')}</h2>
          <p className="muted llm-hint">{t('localModels.server.text')}</p>
        </div>
        <button type="button" className="button button-small" disabled={status.loading} onClick={status.reload}>{t('localModels.server.check')}</button>
      </div>
      {line}
      <form
        className="llm-address"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label htmlFor={id} className="visually-hidden">{t('localModels.server.address')}</label>
        <input
          id={id}
          className="input mono"
          value={text}
          placeholder={OLLAMA}
          aria-invalid={!valid || undefined}
          aria-describedby={hintId}
          spellCheck={false}
          onChange={(e) => setValue(e.target.value)}
        />
        <button type="submit" className="button" disabled={!canSave} aria-busy={saving || undefined}>{t('localModels.server.save')}</button>
      </form>
      <p id={hintId} className={`llm-hint${valid ? '' : ' tone-danger'}`}>
        {valid ? t('localModels.server.hint', { ollama: OLLAMA, lmstudio: LM_STUDIO }) : t('localModels.server.invalid')}
      </p>
    </section>
  );
}
