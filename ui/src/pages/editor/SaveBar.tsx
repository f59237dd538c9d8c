import { type RefObject, useLayoutEffect, useRef } from 'react';
import { ActionButton } from '../../blocks/controls';
import { useClearOfPill } from '../../frame/dockRoom';
import { t } from '../../i18n';

// The foot bar of an editor with unsaved changes; it ends before the
// availability pill so that the pill never lies over its buttons. While it
// shows, its height (and a gap) is the root's --save-bar-room: the page
// scrolls a focused control clear of it, and the side column ends above it.
function useRoomKept(bar: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty('--save-bar-room', `${Math.ceil(el.getBoundingClientRect().height) + 8}px`);
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      root.style.removeProperty('--save-bar-room');
    };
  }, [bar]);
}

// Focus in the bar when it goes (its work saved or cancelled) stays where
// the person was: back on the control they came from when it is in view,
// else on the page's content, the page left where it is scrolled.
function useFocusKept(bar: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    let from: HTMLElement | null = null;
    let inside = false;
    const onIn = (e: FocusEvent) => {
      inside = true;
      if (e.relatedTarget instanceof HTMLElement && !el.contains(e.relatedTarget)) from = e.relatedTarget;
    };
    const onOut = (e: FocusEvent) => {
      if (!(e.relatedTarget instanceof Node) || !el.contains(e.relatedTarget)) inside = false;
    };
    el.addEventListener('focusin', onIn);
    el.addEventListener('focusout', onOut);
    return () => {
      el.removeEventListener('focusin', onIn);
      el.removeEventListener('focusout', onOut);
      const active = document.activeElement;
      if (!inside || (active && active !== document.body && !el.contains(active))) return;
      const main = document.getElementById('main-content');
      const box = from?.getBoundingClientRect();
      const view = main?.getBoundingClientRect();
      const seen = !!from && from.isConnected && !(from as HTMLButtonElement).disabled && !!box && !!view &&
        box.height > 0 && box.top >= view.top && box.bottom <= view.bottom;
      (seen ? from : main)?.focus({ preventScroll: true });
    };
  }, [bar]);
}

export function SaveBar({ isNew, saving, saveLabel, onCancel, onSave }: {
  isNew: boolean;
  saving: boolean;
  saveLabel: string;
  onCancel: () => void;
  onSave: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const actions = useRef<HTMLSpanElement>(null);
  // Its buttons side by side, with the bar's own padding and border.
  const marginRight = useClearOfPill(ref, () => {
    const bar = ref.current;
    if (!bar || !actions.current) return 0;
    const style = getComputedStyle(bar);
    const sides = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'] as const;
    return Math.ceil(actions.current.getBoundingClientRect().width + sides.reduce((n, k) => n + parseFloat(style[k] || '0'), 0));
  });
  useRoomKept(ref);
  useFocusKept(ref);
  return (
    <div ref={ref} className="save-bar" role="region" aria-label={t('editor.page.saveBar')} style={marginRight ? { marginRight } : undefined}>
      <span className="save-bar-text">{isNew ? t('editor.page.notSavedYet') : t('editor.page.unsavedText')}</span>
      <span ref={actions} className="save-bar-actions">
        <ActionButton className="button" busy={saving} onClick={onCancel}>
          {isNew ? t('editor.page.discard') : t('common.actions.cancel')}
        </ActionButton>
        <ActionButton className="button button-primary" busy={saving} onClick={onSave}>
          {saveLabel}
        </ActionButton>
      </span>
    </div>
  );
}
