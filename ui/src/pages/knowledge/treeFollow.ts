import { useEffect, useRef, useState } from 'react';
import { command } from '../../core/api';
import { useEvent } from '../../core/events';
import { changeConcerns, LoadSequence, type DataChanged, type Loaded } from '../../core/loader';
import { hasQueuedSave, watchSaved } from './saveQueue';
import type { DocContent, KnDoc, KnTree } from './types';

// Rows are read again this long after the last change that named them: a
// save is followed by the indexing's start and end, and the burst costs one
// read.
export const ROW_SETTLE_MS = 150;

export interface TreeReads {
  tree: () => Promise<KnTree>;
  row: (id: string) => Promise<KnDoc>;
  saving: (id: string) => boolean;
}

// The knowledge tree kept current. A change naming a document this page
// saved (its own Markdown text) reads that one row again and puts it in
// place: a save, and the indexing it starts, change that row alone. Any
// other change reads the whole tree, several megabytes for a large one.
export class TreeFollow {
  readonly seq: LoadSequence<KnTree>;
  private readonly own = new Set<string>();
  private readonly stale = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | undefined = undefined;
  private reading = false;
  private live = true;

  constructor(
    private readonly reads: TreeReads,
    onChange: () => void,
  ) {
    this.seq = new LoadSequence<KnTree>(onChange);
  }

  load(): void {
    this.live = true;
    void this.seq.run(this.reads.tree);
  }

  // Every other action that changes the tree reads it whole.
  reload = (): void => {
    this.stale.clear();
    void this.seq.refresh(this.reads.tree);
  };

  // A change of the documents, naming one or none.
  changed = (id: unknown): void => {
    if (typeof id === 'string' && this.reads.saving(id)) this.own.add(id);
    if (typeof id !== 'string' || !this.own.has(id) || !this.holds(id)) {
      this.reload();
      return;
    }
    this.stale.add(id);
    this.later();
  };

  // The row a save of this page answered with. While the whole tree is being
  // read the row waits: that answer may be older than the save.
  saved = (doc: KnDoc): void => {
    this.own.add(doc.id);
    if (!this.seq.busy && !this.reading && this.holds(doc.id) && placeable(this.seq.data!, doc)) {
      this.seq.patch((tree) => withRows(tree, [doc]));
    } else {
      this.stale.add(doc.id);
    }
    this.later();
  };

  stop(): void {
    this.live = false;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.seq.stop();
  }

  private holds(id: string): boolean {
    return !!this.seq.data?.documents?.some((d) => d.id === id);
  }

  private later(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.flush();
    }, ROW_SETTLE_MS);
  }

  // Reads the stale rows once nothing else is out for them: no read of the
  // whole tree, no earlier row read, no save of one of them.
  private async flush(): Promise<void> {
    if (!this.live || !this.stale.size) return;
    const ids = Array.from(this.stale);
    if (this.seq.busy || this.reading || ids.some(this.reads.saving)) {
      this.later();
      return;
    }
    this.stale.clear();
    const runs = this.seq.runs;
    this.reading = true;
    let rows: KnDoc[] | null;
    try {
      rows = await Promise.all(ids.map(this.reads.row));
    } catch {
      rows = null;
    } finally {
      this.reading = false;
    }
    // A whole read begun meanwhile holds these rows as they are now.
    if (!this.live || this.seq.runs !== runs) return;
    const tree = this.seq.data;
    if (!rows || !tree || !rows.every((r) => r && r.id && this.holds(r.id) && placeable(tree, r))) {
      this.reload();
      return;
    }
    this.seq.patch((t) => withRows(t, rows));
  }
}

// A row the tree can take as it is: outside the Trash, in the top level or
// a folder the tree lists (a document in a folder in the Trash is left out).
function placeable(tree: KnTree, doc: KnDoc): boolean {
  if (doc.deleted_at) return false;
  return !doc.folder_id || (tree.folders ?? []).some((f) => f.id === doc.folder_id);
}

// The tree with these rows in place of the stored ones, in the same order.
export function withRows(tree: KnTree, rows: KnDoc[]): KnTree {
  const byId = new Map(rows.map((r) => [r.id, r]));
  return { ...tree, documents: (tree.documents ?? []).map((d) => byId.get(d.id) ?? d) };
}

const knowledgeReads: TreeReads = {
  tree: () => command<KnTree>('knowledge_tree'),
  row: (id) => command<DocContent>('doc_content', { id }).then((c) => c.doc),
  saving: hasQueuedSave,
};

export type FollowedTree = Loaded<KnTree> & { changed: (id: unknown) => void };

// The page's tree: read when shown, then followed as above.
export function useKnowledgeTree(reads: TreeReads = knowledgeReads): FollowedTree {
  const [, bump] = useState(0);
  const ref = useRef<TreeFollow | null>(null);
  if (!ref.current) ref.current = new TreeFollow(reads, () => bump((n) => n + 1));
  const follow = ref.current;
  useEffect(() => {
    follow.load();
    const unwatch = watchSaved(follow.saved);
    return () => {
      unwatch();
      follow.stop();
    };
  }, [follow]);
  useEvent('data:changed', (payload) => {
    if (changeConcerns(payload, ['documents'])) follow.changed((payload as DataChanged).id);
  });
  const s = follow.seq;
  return { data: s.data, error: s.error, loading: s.loading, reload: follow.reload, changed: follow.changed };
}
