import { command } from '../../core/api';
import type { KnDoc } from './types';

// Saves of one document run one after another, also across closing and
// reopening the editor: each waits until the previous one has settled.
// The entry goes when the last queued save settles.
const tails = new Map<string, Promise<void>>();

export function queueSave<T>(docId: string, op: () => Promise<T>): Promise<T> {
  const before = tails.get(docId) ?? Promise.resolve();
  const run = before.then(op);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  tails.set(docId, tail);
  void tail.then(() => {
    if (tails.get(docId) === tail) tails.delete(docId);
  });
  return run;
}

// Whoever keeps a copy of the documents' rows hears each row a save answers
// with, while that save still holds its place in the queue.
const watchers = new Set<(doc: KnDoc) => void>();

export function watchSaved(watcher: (doc: KnDoc) => void): () => void {
  watchers.add(watcher);
  return () => void watchers.delete(watcher);
}

// Saves the document's text in its turn; the answer is its stored row.
export function saveDocument(docId: string, content: string, manual: boolean): Promise<KnDoc> {
  return queueSave(docId, async () => {
    const doc = await command<KnDoc>('doc_save', { id: docId, content, manual });
    if (doc && typeof doc === 'object' && doc.id === docId) {
      for (const watcher of Array.from(watchers)) watcher(doc);
    }
    return doc;
  });
}

export function hasQueuedSave(docId: string): boolean {
  return tails.has(docId);
}

// Resolves once no save of the document is queued or running.
export async function drainSaves(docId: string): Promise<void> {
  for (let tail = tails.get(docId); tail; tail = tails.get(docId)) await tail;
}

export function resetSaveQueueForTests(): void {
  tails.clear();
  watchers.clear();
}
