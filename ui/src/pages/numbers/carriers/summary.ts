// The summary lines of the carrier cards.
import { plural, t } from '../../../i18n';
import type { TelnyxStatus, ZadarmaStatus } from '../types';

export type Tone = 'ok' | 'warning' | 'error' | 'muted';

export interface TwilioFacts {
  sipReady: boolean;
  regState: string | undefined;
  reg: string;
  numbers: number;
  onTunnel: number;
}

export function twilioSummary(f: TwilioFacts): { text: string; tone: Tone } {
  if (f.sipReady) {
    const tone: Tone = f.regState === 'registered' ? 'ok' : f.regState === 'error' ? 'error' : 'warning';
    const text = f.onTunnel
      ? t('numbers.cards.overSipExtra', { reg: f.reg, extra: plural('numbers.cards.onTunnel', f.onTunnel) })
      : t('numbers.cards.overSip', { reg: f.reg });
    return { text, tone };
  }
  if (f.onTunnel) return { text: t('numbers.cards.tunnelStreams'), tone: 'muted' };
  if (!f.numbers) return { text: t('numbers.cards.importFirst'), tone: 'muted' };
  return { text: t('numbers.cards.chooseHow'), tone: 'warning' };
}

export function telnyxSummary(s: TelnyxStatus, numbers: number, reg: string): { text: string; tone: Tone } {
  if (!s.ready) return { text: t('numbers.cards.telnyxNotReady'), tone: 'error' };
  if (!numbers) return { text: t('numbers.cards.telnyxImport'), tone: 'muted' };
  return { text: t('numbers.cards.overSip', { reg }), tone: 'ok' };
}

export function zadarmaSummary(s: ZadarmaStatus, numbers: number, reg: string): { text: string; tone: Tone } {
  if (!s.ready) return { text: t('numbers.cards.zadarmaNotReady'), tone: 'error' };
  if (!numbers) return { text: t(s.key_masked ? 'numbers.cards.zadarmaImport' : 'numbers.cards.zadarmaAdd'), tone: 'muted' };
  return { text: t('numbers.cards.overSip', { reg }), tone: 'ok' };
}
