import { useLayoutEffect, useRef } from 'react';
import { insertAt } from './opening';

type TextControl = HTMLInputElement | HTMLTextAreaElement;

// Inserting into a text field at its selection: once the field has had a
// cursor its selection counts (the field keeps it when a menu takes the
// focus); without one the text is appended. The cursor lands right after
// the inserted text.
export function useInsertion<E extends TextControl>(value: string, setValue: (v: string) => void) {
  const ref = useRef<E>(null);
  const hadCursor = useRef(false);
  const pendingCursor = useRef<number | null>(null);

  const onFocus = () => {
    hadCursor.current = true;
  };

  useLayoutEffect(() => {
    const c = pendingCursor.current;
    const el = ref.current;
    if (c === null || !el) return;
    pendingCursor.current = null;
    el.focus();
    el.setSelectionRange(c, c);
  });

  const insert = (text: string) => {
    const el = ref.current;
    const has = hadCursor.current && !!el;
    const next = insertAt(value, text, has ? el!.selectionStart : null, has ? el!.selectionEnd : null);
    pendingCursor.current = next.cursor;
    setValue(next.value);
  };

  return { ref, onFocus, insert };
}
