import { type RefObject, useState } from 'react';
import { Badge } from '../../../blocks/controls';
import { Dialog } from '../../../blocks/Dialog';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { formatLongDate } from '../../../core/format';
import { plural, t } from '../../../i18n';
import { ACTION_TONE, groupedItems, hasTelephony, type ImportPlan, type ImportResult, type ItemAction, planCounts } from './logic';

type Mode = 'replace' | 'merge';

export function ImportPreviewDialog({ plan, returnFocus, onCancel, onDone }: { plan: ImportPlan; returnFocus?: RefObject<HTMLElement | null>; onCancel: () => void; onDone: (r: ImportResult) => void }) {
  const [mode, setMode] = useState<Mode>('replace');
  const [takeCalls, setTakeCalls] = useState<boolean | null>(null);
  const [importing, setImporting] = useState(false);
  const [phase, setPhase] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const telephony = hasTelephony(plan);
  const conflicts = plan.items.filter((i) => i.action === 'conflict').length;

  useEvent('transfer:progress', (p: { phase?: string }) => {
    if (importing && p?.phase) setPhase(p.phase);
  });

  const run = async () => {
    setImporting(true);
    setPhase(null);
    setError(null);
    try {
      onDone(await command<ImportResult>('transfer_import', { token: plan.token, options: { mode, take_calls: telephony ? takeCalls === true : true } }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setImporting(false);
    }
  };

  const subtitle =
    t('transfer.preview.subtitle', { file: plan.file.file_name, date: formatLongDate(new Date(plan.file.created_at)), version: plan.file.app_version }) +
    (plan.file.encrypted ? t('transfer.preview.encrypted') : '');

  return (
    <Dialog
      open
      width={720}
      title={t('transfer.preview.title')}
      subtitle={subtitle}
      dismissible={!importing}
      returnFocus={returnFocus}
      onClose={() => {
        if (!importing) onCancel();
      }}
      footer={
        <>
          {importing ? <span className="row-hint">{phase ?? t('transfer.preview.importing')}…</span> : null}
          <button type="button" className="button" disabled={importing} onClick={onCancel}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" disabled={importing || (telephony && takeCalls === null)} onClick={() => void run()}>
            {mode === 'replace' ? t('transfer.preview.replaceRun') : t('transfer.preview.mergeRun')}
          </button>
        </>
      }
    >
      <div className="stack" data-testid="settings-transfer-preview">
        <ul className="transfer-counts">
          {planCounts(plan).map((c) => (
            <li key={c}>{c}</li>
          ))}
        </ul>
        {plan.migrated_from ? <p className="notice">{t('transfer.preview.migrated')}</p> : null}
        <h3>{t('transfer.preview.how')}</h3>
        <label className="choice">
          <input type="radio" checked={mode === 'replace'} onChange={() => setMode('replace')} />
          <span>
            <span className="row-label">{t('transfer.preview.replace')}</span>
            <span className="row-hint">{t('transfer.preview.replaceHint')}</span>
          </span>
        </label>
        <label className="choice">
          <input type="radio" checked={mode === 'merge'} onChange={() => setMode('merge')} />
          <span>
            <span className="row-label">{t('transfer.preview.merge')}</span>
            <span className="row-hint">{t('transfer.preview.mergeHint')}</span>
          </span>
        </label>
        {mode === 'replace' && plan.removed_on_replace.length ? (
          <p className="notice notice-warning">{t('transfer.preview.removed', { list: plan.removed_on_replace.map((r) => r.label).join(', ') })}</p>
        ) : null}
        {mode === 'merge' && conflicts ? <p className="notice notice-warning">{plural('transfer.preview.conflicts', conflicts)}</p> : null}
        {telephony ? (
          <div className="transfer-phone" data-testid="settings-transfer-phone">
            <h3>{t('transfer.preview.whoAnswers')}</h3>
            <p className="row-hint">{plan.telephony.tunnel ? t('transfer.preview.whoTunnel') : t('transfer.preview.whoPlain')}</p>
            <label className="choice">
              <input type="radio" checked={takeCalls === true} onChange={() => setTakeCalls(true)} />
              <span>
                <span className="row-label">{t('transfer.preview.take')}</span>
                <span className="row-hint">{t('transfer.preview.takeHint')}</span>
              </span>
            </label>
            <label className="choice">
              <input type="radio" checked={takeCalls === false} onChange={() => setTakeCalls(false)} />
              <span>
                <span className="row-label">{t('transfer.preview.copyOnly')}</span>
                <span className="row-hint">{t('transfer.preview.copyOnlyHint')}</span>
              </span>
            </label>
          </div>
        ) : null}
        <h3>{t('transfer.preview.keys')}</h3>
        <p className="row-hint">
          {plan.with_secrets
            ? t('transfer.preview.keysFrom', { list: plan.secrets_included.length ? plan.secrets_included.join(', ') : t('transfer.preview.none') })
            : plan.missing_keys.length
              ? t('transfer.preview.keysMissing', { list: plan.missing_keys.join('; ') })
              : t('transfer.preview.keysNone')}
        </p>
        {plan.chatgpt_reconnect ? <p className="row-hint">{t('transfer.preview.chatgpt')}</p> : null}
        {plan.missing_models.length ? <p className="row-hint">{t('transfer.preview.models', { list: plan.missing_models.map((m) => m.name).join(', ') })}</p> : null}
        {plan.checks.length ? (
          <>
            <h3>{t('transfer.preview.checks')}</h3>
            <ul className="row-hint">
              {plan.checks.map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          </>
        ) : null}
        <details className="transfer-items">
          <summary>{t('transfer.preview.fullList', { items: plan.items.length })}</summary>
          {groupedItems(plan.items).map((g) => (
            <div key={g.kind}>
              <div className="row-label">{t(`transfer.kinds.${g.kind}`)}</div>
              <ul>
                {g.items.map((i) => (
                  <li key={`${i.kind}:${i.id}`}>
                    {i.label || '—'} <Badge tone={ACTION_TONE[i.action as ItemAction] ?? 'neutral'}>{t(`transfer.actions.${i.action}`)}</Badge>
                    {i.detail ? <span className="row-hint"> {i.detail}</span> : null}
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </details>
        <p className="row-hint">{t('transfer.preview.backupNote')}</p>
        {error ? <div className="row-error transfer-error">{error}</div> : null}
      </div>
    </Dialog>
  );
}
