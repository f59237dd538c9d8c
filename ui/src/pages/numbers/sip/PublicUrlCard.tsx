import { useEffect, useId, useState } from 'react';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { useSettings } from '../../../core/settings';
import { t } from '../../../i18n';
import { writeClipboard } from '../../calls/copyNumber';
import type { NumbersWorld } from '../world';

export interface TunnelState {
  state: 'stopped' | 'starting' | 'downloading' | 'running' | 'error' | string;
  url?: string | null;
  download_progress?: number | null;
  error?: string | null;
}

interface Synced {
  number_id: string;
  e164: string;
  ok: boolean;
  error?: string | null;
}

export const manualUrlValid = (v: string) => v.trim() === '' || /^https:\/\/\S+$/.test(v.trim());

function tunnelText(s: TunnelState): string {
  if (s.state === 'running') return t('numbers.publicUrl.running');
  if (s.state === 'downloading') return t('numbers.publicUrl.downloading');
  if (s.state === 'starting') return t('numbers.publicUrl.starting');
  if (s.state === 'error') return t('numbers.publicUrl.error', { error: s.error || t('numbers.publicUrl.unknown') });
  return t('numbers.publicUrl.stopped');
}

// The address Twilio sends calls to: the tunnel or a manual URL.
export function PublicUrlCard({ world }: { world: NumbersWorld }) {
  const settings = useSettings();
  const saved = settings.settings?.public_url ?? null;
  const [tunnel, setTunnel] = useState<{ state?: TunnelState; error?: unknown }>({});
  const [url, setUrl] = useState(saved ?? '');
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [synced, setSynced] = useState<Synced[] | null>(null);
  const inputId = useId();

  useEffect(() => {
    command<TunnelState>('tunnel_status').then(
      (s) => setTunnel({ state: s }),
      (e) => setTunnel({ error: e }),
    );
  }, []);
  useEffect(() => setUrl(saved ?? ''), [saved]);
  useEvent<TunnelState>('tunnel:status', (s) => setTunnel({ state: s }));

  const s = tunnel.state;
  const inUse = saved || (s?.state === 'running' ? s.url : null) || null;
  const running = !!s && (s.state === 'running' || s.state === 'starting' || s.state === 'downloading');
  const valid = manualUrlValid(url);
  const changed = url.trim() !== (saved ?? '');

  const control = async () => {
    setBusy(true);
    try {
      setTunnel({ state: await command<TunnelState>(running ? 'tunnel_stop' : 'tunnel_start') });
    } catch (e) {
      toast.error(e, { title: t('numbers.publicUrl.controlFailed') });
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    if (!valid || !changed || saving) return;
    setSaving(true);
    const value = url.trim() || null;
    try {
      const r = await command<{ synced: Synced[] }>('public_url_set', { url: value });
      await settings.reload();
      setSynced(r.synced ?? []);
      toast.success(value ? t('numbers.publicUrl.saved') : t('numbers.publicUrl.cleared'));
      world.reloadLists();
    } catch (e) {
      toast.error(e, { title: t('numbers.publicUrl.failed') });
    } finally {
      setSaving(false);
    }
  };

  let line: string;
  if (!s) line = tunnel.error !== undefined ? t('numbers.publicUrl.unavailable', { error: errorText(tunnel.error) }) : '…';
  else if (saved) line = t('numbers.publicUrl.manualSet');
  else line = tunnelText(s);

  return (
    <section className="public-url-card">
      <h3>{t('numbers.publicUrl.title')}</h3>
      <p className="row-hint">{t('numbers.publicUrl.subtitle')}</p>
      {inUse ? (
        <div className="url-in-use">
          <code className="selectable" data-testid="public-url">
            {inUse}
          </code>
          <button
            type="button"
            className="button button-small"
            onClick={() => writeClipboard(inUse).then(() => toast.success(t('numbers.publicUrl.copied')), (e) => toast.error(e))}
          >
            {t('numbers.publicUrl.copy')}
          </button>
        </div>
      ) : (
        <p className="warning-note">{t('numbers.publicUrl.none')}</p>
      )}
      <div className="connection-row tunnel-row">
        <div className="connection-text">
          <div className="connection-name">{t('numbers.publicUrl.tunnel')}</div>
          <div className="muted" data-testid="tunnel-line">
            {line}
          </div>
          {s?.state === 'downloading' && !saved ? <progress max={1} value={s.download_progress ?? 0} aria-label={t('numbers.publicUrl.downloading')} /> : null}
        </div>
        <button type="button" className="button button-small" disabled={!s || !!saved || busy} onClick={() => void control()}>
          {running ? t('numbers.publicUrl.stop') : t('numbers.publicUrl.start')}
        </button>
      </div>
      <div className="editor-field">
        <label htmlFor={inputId} className="row-label">
          {t('numbers.publicUrl.manual')}
        </label>
        <div className="inline-form">
          <input
            id={inputId}
            className="input"
            value={url}
            placeholder={t('numbers.publicUrl.manualPlaceholder')}
            aria-invalid={!valid || undefined}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void save();
              }
            }}
          />
          <button type="button" className="button" disabled={!valid || !changed || saving} onClick={() => void save()}>
            {t('common.actions.save')}
          </button>
        </div>
        <div className="row-hint">{t('numbers.publicUrl.manualHint')}</div>
        {!valid ? (
          <div className="row-error" role="alert">
            {t('numbers.publicUrl.invalid')}
          </div>
        ) : null}
      </div>
      {synced && synced.length ? (
        <ul className="sync-lines">
          {synced.map((x) => (
            <li key={x.number_id} className={x.ok ? 'tone-success' : 'row-error'}>
              {x.ok ? `${x.e164}: ${t('numbers.publicUrl.synced')}` : `${x.e164}: ${x.error || t('numbers.publicUrl.syncError')}`}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
