import { useCallback, useMemo, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { SelectField, Switch } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { t } from '../../i18n';
import { TextInput } from '../editor/fields';
import { type Draft, draftOf, editorPatch, fallbackInvalid, isTrunkNumber, routeChanged, saveBlocked, scheduleWithoutHours } from './editorDraft';
import { ForwardRulesSection } from './ForwardRules';
import { agentName, shownNumber } from './numberText';
import { ScheduleGrid } from './ScheduleGrid';
import { Segmented } from './Segmented';
import { gridFromIntervals, isPreset, PRESET_IDS, presetSchedule, scheduleSummary, withAlwaysOn, withGrid } from './schedule';
import type { AgentBrief, PhoneNumber } from './types';
import { type NumbersWorld, sipReady } from './world';

// The agent choice: none, the agents, and a deleted one still stored.
export function agentOptions(agents: AgentBrief[] | undefined, stored: string | null, none: string) {
  const options = [{ value: '', label: none }];
  for (const a of agents ?? []) options.push({ value: a.id, label: agentName(a.id, agents) });
  if (stored && agents && !agents.some((a) => a.id === stored)) options.push({ value: stored, label: t('numbers.table.deletedAgent') });
  return options;
}

function CallPath({ number, draft, world, onRoute }: { number: PhoneNumber; draft: Draft; world: NumbersWorld; onRoute: (r: string) => void }) {
  if (number.provider === 'sip') {
    const a = world.accounts?.find((x) => x.id === number.sip_account_id);
    return <p className="path-text">{t('numbers.editor.pathTrunk', { name: a ? a.label : t('numbers.table.deletedConnection') })}</p>;
  }
  if (number.provider === 'telnyx') return <p className="path-text">{t('numbers.editor.pathTelnyx')}</p>;
  if (number.provider === 'zadarma') {
    const a = world.accounts?.find((x) => x.kind === 'zadarma');
    return <p className="path-text">{t('numbers.editor.pathZadarma', { login: a?.config.username || '—' })}</p>;
  }
  const ready = sipReady(world);
  const sipDisabled = !ready && number.route !== 'sip';
  const hint = draft.route === 'sip' ? t('numbers.editor.pathSipHint') : ready ? t('numbers.editor.pathTunnelHint') : t('numbers.editor.pathSipUnavailable');
  return (
    <div className="path-choice">
      <Segmented
        label={t('numbers.editor.path')}
        value={draft.route === 'sip' ? 'sip' : 'stream'}
        options={[
          { value: 'sip', label: t('numbers.editor.pathSip'), disabled: sipDisabled },
          { value: 'stream', label: t('numbers.editor.pathTunnel') },
        ]}
        onChange={onRoute}
      />
      <div className="row-hint">{hint}</div>
    </div>
  );
}

export function NumberEditor({ number, world, onClose }: { number: PhoneNumber; world: NumbersWorld; onClose: () => void }) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(number));
  const [saving, setSaving] = useState(false);
  const shown = shownNumber(number);
  const trunkNumber = isTrunkNumber(number);
  const grid = useMemo(() => gridFromIntervals(draft.schedule.intervals), [draft.schedule.intervals]);
  const patch = editorPatch(number, draft);
  const changed = Object.keys(patch).length > 0 || routeChanged(number, draft);
  const blocked = saveBlocked(number, draft);
  const change = (p: Partial<Draft>) => setDraft((d) => ({ ...d, ...p }));
  const onForward = useCallback((forward: Draft['forward']) => setDraft((d) => ({ ...d, forward })), []);

  const save = async () => {
    setSaving(true);
    try {
      if (Object.keys(patch).length) await command('number_update', { id: number.id, patch });
      if (routeChanged(number, draft)) await command('number_set_route', { id: number.id, route: draft.route });
      toast.success(t('numbers.editor.saved', { number: shown }));
      world.reloadLists();
      onClose();
    } catch (e) {
      toast.error(e, { title: t('numbers.editor.failed') });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      width={760}
      title={t('numbers.editor.title', { number: shown })}
      subtitle={number.label && number.label !== number.e164 ? number.label : t('numbers.editor.subtitle')}
      onClose={() => {
        if (!saving) onClose();
      }}
      footer={
        <>
          <button type="button" className="button" disabled={saving} onClick={onClose}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" disabled={!changed || blocked || saving} aria-busy={saving || undefined} onClick={() => void save()}>
            {saving ? <span className="spinner" aria-hidden="true" /> : null}
            {t('common.actions.save')}
          </button>
        </>
      }
    >
      <div className="number-editor">
        <SelectField
          label={t('numbers.editor.agent')}
          value={draft.agent_id ?? ''}
          disabled={!world.agents}
          options={agentOptions(world.agents, number.agent_id, t('numbers.editor.noAgent'))}
          onChange={(v) => change({ agent_id: v || null })}
        />
        <section className="editor-block">
          <h3>{t('numbers.editor.path')}</h3>
          <CallPath number={number} draft={draft} world={world} onRoute={(route) => change({ route })} />
        </section>
        <section className="editor-block">
          <h3>{t('numbers.editor.schedule')}</h3>
          <p className="row-hint">{t('numbers.editor.scheduleHint')}</p>
          <div className="chips preset-chips">
            {PRESET_IDS.map((id) => {
              const p = presetSchedule(id);
              const pressed = isPreset(draft.schedule, id);
              return (
                <button key={id} type="button" className={`chip${pressed ? ' active' : ''}`} aria-pressed={pressed} onClick={() => change({ schedule: p })}>
                  {p.name}
                </button>
              );
            })}
          </div>
          <Switch label={t('numbers.editor.alwaysOn')} checked={draft.schedule.always_on} onChange={(on) => change({ schedule: withAlwaysOn(draft.schedule, on) })} />
          <ScheduleGrid grid={grid} disabled={draft.schedule.always_on} onChange={(g) => setDraft((d) => ({ ...d, schedule: withGrid(d.schedule, g) }))} />
          <p className="schedule-summary" data-testid="schedule-summary">
            {scheduleSummary(draft.schedule)}
          </p>
          {scheduleWithoutHours(draft.schedule) ? (
            <p className="row-error" role="alert">
              {t('numbers.editor.noHours')}
            </p>
          ) : null}
          <TextInput label={t('numbers.editor.scheduleName')} value={draft.schedule.name} onChange={(name) => change({ schedule: { ...draft.schedule, name } })} />
          {trunkNumber ? (
            <p className="row-hint trunk-outside">{t('numbers.editor.trunkOutside')}</p>
          ) : (
            <TextInput
              label={t('numbers.editor.fallback')}
              placeholder={t('numbers.editor.fallbackPlaceholder')}
              inputMode="tel"
              value={draft.fallback}
              hint={number.provider === 'zadarma' ? `${t('numbers.editor.fallbackHint')} ${t('numbers.editor.fallbackZadarma')}` : t('numbers.editor.fallbackHint')}
              error={fallbackInvalid(draft) ? t('numbers.editor.fallbackInvalid') : undefined}
              onChange={(fallback) => change({ fallback })}
            />
          )}
        </section>
        <ForwardRulesSection number={number} forward={draft.forward} agentId={draft.agent_id} world={world} onChange={onForward} />
      </div>
    </Dialog>
  );
}
