import { useEffect, useId, useRef, useSyncExternalStore } from 'react';
import { invoke } from '../core/api';
import { isMac } from '../core/guard';
import { usePolling } from '../core/loader';
import { formatBytes } from '../core/format';
import { formatDate, plural, t } from '../i18n';
import { useConnection } from '../core/connection';
import { Icon } from './Icon';
import { NAV, type NavEntry } from './pages';
import { hrefOf } from './router';
import { dashboardStore, type DashboardStats, useStore } from './stores';
import { createStore } from './stores';
import { pageShortcutFree } from '../blocks/dialogStack';
import { isComingSoon } from '../core/api';
import { storageGet, storageSet } from '../core/storage';
import { processorName, readSystemStats, type SystemStats } from '../core/systemStats';

export function callsHint(stats: DashboardStats | null): string | null {
  const calls = stats?.calls_today ?? 0;
  if (calls <= 0) return null;
  const people = stats?.people_today ?? 0;
  let what = plural('common.counts.calls', calls);
  if (people > 0 && people < calls) {
    what = t('layout.sidebar.callsAndPeople', { calls: what, people: plural('common.counts.people', people) });
  }
  return t('layout.sidebar.callsToday', { what });
}

export function counterOf(entry: NavEntry, stats: DashboardStats | null): number {
  if (!entry.counter || !stats) return 0;
  const v = stats[entry.counter];
  return typeof v === 'number' ? v : 0;
}

export const sidebarStore = createStore<boolean>(storageGet('corvane.sidebar.collapsed') === '1');

// In a narrow window (a small one, or a large one zoomed in) the side bar
// folds to its icons by itself and opens over the page when asked, leaving
// the page its width; in the narrowest, a bar with a menu button stands in
// for it. The choice stored is the wide window's.
export const FOLD_QUERY = '(max-width: 900px)';
export const MENU_QUERY = '(max-width: 480px)';
const openedStore = createStore<boolean>(false);

function matches(query: string): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

function useMedia(query: string): boolean {
  return useSyncExternalStore(
    (fn) => {
      if (typeof window.matchMedia !== 'function') return () => {};
      const list = window.matchMedia(query);
      list.addEventListener('change', fn);
      return () => list.removeEventListener('change', fn);
    },
    () => matches(query),
    () => false,
  );
}

// Where focus was when the shortcut opened the side bar over the page: it
// goes back there when the side bar closes with focus inside it.
let focusBefore: HTMLElement | null = null;

export function toggleSidebar(): void {
  if (matches(FOLD_QUERY)) {
    openedStore.set(!openedStore.get());
    return;
  }
  const next = !sidebarStore.get();
  sidebarStore.set(next);
  storageSet('corvane.sidebar.collapsed', next ? '1' : '0');
}

// Ctrl+B (⌘B on macOS), without Alt or Shift, also inside text fields
// that leave the key alone.
export function isSidebarShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>, mac = isMac()): boolean {
  if (e.altKey || e.shiftKey || e.key.toLowerCase() !== 'b') return false;
  return mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
}

export function startDragging(e: React.MouseEvent): void {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  invoke('plugin:window|start_dragging', { label: 'main' }).catch(() => {});
}

const systemStore = createStore<{ stats: SystemStats | null; available: boolean }>({ stats: null, available: true });

function SystemMeter() {
  const { stats, available } = useStore(systemStore);
  usePolling(async () => {
    if (!systemStore.get().available) return;
    try {
      const s = await invoke<SystemStats>('system_stats');
      systemStore.set({ stats: s, available: true });
    } catch (e) {
      if (isComingSoon(e)) systemStore.set({ stats: null, available: false });
    }
  }, 5000);
  const staleSince = useConnection().since;
  if (!available || !stats) return null;
  const f = readSystemStats(stats);
  const name = processorName(f);
  const cpu = Math.round(f.cpuPct ?? 0);
  const total = f.memoryTotal ?? 0;
  const used = f.memoryUsed ?? 0;
  const free = f.diskFree ?? undefined;
  return (
    <div className="system-meter">
      {staleSince !== null ? (
        <div className="stale-mark">
          <span aria-hidden="true">⏸</span>
          {t('layout.connection.stale', { time: formatDate(staleSince, { hour: '2-digit', minute: '2-digit', second: '2-digit' }) })}
        </div>
      ) : null}
      {name ? <div className="system-name">{name}</div> : null}
      <div className="system-row">
        <span>{t('layout.system.cpu')}</span>
        <span className="mono">{cpu}%</span>
      </div>
      <div className="meter-bar">
        <span className={cpu > 85 ? 'danger' : ''} style={{ width: `${Math.min(100, cpu)}%` }} />
      </div>
      <div className="system-row">
        <span>{t('layout.system.ram')}</span>
        <span className="mono">
          {formatBytes(used)} / {formatBytes(total).replace(/[.,]\d+/, '')}
        </span>
      </div>
      {free !== undefined ? <div className="system-row">{t('layout.system.freeDisk', { size: formatBytes(free) })}</div> : null}
    </div>
  );
}

export function Sidebar({ path }: { path: string }) {
  const stored = useStore(sidebarStore);
  const fold = useMedia(FOLD_QUERY);
  const menuOnly = useMedia(MENU_QUERY);
  const opened = useStore(openedStore);
  const { stats, available } = useStore(dashboardStore);
  const shortcut = isMac() ? '⌘B' : 'Ctrl+B';
  const id = useId();
  const aside = useRef<HTMLElement>(null);
  const collapsed = fold ? !opened : stored;
  // Opened over the page while the window is narrow.
  const over = fold && opened;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSidebarShortcut(e) && pageShortcutFree(e)) {
        e.preventDefault();
        const opening = matches(FOLD_QUERY) && !openedStore.get();
        const from = document.activeElement;
        toggleSidebar();
        // Opened over the page by the keyboard: focus goes into it, as Tab
        // would otherwise go on under it.
        if (opening) {
          focusBefore = from instanceof HTMLElement && from !== document.body ? from : null;
          requestAnimationFrame(() => {
            const nav = aside.current;
            (nav?.querySelector<HTMLElement>('.nav-link.active') ?? nav?.querySelector<HTMLElement>('.nav-link'))?.focus();
          });
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Going to a page, or the window growing wide, closes what lies over the page.
  useEffect(() => openedStore.set(false), [path, fold]);
  // Opened over the page, it closes as soon as anything else is reached: a
  // press or focus outside it (it would lie over the focused control), and
  // Escape anywhere.
  useEffect(() => {
    if (!over) return;
    const outside = (at: EventTarget | null) =>
      at instanceof Node && !aside.current?.contains(at) && !(at instanceof Element && at.closest('.menu-bar'));
    const onPress = (e: PointerEvent) => {
      if (outside(e.target)) openedStore.set(false);
    };
    const onFocus = (e: FocusEvent) => {
      if (outside(e.target)) {
        focusBefore = null;
        openedStore.set(false);
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !pageShortcutFree(e)) return;
      const inside = aside.current?.contains(document.activeElement) ?? false;
      openedStore.set(false);
      if (!inside) return;
      e.preventDefault();
      const back = focusBefore;
      focusBefore = null;
      requestAnimationFrame(() => (back?.isConnected ? back : document.querySelector<HTMLElement>('.sidebar-toggle'))?.focus());
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('focusin', onFocus);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('focusin', onFocus);
      document.removeEventListener('keydown', onKey);
    };
  }, [over]);

  const toggleLabel = t(collapsed ? 'layout.sidebar.expand' : 'layout.sidebar.collapse', { shortcut });
  const brand = (
    <span className="brand drag-region" onMouseDown={startDragging}>
      <span className="brand-mark" aria-hidden="true">C</span>
      {collapsed ? null : <span className="brand-name">Corvane</span>}
    </span>
  );
  return (
    <>
      {menuOnly ? (
        // A landmark of its own: the name in it is the page's too.
        <header className="menu-bar drag-region" onMouseDown={startDragging}>
          <span className="brand drag-region" onMouseDown={startDragging}>
            <span className="brand-mark" aria-hidden="true">C</span>
            <span className="brand-name">Corvane</span>
          </span>
          <button type="button" className="icon-button sidebar-toggle" aria-label={toggleLabel} title={toggleLabel} aria-expanded={opened}
            aria-controls={id} onClick={toggleSidebar}>
            <Icon name="panel" />
          </button>
        </header>
      ) : null}
      {over && !menuOnly ? <div className="sidebar-room" /> : null}
      {menuOnly && !opened ? null : (
        <aside
          ref={aside}
          id={id}
          className={`sidebar${collapsed ? ' collapsed' : ''}${over ? ' over' : ''}`}
          data-collapsed={collapsed ? '1' : '0'}
          aria-label={t('common.nav.sidebar')}
        >
          {menuOnly ? null : (
            <div className="sidebar-top drag-region" onMouseDown={startDragging}>
              {brand}
              <button type="button" className="icon-button sidebar-toggle" aria-label={toggleLabel} title={toggleLabel} onClick={toggleSidebar}>
                <Icon name="panel" />
              </button>
            </div>
          )}
          <nav className="nav" aria-label={t('common.nav.main')}>
            {NAV.map((entry, i) => {
              const count = available ? counterOf(entry, stats) : 0;
              const label = t(entry.labelKey);
              const hint = entry.path === '/calls' && available ? callsHint(stats) : null;
              const active = path === entry.path || (entry.path !== '/' && path.startsWith(entry.path + '/'));
              const tip = collapsed ? (count > 0 ? `${label} (${count})` : label) : (hint ?? undefined);
              return (
                <div key={entry.path}>
                  {entry.groupKey && !collapsed ? <div className="nav-group">{t(entry.groupKey)}</div> : null}
                  {entry.groupKey && collapsed && i > 0 ? <div className="nav-divider" /> : null}
                  <a href={hrefOf(entry.path)} className={`nav-link${active ? ' active' : ''}`} aria-current={active ? 'page' : undefined} title={tip}>
                    <Icon name={entry.icon} />
                    {collapsed ? <span className="visually-hidden">{label}</span> : <span className="nav-label">{label}</span>}
                    {count > 0 ? <span className="nav-count">{count}</span> : null}
                  </a>
                </div>
              );
            })}
          </nav>
          {collapsed ? null : <SystemMeter />}
        </aside>
      )}
    </>
  );
}
