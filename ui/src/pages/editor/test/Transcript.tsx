import { t } from '../../../i18n';
import { endReasonText, statusLabel } from '../../calls/labels';
import { MEMORY_TOOL } from '../../calls/transcript';
import type { CallTurn } from '../../calls/types';
import type { EndRecord, SessionView } from './eventHold';

// "The test has ended · {status}.", the end reason after " · " when known.
export function endLine(end: EndRecord): string {
  const reason = end.end_reason ? endReasonText(end.end_reason) : '';
  const status = statusLabel(end.status) + (reason && reason !== '—' ? ` · ${reason}` : '');
  return t('editor.test.transcript.ended', { status });
}

export function ToolEntry({ turn }: { turn: CallTurn }) {
  const m = turn.meta ?? {};
  const state = m.tool_ok === true ? t('editor.test.transcript.toolOk') : m.tool_ok === false ? t('editor.test.transcript.toolError') : t('editor.test.transcript.toolRunning');
  return (
    <details className={`test-tool${m.tool_ok === false ? ' failed' : ''}`}>
      <summary>
        <strong>{m.tool_name || t('editor.test.transcript.tool')}</strong> · {state}
      </summary>
      {m.tool_args ? (
        <div className="test-tool-part">
          <span className="muted">{t('editor.test.transcript.args')}</span>
          <pre>{m.tool_args}</pre>
        </div>
      ) : null}
      {m.tool_result ? (
        <div className="test-tool-part">
          <span className="muted">{t('editor.test.transcript.result')}</span>
          <pre>{m.tool_result}</pre>
        </div>
      ) : null}
    </details>
  );
}

export function visibleTestTurns(turns: readonly CallTurn[]): CallTurn[] {
  return turns.filter((x) => !(x.role === 'tool' && x.meta?.tool_name === MEMORY_TOOL));
}

// The voice test's transcript: "Bot:" and "You:" lines, tools, the partial
// line and the end.
export function VoiceTranscript({ view, error }: { view: SessionView; error: string | null }) {
  const turns = visibleTestTurns(view.turns);
  const empty = !turns.length && !view.partial && !view.end && !error;
  return (
    <div className="test-transcript" role="log" aria-label={t('editor.test.transcript.label')} aria-live="polite">
      {empty ? <p className="muted test-empty">{t('editor.test.transcript.empty')}</p> : null}
      {turns.map((turn) =>
        turn.role === 'tool' ? (
          <ToolEntry key={turn.idx} turn={turn} />
        ) : (
          <p key={turn.idx} className={`test-line test-${turn.role}`}>
            <span className="test-who">{turn.role === 'agent' ? t('editor.test.transcript.bot') : t('editor.test.transcript.you')}</span> {turn.text}
          </p>
        ),
      )}
      {view.partial ? (
        <p className={`test-line test-${view.partial.role} test-partial`}>
          <span className="test-who">{view.partial.role === 'agent' ? t('editor.test.transcript.bot') : t('editor.test.transcript.you')}</span> {view.partial.text}
        </p>
      ) : null}
      {view.end ? <p className="test-end">{view.end.error ?? endLine(view.end)}</p> : null}
      {error && error !== view.end?.error ? (
        <p className="row-error test-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
