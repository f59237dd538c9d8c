// The carriers' published addresses: their consoles, where the keys are,
// Twilio's voice pricing, and Zadarma's two SIP hosts (the same rule as the
// core's: an extension login "digits-digits" registers with the PBX host).
export const LINKS = {
  twilioConsole: 'https://console.twilio.com/',
  twilioPricing: 'https://www.twilio.com/en-us/voice/pricing',
  telnyxKeys: 'https://portal.telnyx.com/#/api-keys',
  zadarmaKeys: 'https://my.zadarma.com/api/',
};

export const ZADARMA_SIP_HOST = 'sip.zadarma.com';
export const ZADARMA_PBX_HOST = 'pbx.zadarma.com';
export const ZADARMA_HOSTS = [ZADARMA_PBX_HOST, ZADARMA_SIP_HOST];

export function isExtensionLogin(login: string): boolean {
  return /^\d+-\d+$/.test(login.trim());
}

export function zadarmaHostFor(login: string): string {
  return isExtensionLogin(login) ? ZADARMA_PBX_HOST : ZADARMA_SIP_HOST;
}
