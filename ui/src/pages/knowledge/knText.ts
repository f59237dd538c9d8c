import { formatAgo } from '../../core/format';
import { plural, t } from '../../i18n';
import type { AgentRecord } from '../../core/records';
import { Access } from './access';
import type { TreeIndex } from './treeIndex';
import type { AccessRule, DocKind, KnDoc, KnProgress } from './types';

const KIND_BADGES: Record<string, string> = { pdf: 'PDF', docx: 'DOCX', txt: 'TXT', csv: 'CSV', md: 'MD', url: 'URL' };

export function kindBadge(kind: DocKind | null | undefined): string {
  return KIND_BADGES[kind ?? ''] ?? String(kind ?? '').toUpperCase();
}

export function rulesOf(agent: AgentRecord): AccessRule[] {
  return Array.isArray(agent.knowledge_access) ? (agent.knowledge_access as AccessRule[]) : [];
}

// The status badge of a document that is not indexed, with its title;
// none for an indexed one.
export function statusBadge(d: KnDoc, live?: KnProgress): { text: string; title?: string; tone: 'neutral' | 'warning' | 'danger' } | null {
  const status = live?.status ?? d.status;
  const error = live ? live.error : d.error;
  if (status === 'indexed') return null;
  if (status === 'empty') {
    return { text: t('knowledge.status.empty'), title: t(d.kind === 'md' ? 'knowledge.status.emptyMd' : 'knowledge.status.emptyFile'), tone: 'warning' };
  }
  if (status === 'error') return { text: t('knowledge.status.error'), title: error || undefined, tone: 'danger' };
  const pct = Math.round((live?.progress ?? 0) * 100);
  return { text: pct > 0 ? t('knowledge.status.indexingPct', { pct }) : t('knowledge.status.indexing'), tone: 'neutral' };
}

export function docTime(d: KnDoc): string {
  return formatAgo(d.modified_at || d.updated_at);
}

// Which agents may search the document: nothing without agents, "no agent",
// "all agents" (two or more, all of them), else their number.
export function agentAccesses(index: TreeIndex, agents: readonly AgentRecord[]): Access[] {
  return agents.map((a) => new Access(index, rulesOf(a)));
}

export function agentsLine(accesses: readonly Access[], d: KnDoc): { text: string; none: boolean } | null {
  if (!accesses.length) return null;
  const n = accesses.filter((a) => a.docGrant(d)).length;
  if (n === 0) return { text: t('knowledge.rows.noAgent'), none: true };
  if (n === accesses.length && n >= 2) return { text: t('knowledge.rows.allAgents'), none: false };
  return { text: plural('knowledge.rows.agents', n), none: false };
}
