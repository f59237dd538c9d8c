import { Dialog } from '../../../blocks/Dialog';
import { plural, t } from '../../../i18n';
import { mcpServerForm, serverLocation, transportLabel, type McpServer } from '../../mcp/mcpStore';
import { createElement, useState } from 'react';

// The servers not yet attached; choosing one attaches it. "New server" opens
// the server form, and what it saves is attached at once.
export function AttachChooser({ title, servers, attached, onChoose, onClose }: {
  title?: string;
  servers: McpServer[];
  attached: readonly string[];
  onChoose: (server: McpServer) => void;
  onClose: () => void;
}) {
  const [creating, setCreating] = useState(false);
  const left = servers.filter((s) => !attached.includes(s.id));
  const Form = mcpServerForm();
  return (
    <Dialog open width={600} title={title ?? t('editor.tools.attach.title')} subtitle={t('editor.tools.attach.subtitle')} onClose={onClose}
      footer={
        Form ? (
          <button type="button" className="button" onClick={() => setCreating(true)}>
            {t('editor.tools.attach.newServer')}
          </button>
        ) : undefined
      }
    >
      {left.length === 0 ? (
        <p className="muted">{servers.length === 0 ? t('editor.tools.attach.none') : t('editor.tools.attach.allAttached')}</p>
      ) : (
        <ul className="attach-list">
          {left.map((s) => (
            <li key={s.id}>
              <button type="button" className="attach-choice" onClick={() => onChoose(s)}>
                <strong>{s.name}</strong> <span className="badge">{transportLabel(s.transport)}</span>
                <span className="muted">
                  {' '}
                  {serverLocation(s)} · {plural('editor.tools.toolsCount', s.tools.length)}
                  {s.used_by?.length ? t('editor.tools.attach.usedBy', { agents: s.used_by.map((u) => u.agent_name).join(', ') }) : ''}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {creating && Form
        ? (createElement(Form as never, {
            server: null,
            onSaved: (s: McpServer) => {
              setCreating(false);
              onChoose(s);
            },
            onClose: () => setCreating(false),
          }) as React.ReactNode)
        : null}
    </Dialog>
  );
}
