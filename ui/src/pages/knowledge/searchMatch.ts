import type { TreeIndex } from './treeIndex';
import type { KnDoc, KnFolder } from './types';

// Lower case in the locale, accents removed, trimmed. Plain ASCII has no
// accents to take apart.
export function foldText(text: string, locale: string): string {
  const lower = text.trim().toLocaleLowerCase(locale);
  return /^[\x00-\x7f]*$/.test(lower) ? lower : lower.normalize('NFD').replace(/\p{M}/gu, '');
}

// Folded names per tree and locale, so a search key folds only the query.
const foldedNames = new WeakMap<TreeIndex, { locale: string; names: Map<string, string> }>();

function nameFolder(index: TreeIndex, locale: string): (name: string) => string {
  let cache = foldedNames.get(index);
  if (!cache || cache.locale !== locale) {
    cache = { locale, names: new Map() };
    foldedNames.set(index, cache);
  }
  const names = cache.names;
  return (name) => {
    let folded = names.get(name);
    if (folded === undefined) {
      folded = foldText(name, locale);
      names.set(name, folded);
    }
    return folded;
  };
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
  const fold = nameFolder(index, locale);
  const has = (s: string) => fold(s).includes(q);
  const ordered = index.ordered();
  const folders = ordered.map((o) => o.folder).filter((f) => has(f.name));
  const hit = new Set(contentHits);
  const docs: KnDoc[] = [];
  const visit = (id: string | null) => {
    for (const d of index.documentsIn(id)) if (has(d.name) || (d.tags ?? []).some(has) || hit.has(d.id)) docs.push(d);
  };
  visit(null);
  for (const o of ordered) visit(o.folder.id);
  return { folders, docs };
}
