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

export type { SystemStats } from '../../core/systemStats';

export interface LlmStatus {
  endpoint: string;
  reachable: boolean;
  server: 'ollama' | 'lm_studio' | string | null;
  models: string[];
  error: string | null;
}
