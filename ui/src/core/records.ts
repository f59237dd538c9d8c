// The agent as the core stores and edits it. Only the members the screens
// read are named; every record keeps the others as they came, so a member
// no screen shows goes back to the core unchanged.

export type StageKind = 'local' | 'cloud';
export type EngineMode = 'hybrid' | 'local' | 'cloud';
export type AgentStatus = 'active' | 'paused';
export type OpeningMode = 'generated' | 'fixed' | 'caller_first';
export type AgentLanguageCode = 'ro-RO' | 'en-US' | 'it-IT' | 'es-ES' | 'auto' | (string & {});

interface Open {
  [member: string]: unknown;
}

export interface StageConfig extends Open {
  kind: StageKind;
  provider: string;
  model: string;
  voice?: string | null;
}

export interface CallerMemory extends Open {
  enabled: boolean;
  window_hours: number;
  scope: 'agent' | 'all';
  max_calls: number;
}

export interface ConversationTuning extends Open {
  greeting_barge: 'always' | 'after_start' | 'never';
  fillers_for_tools: boolean;
  fillers_for_replies: boolean;
  filler_after_ms: number;
  filler_phrases: string[];
  tool_filler_phrases: string[];
  typing_sound: boolean;
  dictation_patience: 'normal' | 'high' | 'off';
}

export interface AgentAdvanced extends Open {
  vad_sensitivity: number;
  vad_custom: boolean;
  max_duration_s: number;
  silence_timeout_s: number;
  goodbye_message: string;
  interruptible: boolean;
  caller_speaks_first: boolean;
  agent_can_hangup: boolean;
  transfer_enabled: boolean;
  transfer_number: string | null;
  voicemail_detection: boolean;
  dtmf_enabled: boolean;
  response_delay: boolean;
  inactivity_prompt: boolean;
  noise_reduction: boolean;
  ambient_sound: string | null;
  opening: OpeningMode | null;
  greeting_morning_until: string;
  greeting_day_until: string;
  caller_memory: CallerMemory;
  inactivity_after_s: number;
  llm_temperature: number;
  conversation: ConversationTuning;
  hangup_when: string;
  closing_phrases: string[];
}

export interface AgentPrivacy extends Open {
  record: boolean;
  retention_days: number | null;
  no_personal_data: boolean;
  dnc_detection: boolean;
  redact_sensitive: boolean;
}

export interface AgentWebhooks extends Open {
  pre_call_url: string | null;
  post_call_url: string | null;
}

export interface AfterCall extends Open {
  enabled: boolean;
  instructions: string;
}

// `AgentInput`: what agent_create / agent_update take and agent_blank gives.
export interface AgentInput extends Open {
  name: string;
  description: string;
  status: AgentStatus;
  color: string;
  first_message: string;
  prompt: string;
  language: AgentLanguageCode;
  stt: StageConfig;
  llm: StageConfig;
  tts: StageConfig;
  tools: Open[];
  webhooks: AgentWebhooks;
  advanced: AgentAdvanced;
  privacy: AgentPrivacy;
  after_call: AfterCall;
}

// A stored agent (agent_get, agent_list, agent_update): the input's members
// beside its id, engine mode and times.
export interface AgentRecord extends AgentInput {
  id: string;
  mode: EngineMode;
  created_at: number;
  updated_at: number;
}

// The stored agent's own members, without what only the store writes.
export function agentInputOf(record: AgentRecord | AgentInput): AgentInput {
  const { id: _id, mode: _mode, created_at: _c, updated_at: _u, ...input } = record as AgentRecord;
  return input as AgentInput;
}

// A telephone number as number_list gives it (the members screens read).
export interface NumberRecord extends Open {
  id: number | string;
  e164: string;
  agent_id: string | null;
}

// An entry of agent_templates.
export interface AgentTemplate extends Open {
  id: string;
  name: string;
  description: string;
}
