import type { KnDoc, KnFolder, KnTree } from './types';

// Walks up or down the folder chain stop here, so a damaged tree (a cycle,
// an absurd depth) never hangs the page.
export const MAX_DEPTH = 64;

// Names compare with the locale's collation: case and accents ignored,
// digit runs by value ("Doc 2" before "Doc 10").
export function nameCollator(locale: string): Intl.Collator {
  return new Intl.Collator(locale, { sensitivity: 'base', numeric: true });
}

// The tree read once into lookups: nodes by id, children per parent (null
// is the top level, also for a missing parent or folder), sorted.
export class TreeIndex {
  readonly folders = new Map<string, KnFolder>();
  readonly docs = new Map<string, KnDoc>();
  readonly childFolders = new Map<string | null, KnFolder[]>();
  readonly childDocs = new Map<string | null, KnDoc[]>();
  private readonly counts = new Map<string | null, number>();
  // Document lists are sorted when first asked for: opening the page
  // shows one folder, not all of them.
  private readonly docsSorted = new Set<string | null>();
  private readonly cmp: Intl.Collator;

  constructor(readonly tree: KnTree, locale: string) {
    const cmp = nameCollator(locale);
    this.cmp = cmp;
    for (const f of tree.folders ?? []) this.folders.set(f.id, f);
    for (const d of tree.documents ?? []) this.docs.set(d.id, d);
    for (const f of this.folders.values()) {
      const parent = this.parentOf(f);
      const list = this.childFolders.get(parent) ?? [];
      list.push(f);
      this.childFolders.set(parent, list);
    }
    for (const d of this.docs.values()) {
      const parent = d.folder_id && this.folders.has(d.folder_id) ? d.folder_id : null;
      const list = this.childDocs.get(parent) ?? [];
      list.push(d);
      this.childDocs.set(parent, list);
    }
    for (const list of this.childFolders.values()) list.sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || cmp.compare(a.name, b.name));
  }

  // The parent as the tree shows it: none when missing or the folder itself.
  parentOf(f: KnFolder): string | null {
    const p = f.parent_id;
    return p && p !== f.id && this.folders.has(p) ? p : null;
  }

  subfolders(id: string | null): KnFolder[] {
    return this.childFolders.get(id) ?? [];
  }

  documentsIn(id: string | null): KnDoc[] {
    const list = this.childDocs.get(id);
    if (!list) return [];
    if (!this.docsSorted.has(id)) {
      list.sort((a, b) => this.cmp.compare(a.name, b.name));
      this.docsSorted.add(id);
    }
    return list;
  }

  // The folder's ancestors from the top down to itself; [] for none.
  path(id: string | null | undefined): KnFolder[] {
    const out: KnFolder[] = [];
    let cur = id ? this.folders.get(id) : undefined;
    const seen = new Set<string>();
    while (cur && out.length < MAX_DEPTH && !seen.has(cur.id)) {
      seen.add(cur.id);
      out.push(cur);
      const p = this.parentOf(cur);
      cur = p ? this.folders.get(p) : undefined;
    }
    return out.reverse();
  }

  // The path's names joined with " / "; "" at the top level.
  location(id: string | null | undefined): string {
    return this.path(id)
      .map((f) => f.name)
      .join(' / ');
  }

  // Every folder beneath (not the folder itself), down to the depth cap.
  descendants(id: string): Set<string> {
    const out = new Set<string>();
    const walk = (pid: string, depth: number) => {
      if (depth >= MAX_DEPTH) return;
      for (const f of this.subfolders(pid)) {
        if (out.has(f.id)) continue;
        out.add(f.id);
        walk(f.id, depth + 1);
      }
    };
    walk(id, 0);
    return out;
  }

  // The documents in the folder and all its subfolders (null: all).
  documentsUnder(id: string | null): KnDoc[] {
    if (id === null) return Array.from(this.docs.values());
    const out = [...this.documentsIn(id)];
    for (const f of this.descendants(id)) out.push(...this.documentsIn(f));
    return out;
  }

  // Counted from the per-folder lists as they are: counting needs no order,
  // and the tree shows a count for every folder on screen.
  docCount(id: string | null): number {
    let n = this.counts.get(id);
    if (n === undefined) {
      if (id === null) n = this.docs.size;
      else {
        n = this.childDocs.get(id)?.length ?? 0;
        for (const f of this.descendants(id)) n += this.childDocs.get(f)?.length ?? 0;
      }
      this.counts.set(id, n);
    }
    return n;
  }

  // Active itself and every folder above active.
  folderActive(id: string | null | undefined): boolean {
    return this.path(id).every((f) => f.active);
  }

  docActive(d: KnDoc): boolean {
    return d.active && this.folderActive(d.folder_id);
  }

  // Every folder depth first in display order, with its depth.
  ordered(): { folder: KnFolder; depth: number }[] {
    const out: { folder: KnFolder; depth: number }[] = [];
    const seen = new Set<string>();
    const walk = (pid: string | null, depth: number) => {
      if (depth >= MAX_DEPTH) return;
      for (const f of this.subfolders(pid)) {
        if (seen.has(f.id)) continue;
        seen.add(f.id);
        out.push({ folder: f, depth });
        walk(f.id, depth + 1);
      }
    };
    walk(null, 0);
    return out;
  }
}
