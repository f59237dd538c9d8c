// What the pieces of the numbers page share: the loaded lists and statuses,
// the live SIP states, and the page's ways to open its dialogs.
import type { SipStatuses } from './sipStatus';
import type { AgentBrief, CarrierId, PhoneNumber, SipAccount, TelnyxStatus, TwilioSipStatus, TwilioStatus, ZadarmaStatus } from './types';

export interface Loaded<T> {
  data: T | undefined;
  error: unknown;
  reload: () => void;
}

export interface NumbersWorld {
  numbers: PhoneNumber[];
  agents: AgentBrief[] | undefined;
  accounts: SipAccount[] | undefined;
  sip: SipStatuses;
  twilio: Loaded<TwilioStatus>;
  telnyx: Loaded<TelnyxStatus>;
  zadarma: Loaded<ZadarmaStatus>;
  twilioSip: Loaded<TwilioSipStatus>;
  reloadLists: () => void;
  openConnect: (form?: CarrierId) => void;
  openImport: (carrier: CarrierId) => void;
  openTrunk: (account: SipAccount | null) => void;
  openDid: (account: SipAccount) => void;
  deleteTrunk: (account: SipAccount) => void;
}

export const sipReady = (w: NumbersWorld) => !!w.twilioSip.data?.ready;
