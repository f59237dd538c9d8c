import { useEffect } from 'react';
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
export function toggleSidebar(): void {
  const next = !sidebarStore.get();
  sidebarStore.set(next);
  storageSet('corvane.sidebar.collapsed', next ? '1' : '0');
}

// Ctrl+B (⌘B on macOS), without Alt or Shift, also inside text fields.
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
  const collapsed = useStore(sidebarStore);
  const { stats, available } = useStore(dashboardStore);
  const shortcut = isMac() ? '⌘B' : 'Ctrl+B';

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSidebarShortcut(e)) {
        e.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggleLabel = t(collapsed ? 'layout.sidebar.expand' : 'layout.sidebar.collapse', { shortcut });
  return (
    <aside className={`sidebar${collapsed ? ' collapsed' : ''}`} data-collapsed={collapsed ? '1' : '0'} aria-label={t('common.nav.sidebar')}>
      <div className="sidebar-top drag-region" onMouseDown={startDragging}>
        <span className="brand drag-region" onMouseDown={startDragging}>
          <span className="brand-mark" aria-hidden="true">C</span>
          {collapsed ? null : <span className="brand-name">Corvane</span>}
        </span>
        <button type="button" className="icon-button sidebar-toggle" aria-label={toggleLabel} title={toggleLabel} onClick={toggleSidebar}>
          <Icon name="panel" />
        </button>
      </div>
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
  );
}
