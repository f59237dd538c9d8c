import { useEffect, useMemo, useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { LoadError, SearchField, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useAgentsReadiness } from '../../core/agentReadiness';
import { useLoader } from '../../core/loader';
import { useLocalNames } from '../../core/localNames';
import type { AgentRecord, AgentStatus, AgentTemplate, NumberRecord } from '../../core/records';
import { dashboardStore, startDashboardRefresher, useStore } from '../../frame/stores';
import { navigate } from '../../frame/router';
import { t, useLanguage } from '../../i18n';
import { DeleteDialog } from '../calls/DeleteDialog';
import { modeLabel } from '../calls/labels';
import { AgentCard } from './AgentCard';
import { deleteAgentText, editorPath, numbersOf, type TodayFigure } from './agentText';
import { NewAgentControl } from './NewAgentControl';
import { agentMatches, MODE_FILTERS, modeCounts, type ModeFilter, noMatchKind } from './search';
import '../../styles/agents.css';

// Creates an agent from a template and opens it; shared by the empty state
// and the new-agent control.
function useTemplateCreation() {
  const [creating, setCreating] = useState<string | null>(null);
  const create = async (templateId: string) => {
    setCreating(templateId);
    try {
      const agent = await command<AgentRecord>('agent_create_from_template', { template: templateId });
      toast.success(t('agents.create.fromTemplateDone', { name: agent.name }));
      navigate(editorPath(agent.id));
    } catch (e) {
      toast.error(e, { title: t('agents.create.failed') });
    } finally {
      setCreating(null);
    }
  };
  return { creating, create };
}

export function AgentsPage() {
  useLanguage();
  const agents = useLoader(() => command<AgentRecord[]>('agent_list'), [], ['agents']);
  const numbers = useLoader(() => command<NumberRecord[]>('number_list'), [], ['numbers']);
  const templates = useLoader(() => command<AgentTemplate[]>('agent_templates'), []);
  const localNames = useLocalNames();
  const unready = useAgentsReadiness(agents.data);
  const { stats } = useStore(dashboardStore);
  useEffect(() => startDashboardRefresher(), []);

  const [query, setQuery] = useState('');
  const [mode, setMode] = useState<ModeFilter>('all');
  const [statusBusy, setStatusBusy] = useState<string | null>(null);
  const [toDelete, setToDelete] = useState<AgentRecord | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [history, setHistory] = useState<AgentRecord | null>(null);
  const { creating, create } = useTemplateCreation();

  const list = agents.data;
  const counts = useMemo(() => modeCounts(list ?? []), [list]);
  const shown = useMemo(() => (list ?? []).filter((a) => agentMatches(a, query, mode)), [list, query, mode]);
  const today = useMemo(() => {
    const m = new Map<string, TodayFigure>();
    const rows = (stats?.calls_today_by_agent as TodayFigure[] | undefined) ?? [];
    for (const r of rows) m.set(r.agent_id, r);
    return m;
  }, [stats]);

  useEffect(() => {
    if (list && list.length && shown.length) performance.mark('agents:cards');
  }, [list, shown]);

  const setStatus = async (agent: AgentRecord) => {
    const next: AgentStatus = agent.status === 'paused' ? 'active' : 'paused';
    setStatusBusy(agent.id);
    try {
      await command('agent_set_status', { id: agent.id, status: next });
      toast.success(next === 'paused' ? t('agents.status.paused', { name: agent.name }) : t('agents.status.active', { name: agent.name }));
      agents.reload();
    } catch (e) {
      toast.error(e, { title: t('agents.status.failed') });
    } finally {
      setStatusBusy(null);
    }
  };

  const duplicate = async (agent: AgentRecord) => {
    try {
      const copy = await command<AgentRecord>('agent_duplicate', { id: agent.id });
      toast.success(t('agents.duplicated', { name: copy.name }));
      navigate(editorPath(copy.id));
    } catch (e) {
      toast.error(e, { title: t('agents.duplicateFailed') });
    }
  };

  const remove = async () => {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await command('agent_delete', { id: toDelete.id });
      toast.success(t('agents.delete.done', { name: toDelete.name }));
      setToDelete(null);
      agents.reload();
    } catch (e) {
      toast.error(e, { title: t('agents.delete.failed') });
    } finally {
      setDeleting(false);
    }
  };

  const any = !!list && list.length > 0;
  let body;
  if (agents.error !== undefined && !list) {
    body = <LoadError title={t('agents.loadFailed')} error={errorText(agents.error)} onRetry={agents.reload} />;
  } else if (!list) {
    body = (
      <p className="page-loading">
        <Spinner /> {t('agents.loading')}
      </p>
    );
  } else if (!list.length) {
    body = (
      <div className="empty-state agents-empty">
        <h2>{t('agents.empty.title')}</h2>
        <p>{t('agents.empty.text')}</p>
        <button type="button" className="button button-primary" disabled={!!creating} onClick={() => navigate('/agents/new')}>
          {t('agents.create.blank')}
        </button>
        <h3>{t('agents.empty.templates')}</h3>
        {templates.error !== undefined && !templates.data ? (
          <p className="row-error" role="alert">
            {t('agents.empty.templatesFailed', { error: errorText(templates.error) })}
          </p>
        ) : !templates.data ? (
          <Spinner label={t('agents.create.templatesLoading')} />
        ) : (
          <div className="template-grid">
            {templates.data.map((tpl) => (
              <button key={tpl.id} type="button" className="card template-button" disabled={!!creating} aria-busy={creating === tpl.id || undefined} onClick={() => void create(tpl.id)}>
                <span className="template-name">
                  {creating === tpl.id ? <Spinner /> : null}
                  {tpl.name}
                </span>
                <span className="template-description muted">{tpl.description}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    );
  } else if (!shown.length) {
    const kind = noMatchKind(query, mode);
    const modeText = mode === 'all' ? '' : modeLabel(mode).toLowerCase();
    body = (
      <div className="empty-state">
        <h2>{t('agents.noMatch.title')}</h2>
        <p>{t(`agents.noMatch.${kind}`, { query: query.trim(), mode: modeText })}</p>
        <button
          type="button"
          className="button"
          onClick={() => {
            setQuery('');
            setMode('all');
          }}
        >
          {t('agents.noMatch.showAll')}
        </button>
      </div>
    );
  } else {
    body = (
      <div className="agent-grid">
        {shown.map((a) => (
          <AgentCard
            key={a.id}
            agent={a}
            numbers={numbersOf(a.id, numbers.data)}
            today={today.get(a.id)}
            localNames={localNames}
            cantTakeCalls={unready.cantTake[a.id]}
            onBackup={unready.onBackup[a.id]}
            busy={statusBusy === a.id}
            onStatus={() => void setStatus(a)}
            onDuplicate={() => void duplicate(a)}
            onDeleteHistory={() => setHistory(a)}
            onDelete={() => setToDelete(a)}
          />
        ))}
      </div>
    );
  }

  return (
    <div className="page agents-page">
      <header className="page-header agents-header">
        <div>
          <h1>{t('agents.title')}</h1>
        </div>
        {any ? (
          <NewAgentControl
            templates={{ list: templates.data, error: templates.error }}
            creating={creating}
            onBlank={() => navigate('/agents/new')}
            onTemplate={(id) => void create(id)}
          />
        ) : null}
      </header>
      {any ? (
        <div className="agents-filters">
          <div className="chips" role="group" aria-label={t('agents.filterLabel')}>
            {MODE_FILTERS.map((m) => (
              <button key={m} type="button" className={`chip${mode === m ? ' active' : ''}`} aria-pressed={mode === m} onClick={() => setMode(m)}>
                {`${m === 'all' ? t('agents.modeAll') : modeLabel(m)} · ${counts[m]}`}
              </button>
            ))}
          </div>
          <SearchField value={query} onChange={setQuery} label={t('agents.search')} placeholder={t('agents.search')} />
        </div>
      ) : null}
      {body}
      <Confirm
        open={!!toDelete}
        danger
        title={t('agents.delete.title', { name: toDelete?.name ?? '' })}
        message={deleteAgentText(toDelete ? numbersOf(toDelete.id, numbers.data) : [])}
        confirmLabel={t('agents.delete.confirm')}
        busy={deleting}
        onConfirm={() => void remove()}
        onCancel={() => setToDelete(null)}
      />
      <DeleteDialog
        selection={history ? { kind: 'filter', filter: { agent_id: history.id } } : null}
        title={t('agents.history.title', { name: history?.name ?? '' })}
        what={t('agents.history.what')}
        confirmLabel={t('agents.history.confirm')}
        onClose={() => setHistory(null)}
        onDone={() => undefined}
      />
    </div>
  );
}
