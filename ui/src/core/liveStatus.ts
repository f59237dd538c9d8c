import { useEffect, useState } from 'react';
import { command } from './api';
import { useEvent } from './events';

// A record loaded once and then replaced by every event of that name.
export function useLiveStatus<T>(name: 'server_status' | 'tunnel_status', event: string, enabled = true): { value: T | null; error: unknown } {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(undefined);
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
  }, [name, enabled]);
  useEvent<T>(event, (v) => {
    setValue(v);
    setError(undefined);
  });
  return { value, error };
}
