import '../../../styles/editorTabs.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Badge, Spinner, Switch } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { formatRelativeDate } from '../../../core/format';
import { changeConcerns, useLoader } from '../../../core/loader';
import type { AgentInput, StageConfig } from '../../../core/records';
import { plural, t } from '../../../i18n';
import { RunDialog } from '../../calls/afterCall/RunDialog';
import type { AfterCallRunDetail } from '../../calls/afterCall/runText';
import type { CallRecord, Page } from '../../calls/types';
import { useMcpServers, type McpServer } from '../../mcp/mcpStore';
import { StagePicker } from '../engine/StagePicker';
import { TextArea } from '../fields';
import type { EditorPartProps } from '../registry';
import { AllowList } from '../tools/AllowList';
import { AttachChooser } from '../tools/AttachChooser';
import { newAttachment, type Attachment } from '../tools/toolRules';
import {
  agoText,
  callerOf,
  CHECK_DELAY_MS,
  checkLine,
  checkTone,
  RECENT_CALLS,
  SUMMARY_DELAY_MS,
  SUMMARY_REDRAW_MS,
  type CheckResult,
} from './afterText';
import { HistoryDialog } from './HistoryDialog';

type AfterCallDraft = AgentInput['after_call'] & { mcp_servers?: Attachment[]; llm?: StageConfig | null; run_on_tests?: boolean };

interface Summary {
  total: number;
  last_at?: number | null;
  last_status?: string | null;
  last_failed?: boolean;
}

interface Progress {
  agent_id?: string | null;
}

// The agent's run summary: loaded on entry, again 250 ms after this agent's
// progress or a change of calls (a burst gives one reload, and one that
// comes while a reload is out gives one more after it), redrawn every 30 s
// so "{ago}" stays true.
function useSummary(agentId: string | null) {
  const [summary, setSummary] = useState<Summary | null>(null);
  const [, redraw] = useState(0);
  const timer = useRef<number | undefined>(undefined);
  const seq = useRef(0);
  const out = useRef(false);
  const again = useRef(false);
  const later = useRef(() => {});
  const load = useCallback(() => {
    if (!agentId) return;
    const mine = ++seq.current;
    out.current = true;
    again.current = false;
    const done = () => {
      if (mine !== seq.current) return;
      out.current = false;
      if (again.current) later.current();
    };
    command<Summary>('after_call_summary', { agent_id: agentId }).then(
      (s) => {
        if (mine === seq.current) setSummary(s);
        done();
      },
      done,
    );
  }, [agentId]);
  useEffect(load, [load]);
  useEffect(() => {
    const id = window.setInterval(() => redraw((n) => n + 1), SUMMARY_REDRAW_MS);
    return () => {
      window.clearInterval(id);
      window.clearTimeout(timer.current);
    };
  }, []);
  later.current = () => {
    if (out.current) {
      again.current = true;
      return;
    }
    if (timer.current !== undefined) return;
    timer.current = window.setTimeout(() => {
      timer.current = undefined;
      load();
    }, SUMMARY_DELAY_MS);
  };
  useEvent<Progress>('after_call:progress', (p) => {
    if (agentId && p?.agent_id === agentId) later.current();
  });
  useEvent<{ entity?: string; id?: unknown }>('data:changed', (p) => {
    if (changeConcerns(p, ['calls']) && (p.id === undefined || p.id === null)) later.current();
  });
  return summary;
}

// The configuration check: 300 ms after a change of the switch or the
// after-call servers, and on `data:changed` for "mcp"; only the newest
// answer counts, and a failure clears the result.
function useCheck(agent: AgentInput) {
  const ac = agent.after_call as AfterCallDraft;
  const [result, setResult] = useState<CheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const seq = useRef(0);
  const agentRef = useRef(agent);
  agentRef.current = agent;
  const run = useCallback(() => {
    if (!agentRef.current.after_call?.enabled) return;
    const mine = ++seq.current;
    setChecking(true);
    command<CheckResult>('after_call_check', { agent: agentRef.current }).then(
      (r) => {
        if (mine !== seq.current) return;
        setResult(r);
        setChecking(false);
      },
      () => {
        if (mine !== seq.current) return;
        setResult(null);
        setChecking(false);
      },
    );
  }, []);
  const serversKey = JSON.stringify(ac.mcp_servers ?? []);
  useEffect(() => {
    if (!ac.enabled) return;
    const id = window.setTimeout(run, CHECK_DELAY_MS);
    return () => window.clearTimeout(id);
  }, [ac.enabled, serversKey, run]);
  useEvent('data:changed', (p) => {
    if (changeConcerns(p, ['mcp'])) run();
  });
  return { result, checking, run };
}

function callLabel(c: CallRecord): string {
  return `${formatRelativeDate(c.started_at)} · ${callerOf({ caller: c.from_number as string | null, call_source: c.source })}`;
}

export function AfterTab({ agentId, agent, update, errors }: EditorPartProps) {
  const ac = agent.after_call as AfterCallDraft;
  const links = ac.mcp_servers ?? [];
  const mcp = useMcpServers();
  const summary = useSummary(agentId);
  const check = useCheck(agent);
  const [toolsOf, setToolsOf] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [picking, setPicking] = useState(false);
  const [history, setHistory] = useState(false);
  const [callId, setCallId] = useState('');
  const [trying, setTrying] = useState(false);
  const [trial, setTrial] = useState<AfterCallRunDetail | null>(null);
  const [trialOpen, setTrialOpen] = useState(false);
  const [trialError, setTrialError] = useState<string | null>(null);
  const [more, setMore] = useState(!!ac.run_on_tests);

  const calls = useLoader(
    () =>
      agentId
        ? command<Page<CallRecord>>('call_list', { filter: { agent_id: agentId, finished: true, page: 1, page_size: RECENT_CALLS } }).then((p) =>
            (p.items ?? []).filter((c) => c.status !== 'live'),
          )
        : Promise.resolve([] as CallRecord[]),
    [agentId],
    ['calls'],
  );

  const setAc = (patch: Partial<AfterCallDraft>) => update((a) => ({ ...a, after_call: { ...a.after_call, ...patch } }));
  const setLinks = (next: Attachment[]) => setAc({ mcp_servers: next });
  const serverOf = (id: string): McpServer | undefined => mcp.servers?.find((s) => s.id === id);

  const tryIt = async () => {
    if (!callId || trying) return;
    setTrying(true);
    setTrialError(null);
    try {
      const d = await command<AfterCallRunDetail>('after_call_probe', { request: { draft: agent, call_id: callId } });
      setTrial(d);
      setTrialOpen(true);
    } catch (e) {
      setTrialError(errorText(e));
    } finally {
      setTrying(false);
      check.run();
    }
  };

  const callList = calls.data ?? [];
  const placeholder = !agentId ? t('editor.after.trial.saveFirst') : callList.length === 0 ? t('editor.after.trial.noCalls') : t('editor.after.trial.choose');
  const open = toolsOf ? links.find((l) => l.server_id === toolsOf) : undefined;
  const openServer = toolsOf ? serverOf(toolsOf) : undefined;

  return (
    <div className="editor-tab-body after-tab">
      <h2>{t('editor.after.title')}</h2>
      <p className="muted">{t('editor.after.subtitle')}</p>
      <Switch label={t('editor.after.enable')} checked={!!ac.enabled} onChange={(enabled) => setAc({ enabled })} />
      {agentId && summary && summary.total > 0 ? <SummaryRow summary={summary} onView={() => setHistory(true)} /> : null}
      {ac.enabled ? (
        <>
          <TextArea label={t('editor.after.instruction')} hint={t('editor.after.instructionHint')} rows={6} value={ac.instructions ?? ''} error={errors.after_call} onChange={(v) => setAc({ instructions: v })} />
          <section className="card after-mcp">
            <h3>{t('editor.after.mcp.title')}</h3>
            {links.length === 0 ? <p className="muted">{t('editor.after.mcp.none')}</p> : null}
            {links.map((link) => {
              const s = serverOf(link.server_id);
              const state = check.result?.servers.find((x) => x.server_id === link.server_id);
              return (
                <div key={link.server_id} className="after-server" aria-label={s?.name ?? link.server_id}>
                  <Badge tone="accent">MCP</Badge> <strong>{s?.name ?? (mcp.servers ? t('editor.tools.server.deleted') : t('editor.tools.server.loading'))}</strong>{' '}
                  <span className="muted">{link.allowed_tools.length ? link.allowed_tools.join(', ') : t('editor.after.mcp.noTool')}</span>
                  <button type="button" className="button button-small" disabled={!s} onClick={() => setToolsOf(link.server_id)}>
                    {t('editor.after.mcp.tools')}
                  </button>
                  <button type="button" className="button button-ghost" aria-label={t('editor.tools.server.removeNamed', { name: s?.name ?? link.server_id })} onClick={() => setLinks(links.filter((l) => l !== link))}>
                    ×
                  </button>
                  <p className={`after-state ${checkTone(state?.state)}`}>{checkLine(state, check.checking)}</p>
                </div>
              );
            })}
            <button type="button" className="button" onClick={() => setChoosing(true)}>
              {t('editor.after.mcp.add')}
            </button>
          </section>
          <p className="after-model">
            {t('editor.after.model', { model: ac.llm ? `${ac.llm.provider} · ${ac.llm.model}` : t('editor.after.sameModel') })}{' '}
            <button type="button" className="button button-small" onClick={() => setPicking(true)}>
              {t('editor.after.change')}
            </button>
            {ac.llm ? (
              <button type="button" className="button button-small" onClick={() => setAc({ llm: null })}>
                {t('editor.after.sameAsCall')}
              </button>
            ) : null}
          </p>
          <section className="card after-trial">
            <h3>{t('editor.after.trial.title')}</h3>
            <div className="after-trial-row">
              <select className="select" aria-label={t('editor.after.trial.call')} value={callId} disabled={!agentId || callList.length === 0} onChange={(e) => setCallId(e.target.value)}>
                <option value="">{placeholder}</option>
                {callList.map((c) => (
                  <option key={c.id} value={c.id}>
                    {callLabel(c)}
                  </option>
                ))}
              </select>
              <button type="button" className="button" disabled={!callId || trying} onClick={() => void tryIt()}>
                {trying ? <Spinner /> : null}
                {t('editor.after.trial.try')}
              </button>
              {trial ? (
                <button type="button" className="button button-small" onClick={() => setTrialOpen(true)}>
                  {t('editor.after.trial.reopen')}
                </button>
              ) : null}
            </div>
            {trialError ? (
              <p className="row-error" role="alert">
                {trialError}
              </p>
            ) : null}
          </section>
          <div className="after-more">
            <button type="button" className="button button-small" aria-expanded={more} onClick={() => setMore(!more)}>
              {t('editor.after.more')}
            </button>
            {more ? <Switch label={t('editor.after.runOnTests')} checked={!!ac.run_on_tests} onChange={(run_on_tests) => setAc({ run_on_tests })} /> : null}
          </div>
        </>
      ) : null}
      {open && openServer ? (
        <Dialog open width={640} title={t('editor.after.mcp.dialogTitle', { name: openServer.name })} subtitle={t('editor.after.mcp.dialogSubtitle')} onClose={() => setToolsOf(null)}>
          <AllowList tools={openServer.tools} allowed={open.allowed_tools} wording="after" onChange={(allowed_tools) => setLinks(links.map((l) => (l === open ? { ...l, allowed_tools } : l)))} />
        </Dialog>
      ) : null}
      {choosing ? (
        <AttachChooser
          title={t('editor.after.mcp.chooserTitle')}
          servers={mcp.servers ?? []}
          attached={links.map((l) => l.server_id)}
          onClose={() => setChoosing(false)}
          onChoose={(s) => {
            setChoosing(false);
            setLinks([...links, newAttachment(s.id)]);
            setToolsOf(s.id);
          }}
        />
      ) : null}
      <StagePicker
        open={picking}
        stage="llm"
        mode="plain"
        initial={ac.llm ?? agent.llm}
        agent={agent}
        onSave={(r) => {
          setAc({ llm: r.config });
          setPicking(false);
        }}
        onClose={() => setPicking(false)}
      />
      {trialOpen && trial ? <RunDialog detail={trial} onClose={() => setTrialOpen(false)} /> : null}
      {history && agentId ? <HistoryDialog agentId={agentId} onClose={() => setHistory(false)} /> : null}
    </div>
  );
}

function SummaryRow({ summary, onView }: { summary: Summary; onView: () => void }) {
  let last: React.ReactNode = null;
  if (summary.last_at != null) {
    const ago = agoText(summary.last_at);
    if (summary.last_status === 'pending' || summary.last_status === 'running') last = t('editor.after.summary.lastWorking', { ago });
    else if (summary.last_failed) last = <span className="tone-danger">{t('editor.after.summary.lastFailed', { ago })}</span>;
    else last = t('editor.after.summary.last', { ago });
  }
  return (
    <p className="after-summary">
      {t('editor.after.summary.history')} · {plural('editor.after.summary.runs', summary.total)}
      {last ? <> · {last}</> : null}{' '}
      <button type="button" className="button button-small" onClick={onView}>
        {t('editor.after.summary.view')}
      </button>
    </p>
  );
}
