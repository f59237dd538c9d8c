import { useEffect, useRef } from 'react';
import { t } from '../i18n';
import { Dock } from './Dock';
import { homePath, matchRoute } from './pages';
import { navigate, useRoutePath } from './router';
import { Sidebar, startDragging } from './Sidebar';

export function NotFound() {
  return (
    <div className="page">
      <header className="page-header">
        <h1>{t('layout.notFound.title')}</h1>
      </header>
      <div className="empty-state">
        <p>{t('layout.notFound.empty')}</p>
        <button type="button" className="button button-primary" onClick={() => navigate('/')}>
          {t('layout.notFound.back')}
        </button>
      </div>
    </div>
  );
}

export function Frame() {
  const path = useRoutePath();
  const contentRef = useRef<HTMLElement>(null);
  const home = homePath();

  useEffect(() => {
    if (path === '/' && home !== '/') navigate(home, true);
  }, [path, home]);

  useEffect(() => {
    contentRef.current?.scrollTo?.({ top: 0 });
  }, [path]);

  const match = matchRoute(path === '/' ? home : path);
  const Page = match?.page.component;
  return (
    <div className="frame">
      {/* The first Tab stop of the page: past the menu to the page itself. */}
      <a
        className="skip-link"
        href="#main-content"
        onClick={(e) => {
          e.preventDefault();
          contentRef.current?.focus();
        }}
      >
        {t('layout.skipToContent')}
      </a>
      <Sidebar path={path} />
      <main ref={contentRef} id="main-content" tabIndex={-1} className="content">
        <div className="content-drag drag-region" onMouseDown={startDragging} />
        {Page ? <Page params={match!.params} /> : <NotFound />}
      </main>
      <Dock />
    </div>
  );
}
