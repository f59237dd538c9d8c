import { useState } from 'react';
import { Badge, Spinner } from '../../blocks/controls';
import { Confirm } from '../../blocks/Dialog';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { plural, t } from '../../i18n';
import { reloadMcpServers, serverLocation, statusText, statusTone, transportLabel, useMcpServers, type McpServer } from './mcpStore';
import { ServerForm } from './ServerForm';

function usersText(s: McpServer): string {
  const names = (s.used_by ?? []).map((u) => u.agent_name);
  return names.length ? t('mcp.list.usedBy', { agents: names.join(', ') }) : t('mcp.list.unused');
}

function ServerRow({ server, onEdit, onDelete }: { server: McpServer; onEdit: () => void; onDelete: () => void }) {
  const [refreshing, setRefreshing] = useState(false);
  const reconnect = async () => {
    setRefreshing(true);
    try {
      const s = await command<McpServer>('mcp_server_refresh', { id: server.id });
      toast.success(t('mcp.list.refreshed', { name: server.name, tools: plural('mcp.toolsCount', s?.tools?.length ?? 0) }));
    } catch (e) {
      toast.error(e, { title: t('mcp.list.refreshFailed', { name: server.name }) });
    } finally {
      setRefreshing(false);
    }
  };
  const state = server.enabled ? server.status?.state ?? 'idle' : 'disabled';
  const tone = statusTone(state);
  return (
    <li className="mcp-row" data-server={server.id}>
      <div className="row-text">
        <div className="row-label">
          {server.name} <Badge>{transportLabel(server.transport)}</Badge>
          {server.auth === 'bearer' ? <Badge tone="accent">{t('mcp.list.token')}</Badge> : null}
          {server.auth === 'headers' ? <Badge tone="accent">{t('mcp.list.headers')}</Badge> : null}
        </div>
        <div className="row-hint mono selectable">{serverLocation(server)}</div>
        <div className="row-hint">
          <span className={`state-line tone-${tone}${state === 'connecting' ? ' pulsing' : ''}`}>
            <span className="dot" aria-hidden="true" /> <span className="mcp-status">{statusText(server)}</span>
          </span>
          {plural('mcp.list.tools', server.tools.length)}
          {' · '}
          <span className="mcp-users">{usersText(server)}</span>
        </div>
      </div>
      <div className="inline-form">
        <button type="button" className="button button-small" disabled={!server.enabled || refreshing} onClick={() => void reconnect()}>
          {refreshing ? <Spinner /> : null}
          {t('mcp.list.reconnect')}
        </button>
        <button type="button" className="button button-small" onClick={onEdit}>
          {t('mcp.list.edit')}
        </button>
        <button type="button" className="icon-button" aria-label={t('mcp.list.delete', { name: server.name })} title={t('mcp.list.delete', { name: server.name })} onClick={onDelete}>
          ×
        </button>
      </div>
    </li>
  );
}

// The settings page's server panel: the list, the form, deletion.
export function ServerList() {
  const { servers, error, loading } = useMcpServers();
  const [editing, setEditing] = useState<McpServer | null | undefined>(undefined);
  const [deleting, setDeleting] = useState<McpServer | null>(null);
  const [busy, setBusy] = useState(false);

  const remove = async () => {
    const s = deleting!;
    setBusy(true);
    try {
      await command('mcp_server_delete', { id: s.id });
      toast.success(t('mcp.list.deleted', { name: s.name }));
      setDeleting(null);
      void reloadMcpServers();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const users = (deleting?.used_by ?? []).map((u) => u.agent_name);
  return (
    <div data-testid="settings-mcp-list">
      <div className="row">
        <p className="row-hint">{t('mcp.list.intro')}</p>
        <button type="button" className="button" onClick={() => setEditing(null)}>
          {t('mcp.list.add')}
        </button>
      </div>
      {servers === null ? (
        loading || !error ? (
          <Spinner label={t('common.state.loading')} />
        ) : (
          <div className="row-error">{errorText(error)}</div>
        )
      ) : servers.length === 0 ? (
        <div className="empty-state">
          <div className="row-label">{t('mcp.list.empty')}</div>
          <div className="row-hint">{t('mcp.list.emptyHint')}</div>
        </div>
      ) : (
        <ul className="mcp-list">
          {servers.map((s) => (
            <ServerRow key={s.id} server={s} onEdit={() => setEditing(s)} onDelete={() => setDeleting(s)} />
          ))}
        </ul>
      )}
      {editing !== undefined ? (
        <ServerForm
          server={editing}
          onSaved={() => {
            setEditing(undefined);
            void reloadMcpServers();
          }}
          onClose={() => setEditing(undefined)}
        />
      ) : null}
      <Confirm
        open={deleting !== null}
        danger
        busy={busy}
        title={t('mcp.list.deleteTitle', { name: deleting?.name ?? '' })}
        message={users.length ? t('mcp.list.deleteUsed', { agents: plural('mcp.list.agentsCount', users.length), names: users.join(', ') }) : t('mcp.list.deleteUnused')}
        confirmLabel={t('common.actions.delete')}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
