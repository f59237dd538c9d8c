import { useEffect, useMemo, useState } from 'react';
import { Switch } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command } from '../../../core/api';
import { formatMoney, MISSING } from '../../../core/format';
import { useLoader } from '../../../core/loader';
import { useLocalNames } from '../../../core/localNames';
import type { AgentInput, StageConfig } from '../../../core/records';
import { useSettings } from '../../../core/settings';
import { plural, t, useLanguage } from '../../../i18n';
import { modelLabel, voiceLabel } from '../../agents/agentText';
import { runProviderTest, testLineText } from '../../providers/testLine';
import type { EditorPartProps } from '../registry';
import { withAdvanced } from '../workingCopy';
import { providerForm } from '../../providers/providerText';
import { firstProfileProblem, languageSummary } from './languages';
import { LanguageDialog } from './LanguageDialog';
import { StagePicker, type PickerMode, type PickerResult } from './StagePicker';
import { stagesNotWorking, useLanguageStatus, useStageStatus } from './status';
import { costPerMinute, latencyMean, STAGES, type LatencyCall, type Stage, type StageCheck } from './stages';
import { tuningOf } from './terms';
import '../../../styles/engine.css';

type Fallbacks = Partial<Record<Stage, StageConfig | null>>;
const fallbacksOf = (a: AgentInput): Fallbacks => (a.fallbacks ?? {}) as Fallbacks;

// The model's name with the voice after " · "; for listening the words to
// recognise and the noise filter.
export function stageSummary(agent: AgentInput, stage: Stage, cfg: StageConfig | null | undefined, names: Record<string, string>, withTuning: boolean): string {
  if (!cfg || !(cfg.model ?? '').trim()) return t('editor.engine.chooseModel');
  const parts = [modelLabel(cfg, names)];
  const voice = voiceLabel(cfg);
  if (voice) parts.push(voice);
  if (stage === 'stt' && withTuning) {
    const tuning = tuningOf(agent);
    const extra = [];
    if (tuning.vocabulary.length) extra.push(plural('editor.engine.words', tuning.vocabulary.length));
    if (tuning.denoise) extra.push(t('editor.engine.noiseRemoved'));
    if (extra.length) parts.push(extra.join(', '));
  }
  return parts.join(' · ');
}

// A stage that has a provider and a model but can't run: its line with
// the core's fixes.
export function problemChecks(agent: AgentInput, checks: readonly StageCheck[]): StageCheck[] {
  return STAGES.flatMap((s) => {
    const c = checks.find((x) => x.stage === s);
    const cfg = agent[s];
    return c && !c.usable && (cfg?.provider ?? '').trim() && (cfg?.model ?? '').trim() ? [c] : [];
  });
}

// One provider the checks offer for two or more stages that can't run (a
// key that passes now serves them all): its "use" fix with each stage's
// choice, to take in one step. Null when no provider is offered twice.
export function sharedUseFix(problems: readonly StageCheck[]): { label: string; stages: { stage: Stage; config: StageConfig }[] } | null {
  const byProvider = new Map<string, { label: string; stages: { stage: Stage; config: StageConfig }[] }>();
  for (const c of problems) {
    const fix = (c.fixes ?? []).find((f) => f.kind === 'use' && f.stage_config);
    if (!fix?.stage_config) continue;
    const entry = byProvider.get(fix.stage_config.provider) ?? { label: fix.label, stages: [] };
    entry.stages.push({ stage: c.stage, config: fix.stage_config });
    byProvider.set(fix.stage_config.provider, entry);
  }
  return [...byProvider.values()].find((e) => e.stages.length > 1) ?? null;
}

interface Picking {
  stage: Stage;
  mode: PickerMode;
}

export function EngineStrip({ agentId, agent, update, errors, numbers, go }: EditorPartProps) {
  useLanguage();
  const names = useLocalNames();
  const { settings } = useSettings();
  const [picking, setPicking] = useState<Picking | null>(null);
  const [languagesOpen, setLanguagesOpen] = useState(false);
  const [testingKey, setTestingKey] = useState<string | null>(null);
  const { checks, pending } = useStageStatus(agent);
  // The key tested again from a stage's fix; the checks follow the kept
  // outcome (the core announces it as a providers change).
  const testKey = async (provider: string) => {
    setTestingKey(provider);
    const r = await runProviderTest(provider);
    setTestingKey(null);
    const line = testLineText(r) ?? '';
    if (r.state === 'ok') toast.success(line);
    else toast.error(line);
  };
  const languageStatus = useLanguageStatus(agent);
  const calls = useLoader(
    () =>
      agentId
        ? command<{ items?: LatencyCall[] }>('call_list', { filter: { agent_id: agentId, page: 1, page_size: 50 } }).then((p) => p?.items ?? [])
        : Promise.resolve([] as LatencyCall[]),
    [agentId],
    ['calls'],
  );
  const latency = useMemo(() => latencyMean(calls.data ?? [], agent), [calls.data, agent]);
  const cost = costPerMinute(agent, settings?.pricing);
  const problems = problemChecks(agent, checks);
  const notWorking = problems.map((c) => c.stage).join(',');
  useEffect(() => {
    stagesNotWorking.set(notWorking ? (notWorking.split(',') as Stage[]) : []);
  }, [notWorking]);
  useEffect(() => () => stagesNotWorking.set([]), []);
  const languageWarning = firstProfileProblem(agent, languageStatus);
  const fallbacks = fallbacksOf(agent);
  const hasNumbers = !!agentId && numbers.some((n) => n.agent_id === agentId);

  const applyFix = (stage: Stage, cfg: StageConfig) => update((a) => ({ ...a, [stage]: cfg }));
  const shared = sharedUseFix(problems);
  const onBackup = checks.filter((c) => c.usable && c.backup);
  // The core's fixes of a stage's card, the first "use" one first in weight.
  const fixButtons = (c: StageCheck) => {
    let primaryTaken = false;
    return (c.fixes ?? []).map((f, i) => {
      const primary = f.kind === 'use' && !primaryTaken;
      if (primary) primaryTaken = true;
      const act = () => {
        if (f.kind === 'use') {
          if (f.stage_config) applyFix(c.stage, f.stage_config);
        } else if (f.kind === 'choose_voice') setPicking({ stage: c.stage, mode: 'primary' });
        else if (f.kind === 'test_key') void testKey(agent[c.stage]?.provider ?? '');
        // a refused key (its fixes test it again) is changed in its form
        else if (f.kind === 'open_providers') go(providerForm(agent[c.stage]?.provider, (c.fixes ?? []).some((x) => x.kind === 'test_key')));
        else go('/local-models');
      };
      const busy = f.kind === 'test_key' && testingKey !== null;
      return (
        <button key={i} type="button" className={`button button-small${primary ? ' button-primary' : ''}`} disabled={busy} onClick={act}>
          {f.label}
        </button>
      );
    });
  };
  const save = (p: Picking, r: PickerResult) => {
    update((a) => {
      if (p.mode === 'backup') return { ...a, fallbacks: { ...fallbacksOf(a), [p.stage]: r.config } };
      let next: AgentInput = { ...a, [p.stage]: r.config };
      if (r.tuning) next = withAdvanced(next, { stt_tuning: r.tuning });
      if (r.speed !== undefined) next = withAdvanced(next, { tts_speed: r.speed });
      return next;
    });
    setPicking(null);
  };

  // Busy until the stages' check has answered: its "not working" lines
  // then come in above the rest of the editor.
  return (
    <section className="engine-strip" aria-label={t('editor.engine.title')} aria-busy={pending || undefined} data-testid="engine-strip">
      <div className="engine-cards">
        {STAGES.map((s) => {
          const name = t(`editor.engine.stage.${s}`);
          const check = problems.find((c) => c.stage === s);
          const backup = fallbacks[s];
          const summary = stageSummary(agent, s, agent[s], names, true);
          return (
            <div key={s} className="engine-stage">
              <button
                type="button"
                className={`engine-card${errors[s] ? ' invalid' : ''}${check ? ' not-working' : ''}`}
                aria-invalid={errors[s] ? true : undefined}
                title={[summary, errors[s], check?.problem].filter(Boolean).join(' — ')}
                onClick={() => setPicking({ stage: s, mode: 'primary' })}
              >
                <span className="engine-card-title">
                  {name}
                  {check ? <span className="badge badge-danger">{t('editor.engine.notWorking')}</span> : null}
                </span>
                <span className="engine-card-value">{summary}</span>
                {errors[s] ? <span className="row-error">{errors[s]}</span> : null}
              </button>
              <div className="engine-backup">
                {backup ? (
                  <>
                    <button type="button" className="link-button" onClick={() => setPicking({ stage: s, mode: 'backup' })}>
                      {t('editor.engine.backup', { value: stageSummary(agent, s, backup, names, false) })}
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('editor.engine.removeBackup', { stage: name })}
                      onClick={() => update((a) => ({ ...a, fallbacks: { ...fallbacksOf(a), [s]: null } }))}
                    >
                      ×
                    </button>
                  </>
                ) : (
                  <button type="button" className="link-button" onClick={() => setPicking({ stage: s, mode: 'backup' })}>
                    {t('editor.engine.addBackup')}
                  </button>
                )}
              </div>
            </div>
          );
        })}
        <div className="engine-stage">
          <button type="button" className={`engine-card${languageWarning ? ' not-working' : ''}`} onClick={() => setLanguagesOpen(true)}>
            <span className="engine-card-title">{t('editor.engine.language')}</span>
            <span className="engine-card-value" data-testid="language-summary">
              {languageSummary(agent)}
            </span>
          </button>
          {languageWarning ? <div className="engine-backup tone-warning">{languageWarning}</div> : null}
        </div>
        <dl className="engine-figures">
          <div>
            <dt>{t('editor.engine.latency')}</dt>
            <dd data-testid="engine-latency">{latency === null ? MISSING : t('editor.engine.latencyValue', { ms: latency })}</dd>
          </div>
          <div>
            <dt>{t('editor.engine.costLabel')}</dt>
            <dd data-testid="engine-cost">{cost === null ? MISSING : t('editor.engine.costValue', { cost: formatMoney(cost) })}</dd>
          </div>
        </dl>
      </div>
      {shared ? (
        <div className="engine-problem tone-info" data-testid="engine-use-for-stages">
          <button
            type="button"
            className="button button-small button-primary"
            onClick={() => update((a) => shared.stages.reduce((next, s) => ({ ...next, [s.stage]: s.config }), a))}
          >
            {t('editor.engine.useForStages', { use: shared.label, stages: shared.stages.map((s) => t(`editor.engine.stage.${s.stage}`)).join(', ') })}
          </button>
        </div>
      ) : null}
      {problems.map((c) => (
        <div key={c.stage} className="engine-problem tone-warning" role="alert" data-testid={`engine-problem-${c.stage}`}>
          <span>{t('editor.engine.problem', { stage: t(`editor.engine.stage.${c.stage}`), problem: c.problem ?? '' })}</span>
          {fixButtons(c)}
        </div>
      ))}
      {/* A stage whose calls run on its backup: which one and why, with the fixes of its own choice. */}
      {onBackup.map((c) => (
        <div key={c.stage} className="engine-problem tone-info" role="status" data-testid={`engine-on-backup-${c.stage}`}>
          <span>{t('editor.engine.problem', { stage: t(`editor.engine.stage.${c.stage}`), problem: c.backup ?? '' })}</span>
          {fixButtons(c)}
        </div>
      ))}
      <Switch label={t('editor.engine.fallbackLocal')} checked={!!agent.fallback_local} onChange={(v) => update((a) => ({ ...a, fallback_local: v }))} />
      {picking ? (
        <StagePicker
          open
          stage={picking.stage}
          mode={picking.mode}
          initial={picking.mode === 'backup' ? (fallbacks[picking.stage] ?? null) : agent[picking.stage]}
          main={agent[picking.stage]}
          agent={agent}
          hasNumbers={hasNumbers}
          onSave={(r) => save(picking, r)}
          onClose={() => setPicking(null)}
        />
      ) : null}
      {languagesOpen ? (
        <LanguageDialog
          agent={agent}
          onSave={(next) => {
            update(() => next);
            setLanguagesOpen(false);
          }}
          onClose={() => setLanguagesOpen(false)}
        />
      ) : null}
    </section>
  );
}
