import { useEffect, useMemo, useState } from 'react';
import { errorText } from '../../../core/api';
import { LoadSequence } from '../../../core/loader';

// One list answer at a time, the newest kept.
export function useNewest<T>(op: (() => Promise<T>) | null, key: string): { data: T | null; error: string | null; loading: boolean } {
  const seq = useMemo(() => new LoadSequence<T>(), []);
  const [state, setState] = useState<{ data: T | null; error: string | null; loading: boolean }>({ data: null, error: null, loading: false });
  useEffect(() => {
    if (!op) {
      setState({ data: null, error: null, loading: false });
      return;
    }
    setState({ data: null, error: null, loading: true });
    let live = true;
    void seq.run(op).then(() => {
      if (!live || seq.loading) return;
      setState(seq.error !== undefined ? { data: null, error: errorText(seq.error), loading: false } : { data: seq.data ?? null, error: null, loading: false });
    });
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return state;
}
