// The live registration state of each SIP connection: it starts from the
// listed status and each `sip:status` event replaces it; a listed status
// replaces the held one only when its `since` is not older.
export interface SipStatus {
  state: string;
  since?: number | null;
  error?: string | null;
  expires_s?: number | null;
  public_addr?: string | null;
  active_calls?: number | null;
  // A note beside the state, worded by the core (a call refused from an unknown address).
  warning?: string | null;
}

export type SipStatuses = Record<string, SipStatus>;

export function mergeListed(held: SipStatuses, listed: { id: string; status?: SipStatus | null }[]): SipStatuses {
  const out: SipStatuses = { ...held };
  for (const a of listed) {
    if (!a.status) continue;
    const mine = held[a.id];
    if (mine && (a.status.since ?? 0) < (mine.since ?? 0)) continue;
    out[a.id] = a.status;
  }
  return out;
}

export function applyEvent(held: SipStatuses, event: { account_id?: unknown; status?: SipStatus | null }): SipStatuses {
  if (typeof event.account_id !== 'string' || !event.status) return held;
  return { ...held, [event.account_id]: event.status };
}
