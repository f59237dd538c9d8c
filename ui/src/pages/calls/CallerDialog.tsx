import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Menu } from '../../blocks/Menu';
import { Badge, LoadError, Spinner } from '../../blocks/controls';
import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { changeConcerns } from '../../core/loader';
import { formatDuration, formatRelativeDate } from '../../core/format';
import { navigate } from '../../frame/router';
import { formatNumber, plural, t } from '../../i18n';
import { AfterCallFailedTag } from './CallBadges';
import { copyNumber } from './copyNumber';
import { DeleteDialog, type DeleteDialogProps } from './DeleteDialog';
import { endReasonText, isTest, resultBadge, sourceLabel, statusLabel } from './labels';
import { LiveClock } from './LiveClock';
import { clockText } from './logic';
import { MaskedNumber } from './MaskedNumber';
import { RecordingPlayer } from './RecordingPlayer';
import type { CallDeleteResult, CallerHistory, CallFilter, CallRecord, CallTurn } from './types';

const PAGE = 50;

// Every call from one caller, from the calls list's `caller` parameter.
export function CallerDialog({ callId, filter, onClose, onMove }: { callId: string; filter: CallFilter | null; onClose: () => void; onMove: (id: string) => void }) {
  const [showAll, setShowAll] = useState(false);
  const [history, setHistory] = useState<CallerHistory | null>(null);
  const [error, setError] = useState<unknown>(undefined);
  const [moreError, setMoreError] = useState(false);
  const [ask, setAsk] = useState<Omit<DeleteDialogProps, 'onClose' | 'onDone'> | null>(null);
  const seq = useRef(0);
  const applied = showAll ? null : filter;

  const load = () => {
    const mine = ++seq.current;
    setError(undefined);
    command<CallerHistory>('call_caller_history', { call_id: callId, filter: applied, page: 1, page_size: PAGE }).then(
      (h) => mine === seq.current && setHistory(h),
      (e) => mine === seq.current && setError(e),
    );
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(load, [callId, JSON.stringify(applied)]);
  useEvent('data:changed', (p) => changeConcerns(p, ['calls', 'settings']) && load());
  useEvent('call:started', load);
  useEvent('call:ended', load);

  const items = history?.calls.items ?? [];
  const hidden = history ? history.calls_total - history.calls.total : 0;
  const loadMore = async () => {
    if (!history) return;
    const page = Math.floor(items.length / PAGE) + 1;
    try {
      const more = await command<CallerHistory>('call_caller_history', { call_id: callId, filter: applied, page, page_size: PAGE });
      const seen = new Set(items.map((c) => c.id));
      setHistory({ ...history, calls: { ...history.calls, items: [...items, ...more.calls.items.filter((c) => !seen.has(c.id))] } });
      setMoreError(false);
    } catch {
      setMoreError(true);
    }
  };

  const callerLabel = history
    ? isTest(history.source) ? (history.number ? `${sourceLabel(history.source)} · ${history.number}` : sourceLabel(history.source)) : history.number || t('calls.hiddenNumber')
    : '';
  const title = history ? (
    <span className="caller-title">
      {!isTest(history.source) && history.number ? <MaskedNumber callId={callId} number={history.number} /> : callerLabel}
      {history.name ? <span title={t('calls.caller.nameTitle')}><Badge tone="accent">{history.name}</Badge></span> : null}
    </span>
  ) : t('calls.caller.title');
  const subtitle = history
    ? history.calls_total === 1
      ? t('calls.caller.single', { when: formatRelativeDate(history.last_at) })
      : t('calls.caller.many', {
          times: plural('calls.caller.times', history.calls_total),
          first: formatRelativeDate(history.first_at),
          last: formatRelativeDate(history.last_at),
        })
    : undefined;

  const askDelete = () => {
    if (!history) return;
    const who = history.name ? `${callerLabel} (${history.name})` : callerLabel;
    const what = (history.calls_total === 1 ? t('calls.group.oneCall') : plural('common.counts.calls', history.calls_total)) + (hidden > 0 ? t('calls.caller.inclHidden') : '');
    setAsk({
      selection: { kind: 'callers', call_ids: [callId], filter: {} },
      title: history.grouped ? t('calls.caller.deleteAllTitle') : t('calls.row.deleteTitle'),
      what: `${who} · ${what}`,
      confirmLabel: history.grouped ? t('calls.group.deleteCalls') : t('calls.row.delete'),
      people: true,
    });
  };
  const afterDelete = (r: CallDeleteResult) => {
    const live = items.find((c) => c.status === 'live');
    if (r.live_skipped > 0 && live) onMove(live.id);
    else onClose();
  };

  return (
    <>
      <Dialog
        open
        title={title}
        subtitle={subtitle}
        width={760}
        onClose={onClose}
        actions={history ? (
          <span className="dialog-actions">
            {history.number ? <button type="button" className="button button-small" onClick={() => void copyNumber(callId, history.number!)}>{t('calls.copyNumber')}</button> : null}
            <Menu items={[{ label: history.grouped ? t('calls.caller.deleteAll') : t('calls.row.delete'), danger: true, onSelect: askDelete }]} />
          </span>
        ) : undefined}
      >
        {!history && error ? <LoadError title={t('calls.caller.loadFailed')} error={errorText(error)} onRetry={load} /> : null}
        {!history && !error ? <p className="muted"><Spinner /> {t('calls.loading')}</p> : null}
        {history && hidden > 0 && !showAll ? (
          <p className="filter-note">
            {t('calls.caller.showing', { shown: formatNumber(history.calls.total), total: formatNumber(history.calls_total) })}{' '}
            <button type="button" className="link-button" onClick={() => setShowAll(true)}>{t('calls.caller.showAll')}</button>
          </p>
        ) : null}
        <ul className="caller-calls">
          {items.map((c) => <CallerItem key={c.id} call={c} />)}
        </ul>
        {history && history.calls.total > items.length ? (
          <div className="more-row">
            <button type="button" className="button" onClick={() => void loadMore()}>{t('calls.caller.more', { n: formatNumber(history.calls.total - items.length) })}</button>
            {moreError ? <span className="row-error">{t('calls.caller.moreFailed')}</span> : null}
          </div>
        ) : null}
      </Dialog>
      <DeleteDialog {...(ask ?? { selection: null, title: '' })} onClose={() => setAsk(null)} onDone={afterDelete} />
    </>
  );
}

function CallerItem({ call }: { call: CallRecord }) {
  const [open, setOpen] = useState(false);
  const live = call.status === 'live';
  const badge = resultBadge(call);
  return (
    <li
      className="caller-call"
      onClick={(e) => {
        const target = e.target as HTMLElement;
        if (target.closest('a, button, input, audio, .recording-player, .inline-transcript')) return;
        if (window.getSelection()?.toString()) return;
        navigate(`/calls/${call.id}`);
      }}
    >
      <div className="caller-call-head">
        <strong>{formatRelativeDate(call.started_at)}</strong>
        <span className="muted">{live ? <LiveClock since={call.started_at} prefix={t('calls.caller.onCall')} /> : formatDuration(call.duration_ms == null ? null : call.duration_ms / 1000)}</span>
        <span className="muted">{call.agent_name || t('calls.deletedAgent')}</span>
        {call.source === 'sip' ? <span className="muted">{call.trunk ? t('calls.sipTrunk', { trunk: call.trunk }) : 'SIP'}</span> : null}
        <span title={badge.title}><Badge tone={badge.tone}>{live ? statusLabel('live') : badge.label}</Badge></span>
        {call.after_call_failed ? <AfterCallFailedTag /> : null}
        {call.forwarded_from ? <span className="tag">{t('calls.forwardedTag')}</span> : null}
      </div>
      {call.summary ? <p className="caller-summary">{call.summary}</p> : null}
      {!live ? <p className="muted">{t('calls.whyEnded', { reason: endReasonText(call.end_reason) })}</p> : null}
      <div className="caller-call-media">
        {call.recording_path ? <RecordingPlayer path={call.recording_path} /> : (
          <span className="muted">{live ? t('calls.caller.recLater') : call.source === 'test_chat' ? t('calls.caller.recChat') : t('calls.caller.recNone')}</span>
        )}
        <button type="button" className="button button-small" aria-expanded={open} onClick={() => setOpen((o) => !o)}>{t('calls.caller.transcript')}</button>
        <a href={`#/calls/${call.id}`} className="button button-small">{t('calls.row.open')}</a>
      </div>
      {open ? <InlineTranscript id={call.id} /> : null}
    </li>
  );
}

function InlineTranscript({ id }: { id: string }) {
  const [turns, setTurns] = useState<CallTurn[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    command<{ turns: CallTurn[] }>('call_get', { id }).then(
      (d) => alive && setTurns((d.turns ?? []).filter((x) => x.role !== 'tool').sort((a, b) => a.at_ms - b.at_ms || a.idx - b.idx)),
      (e) => alive && setError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, [id]);
  if (error) return <p className="row-error inline-transcript">{t('calls.caller.transcriptFailed', { error })}</p>;
  if (!turns) return <p className="muted inline-transcript">{t('calls.caller.transcriptLoading')}</p>;
  if (!turns.length) return <p className="muted inline-transcript">{t('calls.caller.transcriptNone')}</p>;
  return (
    <ol className="inline-transcript selectable">
      {turns.map((x) => (
        <li key={x.idx}>
          <span className="mono muted">{clockText(x.at_ms / 1000)}</span> <strong>{x.role === 'caller' ? t('callDetail.who.caller') : t('callDetail.who.agent')}</strong> {x.text}
        </li>
      ))}
    </ol>
  );
}
