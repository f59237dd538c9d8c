// The SIP trunk form: its fields as typed, the defaults of a new trunk, the
// codec order, the save input and the texts of a trunk's row.
import { plural, t } from '../../../i18n';
import type { SipStatus } from '../sipStatus';
import type { SipAccount, SipConfig } from '../types';

export const CODECS = ['g722', 'pcmu', 'pcma'] as const;
export type Codec = (typeof CODECS)[number];
export const CODEC_LABELS: Record<Codec, string> = { g722: 'G.722 (HD)', pcmu: 'PCMU (G.711 μ)', pcma: 'PCMA (G.711 A)' };

// Ticking G.722 puts it first, ticking another appends it, unticking removes it.
export function toggleCodec(list: string[], codec: string, on: boolean): string[] {
  const rest = list.filter((c) => c !== codec);
  if (!on) return rest;
  return codec === 'g722' ? [codec, ...rest] : [...rest, codec];
}

export function codecHint(list: string[]): string {
  return list.length ? list.map((c) => c.toUpperCase()).join(' → ') : t('numbers.trunk.codecNone');
}

export function digitsOnly(text: string): string {
  return text.replace(/\D/g, '');
}

// The form keeps text fields as typed; numbers are read at sending.
export interface TrunkForm {
  label: string;
  enabled: boolean;
  password: string;
  mode: string;
  server: string;
  port: string;
  transport: string;
  username: string;
  auth_username: string;
  realm: string;
  outbound_proxy: string;
  register_expires: string;
  keepalive: boolean;
  keepalive_interval_s: string;
  codecs: string[];
  dtmf_mode: string;
  transfer_mode: string;
  did_source: string;
  did_header: string;
  tls_verify: boolean;
  max_calls: string;
  // The stored members the form doesn't show, sent back unchanged.
  rest: Record<string, unknown>;
}

const SHOWN = new Set([
  'mode', 'server', 'port', 'transport', 'username', 'auth_username', 'realm', 'outbound_proxy', 'register_expires',
  'keepalive', 'keepalive_interval_s', 'codecs', 'dtmf_mode', 'transfer_mode', 'did_source', 'did_header', 'tls_verify', 'max_calls',
]);

const numText = (n: number | null | undefined) => (n === null || n === undefined ? '' : String(n));

export function trunkForm(account: SipAccount | null): TrunkForm {
  const c: Partial<SipConfig> = account?.config ?? {};
  const rest: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(c)) if (!SHOWN.has(k)) rest[k] = v;
  return {
    label: account?.label ?? '',
    enabled: account?.enabled ?? true,
    password: '',
    mode: c.mode ?? 'register',
    server: c.server ?? '',
    port: numText(c.port),
    transport: c.transport ?? 'udp',
    username: c.username ?? '',
    auth_username: c.auth_username ?? '',
    realm: c.realm ?? '',
    outbound_proxy: c.outbound_proxy ?? '',
    register_expires: numText(c.register_expires ?? 600),
    keepalive: c.keepalive ?? true,
    keepalive_interval_s: numText(c.keepalive_interval_s ?? 25),
    codecs: c.codecs ? [...c.codecs] : ['g722', 'pcmu', 'pcma'],
    dtmf_mode: c.dtmf_mode ?? 'rfc4733',
    transfer_mode: c.transfer_mode ?? 'refer',
    did_source: c.did_source ?? 'to',
    did_header: c.did_header ?? '',
    tls_verify: c.tls_verify ?? true,
    max_calls: numText(c.max_calls ?? 4),
    rest,
  };
}

// "rest_twilio" is shown as REFER and kept unless another mode is picked.
export function transferShown(mode: string): string {
  return mode === 'rest_twilio' ? 'refer' : mode;
}

export function defaultPort(transport: string): number {
  return transport === 'tls' ? 5061 : 5060;
}

// Name, server and user filled, a codec chosen, and a password for a new trunk.
export function trunkSendable(f: TrunkForm, exists: boolean): boolean {
  return !!f.label.trim() && !!f.server.trim() && !!f.username.trim() && f.codecs.length > 0 && (exists || f.password !== '');
}

const optional = (s: string) => (s.trim() ? s.trim() : null);
const count = (s: string, blank: number) => (s.trim() ? Number(s) : blank);

export function trunkInput(f: TrunkForm): { label: string; enabled: boolean; config: Record<string, unknown>; password: string | null } {
  return {
    label: f.label.trim(),
    enabled: f.enabled,
    password: f.password === '' ? null : f.password,
    config: {
      ...f.rest,
      mode: f.mode,
      server: f.server.trim(),
      port: f.port.trim() ? Number(f.port) : null,
      transport: f.transport,
      username: f.username.trim(),
      auth_username: optional(f.auth_username),
      realm: optional(f.realm),
      outbound_proxy: optional(f.outbound_proxy),
      register_expires: count(f.register_expires, 0),
      keepalive: f.keepalive,
      keepalive_interval_s: count(f.keepalive_interval_s, 0),
      codecs: f.codecs,
      dtmf_mode: f.dtmf_mode,
      transfer_mode: f.transfer_mode,
      did_source: f.did_source,
      did_header: f.did_source === 'header' ? optional(f.did_header) : null,
      tls_verify: f.tls_verify,
      max_calls: count(f.max_calls, 1),
    },
  };
}

// "sip:{server}:{port} · {TRANSPORT}", for a trunk followed by the user.
export function addressLine(config: Partial<SipConfig>, withUser: boolean): string {
  const transport = config.transport ?? 'udp';
  const line = t('numbers.trunk.rowAddress', {
    server: config.server?.trim() || '—',
    port: config.port ?? defaultPort(transport),
    transport: transport.toUpperCase(),
  });
  return withUser && config.username ? `${line} · ${config.username}` : line;
}

export function statusLine(s: SipStatus | undefined): string {
  if (!s) return '';
  if (s.state === 'error') return s.error || t('numbers.trunk.regError');
  if (s.state !== 'registered') return '';
  const parts: string[] = [];
  if (s.expires_s) parts.push(t('numbers.trunk.renews', { s: Math.round(s.expires_s / 2) }));
  if (s.public_addr) parts.push(t('numbers.trunk.seenAs', { addr: s.public_addr }));
  if (s.active_calls) parts.push(plural('numbers.trunk.activeCalls', s.active_calls));
  if (s.warning) parts.push(s.warning);
  return parts.join(' · ');
}

export type BadgeState = 'off' | 'registered' | 'error' | 'registering';

export function badgeState(enabled: boolean, s: SipStatus | undefined): BadgeState {
  if (!enabled) return 'off';
  if (s?.state === 'registered' || s?.state === 'error' || s?.state === 'registering') return s.state;
  return 'off';
}

// The registration word of a carrier's summary.
export function regText(s: SipStatus | undefined): string {
  if (s?.state === 'registered') return t('numbers.cards.reg.registered');
  if (s?.state === 'registering') return t('numbers.cards.reg.registering');
  if (s?.state === 'error') return s.error || t('numbers.cards.reg.error');
  return t('numbers.cards.reg.stopped');
}

// The result line of a registration test.
export interface TestResult {
  ok: boolean;
  status_code?: number | null;
  message: string;
  expires_s?: number | null;
  public_addr?: string | null;
  elapsed_ms?: number | null;
}

export function testLine(r: TestResult): string {
  const parts = [r.message];
  if (r.public_addr) parts.push(t('numbers.trunk.seenAs', { addr: r.public_addr }));
  if (r.elapsed_ms !== null && r.elapsed_ms !== undefined) parts.push(t('numbers.trunk.ms', { ms: Math.round(r.elapsed_ms) }));
  return parts.join(' · ');
}
