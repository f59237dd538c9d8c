// The records of the providers page as the core sends them.
export type Role = 'llm' | 'stt' | 'tts';
export const ROLES: readonly Role[] = ['llm', 'stt', 'tts'];

export interface Provider {
  id: string;
  name: string;
  description: string;
  group: 'llm' | 'voice' | 'noise' | 'local' | string;
  auth: 'api_key' | 'chatgpt' | 'none' | string;
  configured: boolean;
  masked_key: string | null;
  region: string | null;
  key_url: string | null;
  used_by_agents: number;
  coming_soon: boolean;
  capabilities: Partial<Record<Role, boolean>>;
  without_romanian: Role[];
  // The last test of the key stored now, kept by the core: none when the
  // key was never tested here (a key stored or imported since).
  last_test?: StoredTest | null;
}

// Its line (a passed test's detail, a failed one's error) in each interface
// language, in the order of LANGS.
export interface StoredTest {
  passed: boolean;
  latency_ms: number;
  at_ms: number;
  texts: string[];
}

export type ChatGptState = 'signed_out' | 'pending' | 'connected' | 'not_enabled' | 'reconnect_required';

export interface ChatGptStatus {
  state: ChatGptState | string;
  email: string | null;
  plan: string | null;
  session_expires_at: number | null;
  login_url: string | null;
  usage_url: string | null;
  message: string | null;
  has_registration: boolean;
}

// A passed test keeps what the core answered (its detail in each interface
// language, the time taken); the line is worded when shown, so that it
// follows a change of language.
// A failed one keeps its error in each language too, when the core sent
// them. A test running keeps the one before it, which the badge still tells.
export type DoneTest =
  | { state: 'ok'; detail: string; details?: readonly string[]; ms: number }
  | { state: 'error'; text: string; texts?: readonly string[] };
export type TestState = { state: 'idle' } | { state: 'testing'; before?: DoneTest } | DoneTest;
