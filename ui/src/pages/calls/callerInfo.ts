import { useEffect, useState } from 'react';
import { command } from '../../core/api';
import { useLoader } from '../../core/loader';
import type { CallerInfo } from './types';

// The repeat-caller facts of the calls shown: nothing is asked for no ids;
// again when the calls change.
export function useCallerInfo(ids: readonly string[]): Record<string, CallerInfo> {
  const key = ids.join(',');
  const loaded = useLoader<Record<string, CallerInfo>>(
    () => (ids.length ? command<Record<string, CallerInfo>>('call_caller_info', { ids: [...ids] }) : Promise.resolve({})),
    [key],
    ['calls'],
  );
  const [last, setLast] = useState<Record<string, CallerInfo>>({});
  useEffect(() => {
    if (loaded.data) setLast(loaded.data);
  }, [loaded.data]);
  return loaded.data ?? last;
}
