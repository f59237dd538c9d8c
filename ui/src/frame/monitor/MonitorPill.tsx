import { t } from '../../i18n';
import { Icon } from '../Icon';
import { useNow } from '../../pages/calls/LiveClock';
import type { LiveStore } from './liveStore';
import type { MonitorState } from './monitorAudio';
import { pillText } from './monitorText';

export function MonitorPill({ store, audio, expanded, onToggle }: { store: LiveStore; audio: MonitorState; expanded: boolean; onToggle: () => void }) {
  const now = useNow();
  const list = store.list();
  const text = pillText(list, store.selectedEntry(), now);
  const busy = audio.status !== 'idle' && audio.status !== 'error';
  const live = list.some((e) => !e.ended);
  const hint = expanded ? t('layout.monitor.close') : t('layout.monitor.open');
  return (
    <button
      type="button"
      className={`pill monitor-pill tone-${live ? 'success' : 'neutral'}${live ? ' pulse' : ''}`}
      aria-expanded={expanded}
      aria-label={`${text} · ${hint}`}
      title={hint}
      onClick={onToggle}
    >
      <span className="dot" aria-hidden="true" />
      <span className="pill-label">{text}</span>
      {busy ? (
        <span className="monitor-sound">
          <Icon name={audio.muted || audio.suppressed ? 'speakerOff' : 'headphones'} size={15} />
        </span>
      ) : null}
    </button>
  );
}
