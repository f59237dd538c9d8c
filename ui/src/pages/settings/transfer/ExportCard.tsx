import { useEffect, useId, useRef, useState } from 'react';
import { Badge, Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { choosePath, saved, savedStaysOnDisk, showInFolder } from '../../../core/files';
import { useEvent } from '../../../core/events';
import { useLoader } from '../../../core/loader';
import { formatBytes } from '../../../core/format';
import { isMac } from '../../../core/guard';
import { plural, t } from '../../../i18n';
import { type Estimate, type ExportResult, excludedText, exportAllowed, exportFileName, exportOptions, FILE_FILTER, includedText, passwordProblem } from './logic';

const ESTIMATE_ENTITIES = ['agents', 'numbers', 'documents', 'calls', 'providers', 'mcp', 'settings'];

export function ExportCard() {
  const pwId = useId();
  const repeatId = useId();
  // What a backup would hold, read again when that changes (an import, an
  // agent added elsewhere).
  const estimate = useLoader(() => command<Estimate>('transfer_estimate'), [], ESTIMATE_ENTITIES).data ?? null;
  // Call history leaves out the test calls, which a backup carries too: the
  // count says them apart, so that it reads as Call history does.
  const tests = useLoader(
    () => command<{ total?: number }>('call_list', { filter: { tests: 'only', finished: true, page: 1, page_size: 1 } }).then((p) => p?.total ?? 0),
    [],
    ESTIMATE_ENTITIES,
  ).data ?? 0;
  const [withSecrets, setWithSecrets] = useState(true);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [withCalls, setWithCalls] = useState(false);
  const [withRecordings, setWithRecordings] = useState(false);
  const [busy, setBusy] = useState(false);
  const [phase, setPhase] = useState<string | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runRef = useRef<HTMLButtonElement>(null);
  const resultRef = useRef<HTMLDivElement>(null);
  const [landed, setLanded] = useState(0);

  useEvent('transfer:progress', (p: { phase?: string }) => {
    if (busy && p?.phase) setPhase(p.phase);
  });

  const problem = withSecrets ? passwordProblem(password, repeat) : null;
  const allowed = !busy && exportAllowed(withSecrets, password, repeat);
  const recordings = estimate?.recordings ?? 0;
  const onDisk = savedStaysOnDisk();

  const run = async () => {
    let path: string | null;
    try {
      path = await choosePath({ title: t('transfer.export.dialogTitle'), defaultPath: exportFileName(), filters: [FILE_FILTER] });
    } catch (e) {
      setError(`${t('transfer.export.dialogFailed')}: ${errorText(e)}`);
      return;
    }
    if (!path) return;
    setBusy(true);
    setPhase(null);
    setError(null);
    setResult(null);
    try {
      const out = await command<ExportResult>('transfer_export', { path, options: exportOptions(withSecrets, password, withCalls, withRecordings) });
      setPassword('');
      setRepeat('');
      setResult(out);
      saved(path);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      setLanded((n) => n + 1);
    }
  };

  // The button is disabled while the file is written (and after, its
  // password gone): focus goes on to the result, or back to the button.
  useEffect(() => {
    if (!landed) return;
    const back = resultRef.current ?? runRef.current;
    back?.focus();
  }, [landed]);

  return (
    <div className="card transfer-card" data-testid="settings-transfer-export">
      <h3>{t('transfer.export.title')}</h3>
      <p className="row-hint">{t('transfer.export.subtitle')}</p>
      {estimate ? (
        <div className="row-hint transfer-estimate">
          <div>
            {t('transfer.export.includedLabel')}
            {includedText(estimate)}
          </div>
          <div>
            {t('transfer.export.excludedLabel')}
            {excludedText(estimate)}
          </div>
        </div>
      ) : null}
      {/* Radios without a shared name: each stays reachable with Tab. */}
      <fieldset className="choice-list" role="radiogroup">
        <label className="choice">
          <input type="radio" checked={withSecrets} onChange={() => setWithSecrets(true)} />
          <span>
            <span className="row-label">
              {t('transfer.export.withKeys')} <Badge tone="accent">{t('transfer.export.recommended')}</Badge>
            </span>
            <span className="row-hint">{t('transfer.export.withKeysHint', { keys: plural('transfer.counts.secrets', estimate?.secrets ?? 0) })}</span>
          </span>
        </label>
        <label className="choice">
          <input type="radio" checked={!withSecrets} onChange={() => setWithSecrets(false)} />
          <span>
            <span className="row-label">{t('transfer.export.withoutKeys')}</span>
            <span className="row-hint">{t('transfer.export.withoutKeysHint')}</span>
          </span>
        </label>
      </fieldset>
      {withSecrets ? (
        <div className="stack">
          <label htmlFor={pwId}>{t('transfer.export.password')}</label>
          <input id={pwId} className="input" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          <label htmlFor={repeatId}>{t('transfer.export.repeat')}</label>
          <input id={repeatId} className="input" type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
          {problem ? <div className="row-error password-problem">{problem}</div> : null}
          <p className="notice notice-warning">
            {t('transfer.export.warning')}
            {isMac() ? ` ${t('transfer.export.warningMac')}` : ''}
          </p>
        </div>
      ) : null}
      <label className="check">
        <input type="checkbox" checked={withCalls} onChange={(e) => setWithCalls(e.target.checked)} /> {t('transfer.export.calls', { calls: callsText(estimate?.calls ?? 0, tests) })}
      </label>
      {withCalls ? (
        <label className="check">
          <input type="checkbox" checked={withRecordings} disabled={recordings === 0} onChange={(e) => setWithRecordings(e.target.checked)} />{' '}
          {recordings === 0
            ? t('transfer.export.noRecordings')
            : t('transfer.export.recordings', { files: plural('transfer.counts.files', recordings), size: formatBytes(estimate?.recordings_bytes ?? 0) })}
        </label>
      ) : null}
      <p className="row-hint">{t('transfer.export.bothOn')}</p>
      <div className="row">
        <button ref={runRef} type="button" className="button button-primary" disabled={!allowed} onClick={() => void run()}>
          {t('transfer.export.run')}
        </button>
        {busy ? (
          <span className="row-hint">
            <Spinner /> {phase ?? t('transfer.export.preparing')}…
          </span>
        ) : null}
      </div>
      {error ? <div className="row-error transfer-error">{error}</div> : null}
      {result ? (
        <div ref={resultRef} className="transfer-result tone-success" role="status" tabIndex={-1}>
          <div className="row-label">{result.encrypted ? t('transfer.export.readyEncrypted') : t('transfer.export.readyPlain')}</div>
          <div className="row-hint mono selectable">
            {onDisk ? result.path : result.path.split('/').pop()} · {formatBytes(result.bytes)}
          </div>
          {/* A file sent to the browser as a download has no folder here. */}
          {onDisk ? (
            <button
              type="button"
              className="button button-small"
              onClick={() => showInFolder(result.path).catch((e) => setError(errorText(e)))}
            >
              {isMac() ? t('transfer.export.showInFinder') : t('transfer.export.openFolder')}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

// The calls a backup carries: those Call history shows, and the test calls.
function callsText(all: number, tests: number): string {
  const shown = plural('common.counts.calls', Math.max(0, all - tests));
  return tests > 0 && tests <= all ? t('transfer.export.callsAndTests', { calls: shown, tests: plural('transfer.counts.test_calls', tests) }) : plural('common.counts.calls', all);
}
