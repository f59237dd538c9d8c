import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Badge, SearchField, Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { formatDuration, formatMoney, formatRelativeDate } from '../../../core/format';
import { plural, t, useTexts } from '../../../i18n';
import { outcomeLabel } from '../../calls/labels';
import { useRunDetail } from '../../calls/afterCall/RunDialog';
import { RunView } from '../../calls/afterCall/RunView';
import { runStatusLabel, runTone } from '../../calls/afterCall/runText';
import {
  appendPage,
  callerOf,
  HISTORY_FILTERS,
  historyKey,
  mergeProgress,
  moveSelection,
  PAGE_LIMIT,
  SEARCH_DELAY_MS,
  type HistoryFilter,
  type HistoryItem,
} from './afterText';

interface Cursor {
  [member: string]: unknown;
}

interface HistoryPage {
  items: HistoryItem[];
  next: Cursor | null;
  total: number;
}

interface Progress {
  agent_id?: string | null;
  item?: HistoryItem;
}

const NARROW_PX = 760;

function narrowNow(): boolean {
  return typeof window !== 'undefined' && window.innerWidth < NARROW_PX;
}

// The agent's after-call runs: search, filter, pages by cursor, live
// progress, a keyboard list and the selected run's detail.
export function HistoryDialog({ agentId, onClose }: { agentId: string; onClose: () => void }) {
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<HistoryFilter>('all');
  const [listed, setListed] = useState<{ items: HistoryItem[]; total: number }>({ items: [], total: 0 });
  const { items, total } = listed;
  const [next, setNext] = useState<Cursor | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [detailShown, setDetailShown] = useState(false);
  const [narrow, setNarrow] = useState(narrowNow);
  const seq = useRef(0);
  const end = useRef<HTMLLIElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const state = useRef({ items, next, loading });
  state.current = { items, next, loading };
  const filtered = filter !== 'all' || search !== '';
  // The benchmark's marks: a first page, then a next one, shown.
  const [arrived, setArrived] = useState<{ mark: string; n: number } | null>(null);
  useEffect(() => {
    if (arrived) performance.mark(arrived.mark);
  }, [arrived]);

  useEffect(() => {
    const id = window.setTimeout(() => setSearch(typed.trim()), SEARCH_DELAY_MS);
    return () => window.clearTimeout(id);
  }, [typed]);

  useEffect(() => {
    const onResize = () => setNarrow(narrowNow());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const fetchPage = (after: Cursor | null) => command<HistoryPage>('after_call_history', { query: { agent_id: agentId, filter, search, after, limit: PAGE_LIMIT } });

  // A change of search or filter starts again from the first page; the
  // selected run stays when it is still listed.
  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    fetchPage(null).then(
      (p) => {
        if (mine !== seq.current) return;
        setListed({ items: p.items, total: p.total });
        setArrived((a) => ({ mark: 'after-history:rows', n: (a?.n ?? 0) + 1 }));
        setNext(p.next ?? null);
        setError(null);
        setLoading(false);
        setSelected((cur) => (cur && p.items.some((x) => historyKey(x) === cur) ? cur : p.items[0] ? historyKey(p.items[0]) : null));
      },
      (e) => {
        if (mine !== seq.current) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [agentId, filter, search]);

  const loadMore = () => {
    const { next: cursor, loading: busy } = state.current;
    if (!cursor || busy) return;
    const mine = ++seq.current;
    setLoading(true);
    fetchPage(cursor).then(
      (p) => {
        if (mine !== seq.current) return;
        setListed((cur) => ({ items: appendPage(cur.items, p.items), total: p.total }));
        setArrived((a) => ({ mark: 'after-history:more', n: (a?.n ?? 0) + 1 }));
        setNext(p.next ?? null);
        setLoading(false);
      },
      (e) => {
        if (mine !== seq.current) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  };
  const loadMoreRef = useRef(loadMore);
  loadMoreRef.current = loadMore;

  useEffect(() => {
    if (!end.current || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) loadMoreRef.current();
    });
    observer.observe(end.current);
    return () => observer.disconnect();
  }, [next]);

  // Events may come far faster than frames (a queue of runs at start-up):
  // those of one frame merge into the newest list in one change.
  const arriving = useRef<HistoryItem[]>([]);
  const frame = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  useEvent<Progress>('after_call:progress', (p) => {
    if (!p?.item || p.agent_id !== agentId) return;
    arriving.current.push(p.item);
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const got = arriving.current;
      arriving.current = [];
      setListed((cur) => got.reduce((acc, item) => mergeProgress(acc.items, acc.total, item, filtered), cur));
    });
  });

  const pick = useCallback((key: string) => {
    setSelected(key);
    setDetailShown(true);
  }, []);

  const keys = items.map(historyKey);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (selected) setDetailShown(true);
      return;
    }
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) return;
    e.preventDefault();
    const to = moveSelection(keys, selected, e.key);
    setSelected(to);
    const row = Array.from(listRef.current?.children ?? []).find((el) => (el as HTMLElement).dataset.key === to) as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'nearest' });
  };

  const chosen = items.find((x) => historyKey(x) === selected) ?? null;
  const count = filtered ? plural('editor.after.history.found', total) : plural('editor.after.summary.runs', total);
  const showList = !narrow || !detailShown;
  const showDetail = !narrow || detailShown;

  return (
    <Dialog open width={1040} title={t('editor.after.history.title')} subtitle={t('editor.after.history.subtitle')} onClose={onClose}>
      <div className={`after-history${narrow ? ' narrow' : ''}`}>
        {showList ? (
          <div className="after-history-list">
            <div className="after-history-tools">
              <SearchField value={typed} onChange={setTyped} label={t('editor.after.history.search')} placeholder={t('editor.after.history.search')} />
              <select className="select" aria-label={t('editor.after.history.filter')} value={filter} onChange={(e) => setFilter(e.target.value as HistoryFilter)}>
                {HISTORY_FILTERS.map((f) => (
                  <option key={f} value={f}>
                    {t(`editor.after.history.filters.${f}`)}
                  </option>
                ))}
              </select>
              <span className="muted">{count}</span>
            </div>
            {error ? (
              <p className="row-error" role="alert">
                {error}
              </p>
            ) : null}
            {!loading && !error && items.length === 0 ? <p className="muted">{filtered ? t('editor.after.history.noMatch') : t('editor.after.history.empty')}</p> : null}
            <ul className="after-history-items" role="listbox" tabIndex={0} aria-label={t('editor.after.history.title')} ref={listRef} onKeyDown={onKey} aria-activedescendant={selected ? `run-${selected}` : undefined}>
              {items.map((x) => (
                <HistoryRow key={historyKey(x)} item={x} selected={historyKey(x) === selected} onSelect={pick} />
              ))}
              <li ref={end} className="after-history-end" aria-hidden="true" />
            </ul>
            {loading ? <Spinner label={t('common.state.loading')} /> : null}
            {next && !loading ? (
              <button type="button" className="button" onClick={loadMore}>
                {t('editor.after.history.loadMore')}
              </button>
            ) : null}
          </div>
        ) : null}
        {showDetail ? (
          <div className="after-history-detail">
            {narrow ? (
              <button type="button" className="button button-small" onClick={() => setDetailShown(false)}>
                {t('editor.after.history.back')}
              </button>
            ) : null}
            {chosen ? <RunPane key={historyKey(chosen)} item={chosen} /> : <p className="muted">{t('editor.after.history.pick')}</p>}
          </div>
        ) : null}
      </div>
    </Dialog>
  );
}

function RunPane({ item }: { item: HistoryItem }) {
  const { loaded, error } = useRunDetail(item.call_id, item.run ?? undefined);
  if (error)
    return (
      <p className="row-error" role="alert">
        {error}
      </p>
    );
  if (!loaded) return <Spinner label={t('common.state.loading')} />;
  return <RunView detail={loaded} trial={false} fromCall={false} onOpenCall={() => undefined} />;
}

// A row draws again only when its run or its selection changes.
const HistoryRow = memo(function HistoryRow({ item, selected, onSelect }: { item: HistoryItem; selected: boolean; onSelect: (key: string) => void }) {
  useTexts();
  const key = historyKey(item);
  const warnings = item.warnings ?? [];
  const bits: string[] = [];
  if (item.dry) bits.push(t('editor.after.history.noEffects'));
  if (item.model) bits.push(item.model);
  if (item.status !== 'skipped' && item.duration_ms != null) bits.push(formatDuration(item.duration_ms / 1000));
  if (item.cost_usd != null) bits.push(formatMoney(item.cost_usd));
  if ((item.run ?? 1) > 1) bits.push(t('editor.after.history.run', { n: item.run ?? 1 }));
  return (
    <li id={`run-${key}`} data-key={key} role="option" aria-selected={selected} className={`after-history-row${selected ? ' selected' : ''}`} onClick={() => onSelect(key)}>
      <div>
        <Badge tone={runTone(item.status, item.failed)}>{runStatusLabel(item.status, item.skip_reason)}</Badge>
        {warnings.length ? (
          <span className="tone-warning" title={warnings.join('\n')}>
            {' '}
            {plural('editor.after.history.warnings', warnings.length)}
          </span>
        ) : null}{' '}
        <span className="muted">{formatRelativeDate(item.created_at)}</span>
      </div>
      <div>
        {callerOf(item)}
        {item.call_duration_ms != null ? ` · ${formatDuration(item.call_duration_ms / 1000)}` : ''}
        {item.outcome ? ` · ${outcomeLabel(item.outcome)}` : ''}
      </div>
      {bits.length ? <div className="muted">{bits.join(' · ')}</div> : null}
    </li>
  );
});
