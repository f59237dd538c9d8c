import { useEffect, useState } from 'react';
import { Spinner } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import { t } from '../../../i18n';

// The webhooks' authorization header, kept in the keychain apart from the
// agent: read, set and deleted at once. The core only ever returns its
// display form.
export function AuthHeader({ agentId }: { agentId: string | null }) {
  const [shown, setShown] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [changing, setChanging] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!agentId) return;
    let live = true;
    setLoading(true);
    command<string | null>('agent_webhook_auth_get', { agent_id: agentId }).then(
      (v) => {
        if (!live) return;
        setShown(v ?? null);
        setLoadError(null);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setLoadError(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [agentId]);

  const label = <label className="row-label" htmlFor="webhook-auth">{t('editor.webhooks.auth.label')}</label>;
  const hint = <div className="row-hint">{t('editor.webhooks.auth.hint')}</div>;
  if (!agentId) {
    return (
      <div className="editor-field auth-header">
        {label}
        <input id="webhook-auth" className="input" disabled />
        <div className="row-hint">{t('editor.webhooks.auth.saveFirst')}</div>
      </div>
    );
  }
  if (loading) {
    return (
      <div className="editor-field auth-header">
        {label}
        <Spinner label={t('editor.webhooks.auth.loading')} />
      </div>
    );
  }

  const save = async () => {
    const value = typed.trim();
    if (!value || busy) return;
    setBusy(true);
    try {
      const v = await command<string | null>('agent_webhook_auth_set', { agent_id: agentId, value });
      setShown(v ?? null);
      setChanging(false);
      setTyped('');
      toast.success(t('editor.webhooks.auth.saved'));
    } catch (e) {
      toast.error(e, { title: t('editor.webhooks.auth.saveFailed') });
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await command('agent_webhook_auth_delete', { agent_id: agentId });
      setShown(null);
      setChanging(false);
      toast.success(t('editor.webhooks.auth.deleted'));
    } catch (e) {
      toast.error(e, { title: t('editor.webhooks.auth.deleteFailed') });
    } finally {
      setBusy(false);
    }
  };

  if (shown !== null && !changing) {
    return (
      <div className="editor-field auth-header">
        {label}
        <div className="auth-row">
          <input id="webhook-auth" className="input" readOnly value={shown} />
          <button type="button" className="button" onClick={() => setChanging(true)}>
            {t('editor.webhooks.auth.change')}
          </button>
          <button type="button" className="button button-ghost" disabled={busy} aria-label={t('editor.webhooks.auth.delete')} onClick={() => void remove()}>
            ×
          </button>
        </div>
        {hint}
      </div>
    );
  }
  return (
    <div className="editor-field auth-header">
      {label}
      <div className="auth-row">
        <input
          id="webhook-auth"
          className="input"
          type="password"
          autoComplete="off"
          placeholder="Bearer eyJhbGciOi…"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void save();
            } else if (e.key === 'Escape' && changing) {
              e.preventDefault();
              e.stopPropagation();
              setChanging(false);
              setTyped('');
            }
          }}
        />
        <button type="button" className="button button-primary" disabled={!typed.trim() || busy} onClick={() => void save()}>
          {t('common.actions.save')}
        </button>
        {changing ? (
          <button
            type="button"
            className="button"
            onClick={() => {
              setChanging(false);
              setTyped('');
            }}
          >
            {t('common.actions.cancel')}
          </button>
        ) : null}
      </div>
      {loadError ? (
        <div className="row-error" role="alert">
          {loadError}
        </div>
      ) : null}
      {hint}
    </div>
  );
}
