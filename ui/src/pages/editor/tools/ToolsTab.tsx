import '../../../styles/editorTabs.css';
import { useState } from 'react';
import { Badge, Switch } from '../../../blocks/controls';
import { errorText } from '../../../core/api';
import { t } from '../../../i18n';
import { useMcpServers, type McpServer } from '../../mcp/mcpStore';
import { ComingSoon } from '../fields';
import type { EditorPartProps } from '../registry';
import { withAdvanced, withConversation } from '../workingCopy';
import { AttachChooser } from './AttachChooser';
import { AttachedServer } from './AttachedServer';
import { PreambleControl } from './PreambleControl';
import { ToolEditor } from './ToolEditor';
import { attachmentsOf, newAttachment, newTool, toolSummary, toolsOf, type Attachment, type HttpTool, type Preamble } from './toolRules';

interface BuiltIn {
  name: string;
  key: string;
  on: boolean;
}

export function ToolsTab({ agent, update, errors }: EditorPartProps) {
  const mcp = useMcpServers();
  const [editing, setEditing] = useState<{ index: number | null; tool: HttpTool } | null>(null);
  const [choosing, setChoosing] = useState(false);
  const tools = toolsOf(agent);
  const links = attachmentsOf(agent);
  const adv = agent.advanced;
  const conv = adv.conversation as typeof adv.conversation & { search_preamble?: Preamble; places_preamble?: Preamble };
  const hasDocs = ((agent.knowledge_doc_ids as unknown[] | undefined) ?? []).length > 0;
  const placeLookup = !!(adv as { place_lookup?: boolean }).place_lookup;

  const setTools = (next: HttpTool[]) => update((a) => ({ ...a, tools: next }));
  const setLinks = (next: Attachment[]) => update((a) => ({ ...a, mcp_servers: next }));
  const attach = (s: McpServer) => {
    setChoosing(false);
    if (!links.some((l) => l.server_id === s.id)) setLinks([...links, newAttachment(s.id)]);
  };

  const builtIns: BuiltIn[] = [
    { name: 'inchide_apelul', key: 'hangup', on: !!adv.agent_can_hangup },
    { name: 'transfera_apelul', key: 'transfer', on: !!adv.transfer_enabled },
    { name: 'cauta_in_documente', key: 'documents', on: hasDocs },
    { name: 'cauta_localitate', key: 'places', on: placeLookup },
  ];

  return (
    <div className="editor-tab-body tools-tab">
      <h2>{t('editor.tools.title')}</h2>
      {errors.tools ? (
        <p className="row-error" role="alert">
          {errors.tools}
        </p>
      ) : null}
      {tools.length === 0 && links.length === 0 ? <p className="muted">{t('editor.tools.empty')}</p> : null}
      <ul className="tool-list">
        {tools.map((tool, i) => (
          <li key={i} className="tool-item">
            <Badge>{t('editor.tools.kindHttp')}</Badge>
            <span className="mono">{tool.name.trim() || t('editor.tools.unnamed')}</span>
            <span className="muted">{toolSummary(tool)}</span>
            <span className="spacer" />
            <button type="button" className="button button-small" onClick={() => setEditing({ index: i, tool })}>
              {t('editor.tools.edit')}
            </button>
            <label className="check">
              <input type="checkbox" checked={tool.enabled} onChange={(e) => setTools(tools.map((x, k) => (k === i ? { ...x, enabled: e.target.checked } : x)))} />
              {t('editor.tools.active')}
            </label>
            <button type="button" className="button button-ghost" aria-label={t('editor.tools.deleteNamed', { name: tool.name || t('editor.tools.unnamed') })} onClick={() => setTools(tools.filter((_, k) => k !== i))}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <div className="tool-add">
        <button type="button" className="button" onClick={() => setEditing({ index: null, tool: newTool() })}>
          {t('editor.tools.addHttp')}
        </button>
        <button type="button" className="button" disabled title={t('editor.tools.appHint')}>
          {t('editor.tools.addApp')} <ComingSoon />
        </button>
        <button type="button" className="button" onClick={() => setChoosing(true)}>
          {t('editor.tools.addMcp')}
        </button>
      </div>
      {mcp.error !== undefined && !mcp.servers && links.length ? (
        <p className="row-error" role="alert">
          {errorText(mcp.error)}
        </p>
      ) : null}
      {links.map((link, i) => (
        <AttachedServer
          key={link.server_id}
          link={link}
          server={mcp.servers?.find((s) => s.id === link.server_id)}
          loading={!mcp.servers && mcp.error === undefined}
          onChange={(next) => setLinks(links.map((l, k) => (k === i ? next : l)))}
          onRemove={() => setLinks(links.filter((_, k) => k !== i))}
        />
      ))}
      <section className="card builtins">
        <h3>{t('editor.tools.builtins.title')}</h3>
        <ul>
          {builtIns.map((b) => (
            <li key={b.name} className={b.on ? 'tone-success' : 'muted'}>
              <span aria-hidden="true">{b.on ? '✓' : '✗'}</span> <span className="mono">{b.name}</span> — {t(`editor.tools.builtins.${b.key}${b.on ? 'On' : 'Off'}`)}
            </li>
          ))}
        </ul>
        <Switch label={t('editor.tools.builtins.placesSwitch')} checked={placeLookup} onChange={(on) => update((a) => withAdvanced(a, { place_lookup: on }))} />
        {hasDocs ? (
          <PreambleControl label={t('editor.tools.before', { name: 'cauta_in_documente' })} value={conv.search_preamble} onChange={(p) => update((a) => withConversation(a, { search_preamble: p }))} />
        ) : null}
        {placeLookup ? (
          <PreambleControl label={t('editor.tools.before', { name: 'cauta_localitate' })} value={conv.places_preamble} onChange={(p) => update((a) => withConversation(a, { places_preamble: p }))} />
        ) : null}
      </section>
      {editing ? (
        <ToolEditor
          tool={editing.tool}
          others={tools.filter((_, k) => k !== editing.index).map((x) => x.name.trim())}
          onClose={() => setEditing(null)}
          onSave={(tool) => {
            setTools(editing.index === null ? [...tools, tool] : tools.map((x, k) => (k === editing.index ? tool : x)));
            setEditing(null);
          }}
        />
      ) : null}
      {choosing ? <AttachChooser servers={mcp.servers ?? []} attached={links.map((l) => l.server_id)} onChoose={attach} onClose={() => setChoosing(false)} /> : null}
    </div>
  );
}
