import { useEffect, useId, useMemo, useState } from 'react';
import { command } from '../../../core/api';
import { currentLocale, t, useLanguage } from '../../../i18n';
import { primaryLanguage } from './deepgram';
import { useNewest } from './newest';

// An entry of provider_voices.
export interface VoiceEntry {
  id: string;
  name?: string | null;
  language?: string | null;
  gender?: string | null;
}

export const FILTER_FROM = 12;
export const LIST_UP_TO = 40;

// Voices of the agent's own language first, otherwise in the core's order.
export function sortVoices(voices: readonly VoiceEntry[], agentLanguage: string): VoiceEntry[] {
  const own = primaryLanguage(agentLanguage);
  const mine = (v: VoiceEntry) => (primaryLanguage(v.language) === own ? 0 : 1);
  return voices.map((v, i) => ({ v, i })).sort((a, b) => mine(a.v) - mine(b.v) || a.i - b.i).map(({ v }) => v);
}

export interface VoiceFilter {
  query: string;
  language: string;
  gender: string;
}
export const NO_FILTER: VoiceFilter = { query: '', language: '', gender: '' };

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export function filterVoices(voices: readonly VoiceEntry[], f: VoiceFilter): VoiceEntry[] {
  const q = fold(f.query.trim());
  return voices.filter(
    (v) =>
      (!q || fold(v.name ?? '').includes(q) || fold(v.id).includes(q)) &&
      (!f.language || (v.language ?? '') === f.language) &&
      (!f.gender || (v.gender ?? '').toLowerCase() === f.gender),
  );
}

// A voice language's name in the interface language (the code when the
// browser doesn't know it).
export function voiceLanguageName(code: string): string {
  try {
    return new Intl.DisplayNames([currentLocale()], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

// The choices of the filter row: languages by their names, sorted, and
// genders, each only when there are several.
export function filterChoices(voices: readonly VoiceEntry[]): { languages: { code: string; name: string }[]; genders: string[] } {
  const codes = Array.from(new Set(voices.map((v) => v.language ?? '').filter(Boolean)));
  const languages = codes.map((code) => ({ code, name: voiceLanguageName(code) })).sort((a, b) => a.name.localeCompare(b.name, currentLocale()));
  const genders = ['female', 'male'].filter((g) => voices.some((v) => (v.gender ?? '').toLowerCase() === g));
  return { languages: languages.length > 1 ? languages : [], genders: genders.length > 1 ? genders : [] };
}

function genderText(g: string): string {
  const k = g.toLowerCase();
  return k === 'female' || k === 'male' ? t(`editor.engine.voices.${k}`) : g;
}

export interface ListenControl {
  // whether the voice's sample plays, and whether any sample is being made
  isPlaying: (voice: string | null) => boolean;
  busy: boolean;
  listen: (voice: string | null) => void;
}

interface VoicesProps {
  provider: string;
  model: string;
  agentLanguage: string;
  voice: string;
  // cloud providers also take a typed voice id
  freeId: boolean;
  onChange: (voice: string) => void;
  control: ListenControl;
}

export function Voices({ provider, model, agentLanguage, voice, freeId, onChange, control }: VoicesProps) {
  useLanguage();
  const [filter, setFilter] = useState<VoiceFilter>(NO_FILTER);
  const listed = useNewest(model.trim() ? () => command<VoiceEntry[]>('provider_voices', { id: provider, model: model.trim() }) : null, `${provider}|${model.trim()}`);
  const voices = Array.isArray(listed.data) ? listed.data : null;
  const error = listed.error;
  const ids = { search: useId(), language: useId(), gender: useId(), choose: useId(), free: useId() };
  useEffect(() => setFilter(NO_FILTER), [provider, model]);

  const sorted = useMemo(() => sortVoices(voices ?? [], agentLanguage), [voices, agentLanguage]);
  const shown = useMemo(() => filterVoices(sorted, filter), [sorted, filter]);
  const choices = useMemo(() => filterChoices(sorted), [sorted]);
  useEffect(() => {
    if (voices) performance.mark('picker:voices');
  }, [shown, voices]);

  const listenButton = (id: string, label: string) => {
    const playing = control.isPlaying(id);
    return (
      <button type="button" className="button button-small" disabled={control.busy || !id} aria-label={playing ? t('editor.engine.voices.stop') : label} onClick={() => control.listen(id)}>
        {playing ? t('editor.engine.voices.stop') : t('editor.engine.voices.listen')}
      </button>
    );
  };

  return (
    <div className="picker-voices" data-testid="picker-voices">
      <h3 className="row-label">{t('editor.engine.voices.title')}</h3>
      {error ? <p className="row-error">{t('editor.engine.picker.voicesFailed', { error })}</p> : null}
      {sorted.length >= FILTER_FROM ? (
        <div className="voice-filter" data-testid="voice-filter">
          <label htmlFor={ids.search} className="visually-hidden">
            {t('editor.engine.voices.searchLabel')}
          </label>
          <input
            id={ids.search}
            type="search"
            className="input"
            placeholder={t('editor.engine.voices.search', { n: sorted.length })}
            value={filter.query}
            onChange={(e) => setFilter({ ...filter, query: e.target.value })}
          />
          {choices.languages.length ? (
            <>
              <label htmlFor={ids.language} className="visually-hidden">
                {t('editor.engine.voices.language')}
              </label>
              <select id={ids.language} className="select" value={filter.language} onChange={(e) => setFilter({ ...filter, language: e.target.value })}>
                <option value="">{t('editor.engine.voices.allLanguages')}</option>
                {choices.languages.map((l) => (
                  <option key={l.code} value={l.code}>
                    {l.name}
                  </option>
                ))}
              </select>
            </>
          ) : null}
          {choices.genders.length ? (
            <>
              <label htmlFor={ids.gender} className="visually-hidden">
                {t('editor.engine.voices.gender')}
              </label>
              <select id={ids.gender} className="select" value={filter.gender} onChange={(e) => setFilter({ ...filter, gender: e.target.value })}>
                <option value="">{t('editor.engine.voices.allGenders')}</option>
                {choices.genders.map((g) => (
                  <option key={g} value={g}>
                    {t(`editor.engine.voices.${g}`)}
                  </option>
                ))}
              </select>
            </>
          ) : null}
        </div>
      ) : null}
      {voices && sorted.length && !shown.length ? <p className="muted">{t('editor.engine.voices.none')}</p> : null}
      {shown.length && shown.length <= LIST_UP_TO ? (
        <ul className="voice-list" aria-label={t('editor.engine.voices.title')} data-testid="voice-list">
          {shown.map((v) => (
            <li key={v.id} className={`voice-row${v.id === voice ? ' selected' : ''}`}>
              <button type="button" className="voice-choice" aria-pressed={v.id === voice} onClick={() => onChange(v.id)}>
                <span className="voice-name">{v.name || v.id}</span>
                <span className="voice-meta muted">
                  {[v.id !== v.name ? v.id : null, v.language ? voiceLanguageName(v.language) : null, v.gender ? genderText(v.gender) : null]
                    .filter(Boolean)
                    .join(' · ')}
                </span>
              </button>
              {listenButton(v.id, t('editor.engine.voices.listenTo', { voice: v.name || v.id }))}
            </li>
          ))}
        </ul>
      ) : null}
      {shown.length > LIST_UP_TO ? (
        <div className="voice-dropdown">
          <label htmlFor={ids.choose} className="visually-hidden">
            {t('editor.engine.voices.choose')}
          </label>
          <select id={ids.choose} className="select" data-testid="voice-select" value={voice} onChange={(e) => onChange(e.target.value)}>
            {!voice ? <option value="">{t('editor.engine.voices.choose')}</option> : null}
            {voice && !shown.some((v) => v.id === voice) ? <option value={voice}>{t('editor.engine.voices.manual', { voice })}</option> : null}
            {shown.map((v) => (
              <option key={v.id} value={v.id}>
                {v.name || v.id}
              </option>
            ))}
          </select>
          {listenButton(voice, t('editor.engine.voices.listen'))}
        </div>
      ) : null}
      {freeId ? (
        <div className="editor-field">
          <label htmlFor={ids.free} className="row-label">
            {t('editor.engine.voices.voiceId')}
          </label>
          <input id={ids.free} className="input" value={voice} onChange={(e) => onChange(e.target.value)} />
        </div>
      ) : null}
    </div>
  );
}
