import { useEffect } from 'react';
import { command } from '../../core/api';
import { listen } from '../../core/events';
import { changeConcerns } from '../../core/loader';
import { createStore, useStore } from '../../frame/stores';
import { t } from '../../i18n';
import { commandLine } from './commandLine';

// The MCP servers as every MCP view shows them: one list for the page,
// reloaded on `data:changed` for "mcp" or "agents", with the live status of
// `mcp:status` laid over it.

export interface McpToolParam {
  name: string;
  type?: string;
  required?: boolean;
  description?: string | null;
}

export interface McpTool {
  name: string;
  title?: string | null;
  description?: string | null;
  read_only?: boolean;
  destructive?: boolean;
  params?: McpToolParam[];
  llm_name?: string;
  schema_json?: string;
}

export type McpState = 'idle' | 'connecting' | 'connected' | 'error' | 'disabled';

export interface McpStatus {
  state: McpState | string;
  error?: string | null;
  transport_used?: string | null;
}

export interface McpServer {
  id: string;
  name: string;
  prefix?: string;
  transport: 'http' | 'sse' | 'stdio' | string;
  url?: string;
  command?: string;
  args?: string[];
  cwd?: string | null;
  enabled: boolean;
  tools: McpTool[];
  status: McpStatus;
  used_by?: { agent_name: string }[];
  [member: string]: unknown;
}

interface StatusEvent {
  server_id?: string;
  status?: McpStatus;
  tools_count?: number;
}

export interface McpList {
  servers: McpServer[] | null;
  error: unknown;
  loading: boolean;
}

export const mcpStore = createStore<McpList>({ servers: null, error: undefined, loading: false });

let seq = 0;
let users = 0;
let stopEvents: (() => void) | null = null;

// Only the newest request's answer is kept.
export async function reloadMcpServers(): Promise<void> {
  const mine = ++seq;
  mcpStore.set({ ...mcpStore.get(), loading: true });
  try {
    const servers = await command<McpServer[]>('mcp_server_list');
    if (mine === seq) mcpStore.set({ servers, error: undefined, loading: false });
  } catch (e) {
    if (mine === seq) mcpStore.set({ ...mcpStore.get(), error: e, loading: false });
  }
}

// A status event replaces the shown status unless the server is off; a
// connection reporting another tool count than listed reloads the list.
export function applyMcpStatus(list: McpServer[], event: StatusEvent): { servers: McpServer[]; reload: boolean } {
  let reload = false;
  const servers = list.map((s) => {
    if (s.id !== event.server_id || !event.status || !s.enabled) return s;
    if (event.status.state === 'connected' && typeof event.tools_count === 'number' && event.tools_count !== s.tools.length) reload = true;
    return { ...s, status: event.status };
  });
  return { servers, reload };
}

function start(): void {
  const offChange = listen('data:changed', (p) => {
    if (changeConcerns(p, ['mcp', 'agents'])) void reloadMcpServers();
  });
  const offStatus = listen<StatusEvent>('mcp:status', (event) => {
    const list = mcpStore.get().servers;
    if (!list) return;
    const { servers, reload } = applyMcpStatus(list, event ?? {});
    mcpStore.set({ ...mcpStore.get(), servers });
    if (reload) void reloadMcpServers();
  });
  stopEvents = () => {
    offChange();
    offStatus();
  };
}

// The list while an element uses it; the first user loads it.
export function useMcpServers(): McpList & { reload: () => void } {
  useEffect(() => {
    if (users++ === 0) {
      start();
      void reloadMcpServers();
    }
    return () => {
      if (--users === 0 && stopEvents) {
        stopEvents();
        stopEvents = null;
      }
    };
  }, []);
  return { ...useStore(mcpStore), reload: () => void reloadMcpServers() };
}

export function resetMcpStoreForTests(): void {
  seq++;
  mcpStore.set({ servers: null, error: undefined, loading: false });
}

export type Risk = 'read_only' | 'destructive' | 'writes';

export function riskOf(tool: Pick<McpTool, 'read_only' | 'destructive'>): Risk {
  if (tool.read_only) return 'read_only';
  return tool.destructive ? 'destructive' : 'writes';
}

export { commandLine } from './commandLine';

// Host and path of an address ("/" left out); the raw text when it does not parse.
export function addressPlace(url: string): string {
  try {
    const u = new URL(url);
    return u.pathname === '/' ? u.host : `${u.host}${u.pathname}`;
  } catch {
    return url;
  }
}

export function serverLocation(s: Pick<McpServer, 'transport' | 'url' | 'command' | 'args'>): string {
  return s.transport === 'stdio' ? commandLine(s.command ?? '', s.args ?? []) : addressPlace(s.url ?? '');
}

export function transportLabel(transport: string): string {
  const key = `mcp.transport.${transport}`;
  const text = t(key);
  return text === key ? transport : text;
}

export type StatusTone = 'neutral' | 'accent' | 'success' | 'danger';

export function statusTone(state: string): StatusTone {
  if (state === 'connecting') return 'accent';
  if (state === 'connected') return 'success';
  if (state === 'error') return 'danger';
  return 'neutral';
}

// "Connected", with " (HTTP+SSE)" for an http server that fell back; an
// error shows its own text.
export function statusText(s: Pick<McpServer, 'transport' | 'status' | 'enabled'>): string {
  const state = s.enabled ? s.status?.state ?? 'idle' : 'disabled';
  if (state === 'error' && s.status?.error) return s.status.error;
  const key = `mcp.status.${state}`;
  const base = t(key) === key ? state : t(key);
  return state === 'connected' && s.transport === 'http' && s.status?.transport_used === 'sse' ? `${base} (HTTP+SSE)` : base;
}

// The server form of the settings section, when one is built: the editor
// opens it for "Server" and "New server" and attaches what it saves.
export interface ServerFormProps {
  server: McpServer | null;
  onSaved: (server: McpServer) => void;
  onClose: () => void;
}
let serverForm: ((p: ServerFormProps) => unknown) | null = null;
export function registerServerForm(form: (p: ServerFormProps) => unknown): void {
  serverForm = form;
}
export function mcpServerForm(): ((p: ServerFormProps) => unknown) | null {
  return serverForm;
}
