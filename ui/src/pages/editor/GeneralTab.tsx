import { useId, useState } from 'react';
import { AVATAR_COLORS } from '../../blocks/Avatar';
import { Menu, type MenuItem } from '../../blocks/Menu';
import { SelectField, Switch } from '../../blocks/controls';
import type { AgentInput, OpeningMode } from '../../core/records';
import { formatNumber, t } from '../../i18n';
import { Card, ComingSoon, Issues, linesOf, TextArea, TextInput, UnfilledParts } from './fields';
import { HelpDialog } from './HelpDialog';
import { useInsertion } from './insertion';
import { BLOCKS, blockText, effectiveOpening, greetingMismatch, OPENING_MODES, TEMPLATE_VARIABLES, variableText, withOpening } from './opening';
import { issuesOf, tokenEstimate } from './preview';
import { unfilledParts } from './placeholders';
import { PreviewDialog } from './PreviewDialog';
import type { EditorPartProps } from './registry';
import { withAdvanced } from './workingCopy';

// The insert menu: the variables, and for the prompt the block snippets.
export function insertItems(language: string, onInsert: (text: string) => void, withBlocks: boolean): MenuItem[] {
  const section = t('editor.general.variables');
  const items: MenuItem[] = TEMPLATE_VARIABLES.map((v) => ({
    label: variableText(v),
    description: t(`editor.vars.${v}`),
    section,
    onSelect: () => onInsert(variableText(v)),
  }));
  if (withBlocks) {
    for (const b of BLOCKS) {
      items.push({ label: t(`editor.blocks.${b}`), section: t('editor.general.blocks'), onSelect: () => onInsert(blockText(b, language)) });
    }
  }
  return items;
}

function InsertMenu({ language, onInsert, blocks, label }: { language: string; onInsert: (text: string) => void; blocks: boolean; label: string }) {
  return <Menu label={label} items={insertItems(language, onInsert, blocks)} triggerContent={t('editor.general.insert')} />;
}

export function GeneralTab(props: EditorPartProps) {
  const { agent, update, errors, preview } = props;
  const [previewOpen, setPreviewOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const set = (patch: Partial<AgentInput>) => update((a) => ({ ...a, ...patch }));
  const adv = agent.advanced;
  const setAdv = (patch: Partial<AgentInput['advanced']>) => update((a) => withAdvanced(a, patch));

  const prompt = useInsertion<HTMLTextAreaElement>(agent.prompt ?? '', (v) => set({ prompt: v }));
  const first = useInsertion<HTMLInputElement>(agent.first_message ?? '', (v) => set({ first_message: v }));
  const mode = effectiveOpening(agent);
  const mismatch = greetingMismatch(agent);
  const language = String(agent.language ?? 'ro-RO');
  // The note on parts still to fill in describes the fields that hold them.
  const unfilledId = useId();
  const holds = (text: string | null | undefined) => (unfilledParts([text]).length ? unfilledId : undefined);

  return (
    <div className="editor-tab-body">
      <Card title={t('editor.general.identity')}>
        <TextInput label={t('editor.general.name')} value={agent.name ?? ''} maxLength={80} error={errors.name} onChange={(v) => set({ name: v })} />
        <div className="editor-field">
          <span className="row-label" id="agent-color-label">
            {t('editor.general.color')}
          </span>
          <div className="color-choice" role="group" aria-labelledby="agent-color-label">
            {AVATAR_COLORS.map((c) => (
              <button
                key={c}
                type="button"
                className={`color-swatch${agent.color === c ? ' active' : ''}`}
                style={{ background: `var(--avatar-${c}-fg)` }}
                aria-label={t(`editor.colors.${c}`)}
                aria-pressed={agent.color === c}
                title={t(`editor.colors.${c}`)}
                onClick={() => set({ color: c })}
              />
            ))}
          </div>
        </div>
        <TextArea label={t('editor.general.description')} hint={t('editor.general.descriptionHint')} rows={2} value={agent.description ?? ''} onChange={(v) => set({ description: v })} />
        <Switch label={t('editor.general.active')} hint={t('editor.general.activeHint')} checked={agent.status !== 'paused'} onChange={(on) => set({ status: on ? 'active' : 'paused' })} />
      </Card>

      <Card title={t('editor.general.instructions')}>
        <TextArea
          ref={prompt.ref}
          label={t('editor.general.prompt')}
          rows={14}
          className="prompt-area"
          value={agent.prompt ?? ''}
          onFocus={prompt.onFocus}
          described={holds(agent.prompt)}
          onChange={(v) => set({ prompt: v })}
        />
        <div className="prompt-tools">
          <InsertMenu language={language} blocks onInsert={prompt.insert} label={t('editor.general.insertInPrompt')} />
          <button type="button" className="button button-small" onClick={() => setPreviewOpen(true)}>
            {t('editor.general.howItLooks')}
          </button>
          <button type="button" className="button button-small" onClick={() => setHelpOpen(true)}>
            {t('editor.general.help')}
          </button>
          <span className="spacer" />
          <span className="muted token-estimate">{t('editor.general.tokens', { n: formatNumber(tokenEstimate(preview, agent.prompt ?? '')) })}</span>
        </div>
        <Issues list={issuesOf(preview, 'prompt')} />
        <UnfilledParts agent={agent} id={unfilledId} />
      </Card>

      <Card title={t('editor.general.opening')}>
        <SelectField
          label={t('editor.general.openingMode')}
          hint={t(`editor.opening.hint.${mode}`)}
          value={mode}
          options={OPENING_MODES.map((m) => ({ value: m, label: t(`editor.opening.mode.${m}`) }))}
          onChange={(v) => update((a) => withOpening(a, v as OpeningMode))}
        />
        <TextInput
          inputRef={first.ref}
          onFocus={first.onFocus}
          label={mode === 'generated' ? t('editor.general.fallbackFirstLine') : t('editor.general.firstLine')}
          hint={mode === 'caller_first' ? t('editor.general.firstLineUnused') : t('editor.general.firstLineHint')}
          disabled={mode === 'caller_first'}
          described={holds(agent.first_message)}
          value={agent.first_message ?? ''}
          onChange={(v) => set({ first_message: v })}
        />
        {mode !== 'caller_first' ? <InsertMenu language={language} blocks={false} onInsert={first.insert} label={t('editor.general.insertInFirstLine')} /> : null}
        <Issues list={issuesOf(preview, 'first_message')} />
        {mismatch !== null ? (
          <div className="warning-note" role="status">
            <p>{t('editor.general.mismatch', { prompt: mismatch, first: agent.first_message ?? '' })}</p>
            <div className="panel-actions">
              <button type="button" className="button button-small" onClick={() => set({ first_message: mismatch })}>
                {t('editor.general.useGreeting')}
              </button>
              <button type="button" className="button button-small" onClick={() => update((a) => withOpening(a, 'generated'))}>
                {t('editor.general.generate')}
              </button>
            </div>
          </div>
        ) : null}
      </Card>

      <Card title={t('editor.general.endAndHandOver')}>
        <Switch label={t('editor.general.canHangUp')} checked={!!adv.agent_can_hangup} onChange={(v) => setAdv({ agent_can_hangup: v })} />
        {adv.agent_can_hangup ? (
          <>
            <TextInput label={t('editor.general.hangupWhen')} hint={t('editor.general.hangupWhenHint')} value={adv.hangup_when ?? ''} onChange={(v) => setAdv({ hangup_when: v })} />
            <TextArea
              label={t('editor.general.closingPhrases')}
              hint={t('editor.general.closingPhrasesHint')}
              rows={3}
              value={(adv.closing_phrases ?? []).join('\n')}
              onChange={(v) => setAdv({ closing_phrases: linesOf(v) })}
            />
          </>
        ) : null}
        <Switch
          label={t('editor.general.transfer')}
          hint={adv.transfer_number?.trim() ? t('editor.general.transferHintNumber', { number: adv.transfer_number.trim() }) : t('editor.general.transferHint')}
          checked={!!adv.transfer_enabled}
          onChange={(v) => setAdv({ transfer_enabled: v })}
        />
        {adv.transfer_enabled ? (
          <TextInput
            type="tel"
            label={t('editor.general.transferNumber')}
            placeholder="+40 21 000 0000"
            value={adv.transfer_number ?? ''}
            error={errors.transfer_number}
            onChange={(v) => setAdv({ transfer_number: v === '' ? null : v })}
          />
        ) : null}
        <Switch label={t('editor.general.voicemail')} checked={!!adv.voicemail_detection} disabled badge={<ComingSoon />} onChange={() => undefined} />
        <Switch label={t('editor.general.dtmf')} hint={t('editor.general.dtmfHint')} checked={!!adv.dtmf_enabled} onChange={(v) => setAdv({ dtmf_enabled: v })} />
      </Card>

      {previewOpen ? <PreviewDialog agent={agent} onClose={() => setPreviewOpen(false)} /> : null}
      {helpOpen ? <HelpDialog onClose={() => setHelpOpen(false)} /> : null}
    </div>
  );
}
