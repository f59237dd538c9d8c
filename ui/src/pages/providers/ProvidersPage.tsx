import { useEffect, useState } from 'react';
import { Confirm, Dialog } from '../../blocks/Dialog';
import { LoadError, Spinner } from '../../blocks/controls';
import { openExternal } from '../../blocks/markup';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { formatMoney } from '../../core/format';
import { useLoader } from '../../core/loader';
import { storageGet, storageSet } from '../../core/storage';
import { hrefOf, navigate, useRouteQuery } from '../../frame/router';
import { dashboardStore, useStore } from '../../frame/stores';
import { t, useLanguage } from '../../i18n';
import { AddProviderDialog } from './AddProviderDialog';
import { ChatGptCard } from './ChatGptCard';
import { KeyCard } from './KeyCard';
import { isChatGpt, isConnected, usageText, WELCOMED_KEY } from './providerText';
import { forgetProviderTest, providerTests, testProvider } from './testStore';
import type { ChatGptStatus, Provider, TestState } from './types';
import '../../styles/numbers.css';
import '../../styles/engines.css';

const IDLE: TestState = { state: 'idle' };

function SpendingCard() {
  const { stats } = useStore(dashboardStore);
  const cost = typeof stats?.cost_month_usd === 'number' ? stats.cost_month_usd : null;
  return (
    <aside className="card spending-card" aria-label={t('providers.spending.title')}>
      <div className="spending-row">
        <span className="muted">{t('providers.spending.title')}</span>
        <strong className="spending-figure">{cost === null ? t('common.state.none') : formatMoney(cost)}</strong>
      </div>
      <div className="spending-row">
        <span className="muted">{t('providers.spending.limit')}</span>
        <span className="badge">{t('common.state.comingSoon')}</span>
      </div>
      <p className="spending-note muted">{t('providers.spending.note')}</p>
    </aside>
  );
}

export function ProvidersPage() {
  useLanguage();
  const list = useLoader(() => command<Provider[]>('provider_list'), [], ['providers', 'agents']);
  const status = useLoader(() => command<ChatGptStatus>('chatgpt_status'), [], ['providers']);
  const [live, setLive] = useState<ChatGptStatus | null>(null);
  const tests = useStore(providerTests);
  const [adding, setAdding] = useState(false);
  // A provider asked for in the address (?add=id, from a stage's "Add the
  // key"): the dialog opens on its form.
  const query = useRouteQuery();
  const [askedFor, setAskedFor] = useState<string | null>(null);
  const [askedChange, setAskedChange] = useState(false);
  const [welcome, setWelcome] = useState<ChatGptStatus | null>(null);
  const [deleting, setDeleting] = useState<Provider | null>(null);
  const [loggingOut, setLoggingOut] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (status.data) setLive(status.data);
  }, [status.data]);

  useEvent<ChatGptStatus>('chatgpt:status', (s) => {
    if (!s || typeof s !== 'object') return;
    setLive(s);
    if (s.state !== 'connected') return;
    setAdding(false);
    if (storageGet(WELCOMED_KEY) === (s.email ?? '')) toast.success(t('providers.chatgpt.connectedNotice'));
    else setWelcome(s);
    list.reload();
  });

  const providers = (list.data ?? []).filter((p) => p.group !== 'local');
  const asked = query.get('add');
  useEffect(() => {
    if (!asked || !list.data) return;
    if (providers.some((p) => p.id === asked)) {
      setAskedFor(asked);
      setAskedChange(query.get('change') === '1');
      setAdding(true);
    }
    navigate('/providers', true);
  }, [asked, list.data]); // eslint-disable-line react-hooks/exhaustive-deps
  const connected = providers.filter((p) => isConnected(p, live));
  const chatgptProvider = providers.find(isChatGpt);

  useEffect(() => {
    if (list.data) performance.mark('providers:cards');
  }, [list.data]);

  const test = (p: Provider) => testProvider(p.id);

  const onSaved = (p: Provider) => {
    list.reload();
    void test(p);
  };

  const closeWelcome = () => {
    if (welcome) storageSet(WELCOMED_KEY, welcome.email ?? '');
    setWelcome(null);
  };

  const deleteKey = async () => {
    if (!deleting) return;
    setBusy(true);
    try {
      await command<Provider>('provider_delete_key', { id: deleting.id });
      toast.success(t('providers.card.deleted', { provider: deleting.name }));
      forgetProviderTest(deleting.id);
      setDeleting(null);
      list.reload();
    } catch (e) {
      toast.error(e, { title: t('providers.card.deleteFailed') });
    } finally {
      setBusy(false);
    }
  };

  const logout = async () => {
    setBusy(true);
    try {
      const s = await command<ChatGptStatus>('chatgpt_logout');
      setLive(s);
      if (!s?.message) toast.success(t('providers.chatgpt.loggedOut'));
      setLoggingOut(false);
      list.reload();
    } catch (e) {
      toast.error(e, { title: t('providers.chatgpt.logoutFailed') });
    } finally {
      setBusy(false);
    }
  };

  const cardOf = (p: Provider) =>
    isChatGpt(p) ? (
      <ChatGptCard key={p.id} provider={p} status={live} test={tests[p.id] ?? IDLE} onTest={() => void test(p)} onStatus={setLive} onLogout={() => setLoggingOut(true)} />
    ) : (
      <KeyCard key={p.id} provider={p} test={tests[p.id] ?? IDLE} onTest={() => void test(p)} onSaved={onSaved} onDelete={() => setDeleting(p)} />
    );

  let body;
  if (list.error !== undefined && !list.data) {
    body = <LoadError title={t('providers.loadFailed')} error={errorText(list.error)} onRetry={list.reload} />;
  } else if (!list.data) {
    body = (
      <p className="page-loading">
        <Spinner /> {t('providers.loading')}
      </p>
    );
  } else if (!connected.length) {
    body = (
      <div className="empty-state providers-empty">
        <h2>{t('providers.empty.title')}</h2>
        <p>{t('providers.empty.text')}</p>
        <div className="empty-actions">
          <button type="button" className="button button-primary" onClick={() => setAdding(true)}>{t('providers.add')}</button>
          <a className="button" href={hrefOf('/local-models')}>{t('providers.empty.local')}</a>
        </div>
      </div>
    );
  } else {
    body = <div className="provider-cards">{connected.map(cardOf)}</div>;
  }

  const deleteUsed = deleting && deleting.used_by_agents > 0;
  const chatgptUsed = (chatgptProvider?.used_by_agents ?? 0) > 0;
  return (
    <div className="page providers-page">
      <header className="page-header calls-header">
        <div>
          <h1>{t('providers.title')}</h1>
          <p className="page-subtitle">{t('providers.subtitle')}</p>
        </div>
        {list.data && connected.length ? (
          <div className="header-actions">
            <button type="button" className="button button-primary" onClick={() => setAdding(true)}>{t('providers.add')}</button>
          </div>
        ) : null}
      </header>
      <SpendingCard />
      {body}
      {adding ? (
        <AddProviderDialog
          providers={providers}
          initial={askedFor}
          changeKey={askedChange}
          chatgpt={live}
          tests={tests}
          onTest={(p) => void test(p)}
          onSaved={onSaved}
          onChatGptStatus={setLive}
          onLogout={() => setLoggingOut(true)}
          onDelete={setDeleting}
          onClose={() => {
            setAdding(false);
            setAskedFor(null);
            setAskedChange(false);
          }}
        />
      ) : null}
      <Confirm
        open={!!deleting}
        title={deleting ? t('providers.card.deleteTitle', { provider: deleting.name }) : ''}
        message={
          deleting
            ? deleteUsed
              ? t('providers.card.deleteUsed', { usage: usageText(deleting.used_by_agents), provider: deleting.name })
              : t('providers.card.deleteUnused')
            : ''
        }
        confirmLabel={t('providers.card.deleteKey')}
        danger
        busy={busy}
        onConfirm={() => void deleteKey()}
        onCancel={() => setDeleting(null)}
      />
      <Confirm
        open={loggingOut}
        title={t('providers.chatgpt.logoutTitle')}
        message={chatgptUsed ? t('providers.chatgpt.logoutUsed', { usage: usageText(chatgptProvider!.used_by_agents) }) : t('providers.chatgpt.logoutUnused')}
        confirmLabel={t('providers.chatgpt.disconnect')}
        danger
        busy={busy}
        onConfirm={() => void logout()}
        onCancel={() => setLoggingOut(false)}
      />
      <Dialog
        open={!!welcome}
        title={t('providers.chatgpt.welcomeTitle')}
        onClose={closeWelcome}
        footer={
          <>
            {welcome?.usage_url ? (
              <button type="button" className="button" onClick={() => openExternal(welcome.usage_url!)}>{t('providers.chatgpt.manage')}</button>
            ) : null}
            <span className="spacer" />
            <button type="button" className="button button-primary" onClick={closeWelcome}>{t('providers.chatgpt.gotIt')}</button>
          </>
        }
      >
        <p>{welcome?.email ? t('providers.chatgpt.welcomeEmail', { email: welcome.email }) : t('providers.chatgpt.welcomeNoEmail')}</p>
      </Dialog>
    </div>
  );
}
