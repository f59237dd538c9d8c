import type { TreeIndex } from './treeIndex';
import type { KnDoc, KnFolder } from './types';

// Lower case in the locale, accents removed, trimmed.
export function foldText(text: string, locale: string): string {
  return text.trim().toLocaleLowerCase(locale).normalize('NFD').replace(/\p{M}/gu, '');
}

// Folders and documents whose names (documents: or tags) hold the text, in
// tree order; documents found inside by the content search are added.
export function matchNodes(
  index: TreeIndex,
  query: string,
  locale: string,
  contentHits: readonly string[] = [],
): { folders: KnFolder[]; docs: KnDoc[] } {
  const q = foldText(query, locale);
  if (!q) return { folders: [], docs: [] };
  const has = (s: string) => foldText(s, locale).includes(q);
  const folders = index
    .ordered()
    .map((o) => o.folder)
    .filter((f) => has(f.name));
  const hit = new Set(contentHits);
  const docs: KnDoc[] = [];
  const visit = (id: string | null) => {
    for (const d of index.documentsIn(id)) if (has(d.name) || (d.tags ?? []).some(has) || hit.has(d.id)) docs.push(d);
  };
  visit(null);
  for (const o of index.ordered()) visit(o.folder.id);
  return { folders, docs };
}
