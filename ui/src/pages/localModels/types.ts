import type { CatalogModel } from '../../core/localNames';

export type ModelKind = 'stt' | 'llm' | 'tts' | 'embedding';
export const KINDS: readonly ModelKind[] = ['stt', 'llm', 'tts', 'embedding'];

export type Model = CatalogModel;

export interface ProgressEvent {
  id: string;
  state: 'downloading' | 'verifying' | 'done' | 'cancelled' | 'error' | string;
  downloaded_bytes?: number;
  total_bytes?: number | null;
  error?: string | null;
}

export interface SystemStats {
  cpu?: { brand?: string; usage_pct?: number; physical_cores?: number | null; threads?: number } | null;
  chip?: string | null;
  memory?: { total_bytes?: number; used_bytes?: number } | null;
  disk?: { total_bytes?: number; available_bytes?: number; models_bytes?: number } | null;
  gpu?: { name?: string; cores?: number | null; memory_bytes?: number | null; unified_memory?: boolean } | null;
}

export interface LlmStatus {
  endpoint: string;
  reachable: boolean;
  server: 'ollama' | 'lm_studio' | string | null;
  models: string[];
  error: string | null;
}
