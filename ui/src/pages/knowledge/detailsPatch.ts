// What the details dialog saves: only the fields that changed.

export interface NodePatch {
  name?: string;
  description?: string;
  tags?: string[];
}

// Split at commas, trimmed, a leading "#" taken off, empty entries dropped.
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim().replace(/^#+/, '').trim())
    .filter(Boolean);
}

export function detailsPatch(
  before: { name: string; description: string; tags: readonly string[] },
  edited: { name: string; description: string; tags: string },
): NodePatch {
  const patch: NodePatch = {};
  const name = edited.name.trim();
  if (name && name !== before.name) patch.name = name;
  const description = edited.description.trim();
  if (description !== (before.description ?? '').trim()) patch.description = description;
  const tags = parseTags(edited.tags);
  if (tags.join('\u0000') !== before.tags.join('\u0000')) patch.tags = tags;
  return patch;
}
