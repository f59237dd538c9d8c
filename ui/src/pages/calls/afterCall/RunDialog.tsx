import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { t } from '../../../i18n';
import type { AfterCallRunDetail } from './runText';
import { RunView } from './RunView';

export const RELOAD_DELAY_MS = 150;

interface Progress {
  agent_id?: string;
  item?: { call_id?: string; run?: number | null };
}

// One stored run, loaded for a call and run and reloaded shortly after its
// progress events (several at once giving one reload); nothing is loaded
// without a call.
export function useRunDetail(callId: string | undefined, run: number | undefined) {
  const [loaded, setLoaded] = useState<AfterCallRunDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const timer = useRef<number | undefined>(undefined);

  const load = () => {
    if (!callId || run === undefined) return;
    const mine = ++seq.current;
    command<AfterCallRunDetail>('after_call_run', { call_id: callId, run }).then(
      (d) => {
        if (mine !== seq.current) return;
        setLoaded(d);
        setError(null);
      },
      (e) => mine === seq.current && setError(errorText(e)),
    );
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(load, [callId, run]);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  useEvent<Progress>('after_call:progress', (p) => {
    if (!callId || !p?.item || p.item.call_id !== callId || p.item.run !== run) return;
    if (timer.current !== undefined) return;
    timer.current = window.setTimeout(() => {
      timer.current = undefined;
      load();
    }, RELOAD_DELAY_MS);
  });
  return { loaded, error };
}

// The full record of one run, or a trial's detail shown as given.
export function RunDialog({ callId, run, detail, fromCall, onClose }: {
  callId?: string; run?: number; detail?: AfterCallRunDetail; fromCall?: boolean; onClose: () => void;
}) {
  const { loaded, error } = useRunDetail(detail ? undefined : callId, detail ? undefined : run);

  const shown = detail ?? loaded;
  const trial = !!detail;
  return (
    <Dialog open title={trial ? t('callDetail.run.dialogTrial') : t('callDetail.run.dialogTitle')} width={820} onClose={onClose}>
      {shown ? (
        <RunView detail={shown} trial={trial} fromCall={!!fromCall} onOpenCall={onClose} />
      ) : error ? (
        <p className="row-error" role="alert">{error}</p>
      ) : (
        <p className="muted"><Spinner /> {t('common.state.loading')}</p>
      )}
    </Dialog>
  );
}
