import { Avatar } from '../../blocks/Avatar';
import { Menu } from '../../blocks/Menu';
import { Badge } from '../../blocks/controls';
import type { AgentRecord, StageConfig } from '../../core/records';
import { hrefOf } from '../../frame/router';
import { t } from '../../i18n';
import { modeLabel } from '../calls/labels';
import { callsTodayText, editorPath, modelLabel, numbersLine, type TodayFigure, voiceLabel } from './agentText';

const MODE_TONE = { hybrid: 'accent', local: 'success', cloud: 'neutral' } as const;

export interface AgentCardProps {
  agent: AgentRecord;
  numbers: string[];
  today: TodayFigure | undefined;
  localNames: Record<string, string>;
  // Why the agent can't take calls now (its stage checks); none when it can.
  cantTakeCalls?: string;
  // Why it takes calls on a backup engine; none when it runs on its own.
  onBackup?: string;
  busy: boolean;
  onStatus: () => void;
  onDuplicate: () => void;
  onDeleteHistory: () => void;
  onDelete: () => void;
}

function StageRow({ label, stage, localNames }: { label: string; stage: StageConfig | undefined; localNames: Record<string, string> }) {
  const s = stage ?? { kind: 'cloud', provider: '', model: '' };
  const voice = voiceLabel(s);
  return (
    <div className="pipeline-row">
      <span className="pipeline-label">{label}</span>
      <span className="pipeline-model">
        {modelLabel(s, localNames)}
        {voice ? ` · ${voice}` : ''}
      </span>
      <Badge tone={s.kind === 'local' ? 'success' : 'neutral'}>{s.kind === 'local' ? t('agents.card.local') : t('agents.card.cloud')}</Badge>
    </div>
  );
}

export function AgentCard({ agent, numbers, today, localNames, cantTakeCalls, onBackup, busy, onStatus, onDuplicate, onDeleteHistory, onDelete }: AgentCardProps) {
  const active = agent.status !== 'paused';
  const blocked = active && !!cantTakeCalls;
  const mode = agent.mode ?? 'hybrid';
  return (
    <article className="card agent-card" data-agent={agent.id}>
      <header className="agent-card-head">
        <Avatar name={agent.name} color={agent.color} size={44} />
        <div className="agent-card-title">
          <h2>{agent.name || t('editor.page.untitled')}</h2>
          <div className={`state-line ${blocked ? 'tone-danger' : active ? 'tone-success' : 'tone-warning'}`} data-testid="agent-state">
            <span className="dot" aria-hidden="true" />
            {blocked ? t('agents.card.cantTakeCalls') : active ? t('agents.card.active') : t('agents.card.paused')}
          </div>
        </div>
        <Badge tone={MODE_TONE[mode] ?? 'neutral'}>{modeLabel(mode)}</Badge>
        <Menu
          label={t('agents.card.menu', { name: agent.name })}
          items={[
            { label: active ? t('agents.card.pause') : t('agents.card.activate'), disabled: busy, onSelect: onStatus },
            { label: t('agents.card.duplicate'), disabled: busy, onSelect: onDuplicate },
            { label: t('agents.card.deleteHistory'), disabled: busy, onSelect: onDeleteHistory },
            { label: t('agents.card.delete'), danger: true, disabled: busy, onSelect: onDelete },
          ]}
        />
      </header>
      {blocked ? (
        <p className="agent-card-problem tone-danger" role="status" data-testid="agent-cant-take-calls">
          {cantTakeCalls}
        </p>
      ) : null}
      {active && !blocked && onBackup ? (
        <p className="agent-card-backup" role="status" data-testid="agent-on-backup">
          {onBackup}
        </p>
      ) : null}
      <p className={`agent-card-description${agent.description?.trim() ? '' : ' muted'}`}>{agent.description?.trim() || t('agents.card.noDescription')}</p>
      <div className="pipeline">
        <StageRow label="STT" stage={agent.stt} localNames={localNames} />
        <StageRow label="LLM" stage={agent.llm} localNames={localNames} />
        <StageRow label="TTS" stage={agent.tts} localNames={localNames} />
      </div>
      <div className="agent-card-facts">
        <span className="agent-numbers" title={numbers.length > 1 ? numbers.join(', ') : undefined}>
          {numbersLine(numbers)}
        </span>
        <span className="muted">{callsTodayText(today)}</span>
      </div>
      <footer className="agent-card-foot">
        <a className="button" href={hrefOf(editorPath(agent.id))}>
          {t('agents.card.edit')}
        </a>
        <a className="button" href={hrefOf(`${editorPath(agent.id)}?test=voice`)}>
          {t('agents.card.testCall')}
        </a>
      </footer>
    </article>
  );
}
