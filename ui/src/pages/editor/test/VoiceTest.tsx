import { useCallback, useEffect, useRef, useState } from 'react';
import { SelectField } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import type { AgentInput } from '../../../core/records';
import { t } from '../../../i18n';
import { lastCallerText } from './eventHold';
import { MicAnalysis, weakFloor } from './micAnalysis';
import { changedSince, testRequest, useSessionView, type TabStatus } from './session';
import { stateLine } from './stateLine';
import { VoiceTranscript } from './Transcript';
import { VoiceClient, voiceDeps, type DeviceInfo, type VoiceDeps, type VoiceStart } from './voiceClient';
import { VoiceRing } from './VoiceRing';

interface VoiceStartResult extends VoiceStart {
  session_id: string;
  call_id: string;
}

export interface MicOption {
  value: string;
  label: string;
}

// "Default microphone", the system's inputs (no "default" entry, none
// without an id), and the settings' device when the system does not list it.
export function micOptions(devices: readonly DeviceInfo[], fromSettings: string | null): MicOption[] {
  const out: MicOption[] = [{ value: '', label: t('editor.test.mic.default') }];
  let n = 0;
  for (const d of devices) {
    if (d.kind !== 'audioinput' || !d.deviceId || d.deviceId === 'default') continue;
    n++;
    out.push({ value: d.deviceId, label: d.label || t('editor.test.mic.numbered', { n }) });
  }
  if (fromSettings && !out.some((o) => o.value === fromSettings)) out.push({ value: fromSettings, label: t('editor.test.mic.fromSettings') });
  return out;
}

export interface TestTabProps {
  agentId: string | null;
  agent: AgentInput;
  caller: string;
  inputDevice: string | null;
  outputDevice: string | null;
  status: TabStatus;
  setStatus: (s: TabStatus) => void;
  created: (callId: string) => void;
  // The panel's hook for closing: stops what runs, gives the live call id.
  closer: (fn: () => string | null) => void;
  startSignal?: number;
  deps?: VoiceDeps;
  now?: () => number;
}

export function VoiceTest(props: TestTabProps) {
  const { agentId, agent, caller, inputDevice, outputDevice, status, setStatus, created, closer, startSignal } = props;
  const deps = props.deps ?? voiceDeps();
  const now = props.now ?? (() => performance.now());
  const { view, hold, begin } = useSessionView();
  const [error, setError] = useState<string | null>(null);
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [mic, setMic] = useState<string>(inputDevice ?? '');
  const [ctxState, setCtxState] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [, setTick] = useState(0);
  const client = useRef<VoiceClient | null>(null);
  const session = useRef<{ id: string; callId: string } | null>(null);
  const analysis = useRef<MicAnalysis | null>(null);
  const levels = useRef({ mic: 0, agent: 0 });
  const startCopy = useRef<string | null>(null);
  const statusRef = useRef(status);
  statusRef.current = status;

  const refreshDevices = useCallback(() => {
    const media = deps.media();
    media?.enumerateDevices().then(setDevices, () => undefined);
  }, [deps]);
  useEffect(() => {
    refreshDevices();
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    md?.addEventListener?.('devicechange', refreshDevices);
    return () => md?.removeEventListener?.('devicechange', refreshDevices);
  }, [refreshDevices]);

  const live = status.kind === 'running';
  // Levels and the no-signal clock are read ten times a second while live.
  useEffect(() => {
    if (!live) return;
    const timer = setInterval(() => setTick((n) => n + 1), 100);
    return () => clearInterval(timer);
  }, [live]);

  const finish = useCallback(
    (err: string | null) => {
      client.current = null;
      session.current = null;
      setPlaying(false);
      if (err) setError(err);
      setStatus({ kind: 'ended' });
    },
    [setStatus],
  );

  const start = async () => {
    const st = statusRef.current.kind;
    if (st === 'starting' || st === 'running') return;
    setStatus({ kind: 'starting' });
    setError(null);
    begin();
    startCopy.current = JSON.stringify(agent);
    const startedAt = now();
    analysis.current = new MicAnalysis(weakFloor(agent), startedAt);
    levels.current = { mic: 0, agent: 0 };
    const c = new VoiceClient(deps, {
      micFrame: (rms) => {
        levels.current.mic = rms;
        analysis.current?.frame(rms, now());
      },
      agentLevel: (rms) => {
        levels.current.agent = rms;
      },
      playback: setPlaying,
      contextState: setCtxState,
      ended: ({ error: err }) => {
        if (client.current === c) finish(err);
      },
    });
    client.current = c;
    let started: VoiceStartResult | null = null;
    try {
      await c.open(mic || null, outputDevice);
      setCtxState(c.contextState);
      refreshDevices();
      started = await command<VoiceStartResult>('test_voice_start', { request: testRequest(agentId, agent, false, caller) });
      if (client.current !== c) throw new Error('stopped');
      session.current = { id: started.session_id, callId: started.call_id };
      created(started.call_id);
      hold.attach(started.call_id);
      await c.connect(started);
      if (client.current !== c) return;
      analysis.current = new MicAnalysis(weakFloor(agent), now());
      setStatus({ kind: 'running', since: Date.now() });
    } catch (e) {
      c.teardown();
      if (started) command('test_stop', { session_id: started.session_id }).catch(() => undefined);
      if (client.current !== c) return;
      client.current = null;
      session.current = null;
      hold.reset();
      setError(errorText(e));
      setStatus({ kind: 'idle' });
    }
  };
  const startRef = useRef(start);
  startRef.current = start;

  const stop = async () => {
    const c = client.current;
    const s = session.current;
    if (!c) return;
    c.stop();
    finish(null);
    if (s) {
      try {
        await command('test_stop', { session_id: s.id });
      } catch (e) {
        toast.error(e, { title: t('editor.test.stopFailed') });
      }
    }
  };

  // The call ended from the core's side while the socket still looked open.
  useEffect(() => {
    if (view.end && client.current && statusRef.current.kind === 'running') {
      client.current.stop();
      finish(null);
    }
  }, [view.end, finish]);

  useEffect(() => {
    if (startSignal) void startRef.current();
  }, [startSignal]);

  useEffect(() => {
    closer(() => {
      const c = client.current;
      const s = session.current;
      if (!c) return null;
      c.stop();
      client.current = null;
      if (s) command('test_stop', { session_id: s.id }).catch(() => undefined);
      return s?.callId ?? null;
    });
  }, [closer]);

  const chooseMic = (id: string) => {
    setMic(id);
    client.current?.changeInput(id || null).then(refreshDevices, (e) => setError(errorText(e)));
  };

  const a = analysis.current;
  const nowMs = now();
  const line = stateLine({
    live,
    starting: status.kind === 'starting',
    error,
    ended: status.kind === 'ended',
    contextState: ctxState,
    agentPlaying: playing,
    phase: view.phase?.phase ?? null,
    lastCaller: lastCallerText(view),
    callerPartial: view.partial?.role === 'caller' ? view.partial.text : null,
    noSignal: !!a && a.noSignal(nowMs),
    weak: !!a && a.weak,
  });
  const ringLevel = () => (line.level ? levels.current[line.level] : 0);
  const changed = live && changedSince(startCopy.current, agent);

  return (
    <div className="voice-test">
      <SelectField label={t('editor.test.mic.label')} value={mic} options={micOptions(devices, inputDevice)} onChange={chooseMic} />
      <div className={`voice-stage mode-${line.mode}`}>
        <VoiceRing mode={line.mode} level={ringLevel} floor={a?.floor ?? weakFloor(agent)} label={t('editor.test.voice.ring')} />
        <button
          type="button"
          className={`voice-button button ${live ? 'button-danger' : 'button-primary'}`}
          disabled={status.kind === 'starting'}
          onClick={() => void (live ? stop() : start())}
        >
          {live ? t('editor.test.voice.stop') : t('editor.test.voice.start')}
        </button>
      </div>
      <div className="voice-state" aria-live="polite">
        <p className="voice-state-title" data-testid="voice-state">
          {line.title}
        </p>
        {line.action === 'resume' ? (
          <button type="button" className="button" onClick={() => void client.current?.resume().then(() => setCtxState(client.current?.contextState ?? null))}>
            {line.subtitle}
          </button>
        ) : line.subtitle ? (
          <p className="voice-state-sub muted">{line.subtitle}</p>
        ) : null}
      </div>
      {changed ? <p className="warning-note test-changed">{t('editor.test.voice.changed')}</p> : null}
      <VoiceTranscript view={view} error={status.kind === 'running' || status.kind === 'starting' ? null : error} />
    </div>
  );
}
