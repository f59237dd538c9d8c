import { useId } from 'react';
import { t } from '../../../i18n';
import { linesOf } from '../fields';
import type { Preamble, PreambleMode } from './toolRules';

const MODES: readonly PreambleMode[] = ['flexible', 'exact', 'silent'];

// What the agent says before a tool: the mode and, unless silent, the
// phrases (one per line).
export function PreambleControl({ label, value, onChange }: { label: string; value: Preamble | undefined; onChange: (p: Preamble) => void }) {
  const id = useId();
  const p: Preamble = { mode: value?.mode ?? 'flexible', phrases: value?.phrases ?? [] };
  return (
    <div className="editor-field preamble-control">
      <label htmlFor={id} className="row-label">
        {label}
      </label>
      <select id={id} className="select" value={p.mode} onChange={(e) => onChange({ ...p, mode: e.target.value as PreambleMode })}>
        {MODES.map((m) => (
          <option key={m} value={m}>
            {t(`editor.tools.preamble.${m}`)}
          </option>
        ))}
      </select>
      <div className="row-hint">{t(`editor.tools.preamble.${p.mode}Hint`)}</div>
      {p.mode !== 'silent' ? (
        <textarea
          className="input textarea"
          rows={3}
          aria-label={t('editor.tools.preamble.phrases')}
          value={p.phrases.join('\n')}
          onChange={(e) => onChange({ ...p, phrases: linesOf(e.target.value) })}
        />
      ) : null}
    </div>
  );
}
