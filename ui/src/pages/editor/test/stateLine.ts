import { t } from '../../../i18n';
import { errorClass } from './errorClass';

// The line under the voice ring: what the test is doing, first rule that
// applies.
export type RingMode = 'idle' | 'listening' | 'thinking' | 'speaking' | 'problem';

export interface StateInput {
  live: boolean;
  starting: boolean;
  error: string | null;
  ended: boolean;
  contextState: string | null;
  agentPlaying: boolean;
  phase: string | null;
  lastCaller: string | null;
  callerPartial: string | null;
  noSignal: boolean;
  weak: boolean;
}

export interface StateLine {
  title: string;
  subtitle: string;
  mode: RingMode;
  // Whose sound level the ring shows.
  level: 'agent' | 'mic' | null;
  action?: 'resume';
}

const quote = (s: string | null) => (s ? `“${s}”` : '');

export function stateLine(s: StateInput): StateLine {
  if (s.live) {
    if (s.contextState === 'suspended' || s.contextState === 'interrupted')
      return { title: t('editor.test.state.blocked'), subtitle: t('editor.test.state.turnOn'), mode: 'problem', level: null, action: 'resume' };
    if (s.agentPlaying) return { title: t('editor.test.state.speaking'), subtitle: t('editor.test.state.speakingSub'), mode: 'speaking', level: 'agent' };
    if (s.phase === 'thinking' || s.phase === 'tool')
      return {
        title: s.phase === 'tool' ? t('editor.test.state.usingTool') : t('editor.test.state.thinking'),
        subtitle: quote(s.lastCaller),
        mode: 'thinking',
        level: null,
      };
    if (!s.phase || s.phase === 'connecting') return { title: t('editor.test.state.connecting'), subtitle: '', mode: 'thinking', level: null };
    if (s.phase === 'transferring' || s.phase === 'ending')
      return { title: s.phase === 'ending' ? t('editor.test.state.ending') : t('editor.test.state.transferring'), subtitle: '', mode: 'thinking', level: null };
    if (s.noSignal) return { title: t('editor.test.state.noSignal'), subtitle: t('editor.test.state.noSignalSub'), mode: 'problem', level: 'mic' };
    const subtitle = s.callerPartial ? quote(s.callerPartial) : s.weak ? t('editor.test.state.weak') : t('editor.test.state.speakHint');
    return { title: t('editor.test.state.listening'), subtitle, mode: 'listening', level: 'mic' };
  }
  if (s.starting) return { title: t('editor.test.state.connecting'), subtitle: t('editor.test.state.startingSub'), mode: 'thinking', level: null };
  if (s.error) return { title: errorClass(s.error), subtitle: t('editor.test.state.errorSub'), mode: 'problem', level: null };
  return { title: s.ended ? t('editor.test.state.ended') : t('editor.test.state.idle'), subtitle: '', mode: 'idle', level: null };
}
