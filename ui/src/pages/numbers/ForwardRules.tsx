import { memo, useId, useState } from 'react';
import { Badge } from '../../blocks/controls';
import { formatRelativeDate } from '../../core/format';
import { plural, t, useTexts } from '../../i18n';
import type { Draft } from './editorDraft';
import { updateTwilioFunction } from './functionUpdate';
import { agentName } from './numberText';
import { normalizeAgainst } from './phone';
import { agentTrouble, marksNumber, ruleNote, ruleProblems } from './rules';
import type { AgentBrief, ForwardRule, ForwardRules, PhoneNumber } from './types';
import type { NumbersWorld } from './world';

function AgentChoice({ label, value, agents, first, onChange }: { label: string; value: string | null; agents: AgentBrief[] | undefined; first: { value: string; label: string; disabled?: boolean }; onChange: (v: string | null) => void }) {
  const id = useId();
  const options = [first, ...(agents ?? []).map((a) => ({ value: a.id, label: agentName(a.id, agents), disabled: false }))];
  if (value && agents && !agents.some((a) => a.id === value)) options.push({ value, label: t('numbers.table.deletedAgent'), disabled: false });
  return (
    <span className="rule-agent">
      <label htmlFor={id} className="visually-hidden">
        {label}
      </label>
      <select id={id} className="select" value={value ?? ''} disabled={!agents} onChange={(e) => onChange(e.target.value || null)}>
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
    </span>
  );
}

function RuleRow({ index, rule, note, invalid, agents, onChange, onDelete }: {
  index: number;
  rule: ForwardRule;
  note: ReturnType<typeof ruleNote>;
  invalid: boolean;
  agents: AgentBrief[] | undefined;
  onChange: (r: ForwardRule) => void;
  onDelete: () => void;
}) {
  const id = useId();
  return (
    <li className="rule-row">
      <div className="rule-fields">
        <label htmlFor={id} className="row-label">
          {t('numbers.rules.from')}
        </label>
        <input
          id={id}
          className="input"
          inputMode="tel"
          placeholder={t('numbers.rules.fromPlaceholder')}
          value={rule.from}
          aria-invalid={invalid || undefined}
          onChange={(e) => onChange({ ...rule, from: e.target.value })}
        />
        <AgentChoice
          label={t('numbers.rules.agent')}
          value={rule.agent_id}
          agents={agents}
          first={{ value: '', label: t('numbers.rules.chooseAgent'), disabled: true }}
          onChange={(agent_id) => onChange({ ...rule, agent_id })}
        />
        <button type="button" className="icon-button" aria-label={t('numbers.rules.deleteRule', { n: index + 1 })} onClick={onDelete}>
          ×
        </button>
      </div>
      {note ? <div className={`rule-note tone-${note.tone}`}>{note.text}</div> : null}
    </li>
  );
}

// Takes only the parts of the draft it shows, so a change elsewhere in the
// editor (a painted schedule cell) does not draw the rules again.
export const ForwardRulesSection = memo(function ForwardRulesSection({ number, forward, agentId, world, onChange }: {
  number: PhoneNumber;
  forward: Draft['forward'];
  agentId: Draft['agent_id'];
  world: NumbersWorld;
  onChange: (f: ForwardRules) => void;
}) {
  useTexts();
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  const { rules, unknown_agent_id } = forward;
  const agents = world.agents;
  const problems = ruleProblems(rules, number.e164);
  const count = rules.length + (unknown_agent_id ? 1 : 0);
  const toCheck = rules.filter((r) => agentTrouble(r.agent_id, agents)).length + (agentTrouble(unknown_agent_id, agents) ? 1 : 0);
  const defaultAgent = agentId ? agentName(agentId, agents) : t('numbers.rules.noAgentName');
  const last = number.last_forwarded_from ?? null;
  const lastNormal = last ? normalizeAgainst(last, number.e164) ?? last : null;
  const lastTaken = !!lastNormal && rules.some((r) => (normalizeAgainst(r.from, number.e164) ?? r.from) === lastNormal);
  const outdated = number.provider === 'twilio' && number.route === 'sip' && !!world.twilioSip.data?.function_outdated;
  const setRules = (next: ForwardRule[]) => onChange({ rules: next, unknown_agent_id });
  const add = (from: string) => {
    setRules([...rules, { from, agent_id: null }]);
    setOpen(true);
  };
  const otherTrouble = agentTrouble(unknown_agent_id, agents);

  return (
    <section className="editor-block forward-rules">
      <div className="fold-head">
        <button type="button" className="link-button fold-toggle" aria-expanded={open} aria-controls={bodyId} onClick={() => setOpen((o) => !o)}>
          <h3>{t('numbers.rules.title')}</h3>
        </button>
        {count ? <Badge>{plural('numbers.rules.count', count)}</Badge> : null}
        {toCheck ? <Badge tone="warning">{plural('numbers.rules.toCheck', toCheck)}</Badge> : null}
      </div>
      {!open ? <p className="row-hint">{rules.length ? t('numbers.rules.foldedSome') : t('numbers.rules.foldedNone')}</p> : null}
      <div id={bodyId} hidden={!open}>
        <p>{t('numbers.rules.intro', { agent: defaultAgent })}</p>
        <p className="row-hint">{t('numbers.rules.note')}</p>
        {outdated ? (
          <div className="warning-note">
            {t('numbers.rules.outdated')}{' '}
            <button type="button" className="button button-small" onClick={() => void updateTwilioFunction().then(() => world.twilioSip.reload())}>
              {t('numbers.banner.update')}
            </button>
          </div>
        ) : null}
        <p className="row-hint">
          {last && number.last_forwarded_at ? t('numbers.rules.lastSeen', { number: last, when: formatRelativeDate(number.last_forwarded_at) }) : t('numbers.rules.noneSeen')}
        </p>
        <ol className="rule-list">
          {rules.map((r, i) => (
            <RuleRow
              key={i}
              index={i}
              rule={r}
              invalid={marksNumber(problems[i])}
              note={ruleNote(r, problems[i], number.e164, agents)}
              agents={agents}
              onChange={(next) => setRules(rules.map((x, k) => (k === i ? next : x)))}
              onDelete={() => setRules(rules.filter((_, k) => k !== i))}
            />
          ))}
        </ol>
        <div className="rule-other">
          <span className="row-label">{t('numbers.rules.otherNumbers')}</span>
          <AgentChoice
            label={t('numbers.rules.otherNumbers')}
            value={unknown_agent_id}
            agents={agents}
            first={{ value: '', label: t('numbers.rules.defaultAgent', { agent: defaultAgent }) }}
            onChange={(id) => onChange({ rules, unknown_agent_id: id })}
          />
          {otherTrouble ? <div className="rule-note tone-warning">{t(otherTrouble === 'paused' ? 'numbers.rules.agentPaused' : 'numbers.rules.agentDeleted')}</div> : null}
        </div>
      </div>
      <div className="rule-actions">
        <button type="button" className="button button-small" onClick={() => add('')}>
          {t('numbers.rules.addRule')}
        </button>
        <button
          type="button"
          className="button button-small"
          disabled={!lastNormal || lastTaken}
          title={!lastNormal ? t('numbers.rules.noneSeen') : lastTaken ? t('numbers.rules.hasRule') : t('numbers.rules.addLastTitle', { number: lastNormal })}
          onClick={() => lastNormal && add(lastNormal)}
        >
          {t('numbers.rules.addLast')}
        </button>
      </div>
    </section>
  );
});
