import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { useLoader } from '../../core/loader';
import { t } from '../../i18n';
import type { DashboardStats } from '../../frame/stores';
import { hrefOf } from '../../frame/router';
import { useCallerInfo } from '../calls/callerInfo';
import type { CallRecord, Page } from '../calls/types';
import { timelineItem, todayFigures } from './dashboardText';

export const TIMELINE_SIZE = 6;

function localMidnight(now = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

export function Today({ stats }: { stats: DashboardStats | null }) {
  const timeline = useLoader(
    () => command<Page<CallRecord>>('call_list', { filter: { from_ms: localMidnight(), tests: 'exclude', page: 1, page_size: TIMELINE_SIZE } }),
    [],
    ['calls'],
  );
  useEvent('call:started', () => timeline.reload());
  useEvent('call:ended', () => timeline.reload());
  const items = timeline.data?.items ?? [];
  const info = useCallerInfo(items.map((c) => c.id));
  const figures = todayFigures(stats);
  let body;
  if (timeline.error !== undefined && !timeline.data) {
    body = (
      <p className="load-error-message selectable" role="alert">
        {t('dashboard.today.failed', { error: errorText(timeline.error) })}
      </p>
    );
  } else if (!timeline.data) {
    body = <p className="muted">{t('common.state.loading')}</p>;
  } else if (!items.length) {
    body = <p className="muted">{t('dashboard.today.empty')}</p>;
  } else {
    body = (
      <ol className="timeline">
        {items.map((c) => {
          const v = timelineItem(c, info[c.id]);
          return (
            <li key={c.id}>
              <a className="timeline-item" href={hrefOf(`/calls/${encodeURIComponent(c.id)}`)}>
                <span className="timeline-time mono">{v.time}</span>
                <span className={`timeline-dot dot-${v.dot}`} aria-hidden="true" />
                <span className="timeline-text">
                  <span className="timeline-title">{v.title}</span>
                  <span className="row-hint">{v.below}</span>
                </span>
              </a>
            </li>
          );
        })}
      </ol>
    );
  }
  return (
    <section className="dashboard-section" aria-labelledby="dashboard-today-title">
      <h2 id="dashboard-today-title">{t('dashboard.today.title')}</h2>
      <div className="today-figures">
        <div className="figure-box">
          <span className="figure">{figures.calls}</span>
        </div>
        <div className="figure-box">
          <span className="figure">{figures.achieved}</span>
          <span className="figure-label">{t('dashboard.today.achieved')}</span>
        </div>
        <div className="figure-box">
          <span className="figure">{figures.cost}</span>
          <span className="figure-label">{t('dashboard.today.cost')}</span>
        </div>
      </div>
      {body}
    </section>
  );
}
