import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { ActionButton, Switch } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import { t } from '../../../i18n';
import { ChatPlayer, type AudioPayload } from './chatPlayer';
import type { SessionView } from './eventHold';
import { changedSince, testRequest, useSessionView } from './session';
import { endLine, ToolEntry, visibleTestTurns } from './Transcript';
import { voiceDeps } from './voiceClient';
import type { TestTabProps } from './VoiceTest';

const PLAYER_CLOSE_MS = 15_000;

interface ChatStartResult {
  session_id: string;
  call_id: string;
}

// The caller's sent messages that no caller turn has answered yet.
export function pendingMessages(sent: readonly string[], view: SessionView): string[] {
  const callerTurns = view.turns.filter((x) => x.role === 'caller').length;
  return sent.slice(callerTurns);
}

export function ChatTest(props: TestTabProps) {
  const { agentId, agent, caller, outputDevice, status, setStatus, created, closer } = props;
  const deps = props.deps ?? voiceDeps();
  const player = useRef<ChatPlayer | null>(null);
  const { view, setView, hold, begin } = useSessionView(['call:audio'], (_name, p) => void player.current?.play(p as unknown as AudioPayload));
  const [speak, setSpeak] = useState(false);
  const [sent, setSent] = useState<string[]>([]);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const session = useRef<{ id: string; callId: string; since: number } | null>(null);
  const startCopy = useRef<string | null>(null);
  const statusRef = useRef(status);
  statusRef.current = status;
  const list = useRef<HTMLDivElement>(null);
  const fieldId = useId();
  const field = useRef<HTMLInputElement>(null);

  const closePlayer = useCallback(() => {
    player.current?.close();
    player.current = null;
  }, []);

  const start = async () => {
    const st = statusRef.current.kind;
    if (st === 'starting' || st === 'running') return;
    closePlayer();
    setStatus({ kind: 'starting' });
    setError(null);
    setSent([]);
    begin();
    startCopy.current = JSON.stringify(agent);
    if (speak) {
      const p = new ChatPlayer(deps, outputDevice);
      player.current = p;
      p.start().catch(() => undefined);
    }
    try {
      const r = await command<ChatStartResult>('test_chat_start', { request: testRequest(agentId, agent, speak, caller) });
      session.current = { id: r.session_id, callId: r.call_id, since: Date.now() };
      created(r.call_id);
      hold.attach(r.call_id);
      setStatus({ kind: 'running', since: Date.now() });
    } catch (e) {
      hold.reset();
      closePlayer();
      setError(errorText(e));
      toast.error(e, { title: t('editor.test.chat.startFailed') });
      setStatus({ kind: 'idle' });
    }
  };

  const againRef = useRef<HTMLButtonElement>(null);
  const primaryKey = useRef<'start' | 'again'>('start');
  const endedHere = useRef(false);
  const end = async () => {
    const s = session.current;
    if (!s) return;
    session.current = null;
    endedHere.current = true;
    try {
      await command('test_stop', { session_id: s.id });
    } catch (e) {
      toast.error(e, { title: t('editor.test.stopFailed') });
    }
    setView((v) => (v.end ? v : { ...v, partial: null, phase: null, end: { status: 'hangup', duration_ms: Date.now() - s.since, end_reason: null, error: null } }));
    setStatus({ kind: 'ended' });
  };

  const restart = async () => {
    await end();
    statusRef.current = { kind: 'ended' };
    await start();
  };

  const send = async () => {
    const s = session.current;
    const message = text.trim();
    if (!message || sending || !s || statusRef.current.kind !== 'running') return;
    setSending(true);
    setSent((l) => [...l, message]);
    setText('');
    try {
      await command('test_chat_send', { session_id: s.id, text: message });
    } catch (e) {
      setSent((l) => {
        const i = l.lastIndexOf(message);
        return i < 0 ? l : [...l.slice(0, i), ...l.slice(i + 1)];
      });
      setError(errorText(e));
      toast.error(e, { title: t('editor.test.chat.sendFailed') });
    } finally {
      setSending(false);
    }
  };

  // The core ended the chat (the agent hung up, an error).
  useEffect(() => {
    if (view.end && statusRef.current.kind === 'running') {
      session.current = null;
      setStatus({ kind: 'ended' });
    }
  }, [view.end, setStatus]);

  // The spoken replies stop 15 s after the end.
  useEffect(() => {
    if (status.kind !== 'ended' || !player.current) return;
    const timer = setTimeout(closePlayer, PLAYER_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [status.kind, closePlayer]);

  useEffect(() => {
    closer(() => {
      closePlayer();
      const s = session.current;
      session.current = null;
      if (!s) return null;
      command('test_stop', { session_id: s.id }).catch(() => undefined);
      return s.callId;
    });
  }, [closer, closePlayer]);

  // Once the conversation runs, the message field takes the keyboard. Both
  // moves run as the elements change, before focus left on the page's body
  // could be sent elsewhere.
  const running = status.kind === 'running';
  useLayoutEffect(() => {
    if (running) field.current?.focus();
  }, [running]);
  // The conversation's controls go with it (End pressed, the agent hung up,
  // a provider error): "New conversation" takes the place of the one that
  // had focus, or of End when it was pressed.
  const wasRunning = useRef(false);
  useLayoutEffect(() => {
    if (running) {
      wasRunning.current = true;
      return;
    }
    if (!wasRunning.current) return;
    wasRunning.current = false;
    const dropped = document.activeElement === null || document.activeElement === document.body;
    if (endedHere.current || dropped) againRef.current?.focus();
    endedHere.current = false;
  }, [running]);

  const pending = pendingMessages(sent, view);
  useLayoutEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [view, pending.length, status.kind]);

  const changed = running && changedSince(startCopy.current, agent);
  const turns = visibleTestTurns(view.turns);
  const phase = view.phase?.phase;
  const streaming = view.partial?.role === 'agent' ? view.partial.text : null;

  // One tree for every state, so that the primary button stays the same
  // element from "Start" through its busy start to "New conversation" after
  // a failure: focus stays on it, in the panel, instead of falling to the page.
  const idle = status.kind === 'idle' && !turns.length && !error;
  const starting = status.kind === 'starting';
  // While starting, the button keeps the words it was pressed with.
  if (!starting) primaryKey.current = idle ? 'start' : 'again';
  const primaryLabel = t(`editor.test.chat.${primaryKey.current}`);

  return (
    <div className={`chat-test${idle ? ' chat-idle' : ''}`}>
      {idle ? <p className="muted">{speak ? t('editor.test.chat.hintVoice') : t('editor.test.chat.hint')}</p> : null}
      {changed ? (
        <div className="warning-note test-changed">
          <span>{t('editor.test.chat.changed')}</span>{' '}
          <button type="button" className="button button-small" onClick={() => void restart()}>
            {t('editor.test.chat.restart')}
          </button>
        </div>
      ) : null}
      {idle ? null : (
      <div className="chat-lines" ref={list} role="log" aria-label={t('editor.test.transcript.label')}>
        {turns.map((turn) =>
          turn.role === 'tool' ? (
            <ToolEntry key={turn.idx} turn={turn} />
          ) : (
            <p key={turn.idx} className={`chat-bubble chat-${turn.role}`}>
              {turn.text}
            </p>
          ),
        )}
        {pending.map((m, i) => (
          <p key={`p${i}`} className="chat-bubble chat-caller chat-pending" aria-label={`${m} (${t('editor.test.chat.pending')})`}>
            {m}
          </p>
        ))}
        {streaming ? <p className="chat-bubble chat-agent chat-streaming">{streaming}</p> : null}
        {!streaming && (phase === 'thinking' || phase === 'tool') ? (
          <p className="chat-typing muted" aria-label={t('editor.test.chat.typing')}>
            <span className="dot" aria-hidden="true" />
            <span className="dot" aria-hidden="true" />
            <span className="dot" aria-hidden="true" />
            {phase === 'tool' && view.phase?.detail ? <span> {t('editor.test.chat.usingTool', { tool: view.phase.detail })}</span> : null}
          </p>
        ) : null}
        {view.end ? <p className="test-end">{view.end.error ?? endLine(view.end)}</p> : null}
        {error ? (
          <p className="row-error test-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      )}
      {running || starting ? (
        <form
          className="chat-form"
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <label htmlFor={fieldId} className="sr-only">
            {t('editor.test.chat.message')}
          </label>
          <input
            id={fieldId}
            ref={field}
            className="input"
            value={text}
            placeholder={t('editor.test.chat.message')}
            disabled={!running}
            autoComplete="off"
            onChange={(e) => setText(e.target.value)}
          />
          <button type="submit" className="button button-primary" disabled={!running || sending || !text.trim()}>
            {t('editor.test.chat.send')}
          </button>
        </form>
      ) : null}
      <div className="chat-actions">
        {running ? (
          <button type="button" className="button" onClick={() => void end()}>
            {t('editor.test.chat.end')}
          </button>
        ) : (
          <>
            <Switch label={t('editor.test.chat.playVoice')} checked={speak} disabled={starting} onChange={setSpeak} />
            <ActionButton ref={againRef} className="button button-primary" busy={starting} onClick={() => void start()}>
              {primaryLabel}
            </ActionButton>
          </>
        )}
      </div>
    </div>
  );
}
