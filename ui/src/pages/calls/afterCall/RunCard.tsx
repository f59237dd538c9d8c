import { useState } from 'react';
import { Badge, Spinner } from '../../../blocks/controls';
import { formatMoney } from '../../../core/format';
import { t } from '../../../i18n';
import { formatDuration } from '../../../core/format';
import { RunDialog } from './RunDialog';
import { useRunAgain } from './runAgain';
import { type AfterCallRun, runStatusLabel, runTone, shortArgs, stepStatusLabel, stepTone, toolsLine, working } from './runText';

// The "After the call" card of the call detail; without a run only "Run now".
export function RunCard({ callId, run }: { callId: string; run: AfterCallRun | null }) {
  const [open, setOpen] = useState(false);
  const again = useRunAgain(callId, run?.steps, !run);
  if (!run) {
    return (
      <section className="card side-card" aria-label={t('callDetail.run.title')}>
        <h2>{t('callDetail.run.title')}</h2>
        <button type="button" className="button" disabled={again.busy} onClick={again.start}>{t('callDetail.run.now')}</button>
        {again.dialog}
      </section>
    );
  }
  const busy = working(run.status);
  const line = toolsLine(run);
  const failedEmpty = (run.status === 'error' || run.status === 'interrupted') && run.tools_offered?.length === 0;
  const foot = [
    run.model ? t('callDetail.run.model', { model: run.model }) : null,
    run.duration_ms != null ? formatDuration(run.duration_ms / 1000) : null,
    run.cost_usd != null ? t('callDetail.run.cost', { cost: formatMoney(run.cost_usd) }) : null,
  ].filter(Boolean).join(' · ');
  return (
    <section className="card side-card run-card" aria-label={t('callDetail.run.title')}>
      <div className="card-head">
        <h2>{t('callDetail.run.title')}</h2>
        <span className="badges">
          {run.dry ? <span title={t('callDetail.run.trialTitle')}><Badge tone="warning">{t('callDetail.run.trial')}</Badge></span> : null}
          <Badge tone={runTone(run.status)}>{busy ? <Spinner /> : null}{runStatusLabel(run.status)}</Badge>
        </span>
      </div>
      {run.status === 'done' && run.answer ? <p className="selectable">{run.answer}</p> : null}
      {run.status === 'error' || run.status === 'interrupted' ? <p className="row-error">{run.error || t('common.state.none')}</p> : null}
      {run.status === 'skipped' && run.error ? <p className="muted">{run.error}</p> : null}
      {line ? <p className="muted">{line}</p> : null}
      {!failedEmpty ? (run.warnings ?? []).map((w) => <p key={w} className="warning-note">{w}</p>) : null}
      {(run.steps ?? []).map((s) => (
        <details key={s.idx} className="run-step">
          <summary>
            <strong>{s.tool}</strong> <span className="muted mono">{shortArgs(s.args)}</span> <Badge tone={stepTone(s.status)}>{stepStatusLabel(s.status)}</Badge>
          </summary>
          {s.server_name ? <p className="muted">{t('callDetail.run.server', { name: s.server_name })}</p> : null}
          <pre className="selectable">{prettyJson(s.args)}</pre>
          {s.result ? <pre className="selectable">{s.result}</pre> : null}
        </details>
      ))}
      {!busy ? (
        <div className="card-foot">
          {foot ? <span className="muted">{foot}</span> : null}
          <span className="spacer" />
          <button type="button" className="link-button" onClick={() => setOpen(true)}>{t('callDetail.run.seeFull')}</button>
          <button type="button" className="button button-small" disabled={busy || again.busy} onClick={again.start}>{t('callDetail.run.again')}</button>
        </div>
      ) : null}
      {again.dialog}
      {open ? <RunDialog callId={callId} run={run.run} fromCall onClose={() => setOpen(false)} /> : null}
    </section>
  );
}

export function prettyJson(text: string | null | undefined): string {
  if (!text) return '';
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}
