import { t } from '../../../i18n';

// The title of a failed test, from words of its message in any of the
// interface's languages.
const MIC = /microfon|microphone|microfono/i;
const REFUSED = /refuzat|permi|denied|negat/i;
const CONNECTION = /conexiun|conect|connect|conness|connett|interrupt|interrott/i;

// Accents are folded first, so "micrófono" counts as "microfono".
export function errorClass(text: string): string {
  const message = text.normalize('NFD').replace(/[\u0300-\u036f]/g, '');
  if (MIC.test(message)) return REFUSED.test(message) ? t('editor.test.errorClass.micPermission') : t('editor.test.errorClass.micStart');
  if (CONNECTION.test(message)) return t('editor.test.errorClass.connection');
  return t('editor.test.errorClass.other');
}
