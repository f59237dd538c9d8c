import { useEffect } from 'react';
import { Toaster } from './blocks/Toaster';
import { followSettingsChanges, loadSettings } from './core/settings';
import { Frame } from './frame/Frame';
import { startDashboardRefresher } from './frame/stores';
import { useLanguage } from './i18n';

let started = false;

// The application root: loads the settings once (theme and language come
// from them) and again when they change elsewhere, starts the counters' refresher, and rebuilds every screen when
// the language changes.
export function App() {
  const lang = useLanguage();
  useEffect(() => {
    if (started) return;
    started = true;
    void loadSettings();
    followSettingsChanges();
    startDashboardRefresher();
  }, []);
  return (
    <div key={lang} className="app" data-lang={lang}>
      <Frame />
      <Toaster />
    </div>
  );
}
