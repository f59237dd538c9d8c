// The Zadarma form: the server follows the login until the user picks one;
// the password may stay empty for a ready connection with the same login.
import type { ZadarmaStatus } from '../types';
import { ZADARMA_HOSTS, zadarmaHostFor } from './links';

export interface ZadarmaForm {
  server: string;
  serverPicked: boolean;
  login: string;
  password: string;
  apiKey: string;
  apiSecret: string;
}

export function zadarmaFormFor(status: ZadarmaStatus | null | undefined): ZadarmaForm {
  const login = status?.sip_login ?? '';
  const saved = status?.registrar ?? '';
  const picked = ZADARMA_HOSTS.includes(saved);
  return { server: picked ? saved : zadarmaHostFor(login), serverPicked: picked, login, password: '', apiKey: '', apiSecret: '' };
}

export function withLogin(f: ZadarmaForm, login: string): ZadarmaForm {
  return { ...f, login, server: f.serverPicked ? f.server : zadarmaHostFor(login) };
}

export function withServer(f: ZadarmaForm, server: string): ZadarmaForm {
  return { ...f, server, serverPicked: true };
}

export function passwordMayStayEmpty(f: ZadarmaForm, status: ZadarmaStatus | null | undefined): boolean {
  return !!status?.connected && !!status.ready && f.login.trim() === (status.sip_login ?? '').trim();
}

// The login filled, the password filled or allowed empty, and the API key
// and secret both filled or both empty.
export function zadarmaSendable(f: ZadarmaForm, status: ZadarmaStatus | null | undefined): boolean {
  if (!f.login.trim()) return false;
  if (!f.password && !passwordMayStayEmpty(f, status)) return false;
  return !f.apiKey.trim() === !f.apiSecret.trim();
}

const orNone = (s: string) => (s.trim() ? s.trim() : null);

export function zadarmaArgs(f: ZadarmaForm): Record<string, string | null> {
  return {
    server: orNone(f.server),
    sip_login: orNone(f.login),
    sip_password: orNone(f.password),
    api_key: orNone(f.apiKey),
    api_secret: orNone(f.apiSecret),
  };
}
