import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { tabListKeyDown, tabStop } from '../../../blocks/tabs';
import { formatClock } from '../../../core/format';
import { useSettings } from '../../../core/settings';
import { useStore } from '../../../frame/stores';
import { t } from '../../../i18n';
import { DeleteDialog } from '../../calls/DeleteDialog';
import type { CallSelection } from '../../calls/types';
import { stagesNotWorking } from '../engine/status';
import type { EditorPartProps } from '../registry';
import { takeVoiceTestRequest, voiceTestRequest } from '../voiceTest';
import { ChatTest } from './ChatTest';
import { callerNumber, discardTests, type TabStatus } from './session';
import { VoiceTest } from './VoiceTest';
import { UnfilledParts } from '../fields';
import '../../../styles/testPanel.css';

type Tab = 'voice' | 'chat';
const IDLE: TabStatus = { kind: 'idle' };

// The header's status of the open tab; an idle tab is ready only while no
// stage of the strip is marked not working.
export function headerText(tab: Tab, status: TabStatus, nowMs: number, stagesWork = true): string {
  switch (status.kind) {
    case 'running': {
      const time = formatClock(nowMs - status.since);
      return tab === 'voice' ? t('editor.test.header.onCall', { time }) : t('editor.test.header.testing', { time });
    }
    case 'starting':
      return t('editor.test.header.starting');
    case 'ended':
      return t('editor.test.header.ended');
    default:
      return stagesWork ? t('editor.test.header.ready') : t('editor.test.header.notReady');
  }
}

interface Deleting {
  selection: CallSelection;
  title: string;
  what: string;
  confirm: string;
  tabs: Tab[];
}

// The editor's side panel for talking to the working copy.
export function TestPanel({ agentId, agent }: EditorPartProps) {
  const { settings } = useSettings();
  const caller = useStore(callerNumber);
  const stagesWork = useStore(stagesNotWorking).length === 0;
  const [tab, setTab] = useState<Tab>('voice');
  const [status, setStatusMap] = useState<Record<Tab, TabStatus>>({ voice: IDLE, chat: IDLE });
  const [lastCall, setLastCall] = useState<Record<Tab, string | null>>({ voice: null, chat: null });
  const [generation, setGeneration] = useState<Record<Tab, number>>({ voice: 0, chat: 0 });
  const [deleting, setDeleting] = useState<Deleting | null>(null);
  const [voiceStart, setVoiceStart] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const createdIds = useRef<string[]>([]);
  const closers = useRef<Partial<Record<Tab, () => string | null>>>({});
  const panel = useRef<HTMLElement>(null);
  const callerId = useId();

  const setVoiceStatus = useCallback((s: TabStatus) => setStatusMap((m) => ({ ...m, voice: s })), []);
  const setChatStatus = useCallback((s: TabStatus) => setStatusMap((m) => ({ ...m, chat: s })), []);
  const voiceCreated = useCallback((id: string) => {
    createdIds.current.push(id);
    setLastCall((m) => ({ ...m, voice: id }));
  }, []);
  const chatCreated = useCallback((id: string) => {
    createdIds.current.push(id);
    setLastCall((m) => ({ ...m, chat: id }));
  }, []);
  const voiceCloser = useCallback((fn: () => string | null) => {
    closers.current.voice = fn;
  }, []);
  const chatCloser = useCallback((fn: () => string | null) => {
    closers.current.chat = fn;
  }, []);

  const open = status[tab];
  const running = open.kind === 'running';
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);

  // `test=voice` from the address: the voice tab, in view, started once.
  const request = useStore(voiceTestRequest);
  useEffect(() => {
    if (!agentId || request !== agentId || !takeVoiceTestRequest(agentId)) return;
    setTab('voice');
    panel.current?.scrollIntoView?.({ block: 'nearest' });
    setVoiceStart((n) => n + 1);
  }, [agentId, request]);

  // The editor closes: running tests stop, every test call made here is
  // discarded (kept when the settings keep tests).
  useEffect(
    () => () => {
      const live: string[] = [];
      for (const close of Object.values(closers.current)) {
        const id = close?.();
        if (id) live.push(id);
      }
      void discardTests(createdIds.current, live);
    },
    [],
  );

  const afterDelete = () => {
    const tabs = deleting?.tabs ?? [];
    setStatusMap((m) => ({ ...m, ...Object.fromEntries(tabs.map((x) => [x, IDLE])) }));
    setLastCall((m) => ({ ...m, ...Object.fromEntries(tabs.map((x) => [x, null])) }));
    setGeneration((g) => ({ ...g, ...Object.fromEntries(tabs.map((x) => [x, g[x] + 1])) }));
  };

  const busy = open.kind === 'starting' || open.kind === 'running';
  const ended = open.kind === 'ended' && lastCall[tab];
  const common = {
    agentId,
    agent,
    caller,
    inputDevice: settings?.audio_input_device ?? null,
    outputDevice: settings?.audio_output_device ?? null,
  };

  return (
    <section className="card editor-card test-panel" ref={panel} aria-labelledby={`${callerId}-title`}>
      <header className="test-panel-head">
        <h2 id={`${callerId}-title`}>{t('editor.test.title')}</h2>
        <span className={`test-status status-${open.kind}${open.kind === 'idle' && !stagesWork ? ' status-not-ready' : ''}`} data-testid="test-status">
          {headerText(tab, open, now, stagesWork)}
        </span>
      </header>
      <UnfilledParts agent={agent} />
      <div className="segmented test-tabs" role="tablist" aria-label={t('editor.test.tabs.label')} onKeyDown={tabListKeyDown}>
        {(['voice', 'chat'] as const).map((x) => (
          <button key={x} type="button" role="tab" aria-selected={tab === x} tabIndex={tabStop(tab === x)} className={`button${tab === x ? ' active' : ''}`} onClick={() => setTab(x)}>
            {t(`editor.test.tabs.${x}`)}
          </button>
        ))}
      </div>
      <div className="editor-field">
        <label htmlFor={callerId} className="row-label">
          {t('editor.test.caller.label')}
        </label>
        <input
          id={callerId}
          className="input"
          value={caller}
          placeholder={t('editor.test.caller.placeholder')}
          disabled={busy}
          inputMode="tel"
          autoComplete="off"
          onChange={(e) => callerNumber.set(e.target.value)}
        />
        <p className="row-hint">{t('editor.test.caller.hint')}</p>
      </div>
      <div role="tabpanel" hidden={tab !== 'voice'}>
        <VoiceTest
          key={`v${generation.voice}`}
          {...common}
          status={status.voice}
          setStatus={setVoiceStatus}
          created={voiceCreated}
          closer={voiceCloser}
          startSignal={voiceStart}
        />
      </div>
      <div role="tabpanel" hidden={tab !== 'chat'}>
        <ChatTest key={`c${generation.chat}`} {...common} status={status.chat} setStatus={setChatStatus} created={chatCreated} closer={chatCloser} />
      </div>
      <div className="test-cleanup">
        {ended ? (
          <button
            type="button"
            className="link-button"
            onClick={() =>
              setDeleting({
                selection: { kind: 'ids', ids: [lastCall[tab]!] },
                title: t('editor.test.cleanup.oneTitle'),
                what: t('editor.test.cleanup.oneWhat'),
                confirm: t('editor.test.cleanup.oneConfirm'),
                tabs: [tab],
              })
            }
          >
            {t('editor.test.cleanup.one')}
          </button>
        ) : null}
        {agentId ? (
          <button
            type="button"
            className="link-button"
            onClick={() =>
              setDeleting({
                selection: { kind: 'filter', filter: { agent_id: agentId, tests: 'only' } },
                title: t('editor.test.cleanup.allTitle'),
                what: t('editor.test.cleanup.allWhat'),
                confirm: t('editor.test.cleanup.allConfirm'),
                tabs: (['voice', 'chat'] as const).filter((x) => status[x].kind !== 'running' && status[x].kind !== 'starting'),
              })
            }
          >
            {t('editor.test.cleanup.all')}
          </button>
        ) : null}
      </div>
      <DeleteDialog
        selection={deleting?.selection ?? null}
        title={deleting?.title ?? ''}
        what={deleting?.what}
        confirmLabel={deleting?.confirm}
        onClose={() => setDeleting(null)}
        onDone={afterDelete}
      />
    </section>
  );
}
