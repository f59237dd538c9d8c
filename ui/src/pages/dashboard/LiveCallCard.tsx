import { useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { formatClock } from '../../core/format';
import { t } from '../../i18n';
import { liveStore, useMonitorAudio } from '../../frame/monitor/monitor';
import { isPhone } from '../../frame/monitor/liveStore';
import { monitorAudio } from '../../frame/monitor/monitorAudio';
import { hrefOf } from '../../frame/router';
import { callerText, isTest, repeatCallerText } from '../calls/labels';
import { useNow } from '../calls/LiveClock';
import type { CallerInfo } from '../calls/types';
import { lineText } from './dashboardText';
import { LevelRing } from './LevelRing';
import { type LiveList, ringState, sentenceLine, useLiveValue } from './liveList';

function CardClock({ since }: { since: number }) {
  const now = useNow();
  return <>{t('dashboard.live.onCall', { clock: formatClock(now - since, true) })}</>;
}

function Sentence({ list, id }: { list: LiveList; id: string }) {
  const line = useLiveValue(list, id, sentenceLine, '');
  return <p className="live-sentence">{line}</p>;
}

function ListenButton({ id }: { id: string }) {
  const audio = useMonitorAudio();
  const busy = audio.callId === id && audio.status !== 'idle' && audio.status !== 'error';
  const press = () => {
    if (busy) {
      monitorAudio.stop();
      return;
    }
    liveStore.select(id);
    liveStore.setExpanded(true);
    void monitorAudio.listen(id);
  };
  return (
    <button type="button" className="button" onClick={press}>
      {busy ? t('dashboard.live.stop') : t('dashboard.live.listen')}
    </button>
  );
}

export function LiveCallCard({ list, id, info }: { list: LiveList; id: string; info: CallerInfo | undefined }) {
  const call = useLiveValue(list, id, (e) => e.call, null);
  const [asking, setAsking] = useState(false);
  const [ending, setEnding] = useState(false);
  const now = Date.now();
  if (!call) return null;
  const hangUp = async () => {
    setEnding(true);
    try {
      await command('call_hangup', { call_id: id });
      toast.info(t('dashboard.live.ending'));
    } catch (e) {
      toast.error(e, { title: t('dashboard.live.hangUpFailed') });
    } finally {
      setEnding(false);
      setAsking(false);
    }
  };
  const read = () => {
    const e = list.get(id);
    return e ? ringState(e, Date.now()) : { mode: 'listening' as const, level: 0 };
  };
  return (
    <article className="live-card card" data-call-id={id}>
      <LevelRing read={read} label={t('dashboard.live.level')} />
      <div className="live-body">
        <div className="live-meta">
          <span className="live-on">
            <CardClock since={call.started_at} />
          </span>
          <span>{call.agent_name ?? t('calls.deletedAgent')}</span>
          <span>{lineText(call)}</span>
        </div>
        <div className="live-caller mono selectable">{callerText(call)}</div>
        {info?.grouped && info.seq > 1 ? (
          <div className="live-repeat">
            {repeatCallerText(info.seq - 1, info.previous_at, now)}{' '}
            <a className="link-button" href={hrefOf(`/calls?caller=${encodeURIComponent(id)}`)}>
              {t('dashboard.live.seeHistory')}
            </a>
          </div>
        ) : null}
        <Sentence list={list} id={id} />
        <div className="live-actions">
          {isPhone(call.source) ? (
            <ListenButton id={id} />
          ) : isTest(call.source) ? (
            <a className="button" href={hrefOf(`/calls/${encodeURIComponent(id)}`)}>
              {t('dashboard.live.listen')}
            </a>
          ) : null}
          <button type="button" className="button button-danger" onClick={() => setAsking(true)}>
            {t('dashboard.live.hangUp')}
          </button>
          <span title={t('dashboard.live.takeOverSoon')}>
            <button type="button" className="button" disabled aria-label={`${t('dashboard.live.takeOver')}: ${t('dashboard.live.takeOverSoon')}`}>
              {t('dashboard.live.takeOver')}
            </button>
          </span>
        </div>
      </div>
      <Confirm
        open={asking}
        title={t('dashboard.live.hangUpTitle')}
        message={t('dashboard.live.hangUpMessage')}
        confirmLabel={t('dashboard.live.hangUpConfirm')}
        danger
        busy={ending}
        onConfirm={() => void hangUp()}
        onCancel={() => setAsking(false)}
      />
    </article>
  );
}
