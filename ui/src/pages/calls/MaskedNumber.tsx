import { useState } from 'react';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { useSettings } from '../../core/settings';
import { t } from '../../i18n';
import { writeClipboard } from './copyNumber';

// A caller's number: with masked numbers a click reveals it first; shown in
// full, a click copies it.
export function MaskedNumber({ callId, number }: { callId: string; number: string }) {
  const { settings } = useSettings();
  const [revealed, setRevealed] = useState<string | null>(null);
  const masked = !!settings?.mask_numbers && revealed === null;
  const shown = revealed ?? number;
  const onClick = async (e: React.MouseEvent) => {
    e.stopPropagation();
    if (masked) {
      try {
        const full = await command<string | null>('call_reveal_number', { id: callId });
        if (full) setRevealed(full);
      } catch {
        toast.error(t('calls.revealFailed'));
      }
      return;
    }
    try {
      await writeClipboard(shown);
      toast.success(t('calls.numberCopied'));
    } catch {
      toast.error(t('calls.copyFailed'));
    }
  };
  return (
    <button type="button" className="link-button masked-number mono" title={masked ? t('calls.showNumber') : t('calls.clickToCopy')} onClick={onClick}>
      {shown}
      {masked ? <span aria-hidden="true"> 👁</span> : null}
    </button>
  );
}
