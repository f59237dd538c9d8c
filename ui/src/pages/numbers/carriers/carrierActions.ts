import { useState } from 'react';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { t } from '../../../i18n';
import { reportFailure, type StepReport } from '../stepReport';

// A Telnyx or Zadarma disconnect: all steps ok, a report with a failed step
// (its detail titled as a partial disconnect), or a failed command.
export async function disconnectCarrier(carrier: 'telnyx' | 'zadarma'): Promise<void> {
  const done = carrier === 'telnyx' ? 'numbers.cards.telnyxDisconnected' : 'numbers.cards.zadarmaDisconnected';
  const partly = carrier === 'telnyx' ? 'numbers.cards.telnyxPartly' : 'numbers.cards.zadarmaPartly';
  try {
    const report = await command<StepReport>(carrier === 'telnyx' ? 'telnyx_disconnect' : 'zadarma_disconnect');
    if (report.ok) toast.success(t(done));
    else toast.error(reportFailure(report, t('numbers.cards.disconnectFallback')), { title: t(partly) });
  } catch (e) {
    toast.error(e, { title: t('numbers.cards.disconnectFallback') });
  }
}

// "Reconnect": the saved Telnyx key or Zadarma details set up again.
export async function reconnectCarrier(carrier: 'telnyx' | 'zadarma'): Promise<void> {
  try {
    if (carrier === 'telnyx') await command('telnyx_connect', { api_key: null });
    else await command('zadarma_connect', { server: null, sip_login: null, sip_password: null, api_key: null, api_secret: null });
    toast.success(t(carrier === 'telnyx' ? 'numbers.cards.telnyxReconnected' : 'numbers.cards.zadarmaReconnected'));
  } catch (e) {
    toast.error(e, { title: t(carrier === 'telnyx' ? 'numbers.cards.telnyxReconnectFailed' : 'numbers.cards.zadarmaReconnectFailed') });
  }
}

// The card's disconnect confirmation and reconnect, with the status and
// lists reloaded after each.
export function useCarrierActions(carrier: 'telnyx' | 'zadarma', reloadStatus: () => void, reloadLists: () => void) {
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const reload = () => {
    reloadStatus();
    reloadLists();
  };
  return {
    confirming,
    busy,
    ask: () => setConfirming(true),
    cancel: () => setConfirming(false),
    reconnect: () => void reconnectCarrier(carrier).then(reload),
    disconnect: async () => {
      setBusy(true);
      await disconnectCarrier(carrier);
      setBusy(false);
      setConfirming(false);
      reload();
    },
  };
}

// Reloads a status, then the numbers; for "Retry now".
export function retryCarrier(reloadStatus: () => void, reloadLists: () => void): Promise<void> {
  reloadStatus();
  reloadLists();
  return Promise.resolve();
}
