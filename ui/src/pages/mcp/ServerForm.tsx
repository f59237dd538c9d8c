import { type FocusEvent, useId, useRef, useState } from 'react';
import { removeRowKeepingFocus } from '../../blocks/rowRemoval';
import { Badge, SelectField, Spinner, Switch } from '../../blocks/controls';
import { Dialog } from '../../blocks/Dialog';
import { toast } from '../../blocks/toasts';
import { command, toApiError } from '../../core/api';
import { plural, t } from '../../i18n';
import { formCommandLine, needsConfirmation } from './commandLine';
import { registerServerForm, riskOf, transportLabel, type McpServer, type McpTool, type ServerFormProps } from './mcpStore';
import { type Auth, cwdOf, firstProblem, formFromServer, inputFromForm, isMasked, type KeyValueRow, type ServerFormState, type Transport } from './serverForm';

export interface McpTestResult {
  ok: boolean;
  error?: string | null;
  tools?: McpTool[];
  server_name?: string | null;
  protocol?: string | null;
  transport_used?: string | null;
  elapsed_ms?: number;
}

type Action = 'test' | 'save';

// A stored secret comes back masked: focusing it selects it whole, so
// typing replaces it.
function selectMasked(e: FocusEvent<HTMLInputElement>) {
  if (isMasked(e.target.value)) e.target.select();
}

function Rows({ rows, newSecret, namePlaceholder, empty, onChange }: {
  rows: KeyValueRow[];
  newSecret: boolean;
  namePlaceholder: string;
  empty: string;
  onChange: (rows: KeyValueRow[]) => void;
}) {
  const set = (i: number, patch: Partial<KeyValueRow>) => onChange(rows.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  const addRef = useRef<HTMLButtonElement>(null);
  return (
    <div className="kv-rows">
      {rows.length === 0 ? <p className="row-hint">{empty}</p> : null}
      {rows.map((r, i) => (
        <div className="kv-row" key={i} data-row>
          <input className="input mono" aria-label={t('mcp.form.rowName')} placeholder={namePlaceholder} value={r.name} onChange={(e) => set(i, { name: e.target.value })} />
          <input
            className="input mono"
            aria-label={t('mcp.form.rowValue')}
            type={r.secret ? 'password' : 'text'}
            value={r.value}
            onFocus={selectMasked}
            onChange={(e) => set(i, { value: e.target.value })}
          />
          <label className="check">
            <input type="checkbox" checked={r.secret} onChange={(e) => set(i, { secret: e.target.checked })} /> {t('mcp.form.secret')}
          </label>
          <button
            type="button"
            className="icon-button"
            data-row-remove
            aria-label={t('common.actions.delete')}
            onClick={(e) => removeRowKeepingFocus(e.currentTarget, () => onChange(rows.filter((_, k) => k !== i)), addRef.current)}
          >
            ×
          </button>
        </div>
      ))}
      <button ref={addRef} type="button" className="button button-small" onClick={() => onChange([...rows, { name: '', value: '', secret: newSecret }])}>
        {t('mcp.form.addRow')}
      </button>
    </div>
  );
}

const RISK_TONE = { read_only: 'success', writes: 'warning', destructive: 'danger' } as const;

function riskBadge(tool: McpTool) {
  const risk = riskOf(tool);
  return <Badge tone={RISK_TONE[risk]}>{t(`editor.tools.risk.${risk}`)}</Badge>;
}

export function testSummary(r: McpTestResult, transport: string): string {
  const tools = plural('mcp.toolsCount', r.tools?.length ?? 0);
  const via = transportLabel(r.transport_used ?? transport);
  const protocol = r.protocol ? t('mcp.form.protocol', { protocol: r.protocol }) : '';
  const values = { server: r.server_name ?? '', transport: via, protocol, ms: r.elapsed_ms ?? 0, tools };
  return r.server_name ? t('mcp.form.connectedTo', values) : t('mcp.form.connected', values);
}

export function ServerForm({ server, onSaved, onClose }: ServerFormProps) {
  const [form, setForm] = useState<ServerFormState>(() => formFromServer(server));
  const [tried, setTried] = useState(false);
  const [asking, setAsking] = useState<Action | null>(null);
  const [working, setWorking] = useState<Action | null>(null);
  const [result, setResult] = useState<McpTestResult | null>(null);
  // Command lines the user confirmed while this form is open.
  const confirmed = useRef(new Set<string>());
  const ids = { name: useId(), command: useId(), cwd: useId(), args: useId(), url: useId(), token: useId(), timeout: useId() };

  const set = (patch: Partial<ServerFormState>) => setForm((f) => ({ ...f, ...patch }));
  const local = form.transport === 'stdio';
  const input = inputFromForm(form);
  const line = formCommandLine(input.command, input.args, input.cwd);
  const problem = firstProblem(form);
  const saved = server && server.transport === 'stdio' ? { command: server.command ?? '', args: server.args ?? [], cwd: server.cwd ?? null } : null;
  const mustAsk = local && needsConfirmation(saved, { command: input.command, args: input.args, cwd: cwdOf(form) }, confirmed.current);

  const run = async (action: Action, userConfirmed: boolean) => {
    setWorking(action);
    // Only a command line the user confirmed in this form goes as confirmed:
    // the core asks again for one it has never seen confirmed (an imported
    // server, say) even when the form shows it unchanged.
    const confirmCommand = local && confirmed.current.has(line);
    const args = { id: server?.id ?? null, input, confirm_command: confirmCommand };
    try {
      if (action === 'test') {
        setResult(null);
        setResult(await command<McpTestResult>('mcp_server_test', args));
      } else {
        const out = await command<McpServer>('mcp_server_save', args);
        toast.success(server ? t('mcp.form.saved') : t('mcp.form.added'));
        onSaved(out);
      }
    } catch (e) {
      const err = toApiError(e);
      // The core asks for the command to be confirmed: the dialog opens for
      // that action, never twice in a row without the user.
      if (err.code === 'confirmation_required' && !userConfirmed) setAsking(action);
      else toast.error(err, { title: action === 'test' ? t('mcp.form.testFailed') : t('mcp.form.saveFailed') });
    } finally {
      setWorking(null);
    }
  };

  const start = (action: Action) => {
    setTried(true);
    if (problem) return;
    if (mustAsk) setAsking(action);
    else void run(action, false);
  };

  const confirm = () => {
    const action = asking!;
    confirmed.current.add(line);
    setAsking(null);
    void run(action, true);
  };

  const envNames = input.env.map((r) => r.name.trim()).filter((n) => n !== '');
  const okResult = result?.ok ? result : null;

  return (
    <>
      <Dialog
        open
        width={720}
        title={server ? t('mcp.form.titleEdit', { name: server.name }) : t('mcp.form.titleNew')}
        subtitle={t('mcp.form.subtitle')}
        onClose={onClose}
        footer={
          <>
            {tried && problem ? <span className="row-error form-problem">{problem}</span> : null}
            <button type="button" className="button" disabled={working !== null} onClick={() => start('test')}>
              {working === 'test' ? <Spinner /> : null}
              {t('mcp.form.test')}
            </button>
            <button type="button" className="button" onClick={onClose}>
              {t('common.actions.cancel')}
            </button>
            <button type="button" className="button button-primary" disabled={working !== null} onClick={() => start('save')}>
              {working === 'save' ? <Spinner /> : null}
              {server ? t('common.actions.save') : t('mcp.form.add')}
            </button>
          </>
        }
      >
        <div className="stack mcp-form" data-testid="settings-mcp-form">
          <label htmlFor={ids.name}>{t('mcp.form.name')}</label>
          <input id={ids.name} className="input" value={form.name} onChange={(e) => set({ name: e.target.value })} />
          <div className="row-hint">{server?.prefix ? t('mcp.form.prefix', { prefix: server.prefix }) : t('mcp.form.nameHint')}</div>
          <SelectField
            label={t('mcp.form.type')}
            hint={t(`mcp.form.transportHint.${form.transport}`)}
            value={form.transport}
            options={(['http', 'sse', 'stdio'] as Transport[]).map((v) => ({ value: v, label: transportLabel(v) }))}
            onChange={(v) => set({ transport: v as Transport })}
          />
          {local ? (
            <>
              <p className="notice notice-warning">{t('mcp.form.localWarning')}</p>
              <label htmlFor={ids.command}>{t('mcp.form.command')}</label>
              <input id={ids.command} className="input mono" placeholder="npx" value={form.command} onChange={(e) => set({ command: e.target.value })} />
              <div className="row-hint">{t('mcp.form.commandHint')}</div>
              <label htmlFor={ids.cwd}>{t('mcp.form.cwd')}</label>
              <input id={ids.cwd} className="input mono" value={form.cwd} onChange={(e) => set({ cwd: e.target.value })} />
              <div className="row-hint">{t('mcp.form.cwdHint')}</div>
              <label htmlFor={ids.args}>{t('mcp.form.args')}</label>
              <textarea id={ids.args} className="input mono" rows={3} value={form.argsText} onChange={(e) => set({ argsText: e.target.value })} />
              <div className="row-hint">{t('mcp.form.argsHint')}</div>
              <div className="row-hint">
                {t('mcp.form.willRun')} <code className="mono selectable command-line">{line}</code>
              </div>
              <div className="row-label">{t('mcp.form.env')}</div>
              <Rows rows={form.env} newSecret namePlaceholder="API_KEY" empty={t('mcp.form.envHint')} onChange={(env) => set({ env })} />
              {form.env.length ? <div className="row-hint">{t('mcp.form.envHint')}</div> : null}
            </>
          ) : (
            <>
              <label htmlFor={ids.url}>{t('mcp.form.url')}</label>
              <input id={ids.url} className="input mono" type="url" placeholder="https://" value={form.url} onChange={(e) => set({ url: e.target.value })} />
              <div className="row-hint">{t('mcp.form.urlHint')}</div>
              <SelectField
                label={t('mcp.form.auth')}
                value={form.auth}
                options={[
                  { value: 'none', label: t('mcp.form.authNone') },
                  { value: 'bearer', label: t('mcp.form.authBearer') },
                  { value: 'headers', label: t('mcp.form.authHeaders') },
                  { value: 'oauth', label: t('mcp.form.authOauth'), disabled: true },
                ]}
                onChange={(v) => set({ auth: v as Auth })}
              />
              {form.auth === 'bearer' ? (
                <>
                  <label htmlFor={ids.token}>{t('mcp.form.token')}</label>
                  <input id={ids.token} className="input mono" type="password" autoComplete="off" value={form.bearer_token} onFocus={selectMasked} onChange={(e) => set({ bearer_token: e.target.value })} />
                  <div className="row-hint">{t('mcp.form.tokenHint')}</div>
                </>
              ) : null}
              <div className="row-label">{t('mcp.form.headers')}</div>
              <Rows
                rows={form.headers}
                newSecret={form.auth === 'headers'}
                namePlaceholder="X-Api-Key"
                empty={form.auth === 'headers' ? t('mcp.form.headersAuthEmpty') : t('mcp.form.headersEmpty')}
                onChange={(headers) => set({ headers })}
              />
            </>
          )}
          <label htmlFor={ids.timeout}>{t('mcp.form.timeout')}</label>
          <input id={ids.timeout} className="input mono port-input" inputMode="numeric" value={form.timeoutText} onChange={(e) => set({ timeoutText: e.target.value.replace(/\D+/g, '') })} />
          <div className="row-hint">{t('mcp.form.timeoutHint')}</div>
          <Switch label={t('mcp.form.status')} hint={form.enabled ? t('mcp.form.on') : t('mcp.form.off')} checked={form.enabled} onChange={(v) => set({ enabled: v })} />
          {result && !result.ok ? <div className="row-error test-result">{result.error}</div> : null}
          {okResult ? (
            <div className="test-result" data-testid="settings-mcp-test">
              <div className="tone-success">{testSummary(okResult, form.transport)}</div>
              <ul className="tool-list">
                {(okResult.tools ?? []).map((tool) => (
                  <li key={tool.name}>
                    <span className="mono">{tool.name}</span> {riskBadge(tool)}
                  </li>
                ))}
              </ul>
              <div className="row-hint">{t('mcp.form.perAgent')}</div>
            </div>
          ) : null}
        </div>
      </Dialog>
      <Dialog
        open={asking !== null}
        width={560}
        title={t('mcp.confirm.title')}
        icon={<span className="alert-icon" aria-hidden="true">!</span>}
        onClose={() => setAsking(null)}
        footer={
          <>
            <button type="button" className="button" onClick={() => setAsking(null)}>
              {t('common.actions.cancel')}
            </button>
            <button type="button" className="button button-danger" onClick={confirm}>
              {t('mcp.confirm.yes')}
            </button>
          </>
        }
      >
        <div data-testid="settings-mcp-confirm">
          <p>{t('mcp.confirm.intro')}</p>
          <pre className="mono selectable command-line">{line}</pre>
          {envNames.length ? <p>{t('mcp.confirm.env', { names: envNames.join(', ') })}</p> : null}
          <p>{t('mcp.confirm.trust')}</p>
        </div>
      </Dialog>
    </>
  );
}

registerServerForm(ServerForm);
