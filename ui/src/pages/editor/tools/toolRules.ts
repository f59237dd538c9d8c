import type { AgentInput } from '../../../core/records';
import { t } from '../../../i18n';
import { registerValidationRule } from '../validate';

// The agent's own tools as the editor edits them, their names' folding and
// the checks the editor's save runs over them.

export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export const METHODS: readonly Method[] = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
export type ParamType = 'string' | 'number' | 'integer' | 'boolean';
export const PARAM_TYPES: readonly ParamType[] = ['string', 'number', 'integer', 'boolean'];
export type PreambleMode = 'flexible' | 'exact' | 'silent';

export interface Preamble {
  mode: PreambleMode;
  phrases: string[];
}

export interface ToolHeader {
  name: string;
  value: string;
  secret: boolean;
}

export interface ToolParam {
  name: string;
  type: ParamType;
  description: string;
  required: boolean;
  enum_values: string[];
}

export interface HttpTool {
  id: string;
  kind: 'http' | string;
  name: string;
  description: string;
  enabled: boolean;
  method: Method;
  url: string;
  headers: ToolHeader[];
  params: ToolParam[];
  timeout_ms: number;
  preamble: Preamble;
  [member: string]: unknown;
}

export interface Attachment {
  server_id: string;
  enabled: boolean;
  allowed_tools: string[];
  preamble: Preamble;
}

export const BUILT_IN = ['inchide_apelul', 'transfera_apelul', 'cauta_in_documente', 'cauta_localitate'] as const;

export function flexible(): Preamble {
  return { mode: 'flexible', phrases: [] };
}

export function newTool(): HttpTool {
  return {
    id: '',
    kind: 'http',
    name: '',
    description: '',
    enabled: true,
    method: 'POST',
    url: '',
    headers: [],
    params: [],
    timeout_ms: 10000,
    preamble: flexible(),
  };
}

export function newParam(): ToolParam {
  return { name: '', type: 'string', description: '', required: true, enum_values: [] };
}

export function newAttachment(serverId: string): Attachment {
  return { server_id: serverId, enabled: true, allowed_tools: [], preamble: flexible() };
}

export function toolsOf(agent: AgentInput): HttpTool[] {
  return (agent.tools ?? []) as HttpTool[];
}

export function attachmentsOf(agent: AgentInput): Attachment[] {
  return ((agent.mcp_servers as Attachment[] | undefined) ?? []);
}

// What typing does to a name: lower case, runs of blanks become "_".
export function foldName(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '_');
}

const NAME = /^[a-z0-9_]+$/;
const HTTP = /^https?:\/\/\S/;

export function nameOk(name: string): boolean {
  return NAME.test(name.trim());
}

export function isHttpUrl(url: string): boolean {
  return HTTP.test(url.trim());
}

// Seconds as typed (digits only), 1 to 60, empty giving 1, in milliseconds.
export function timeoutFromText(text: string): number {
  const digits = text.replace(/\D/g, '');
  const s = digits === '' ? 1 : Math.min(60, Math.max(1, Number(digits)));
  return s * 1000;
}

function shownName(name: string): string {
  return name.trim() || t('editor.tools.unnamed');
}

// The first problem of one tool, checked against the names before it.
export function toolError(tool: HttpTool, earlier: readonly string[], asEnabled = false): string | null {
  const name = tool.name.trim();
  const shown = shownName(name);
  if (!NAME.test(name)) return t('editor.tools.rules.name', { name: shown });
  if ((BUILT_IN as readonly string[]).includes(name)) return t('editor.tools.rules.reserved', { name });
  if (earlier.includes(name)) return t('editor.tools.rules.duplicate', { name });
  if ((tool.enabled || asEnabled) && (tool.kind ?? 'http') === 'http' && !isHttpUrl(tool.url ?? '')) return t('editor.tools.rules.url', { name });
  const seen: string[] = [];
  for (const p of tool.params ?? []) {
    const param = p.name.trim();
    if (!NAME.test(param)) return t('editor.tools.rules.param', { name, param: param || t('editor.tools.unnamed') });
    if (seen.includes(param)) return t('editor.tools.rules.paramTwice', { name, param });
    seen.push(param);
  }
  if ((tool.headers ?? []).some((h) => !h.name.trim())) return t('editor.tools.rules.header', { name });
  return null;
}

// The first error over all tools, in list order.
export function firstToolError(tools: readonly HttpTool[]): string | null {
  const names: string[] = [];
  for (const tool of tools) {
    const e = toolError(tool, names);
    if (e) return e;
    names.push(tool.name.trim());
  }
  return null;
}

registerValidationRule({
  order: 7,
  tab: 'tools',
  check: (a): Record<string, string> => {
    const e = firstToolError(toolsOf(a));
    return e ? { tools: e } : {};
  },
});

// The tool as stored by "Save tool": trimmed names and address, allowed
// values only for text parameters.
export function cleanTool(tool: HttpTool): HttpTool {
  return {
    ...tool,
    name: tool.name.trim(),
    url: tool.url.trim(),
    headers: tool.headers.map((h) => ({ ...h, name: h.name.trim() })),
    params: tool.params.map((p) => ({ ...p, name: p.name.trim(), enum_values: p.type === 'string' ? p.enum_values : [] })),
  };
}

// The name field's own error, against the other tools of the agent.
export function nameFieldError(name: string, others: readonly string[]): string | null {
  const n = name.trim();
  if (!NAME.test(n)) return t('editor.tools.editor.nameChars');
  if ((BUILT_IN as readonly string[]).includes(n)) return t('editor.tools.editor.nameReserved');
  if (others.includes(n)) return t('editor.tools.editor.nameTaken');
  return null;
}

// "POST api.example.com/orders · Creates an order"
export function toolSummary(tool: HttpTool): string {
  const url = (tool.url ?? '').trim();
  let place: string;
  if (!url) place = t('editor.tools.noUrl');
  else {
    try {
      const u = new URL(url);
      place = u.pathname === '/' ? u.host : `${u.host}${u.pathname}`;
    } catch {
      place = url;
    }
  }
  const head = `${tool.method} ${place}`;
  return tool.description?.trim() ? `${head} · ${tool.description.trim()}` : head;
}

// Allowed values as typed, comma-separated; `final` drops empty entries
// (when the field loses focus).
export function enumFromText(text: string, final: boolean): string[] {
  const parts = text.split(',').map((s) => s.trim());
  return final ? parts.filter((s) => s !== '') : parts;
}
