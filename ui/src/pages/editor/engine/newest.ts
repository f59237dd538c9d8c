import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../../core/api';
import { LoadSequence } from '../../../core/loader';
import { useTextsKey } from '../../../i18n';

// One list answer at a time, the newest kept. A change of the interface
// language asks again (the core words descriptions in it), keeping the list
// shown until the answer.
export function useNewest<T>(op: (() => Promise<T>) | null, key: string): { data: T | null; error: string | null; loading: boolean } {
  const seq = useMemo(() => new LoadSequence<T>(), []);
  const [state, setState] = useState<{ data: T | null; error: string | null; loading: boolean }>({ data: null, error: null, loading: false });
  const texts = useTextsKey();
  const asked = useRef<string | null>(null);
  useEffect(() => {
    if (!op) {
      setState({ data: null, error: null, loading: false });
      asked.current = null;
      return;
    }
    const again = asked.current === key;
    asked.current = key;
    if (!again) setState({ data: null, error: null, loading: true });
    let live = true;
    void seq.run(op).then(() => {
      if (!live || seq.loading) return;
      setState(seq.error !== undefined ? { data: null, error: errorText(seq.error), loading: false } : { data: seq.data ?? null, error: null, loading: false });
    });
    return () => {
      live = false;
    };
  }, [key, texts]); // eslint-disable-line react-hooks/exhaustive-deps
  return state;
}
