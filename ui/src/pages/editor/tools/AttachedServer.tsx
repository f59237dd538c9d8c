import { createElement, useState } from 'react';
import { Badge, Spinner, Switch } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { t } from '../../../i18n';
import { mcpServerForm, reloadMcpServers, serverLocation, statusText, statusTone, transportLabel, type McpServer } from '../../mcp/mcpStore';
import { AllowList } from './AllowList';
import { PreambleControl } from './PreambleControl';
import type { Attachment } from './toolRules';

// "Reconnect" and "Connect and list" both ask the server for its tools.
export async function refreshServer(server: McpServer): Promise<void> {
  try {
    const s = await command<McpServer>('mcp_server_refresh', { id: server.id });
    toast.success(t('editor.tools.server.found', { name: server.name, n: (s?.tools ?? []).length }));
    void reloadMcpServers();
  } catch (e) {
    toast.error(e, { title: t('editor.tools.server.noConnect', { name: server.name }) });
  }
}

// One attached server in the Tools tab.
export function AttachedServer({ link, server, loading, onChange, onRemove }: {
  link: Attachment;
  server: McpServer | undefined;
  loading: boolean;
  onChange: (link: Attachment) => void;
  onRemove: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState(false);
  const Form = mcpServerForm();
  if (!server) {
    return (
      <div className="card mcp-attached missing">
        {loading ? (
          <p className="muted">
            <Spinner /> {t('editor.tools.server.loading')}
          </p>
        ) : (
          <p className="tone-warning">
            {t('editor.tools.server.deleted')}{' '}
            <button type="button" className="button button-small" onClick={onRemove}>
              {t('editor.tools.server.remove')}
            </button>
          </p>
        )}
      </div>
    );
  }
  const refresh = async () => {
    setBusy(true);
    await refreshServer(server);
    setBusy(false);
  };
  const unknownTools = server.tools.length === 0 && server.status?.state !== 'connected';
  return (
    <div className="card mcp-attached" aria-label={server.name}>
      <div className="mcp-attached-head">
        <Badge tone="accent">MCP</Badge>
        <strong>{server.name}</strong>
        <span className="muted">
          {transportLabel(server.transport)} · {serverLocation(server)}
        </span>
        <span className={`state-line tone-${statusTone(server.enabled ? server.status?.state ?? 'idle' : 'disabled')}`}>
          <span className="dot" aria-hidden="true" />
          {statusText(server)}
        </span>
        <span className="spacer" />
        <button type="button" className="button button-small" disabled={busy || !server.enabled} onClick={() => void refresh()}>
          {t('editor.tools.server.reconnect')}
        </button>
        {Form ? (
          <button type="button" className="button button-small" onClick={() => setEditing(true)}>
            {t('editor.tools.server.server')}
          </button>
        ) : null}
        <button type="button" className="button button-ghost" aria-label={t('editor.tools.server.removeNamed', { name: server.name })} onClick={onRemove}>
          ×
        </button>
      </div>
      <Switch label={t('editor.tools.server.active')} checked={link.enabled} onChange={(enabled) => onChange({ ...link, enabled })} />
      {!server.enabled ? <p className="tone-warning">{t('editor.tools.server.off')}</p> : null}
      {unknownTools ? (
        <p className="muted">
          {t('editor.tools.server.unknownTools')}{' '}
          <button type="button" className="button button-small" disabled={busy} onClick={() => void refresh()}>
            {busy ? <Spinner /> : null}
            {t('editor.tools.server.connect')}
          </button>
        </p>
      ) : (
        <AllowList tools={server.tools} allowed={link.allowed_tools} wording="call" onChange={(allowed_tools) => onChange({ ...link, allowed_tools })} />
      )}
      <PreambleControl label={t('editor.tools.server.preamble')} value={link.preamble} onChange={(preamble) => onChange({ ...link, preamble })} />
      {editing && Form ? (createElement(Form as never, { server, onSaved: () => setEditing(false), onClose: () => setEditing(false) }) as React.ReactNode) : null}
    </div>
  );
}
