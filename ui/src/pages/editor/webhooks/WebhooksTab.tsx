import '../../../styles/editorTabs.css';
import { useEffect, useState } from 'react';
import { Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { formatRelativeDate } from '../../../core/format';
import { t } from '../../../i18n';
import type { CallRecord, Page, WebhookStatus } from '../../calls/types';
import { TextInput } from '../fields';
import type { EditorPartProps } from '../registry';
import { AuthHeader } from './AuthHeader';
import { addressValue, resultText, testBlock, URL_FIELD, type WebhookKind } from './webhookRules';

const FIELDS = ['transcript', 'summary', 'extracted', 'recording', 'duration', 'cost'] as const;

interface TestResult {
  ok: boolean;
  status_code: number | null;
  latency_ms: number | null;
  detail?: string | null;
}

type Shown = { kind: 'result'; ok: boolean; text: string } | { kind: 'error'; text: string };

function lastDeliveryText(calls: CallRecord[]): string {
  const c = calls.find((x) => x.webhook_status);
  if (!c) return t('editor.webhooks.noDeliveries');
  const w = c.webhook_status as WebhookStatus & { at?: number | null };
  let s = t('editor.webhooks.lastDelivery', { when: formatRelativeDate(w.at ?? (c.started_at as number | undefined)), result: resultText(w) });
  if (w.error) s += ` · ${w.error}`;
  return s;
}

// The example exchange of the pre-call address, in the interface language.
function Example() {
  const body = JSON.stringify({
    [t('editor.webhooks.example.nameKey')]: t('editor.webhooks.example.name'),
    [t('editor.webhooks.example.ordersKey')]: 1,
    [t('editor.webhooks.example.lastKey')]: '#1042',
  });
  return (
    <div className="webhook-example">
      <pre className="selectable">{`GET ${t('editor.webhooks.example.url')}%2B40722000111\n\n200 OK\n${body}`}</pre>
      <p className="muted">{t('editor.webhooks.example.note')}</p>
    </div>
  );
}

export function WebhooksTab({ agentId, agent, saved, update, errors }: EditorPartProps) {
  const hooks = agent.webhooks;
  const fields = (hooks.fields ?? {}) as Record<string, boolean>;
  const [example, setExample] = useState(false);
  const [kind, setKind] = useState<WebhookKind>(() => ((saved?.webhooks?.post_call_url ?? agent.webhooks.post_call_url) ? 'post_call' : 'pre_call'));
  const [testing, setTesting] = useState(false);
  const [shown, setShown] = useState<Shown | null>(null);
  const [last, setLast] = useState<string | null>(null);

  useEffect(() => {
    if (!agentId) return;
    let live = true;
    command<Page<CallRecord>>('call_list', { filter: { agent_id: agentId, page: 1, page_size: 25 } }).then(
      (p) => live && setLast(lastDeliveryText(p.items ?? [])),
      () => live && setLast(t('editor.webhooks.noDeliveries')),
    );
    return () => {
      live = false;
    };
  }, [agentId]);

  const setUrl = (kindOf: WebhookKind, typed: string) => update((a) => ({ ...a, webhooks: { ...a.webhooks, [URL_FIELD[kindOf]]: addressValue(typed) } }));
  const setField = (name: string, on: boolean) => update((a) => ({ ...a, webhooks: { ...a.webhooks, fields: { ...fields, [name]: on } } }));
  const blocked = testBlock(agentId, kind, agent, saved);

  const test = async () => {
    if (blocked || testing || !agentId) return;
    setTesting(true);
    try {
      const r = await command<TestResult>('webhook_test', { agent_id: agentId, kind });
      setShown({ kind: 'result', ok: r.ok, text: resultText(r) + (r.detail ? ` · ${r.detail}` : '') });
    } catch (e) {
      setShown({ kind: 'error', text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <div className="editor-tab-body webhooks-tab">
      <h2>{t('editor.webhooks.title')}</h2>
      <p className="muted">{t('editor.webhooks.subtitle')}</p>
      <TextInput
        label={t('editor.webhooks.pre')}
        hint={t('editor.webhooks.preHint')}
        placeholder="https://"
        value={hooks.pre_call_url ?? ''}
        error={errors.pre_call_url}
        onChange={(v) => setUrl('pre_call', v)}
      />
      <button type="button" className="button button-small" aria-expanded={example} onClick={() => setExample(!example)}>
        {example ? t('editor.webhooks.hideExample') : t('editor.webhooks.seeExample')}
      </button>
      {example ? <Example /> : null}
      <TextInput
        label={t('editor.webhooks.post')}
        hint={t('editor.webhooks.postHint')}
        placeholder="https://"
        value={hooks.post_call_url ?? ''}
        error={errors.post_call_url}
        onChange={(v) => setUrl('post_call', v)}
      />
      <fieldset className="webhook-fields">
        <legend>{t('editor.webhooks.fieldsTitle')}</legend>
        {FIELDS.map((f) => (
          <label key={f} className="check">
            <input type="checkbox" checked={!!fields[f]} onChange={(e) => setField(f, e.target.checked)} />
            {t(`editor.webhooks.fields.${f}`)}
          </label>
        ))}
      </fieldset>
      <AuthHeader agentId={agentId} />
      <section className="card webhook-test">
        <h3>{t('editor.webhooks.test.title')}</h3>
        <div className="webhook-test-row">
          <select className="select" aria-label={t('editor.webhooks.test.which')} value={kind} onChange={(e) => setKind(e.target.value as WebhookKind)}>
            <option value="pre_call">{t('editor.webhooks.test.pre')}</option>
            <option value="post_call">{t('editor.webhooks.test.post')}</option>
          </select>
          <button type="button" className="button" disabled={!!blocked || testing} title={blocked ?? undefined} onClick={() => void test()}>
            {testing ? <Spinner /> : null}
            {t('editor.webhooks.test.send')}
          </button>
        </div>
        <p className="webhook-status" role="status">
          {blocked ? (
            <span className="muted">{blocked}</span>
          ) : shown ? (
            <span className={shown.kind === 'result' && shown.ok ? 'tone-success' : 'tone-danger'}>{shown.text}</span>
          ) : last !== null ? (
            <span className="muted">{last}</span>
          ) : null}
        </p>
      </section>
    </div>
  );
}
