import { useId, useMemo, useState } from 'react';
import { Switch } from '../../../blocks/controls';
import type { AgentInput } from '../../../core/records';
import { formatNumber, t } from '../../../i18n';
import { addTerms, boostOf, suggestTerms, type SttTuning, vocabularyHintKey, weightChoice, weightsAllowed, type WeightChoice } from './terms';

interface VocabularyProps {
  agent: Pick<AgentInput, 'name' | 'prompt' | 'language' | 'advanced'>;
  provider: string;
  model: string;
  tuning: SttTuning;
  onChange: (tuning: SttTuning) => void;
}

// The words to recognise of the primary STT picker, with suggestions from
// the instructions and the noise filter.
export function Vocabulary({ agent, provider, model, tuning, onChange }: VocabularyProps) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const fieldId = useId();
  const terms = tuning.vocabulary;
  const weighted = weightsAllowed(provider, model);
  const hint = vocabularyHintKey(provider, model);
  const suggestions = useMemo(() => suggestTerms(agent, terms), [agent.name, agent.prompt, terms]); // eslint-disable-line react-hooks/exhaustive-deps
  const lang = agent.language ?? '';
  const places = !!agent.advanced?.place_lookup && (lang === 'auto' || lang.startsWith('ro'));

  const add = (what: string) => {
    const r = addTerms(terms, what);
    setError(r.error);
    if (r.added) onChange({ ...tuning, vocabulary: r.terms });
    if (!r.error) setText('');
  };

  return (
    <div className="picker-vocabulary" data-testid="picker-vocabulary">
      <h3 className="row-label">{t('editor.engine.vocabulary.title')}</h3>
      {hint ? <p className="row-hint">{t(`editor.engine.vocabulary.hint.${hint}`)}</p> : null}
      <div className="vocabulary-add">
        <label htmlFor={fieldId} className="visually-hidden">
          {t('editor.engine.vocabulary.field')}
        </label>
        <input
          id={fieldId}
          className="input"
          value={text}
          placeholder={t('editor.engine.vocabulary.placeholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add(text);
            }
          }}
        />
        <button type="button" className="button" disabled={!text.trim()} onClick={() => add(text)}>
          {t('editor.engine.vocabulary.add')}
        </button>
      </div>
      {error ? (
        <p className="row-error" role="alert">
          {error}
        </p>
      ) : null}
      {terms.length ? (
        <ul className="term-list" data-testid="term-list">
          {terms.map((term, i) => (
            <li key={`${term.text}-${i}`} className="term-chip">
              <span className="term-text">{term.text}</span>
              {weighted ? (
                <select
                  className="select select-small"
                  aria-label={t('editor.engine.vocabulary.weight', { term: term.text })}
                  value={weightChoice(term.boost)}
                  onChange={(e) => {
                    const next = terms.map((x, k) => (k === i ? { ...x, boost: boostOf(e.target.value as WeightChoice, x.boost) } : x));
                    onChange({ ...tuning, vocabulary: next });
                  }}
                >
                  <option value="normal">{t('editor.engine.vocabulary.normal')}</option>
                  <option value="high">{t('editor.engine.vocabulary.high')}</option>
                  <option value="low">{t('editor.engine.vocabulary.low')}</option>
                  {weightChoice(term.boost) === 'other' ? <option value="other">{t('editor.engine.vocabulary.otherWeight', { n: formatNumber(term.boost ?? 0) })}</option> : null}
                </select>
              ) : null}
              <button
                type="button"
                className="icon-button"
                aria-label={t('editor.engine.vocabulary.remove', { term: term.text })}
                onClick={() => onChange({ ...tuning, vocabulary: terms.filter((_, k) => k !== i) })}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {suggestions.length ? (
        <div className="term-suggestions" data-testid="term-suggestions">
          <p className="row-hint">{t('editor.engine.vocabulary.suggestions')}</p>
          {suggestions.map((s) => (
            <button key={s} type="button" className="chip" onClick={() => add(s)}>
              {s}
            </button>
          ))}
        </div>
      ) : null}
      {places ? <p className="row-hint">{t(provider === 'deepgram' ? 'editor.engine.vocabulary.placesDeepgram' : 'editor.engine.vocabulary.places')}</p> : null}
      <Switch
        label={t('editor.engine.vocabulary.denoise')}
        hint={
          <>
            {t('editor.engine.vocabulary.denoiseHint')} {t('editor.engine.vocabulary.denoiseCloud')}
          </>
        }
        checked={tuning.denoise}
        onChange={(v) => onChange({ ...tuning, denoise: v })}
      />
    </div>
  );
}
