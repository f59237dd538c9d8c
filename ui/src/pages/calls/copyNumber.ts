import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { settingsState } from '../../core/settings';
import { t } from '../../i18n';

export async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

// Copies a call's number; with masked numbers the full one is asked first.
export async function copyNumber(callId: string, shown: string): Promise<void> {
  try {
    let number = shown;
    if (settingsState().settings?.mask_numbers) {
      const full = await command<string | null>('call_reveal_number', { id: callId });
      if (full) number = full;
    }
    await writeClipboard(number);
    toast.success(t('calls.numberCopied'));
  } catch {
    toast.error(t('calls.copyFailed'));
  }
}
