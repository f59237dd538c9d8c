import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Menu, type MenuItem } from '../../blocks/Menu';
import { Badge, LoadError, SearchField, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText, tzOffsetMinutes } from '../../core/api';
import { choosePath, saved } from '../../core/files';
import { openDialogCount } from '../../blocks/dialogStack';
import { useEvent } from '../../core/events';
import { changeConcerns, LoadSequence } from '../../core/loader';
import { formatDuration, formatLongDate, formatMoney, formatRelativeDate } from '../../core/format';
import { storageGet, storageSet } from '../../core/storage';
import { dashboardStore, startDashboardRefresher, useStore } from '../../frame/stores';
import { navigate, useRouteQuery } from '../../frame/router';
import { formatNumber, plural, t, useLanguage } from '../../i18n';
import { CallerDialog } from './CallerDialog';
import { useCallerInfo } from './callerInfo';
import { copyNumber } from './copyNumber';
import { DeleteDialog, type DeleteDialogProps } from './DeleteDialog';
import { filterDescription, PERIODS, type Period, RESULT_VALUES, resultFilter, resultLabel } from './filterText';
import { callerText, isTest, MODES, modeLabel, ordinalText, sourceLabel } from './labels';
import { DAY_MS, exportFileName, baseName, PAGE_SIZE, periodBounds, rangeLabel, readRange, toggleSelection } from './logic';
import { LiveClock } from './LiveClock';
import { AfterCallFailedTag, ResultCell } from './CallBadges';
import type { AgentSummary, CallFilter, CallGroup, CallGroups, CallRecord, Page } from './types';
import '../../styles/calls.css';

type View = 'people' | 'calls';
type Sort = 'recent' | 'calls';

const KEY_TESTS = 'corvane.calls.showTests';
const KEY_VIEW = 'corvane.calls.view';
const KEY_SORT = 'corvane.calls.sort';

type DeleteAsk = Omit<DeleteDialogProps, 'onClose' | 'onDone'>;

interface Row {
  id: string;
  selectable: boolean;
}

// A loader of the page's own: a change of key overtakes the run out (its
// answer is dropped); a reload follows it.
function useSequence<T>(op: () => Promise<T>, key: string, enabled = true) {
  const [, bump] = useState(0);
  const seq = useRef<LoadSequence<T> | null>(null);
  if (!seq.current) seq.current = new LoadSequence<T>(() => bump((n) => n + 1));
  const opRef = useRef(op);
  opRef.current = op;
  const load = useCallback(() => {
    if (enabled) void seq.current!.run(() => opRef.current());
  }, [enabled]);
  useEffect(load, [key, load]);
  const reload = useCallback(() => {
    if (enabled) void seq.current!.refresh(() => opRef.current());
  }, [enabled]);
  return { seq: seq.current, reload };
}

export function CallsPage() {
  useLanguage();
  const query = useRouteQuery();
  const range = useMemo(() => readRange(query), [query]);
  const agentParam = query.get('agent');
  const callerParam = query.get('caller');
  const { stats } = useStore(dashboardStore);
  useEffect(() => startDashboardRefresher(), []);

  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [agentId, setAgentId] = useState(agentParam ?? '');
  const [result, setResult] = useState('');
  const [mode, setMode] = useState('');
  const [period, setPeriod] = useState<Period | 'range'>(range ? 'range' : 'all');
  const [showTests, setShowTests] = useState(() => storageGet(KEY_TESTS) === '1' && !range);
  const [view, setView] = useState<View>(() => (range || storageGet(KEY_VIEW) === 'calls' ? 'calls' : 'people'));
  const [sort, setSort] = useState<Sort>(() => (storageGet(KEY_SORT) === 'calls' ? 'calls' : 'recent'));
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [allFiltered, setAllFiltered] = useState(false);
  const [lastIndex, setLastIndex] = useState<number | null>(null);
  const [ask, setAsk] = useState<DeleteAsk | null>(null);
  const [exporting, setExporting] = useState(false);

  useEffect(() => {
    if (agentParam !== null) setAgentId(agentParam);
  }, [agentParam]);
  useEffect(() => {
    if (range) setPeriod('range');
    else setPeriod((p) => (p === 'range' ? 'all' : p));
  }, [range]);
  useEffect(() => {
    const timer = window.setTimeout(() => setSearch(searchText.trim()), 250);
    return () => window.clearTimeout(timer);
  }, [searchText]);

  const agents = useSequence(() => command<AgentSummary[]>('agent_list'), 'agents');
  const agentList = agents.seq.data ?? [];
  const agentName = agentId ? (agentList.find((a) => a.id === agentId)?.name ?? agentId) : null;

  const effectiveRange = period === 'range' ? range : null;
  const filter: CallFilter = useMemo(() => {
    const f: CallFilter = {};
    if (search) f.query = search;
    if (agentId) f.agent_id = agentId;
    Object.assign(f, resultFilter(result));
    if (mode) f.mode = mode;
    if (effectiveRange) {
      f.from_ms = effectiveRange.from;
      f.to_ms = effectiveRange.to;
      f.finished = true;
    } else if (period !== 'range') {
      const b = periodBounds(period);
      if (b.from_ms !== null) f.from_ms = b.from_ms;
      if (b.to_ms !== null) f.to_ms = b.to_ms;
    }
    if (!showTests) f.tests = 'exclude';
    return f;
  }, [search, agentId, result, mode, period, effectiveRange, showTests]);
  const filterKey = JSON.stringify(filter);
  const narrowed = !!(search || agentId || result || mode);
  const anyFilter = narrowed || (period !== 'all' && period !== 'range') || !!effectiveRange;

  // Any change of what is shown goes back to page 1 and drops the selection.
  const resetKey = `${filterKey}|${view}`;
  const firstReset = useRef(true);
  useEffect(() => {
    if (firstReset.current) {
      firstReset.current = false;
      return;
    }
    setPage(1);
    setSelected(new Set());
    setAllFiltered(false);
    setLastIndex(null);
  }, [resetKey]);
  useEffect(() => setPage(1), [sort]);

  // The rows are asked first: the counts beside them never hold them up.
  const list = useSequence(() => command<Page<CallRecord>>('call_list', { filter: { ...filter, page, page_size: PAGE_SIZE } }), `${filterKey}|${page}|${view}`, view === 'calls');
  const groups = useSequence(
    () => command<CallGroups>('call_groups', { filter: { ...filter, page: view === 'people' ? page : 1, page_size: view === 'people' ? PAGE_SIZE : 1 }, sort }),
    `${filterKey}|${view}|${view === 'people' ? page : 1}|${sort}`,
  );
  const reloadAll = () => {
    groups.reload();
    if (view === 'calls') list.reload();
  };
  useEvent('call:started', reloadAll);
  useEvent('call:ended', reloadAll);
  useEvent('data:changed', (p) => {
    if (changeConcerns(p, ['calls', 'settings'])) reloadAll();
    if (changeConcerns(p, ['agents'])) agents.reload();
  });

  const rowsSeq = view === 'people' ? groups.seq : list.seq;
  const counts = groups.seq.data;
  const groupItems = view === 'people' ? (groups.seq.data?.items ?? []) : [];
  const callItems = view === 'calls' ? (list.seq.data?.items ?? []) : [];
  const total = view === 'people' ? (groups.seq.data?.total ?? 0) : (list.seq.data?.total ?? 0);
  const rows: Row[] = view === 'people'
    ? groupItems.map((g) => ({ id: g.last.id, selectable: !(g.live && g.calls_total <= 1 && g.calls <= 1) }))
    : callItems.map((c) => ({ id: c.id, selectable: c.status !== 'live' }));
  const info = useCallerInfo(view === 'calls' ? callItems.map((c) => c.id) : []);

  const paintedRef = useRef(false);
  useEffect(() => {
    if (!paintedRef.current && rows.length > 0) {
      paintedRef.current = true;
      performance.mark('calls:rows');
    }
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || openDialogCount() > 0 || document.querySelector('.menu')) return;
      setSelected(new Set());
      setAllFiltered(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const clearAddress = (keys: string[]) => {
    const next = new URLSearchParams(query);
    let changed = false;
    for (const k of keys) {
      if (next.has(k)) {
        next.delete(k);
        changed = true;
      }
    }
    if (changed) navigate('/calls', { query: next, replace: true });
  };

  const periodLabel = period === 'range' ? (effectiveRange ? rangeLabel(effectiveRange) : null) : period === 'all' ? null : t(`calls.period.${period}`);
  const description = filterDescription({ query: search, agentName, result, mode, periodLabel, showTests });

  const tick = (index: number, shift: boolean) => {
    setSelected((s) => toggleSelection(rows, s, index, shift, lastIndex));
    setLastIndex(index);
    setAllFiltered(false);
  };
  const selectable = rows.filter((r) => r.selectable);
  const pageAll = selectable.length > 0 && selectable.every((r) => selected.has(r.id));
  const pageSome = selectable.some((r) => selected.has(r.id));
  const toggleAll = () => {
    setAllFiltered(false);
    setSelected((s) => {
      const next = new Set(s);
      for (const r of selectable) {
        if (pageAll) next.delete(r.id);
        else next.add(r.id);
      }
      return next;
    });
  };
  const deleteCount = allFiltered ? total : selected.size;

  const askSelected = () => {
    if (view === 'people') {
      const sel = allFiltered ? { kind: 'filter' as const, filter } : { kind: 'callers' as const, call_ids: [...selected], filter };
      setAsk({
        selection: sel,
        title: t('calls.sel.deletePeopleTitle', { n: formatNumber(deleteCount) }),
        what: allFiltered ? t('calls.sel.allMatching', { filter: description }) : t('calls.sel.theirMatching', { filter: description }),
        people: true,
      });
    } else {
      setAsk({
        selection: allFiltered ? { kind: 'filter', filter } : { kind: 'ids', ids: [...selected] },
        title: t('calls.sel.deleteCallsTitle', { n: formatNumber(deleteCount) }),
        what: allFiltered ? t('calls.sel.allMatching', { filter: description }) : undefined,
      });
    }
  };

  const afterDelete = () => {
    setSelected(new Set());
    setAllFiltered(false);
    setLastIndex(null);
    groups.reload();
    list.reload();
  };

  const cleanupItems: MenuItem[] = [
    {
      label: t('calls.cleanup.tests'),
      description: t('calls.cleanup.testsHint'),
      onSelect: () => setAsk({ selection: { kind: 'filter', filter: { tests: 'only' } }, title: t('calls.cleanup.testsTitle'), what: t('calls.cleanup.testsText'), confirmLabel: t('calls.cleanup.testsConfirm') }),
    },
    ...[7, 30, 90].map((n) => ({
      label: t('calls.cleanup.older', { n }),
      onSelect: () => {
        const to = Date.now() - n * DAY_MS;
        setAsk({
          selection: { kind: 'filter', filter: { to_ms: to } },
          title: t('calls.cleanup.olderTitle', { n }),
          what: t('calls.cleanup.olderText', { date: formatLongDate(new Date(to)) }),
        });
      },
    })),
    {
      label: t('calls.cleanup.filtered'),
      description: !anyFilter && showTests ? t('calls.cleanup.filteredNone') : description,
      disabled: !anyFilter && showTests,
      onSelect: () => setAsk({ selection: { kind: 'filter', filter }, title: t('calls.cleanup.filteredTitle'), what: t('calls.cleanup.filteredText', { filter: description }) }),
    },
    {
      label: t('calls.cleanup.all'),
      danger: true,
      onSelect: () => setAsk({ selection: { kind: 'filter', filter: {} }, title: t('calls.cleanup.allTitle'), what: t('calls.cleanup.allText'), confirmLabel: t('calls.cleanup.all'), firm: true }),
    },
  ];

  const exportCsv = async () => {
    let path: string | null;
    try {
      path = await choosePath({ title: t('calls.export.dialogTitle'), defaultPath: exportFileName(), filters: [{ name: 'CSV', extensions: ['csv'] }] });
    } catch (e) {
      toast.error(e, { title: t('calls.export.dialogFailed') });
      return;
    }
    if (!path) return;
    setExporting(true);
    try {
      const n = await command<number>('call_export_csv', { filter, path, tz_offset_min: tzOffsetMinutes() });
      saved(path);
      toast.success(plural('calls.export.done', n, { file: baseName(path) }));
    } catch (e) {
      toast.error(e, { title: t('calls.export.failed') });
    } finally {
      setExporting(false);
    }
  };

  const subtitle = (() => {
    if (!stats || stats.calls_today === undefined) return t('calls.subtitleNone');
    const ct = Number(stats.calls_today ?? 0);
    const pt = Number(stats.people_today ?? 0);
    let today = plural('common.counts.calls', ct);
    if (pt > 0 && pt < ct) today += ` · ${plural('common.counts.people', pt)}`;
    return t('calls.subtitle', { today, month: plural('common.counts.calls', Number(stats.calls_30d ?? 0)) });
  })();

  const summary = (() => {
    if (!counts) return t('calls.counting');
    const c = `${plural('common.counts.calls', counts.calls)} · ${plural('common.counts.people', counts.total)}`;
    const when = period === 'range' ? (periodLabel ? ` · ${periodLabel}` : '') : period === 'all' ? '' : t(`calls.periodSuffix.${period}`);
    return `${c}${when}${narrowed ? t('calls.filteredSuffix') : ''}`;
  })();

  const openGroup = (g: CallGroup) => {
    if (g.calls_total > 1 && g.grouped) navigate('/calls', { query: withParam(query, 'caller', g.last.id) });
    else navigate(`/calls/${g.last.id}`);
  };

  const clearFilters = () => {
    setSearchText('');
    setSearch('');
    setAgentId('');
    setResult('');
    setMode('');
    setPeriod('all');
    clearAddress(['agent', 'from', 'to', 'bucket', 'tz']);
  };

  const loadedOnce = rowsSeq.data !== undefined;
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));

  return (
    <div className="page calls-page">
      <header className="page-header calls-header">
        <div>
          <h1>{t('calls.title')}</h1>
          <p className="page-subtitle">{subtitle}</p>
        </div>
        <div className="header-actions">
          <Menu items={cleanupItems} label={t('calls.cleanup.menu')} triggerContent={<span className="menu-trigger-text">{t('calls.cleanup.menu')}</span>} />
          <button type="button" className="button" disabled={!counts || counts.calls === 0 || exporting} aria-busy={exporting || undefined} onClick={() => void exportCsv()}>
            {exporting ? <span className="spinner" aria-hidden="true" /> : null}
            {t('calls.export.button')}
          </button>
        </div>
      </header>

      <div className="calls-filters card">
        <SearchField value={searchText} onChange={setSearchText} label={t('calls.filters.search')} placeholder={t('calls.filters.searchPlaceholder')} />
        <FilterSelect label={t('calls.filters.agent')} value={agentId} onChange={(v) => { setAgentId(v); clearAddress(['agent']); }}
          options={[{ value: '', label: t('calls.filters.allAgents') }, ...agentList.map((a) => ({ value: a.id, label: a.name })), ...(agentId && !agentList.some((a) => a.id === agentId) ? [{ value: agentId, label: agentId }] : [])]} />
        <FilterSelect label={t('calls.filters.result')} value={result} onChange={setResult}
          options={[{ value: '', label: t('calls.filters.allResults') }, ...RESULT_VALUES.map((v) => ({ value: v, label: resultLabel(v) }))]} />
        <FilterSelect label={t('calls.filters.engine')} value={mode} onChange={setMode}
          options={[{ value: '', label: t('calls.filters.allEngines') }, ...MODES.map((m) => ({ value: m, label: modeLabel(m) }))]} />
        <FilterSelect label={t('calls.filters.period')} value={period} onChange={(v) => { setPeriod(v as Period); clearAddress(['from', 'to', 'bucket', 'tz']); }}
          options={[...(period === 'range' && periodLabel ? [{ value: 'range', label: periodLabel }] : []), ...PERIODS.map((p) => ({ value: p, label: t(`calls.period.${p}`) }))]} />
        <label className="check-label">
          <input type="checkbox" checked={showTests} onChange={(e) => { setShowTests(e.target.checked); storageSet(KEY_TESTS, e.target.checked ? '1' : '0'); }} />
          {t('calls.filters.showTests')}
        </label>
      </div>

      <div className="calls-summary">
        <span className="summary-text" data-testid="calls-summary">{summary}</span>
        <span className="summary-controls">
          {view === 'people' ? (
            <FilterSelect label={t('calls.sort.label')} value={sort} onChange={(v) => { setSort(v as Sort); storageSet(KEY_SORT, v); }}
              options={[{ value: 'recent', label: t('calls.sort.recent') }, { value: 'calls', label: t('calls.sort.calls') }]} />
          ) : null}
          <span className="segmented" role="group" aria-label={t('calls.view.label')}>
            {(['people', 'calls'] as View[]).map((v) => (
              <button key={v} type="button" className={`button button-small${view === v ? ' active' : ''}`} aria-pressed={view === v}
                onClick={() => { setView(v); storageSet(KEY_VIEW, v); }}>
                {t(`calls.view.${v}`)}
              </button>
            ))}
          </span>
        </span>
      </div>

      {selected.size > 0 || allFiltered ? (
        <div className="selection-bar card" role="region" aria-label={t('calls.sel.region')}>
          <span>
            {view === 'people' ? plural('calls.sel.selectedPeople', deleteCount) : plural('calls.sel.selected', deleteCount)}
            {allFiltered ? (view === 'people' ? t('calls.sel.allFilteredPeople') : t('calls.sel.allFiltered')) : ''}
          </span>
          {pageAll && !allFiltered && total > selected.size ? (
            <button type="button" className="link-button" onClick={() => setAllFiltered(true)}>
              {view === 'people' ? t('calls.sel.selectAllPeople', { n: formatNumber(total) }) : t('calls.sel.selectAll', { n: formatNumber(total) })}
            </button>
          ) : null}
          <span className="spacer" />
          <button type="button" className="button" onClick={() => { setSelected(new Set()); setAllFiltered(false); }}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-danger" onClick={askSelected}>
            {t('calls.sel.delete', { n: formatNumber(deleteCount) })}
          </button>
        </div>
      ) : null}

      {!loadedOnce && rowsSeq.error ? (
        <LoadError title={t('calls.loadFailed')} error={errorText(rowsSeq.error)} onRetry={reloadAll} />
      ) : !loadedOnce ? (
        <div className="page-loading"><Spinner label={t('calls.loading')} /><span>{t('calls.loading')}</span></div>
      ) : rows.length === 0 ? (
        anyFilter ? (
          <div className="empty-state">
            <p>{t('calls.empty.filtered')}</p>
            <button type="button" className="button" onClick={clearFilters}>{t('calls.empty.clear')}</button>
          </div>
        ) : (
          <div className="empty-state">
            <strong>{t('calls.empty.title')}</strong>
            <p>{t('calls.empty.text')}</p>
            <button type="button" className="button button-primary" onClick={() => navigate('/agents')}>{t('calls.empty.test')}</button>
          </div>
        )
      ) : (
        <div className="card table-card">
          <table className="calls-table">
            <thead>
              <tr>
                <th className="col-check">
                  <input type="checkbox" aria-label={t('calls.sel.page')} checked={pageAll}
                    ref={(el) => { if (el) el.indeterminate = pageSome && !pageAll; }} disabled={selectable.length === 0} onChange={toggleAll} />
                </th>
                {view === 'calls' ? (
                  <>
                    <th>{t('calls.col.id')}</th><th>{t('calls.col.number')}</th><th>{t('calls.col.agent')}</th><th>{t('calls.col.engine')}</th>
                    <th>{t('calls.col.result')}</th><th>{t('calls.col.duration')}</th><th>{t('calls.col.cost')}</th><th>{t('calls.col.date')}</th>
                  </>
                ) : (
                  <>
                    <th>{t('calls.col.caller')}</th><th>{t('calls.col.calls')}</th><th>{t('calls.col.lastCall')}</th><th>{t('calls.col.agent')}</th>
                  </>
                )}
                <th className="col-menu"><span className="visually-hidden">{t('common.actions.moreActions')}</span></th>
              </tr>
            </thead>
            <tbody>
              {view === 'calls'
                ? callItems.map((c, i) => (
                    <CallRow key={c.id} call={c} index={i} info={info[c.id]} checked={selected.has(c.id) || (allFiltered && c.status !== 'live')}
                      onTick={tick} onAsk={setAsk} query={query} />
                  ))
                : groupItems.map((g, i) => (
                    <GroupRow key={g.last.id} group={g} index={i} selectable={rows[i].selectable} checked={selected.has(g.last.id) || (allFiltered && rows[i].selectable)}
                      onTick={tick} onAsk={setAsk} onOpen={openGroup} query={query} filter={filter} filterDescription={description} />
                  ))}
            </tbody>
          </table>
          <footer className="table-foot">
            <span>
              {t('calls.foot.range', {
                first: formatNumber((page - 1) * PAGE_SIZE + 1),
                last: formatNumber((page - 1) * PAGE_SIZE + rows.length),
                total: view === 'people' ? plural('common.counts.people', total) : formatNumber(total),
              })}
            </span>
            {rowsSeq.loading ? <Spinner /> : null}
            {rowsSeq.error ? <span className="row-error">{errorText(rowsSeq.error)}</span> : null}
            <span className="spacer" />
            <button type="button" className="button button-small" disabled={page <= 1} onClick={() => setPage((p) => p - 1)}>{t('calls.foot.previous')}</button>
            <button type="button" className="button button-small" disabled={page >= pages} onClick={() => setPage((p) => p + 1)}>{t('calls.foot.next')}</button>
          </footer>
        </div>
      )}

      <DeleteDialog {...(ask ?? { selection: null, title: '' })} onClose={() => setAsk(null)} onDone={afterDelete} />
      {callerParam ? (
        <CallerDialog
          callId={callerParam}
          filter={anyFilter ? filter : null}
          onClose={() => clearAddress(['caller'])}
          onMove={(id) => navigate('/calls', { query: withParam(query, 'caller', id), replace: true })}
        />
      ) : null}
    </div>
  );
}

function withParam(q: URLSearchParams, key: string, value: string): URLSearchParams {
  const next = new URLSearchParams(q);
  next.set(key, value);
  return next;
}

function FilterSelect({ label, value, options, onChange }: { label: string; value: string; options: { value: string; label: string }[]; onChange: (v: string) => void }) {
  return (
    <select className="select filter-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>{o.label}</option>
      ))}
    </select>
  );
}

function RowCheck({ index, label, checked, selectable, onTick }: { index: number; label: string; checked: boolean; selectable: boolean; onTick: (i: number, shift: boolean) => void }) {
  return (
    <td className="col-check" onClick={(e) => e.stopPropagation()}>
      <input
        type="checkbox"
        aria-label={label}
        checked={checked}
        disabled={!selectable}
        title={selectable ? t('calls.sel.shiftHint') : t('calls.sel.liveHint')}
        onClick={(e) => onTick(index, e.shiftKey)}
        onKeyDown={(e) => { if (e.key === ' ' && e.shiftKey) { e.preventDefault(); onTick(index, true); } }}
        onChange={() => undefined}
      />
    </td>
  );
}

function CallRow({ call, index, info, checked, onTick, onAsk, query }: {
  call: CallRecord; index: number; info?: { grouped: boolean; seq: number; total: number }; checked: boolean;
  onTick: (i: number, shift: boolean) => void; onAsk: (a: DeleteAsk) => void; query: URLSearchParams;
}) {
  const live = call.status === 'live';
  const number = callerText(call);
  // The row's controls say whose call they act on.
  const named = { caller: number, when: formatRelativeDate(call.started_at) };
  const items: MenuItem[] = [
    { label: t('calls.row.open'), onSelect: () => navigate(`/calls/${call.id}`) },
    {
      label: t('calls.row.delete'), danger: true, disabled: live,
      onSelect: () => onAsk({
        selection: { kind: 'ids', ids: [call.id] }, title: t('calls.row.deleteTitle'),
        what: [number, call.agent_name || t('calls.deletedAgent'), formatRelativeDate(call.started_at)].join(' · '),
      }),
    },
  ];
  return (
    <tr className="call-row" onClick={() => navigate(`/calls/${call.id}`)}>
      <RowCheck index={index} label={t('calls.sel.rowFor', named)} checked={checked} selectable={!live} onTick={onTick} />
      <td className="mono call-id">{call.id}</td>
      <td>
        <div className="cell-main">{number}</div>
        <div className="cell-notes">
          {call.source === 'sip' ? <span className="muted">{call.trunk ? t('calls.sipTrunk', { trunk: call.trunk }) : 'SIP'}</span> : null}
          {call.forwarded_from ? <span className="tag" title={t('calls.forwardedFrom', { number: call.forwarded_from })}>{t('calls.forwardedTag')}</span> : null}
          {info && info.grouped && info.total > 1 ? (
            <a className="repeat-link" href={`#/calls?${withParam(query, 'caller', call.id).toString()}`} onClick={(e) => e.stopPropagation()}
              title={t('calls.seeAllTitle', { seq: t('calls.seqOf', { ordinal: ordinalText(info.seq), total: formatNumber(info.total) }) })}>
              ×{formatNumber(info.total)}
            </a>
          ) : null}
        </div>
      </td>
      <td>{call.agent_name || <span className="muted">{t('calls.deletedAgent')}</span>}</td>
      <td>{call.mode ? <Badge>{modeLabel(call.mode)}</Badge> : t('common.state.none')}</td>
      <td><ResultCell call={call} failedAfter={call.after_call_failed} /></td>
      <td className="mono">{live ? <LiveClock since={call.started_at} /> : formatDuration(call.duration_ms == null ? null : call.duration_ms / 1000)}</td>
      <td className="mono">{formatMoney(call.cost_usd)}</td>
      <td className="nowrap">{formatRelativeDate(call.started_at)}</td>
      <td className="col-menu" onClick={(e) => e.stopPropagation()}><Menu items={items} label={t('calls.row.menuFor', named)} /></td>
    </tr>
  );
}

function GroupRow({ group, index, selectable, checked, onTick, onAsk, onOpen, filter, filterDescription: desc }: {
  group: CallGroup; index: number; selectable: boolean; checked: boolean; onTick: (i: number, shift: boolean) => void;
  onAsk: (a: DeleteAsk) => void; onOpen: (g: CallGroup) => void; query: URLSearchParams; filter: CallFilter; filterDescription: string;
}) {
  const last = group.last;
  const caller = isTest(last.source) ? (last.from_number ? `${sourceLabel(last.source)} · ${last.from_number}` : sourceLabel(last.source)) : (last.from_number || t('calls.hiddenNumber'));
  const many = group.grouped && group.calls_total > 1;
  const who = group.name ? `${caller} (${group.name})` : caller;
  const what = group.calls_total <= 1 ? t('calls.group.oneCall') : group.calls >= group.calls_total ? t('calls.group.allCalls')
    : t('calls.group.someCalls', { n: formatNumber(group.calls), total: formatNumber(group.calls_total) });
  const agents = group.agents.length === 0 ? t('calls.deletedAgent')
    : group.agents.slice(0, 2).join(', ') + (group.agents.length > 2 ? ` +${group.agents.length - 2}` : '');
  const items: MenuItem[] = [
    ...(many ? [{ label: t('calls.group.seeCalls'), onSelect: () => onOpen(group) }] : []),
    { label: many ? t('calls.group.openLast') : t('calls.row.open'), onSelect: () => navigate(`/calls/${last.id}`) },
    ...(last.from_number ? [{ label: t('calls.copyNumber'), onSelect: () => void copyNumber(last.id, last.from_number!) }] : []),
    {
      label: many ? t('calls.group.deleteCalls') : t('calls.row.delete'), danger: true, disabled: !selectable,
      onSelect: () => onAsk({
        selection: { kind: 'callers', call_ids: [last.id], filter },
        title: group.calls_total <= 1 ? t('calls.row.deleteTitle') : t('calls.group.deleteTitle', { caller }),
        what: `${who} · ${what}`, people: true,
      }),
    },
  ];
  void desc;
  return (
    <tr className="call-row" onClick={() => onOpen(group)}>
      <RowCheck index={index} label={t('calls.sel.personFor', { caller })} checked={checked} selectable={selectable} onTick={onTick} />
      <td>
        <div className="cell-main">{caller}</div>
        <div className="cell-notes">
          {group.name ? <span>{group.name}</span> : null}
          {group.live ? <span className="tag tag-live">{t('calls.group.onCall')}</span> : null}
          {group.has_recording ? <span className="tag">{t('calls.group.recordings')}</span> : null}
          {group.forwarded ? <span className="tag">{t('calls.forwardedTag')}</span> : null}
          {group.after_call_failed ? <AfterCallFailedTag /> : null}
        </div>
      </td>
      <td>
        <div>
          <strong>{formatNumber(group.calls)}</strong> {plural('calls.group.callsWord', group.calls)}
          {group.calls !== group.calls_total ? (
            <span title={t('calls.group.ofTitle', { calls: formatNumber(group.calls), total: formatNumber(group.calls_total) })}>
              {t('calls.group.of', { total: formatNumber(group.calls_total) })}
            </span>
          ) : null}
        </div>
        <div className="muted">{t('calls.group.inTotal', { duration: formatDuration((group.duration_ms ?? 0) / 1000) })}</div>
      </td>
      <td>
        <div className="last-call"><ResultCell call={last} /> <span className="muted">{formatRelativeDate(last.started_at)}</span></div>
        {last.summary ? <div className="muted summary-line">{last.summary}</div> : null}
      </td>
      <td>{agents}</td>
      <td className="col-menu" onClick={(e) => e.stopPropagation()}><Menu items={items} label={t('calls.group.menuFor', { caller })} /></td>
    </tr>
  );
}
