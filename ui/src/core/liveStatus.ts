import { useEffect, useState } from 'react';
import { useAfterTextsChange } from '../i18n';
import { command } from './api';
import { onReconnect } from './connection';
import { useEvent } from './events';

// A record loaded once, again after a change of the interface language (its
// texts are the core's), and replaced by every event of that name.
export function useLiveStatus<T>(name: 'server_status' | 'tunnel_status', event: string, enabled = true): { value: T | null; error: unknown } {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(undefined);
  const [round, setRound] = useState(0);
  useAfterTextsChange(() => setRound((n) => n + 1));
  useEffect(() => onReconnect(() => setRound((n) => n + 1)), []);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    command<T>(name).then(
      (v) => live && setValue(v),
      (e) => live && setError(e),
    );
    return () => {
      live = false;
    };
  }, [name, enabled, round]);
  useEvent<T>(event, (v) => {
    setValue(v);
    setError(undefined);
  });
  return { value, error };
}
