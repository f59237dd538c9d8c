import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useLocalNames } from '../../../core/localNames';
import type { AgentInput, StageConfig } from '../../../core/records';
import { t } from '../../../i18n';
import { modelLabel } from '../../agents/agentText';
import { TextArea, TextInput } from '../fields';
import { languageName, profileLines, type LanguageProfile } from './languages';
import { StagePicker } from './StagePicker';

interface ProfileDialogProps {
  profile: LanguageProfile;
  // the agent with the language dialog's choices (translation, picker)
  agent: AgentInput;
  problems: string[];
  onDone: (profile: LanguageProfile) => void;
  onClose: () => void;
}

// One language profile: its voice and transcription, texts and own
// instructions; "Done" hands it back to the language dialog.
export function ProfileDialog({ profile, agent, problems, onDone, onClose }: ProfileDialogProps) {
  const names = useLocalNames();
  const [draft, setDraft] = useState<LanguageProfile>(profile);
  const [fillers, setFillers] = useState((profile.filler_phrases ?? []).join('\n'));
  const [toolFillers, setToolFillers] = useState((profile.tool_filler_phrases ?? []).join('\n'));
  const [picking, setPicking] = useState<'tts' | 'stt' | null>(null);
  const [translating, setTranslating] = useState(false);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);
  const noPrompt = !(agent.prompt ?? '').trim();

  const translate = async () => {
    setTranslating(true);
    setNote(null);
    try {
      const text = await command<string>('agent_translate_prompt', { agent, language: draft.language });
      setDraft((d) => ({ ...d, prompt: text }));
      setNote({ error: false, text: t('editor.languages.translated') });
    } catch (e) {
      setNote({ error: true, text: errorText(e) });
    } finally {
      setTranslating(false);
    }
  };

  const done = () => onDone({ ...draft, filler_phrases: profileLines(fillers), tool_filler_phrases: profileLines(toolFillers) });
  const stageButton = (stage: 'tts' | 'stt', label: string) => {
    const cfg: StageConfig = draft[stage];
    return (
      <button type="button" className="profile-stage" onClick={() => setPicking(stage)}>
        <span className="row-label">{label}</span>
        <span className="muted">{modelLabel(cfg, names)}</span>
      </button>
    );
  };

  return (
    <>
      <Dialog
        open
        width={640}
        title={languageName(draft.language)}
        subtitle={t('editor.languages.profileSubtitle')}
        onClose={onClose}
        footer={
          <>
            <button type="button" className="button" onClick={onClose}>
              {t('common.actions.cancel')}
            </button>
            <button type="button" className="button button-primary" onClick={done}>
              {t('editor.languages.done')}
            </button>
          </>
        }
      >
        <div className="profile-dialog" data-testid="languages-profile">
          <div className="profile-stages">
            {stageButton('tts', t('editor.languages.voice'))}
            {stageButton('stt', t('editor.languages.transcription'))}
          </div>
          {problems.map((p) => (
            <p key={p} className="picker-warning tone-warning">
              {p}
            </p>
          ))}
          <TextInput label={t('editor.languages.opening')} hint={t('editor.languages.openingHint')} value={draft.first_message ?? ''} onChange={(v) => setDraft({ ...draft, first_message: v })} />
          <TextInput label={t('editor.languages.goodbye')} value={draft.goodbye_message ?? ''} onChange={(v) => setDraft({ ...draft, goodbye_message: v })} />
          <TextArea label={t('editor.languages.fillers')} hint={t('editor.languages.linesHint')} rows={3} value={fillers} onChange={setFillers} />
          <TextArea label={t('editor.languages.toolFillers')} hint={t('editor.languages.linesHint')} rows={3} value={toolFillers} onChange={setToolFillers} />
          <TextArea
            label={t('editor.languages.prompt')}
            hint={t('editor.languages.promptHint')}
            rows={6}
            value={draft.prompt ?? ''}
            onChange={(v) => setDraft({ ...draft, prompt: v })}
          />
          <div className="profile-translate">
            <button type="button" className="button" disabled={noPrompt || translating} aria-busy={translating || undefined} onClick={() => void translate()}>
              {translating ? <Spinner /> : null}
              {translating ? t('editor.languages.translating') : t('editor.languages.translate')}
            </button>
            {noPrompt ? <span className="row-hint">{t('editor.languages.noPrompt')}</span> : null}
          </div>
          {note ? (
            <p className={note.error ? 'row-error' : 'row-hint tone-success'} role={note.error ? 'alert' : 'status'} data-testid="translate-note">
              {note.text}
            </p>
          ) : null}
        </div>
      </Dialog>
      <StagePicker
        open={picking !== null}
        stage={picking ?? 'tts'}
        mode="plain"
        initial={picking ? draft[picking] : null}
        agent={{ ...agent, language: draft.language }}
        onSave={(r) => {
          if (picking) setDraft((d) => ({ ...d, [picking]: r.config }));
          setPicking(null);
        }}
        onClose={() => setPicking(null)}
      />
    </>
  );
}
