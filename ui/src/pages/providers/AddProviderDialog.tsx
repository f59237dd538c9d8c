import { useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Badge, SearchField } from '../../blocks/controls';
import { t } from '../../i18n';
import { ChatGptCard } from './ChatGptCard';
import { KeyCard } from './KeyCard';
import { addableFiltered, entryTags, groupByFirstRole, isChatGpt, isConnected, providerInitials, roleLabel, type RoleFilter } from './providerText';
import { ROLES, type ChatGptStatus, type Provider, type TestState } from './types';

export interface AddProviderDialogProps {
  // every provider shown on the page (local ones left out)
  providers: Provider[];
  chatgpt: ChatGptStatus | null;
  tests: Record<string, TestState>;
  onTest: (p: Provider) => void;
  onSaved: (p: Provider) => void;
  onChatGptStatus: (s: ChatGptStatus) => void;
  onLogout: () => void;
  onDelete: (p: Provider) => void;
  onClose: () => void;
  // the provider whose form opens first
  initial?: string | null;
  // that form replaces its stored key (focus in the key's field)
  changeKey?: boolean;
}

const FILTERS: RoleFilter[] = ['all', ...ROLES];
const SEARCH_FROM = 7;

function Entry({ p, onPick }: { p: Provider; onPick: () => void }) {
  return (
    <li>
      <button type="button" className="card choice-button provider-entry" data-provider={p.id} onClick={onPick}>
        <span className="provider-initials" aria-hidden="true">{providerInitials(p)}</span>
        <span className="provider-entry-text">
          <span className="choice-title">{p.name}</span>
          <span className="muted">{p.description}</span>
          <span className="provider-tags">
            {entryTags(p).map((tag, i) => (
              <Badge key={i} tone={tag.tone}>{tag.text}</Badge>
            ))}
          </span>
        </span>
      </button>
    </li>
  );
}

// The providers not connected yet, by role, with a search when there are
// many; choosing one shows its card in the dialog.
export function AddProviderDialog(props: AddProviderDialogProps) {
  const { providers, chatgpt, tests } = props;
  const [filter, setFilter] = useState<RoleFilter>('all');
  const [query, setQuery] = useState('');
  const [chosenId, setChosenId] = useState<string | null>(props.initial ?? null);
  // The addable list is fixed while the dialog is open, so a provider just
  // connected stays chosen.
  const [addable] = useState(() => providers.filter((p) => !isConnected(p, chatgpt)));
  const chosen = chosenId ? providers.find((p) => p.id === chosenId) ?? null : null;
  // The key's form first for the provider asked for, once.
  const changeFirst = !!props.changeKey && chosenId === props.initial;

  if (chosen) {
    const test = tests[chosen.id] ?? { state: 'idle' };
    const connected = isChatGpt(chosen) ? chatgpt?.state === 'connected' : chosen.configured && test.state !== 'testing';
    const stored = isChatGpt(chosen) ? chatgpt?.state === 'connected' : Boolean(chosen.configured);
    return (
      <Dialog
        open
        title={t('providers.dialog.connectTitle', { provider: chosen.name })}
        subtitle={isChatGpt(chosen) ? t('providers.dialog.chatgptHint') : t('providers.dialog.keyHint')}
        onClose={props.onClose}
        footer={
          <>
            {!connected ? (
              <button type="button" className="button" onClick={() => setChosenId(null)}>{t('providers.dialog.back')}</button>
            ) : null}
            <span className="spacer" />
            {/* Once a key is stored, what is left to do is to close. */}
            <button type="button" className={`button${connected ? ' button-primary' : ''}`} data-autofocus={(stored && !changeFirst) || undefined} onClick={props.onClose}>
              {connected ? t('providers.dialog.done') : t('common.actions.close')}
            </button>
          </>
        }
      >
        {isChatGpt(chosen) ? (
          <ChatGptCard provider={chosen} status={chatgpt} test={test} onTest={() => props.onTest(chosen)} onStatus={props.onChatGptStatus} onLogout={props.onLogout} />
        ) : (
          <KeyCard provider={chosen} test={test} onTest={() => props.onTest(chosen)} onSaved={props.onSaved} onDelete={() => props.onDelete(chosen)}
            changeKey={changeFirst} />
        )}
      </Dialog>
    );
  }

  const shown = addableFiltered(addable, filter, addable.length >= SEARCH_FROM ? query : '');
  let body;
  if (!addable.length) body = <p className="empty-note">{t('providers.dialog.allConnected')}</p>;
  else if (!shown.length) body = <p className="empty-note">{t('providers.dialog.noMatch')}</p>;
  else if (filter === 'all') {
    body = groupByFirstRole(shown).map((g) => (
      <section key={g.key} className="provider-group">
        <h3>{g.key === 'other' ? t('providers.roles.ungrouped') : roleLabel(g.key)}</h3>
        <ul className="provider-entries">
          {g.providers.map((p) => <Entry key={p.id} p={p} onPick={() => setChosenId(p.id)} />)}
        </ul>
      </section>
    ));
  } else {
    body = (
      <ul className="provider-entries">
        {shown.map((p) => <Entry key={p.id} p={p} onPick={() => setChosenId(p.id)} />)}
      </ul>
    );
  }

  return (
    <Dialog open title={t('providers.dialog.title')} onClose={props.onClose} width={640}>
      {addable.length ? (
        <div className="provider-filters">
          <div className="segmented" role="group" aria-label={t('providers.dialog.filter')}>
            {FILTERS.map((f) => (
              <button key={f} type="button" className={`button${f === filter ? ' active' : ''}`} aria-pressed={f === filter} onClick={() => setFilter(f)}>
                {f === 'all' ? t('providers.roles.all') : roleLabel(f)}
              </button>
            ))}
          </div>
          {addable.length >= SEARCH_FROM ? <SearchField value={query} onChange={setQuery} label={t('providers.dialog.search')} placeholder={t('providers.dialog.search')} /> : null}
        </div>
      ) : null}
      {body}
    </Dialog>
  );
}
