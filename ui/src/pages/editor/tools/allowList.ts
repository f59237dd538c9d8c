import type { McpTool } from '../../mcp/mcpStore';

// Which of a server's tools an attachment allows: the search, the counts and
// the changes "Turn all on" and "None" make.

export function matches(tool: McpTool, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [tool.name, tool.title ?? '', tool.description ?? ''].some((s) => s.toLowerCase().includes(q));
}

// Allowed names the server still offers.
export function activeCount(allowed: readonly string[], tools: readonly McpTool[]): number {
  const offered = new Set(tools.map((x) => x.name));
  return allowed.filter((n) => offered.has(n)).length;
}

// Allowed names the server no longer offers.
export function droppedNames(allowed: readonly string[], tools: readonly McpTool[]): string[] {
  const offered = new Set(tools.map((x) => x.name));
  return allowed.filter((n) => !offered.has(n));
}

// Every matching tool added; the destructive ones among those newly added
// need a confirmation first.
export function turnAllOn(allowed: readonly string[], tools: readonly McpTool[], search: string): { allowed: string[]; destructive: string[] } {
  const next = [...allowed];
  const destructive: string[] = [];
  for (const tool of tools) {
    if (!matches(tool, search) || next.includes(tool.name)) continue;
    next.push(tool.name);
    if (tool.destructive && !tool.read_only) destructive.push(tool.name);
  }
  return { allowed: next, destructive };
}

// The matching tools removed (all of them without a search).
export function turnNoneOn(allowed: readonly string[], tools: readonly McpTool[], search: string): string[] {
  if (!search.trim()) return [];
  const off = new Set(tools.filter((x) => matches(x, search)).map((x) => x.name));
  return allowed.filter((n) => !off.has(n));
}

export function withTool(allowed: readonly string[], name: string, on: boolean): string[] {
  if (on) return allowed.includes(name) ? [...allowed] : [...allowed, name];
  return allowed.filter((n) => n !== name);
}
