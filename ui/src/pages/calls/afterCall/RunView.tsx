import { useState } from 'react';
import { Badge, Spinner } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, tzOffsetMinutes } from '../../../core/api';
import { formatDuration, formatMoney, formatRelativeDate } from '../../../core/format';
import { navigate } from '../../../frame/router';
import { formatNumber, t } from '../../../i18n';
import { writeClipboard } from '../copyNumber';
import { prettyJson } from './RunCard';
import { useRunAgain } from './runAgain';
import { type AfterCallRound, type AfterCallRunDetail, type AfterCallStep, isRetry, runStatusLabel, runTone, stepDuration, stepStatusLabel, stepTone, working } from './runText';

function hms(ms: number | null | undefined): string {
  if (ms == null) return '';
  return new Date(ms).toLocaleTimeString('en-GB', { hour12: false });
}

function Folded({ text, limit }: { text: string; limit: number }) {
  const [all, setAll] = useState(false);
  if (all || text.length <= limit) return <pre className="selectable">{text}</pre>;
  return (
    <>
      <pre className="selectable">{text.slice(0, limit)}</pre>
      <button type="button" className="link-button" onClick={() => setAll(true)}>{t('callDetail.run.showAll', { n: formatNumber(text.length) })}</button>
    </>
  );
}

// One run, top to bottom: status, decision, actions, what the model was
// asked, its steps and the technical figures.
export function RunView({ detail, trial, fromCall, onOpenCall }: { detail: AfterCallRunDetail; trial: boolean; fromCall: boolean; onOpenCall: () => void }) {
  const item = detail.item;
  const steps = detail.steps ?? [];
  const rounds = detail.rounds ?? [];
  const busy = working(item.status);
  const again = useRunAgain(item.call_id, steps, false);
  const failed = item.status === 'error' || item.status === 'interrupted';
  const offered = detail.tools ?? [];
  const who = item.call_source === 'test_chat' ? t('callDetail.run.chatTest') : item.call_source === 'test_voice' ? t('callDetail.run.voiceTest') : item.caller || t('calls.hiddenNumber');
  const label = item.status === 'skipped' ? t('callDetail.run.whyNot') : item.status === 'done' ? t('callDetail.run.decision') : busy ? t('callDetail.run.working') : t('callDetail.run.whatHappened');
  const showWarnings = !(failed && offered.length === 0 && rounds.length === 0);

  const copyAll = async () => {
    try {
      const text = await command<string>('after_call_copy_text', { detail, tz_offset_min: tzOffsetMinutes() });
      await writeClipboard(text);
      toast.success(t('callDetail.run.copied'));
    } catch {
      toast.error(t('calls.copyFailed'));
    }
  };

  const roundIds = new Set(rounds.map((r) => r.idx));
  const loose = steps.filter((s) => s.round == null || !roundIds.has(s.round));
  const finished = !busy;
  const lastRound = rounds.length ? rounds[rounds.length - 1] : null;

  const stepView = (s: AfterCallStep) => {
    const i = steps.indexOf(s);
    const noDuration = s.status === 'refused' || s.status === 'dry';
    const resultLabel = s.status === 'refused' ? t('callDetail.run.whyNotCalled') : s.status === 'dry' ? t('callDetail.run.result') : t('callDetail.run.response');
    return (
      <div key={s.idx} className="run-tool-step" data-step={s.idx}>
        <div className="step-head">
          <span className="muted">{t('callDetail.run.tool')}</span> <strong>{s.tool}</strong>
          {s.server_name ? <span className="muted"> {s.server_name}</span> : null}
          {isRetry(steps, i) ? <Badge tone="warning">{t('callDetail.run.retry')}</Badge> : null}
          <Badge tone={stepTone(s.status)}>{stepStatusLabel(s.status)}</Badge>
          <span className="muted mono">{hms(s.started_at)}</span>
          {!noDuration && s.started_at != null && s.finished_at != null ? <span className="muted mono step-duration">{stepDuration(s.finished_at - s.started_at)}</span> : null}
        </div>
        <div className="step-args">
          <span className="muted">{t('callDetail.run.arguments')}</span>
          <button type="button" className="link-button" onClick={() => writeClipboard(prettyJson(s.args)).then(() => toast.success(t('callDetail.run.argsCopied')), () => toast.error(t('calls.copyFailed')))}>{t('callDetail.copy')}</button>
          <pre className="selectable">{prettyJson(s.args)}</pre>
        </div>
        {s.result ? (
          <div className="step-result">
            <span className="muted">{resultLabel}</span>
            <Folded text={s.result} limit={600} />
          </div>
        ) : null}
      </div>
    );
  };

  const roundView = (r: AfterCallRound) => {
    const own = steps.filter((s) => s.round === r.idx);
    const final = finished && r === lastRound && steps.length === 0;
    const done = r.finished_at != null;
    return (
      <div key={r.idx} className="run-round">
        <div className="step-head">
          <strong>{t('callDetail.run.round', { n: r.idx + 1 })}</strong>
          {final ? <Badge tone="accent">{t('callDetail.run.finalAnswer')}</Badge> : null}
          <span className="muted mono">{hms(r.started_at)}</span>
          {done && r.started_at != null ? <span className="muted mono">{stepDuration(r.finished_at! - r.started_at)}</span> : <Spinner />}
        </div>
        {r.reasoning_hidden ? <p className="muted">{t('callDetail.run.reasoningHidden')}</p> : r.reasoning ? (
          <details><summary>{t('callDetail.run.reasoning')}</summary><Folded text={r.reasoning} limit={2000} /></details>
        ) : null}
        {final ? <p className="muted">{t('callDetail.run.finalNote')}</p> : r.text ? <p className="selectable">{r.text}</p> : null}
        {r.error ? <p className="row-error">{r.error}</p> : null}
        {done && !r.text && !r.error && own.length === 0 && !final ? <p className="muted">{t('callDetail.run.noText')}</p> : null}
        {own.map(stepView)}
      </div>
    );
  };

  const sumTokens = detail.input_tokens != null && detail.output_tokens != null
    ? t('callDetail.run.tokens', { input: formatNumber(detail.input_tokens), output: formatNumber(detail.output_tokens) }) : t('common.state.none');
  const perRound = rounds.filter((r) => r.finished_at != null && r.started_at != null).map((r) => {
    const tok = r.input_tokens != null && r.output_tokens != null ? ` (${r.input_tokens}/${r.output_tokens} ${t('callDetail.run.tok')})` : '';
    return `${r.idx + 1}: ${stepDuration(r.finished_at! - r.started_at!)}${tok}`;
  }).join(' · ');

  return (
    <div className="run-view">
      {trial ? <p className="warning-note">{t('callDetail.run.trialBanner')}</p> : null}
      <div className="run-head">
        <Badge tone={runTone(item.status, item.failed)}>{busy ? <Spinner /> : null}{runStatusLabel(item.status, item.skip_reason)}</Badge>
        {item.dry && !trial ? <span title={t('callDetail.run.testTitle')}><Badge tone="warning">{t('callDetail.run.testNoEffects')}</Badge></span> : null}
        <span className="muted">{t('callDetail.run.headLine', { date: formatRelativeDate(item.created_at), caller: who, duration: formatDuration((item.call_duration_ms ?? 0) / 1000) })}</span>
      </div>
      <div className="decision-box">
        <div className="panel-label">{label}</div>
        {detail.answer ? <p className="selectable">{detail.answer}</p> : null}
        {detail.error ? <p className="row-error">{detail.error}</p> : null}
        {busy && !detail.answer && item.outcome ? <p>{item.outcome}</p> : null}
        {!busy && item.outcome ? <p className="muted">{item.outcome}</p> : null}
        {showWarnings ? (item.warnings ?? []).map((w) => <p key={w} className="warning-note">{w}</p>) : null}
      </div>
      <div className="run-actions">
        {!trial && !fromCall ? <button type="button" className="button" onClick={() => { navigate(`/calls/${item.call_id}`); onOpenCall(); }}>{t('callDetail.run.openCall')}</button> : null}
        <button type="button" className="button" onClick={() => void copyAll()}>{t('callDetail.run.copyAll')}</button>
        {!trial ? <button type="button" className="button" disabled={busy || again.busy} onClick={again.start}>{t('callDetail.run.again')}</button> : null}
      </div>
      {!trial && !detail.instructions && item.status !== 'skipped' ? (
        <p className="muted">{t('callDetail.run.oldRun')}</p>
      ) : detail.instructions ? (
        <section>
          <h3>{t('callDetail.run.asked')}</h3>
          <pre className="selectable">{detail.instructions || t('common.state.none')}</pre>
          <p className="muted">
            {offered.length
              ? steps.some((s) => s.status !== 'refused')
                ? t('callDetail.run.offered', { tools: offered.map((o) => o.tool).join(', ') })
                : t('callDetail.run.offeredNone', { tools: offered.map((o) => o.tool).join(', ') })
              : failed && rounds.length === 0 ? t('callDetail.run.noToolsAvailable') : t('callDetail.run.noToolsConnected')}
          </p>
        </section>
      ) : null}
      {rounds.length || steps.length || busy ? (
        <section>
          <h3>{t('callDetail.run.steps')}</h3>
          {!rounds.length && !steps.length && busy ? <p className="muted">{t('callDetail.run.reading')}</p> : null}
          {rounds.map(roundView)}
          {loose.length ? (
            <>
              <h4>{t('callDetail.run.requested')}</h4>
              {loose.map(stepView)}
            </>
          ) : null}
          {finished && rounds.length > 0 && rounds.every((r) => !r.reasoning && !r.reasoning_hidden) ? <p className="muted">{t('callDetail.run.noReasoning')}</p> : null}
        </section>
      ) : null}
      {detail.prompt_system || detail.prompt_user || offered.length ? (
        <details>
          <summary>{t('callDetail.run.received')}</summary>
          {offered.length ? (
            <ul>
              {offered.map((o) => <li key={`${o.server_name}/${o.tool}`}><strong>{o.tool}</strong>{o.server_name ? ` · ${o.server_name}` : ''}{o.description ? ` — ${o.description}` : ''}</li>)}
            </ul>
          ) : null}
          {detail.prompt_system ? <><h4>{t('callDetail.run.system')}</h4><Folded text={detail.prompt_system} limit={1500} /></> : null}
          {detail.prompt_user ? <><h4>{t('callDetail.run.conversation')}</h4><Folded text={detail.prompt_user} limit={3000} /></> : null}
        </details>
      ) : null}
      <details>
        <summary>{t('callDetail.run.technical')}</summary>
        <dl className="tech-list">
          <dt>{t('callDetail.run.tModel')}</dt><dd>{[item.provider, item.model].filter(Boolean).join(' · ') || t('common.state.none')}</dd>
          <dt>{t('callDetail.run.tTokens')}</dt><dd>{sumTokens}</dd>
          <dt>{t('callDetail.run.tDuration')}</dt><dd>{item.duration_ms != null ? stepDuration(item.duration_ms) : t('common.state.none')}</dd>
          <dt>{t('callDetail.run.tPerStep')}</dt><dd>{perRound || t('common.state.none')}</dd>
          <dt>{t('callDetail.run.tCost')}</dt><dd>{item.cost_usd != null ? formatMoney(item.cost_usd) : t('callDetail.run.noPricing')}</dd>
          <dt>{t('callDetail.run.tLimit')}</dt><dd>{detail.limit_hit ? t(`callDetail.run.limit.${detail.limit_hit}`) : t('callDetail.run.limitNone')}</dd>
          <dt>{t('callDetail.run.tCall')}</dt><dd className="mono">{item.call_id}</dd>
          <dt>{t('callDetail.run.tRun')}</dt><dd>{item.run != null && !trial ? item.run : t('callDetail.run.trialRun')}</dd>
        </dl>
      </details>
      {again.dialog}
    </div>
  );
}
