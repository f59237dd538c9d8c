import type { ReactNode } from 'react';
import { Avatar } from '../../blocks/Avatar';
import { Badge } from '../../blocks/controls';
import { useCantTakeCalls } from '../../core/agentReadiness';
import { command, errorText } from '../../core/api';
import { MISSING } from '../../core/format';
import { useLoader } from '../../core/loader';
import { modelName, useLocalNames } from '../../core/localNames';
import { plural, t } from '../../i18n';
import type { DashboardStats } from '../../frame/stores';
import { hrefOf } from '../../frame/router';
import { modeLabel } from '../calls/labels';

interface Stage {
  model?: string | null;
}
export interface AgentItem {
  id: string;
  name: string;
  status: string;
  color?: string;
  mode?: string;
  stt?: Stage;
  llm?: Stage;
  tts?: Stage;
}

const MODE_TONE: Record<string, 'accent' | 'success' | 'neutral'> = { hybrid: 'accent', local: 'success', cloud: 'neutral' };

// The three stages by model name, voices left out.
export function stagesText(a: AgentItem, names: Record<string, string>): string {
  return [a.stt, a.llm, a.tts].map((s) => modelName(names, s?.model) ?? MISSING).join(' · ');
}

export function callsToday(stats: DashboardStats | null, agentId: string): number {
  const list = stats?.calls_today_by_agent;
  if (!Array.isArray(list)) return 0;
  const hit = (list as { agent_id: string; count: number }[]).find((x) => x.agent_id === agentId);
  return hit?.count ?? 0;
}

function Empty({ title, text, link, label, children }: { title: string; text: string; link: string; label: string; children?: ReactNode }) {
  return (
    <div className="empty-state">
      <strong>{title}</strong>
      <p>{text}</p>
      <div className="panel-actions">
        <a className="button" href={hrefOf(link)}>
          {label}
        </a>
        {children}
      </div>
    </div>
  );
}

export function ActiveAgents({ stats }: { stats: DashboardStats | null }) {
  const agents = useLoader(() => command<AgentItem[]>('agent_list'), [], ['agents']);
  const names = useLocalNames();
  const cantTake = useCantTakeCalls();
  const active = (agents.data ?? []).filter((a) => a.status === 'active');
  let body;
  if (agents.error !== undefined && !agents.data) {
    body = (
      <div className="load-error" role="alert">
        <div className="load-error-title">{t('dashboard.agents.failed')}</div>
        <div className="load-error-message selectable">{errorText(agents.error)}</div>
      </div>
    );
  } else if (!agents.data) {
    body = <p className="muted">{t('common.state.loading')}</p>;
  } else if (!agents.data.length) {
    // From scratch or from a template, as the text says: the agents page
    // shows the templates while there is no agent.
    body = (
      <Empty title={t('dashboard.agents.noneTitle')} text={t('dashboard.agents.none')} link="/agents/new" label={t('dashboard.agents.newAgent')}>
        <a className="button" href={hrefOf('/agents')}>
          {t('dashboard.agents.fromTemplate')}
        </a>
      </Empty>
    );
  } else if (!active.length) {
    body = <Empty title={t('dashboard.agents.noneActiveTitle')} text={t('dashboard.agents.noneActive')} link="/agents" label={t('dashboard.agents.seeAgents')} />;
  } else {
    body = (
      <ul className="agent-rows">
        {active.map((a) => (
          <li key={a.id}>
            <a className="agent-row" href={hrefOf(`/agents/${encodeURIComponent(a.id)}`)}>
              <Avatar name={a.name} color={a.color} size={36} />
              <span className="agent-row-text">
                <span className="agent-row-name">{a.name}</span>
                <span className="row-hint">{stagesText(a, names)}</span>
                {cantTake?.agents[a.id] ? (
                  <span className="row-hint" data-testid="dashboard-agent-cant-take">
                    {cantTake.agents[a.id].reason}
                  </span>
                ) : cantTake?.onBackup[a.id] ? (
                  <span className="row-hint" data-testid="dashboard-agent-on-backup">
                    {cantTake.onBackup[a.id].reason}
                  </span>
                ) : null}
              </span>
              {cantTake?.agents[a.id] ? <Badge tone="warning">{t('agents.card.cantTakeCalls')}</Badge> : null}
              {a.mode ? <Badge tone={MODE_TONE[a.mode] ?? 'neutral'}>{modeLabel(a.mode)}</Badge> : null}
              <span className="agent-row-calls">{plural('common.counts.calls', callsToday(stats, a.id))}</span>
            </a>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <section className="dashboard-section" aria-labelledby="dashboard-agents-title">
      <div className="section-head">
        <h2 id="dashboard-agents-title">{t('dashboard.agents.title')}</h2>
        <a className="button button-small" href={hrefOf('/agents/new')}>
          {t('dashboard.agents.newAgent')}
        </a>
      </div>
      {body}
    </section>
  );
}
