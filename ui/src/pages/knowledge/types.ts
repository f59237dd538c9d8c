// The knowledge records as knowledge_tree, knowledge_stats, trash_list and
// the document commands give them (the members the screens read).

export type DocKind = 'pdf' | 'docx' | 'txt' | 'csv' | 'md' | 'url' | (string & {});
export type DocStatus = 'pending' | 'processing' | 'indexed' | 'empty' | 'error' | (string & {});

export interface KnFolder {
  id: string;
  name: string;
  parent_id: string | null;
  sort: number;
  active: boolean;
  all_agents: boolean;
  description?: string;
  tags?: string[];
  updated_at?: number;
}

export interface KnDoc {
  id: string;
  name: string;
  folder_id: string | null;
  kind: DocKind;
  status: DocStatus;
  error?: string | null;
  active: boolean;
  all_agents: boolean;
  pinned: boolean;
  tags?: string[];
  description?: string;
  size_bytes?: number | null;
  chunk_count?: number;
  source?: string;
  modified_at?: number;
  updated_at?: number;
  deleted_at?: number | null;
}

export interface KnTree {
  folders: KnFolder[];
  documents: KnDoc[];
  trash_count?: number;
  pinned_max_chars?: number;
}

export interface KnStats {
  embedding_model?: string | null;
  documents: number;
  chunks: number;
}

export interface KnProgress {
  doc_id: string;
  status: DocStatus;
  error?: string | null;
  progress?: number | null;
}

export type NodeKind = 'folder' | 'doc';
export interface NodeRef {
  kind: NodeKind;
  id: string;
}

export interface AccessRule {
  kind: NodeKind;
  node_id: string;
  allow: boolean;
}

export interface TrashItem {
  kind: NodeKind;
  id: string;
  name: string;
  doc_kind?: DocKind | null;
  location?: string | null;
  documents?: number | null;
  deleted_at?: number;
  purge_at?: number;
}

export interface DocContent {
  doc: KnDoc;
  text: string;
  editable: boolean;
}

export interface DocVersion {
  id: string;
  created_at: number;
  size_bytes: number;
  preview: string;
}

export interface SearchHit {
  doc_id: string;
  doc_name: string;
  path?: string | null;
  heading?: string | null;
  page?: number | null;
  chunk_idx: number;
  score: number;
  text: string;
}

export const PINNED_MAX_DEFAULT = 6000;

// "folder:{id}" / "doc:{id}", the key of a node in selections and drags.
export function nodeKey(n: NodeRef): string {
  return `${n.kind}:${n.id}`;
}

export function nodeOfKey(key: string): NodeRef | null {
  const i = key.indexOf(':');
  if (i < 0) return null;
  const kind = key.slice(0, i);
  if (kind !== 'folder' && kind !== 'doc') return null;
  return { kind, id: key.slice(i + 1) };
}
