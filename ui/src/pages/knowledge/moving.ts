import type { TreeIndex } from './treeIndex';
import type { NodeRef } from './types';

export type MovePlan = { refused: true } | { refused: false; nodes: NodeRef[] };

// A folder never goes into itself or a folder beneath it; nodes already in
// the target are left out.
export function planMove(index: TreeIndex, nodes: readonly NodeRef[], target: string | null): MovePlan {
  if (target !== null) {
    for (const n of nodes) {
      if (n.kind !== 'folder') continue;
      if (n.id === target || index.descendants(n.id).has(target)) return { refused: true };
    }
  }
  const left = nodes.filter((n) => {
    if (n.kind === 'folder') {
      const f = index.folders.get(n.id);
      return !!f && index.parentOf(f) !== target;
    }
    const d = index.docs.get(n.id);
    return !!d && (d.folder_id && index.folders.has(d.folder_id) ? d.folder_id : null) !== target;
  });
  return { refused: false, nodes: left };
}

// The folders a move of these nodes may not go to: the folders among them
// and everything beneath.
export function forbiddenTargets(index: TreeIndex, nodes: readonly NodeRef[]): Set<string> {
  const out = new Set<string>();
  for (const n of nodes) {
    if (n.kind !== 'folder') continue;
    out.add(n.id);
    for (const f of index.descendants(n.id)) out.add(f);
  }
  return out;
}

// Drag data between rows: the node references as JSON under this type.
export const NODES_MIME = 'application/x-corvane-nodes';

export function readDraggedNodes(raw: string): NodeRef[] {
  try {
    const v = JSON.parse(raw) as unknown;
    if (!Array.isArray(v)) return [];
    return v.filter(
      (n): n is NodeRef => typeof n === 'object' && n !== null && (n.kind === 'folder' || n.kind === 'doc') && typeof n.id === 'string',
    );
  } catch {
    return [];
  }
}
