import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { t } from '../../../i18n';
import { TextInput } from '../../editor/fields';
import { shownNumber } from '../numberText';
import type { PhoneNumber, SipAccount } from '../types';

// Adds a dialled number (or "*", any number) to a SIP connection.
export function NumberOnTrunkDialog({ account, onClose, onAdded }: { account: SipAccount; onClose: () => void; onAdded: (n: PhoneNumber) => void }) {
  const [did, setDid] = useState('');
  const [label, setLabel] = useState('');
  const [busy, setBusy] = useState(false);
  const add = async () => {
    setBusy(true);
    try {
      const n = await command<PhoneNumber>('sip_number_add', { account_id: account.id, did: did.trim(), label: label.trim() });
      toast.success(t('numbers.did.done', { number: shownNumber(n), name: account.label }));
      onAdded(n);
    } catch (e) {
      toast.error(e, { title: t('numbers.did.failed') });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      title={t('numbers.did.title', { name: account.label })}
      subtitle={t('numbers.did.subtitle')}
      onClose={() => {
        if (!busy) onClose();
      }}
      footer={
        <>
          <button type="button" className="button" disabled={busy} onClick={onClose}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" disabled={!did.trim() || busy} aria-busy={busy || undefined} onClick={() => void add()}>
            {busy ? <span className="spinner" aria-hidden="true" /> : null}
            {t('numbers.did.add')}
          </button>
        </>
      }
    >
      <TextInput label={t('numbers.did.number')} inputMode="tel" placeholder={t('numbers.did.numberPlaceholder')} hint={t('numbers.did.numberHint')} value={did} onChange={setDid} />
      <TextInput label={t('numbers.did.label')} placeholder={t('numbers.did.labelPlaceholder')} value={label} onChange={setLabel} />
    </Dialog>
  );
}
