import { useId, useState } from 'react';
import { Menu } from '../../blocks/Menu';
import { SelectField, Switch } from '../../blocks/controls';
import type { AgentInput } from '../../core/records';
import { formatNumber, t } from '../../i18n';
import { CUSTOM, customWindow, digitsOnly, digitsValue, fillerThresholdMs, MEMORY_WINDOWS, maxCallsValue, secondsShown, validTime, windowChoices } from './advanced';
import { Card, ComingSoon, Field, Issues, linesOf, TextArea, TextInput } from './fields';
import { insertItems } from './GeneralTab';
import { useInsertion } from './insertion';
import { issuesOf } from './preview';
import type { EditorPartProps } from './registry';
import { withAdvanced, withConversation, withMemory } from './workingCopy';

function Slider({ label, value, min, max, step, shown, disabled, onChange, extra }: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  disabled?: boolean;
  onChange: (v: number) => void;
  extra?: React.ReactNode;
}) {
  const id = useId();
  return (
    <Field label={label} id={id} badge={extra}>
      <div className="slider-row">
        <input id={id} type="range" min={min} max={max} step={step} value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))} />
        <output htmlFor={id} className="mono">
          {shown}
        </output>
      </div>
    </Field>
  );
}

// The reply-filler threshold keeps the typed text while it is being typed;
// the stored value is the clamped one.
function ThresholdField({ ms, onChange }: { ms: number; onChange: (ms: number) => void }) {
  const [text, setText] = useState(() => formatNumber(ms / 1000, { maximumFractionDigits: 3 }));
  return (
    <TextInput
      label={t('editor.advanced.fillerThreshold')}
      inputMode="decimal"
      value={text}
      onChange={(v) => {
        setText(v);
        const next = fillerThresholdMs(v);
        if (next !== null) onChange(next);
      }}
    />
  );
}

function SecondsField({ label, value, onChange, error, invalid, hint }: { label: string; value: number; onChange: (v: number) => void; error?: string; invalid?: boolean; hint?: string }) {
  return <TextInput label={label} hint={hint} inputMode="numeric" value={secondsShown(value)} error={error} invalid={invalid} onChange={(v) => onChange(digitsValue(v, 0))} />;
}

export function AdvancedTab({ agent, update, errors, preview }: EditorPartProps) {
  const adv = agent.advanced;
  const conv = adv.conversation;
  const mem = adv.caller_memory;
  const setAdv = (patch: Partial<AgentInput['advanced']>) => update((a) => withAdvanced(a, patch));
  const setConv = (patch: Partial<AgentInput['advanced']['conversation']>) => update((a) => withConversation(a, patch));
  const setMem = (patch: Partial<AgentInput['advanced']['caller_memory']>) => update((a) => withMemory(a, patch));
  const [customOpen, setCustomOpen] = useState(() => !(MEMORY_WINDOWS as readonly number[]).includes(mem.window_hours));
  const [customText, setCustomText] = useState(() => String(mem.window_hours));
  const goodbye = useInsertion<HTMLInputElement>(adv.goodbye_message ?? '', (v) => setAdv({ goodbye_message: v }));
  const language = String(agent.language ?? 'ro-RO');

  return (
    <div className="editor-tab-body">
      <Card title={t('editor.advanced.greetingTitle')} subtitle={t('editor.advanced.greetingHint')}>
        <div className="field-pair">
          <TextInput label={t('editor.advanced.morningUntil')} value={adv.greeting_morning_until ?? ''} invalid={!validTime(adv.greeting_morning_until)} onChange={(v) => setAdv({ greeting_morning_until: v })} />
          <TextInput label={t('editor.advanced.afternoonUntil')} value={adv.greeting_day_until ?? ''} invalid={!validTime(adv.greeting_day_until)} onChange={(v) => setAdv({ greeting_day_until: v })} />
        </div>
        <Issues list={issuesOf(preview, 'greeting')} />
      </Card>

      <Card title={t('editor.advanced.memoryTitle')}>
        <Switch label={t('editor.advanced.memory')} checked={!!mem.enabled} onChange={(v) => setMem({ enabled: v })} />
        {mem.enabled ? (
          <>
            <SelectField
              label={t('editor.advanced.memoryWindow')}
              value={customOpen ? CUSTOM : String(mem.window_hours)}
              options={windowChoices(mem.window_hours)}
              onChange={(v) => {
                if (v === CUSTOM) {
                  setCustomText(String(mem.window_hours));
                  setCustomOpen(true);
                  return;
                }
                setCustomOpen(false);
                setMem({ window_hours: Number(v) });
              }}
            />
            {customOpen ? (
              <TextInput
                label={t('editor.advanced.memoryHours')}
                inputMode="numeric"
                value={customText}
                onChange={(v) => {
                  setCustomText(digitsOnly(v));
                  setMem({ window_hours: customWindow(v) });
                }}
              />
            ) : null}
            <SelectField
              label={t('editor.advanced.memoryScope')}
              value={mem.scope}
              options={[
                { value: 'agent', label: t('editor.advanced.scopeAgent') },
                { value: 'all', label: t('editor.advanced.scopeAll') },
              ]}
              onChange={(v) => setMem({ scope: v as 'agent' | 'all' })}
            />
            <TextInput label={t('editor.advanced.maxCalls')} inputMode="numeric" value={String(mem.max_calls ?? 0)} onChange={(v) => setMem({ max_calls: maxCallsValue(v) })} />
          </>
        ) : null}
      </Card>

      <Card title={t('editor.advanced.listeningTitle')}>
        <Slider
          label={t('editor.advanced.vad')}
          value={adv.vad_sensitivity ?? 0.6}
          min={0}
          max={1}
          step={0.05}
          disabled={!adv.vad_custom}
          shown={adv.vad_custom ? formatNumber(adv.vad_sensitivity ?? 0, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) : t('editor.advanced.auto')}
          onChange={(v) => setAdv({ vad_sensitivity: v })}
          extra={
            <label className="check-label">
              <input type="checkbox" checked={!!adv.vad_custom} onChange={(e) => setAdv({ vad_custom: e.target.checked })} />
              {t('editor.advanced.custom')}
            </label>
          }
        />
        <Slider
          label={t('editor.advanced.creativity')}
          value={adv.llm_temperature ?? 0}
          min={0}
          max={1}
          step={0.1}
          shown={formatNumber(adv.llm_temperature ?? 0, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}
          onChange={(v) => setAdv({ llm_temperature: v })}
        />
        <Switch label={t('editor.advanced.interruptible')} checked={!!adv.interruptible} onChange={(v) => setAdv({ interruptible: v })} />
        <SelectField
          label={t('editor.advanced.greetingBarge')}
          value={conv.greeting_barge}
          disabled={!adv.interruptible}
          options={(['always', 'after_start', 'never'] as const).map((v) => ({ value: v, label: t(`editor.advanced.barge.${v}`) }))}
          onChange={(v) => setConv({ greeting_barge: v as 'always' | 'after_start' | 'never' })}
        />
        <SelectField
          label={t('editor.advanced.patience')}
          value={conv.dictation_patience}
          options={(['normal', 'high', 'off'] as const).map((v) => ({ value: v, label: t(`editor.advanced.patienceChoice.${v}`) }))}
          onChange={(v) => setConv({ dictation_patience: v as 'normal' | 'high' | 'off' })}
        />
      </Card>

      <Card title={t('editor.advanced.fillersTitle')}>
        <Switch label={t('editor.advanced.toolFillers')} checked={!!conv.fillers_for_tools} onChange={(v) => setConv({ fillers_for_tools: v })} />
        {conv.fillers_for_tools ? (
          <TextArea label={t('editor.advanced.toolPhrases')} rows={3} value={(conv.tool_filler_phrases ?? []).join('\n')} onChange={(v) => setConv({ tool_filler_phrases: linesOf(v) })} />
        ) : null}
        <Switch label={t('editor.advanced.typingSound')} checked={!!conv.typing_sound} onChange={(v) => setConv({ typing_sound: v })} />
        <Switch label={t('editor.advanced.replyFillers')} checked={!!conv.fillers_for_replies} onChange={(v) => setConv({ fillers_for_replies: v })} />
        {conv.fillers_for_replies ? (
          <>
            <ThresholdField ms={conv.filler_after_ms ?? 2000} onChange={(ms) => setConv({ filler_after_ms: ms })} />
            <TextArea label={t('editor.advanced.replyPhrases')} rows={3} value={(conv.filler_phrases ?? []).join('\n')} onChange={(v) => setConv({ filler_phrases: linesOf(v) })} />
          </>
        ) : null}
      </Card>

      <Card title={t('editor.advanced.timingTitle')}>
        <Switch label={t('editor.advanced.responseDelay')} hint={t('editor.advanced.responseDelayHint')} checked={!!adv.response_delay} onChange={(v) => setAdv({ response_delay: v })} />
        <Switch label={t('editor.advanced.inactivity')} checked={!!adv.inactivity_prompt} onChange={(v) => setAdv({ inactivity_prompt: v })} />
        {adv.inactivity_prompt ? (
          <SecondsField label={t('editor.advanced.inactivityAfter')} value={adv.inactivity_after_s} invalid={!((adv.inactivity_after_s ?? 0) >= 5)} onChange={(v) => setAdv({ inactivity_after_s: v })} />
        ) : null}
        <SecondsField label={t('editor.advanced.maxDuration')} value={adv.max_duration_s} error={errors.max_duration_s} onChange={(v) => setAdv({ max_duration_s: v })} />
        <SecondsField label={t('editor.advanced.silence')} value={adv.silence_timeout_s} error={errors.silence_timeout_s} onChange={(v) => setAdv({ silence_timeout_s: v })} />
        <TextInput
          inputRef={goodbye.ref}
          onFocus={goodbye.onFocus}
          label={t('editor.advanced.goodbye')}
          value={adv.goodbye_message ?? ''}
          onChange={(v) => setAdv({ goodbye_message: v })}
        />
        <Menu label={t('editor.advanced.insertInGoodbye')} items={insertItems(language, goodbye.insert, false)} triggerContent={t('editor.general.insert')} />
        <Issues list={issuesOf(preview, 'goodbye_message')} />
      </Card>

      <Card title={t('editor.advanced.soundTitle')}>
        <SelectField label={<>{t('editor.advanced.ambient')} <ComingSoon /></>} value="none" disabled options={[{ value: 'none', label: t('editor.advanced.noSound') }]} onChange={() => undefined} />
        <Switch label={t('editor.advanced.noiseReduction')} checked={!!adv.noise_reduction} disabled badge={<ComingSoon />} onChange={() => undefined} />
      </Card>
    </div>
  );
}
