// The records the numbers page reads, as the core's commands give them.
import type { Schedule } from './schedule';
import type { SipStatus } from './sipStatus';
import type { StepReport } from './stepReport';

export type Provider = 'twilio' | 'telnyx' | 'zadarma' | 'sip';

export interface ForwardRule {
  from: string;
  agent_id: string | null;
}

export interface ForwardRules {
  rules: ForwardRule[];
  unknown_agent_id: string | null;
}

export interface PhoneNumber {
  id: string;
  e164: string;
  label: string;
  provider: Provider | string;
  route: 'sip' | 'stream' | string;
  agent_id: string | null;
  status: string;
  schedule: Schedule;
  fallback_number: string | null;
  forward_rules: ForwardRules;
  sip_account_id: string | null;
  last_forwarded_from?: string | null;
  last_forwarded_at?: number | null;
  [member: string]: unknown;
}

export interface SipConfig {
  mode: string;
  server: string;
  port: number | null;
  transport: string;
  username: string;
  auth_username: string | null;
  realm: string | null;
  outbound_proxy: string | null;
  register_expires: number;
  keepalive: boolean;
  keepalive_interval_s: number;
  codecs: string[];
  dtmf_mode: string;
  transfer_mode: string;
  did_source: string;
  did_header: string | null;
  tls_verify: boolean;
  max_calls: number;
  twilio_edge?: string | null;
  [member: string]: unknown;
}

export interface SipAccount {
  id: string;
  kind: string;
  label: string;
  enabled: boolean;
  number_count: number;
  config: SipConfig;
  password_masked: string | null;
  status?: SipStatus | null;
}

export interface TwilioStatus {
  connected: boolean;
  friendly_name?: string | null;
  account_sid_masked?: string | null;
  error?: string | null;
  rejected?: boolean;
}

export interface TelnyxStatus {
  connected: boolean;
  ready: boolean;
  key_masked?: string | null;
  registrar?: string | null;
  account_id?: string | null;
  error?: string | null;
  rejected?: boolean;
}

export interface ZadarmaStatus extends TelnyxStatus {
  api_ok: boolean;
  sip_login?: string | null;
  extension?: boolean;
}

export interface TwilioSipStatus {
  ready: boolean;
  account: SipAccount | null;
  last_report: StepReport | null;
  function_outdated: boolean;
}

export interface AgentBrief {
  id: string;
  name: string;
  status: string;
}

export type CarrierId = 'twilio' | 'telnyx' | 'zadarma';
