import { useCallback, useEffect, useMemo, useRef } from 'react';
import { command } from '../../core/api';
import { onReconnect } from '../../core/connection';
import { listen } from '../../core/events';
import { t } from '../../i18n';
import { isPhone } from '../../frame/monitor/liveStore';
import { LIVE_EVENTS } from '../../frame/monitor/monitor';
import { Icon } from '../../frame/Icon';
import { hrefOf } from '../../frame/router';
import { dashboardStore, useStore } from '../../frame/stores';
import { TakeCallsSwitch } from '../../frame/TakeCallsSwitch';
import { useCallerInfo } from '../calls/callerInfo';
import { ActiveAgents } from './ActiveAgents';
import { headerSubtitle } from './dashboardText';
import { LiveCallCard } from './LiveCallCard';
import { LiveList, type Snapshot, useLiveView } from './liveList';
import { Today } from './Today';
import { WaitingCard } from './WaitingCard';
import '../../styles/calls.css';
import '../../styles/dashboard.css';

export function DashboardPage() {
  const list = useMemo(() => new LiveList(), []);
  const { ids, loading, error } = useLiveView(list);
  const { stats } = useStore(dashboardStore);
  const loadSeq = useRef(0);

  const load = useCallback(() => {
    const mine = ++loadSeq.current;
    command<Snapshot[]>('active_calls').then(
      (snaps) => mine === loadSeq.current && list.loaded(snaps ?? []),
      (e) => mine === loadSeq.current && list.failed(e),
    );
  }, [list]);
  useEffect(load, [load]);
  useEffect(() => onReconnect(load), [load]);
  useEffect(() => {
    const stops = LIVE_EVENTS.map((name) => listen<Record<string, unknown>>(name, (p) => list.apply(name, p ?? {})));
    return () => stops.forEach((stop) => stop());
  }, [list]);

  const entries = list.all();
  const livePhone = entries.filter((e) => isPhone(e.call.source)).length;
  const info = useCallerInfo(ids);

  return (
    <div className="page dashboard-page">
      <header className="page-header dashboard-header">
        <div>
          <h1>{t('dashboard.title')}</h1>
          <p className="page-subtitle">{headerSubtitle(new Date(), stats)}</p>
        </div>
        <div className="header-actions">
          <TakeCallsSwitch
            liveCalls={livePhone}
            label={t('dashboard.takeCalls')}
            hint={t('dashboard.takeCallsHint')}
            message={t('dashboard.stopMessage')}
          />
          <a className="icon-button" href={hrefOf('/settings?section=notif')} aria-label={t('dashboard.notifications')} title={t('dashboard.notifications')}>
            <Icon name="bell" />
          </a>
        </div>
      </header>
      {ids.length ? (
        <div className="live-cards">
          {ids.map((id) => (
            <LiveCallCard key={id} list={list} id={id} info={info[id]} />
          ))}
        </div>
      ) : (
        <WaitingCard loading={loading} listError={error} onRetry={load} />
      )}
      <div className="dashboard-columns">
        <ActiveAgents stats={stats} />
        <Today stats={stats} />
      </div>
    </div>
  );
}
