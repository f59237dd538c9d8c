import { t } from '../../i18n';
import { argsFromText } from './commandLine';
import type { McpServer } from './mcpStore';

// The server form's fields and what they send as `input`.

export interface KeyValueRow {
  name: string;
  value: string;
  secret: boolean;
}

export type Transport = 'http' | 'sse' | 'stdio';
export type Auth = 'none' | 'bearer' | 'headers';

export interface ServerFormState {
  name: string;
  transport: Transport;
  url: string;
  command: string;
  argsText: string;
  cwd: string;
  env: KeyValueRow[];
  auth: Auth;
  bearer_token: string;
  headers: KeyValueRow[];
  timeoutText: string;
  enabled: boolean;
}

export interface ServerInput {
  name: string;
  transport: Transport;
  url: string;
  command: string;
  args: string[];
  cwd: string | null;
  env: KeyValueRow[];
  auth: Auth;
  bearer_token: string;
  headers: KeyValueRow[];
  timeout_ms: number;
  enabled: boolean;
}

// Values the core sends back for stored secrets.
export const MASK_PREFIX = '••••';
export function isMasked(value: string): boolean {
  return value.startsWith(MASK_PREFIX);
}

function rows(v: unknown): KeyValueRow[] {
  return Array.isArray(v) ? v.map((r) => ({ name: String(r?.name ?? ''), value: String(r?.value ?? ''), secret: Boolean(r?.secret) })) : [];
}

export function formFromServer(s: McpServer | null): ServerFormState {
  if (!s) {
    return { name: '', transport: 'http', url: '', command: '', argsText: '', cwd: '', env: [], auth: 'none', bearer_token: '', headers: [], timeoutText: '8', enabled: true };
  }
  const auth = (['none', 'bearer', 'headers'].includes(String(s.auth)) ? s.auth : 'none') as Auth;
  const timeout = typeof s.timeout_ms === 'number' ? s.timeout_ms : 8000;
  return {
    name: s.name,
    transport: (['http', 'sse', 'stdio'].includes(s.transport) ? s.transport : 'http') as Transport,
    url: s.url ?? '',
    command: s.command ?? '',
    argsText: (s.args ?? []).join('\n'),
    cwd: s.cwd ?? '',
    env: rows(s.env),
    auth,
    bearer_token: typeof s.bearer_token === 'string' ? s.bearer_token : '',
    headers: rows(s.headers),
    timeoutText: String(Math.round(timeout / 1000)),
    enabled: s.enabled,
  };
}

// Whole seconds from 1 to 120; empty gives 1.
export function timeoutSeconds(text: string): number {
  const n = Number(text.replace(/\D+/g, '') || '1');
  return Math.min(120, Math.max(1, n));
}

export function cwdOf(f: ServerFormState): string | null {
  const v = f.cwd.trim();
  return v === '' ? null : v;
}

export function inputFromForm(f: ServerFormState): ServerInput {
  return {
    name: f.name.trim(),
    transport: f.transport,
    url: f.url.trim(),
    command: f.command.trim(),
    args: argsFromText(f.argsText),
    cwd: cwdOf(f),
    env: f.env,
    auth: f.auth,
    bearer_token: f.bearer_token,
    headers: f.headers,
    timeout_ms: timeoutSeconds(f.timeoutText) * 1000,
    enabled: f.enabled,
  };
}

// The first rule the form breaks, in the order the form is read; null when
// it may be tested or saved.
export function firstProblem(f: ServerFormState): string | null {
  if (f.name.trim() === '') return t('mcp.form.rules.name');
  const local = f.transport === 'stdio';
  if (!local && !/^https?:\/\/\S+$/.test(f.url.trim())) return t('mcp.form.rules.url');
  if (local && f.command.trim() === '') return t('mcp.form.rules.command');
  if (!local && f.auth === 'bearer' && f.bearer_token.trim() === '') return t('mcp.form.rules.token');
  if (local && f.env.some((r) => r.name.trim() === '')) return t('mcp.form.rules.envName');
  if (!local && f.headers.some((r) => r.name.trim() === '')) return t('mcp.form.rules.headerName');
  return null;
}
