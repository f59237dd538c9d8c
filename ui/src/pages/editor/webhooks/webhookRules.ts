import type { AgentInput } from '../../../core/records';
import { t } from '../../../i18n';
import { registerValidationRule } from '../validate';

// The two addresses: an emptied field stores null; a non-empty one must be
// http(s) with no blanks.

export type WebhookKind = 'pre_call' | 'post_call';
export type UrlField = 'pre_call_url' | 'post_call_url';
export const URL_FIELD: Record<WebhookKind, UrlField> = { pre_call: 'pre_call_url', post_call: 'post_call_url' };

const ADDRESS = /^https?:\/\/\S+$/i;

export function addressValue(typed: string): string | null {
  return typed === '' ? null : typed;
}

export function addressError(value: string | null | undefined): string | null {
  const v = (value ?? '').trim();
  if (!v || ADDRESS.test(v)) return null;
  return t('editor.webhooks.urlError');
}

registerValidationRule({
  order: 6,
  tab: 'webhooks',
  check: (a: AgentInput) => {
    const out: Record<string, string> = {};
    for (const f of ['pre_call_url', 'post_call_url'] as const) {
      const e = addressError(a.webhooks?.[f]);
      if (e) out[f] = e;
    }
    return out;
  },
});

export interface Delivery {
  ok: boolean;
  status_code?: number | null;
  latency_ms?: number | null;
}

// "200 OK · 84 ms", "500", "Failed", "OK".
export function resultText(d: Delivery): string {
  let s: string;
  if (d.status_code != null) s = d.ok ? `${d.status_code} OK` : String(d.status_code);
  else s = d.ok ? 'OK' : t('editor.webhooks.failed');
  if (d.latency_ms != null) s += ` · ${d.latency_ms} ms`;
  return s;
}

// Why "Send a test" is off, or null when it can go.
export function testBlock(agentId: string | null, kind: WebhookKind, working: AgentInput, saved: AgentInput | null): string | null {
  if (!agentId || !saved) return t('editor.webhooks.test.saveAgent');
  const field = URL_FIELD[kind];
  const now = (working.webhooks?.[field] ?? '').trim();
  if (!now) return t('editor.webhooks.test.fillIn');
  if (now !== (saved.webhooks?.[field] ?? '').trim()) return t('editor.webhooks.test.saveChanges');
  return null;
}
