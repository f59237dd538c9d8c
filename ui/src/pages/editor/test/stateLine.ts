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
  agentLevel: number;
  micLevel: number;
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
  level: number;
  action?: 'resume';
}

const quote = (s: string | null) => (s ? `“${s}”` : '');

export function stateLine(s: StateInput): StateLine {
  if (s.live) {
    if (s.contextState === 'suspended' || s.contextState === 'interrupted')
      return { title: t('editor.test.state.blocked'), subtitle: t('editor.test.state.turnOn'), mode: 'problem', level: 0, action: 'resume' };
    if (s.agentPlaying) return { title: t('editor.test.state.speaking'), subtitle: t('editor.test.state.speakingSub'), mode: 'speaking', level: s.agentLevel };
    if (s.phase === 'thinking' || s.phase === 'tool')
      return {
        title: s.phase === 'tool' ? t('editor.test.state.usingTool') : t('editor.test.state.thinking'),
        subtitle: quote(s.lastCaller),
        mode: 'thinking',
        level: 0,
      };
    if (!s.phase || s.phase === 'connecting') return { title: t('editor.test.state.connecting'), subtitle: '', mode: 'thinking', level: 0 };
    if (s.phase === 'transferring' || s.phase === 'ending')
      return { title: s.phase === 'ending' ? t('editor.test.state.ending') : t('editor.test.state.transferring'), subtitle: '', mode: 'thinking', level: 0 };
    if (s.noSignal) return { title: t('editor.test.state.noSignal'), subtitle: t('editor.test.state.noSignalSub'), mode: 'problem', level: s.micLevel };
    const subtitle = s.callerPartial ? quote(s.callerPartial) : s.weak ? t('editor.test.state.weak') : t('editor.test.state.speakHint');
    return { title: t('editor.test.state.listening'), subtitle, mode: 'listening', level: s.micLevel };
  }
  if (s.starting) return { title: t('editor.test.state.connecting'), subtitle: t('editor.test.state.startingSub'), mode: 'thinking', level: 0 };
  if (s.error) return { title: errorClass(s.error), subtitle: t('editor.test.state.errorSub'), mode: 'problem', level: 0 };
  return { title: s.ended ? t('editor.test.state.ended') : t('editor.test.state.idle'), subtitle: '', mode: 'idle', level: 0 };
}
