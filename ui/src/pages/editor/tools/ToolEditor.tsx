import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Switch } from '../../../blocks/controls';
import { t } from '../../../i18n';
import { Field, TextArea, TextInput } from '../fields';
import { PreambleControl } from './PreambleControl';
import {
  cleanTool,
  enumFromText,
  foldName,
  isHttpUrl,
  METHODS,
  nameFieldError,
  newParam,
  PARAM_TYPES,
  timeoutFromText,
  toolError,
  type HttpTool,
  type Method,
  type ParamType,
  type ToolParam,
} from './toolRules';

// A secret value that came back masked is selected whole on focus, so that
// typing replaces it.
function selectMask(e: React.FocusEvent<HTMLInputElement>) {
  if (e.target.value.startsWith('••••')) e.target.select();
}

export function ToolEditor({ tool, others, onSave, onClose }: { tool: HttpTool; others: string[]; onSave: (tool: HttpTool) => void; onClose: () => void }) {
  const [draft, setDraft] = useState<HttpTool>(tool);
  const [attempted, setAttempted] = useState(false);
  const [footer, setFooter] = useState<string | null>(null);
  const [enumText, setEnumText] = useState<Record<number, string>>({});
  const set = (patch: Partial<HttpTool>) => setDraft((d) => ({ ...d, ...patch }));
  const setParam = (i: number, patch: Partial<ToolParam>) => set({ params: draft.params.map((p, k) => (k === i ? { ...p, ...patch } : p)) });

  const nameError = draft.name.trim() !== '' || attempted ? nameFieldError(draft.name, others) : null;
  const urlError = attempted && !isHttpUrl(draft.url) ? t('editor.tools.editor.urlError') : undefined;

  const save = () => {
    setAttempted(true);
    const e = toolError(draft, others, true);
    if (e) {
      setFooter(e);
      return;
    }
    onSave(cleanTool(draft));
  };

  const title = tool.name.trim() ? t('editor.tools.editor.titleEdit', { name: tool.name.trim() }) : t('editor.tools.editor.titleNew');
  return (
    <Dialog
      open
      width={680}
      title={title}
      subtitle={t('editor.tools.editor.subtitle')}
      onClose={onClose}
      footer={
        <>
          {footer ? (
            <span className="row-error" role="alert">
              {footer}
            </span>
          ) : null}
          <span className="spacer" />
          <button type="button" className="button" onClick={onClose}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" onClick={save}>
            {t('editor.tools.editor.save')}
          </button>
        </>
      }
    >
      <div className="tool-editor">
        <TextInput
          label={t('editor.tools.editor.name')}
          hint={t('editor.tools.editor.nameHint')}
          placeholder="creeaza_cerere"
          value={draft.name}
          error={nameError ?? undefined}
          onChange={(v) => set({ name: foldName(v) })}
        />
        <TextInput
          label={t('editor.tools.editor.timeout')}
          inputMode="numeric"
          value={String(Math.round(draft.timeout_ms / 1000))}
          onChange={(v) => set({ timeout_ms: timeoutFromText(v) })}
        />
        <TextArea label={t('editor.tools.editor.description')} hint={t('editor.tools.editor.descriptionHint')} rows={3} value={draft.description} onChange={(v) => set({ description: v })} />
        <PreambleControl label={t('editor.tools.editor.preamble')} value={draft.preamble} onChange={(preamble) => set({ preamble })} />
        <h3>{t('editor.tools.editor.request')}</h3>
        <div className="tool-request">
          <select className="select" aria-label={t('editor.tools.editor.method')} value={draft.method} onChange={(e) => set({ method: e.target.value as Method })}>
            {METHODS.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <TextInput label={t('editor.tools.editor.address')} placeholder="https://" value={draft.url} error={urlError} onChange={(v) => set({ url: v })} />
        </div>
        <h3>{t('editor.tools.editor.headers')}</h3>
        {draft.headers.length === 0 ? <p className="muted">{t('editor.tools.editor.noHeaders')}</p> : null}
        {draft.headers.map((h, i) => (
          <div className="tool-row" key={i}>
            <input className="input" aria-label={t('editor.tools.editor.headerName')} placeholder="Authorization" value={h.name} onChange={(e) => set({ headers: draft.headers.map((x, k) => (k === i ? { ...x, name: e.target.value } : x)) })} />
            <input
              className="input"
              aria-label={t('editor.tools.editor.headerValue')}
              type={h.secret ? 'password' : 'text'}
              value={h.value}
              onFocus={selectMask}
              onChange={(e) => set({ headers: draft.headers.map((x, k) => (k === i ? { ...x, value: e.target.value } : x)) })}
            />
            <label className="check">
              <input type="checkbox" checked={h.secret} onChange={(e) => set({ headers: draft.headers.map((x, k) => (k === i ? { ...x, secret: e.target.checked } : x)) })} />
              {t('editor.tools.editor.secret')}
            </label>
            <button type="button" className="button button-ghost" aria-label={t('common.actions.delete')} onClick={() => set({ headers: draft.headers.filter((_, k) => k !== i) })}>
              ×
            </button>
          </div>
        ))}
        <button type="button" className="button" onClick={() => set({ headers: [...draft.headers, { name: '', value: '', secret: false }] })}>
          {t('editor.tools.editor.addHeader')}
        </button>
        <h3>{t('editor.tools.editor.params')}</h3>
        {draft.params.map((p, i) => (
          <div className="tool-param" key={i}>
            <input className="input" aria-label={t('editor.tools.editor.paramName')} placeholder="town" value={p.name} onChange={(e) => setParam(i, { name: foldName(e.target.value) })} />
            <select className="select" aria-label={t('editor.tools.editor.paramType')} value={p.type} onChange={(e) => setParam(i, { type: e.target.value as ParamType })}>
              {PARAM_TYPES.map((x) => (
                <option key={x} value={x}>
                  {t(`editor.tools.editor.type.${x}`)}
                </option>
              ))}
            </select>
            <Switch label={t('editor.tools.editor.required')} checked={p.required} onChange={(required) => setParam(i, { required })} />
            <input className="input" aria-label={t('editor.tools.editor.paramDescription')} value={p.description} onChange={(e) => setParam(i, { description: e.target.value })} />
            {p.type === 'string' ? (
              <Field label={t('editor.tools.editor.allowed')} id={`enum-${i}`}>
                <input
                  id={`enum-${i}`}
                  className="input"
                  value={enumText[i] ?? p.enum_values.join(', ')}
                  onChange={(e) => {
                    setEnumText((m) => ({ ...m, [i]: e.target.value }));
                    setParam(i, { enum_values: enumFromText(e.target.value, false) });
                  }}
                  onBlur={(e) => {
                    const values = enumFromText(e.target.value, true);
                    setEnumText((m) => ({ ...m, [i]: values.join(', ') }));
                    setParam(i, { enum_values: values });
                  }}
                />
              </Field>
            ) : null}
            <button type="button" className="button button-ghost" aria-label={t('common.actions.delete')} onClick={() => set({ params: draft.params.filter((_, k) => k !== i) })}>
              ×
            </button>
          </div>
        ))}
        <button type="button" className="button" onClick={() => set({ params: [...draft.params, newParam()] })}>
          {t('editor.tools.editor.addParam')}
        </button>
      </div>
    </Dialog>
  );
}
