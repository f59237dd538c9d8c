import { useId } from 'react';
import { ActionButton, Badge, Spinner } from '../../blocks/controls';
import { openExternal } from '../../blocks/markup';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { hrefOf } from '../../frame/router';
import { currentLocale, rich, t } from '../../i18n';
import { TestResult } from './KeyCard';
import { cardTests } from './testLine';
import { messageTone, usageText } from './providerText';
import type { ChatGptStatus, Provider, TestState } from './types';

export interface ChatGptCardProps {
  provider: Provider;
  status: ChatGptStatus | null;
  test: TestState;
  onTest: () => void;
  onStatus: (s: ChatGptStatus) => void;
  onLogout: () => void;
}

function badgeOf(s: ChatGptStatus | null) {
  if (!s) return <Spinner label={t('providers.chatgpt.status')} />;
  switch (s.state) {
    case 'connected': return <Badge tone="success">{t('providers.chatgpt.badge.connected')}</Badge>;
    case 'pending': return <Badge tone="accent">{t('providers.chatgpt.badge.pending')}</Badge>;
    case 'reconnect_required': return <Badge tone="warning">{t('providers.chatgpt.badge.reconnect')}</Badge>;
    case 'not_enabled': return <Badge tone="warning">{t('providers.chatgpt.badge.notEnabled')}</Badge>;
    default: return <Badge>{t('providers.chatgpt.badge.signedOut')}</Badge>;
  }
}

async function copyLink(url: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(url);
    toast.success(t('providers.chatgpt.copied'));
  } catch {
    toast.error(t('providers.chatgpt.copyFailed'));
  }
}

// The ChatGPT account: signing in through the browser, the plan and the
// session, signing out.
export function ChatGptCard({ provider: p, status: s, test, onTest, onStatus, onLogout }: ChatGptCardProps) {
  const linkId = useId();
  const state = s?.state ?? null;

  const start = async (mode: 'default' | 'enable_plan' | 'new_account') => {
    try {
      onStatus(await command<ChatGptStatus>('chatgpt_login_start', { mode }));
    } catch (e) {
      toast.error(e, { title: t('providers.chatgpt.startFailed') });
    }
  };
  const cancel = async () => {
    try {
      onStatus(await command<ChatGptStatus>('chatgpt_login_cancel'));
    } catch (e) {
      toast.error(e);
    }
  };

  const tone = s ? messageTone(s) : null;
  const account = state === 'connected' || state === 'not_enabled';

  return (
    <article className="card provider-card chatgpt-card" data-provider={p.id}>
      <header className="provider-head">
        <span className="provider-initials" aria-hidden="true">CG</span>
        <div className="provider-titles">
          <h2>
            {p.name}
            {badgeOf(s)}
          </h2>
          <p className="provider-description">{p.description}</p>
        </div>
      </header>
      <p className="chatgpt-note muted">{t('providers.chatgpt.note')}</p>
      {account && s ? (
        <dl className="chatgpt-facts">
          <dt>{t('providers.chatgpt.account')}</dt>
          <dd className="selectable">{s.email ?? t('common.state.none')}</dd>
          <dt>{t('providers.chatgpt.plan')}</dt>
          <dd>{s.plan ?? t('common.state.none')}</dd>
          <dt>{t('providers.chatgpt.session')}</dt>
          <dd title={t('providers.chatgpt.expiresTitle')}>
            {s.session_expires_at ? t('providers.chatgpt.expires', { date: new Intl.DateTimeFormat(currentLocale(), { day: 'numeric', month: 'long', year: 'numeric' }).format(new Date(s.session_expires_at)) }) : t('common.state.none')}
          </dd>
        </dl>
      ) : null}
      {state === 'connected' ? (
        <p className="chatgpt-text">
          {rich(t('providers.chatgpt.connectedText', { provider: p.name }), {
            link: <a href={hrefOf('/local-models')}>{t('providers.chatgpt.localLink')}</a>,
          })}
        </p>
      ) : null}
      {state === 'not_enabled' ? <p className="chatgpt-text">{t('providers.chatgpt.notEnabledText')}</p> : null}
      {state === 'pending' ? (
        <div className="chatgpt-pending">
          <p>{t('providers.chatgpt.pendingText')}</p>
          <div className="key-field">
            <label htmlFor={linkId} className="visually-hidden">{t('providers.chatgpt.link')}</label>
            <input id={linkId} className="input mono chatgpt-link" readOnly value={s?.login_url ?? ''} onFocus={(e) => e.target.select()} />
            <button type="button" className="button" disabled={!s?.login_url} onClick={() => void copyLink(s!.login_url!)}>
              {t('providers.chatgpt.copy')}
            </button>
          </div>
        </div>
      ) : null}
      {s?.message && tone ? (
        <p className={`chatgpt-message ${tone === 'info' ? 'muted' : 'tone-danger'}`} role={tone === 'info' ? 'status' : 'alert'}>{s.message}</p>
      ) : null}
      <TestResult test={cardTests(p, test).shown} />
      <footer className="provider-foot">
        <span className="muted">
          {usageText(p.used_by_agents)}
          {account && s?.usage_url ? (
            <>
              {' · '}
              <button type="button" className="link-button" onClick={() => openExternal(s.usage_url!)}>{t('providers.chatgpt.manage')}</button>
            </>
          ) : null}
        </span>
        <span className="spacer" />
        {s && (state === 'signed_out' || state === 'reconnect_required') && s.has_registration ? (
          <button type="button" className="button" onClick={() => void start('new_account')}>{t('providers.chatgpt.another')}</button>
        ) : null}
        {state === 'pending' ? (
          <button type="button" className="button" onClick={() => void cancel()}>{t('providers.chatgpt.cancel')}</button>
        ) : state === 'connected' ? (
          <>
            <button type="button" className="button" onClick={onLogout}>{t('providers.chatgpt.disconnect')}</button>
            <ActionButton className="button" busy={test.state === 'testing'} onClick={onTest}>
              {test.state === 'testing' ? t('providers.card.testing') : t('providers.chatgpt.test')}
            </ActionButton>
          </>
        ) : state === 'not_enabled' ? (
          <>
            <button type="button" className="button" onClick={onLogout}>{t('providers.chatgpt.disconnect')}</button>
            <button type="button" className="button button-primary" onClick={() => void start('enable_plan')}>{t('providers.chatgpt.allow')}</button>
          </>
        ) : (
          <button type="button" className="button button-primary" disabled={!s} onClick={() => void start('default')}>
            {state === 'reconnect_required' ? t('providers.chatgpt.reconnect') : t('providers.chatgpt.connect')}
          </button>
        )}
      </footer>
    </article>
  );
}
