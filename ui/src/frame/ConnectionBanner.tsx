import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { Dialog } from '../blocks/Dialog';
import { setBannerUp } from '../blocks/dialogStack';
import { leaveWaitingCommands, reopenAt, useBannerShown, useConnection, useWaitingCommands } from '../core/connection';
import { leaveDecided, unsavedDraft, useHasUnsaved } from '../core/unsaved';
import { formatDate, rich, t } from '../i18n';

// Browser mode's word when the program doesn't answer the page: at once
// when the connection goes, with what to do. A program started again has
// a new address (its key changes at each start, its port too unless it was
// fixed): the page says where it is and takes it pasted here, keeping what
// it shows. The banner takes its own room at the top of the page.
// The room the banner takes at the top, for what is placed over the page
// (the notices, a dialog's overlay) to come below it. The page moves down by
// as much: the focused control is brought back into view (clear of a save
// bar at the foot).
function keepFocusInView() {
  const el = document.activeElement;
  if (el instanceof HTMLElement && el.closest('main')) el.scrollIntoView?.({ block: 'nearest' });
}

function useBannerRoom() {
  const seen = useRef<ResizeObserver | null>(null);
  return useCallback((el: HTMLElement | null) => {
    seen.current?.disconnect();
    seen.current = null;
    const root = document.documentElement.style;
    if (!el) {
      root.removeProperty('--banner-room');
      return;
    }
    const measure = () => {
      root.setProperty('--banner-room', `${Math.ceil(el.getBoundingClientRect().bottom)}px`);
      keepFocusInView();
    };
    measure();
    if (typeof ResizeObserver === 'function') {
      seen.current = new ResizeObserver(measure);
      seen.current.observe(el);
    }
  }, []);
}

export function ConnectionBanner() {
  const { state, since } = useConnection();
  const room = useBannerRoom();
  const waiting = useWaitingCommands();
  const unsaved = useHasUnsaved();
  const shown = useBannerShown();
  useEffect(() => setBannerUp(shown), [shown]);
  const down = state === 'lost' || state === 'restarted' || state === 'keyless';
  if (!down && state !== 'silent') return waiting > 0 ? <WaitingNotice room={room} /> : null;
  const time = since === null ? '' : formatDate(since, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  // The port may change at each start: the hint shows none.
  const printed = 'Corvane: http://127.0.0.1:…/#t=…';
  // With unsaved work the new address is pasted here, not opened: the line
  // says only that.
  const keep = state === 'lost' && unsaved;
  const address = state === 'lost' ? (keep ? 'lostAddressKeep' : 'lostAddress') : state === 'keyless' ? 'keylessAddress' : 'newAddress';
  return (
    <section ref={room} className="connection-banner card" role="alert" aria-labelledby="connection-title" data-state={state} data-above-dialogs="">
      <h2 id="connection-title">{t(`layout.connection.${state}.title`)}</h2>
      <p>{t(`layout.connection.${state}.body`, { time })}</p>
      {down ? (
        <>
          {/* At another port the new address is a page of its own: opened
              from the address bar, it starts without what wasn't saved here. */}
          {keep ? <p className="connection-keep">{t('layout.connection.keepHint')}</p> : null}
          <p>{rich(t(`layout.connection.${address}`), { printed: <code className="mono">{printed}</code> })}</p>
          <ReopenForm keyless={state === 'keyless'} />
        </>
      ) : null}
      {waiting > 0 ? <WaitingLine /> : null}
    </section>
  );
}

// Commands that have waited long for their answer: said, and they can be
// left (each then ends with an error saying so).
function WaitingLine() {
  return (
    <div className="connection-waiting">
      <p>{t('layout.connection.waiting')}</p>
      <button type="button" className="button" onClick={leaveWaitingCommands}>
        {t('layout.connection.leave')}
      </button>
    </div>
  );
}

function WaitingNotice({ room }: { room: (el: HTMLElement | null) => void }) {
  return (
    <section ref={room} className="connection-banner card" role="status" data-state="waiting" data-above-dialogs="">
      <WaitingLine />
    </section>
  );
}

function leavesThisPage(address: string): boolean {
  try {
    return new URL(address.trim()).origin !== window.location.origin;
  } catch {
    return false;
  }
}

function ReopenForm({ keyless }: { keyless: boolean }) {
  const id = useId();
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState(false);
  // An address at another port opens a page of its own: unsaved work here
  // is asked about first.
  const [leaving, setLeaving] = useState<{ address: string; draft: string } | null>(null);
  const go = (value: string, draft?: string) => {
    const away = leavesThisPage(value);
    if (away) leaveDecided();
    setBusy(true);
    setRefused(false);
    void reopenAt(value, draft).then((ok) => {
      if (away && !ok) leaveDecided(false);
      setBusy(false);
      setRefused(!ok);
      if (ok) setAddress('');
    });
  };
  const reopen = (value: string) => {
    if (busy || !value.trim()) return;
    const draft = leavesThisPage(value) ? unsavedDraft() : null;
    if (draft !== null) {
      setLeaving({ address: value, draft });
      return;
    }
    go(value);
  };
  return (
    <form
      className="connection-reopen"
      onSubmit={(e) => {
        e.preventDefault();
        reopen(address);
      }}
    >
      <label htmlFor={id}>{t(keyless ? 'layout.connection.printedAddress' : 'layout.connection.paste')}</label>
      <div className="connection-reopen-row">
        <input
          id={id}
          className="input mono"
          value={address}
          placeholder="http://127.0.0.1:…/#t=…"
          autoComplete="off"
          spellCheck={false}
          aria-invalid={refused || undefined}
          aria-describedby={refused ? `${id}-refused` : undefined}
          onChange={(e) => {
            setAddress(e.target.value);
            setRefused(false);
          }}
          // A whole address pasted in reopens at once: copied from the line
          // Corvane printed, it needs no press after it.
          onPaste={(e) => {
            const pasted = e.clipboardData.getData('text');
            if (!/#t=[0-9a-f]{64}\s*$/.test(pasted.trim())) return;
            e.preventDefault();
            setAddress(pasted.trim());
            reopen(pasted);
          }}
        />
        <button type="submit" className="button button-primary" disabled={busy || !address.trim()}>
          {t('layout.connection.reopen')}
        </button>
      </div>
      {refused ? (
        <p id={`${id}-refused`} className="row-error">
          {t('layout.connection.refused')}
        </p>
      ) : null}
      <Dialog
        open={leaving !== null}
        title={t('layout.connection.leaving.title')}
        width={480}
        onClose={() => setLeaving(null)}
        footer={
          <>
            <button type="button" className="button" onClick={() => setLeaving(null)}>
              {t('layout.connection.leaving.stay')}
            </button>
            <button
              type="button"
              className="button"
              onClick={() => {
                const to = leaving!.address;
                setLeaving(null);
                go(to);
              }}
            >
              {t('layout.connection.leaving.drop')}
            </button>
            <button
              type="button"
              className="button button-primary"
              onClick={() => {
                const { address: to, draft } = leaving!;
                setLeaving(null);
                go(to, draft);
              }}
            >
              {t('layout.connection.leaving.keep')}
            </button>
          </>
        }
      >
        <p>{t('layout.connection.leaving.body')}</p>
      </Dialog>
    </form>
  );
}
