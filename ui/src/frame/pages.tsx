import type { ComponentType } from 'react';
import { AgentsPage } from '../pages/agents/AgentsPage';
import { CallDetailPage } from '../pages/calls/CallDetailPage';
import { CallsPage } from '../pages/calls/CallsPage';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import { EditorPage } from '../pages/editor/EditorPage';
import { KnowledgePage } from '../pages/knowledge/KnowledgePage';
import { LocalModelsPage } from '../pages/localModels/LocalModelsPage';
import { NumbersPage } from '../pages/numbers/NumbersPage';
import { ProvidersPage } from '../pages/providers/ProvidersPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import type { DashboardStats } from './stores';

// Every navigation entry of the frame in its order, and the pages built so
// far. Only built pages get a route and a link; "/" is the dashboard.
export interface NavEntry {
  path: string;
  labelKey: string;
  icon: string;
  counter?: keyof DashboardStats;
  groupKey?: string;
}

const ALL_ENTRIES: NavEntry[] = [
  { path: '/', labelKey: 'common.nav.dashboard', icon: 'dashboard' },
  { path: '/agents', labelKey: 'common.nav.agents', icon: 'bot', counter: 'agents_total' },
  { path: '/calls', labelKey: 'common.nav.calls', icon: 'list', counter: 'calls_today' },
  { path: '/numbers', labelKey: 'common.nav.numbers', icon: 'phone', counter: 'numbers_total' },
  { path: '/knowledge', labelKey: 'common.nav.knowledge', icon: 'book' },
  { path: '/local-models', labelKey: 'common.nav.localModels', icon: 'chip', groupKey: 'common.nav.groupEngines' },
  { path: '/providers', labelKey: 'common.nav.providers', icon: 'cloud' },
  { path: '/settings', labelKey: 'common.nav.settings', icon: 'gear', groupKey: 'common.nav.groupSystem' },
];

export interface PageDef {
  // The route pattern: segments, ":name" for a parameter.
  pattern: string;
  component: ComponentType<{ params: Record<string, string> }>;
}

export const PAGES: PageDef[] = [
  { pattern: '/', component: DashboardPage },
  { pattern: '/agents', component: AgentsPage },
  { pattern: '/agents/:id', component: EditorPage },
  { pattern: '/calls', component: CallsPage },
  { pattern: '/calls/:id', component: CallDetailPage },
  { pattern: '/numbers', component: NumbersPage },
  { pattern: '/knowledge', component: KnowledgePage },
  { pattern: '/local-models', component: LocalModelsPage },
  { pattern: '/providers', component: ProvidersPage },
  { pattern: '/settings', component: SettingsPage },
];

function built(path: string): boolean {
  return PAGES.some((p) => p.pattern === path);
}

// A group heading moves to the next shown entry when its own is not built.
export const NAV: NavEntry[] = (() => {
  const out: NavEntry[] = [];
  let pendingGroup: string | undefined;
  for (const e of ALL_ENTRIES) {
    if (e.groupKey) pendingGroup = e.groupKey;
    if (!built(e.path)) continue;
    out.push({ ...e, groupKey: pendingGroup });
    pendingGroup = undefined;
  }
  return out;
})();

export function matchRoute(path: string): { page: PageDef; params: Record<string, string> } | null {
  const parts = path.split('/').filter(Boolean);
  for (const page of PAGES) {
    const pat = page.pattern.split('/').filter(Boolean);
    if (pat.length !== parts.length) continue;
    const params: Record<string, string> = {};
    let ok = true;
    pat.forEach((seg, i) => {
      if (seg.startsWith(':')) params[seg.slice(1)] = decodeURIComponent(parts[i]);
      else if (seg !== parts[i]) ok = false;
    });
    if (ok) return { page, params };
  }
  return null;
}

// Where "/" leads: the dashboard, else the first built page.
export function homePath(): string {
  return built('/') ? '/' : (NAV[0]?.path ?? '/');
}
