// What the numbers table shows of a number, and which ways of adding a
// number the connections offer.
import { t } from '../../i18n';
import { countryBadge } from './country';
import type { AgentBrief, PhoneNumber, SipAccount, TelnyxStatus, TwilioStatus, ZadarmaStatus } from './types';

export function shownNumber(n: Pick<PhoneNumber, 'e164'>): string {
  return n.e164 === '*' ? t('numbers.table.anyNumber') : n.e164;
}

export function numberBadge(n: PhoneNumber): string {
  if (n.e164 === '*') return '*';
  return countryBadge(n.e164) ?? (n.provider === 'sip' ? t('numbers.table.sipBadge') : '—');
}

export function connectionText(n: PhoneNumber, accounts: SipAccount[] | undefined): string {
  if (n.provider === 'sip') {
    const a = accounts?.find((x) => x.id === n.sip_account_id);
    return t('numbers.table.viaTrunk', { name: a ? a.label : t('numbers.table.deletedConnection') });
  }
  if (n.provider === 'telnyx') return t('numbers.table.telnyx');
  if (n.provider === 'zadarma') return t('numbers.table.zadarma');
  return n.route === 'sip' ? t('numbers.table.twilioSip') : t('numbers.table.twilioTunnel');
}

export function agentName(id: string, agents: AgentBrief[] | undefined): string {
  if (!agents) return '…';
  const a = agents.find((x) => x.id === id);
  if (!a) return t('numbers.table.deletedAgent');
  return a.status === 'paused' ? t('numbers.table.paused', { name: a.name }) : a.name;
}

export function agentCell(n: PhoneNumber, agents: AgentBrief[] | undefined): { text: string; tone: 'success' | 'danger' | 'neutral'; error: boolean } {
  if (!n.agent_id) return { text: t('numbers.table.noAgent'), tone: 'neutral', error: false };
  const text = agentName(n.agent_id, agents);
  if (n.status === 'active') return { text, tone: 'success', error: false };
  if (n.status === 'error') return { text, tone: 'danger', error: true };
  return { text, tone: 'neutral', error: false };
}

export interface Carriers {
  twilio: TwilioStatus | undefined;
  twilioError: unknown;
  telnyx: TelnyxStatus | undefined;
  zadarma: ZadarmaStatus | undefined;
  accounts: SipAccount[] | undefined;
}

export function generic(accounts: SipAccount[] | undefined): SipAccount[] {
  return (accounts ?? []).filter((a) => a.kind === 'generic');
}

export function zadarmaAccount(accounts: SipAccount[] | undefined): SipAccount | undefined {
  return (accounts ?? []).find((a) => a.kind === 'zadarma');
}

export function hasConnection(c: Carriers): boolean {
  return !!c.twilio?.connected || generic(c.accounts).length > 0 || !!c.telnyx?.connected || !!c.zadarma?.connected;
}

export type AddEntry = { kind: 'twilio' | 'telnyx' | 'zadarma' } | { kind: 'trunk'; account: SipAccount };

export function addEntries(c: Carriers): AddEntry[] {
  const out: AddEntry[] = [];
  if (c.twilio?.connected) out.push({ kind: 'twilio' });
  if (c.telnyx?.connected && c.telnyx.ready) out.push({ kind: 'telnyx' });
  if (c.zadarma?.connected && c.zadarma.api_ok && c.zadarma.ready) out.push({ kind: 'zadarma' });
  const z = zadarmaAccount(c.accounts);
  if (z && c.zadarma?.connected && !c.zadarma.key_masked) out.push({ kind: 'trunk', account: z });
  for (const a of generic(c.accounts)) out.push({ kind: 'trunk', account: a });
  return out;
}

export function addEntryText(e: AddEntry): { label: string; description?: string } {
  if (e.kind === 'trunk') return { label: t('numbers.add.trunk', { name: e.account.label }), description: t('numbers.add.trunkHint') };
  if (e.kind === 'twilio') return { label: t('numbers.add.twilio'), description: t('numbers.add.twilioHint') };
  if (e.kind === 'telnyx') return { label: t('numbers.add.telnyx') };
  return { label: t('numbers.add.zadarma') };
}

export function removeText(n: PhoneNumber): string | null {
  if (n.provider === 'twilio') return t('numbers.remove.twilio');
  if (n.provider === 'telnyx') return t('numbers.remove.telnyx');
  if (n.provider === 'zadarma') return t('numbers.remove.zadarma');
  return null;
}
