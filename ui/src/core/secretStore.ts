import { setSecretStore } from '../i18n';
import { invoke } from './api';

// Where the core keeps secrets (app_info's `secret_store`), read once per
// page load; the texts that name the store follow it. A failure keeps the
// keyring's words.
export async function loadSecretStore(): Promise<void> {
  try {
    const info = await invoke<{ secret_store?: string; secret_store_folder?: string | null }>('app_info');
    setSecretStore(info.secret_store ?? 'keyring', info.secret_store_folder);
  } catch {
    // the keyring's words stay
  }
}
