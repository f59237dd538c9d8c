import { useId, useState } from 'react';
import { reopenAt, useConnection } from '../core/connection';
import { formatDate, rich, t } from '../i18n';

// Browser mode's word when the program doesn't answer the page: at once
// when the connection goes, with what to do. A program started again has
// a new address (its key changes at each start): the page says where it is
// and takes it pasted here, keeping what it shows.
export function ConnectionBanner() {
  const { state, since } = useConnection();
  if (state !== 'lost' && state !== 'restarted' && state !== 'keyless') return null;
  const time = since === null ? '' : formatDate(since, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  const printed = `Corvane: ${window.location.origin}/#t=…`;
  return (
    <section className="connection-banner card" role="alert" aria-labelledby="connection-title" data-state={state}>
      <h2 id="connection-title">{t(`layout.connection.${state}.title`)}</h2>
      <p>{t(`layout.connection.${state}.body`, { time })}</p>
      <p>{rich(t(state === 'lost' ? 'layout.connection.lostAddress' : 'layout.connection.newAddress'), { printed: <code className="mono">{printed}</code> })}</p>
      <ReopenForm />
    </section>
  );
}

function ReopenForm() {
  const id = useId();
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState(false);
  const reopen = (value: string) => {
    if (busy || !value.trim()) return;
    setBusy(true);
    setRefused(false);
    void reopenAt(value).then((ok) => {
      setBusy(false);
      setRefused(!ok);
      if (ok) setAddress('');
    });
  };
  return (
    <form
      className="connection-reopen"
      onSubmit={(e) => {
        e.preventDefault();
        reopen(address);
      }}
    >
      <label htmlFor={id}>{t('layout.connection.paste')}</label>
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
    </form>
  );
}
