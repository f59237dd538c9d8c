import { useEffect } from 'react';
import { ShownPath } from './blocks/ShownPath';
import { Toaster } from './blocks/Toaster';
import { followSettingsChanges, loadSettings } from './core/settings';
import { Frame } from './frame/Frame';
import { startDashboardRefresher } from './frame/stores';
import { useLanguage, useTextsKey } from './i18n';
import { loadSecretStore } from './core/secretStore';

let started = false;

// The application root: loads the settings once (theme and language come
// from them) and again when they change elsewhere, starts the counters' refresher, and rebuilds every screen when
// the language changes.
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
    <div key={texts} className="app" data-lang={lang}>
      <Frame />
      <ShownPath />
      <Toaster />
    </div>
  );
}
