import { useEffect, useLayoutEffect, useRef } from 'react';
import { FOLD_OFF_FOCUS } from '../../blocks/clearOfFocus';
import { LevelMeter } from '../../blocks/LevelMeter';
import { tabListKeyDown, tabStop } from '../../blocks/tabs';
import { Switch } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { useSettings } from '../../core/settings';
import { t } from '../../i18n';
import { useCallerInfo } from '../../pages/calls/callerInfo';
import { endReasonText, repeatCallerText, statusLabel } from '../../pages/calls/labels';
import { useNow } from '../../pages/calls/LiveClock';
import { Icon } from '../Icon';
import { hrefOf } from '../router';
import type { LiveStore, MonitorEntry } from './liveStore';
import type { MonitorAudio, MonitorState } from './monitorAudio';
import { entryClock, listenAction, panelTitle, phaseChip, statusLine, turnText, visibleTurns } from './monitorText';

const METER_STALE_MS = 1500;
const FOLLOW_WITHIN_PX = 24;

function callLine(e: MonitorEntry): string {
  const c = e.call;
  const parts: string[] = [];
  if (c.forwarded_from) parts.push(t('layout.monitor.forwardedFrom', { number: c.forwarded_from }));
  if (c.to_number) parts.push(t('layout.monitor.on', { number: c.to_number }));
  parts.push(c.source === 'sip' ? (c.trunk ? t('calls.sipTrunk', { trunk: c.trunk }) : 'SIP') : 'Twilio');
  return parts.join(' · ');
}

function Transcript({ entry }: { entry: MonitorEntry }) {
  const ref = useRef<HTMLOListElement>(null);
  const follow = useRef(true);
  const shownId = useRef(entry.call.id);
  const turns = visibleTurns(entry.turns);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (shownId.current !== entry.call.id) {
      shownId.current = entry.call.id;
      follow.current = true;
    }
    if (follow.current) el.scrollTop = el.scrollHeight;
  });
  const onScroll = () => {
    const el = ref.current;
    if (el) follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN_PX;
  };
  if (!turns.length && !entry.partial) {
    return <p className="monitor-empty">{entry.ended ? t('layout.monitor.nothingSaid') : t('layout.monitor.starting')}</p>;
  }
  return (
    <ol ref={ref} className="monitor-transcript selectable" aria-label={t('layout.monitor.transcript')} onScroll={onScroll} tabIndex={0}>
      {turns.map((tu) => (
        <li key={`${tu.idx}-${tu.at_ms}-${tu.role}`} className={`turn turn-${tu.role}`}>
          <span className="turn-who">{tu.role === 'caller' ? t('layout.monitor.caller') : tu.role === 'agent' ? t('layout.monitor.bot') : t('layout.monitor.tool')}</span>{' '}
          <span className="turn-text">{turnText(tu)}</span>
        </li>
      ))}
      {entry.partial ? (
        <li className={`turn turn-${entry.partial.role} turn-partial`}>
          <span className="turn-who">{entry.partial.role === 'caller' ? t('layout.monitor.caller') : t('layout.monitor.bot')}</span>{' '}
          <span className="turn-text">{entry.partial.text}</span>
        </li>
      ) : null}
    </ol>
  );
}

function AudioControls({ entry, audio, client }: { entry: MonitorEntry; audio: MonitorState; client: MonitorAudio }) {
  const act = listenAction(audio, entry);
  const here = audio.callId === entry.call.id && audio.status !== 'idle' && audio.status !== 'error';
  const line = statusLine(audio, entry.call.id);
  const press = () => {
    if (act.action === 'unlock') client.unlock();
    else if (act.action === 'stop') client.stop();
    else void client.listen(entry.call.id);
  };
  return (
    <div className="monitor-audio">
      <div className="monitor-audio-row">
        <button type="button" className="button button-primary" disabled={act.disabled} onClick={press}>
          {act.label}
        </button>
        {here ? (
          <>
            <button type="button" className="button" onClick={() => client.setMuted(!audio.muted)}>
              {audio.muted ? t('layout.monitor.soundOn') : t('layout.monitor.soundOff')}
            </button>
            <input
              type="range"
              className="monitor-volume"
              min={0}
              max={100}
              step={1}
              aria-label={t('layout.monitor.volume')}
              value={Math.round(audio.volume * 100)}
              onChange={(e) => client.setVolume(Number(e.target.value) / 100)}
            />
          </>
        ) : null}
      </div>
      {line ? (
        <div className="monitor-status" role="status" data-testid="monitor-status" data-frames={audio.callId === entry.call.id ? audio.stats.frames : 0}>
          {line}
        </div>
      ) : null}
    </div>
  );
}

function CallView({ entry, audio, client }: { entry: MonitorEntry; audio: MonitorState; client: MonitorAudio }) {
  const now = useNow();
  const info = useCallerInfo([entry.call.id])[entry.call.id];
  const chip = phaseChip(entry);
  const fresh = (at: number) => now - at <= METER_STALE_MS;
  const level = entry.level;
  return (
    <div className="monitor-call">
      <div className="monitor-number mono selectable">{entry.call.from_number || t('calls.hiddenNumber')}</div>
      <div className="monitor-line">{callLine(entry)}</div>
      {info?.grouped && info.seq > 1 ? (
        <a className="link-button monitor-repeat" href={hrefOf(`/calls?caller=${encodeURIComponent(entry.call.id)}`)} title={t('layout.monitor.seeAll')}>
          {repeatCallerText(info.seq - 1, info.previous_at, now)}
        </a>
      ) : null}
      <div className="monitor-clock mono" data-testid="monitor-clock">{entryClock(entry, now)}</div>
      <div className="monitor-agent">
        <span>{entry.call.agent_name ?? t('calls.deletedAgent')}</span>
        <span className={`chip chip-${chip.tone}`}>{chip.label}</span>
      </div>
      {entry.ended ? null : (
        <div className="monitor-meters">
          <LevelMeter bars={16} label={t('layout.monitor.caller')} level={fresh(level.at) ? level.caller : 0} />
          <LevelMeter bars={16} label={t('layout.monitor.bot')} level={fresh(level.at) ? level.agent : 0} />
        </div>
      )}
      <Transcript entry={entry} />
      {entry.ended ? (
        <div className="monitor-ended">
          <div className="monitor-ended-title">{t('layout.monitor.ended', { status: statusLabel(entry.ended.status) })}</div>
          <div className="row-hint">{endReasonText(entry.ended.reason)}</div>
          <a className="button" href={hrefOf(`/calls/${encodeURIComponent(entry.call.id)}`)}>
            {t('layout.monitor.viewCall')}
          </a>
        </div>
      ) : (
        <AudioControls entry={entry} audio={audio} client={client} />
      )}
    </div>
  );
}

function MonitorSwitches({ client }: { client: MonitorAudio }) {
  const { settings, update } = useSettings();
  const save = async (patch: { monitor_calls?: boolean; monitor_auto_listen?: boolean }) => {
    try {
      await update(patch);
    } catch (e) {
      toast.error(e, { title: t('settings.saveFailed') });
    }
  };
  return (
    <div className="monitor-switches">
      <Switch
        label={t('layout.monitor.showEvery')}
        checked={settings ? settings.monitor_calls !== false : true}
        disabled={!settings}
        onChange={(v) => void save({ monitor_calls: v })}
      />
      <Switch
        label={t('layout.monitor.autoListen')}
        checked={settings ? settings.monitor_auto_listen === true : false}
        disabled={!settings}
        onChange={(v) => {
          if (v) client.unlock();
          void save({ monitor_auto_listen: v });
        }}
      />
    </div>
  );
}

export function MonitorPanel({ store, audio, client, onMinimize }: { store: LiveStore; audio: MonitorState; client: MonitorAudio; onMinimize: () => void }) {
  const now = useNow();
  // Folded to its pill when it lies over the focused control and moving the
  // page doesn't clear it (a narrow or a short window).
  const ref = useRef<HTMLElement>(null);
  const minimize = useRef(onMinimize);
  minimize.current = onMinimize;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fold = () => minimize.current();
    el.addEventListener(FOLD_OFF_FOCUS, fold);
    return () => el.removeEventListener(FOLD_OFF_FOCUS, fold);
  }, []);
  const list = store.list();
  const selected = store.selectedEntry() ?? list[0] ?? null;
  const heard = audio.status !== 'idle' && audio.status !== 'error' ? audio.callId : null;
  return (
    <section
      ref={ref}
      className="monitor-panel card"
      data-folds-off-focus=""
      role="region"
      aria-label={t('layout.monitor.panel')}
      onPointerEnter={() => store.setHover(true)}
      onPointerLeave={() => store.setHover(false)}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onMinimize();
        }
      }}
    >
      <header className="monitor-head">
        <h2 className="monitor-title">{panelTitle(list)}</h2>
        <button type="button" className="button button-small" onClick={onMinimize}>
          {t('layout.monitor.minimize')}
        </button>
      </header>
      {list.length > 1 ? (
        <div className="monitor-tabs" role="tablist" aria-label={t('layout.monitor.tabs')} onKeyDown={tabListKeyDown}>
          {list.map((e) => (
            <button
              key={e.call.id}
              type="button"
              role="tab"
              aria-selected={e === selected}
              tabIndex={tabStop(e === selected)}
              className={`monitor-tab${e === selected ? ' selected' : ''}`}
              onClick={() => store.select(e.call.id)}
            >
              <bdi className="mono">{e.call.from_number || t('layout.monitor.hidden')}</bdi> <span className="mono">{entryClock(e, now)}</span>
              {heard === e.call.id ? (
                <span className="monitor-heard" role="img" aria-label={t('layout.monitor.heard')}>
                  <Icon name="headphones" size={13} />
                </span>
              ) : null}
            </button>
          ))}
        </div>
      ) : null}
      {selected ? <CallView entry={selected} audio={audio} client={client} /> : null}
      <MonitorSwitches client={client} />
    </section>
  );
}
