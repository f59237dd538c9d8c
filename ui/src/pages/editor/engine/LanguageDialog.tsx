import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Menu } from '../../../blocks/Menu';
import { Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useLocalNames } from '../../../core/localNames';
import type { AgentInput } from '../../../core/records';
import { t } from '../../../i18n';
import { modelLabel } from '../../agents/agentText';
import { SelectField } from '../../../blocks/controls';
import {
  addableLanguages, AGENT_LANGUAGES, applyLanguages, LANGUAGE_NAMES, languageName, mainLanguage, profileProblems, profilesOf, withMainLanguage,
  type LanguageProfile,
} from './languages';
import { ProfileDialog } from './ProfileDialog';
import { useLanguageStatus } from './status';

interface LanguageDialogProps {
  agent: AgentInput;
  onSave: (agent: AgentInput) => void;
  onClose: () => void;
}

// The main language and the language profiles; Save writes them into the
// working copy (the editor saves the agent).
export function LanguageDialog({ agent, onSave, onClose }: LanguageDialogProps) {
  const names = useLocalNames();
  const [main, setMain] = useState(() => mainLanguage(agent.language));
  const [profiles, setProfiles] = useState<LanguageProfile[]>(() => profilesOf(agent));
  const [editing, setEditing] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState<string | null>(null);
  const draft: AgentInput = { ...agent, language: main, languages: profiles };
  const status = useLanguageStatus(draft);

  const add = async (language: string) => {
    setAdding(true);
    setAddError(null);
    try {
      const made = await command<LanguageProfile>('agent_language_profile', { agent: draft, language });
      setProfiles((list) => [...list, made]);
      setEditing(profiles.length);
    } catch (e) {
      setAddError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  const addable = addableLanguages(main, profiles);
  return (
    <>
      <Dialog
        open
        width={620}
        title={t('editor.languages.title')}
        subtitle={t('editor.languages.subtitle')}
        onClose={onClose}
        footer={
          <>
            <button type="button" className="button" onClick={onClose}>
              {t('common.actions.cancel')}
            </button>
            <button type="button" className="button button-primary" onClick={() => onSave(applyLanguages(agent, main, profiles))}>
              {t('common.actions.save')}
            </button>
          </>
        }
      >
        <div className="languages-dialog" data-testid="languages-dialog">
          <SelectField
            label={t('editor.languages.main')}
            hint={t('editor.languages.mainHint')}
            value={main}
            options={AGENT_LANGUAGES.map((l) => ({ value: l, label: LANGUAGE_NAMES[l] }))}
            onChange={(l) => {
              setMain(l);
              setProfiles((list) => withMainLanguage(list, l));
            }}
          />
          <h3 className="row-label">{t('editor.languages.others')}</h3>
          <p className="row-hint">{profiles.length ? t('editor.languages.othersHint') : t('editor.languages.onlyMain')}</p>
          <ul className="profile-list">
            {profiles.map((p, i) => {
              const problems = profileProblems(status, p.language);
              const name = languageName(p.language);
              return (
                <li key={p.language} className="profile-row">
                  <div className="profile-text">
                    <span className="profile-name">
                      {name}
                      {problems.length ? <span className="badge badge-danger">{t('editor.engine.notWorking')}</span> : null}
                    </span>
                    <span className="muted">
                      {modelLabel(p.tts, names)} · {modelLabel(p.stt, names)}
                      {(p.prompt ?? '').trim() ? ` · ${t('editor.languages.ownInstructions')}` : ''}
                    </span>
                    {problems.map((x) => (
                      <span key={x} className="tone-warning">
                        {x}
                      </span>
                    ))}
                  </div>
                  <button type="button" className="button button-small" aria-label={t('editor.languages.edit', { language: name })} onClick={() => setEditing(i)}>
                    ✎
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t('editor.languages.remove', { language: name })}
                    onClick={() => setProfiles((list) => list.filter((_, k) => k !== i))}
                  >
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
          {addable.length ? (
            <div className="profile-add">
              <Menu
                alignLeft
                disabled={adding}
                label={t('editor.languages.add')}
                triggerContent={
                  <>
                    {adding ? <Spinner /> : null}
                    {t('editor.languages.add')}
                  </>
                }
                items={addable.map((l) => ({ label: LANGUAGE_NAMES[l], onSelect: () => void add(l) }))}
              />
            </div>
          ) : null}
          {addError ? (
            <p className="row-error" role="alert">
              {addError}
            </p>
          ) : null}
        </div>
      </Dialog>
      {editing !== null && profiles[editing] ? (
        <ProfileDialog
          key={profiles[editing].language}
          profile={profiles[editing]}
          agent={draft}
          problems={profileProblems(status, profiles[editing].language)}
          onDone={(p) => {
            setProfiles((list) => list.map((x, k) => (k === editing ? p : x)));
            setEditing(null);
          }}
          onClose={() => setEditing(null)}
        />
      ) : null}
    </>
  );
}
