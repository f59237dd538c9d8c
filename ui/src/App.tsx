import { useEffect } from 'react';
import { ShownPath } from './blocks/ShownPath';
import { Toaster } from './blocks/Toaster';
import { followSettingsChanges, loadSettings } from './core/settings';
import { Frame } from './frame/Frame';
import { startDashboardRefresher } from './frame/stores';
import { TextsContext, useLanguage, useTextsKey } from './i18n';
import { loadSecretStore } from './core/secretStore';

let started = false;

// The application root: loads the settings once (theme and language come
// from them) and again when they change elsewhere, starts the counters' refresher, and draws every screen again
// when the texts change (the language, the secret store's words), keeping what each holds: a dialog open, its
// result, the focus.
export function App() {
  const lang = useLanguage();
  const texts = useTextsKey();
  useEffect(() => {
    if (started) return;
    started = true;
    void loadSettings();
    followSettingsChanges();
    void loadSecretStore();
    startDashboardRefresher();
  }, []);
  return (
    <TextsContext.Provider value={texts}>
      <div className="app" data-lang={lang}>
        <Frame />
        <ShownPath />
        <Toaster />
      </div>
    </TextsContext.Provider>
  );
}
