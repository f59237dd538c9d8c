import { useState } from 'react';
import { Confirm } from '../../../blocks/Dialog';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { plural, t } from '../../../i18n';
import { type AfterCallStep, effectsCount } from './runText';

// "Run now" / "Run again": asks first when tools already had effects.
export function useRunAgain(callId: string, steps: readonly AfterCallStep[] | null | undefined, first: boolean) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const effects = effectsCount(steps);
  const run = async () => {
    setBusy(true);
    try {
      await command('after_call_rerun', { call_id: callId });
      toast.success(first ? t('callDetail.run.started') : t('callDetail.run.restarted'));
    } catch (e) {
      toast.error(e, { title: t('callDetail.run.failedAction') });
    } finally {
      setBusy(false);
      setAsking(false);
    }
  };
  const start = () => {
    if (effects > 0) setAsking(true);
    else void run();
  };
  const dialog = (
    <Confirm
      open={asking}
      title={t('callDetail.run.againTitle')}
      message={plural('callDetail.run.againText', effects)}
      confirmLabel={t('callDetail.run.again')}
      busy={busy}
      onConfirm={() => void run()}
      onCancel={() => setAsking(false)}
    />
  );
  return { start, busy, dialog };
}
