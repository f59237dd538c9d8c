// What the page accepts as new documents and how it names new ones.

export const ACCEPTED_EXTENSIONS = ['pdf', 'docx', 'txt', 'csv', 'md', 'markdown'] as const;

export function isAcceptedFile(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return (ACCEPTED_EXTENSIONS as readonly string[]).includes(name.slice(dot + 1).toLowerCase());
}

export function splitAccepted(paths: readonly string[]): { accepted: string[]; skipped: number } {
  const accepted = paths.filter(isAcceptedFile);
  return { accepted, skipped: paths.length - accepted.length };
}

// The base name when free in the folder, else the numbered one with the
// smallest n from 2 that is free.
export function freeDocName(taken: readonly string[], base: string, numbered: (n: number) => string): string {
  const names = new Set(taken);
  if (!names.has(base)) return base;
  for (let n = 2; ; n++) if (!names.has(numbered(n))) return numbered(n);
}

// A web page address: http:// or https:// then non-space text with a dot.
export function isPageAddress(text: string): boolean {
  return /^https?:\/\/\S*\.\S*$/i.test(text.trim());
}
