import { useEffect, useRef, useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { Menu } from '../../blocks/Menu';
import { Badge, LoadError, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { useLoader } from '../../core/loader';
import { modelName, useLocalNames } from '../../core/localNames';
import { formatDuration, formatMoney, formatRelativeDate } from '../../core/format';
import { navigate } from '../../frame/router';
import { formatNumber, t, useLanguage } from '../../i18n';
import { type AfterCallRun } from './afterCall/runText';
import { RunCard } from './afterCall/RunCard';
import { useCallerInfo } from './callerInfo';
import { endReasonText, isTest, ordinalText, outcomeApplies, outcomeLabel, phaseLabel, resultBadge, sourceLabel } from './labels';
import { LiveClock } from './LiveClock';
import { clockText } from './logic';
import { MaskedNumber } from './MaskedNumber';
import { writeClipboard } from './copyNumber';
import { addEventTurn, type LiveState, MEMORY_TOOL, memoryIds, shownTurns, transcriptText } from './transcript';
import type { CallRecord, CallTurn, EngineStage } from './types';
import { Waveform, type WaveformHandle } from './Waveform';
import '../../styles/calls.css';

interface CallDetail {
  call: CallRecord;
  turns: CallTurn[];
  after_call?: AfterCallRun | null;
  after_call_runnable?: boolean;
}

const EMPTY: LiveState = { turns: [], partial: null };

export function CallDetailPage({ params }: { params: Record<string, string> }) {
  useLanguage();
  const id = params.id;
  const loaded = useLoader(() => command<CallDetail>('call_get', { id }), [id], ['calls', 'settings']);
  const [live, setLive] = useState<LiveState>(EMPTY);
  const [phase, setPhase] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [pos, setPos] = useState(0);
  const player = useRef<WaveformHandle>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const detail = loaded.data;
  const info = useCallerInfo(detail ? [id] : [])[id];

  // Every reload starts again from the stored turns. A line that came as an
  // event after the reload had read the call is not among them yet: it stays
  // until a stored copy replaces it.
  useEffect(() => {
    const held = new Set((detail?.turns ?? []).map((x) => x.idx));
    setLive((s) => {
      const turns = s.turns.filter((x) => !held.has(x.idx));
      return turns.length === s.turns.length ? s : { ...s, turns };
    });
  }, [detail]);
  useEffect(() => {
    setLive(EMPTY);
  }, [id]);

  const mine = (p: { call_id?: string } | null | undefined) => !!p && p.call_id === id;
  useEvent<{ call_id: string; turn: CallTurn }>('call:turn', (p) => {
    if (mine(p) && p.turn) setLive((s) => addEventTurn(s, detail?.turns ?? [], p.turn));
  });
  useEvent<{ call_id: string; role: string; text: string }>('call:partial', (p) => {
    if (mine(p)) setLive((s) => ({ ...s, partial: { role: p.role, text: p.text } }));
  });
  useEvent<{ call_id: string; phase: string }>('call:state', (p) => {
    if (mine(p)) setPhase(p.phase);
  });
  useEvent<{ call_id: string }>('call:ended', (p) => {
    if (!mine(p)) return;
    setLive(EMPTY);
    setPhase(null);
    loaded.reload();
  });

  const turns = detail ? shownTurns(detail.turns ?? [], live) : [];
  const isLive = detail?.call.status === 'live';
  const painted = useRef(false);
  useEffect(() => {
    if (!painted.current && turns.length > 0) {
      painted.current = true;
      performance.mark('call:lines');
    }
    if (isLive) bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [turns.length, live.partial, isLive]);

  if (!detail) {
    return (
      <div className="page call-detail-page">
        <header className="page-header">
          <Breadcrumb id={id} />
          {loaded.error ? null : <h1><Spinner label={t('common.state.loading')} /></h1>}
        </header>
        {loaded.error ? (
          <>
            <LoadError title={t('callDetail.loadFailed')} error={errorText(loaded.error)} onRetry={loaded.reload} />
            <button type="button" className="button" onClick={() => navigate('/calls')}>{t('callDetail.back')}</button>
          </>
        ) : null}
      </div>
    );
  }

  const call = detail.call;
  const badge = resultBadge(call);
  const durationText = isLive ? <LiveClock since={call.started_at} /> : formatDuration(call.duration_ms == null ? null : call.duration_ms / 1000);
  const sourceNote = call.source === 'twilio' ? null : call.source === 'sip' ? (call.trunk ? t('calls.sipTrunk', { trunk: call.trunk }) : 'SIP') : sourceLabel(call.source);
  const title = !isTest(call.source) && call.from_number ? <MaskedNumber callId={call.id} number={call.from_number} /> : call.from_number || (isTest(call.source) ? sourceLabel(call.source) : t('calls.hiddenNumber'));
  const hasText = turns.some((x) => x.role !== 'tool');
  const heard = call.recording_path ? [...turns].filter((x) => x.role !== 'tool' && x.at_ms / 1000 <= pos).pop()?.idx : undefined;

  const copyTranscript = async () => {
    try {
      await writeClipboard(transcriptText(call, turns, detail.after_call ?? null));
      toast.success(t('callDetail.copied'));
    } catch {
      toast.error(t('calls.copyFailed'));
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await command('call_delete', { ids: [call.id] });
      toast.success(t('callDetail.deleted'));
      navigate('/calls', true);
    } catch (e) {
      toast.error(e, { title: t('callDetail.deleteFailed') });
    } finally {
      setDeleting(false);
      setAsking(false);
    }
  };

  return (
    <div className="page call-detail-page">
      <header className="page-header detail-header">
        <Breadcrumb id={call.id} />
        <div className="detail-title-row">
          <h1 className="detail-title">
            {title} <span title={badge.title}><Badge tone={badge.tone}>{badge.label}</Badge></span>
          </h1>
          <div className="header-actions">
            <button type="button" className="button" disabled title={t('common.state.comingSoon')}>{t('callDetail.sms')}</button>
            <button type="button" className="button" disabled title={t('common.state.comingSoon')}>{t('callDetail.callBack')}</button>
            <Menu items={[{ label: t('calls.row.delete'), danger: true, disabled: isLive, onSelect: () => setAsking(true) }]} />
          </div>
        </div>
        <p className="page-subtitle">
          {[call.agent_name || t('calls.deletedAgent'), sourceNote, formatRelativeDate(call.started_at)].filter(Boolean).join(' · ')}
          {' · '}{durationText}
          {call.cost_usd != null ? ` · ${formatMoney(call.cost_usd)}` : ''}
          {isLive && phase ? ` · ${phaseLabel(phase)}` : ''}
        </p>
        {info && info.grouped && info.total > 1 ? (
          <p className="repeat-line">
            {capitalise(t('callDetail.nthCall', { ordinal: ordinalText(info.seq), total: formatNumber(info.total) }))}{' '}
            <a href={`#/calls?caller=${encodeURIComponent(call.id)}`}>{t('callDetail.seeAll')}</a>
          </p>
        ) : null}
      </header>

      <div className="banners">
        {call.error ? <p className="banner banner-danger" role="alert">{call.error}</p> : null}
        {call.forwarded_from ? <p className="banner">{t('callDetail.forwardedFrom')}{call.forwarded_from}{call.to_number ? ` → ${call.to_number}` : ''}</p> : null}
        {!isLive ? <p className="banner" data-testid="why-ended">{t('calls.whyEnded', { reason: endReasonText(call.end_reason) })}</p> : null}
        {outcomeApplies(call) ? <p className="banner">{t('callDetail.verdict')}{outcomeLabel(call.outcome)}{call.outcome_reason ? ` — ${call.outcome_reason}` : ''}</p> : null}
      </div>

      <div className="detail-layout">
        <div className="detail-main">
          <section className="card detail-card">
            <h2>{t('callDetail.recording')}</h2>
            {call.recording_path ? (
              <Waveform ref={player} path={call.recording_path} durationMs={call.duration_ms} onTime={setPos} />
            ) : (
              <p className="muted">{isLive ? t('callDetail.rec.later') : call.source === 'test_chat' ? t('callDetail.rec.chat') : t('callDetail.rec.off')}</p>
            )}
          </section>
          <section className="card detail-card">
            <div className="card-head">
              <h2>{t('callDetail.transcript')}</h2>
              <button type="button" className="button button-small" disabled={!hasText} onClick={() => void copyTranscript()}>{t('callDetail.copy')}</button>
            </div>
            {turns.length === 0 && !live.partial ? (
              <p className="muted">{isLive ? t('callDetail.justStarted') : t('callDetail.noTranscript')}</p>
            ) : (
              // A long transcript scrolls: it takes focus so the keyboard scrolls it too.
              <ol className="transcript selectable" tabIndex={0} aria-label={t('callDetail.transcript')}>
                {turns.map((turn) => (
                  <TurnLine key={turn.idx} turn={turn} heard={heard === turn.idx} canPlay={!!call.recording_path} onPlay={(s) => player.current?.playFrom(s)} />
                ))}
                {live.partial ? (
                  <li className={`turn turn-${live.partial.role} partial`}>
                    <span className="turn-time mono">…</span>
                    <span className="turn-who">{whoLabel(live.partial.role)}</span>
                    <span className="turn-text">{live.partial.text}</span>
                  </li>
                ) : null}
              </ol>
            )}
            <div ref={bottom} />
          </section>
        </div>
        <aside className="detail-side" aria-label={t('callDetail.side')}>
          {detail.after_call ? <RunCard callId={call.id} run={detail.after_call} /> : detail.after_call_runnable && !isLive ? <RunCard callId={call.id} run={null} /> : null}
          <section className="card side-card">
            <h2>{t('callDetail.summary')}</h2>
            <p className="selectable">{call.summary || (isLive ? t('callDetail.summaryLater') : t('callDetail.summaryNone'))}</p>
          </section>
          <section className="card side-card">
            <h2>{t('callDetail.extracted')}</h2>
            {call.extracted?.length ? (
              <dl className="tech-list">
                {call.extracted.map((f) => (
                  <div key={f.key} className="field-pair"><dt>{f.label || f.key}</dt><dd className="selectable">{f.value}</dd></div>
                ))}
              </dl>
            ) : <p className="muted">{isLive ? t('callDetail.extractedLater') : t('callDetail.extractedNone')}</p>}
            <p className="muted webhook-line">{webhookLine(call, isLive)}</p>
          </section>
          <LatencyCard call={call} />
          {call.clock ? (
            <section className="card side-card">
              <h2>{t('callDetail.clock.title')}</h2>
              <p>{`${call.clock.local_time}, ${call.clock.local_date} · ${call.clock.timezone} (${t(`callDetail.clock.${call.clock.source}`)})`}</p>
              <p className="muted">{t('callDetail.clock.greeting', { greeting: call.clock.greeting, morning: call.clock.morning_until, day: call.clock.day_until })}</p>
            </section>
          ) : null}
        </aside>
      </div>
      <Confirm open={asking} danger title={t('calls.row.deleteTitle')} message={t('callDetail.deleteText')} confirmLabel={t('calls.row.delete')} busy={deleting}
        onConfirm={() => void remove()} onCancel={() => setAsking(false)} />
    </div>
  );
}

function capitalise(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}


function Breadcrumb({ id }: { id: string }) {
  return (
    <nav className="breadcrumb" aria-label={t('callDetail.breadcrumb')}>
      <a href="#/calls">{t('common.nav.calls')}</a> <span aria-hidden="true">›</span> <span className="mono">{id}</span>
    </nav>
  );
}

function whoLabel(role: string): string {
  return role === 'agent' ? t('callDetail.who.agent') : role === 'caller' ? t('callDetail.who.caller') : t('callDetail.who.tool');
}

function TurnLine({ turn, heard, canPlay, onPlay }: { turn: CallTurn; heard: boolean; canPlay: boolean; onPlay: (s: number) => void }) {
  const at = clockText(turn.at_ms / 1000);
  const m = turn.meta ?? {};
  if (turn.role === 'tool' && m.tool_name === MEMORY_TOOL) {
    return (
      <li className="turn turn-tool">
        <span className="turn-time mono">{at}</span>
        <span className="turn-who">{t('callDetail.who.memory')}</span>
        <span className="turn-text">{memoryIds(turn).map((x) => <a key={x} className="mono memory-link" href={`#/calls/${x}`}>{x}</a>)}</span>
      </li>
    );
  }
  if (turn.role === 'tool') {
    return (
      <li className="turn turn-tool">
        <span className="turn-time mono">{at}</span>
        <span className="turn-who">{t('callDetail.who.tool')}</span>
        <span className="turn-text">
          <strong>{m.tool_name || t('callDetail.toolWord')}</strong>{' '}
          {m.tool_ok === false ? <Badge tone="danger">{t('callDetail.toolError')}</Badge> : m.tool_ok === true ? <Badge tone="success">{t('callDetail.toolOk')}</Badge> : null}{' '}
          {m.tool_args ? <span className="mono muted">{m.tool_args}</span> : null}
        </span>
      </li>
    );
  }
  const text = `${turn.text}${m.interrupted ? ` — ${t('callDetail.interrupted')}` : ''}`;
  return (
    <li className={`turn turn-${turn.role}${heard ? ' heard' : ''}`}>
      {canPlay ? (
        <button type="button" className="link-button turn-time mono" title={t('callDetail.playFrom', { at })} aria-label={t('callDetail.playFrom', { at })} onClick={() => onPlay(turn.at_ms / 1000)}>{at}</button>
      ) : <span className="turn-time mono">{at}</span>}
      <span className="turn-who">{whoLabel(turn.role)}</span>
      <span className="turn-text">{text}</span>
    </li>
  );
}

function webhookLine(call: CallRecord, live: boolean): string {
  const w = call.webhook_status;
  if (!w) return live ? t('callDetail.webhook.later') : t('callDetail.webhook.none');
  if (w.ok) {
    let s = t('callDetail.webhook.sent');
    if (w.status_code != null) s += ` · ${w.status_code} OK`;
    if (w.latency_ms != null) s += ` · ${w.latency_ms} ms`;
    return s;
  }
  let s = t('callDetail.webhook.failed');
  if (w.status_code != null) s += ` · ${w.status_code}`;
  if (w.error) s += ` · ${w.error}`;
  return s;
}

const STAGES = [
  { key: 'stt', ms: 'stt_ms', label: 'callDetail.lat.stt', name: 'callDetail.lat.sttName' },
  { key: 'llm', ms: 'llm_ms', label: 'callDetail.lat.llm', name: 'callDetail.lat.llmName' },
  { key: 'tts', ms: 'tts_ms', label: 'callDetail.lat.tts', name: 'callDetail.lat.ttsName' },
] as const;

// A local stage's model by its catalogue name (the id until the names load).
function stageName(s: EngineStage | null | undefined, localNames: Record<string, string>): string | null {
  if (!s || !(s.model || s.provider)) return null;
  const model = s.model && s.kind === 'local' ? modelName(localNames, s.model) : s.model;
  const name = model || s.provider || '';
  return s.kind ? `${name} · ${s.kind}` : name;
}

function LatencyCard({ call }: { call: CallRecord }) {
  const localNames = useLocalNames();
  const lat = call.latency ?? {};
  const values = STAGES.map((s) => (lat as Record<string, number | null | undefined>)[s.ms] ?? null);
  const max = Math.max(500, ...values.map((v) => v ?? 0));
  const switches = lat.switches ?? [];
  const none = values.every((v) => v == null) && switches.length === 0;
  return (
    <section className="card side-card">
      <h2>{t('callDetail.lat.title')}</h2>
      {none ? <p className="muted">{t('callDetail.lat.none')}</p> : (
        <>
          {STAGES.map((s, i) => {
            const stage = call.engine?.[s.key];
            const v = values[i];
            return (
              <div key={s.key} className="latency-row">
                <div className="latency-label"><span>{stageName(stage, localNames) ?? t(s.label)}</span><span className="mono">{v != null ? `${formatNumber(v)} ms` : t('common.state.none')}</span></div>
                <div className="latency-track"><span className={`latency-bar${stage?.kind === 'local' ? ' local' : ''}`} style={{ width: `${v != null ? (v / max) * 100 : 0}%` }} /></div>
              </div>
            );
          })}
          {switches.map((w, i) => (
            <p key={i} className="muted switch-line" title={w.at_ms != null ? t('callDetail.lat.at', { at: clockText(w.at_ms / 1000) }) : undefined}>
              {t('callDetail.lat.switched', { stage: t(`callDetail.lat.stageName.${w.stage}`) === `callDetail.lat.stageName.${w.stage}` ? `${w.stage}:` : t(`callDetail.lat.stageName.${w.stage}`), cause: w.cause, to: w.to })}
              {w.ms != null ? ` · ${w.ms} ms` : ''}
            </p>
          ))}
        </>
      )}
    </section>
  );
}
