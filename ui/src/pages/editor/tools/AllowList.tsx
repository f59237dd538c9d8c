import { useState } from 'react';
import { Confirm } from '../../../blocks/Dialog';
import { Badge, SearchField } from '../../../blocks/controls';
import { plural, t } from '../../../i18n';
import { riskOf, type McpTool } from '../../mcp/mcpStore';
import { activeCount, droppedNames, matches, turnAllOn, turnNoneOn, withTool } from './allowList';

export type AllowWording = 'call' | 'after';

const RISK_TONE = { read_only: 'success', writes: 'warning', destructive: 'danger' } as const;

// The tools one attachment allows, with the search, the counts, the dropped
// names and the confirmation before destructive tools are turned on.
export function AllowList({ tools, allowed, wording, onChange }: { tools: McpTool[]; allowed: string[]; wording: AllowWording; onChange: (allowed: string[]) => void }) {
  const [search, setSearch] = useState('');
  const [ask, setAsk] = useState<{ names: string[]; next: string[] } | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const shown = tools.filter((x) => matches(x, search));
  const dropped = droppedNames(allowed, tools);
  const w = wording === 'after' ? 'after' : 'call';

  const ask_or_set = (next: string[], destructive: string[]) => {
    if (destructive.length) setAsk({ names: destructive, next });
    else onChange(next);
  };

  const toggle = (tool: McpTool, on: boolean) => {
    const next = withTool(allowed, tool.name, on);
    ask_or_set(next, on && riskOf(tool) === 'destructive' && !allowed.includes(tool.name) ? [tool.name] : []);
  };

  return (
    <div className="allow-list">
      <div className="allow-head">
        <SearchField value={search} onChange={setSearch} label={t('editor.tools.allow.search')} placeholder={t('editor.tools.allow.search')} />
        <span className="muted">{t('editor.tools.allow.count', { active: activeCount(allowed, tools), tools: tools.length })}</span>
        <button
          type="button"
          className="button"
          onClick={() => {
            const r = turnAllOn(allowed, tools, search);
            ask_or_set(r.allowed, r.destructive);
          }}
        >
          {t('editor.tools.allow.allOn')}
        </button>
        <button type="button" className="button" onClick={() => onChange(turnNoneOn(allowed, tools, search))}>
          {t('editor.tools.allow.none')}
        </button>
      </div>
      {dropped.length ? (
        <p className="tone-warning dropped-tools">
          {plural('editor.tools.allow.dropped', dropped.length, { names: dropped.join(', ') })}{' '}
          <button type="button" className="button button-small" onClick={() => onChange(allowed.filter((n) => !dropped.includes(n)))}>
            {t('editor.tools.allow.removeDropped')}
          </button>
        </p>
      ) : null}
      {tools.length === 0 ? <p className="muted">{t('editor.tools.allow.noTools')}</p> : shown.length === 0 ? <p className="muted">{t('editor.tools.allow.noMatch')}</p> : null}
      <ul className="allow-tools">
        {shown.map((tool) => {
          const risk = riskOf(tool);
          const on = allowed.includes(tool.name);
          const params = tool.params ?? [];
          return (
            <li key={tool.name} className="allow-tool">
              <label className="allow-tool-main">
                <input type="checkbox" role="switch" className="switch" checked={on} aria-checked={on} onChange={(e) => toggle(tool, e.target.checked)} />
                <span className="mono">{tool.name}</span>
                {tool.title && tool.title !== tool.name ? <span>{tool.title}</span> : null}
              </label>
              <span title={t(`editor.tools.risk.${risk}Tip`)}>
                <Badge tone={RISK_TONE[risk]}>{t(`editor.tools.risk.${risk}`)}</Badge>
              </span>
              {tool.description ? <p className="muted">{tool.description}</p> : null}
              <button type="button" className="button button-small" aria-expanded={open === tool.name} onClick={() => setOpen(open === tool.name ? null : tool.name)}>
                {plural('editor.tools.allow.params', params.length)}
              </button>
              {open === tool.name ? (
                <div className="allow-params">
                  <p>{t('editor.tools.allow.llmName', { name: tool.llm_name ?? tool.name })}</p>
                  <table>
                    <tbody>
                      {params.map((p) => (
                        <tr key={p.name}>
                          <td className="mono">
                            {p.name}
                            {p.required ? '*' : ''}
                          </td>
                          <td>{p.type}</td>
                          <td>{p.description}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                  {tool.schema_json ? <pre className="selectable">{tool.schema_json}</pre> : null}
                </div>
              ) : null}
              {on && risk !== 'read_only' ? <p className="tone-warning">{t(`editor.tools.allow.${w}.${risk === 'destructive' ? 'destructiveWarning' : 'writesWarning'}`)}</p> : null}
            </li>
          );
        })}
      </ul>
      <Confirm
        open={ask !== null}
        danger
        title={t('editor.tools.allow.confirmTitle')}
        message={`${t('editor.tools.allow.confirmNames', { names: (ask?.names ?? []).join(', ') })} ${t(`editor.tools.allow.${w}.confirmBody`)}`}
        confirmLabel={t('editor.tools.allow.confirm')}
        onConfirm={() => {
          if (ask) onChange(ask.next);
          setAsk(null);
        }}
        onCancel={() => setAsk(null)}
      />
    </div>
  );
}
