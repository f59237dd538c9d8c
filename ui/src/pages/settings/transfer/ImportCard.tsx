import { useId, useRef, useState } from 'react';
import { Spinner } from '../../../blocks/controls';
import { command, errorText, toApiError } from '../../../core/api';
import { chooseFiles } from '../../../core/files';
import { useEvent } from '../../../core/events';
import { formatBytes, formatLongDate } from '../../../core/format';
import { loadSettings } from '../../../core/settings';
import { t } from '../../../i18n';
import { ImportPreviewDialog } from './ImportPreviewDialog';
import { ImportResultDialog } from './ImportResultDialog';
import { FILE_FILTER, type FileHeader, type ImportPlan, type ImportResult } from './logic';

// nothing chosen → peeked (a password asked when encrypted) → reading →
// preview → result.
export function ImportCard() {
  const pwId = useId();
  const chooseRef = useRef<HTMLButtonElement>(null);
  const [path, setPath] = useState<string | null>(null);
  const [header, setHeader] = useState<FileHeader | null>(null);
  const [password, setPassword] = useState('');
  const [reading, setReading] = useState(false);
  const [phase, setPhase] = useState<string | null>(null);
  const [wrongPassword, setWrongPassword] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);

  useEvent('transfer:progress', (p: { phase?: string }) => {
    if (reading && p?.phase) setPhase(p.phase);
  });

  const reset = () => {
    setPath(null);
    setHeader(null);
    setPassword('');
    setPlan(null);
    setWrongPassword(null);
    setError(null);
  };

  const inspect = async (file: string, pw: string | null) => {
    setReading(true);
    setPhase(null);
    setError(null);
    setWrongPassword(null);
    try {
      setPlan(await command<ImportPlan>('transfer_inspect', { path: file, password: pw }));
    } catch (e) {
      const err = toApiError(e);
      if (err.code === 'wrong_password') setWrongPassword(err.message);
      else setError(err.message);
    } finally {
      setReading(false);
    }
  };

  const choose = async () => {
    let file: string | undefined;
    try {
      [file] = await chooseFiles({ title: t('transfer.import.dialogTitle'), filters: [FILE_FILTER] });
    } catch (e) {
      setError(`${t('transfer.import.dialogFailed')}: ${errorText(e)}`);
      return;
    }
    if (!file) return;
    reset();
    try {
      const h = await command<FileHeader>('transfer_peek', { path: file });
      setPath(file);
      setHeader(h);
      if (!h.encrypted) await inspect(file, null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="card transfer-card" data-testid="settings-transfer-import">
      <h3>{t('transfer.import.title')}</h3>
      <p className="row-hint">{t('transfer.import.subtitle')}</p>
      <div className="row">
        <button ref={chooseRef} type="button" className="button" disabled={reading} onClick={() => void choose()}>
          {t('transfer.import.choose')}
        </button>
        {header ? (
          <span className="row-hint transfer-file">
            {header.file_name} · {formatBytes(header.bytes)} · {formatLongDate(new Date(header.created_at))} ·{' '}
            {header.encrypted ? t('transfer.import.encrypted') : t('transfer.import.noKeys')}
          </span>
        ) : null}
      </div>
      {header?.encrypted && path && !plan ? (
        <div className="inline-form">
          <label htmlFor={pwId}>{t('transfer.export.password')}</label>
          <input
            id={pwId}
            className={`input${wrongPassword ? ' input-invalid' : ''}`}
            type="password"
            aria-invalid={wrongPassword ? true : undefined}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && password !== '' && void inspect(path, password)}
          />
          <button type="button" className="button button-primary" disabled={reading || password === ''} onClick={() => void inspect(path, password)}>
            {t('transfer.import.open')}
          </button>
        </div>
      ) : null}
      {wrongPassword ? <div className="row-error wrong-password">{wrongPassword}</div> : null}
      {reading ? (
        <div className="row-hint">
          <Spinner /> {phase ?? t('transfer.import.reading')}…
        </div>
      ) : null}
      {error ? <div className="row-error transfer-error">{error}</div> : null}
      <ul className="row-hint transfer-tips">
        <li>{t('transfer.import.tipMode')}</li>
        <li>{t('transfer.import.tipBackup')}</li>
      </ul>
      {plan ? (
        <ImportPreviewDialog
          plan={plan}
          returnFocus={chooseRef}
          onCancel={() => {
            void command('transfer_cancel', { token: plan.token }).catch(() => {});
            reset();
          }}
          onDone={(r) => {
            reset();
            void loadSettings();
            setResult(r);
          }}
        />
      ) : null}
      {result ? <ImportResultDialog result={result} returnFocus={chooseRef} onClose={() => setResult(null)} /> : null}
    </div>
  );
}
