import { useEffect, useId, useRef, useState } from 'react';
import { ActionButton, Badge } from '../../blocks/controls';
import { openExternal } from '../../blocks/markup';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { t } from '../../i18n';
import { keyCheck, keyClean } from './keys';
import { DEFAULT_REGION, providerInitials, regionOptions, usageText } from './providerText';
import { cardTests, testLineText } from './testLine';
import type { Provider, TestState } from './types';

export interface KeyCardProps {
  provider: Provider;
  test: TestState;
  onTest: () => void;
  onSaved: (p: Provider) => void;
  onDelete: () => void;
  // Opens with the form to change the stored key, focus in its field (from
  // a stage's "Change key").
  changeKey?: boolean;
}

export function TestResult({ test }: { test: TestState }) {
  if (test.state === 'ok') return <p className="provider-test tone-success" role="status">{testLineText(test)}</p>;
  if (test.state === 'error') return <p className="provider-test tone-danger" role="alert">{testLineText(test)}</p>;
  return null;
}

// One provider's key: the form while none is stored (or while changing it),
// else the masked key with "Change key", "Delete key" and "Test".
export function KeyCard({ provider: p, test, onTest, onSaved, onDelete, changeKey = false }: KeyCardProps) {
  const [changing, setChanging] = useState(changeKey && !!p.configured);
  const formOpen = !p.coming_soon && (!p.configured || changing);
  const [key, setKey] = useState('');
  const [shown, setShown] = useState(false);
  const [region, setRegion] = useState(p.region ?? DEFAULT_REGION);
  const [warning, setWarning] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [empty, setEmpty] = useState(false);
  const keyId = useId();
  const regionId = useId();
  const azure = p.id === 'azure_speech';

  useEffect(() => setRegion(p.region ?? DEFAULT_REGION), [p.region]);

  // "Change key" puts focus in the key's field, and leaving the form (Cancel,
  // Escape, the key saved) puts it back on "Change key": the buttons pressed
  // are gone with the view they were in.
  const keyField = useRef<HTMLInputElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<'field' | 'change' | null>(null);
  useEffect(() => {
    const to = focusNext.current === 'field' ? keyField.current : focusNext.current === 'change' ? changeButton.current : null;
    focusNext.current = null;
    to?.focus();
  }, [formOpen]);
  const startChanging = () => {
    focusNext.current = 'field';
    setChanging(true);
  };
  const stopChanging = () => {
    focusNext.current = 'change';
    setChanging(false);
    setKey('');
    setWarning(null);
  };

  const save = async (anyway: boolean) => {
    const clean = keyClean(key);
    if (!clean) {
      setWarning(null);
      setEmpty(true);
      return;
    }
    const problem = keyCheck(p.id, p.name, clean);
    if (problem && !anyway) {
      setWarning(problem);
      return;
    }
    setSaving(true);
    try {
      const saved = await command<Provider>('provider_set_key', { id: p.id, key: clean, region: azure ? region : null });
      // Saved is not yet working: the test that follows says which.
      toast.info(t('providers.card.saved', { provider: p.name }));
      if (changing) stopChanging();
      else {
        setKey('');
        setWarning(null);
      }
      onSaved(saved);
    } catch (e) {
      toast.error(e, { title: t('providers.card.saveFailed', { provider: p.name }) });
    } finally {
      setSaving(false);
    }
  };

  // The badge says what the last key test found (this session's, else the
  // one the core keeps): "Connected" only after a test that passed.
  const { shown: line, done } = cardTests(p, test);
  let badge;
  if (p.coming_soon) badge = <Badge>{t('common.state.comingSoon')}</Badge>;
  else if (p.configured && done.state === 'error') badge = <Badge tone="danger">{t('providers.badge.testFailed')}</Badge>;
  else if (p.configured && done.state === 'ok') badge = <Badge tone="success">{t('providers.badge.connected')}</Badge>;
  else if (p.configured) badge = <Badge>{t('providers.badge.notTested')}</Badge>;
  else badge = <Badge tone="warning">{t('providers.badge.notSetUp')}</Badge>;

  return (
    <article className="card provider-card" data-provider={p.id}>
      <header className="provider-head">
        <span className="provider-initials" aria-hidden="true">{providerInitials(p)}</span>
        <div className="provider-titles">
          <h2>
            {p.name}
            {badge}
          </h2>
          <p className="provider-description">{p.description}</p>
        </div>
      </header>
      {p.coming_soon ? (
        <footer className="provider-foot">
          <span className="muted">{t('providers.card.availableSoon')}</span>
          <span className="spacer" />
          <button type="button" className="button" disabled>{t('providers.card.connect')}</button>
        </footer>
      ) : formOpen ? (
        <form
          className="provider-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && changing) {
              e.preventDefault();
              e.stopPropagation();
              stopChanging();
            }
          }}
        >
          <label htmlFor={keyId} className="row-label">{t('providers.card.keyLabel')}</label>
          <div className="key-field">
            <input
              ref={keyField}
              id={keyId}
              data-autofocus={changeKey || undefined}
              className="input mono"
              type={shown ? 'text' : 'password'}
              autoComplete="off"
              spellCheck={false}
              value={key}
              placeholder={t('providers.card.keyLabel')}
              onChange={(e) => {
                setKey(e.target.value);
                setWarning(null);
                setEmpty(false);
              }}
            />
            <button type="button" className="button" aria-pressed={shown} onClick={() => setShown((s) => !s)}>
              {shown ? t('providers.card.hide') : t('providers.card.show')}
            </button>
          </div>
          {azure ? (
            <>
              <label htmlFor={regionId} className="row-label">{t('providers.card.region')}</label>
              <select id={regionId} className="select" value={region} onChange={(e) => setRegion(e.target.value)}>
                {regionOptions(p.region).map((o) => (
                  <option key={o.value} value={o.value}>{o.label}</option>
                ))}
              </select>
            </>
          ) : null}
          {empty ? <p className="provider-test tone-danger" role="alert">{t('providers.card.empty')}</p> : null}
          {warning ? (
            <div className="warning-note key-warning" role="alert">
              <span>{warning}</span>
              <ActionButton className="button button-small" busy={saving} onClick={() => void save(true)}>
                {t('providers.card.saveAnyway')}
              </ActionButton>
            </div>
          ) : null}
          <footer className="provider-foot">
            <span className="muted">
              {usageText(p.used_by_agents)}
              {p.key_url ? (
                <>
                  {' · '}
                  <button type="button" className="link-button" onClick={() => openExternal(p.key_url!)}>{t('providers.card.getKey')}</button>
                </>
              ) : null}
            </span>
            <span className="spacer" />
            {changing ? (
              <button type="button" className="button" onClick={stopChanging}>
                {t('common.actions.cancel')}
              </button>
            ) : null}
            <ActionButton type="submit" className="button button-primary" busy={saving}>
              {changing ? t('providers.card.save') : t('providers.card.connect')}
            </ActionButton>
          </footer>
        </form>
      ) : (
        <div className="provider-key">
          <div className="key-row">
            <span className="visually-hidden">{t('providers.card.maskedKey')}</span>
            <code className="masked-key">{p.masked_key ?? ''}</code>
            <button ref={changeButton} type="button" className="button button-small" onClick={startChanging}>{t('providers.card.changeKey')}</button>
            <button type="button" className="button button-small" onClick={onDelete}>{t('providers.card.deleteKey')}</button>
          </div>
          <TestResult test={line} />
          <footer className="provider-foot">
            <span className="muted">
              {usageText(p.used_by_agents)}
              {azure && p.region ? t('providers.card.regionLine', { region: p.region }) : null}
            </span>
            <span className="spacer" />
            <ActionButton className="button" busy={test.state === 'testing'} onClick={onTest}>
              {test.state === 'testing' ? t('providers.card.testing') : t('providers.card.test')}
            </ActionButton>
          </footer>
        </div>
      )}
    </article>
  );
}
