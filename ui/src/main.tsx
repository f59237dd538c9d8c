import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import { App } from './App';
import { installGuard } from './core/guard';
import { restoreTheme } from './core/theme';
import { installFocusRescue } from './frame/focusRescue';
import { browserLanguage, switchLanguage } from './i18n';
import { storageGet } from './core/storage';

// Start order: theme, language, key and context-menu guard, focus rescue,
// then the application.
restoreTheme();
switchLanguage(storageGet('corvane.lang') ?? browserLanguage());
installGuard();
installFocusRescue();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
