import { useState } from 'react';
import { t } from '../../../i18n';

// A carrier refusing access: the note, its error and "Retry now", which
// reloads the carrier's status and then the numbers.
export function RefusedNote({ name, error, onRetry }: { name: string; error?: string | null; onRetry: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  return (
    <div className="warning-note refused-note" role="alert">
      <strong>{t('numbers.cards.refusedTitle', { name })}</strong> {t('numbers.cards.refusedText')}
      {error ? <div className="selectable">{error}</div> : null}
      <button
        type="button"
        className="button button-small"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          void onRetry().finally(() => setBusy(false));
        }}
      >
        {t('numbers.cards.retryNow')}
      </button>
    </div>
  );
}
