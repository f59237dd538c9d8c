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

export function hasQueuedSave(docId: string): boolean {
  return tails.has(docId);
}

// Resolves once no save of the document is queued or running.
export async function drainSaves(docId: string): Promise<void> {
  for (let tail = tails.get(docId); tail; tail = tails.get(docId)) await tail;
}

export function resetSaveQueueForTests(): void {
  tails.clear();
}
