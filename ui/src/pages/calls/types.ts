// The call records as the call commands send them.
export type CallStatus = 'live' | 'resolved' | 'transferred' | 'error' | 'hangup';
export type CallOutcome = 'achieved' | 'partial' | 'not_achieved' | 'no_conversation';
export type CallSource = 'twilio' | 'sip' | 'test_voice' | 'test_chat';
export type EngineMode = 'hybrid' | 'local' | 'cloud';

export interface EndReason {
  kind: string;
  detail?: string | null;
}

export interface ExtractedField {
  key: string;
  label?: string | null;
  value: string;
}

export interface WebhookStatus {
  ok: boolean;
  status_code?: number | null;
  latency_ms?: number | null;
  error?: string | null;
}

export interface StageSwitch {
  stage: string;
  cause: string;
  to: string;
  at_ms?: number | null;
  ms?: number | null;
}

export interface CallLatency {
  stt_ms?: number | null;
  llm_ms?: number | null;
  tts_ms?: number | null;
  switches?: StageSwitch[] | null;
}

export interface EngineStage {
  provider?: string | null;
  model?: string | null;
  kind?: string | null;
}

export interface CallClock {
  local_time: string;
  local_date: string;
  timezone: string;
  source: 'auto' | 'chosen' | 'fallback';
  greeting: string;
  morning_until: string;
  day_until: string;
}

export interface CallRecord {
  id: string;
  agent_id?: string | null;
  agent_name?: string | null;
  source: CallSource;
  direction?: string | null;
  from_number?: string | null;
  to_number?: string | null;
  status: CallStatus;
  mode?: EngineMode | null;
  engine?: { stt?: EngineStage | null; llm?: EngineStage | null; tts?: EngineStage | null } | null;
  started_at: number;
  ended_at?: number | null;
  duration_ms?: number | null;
  cost_usd?: number | null;
  recording_path?: string | null;
  summary?: string | null;
  extracted?: ExtractedField[] | null;
  error?: string | null;
  latency?: CallLatency | null;
  webhook_status?: WebhookStatus | null;
  trunk?: string | null;
  end_reason?: EndReason | null;
  forwarded_from?: string | null;
  after_call_failed?: boolean | null;
  clock?: CallClock | null;
  outcome?: CallOutcome | null;
  outcome_reason?: string | null;
}

export interface CallFilter {
  query?: string | null;
  agent_id?: string | null;
  status?: string | null;
  outcome?: string | null;
  mode?: string | null;
  from_ms?: number | null;
  to_ms?: number | null;
  finished?: boolean | null;
  tests?: 'exclude' | 'only' | null;
  page?: number;
  page_size?: number;
}

export interface Page<T> {
  items: T[];
  total: number;
  page?: number;
  page_size?: number;
}

export interface CallGroup {
  last: CallRecord;
  name?: string | null;
  calls: number;
  calls_total: number;
  duration_ms?: number | null;
  agents: string[];
  live: boolean;
  has_recording: boolean;
  forwarded: boolean;
  after_call_failed: boolean;
  grouped: boolean;
}

export interface CallGroups extends Page<CallGroup> {
  calls: number;
}

export interface CallerInfo {
  grouped: boolean;
  seq: number;
  total: number;
  previous_at?: number | null;
}

export interface TurnMeta {
  tool_name?: string | null;
  tool_args?: string | null;
  tool_result?: string | null;
  tool_ok?: boolean | null;
  interrupted?: boolean | null;
}

export interface CallTurn {
  idx: number;
  role: 'agent' | 'caller' | 'tool';
  text: string;
  at_ms: number;
  meta?: TurnMeta | null;
}

export type CallSelection =
  | { kind: 'ids'; ids: string[] }
  | { kind: 'filter'; filter: CallFilter }
  | { kind: 'callers'; call_ids: string[]; filter: CallFilter };

export interface CallDeletePreview {
  calls: number;
  tests: number;
  recordings: number;
  recording_bytes: number;
  live_skipped: number;
  people: number;
}

export interface CallDeleteResult {
  deleted: number;
  live_skipped: number;
  recordings_removed: number;
  bytes_freed: number;
}

export interface CallerHistory {
  number?: string | null;
  source: CallSource;
  name?: string | null;
  grouped: boolean;
  calls_total: number;
  first_at?: number | null;
  last_at?: number | null;
  calls: Page<CallRecord>;
}

export interface AgentSummary {
  id: string;
  name: string;
}
