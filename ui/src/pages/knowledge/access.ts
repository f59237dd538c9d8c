import { MAX_DEPTH, type TreeIndex } from './treeIndex';
import type { AccessRule, KnDoc, NodeRef } from './types';

export type TickState = 'on' | 'off' | 'some';

// An agent's rules resolved against the tree: which folders and documents
// it may search. Rules are kept per node ("folder:{id}" / "doc:{id}").
export class Access {
  private readonly rules = new Map<string, boolean>();
  private readonly folderMemo = new Map<string, boolean>();

  constructor(readonly index: TreeIndex, rules: readonly AccessRule[]) {
    for (const r of rules) this.rules.set(`${r.kind}:${r.node_id}`, !!r.allow);
  }

  // The first folder up the chain with a rule decides; else `all_agents`
  // on the way; past the top: no.
  folderGrant(id: string | null | undefined): boolean {
    if (!id) return false;
    const memo = this.folderMemo.get(id);
    if (memo !== undefined) return memo;
    let cur = this.index.folders.get(id);
    let result = false;
    const seen = new Set<string>();
    for (let depth = 0; cur && depth < MAX_DEPTH && !seen.has(cur.id); depth++) {
      seen.add(cur.id);
      const own = this.rules.get(`folder:${cur.id}`);
      if (own !== undefined) {
        result = own;
        break;
      }
      if (cur.all_agents) {
        result = true;
        break;
      }
      const p = this.index.parentOf(cur);
      cur = p ? this.index.folders.get(p) : undefined;
    }
    this.folderMemo.set(id, result);
    return result;
  }

  docGrant(d: KnDoc): boolean {
    const own = this.rules.get(`doc:${d.id}`);
    if (own !== undefined) return own;
    if (d.all_agents) return true;
    return this.folderGrant(this.docFolder(d));
  }

  private docFolder(d: KnDoc): string | null {
    return d.folder_id && this.index.folders.has(d.folder_id) ? d.folder_id : null;
  }

  // The usable granted documents' ids, sorted.
  grantedIds(): string[] {
    const out: string[] = [];
    for (const d of this.index.docs.values()) if (this.index.docActive(d) && this.docGrant(d)) out.push(d.id);
    return out.sort();
  }

  tickOf(node: NodeRef): TickState {
    if (node.kind === 'doc') {
      const d = this.index.docs.get(node.id);
      return d && this.docGrant(d) ? 'on' : 'off';
    }
    const grant = this.folderGrant(node.id);
    const docs = this.index.documentsUnder(node.id);
    if (!docs.length) return grant ? 'on' : 'off';
    const granted = docs.filter((d) => this.docGrant(d)).length;
    if (granted === docs.length && grant) return 'on';
    if (granted === 0 && !grant) return 'off';
    return 'some';
  }

  // What the node would get without a rule of its own.
  inherited(node: NodeRef): boolean {
    if (node.kind === 'doc') {
      const d = this.index.docs.get(node.id);
      if (!d) return false;
      return d.all_agents || this.folderGrant(this.docFolder(d));
    }
    const f = this.index.folders.get(node.id);
    if (!f) return false;
    return f.all_agents || this.folderGrant(this.index.parentOf(f));
  }

  denyCount(): number {
    let n = 0;
    for (const allow of this.rules.values()) if (!allow) n++;
    return n;
  }

  list(): AccessRule[] {
    return Array.from(this.rules, ([key, allow]) => {
      const i = key.indexOf(':');
      return { kind: key.slice(0, i) as AccessRule['kind'], node_id: key.slice(i + 1), allow };
    });
  }
}

// Rules of nodes that the tree no longer holds are left out.
export function pruneRules(index: TreeIndex, rules: readonly AccessRule[]): AccessRule[] {
  return rules.filter((r) => (r.kind === 'folder' ? index.folders.has(r.node_id) : index.docs.has(r.node_id)));
}

// Ticking or unticking a node: its rules and those beneath it go, and one
// rule is added only when what it inherits differs from the value.
export function applyTick(index: TreeIndex, rules: readonly AccessRule[], node: NodeRef, value: boolean): AccessRule[] {
  const gone = new Set<string>([`${node.kind}:${node.id}`]);
  if (node.kind === 'folder') {
    const below = index.descendants(node.id);
    for (const f of below) gone.add(`folder:${f}`);
    for (const d of index.documentsUnder(node.id)) gone.add(`doc:${d.id}`);
  }
  const kept = pruneRules(index, rules).filter((r) => !gone.has(`${r.kind}:${r.node_id}`));
  const inherited = new Access(index, kept).inherited(node);
  return inherited === value ? kept : [...kept, { kind: node.kind, node_id: node.id, allow: value }];
}
