import '../../../styles/editorTabs.css';
import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { LoadError, Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { formatDurationMs } from '../../../core/format';
import { useLoader } from '../../../core/loader';
import { navigate, useRouteQuery } from '../../../frame/router';
import { formatNumber, t } from '../../../i18n';
import { editorPath } from '../../agents/agentText';
import type { EditorPartProps } from '../registry';
import { SERIES, usableZone, type Bucket, type StatsCounts, type StatsPoint } from './chart';
import { DEFAULT_WIDTH, StatsChart, successText } from './StatsChart';

export const PERIODS = ['days7', 'days30', 'months2', 'months3', 'months12', 'all'] as const;
export type Period = (typeof PERIODS)[number];
export const PERIOD_DAYS: Record<Period, number> = { days7: 7, days30: 30, months2: 61, months3: 92, months12: 366, all: Infinity };
export const TAB_CHART_PX = 220;

export interface AgentStats {
  bucket: Bucket;
  timezone: string;
  retention_days: number | null;
  avg_duration_ms: number | null;
  totals: StatsCounts;
  points: StatsPoint[];
}

export function periodOf(q: URLSearchParams): Period {
  const p = q.get('period');
  return (PERIODS as readonly string[]).includes(p ?? '') ? (p as Period) : 'days30';
}

// The note shows when retention keeps fewer days than the period covers.
export function retentionCuts(period: Period, retentionDays: number | null | undefined): boolean {
  return retentionDays != null && retentionDays > 0 && retentionDays < PERIOD_DAYS[period];
}

export function callsQuery(agentId: string, p: StatsPoint, bucket: Bucket, tz: string): string {
  const q = new URLSearchParams({ agent: agentId, from: String(p.start_ms), to: String(p.end_ms), bucket, tz });
  return `/calls?${q.toString()}`;
}

function share(n: number, total: number): string {
  return t('editor.stats.ofTotal', { pct: `${formatNumber(total > 0 ? Math.round((n * 100) / total) : 0)}%` });
}

// The enlarged chart: the window's height less 380 px, 260 to 520 px.
export function enlargedHeight(windowHeight: number): number {
  return Math.min(520, Math.max(260, windowHeight - 380));
}

// The chart's width, measured from the element once it is there (the tab
// first shows its loading line, without it).
function useWidth(): [(el: HTMLDivElement | null) => void, number] {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  useEffect(() => {
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setWidth(el.clientWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, width];
}

export function StatsTab({ agentId, go }: EditorPartProps) {
  const query = useRouteQuery();
  const period = periodOf(query);
  // Each answer keeps the period it was asked for.
  const ask = (id: string, p: Period) => command<AgentStats>('agent_stats', { agent_id: id, period: p }).then((r) => ({ ...r, asked: p }));
  // A period chosen here is asked for at the click, while the editor draws
  // the new address; the load that follows takes that answer.
  const early = useRef<{ agentId: string; period: Period; answer: ReturnType<typeof ask> } | null>(null);
  const stats = useLoader(
    () => {
      if (!agentId) return Promise.reject(new Error('unsaved'));
      const asked = early.current;
      early.current = null;
      return asked && asked.agentId === agentId && asked.period === period ? asked.answer : ask(agentId, period);
    },
    [agentId, period],
    ['calls'],
  );
  const [big, setBig] = useState(false);
  const [wrap, width] = useWidth();

  useEffect(() => {
    if (stats.data) performance.mark('stats:painted');
  }, [stats.data]);

  const choose = (p: Period) => {
    if (agentId && p !== period) early.current = { agentId, period: p, answer: ask(agentId, p) };
    const q = new URLSearchParams(query);
    q.set('period', p);
    navigate(editorPath(agentId ?? 'new'), { query: q, replace: true });
  };

  const s = stats.data;
  if (!agentId) return null;
  const head = (
    <div className="stats-periods" role="radiogroup" aria-label={t('editor.stats.period')}>
      {PERIODS.map((p) => (
        <button key={p} type="button" role="radio" aria-checked={p === period} className={`chip${p === period ? ' active' : ''}`} onClick={() => choose(p)}>
          {t(`editor.stats.periods.${p}`)}
        </button>
      ))}
      {stats.loading && s ? <Spinner /> : null}
    </div>
  );
  if (!s) {
    return (
      <div className="editor-tab-body stats-tab">
        <h2>{t('editor.tabs.stats')}</h2>
        {head}
        {stats.error !== undefined ? (
          <LoadError title={t('editor.stats.loadFailed')} error={errorText(stats.error)} onRetry={stats.reload} />
        ) : (
          <p className="muted">
            <Spinner /> {t('editor.stats.loading')}
          </p>
        )}
      </div>
    );
  }

  const tz = usableZone(s.timezone);
  const open = (p: StatsPoint) => go(callsQuery(agentId, p, s.bucket, s.timezone));
  const c = s.totals;
  const figures: { key: string; label: string; value: string; sub?: string }[] = [
    { key: 'calls', label: t('editor.stats.figures.calls'), value: formatNumber(c.total) },
    ...SERIES.map((k) => ({ key: k, label: t(`editor.stats.series.${k}`), value: formatNumber(c[k]), sub: share(c[k], c.total) })),
    { key: 'with_tool', label: t('editor.stats.series.with_tool'), value: formatNumber(c.with_tool), sub: share(c.with_tool, c.total) },
    { key: 'success', label: t('editor.stats.figures.success'), value: successText(c) },
  ];
  if (s.avg_duration_ms != null) figures.push({ key: 'duration', label: t('editor.stats.figures.duration'), value: formatDurationMs(s.avg_duration_ms) });

  const chart = (height: number, w: number) =>
    c.total === 0 ? <p className="muted">{t('editor.stats.noCalls')}</p> : <StatsChart points={s.points} bucket={s.bucket} tz={tz} height={height} width={w} onOpen={open} />;

  return (
    <div className="editor-tab-body stats-tab">
      <h2>{t('editor.tabs.stats')}</h2>
      {head}
      <p className="muted">
        {t('editor.stats.subtitle', { bucket: t(`editor.stats.bucket.${s.bucket}`), tz: s.timezone || Intl.DateTimeFormat().resolvedOptions().timeZone })}
      </p>
      <dl className="stats-figures" data-period={s.asked}>
        {figures.map((f) => (
          <div key={f.key} className="stats-figure" title={t(`agents.stats.help.${f.key}`)} data-figure={f.key}>
            <dt>{f.label}</dt>
            <dd>{f.value}</dd>
            {f.sub ? <dd className="muted">{f.sub}</dd> : null}
          </div>
        ))}
      </dl>
      {retentionCuts(period, s.retention_days) ? <p className="tone-warning">{t('editor.stats.retention', { n: s.retention_days ?? 0 })}</p> : null}
      <div ref={wrap} className="stats-chart-wrap">
        {chart(TAB_CHART_PX, width)}
      </div>
      <button type="button" className="button button-small" onClick={() => setBig(true)}>
        {t('editor.stats.enlarge')}
      </button>
      {big ? (
        <Dialog open width={1200} title={t('editor.tabs.stats')} onClose={() => setBig(false)}>
          {chart(enlargedHeight(window.innerHeight), 1140)}
        </Dialog>
      ) : null}
    </div>
  );
}
