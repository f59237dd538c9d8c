import { useDeferredValue } from 'react';

// A long list draws its first screen of rows at once and the rest in a
// deferred render, so the rest never holds back the first paint. The first
// screen counts again only when the list's component mounts anew.
export function useFirstRows<T>(list: T[], first: number): T[] {
  return useDeferredValue(list, list.length > first ? list.slice(0, first) : list);
}
