import { useEffect } from 'react';
import { ShownPath } from './blocks/ShownPath';
import { Toaster } from './blocks/Toaster';
import { followSettingsChanges, loadSettings, useSettingsAnswered } from './core/settings';
import { followConnection, useConnection } from './core/connection';
import { ConnectionBanner } from './frame/ConnectionBanner';
import { Frame } from './frame/Frame';
import { startDashboardRefresher } from './frame/stores';
import { TextsContext, useLanguage, useTextsKey } from './i18n';
import { loadSecretStore } from './core/secretStore';
import { startBrowserNotifications } from './core/browserNotifications';

let started = false;

// The application root: loads the settings once (theme and language come
// from them) and again when they change elsewhere, starts the counters' refresher, and draws every screen again
// when the texts change (the language, the secret store's words), keeping what each holds: a dialog open, its
// result, the focus. Nothing is drawn or asked of the core before the first settings answer: a page drawn in
// the stored or default language would show it, and what the core words in that window would stay in it.
export function App() {
  const lang = useLanguage();
  const texts = useTextsKey();
  const known = useSettingsAnswered();
  const connection = useConnection();
  useEffect(() => {
    if (started) return;
    started = true;
    followConnection();
    followSettingsChanges();
    void loadSettings().then(() => {
      void loadSecretStore();
      startDashboardRefresher();
      startBrowserNotifications();
    });
  }, []);
  return (
    <TextsContext.Provider value={texts}>
      <div className="app" data-lang={lang} data-connection={connection.state}>
        <ConnectionBanner />
        {known ? (
          <>
            <Frame />
            <ShownPath />
          </>
        ) : null}
        <Toaster />
      </div>
    </TextsContext.Provider>
  );
}
