import { formatBytes } from '../../../core/format';
import { plural, t } from '../../../i18n';

// What the backup screens read from the core, and the texts they build.

export interface Estimate {
  agents: number;
  numbers: number;
  sip_accounts: number;
  mcp_servers: number;
  documents: number;
  documents_bytes: number;
  calls: number;
  recordings: number;
  recordings_bytes: number;
  secrets?: number | null;
  // The names of the downloaded local models.
  local_models: string[];
  twilio_connected: boolean;
  chatgpt_connected: boolean;
}

export interface ExportOptions {
  with_secrets: boolean;
  password: string | null;
  with_calls: boolean;
  with_recordings: boolean;
}

export interface ExportResult {
  path: string;
  bytes: number;
  encrypted: boolean;
}

export interface FileHeader {
  file_name: string;
  bytes: number;
  created_at: number;
  encrypted: boolean;
}

export type ItemKind = 'agent' | 'mcp_server' | 'sip_account' | 'number' | 'document' | 'twilio';
export type ItemAction = 'add' | 'update' | 'same' | 'conflict' | 'remove';

export interface PlanItem {
  kind: ItemKind | string;
  id: string;
  label: string | null;
  action: ItemAction | string;
  detail?: string | null;
}

export interface ImportPlan {
  token: string;
  file: { file_name: string; created_at: number; app_version: string; encrypted: boolean };
  counts: { agents: number; numbers: number; sip_accounts: number; mcp_servers: number; documents: number; secrets: number; calls: number };
  with_calls: boolean;
  with_secrets: boolean;
  telephony: { numbers: number; twilio_sip: boolean; sip_accounts: number; tunnel: boolean };
  items: PlanItem[];
  removed_on_replace: { label: string }[];
  migrated_from?: number | string | null;
  secrets_included: string[];
  missing_keys: string[];
  chatgpt_reconnect: boolean;
  missing_models: { name: string }[];
  checks: string[];
}

export interface ImportTodo {
  kind: 'key' | 'chatgpt' | 'model' | string;
  text: string;
  model_id?: string | null;
}

export interface ImportResult {
  counts: { agents: number; numbers: number; documents: number };
  todo: ImportTodo[];
  backup_dir: string;
}

export const MIN_PASSWORD = 8;
export const FILE_FILTER = { name: 'Corvane backup', extensions: ['corvane'] };
export const ITEM_KINDS: readonly ItemKind[] = ['agent', 'mcp_server', 'sip_account', 'number', 'document', 'twilio'];
export const ACTION_TONE: Record<ItemAction, 'success' | 'accent' | 'neutral' | 'warning' | 'danger'> = {
  add: 'success',
  update: 'accent',
  same: 'neutral',
  conflict: 'warning',
  remove: 'danger',
};

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

// "Corvane-YYYY-MM-DD.corvane" with the local date.
export function exportFileName(now: Date = new Date()): string {
  return `Corvane-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.corvane`;
}

// The password problem shown under the fields, none when it may go.
export function passwordProblem(password: string, repeat: string): string | null {
  if (password.length > 0 && password.length < MIN_PASSWORD) return t('transfer.export.tooShort', { n: MIN_PASSWORD });
  if (repeat !== '' && repeat !== password) return t('transfer.export.mismatch');
  return null;
}

export function exportAllowed(withSecrets: boolean, password: string, repeat: string): boolean {
  return !withSecrets || (password.length >= MIN_PASSWORD && password === repeat);
}

export function exportOptions(withSecrets: boolean, password: string, withCalls: boolean, withRecordings: boolean): ExportOptions {
  return { with_secrets: withSecrets, password: withSecrets ? password : null, with_calls: withCalls, with_recordings: withCalls && withRecordings };
}

export function includedText(e: Estimate): string {
  const parts = [
    plural('transfer.counts.agents', e.agents),
    plural('transfer.counts.numbers', e.numbers),
    plural('transfer.counts.sip_accounts', e.sip_accounts),
    plural('transfer.counts.mcp_servers', e.mcp_servers),
  ];
  const docs = plural('transfer.counts.documents', e.documents);
  parts.push(e.documents > 0 ? `${docs} (${formatBytes(e.documents_bytes)})` : docs);
  const what = parts.join(' · ');
  return e.twilio_connected ? t('transfer.export.includedTwilio', { what }) : t('transfer.export.included', { what });
}

export function excludedText(e: Estimate): string {
  const n = Array.isArray(e.local_models) ? e.local_models.length : 0;
  const models = n > 0 ? t('transfer.export.modelsN', { n }) : t('transfer.export.models');
  const chatgpt = e.chatgpt_connected ? t('transfer.export.chatgptOn') : t('transfer.export.chatgpt');
  return t('transfer.export.excluded', { models, chatgpt });
}

export function planCounts(p: ImportPlan): string[] {
  const c = p.counts;
  const out = [
    plural('transfer.counts.agents', c.agents),
    plural('transfer.counts.numbers', c.numbers),
    plural('transfer.counts.sip_accounts', c.sip_accounts),
    plural('transfer.counts.mcp_servers', c.mcp_servers),
    plural('transfer.counts.documents', c.documents),
    plural('transfer.counts.secrets', c.secrets),
  ];
  if (p.with_calls) out.push(plural('transfer.counts.calls', c.calls));
  return out;
}

export function hasTelephony(p: ImportPlan): boolean {
  return p.telephony.numbers > 0 || p.telephony.twilio_sip || p.telephony.sip_accounts > 0;
}

// The items grouped by kind in display order; unknown kinds last.
export function groupedItems(items: PlanItem[]): { kind: string; items: PlanItem[] }[] {
  const kinds = [...ITEM_KINDS, ...Array.from(new Set(items.map((i) => i.kind))).filter((k) => !(ITEM_KINDS as readonly string[]).includes(k))];
  return kinds.map((kind) => ({ kind, items: items.filter((i) => i.kind === kind) })).filter((g) => g.items.length > 0);
}
