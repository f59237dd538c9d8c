import type { DragEvent } from 'react';
import { NODES_MIME, readDraggedNodes } from './moving';
import type { NodeRef } from './types';

// Elements that take drops for a folder carry this attribute: the folder id,
// or "" for the top level.
export const TARGET_ATTR = 'data-kn-target';

export function targetProps(folderId: string | null, onNodes: (nodes: NodeRef[], target: string | null) => void) {
  return {
    [TARGET_ATTR]: folderId ?? '',
    onDragOver: (e: DragEvent) => {
      if (Array.from(e.dataTransfer.types).includes(NODES_MIME)) {
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = 'move';
      }
    },
    onDrop: (e: DragEvent) => {
      const raw = e.dataTransfer.getData(NODES_MIME);
      if (!raw) return;
      e.preventDefault();
      e.stopPropagation();
      onNodes(readDraggedNodes(raw), folderId);
    },
  };
}

// The folder target under a point of the window (logical pixels): its id,
// null for the top level, undefined when no target is there.
export function targetAt(x: number, y: number): string | null | undefined {
  const el = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  const hit = el?.closest(`[${TARGET_ATTR}]`);
  if (!hit) return undefined;
  const v = hit.getAttribute(TARGET_ATTR);
  return v ? v : null;
}
