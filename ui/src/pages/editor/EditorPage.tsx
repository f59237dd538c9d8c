import { memo, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { Avatar } from '../../blocks/Avatar';
import { tabListKeyDown, tabStop } from '../../blocks/tabs';
import { Confirm } from '../../blocks/Dialog';
import { pageShortcutFree } from '../../blocks/dialogStack';
import { Menu } from '../../blocks/Menu';
import { ActionButton, LoadError, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText, lateAnswer } from '../../core/api';
import { useLoader } from '../../core/loader';
import { useLocalNames } from '../../core/localNames';
import { agentInputOf, type AgentInput, type AgentRecord, type NumberRecord } from '../../core/records';
import { useSettings } from '../../core/settings';
import { holdUnsaved, takeCarriedDraft, unsavedChanged } from '../../core/unsaved';
import { hrefOf, navigate, useRouteQuery } from '../../frame/router';
import { useStore } from '../../frame/stores';
import { t, useLanguage, useTexts } from '../../i18n';
import { editorPath, numbersOf } from '../agents/agentText';
import { stagesNotWorking } from './engine/status';
import './parts';
import { guardedNavigate, installLeaveGuard } from './leaveGuard';
import { usePreviewTexts } from './preview';
import { editorSlots, editorTabs, openTab, type EditorPartProps, type TabId } from './registry';
import { shownErrors, validateAgent } from './validate';
import { requestVoiceTest } from './voiceTest';
import { SaveBar } from './SaveBar';
import { discard, edit, editedSince, handEdits, isDirty, NO_COPIES, receive, savedLater, takeHandedEdits, type Copies } from './workingCopy';
import '../../styles/agents.css';

// A strip or side part, drawn again only when its props or the texts
// change: not for every change of the address (a tab's period, its query).
const SlotPart = memo(function SlotPart({ part: Part, props }: { part: ComponentType<EditorPartProps>; props: EditorPartProps }) {
  useTexts();
  return <Part {...props} />;
});

// One editor per route id: a new id starts afresh (tab from the address,
// validation display closed).
export function EditorPage({ params }: { params: Record<string, string> }) {
  useLanguage();
  const id = params.id ?? 'new';
  return <AgentEditor key={id} id={id} />;
}

interface AfterCallSummary {
  last_failed?: boolean;
}

function AgentEditor({ id }: { id: string }) {
  const isNew = id === 'new';
  const query = useRouteQuery();
  const { settings } = useSettings();
  const notWorking = useStore(stagesNotWorking);
  const loaded = useLoader<AgentRecord | AgentInput>(
    () => (isNew ? command<AgentInput>('agent_blank', { name: null }) : command<AgentRecord>('agent_get', { id })),
    [id],
    isNew ? [] : ['agents'],
  );
  const numbers = useLoader(() => command<NumberRecord[]>('number_list'), [], ['numbers']);
  useLocalNames();

  const [copies, setCopies] = useState<Copies>(NO_COPIES);
  const [attempted, setAttempted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [leaveTo, setLeaveTo] = useState<string | null>(null);

  useEffect(() => {
    if (!loaded.data) return;
    // Work brought from this editor's page at the program's old address,
    // and what was typed in the new agent's editor while its create ran.
    const carried = { ...takeHandedEdits(editorPath(id)), ...takeCarriedDraft<Partial<AgentInput>>(editorPath(id)) };
    setCopies((c) => {
      const got = receive(c, loaded.data!);
      return Object.keys(carried).length && got.working ? { ...got, working: { ...got.working, ...carried } } : got;
    });
  }, [loaded.data]); // eslint-disable-line react-hooks/exhaustive-deps

  const working = copies.working;
  const dirty = isDirty(copies);
  const unsaved = isNew || dirty;
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  useEffect(() => installLeaveGuard(() => dirtyRef.current, setLeaveTo), []);
  const shownRef = useRef(true);
  useEffect(() => {
    shownRef.current = true;
    return () => {
      shownRef.current = false;
    };
  }, []);
  const workingRef = useRef(working);
  workingRef.current = working;
  useEffect(() => holdUnsaved(() => (dirtyRef.current ? workingRef.current : null)), []);
  useEffect(() => unsavedChanged(), [dirty]);

  const tabs = editorTabs(!isNew);
  const tab = openTab(query.get('tab'), tabs);
  const switchTab = useCallback(
    (next: TabId) => {
      const q = new URLSearchParams(query);
      if (next === 'general') q.delete('tab');
      else q.set('tab', next);
      navigate(editorPath(id), { query: q, replace: true });
    },
    [id, query],
  );

  // The voice test asked in the address starts once the agent is there.
  useEffect(() => {
    if (isNew || !working || query.get('test') !== 'voice') return;
    requestVoiceTest(id);
    const q = new URLSearchParams(query);
    q.delete('test');
    navigate(editorPath(id), { query: q, replace: true });
  }, [isNew, working, query, id]);

  const preview = usePreviewTexts(working, settings?.timezone);
  const allErrors = useMemo(() => (working ? validateAgent(working) : []), [working]);
  const errors = useMemo(() => (working ? shownErrors(allErrors, attempted, working) : {}), [allErrors, attempted, working]);
  const update = useCallback((change: (draft: AgentInput) => AgentInput) => setCopies((c) => edit(c, change)), []);

  const afterTab = tabs.find((x) => x.id === 'after');
  const [afterFailed, setAfterFailed] = useState(false);
  useEffect(() => {
    if (isNew || !afterTab) return;
    command<AfterCallSummary>('after_call_summary', { agent_id: id }).then(
      (s) => setAfterFailed(!!s?.last_failed),
      (e) => toast.error(e, { title: t('editor.page.afterSummaryFailed') }),
    );
  }, [isNew, afterTab, id, loaded.data]);

  const checkAfterCall = (agent: AgentInput) => {
    if (!agent.after_call?.enabled) return;
    command<{ warning?: string | null }>('after_call_check', { agent }).then(
      (r) => {
        if (r?.warning) toast.info(r.warning, { title: t('editor.save.afterCallWarning'), duration: 15_000 });
      },
      () => undefined,
    );
  };

  // A new agent's create while it runs (also once the person stopped
  // waiting for it), and whether a Save was asked meanwhile: that Save waits
  // for it and updates what it makes, so that one agent is made.
  const creating = useRef(false);
  const saveAfterCreate = useRef(false);

  const save = async () => {
    if (!working || saving) return;
    setAttempted(true);
    const found = validateAgent(working);
    if (found.length) {
      switchTab(openTab(found[0].tab, tabs));
      toast.error(found[0].message, { title: t('editor.save.check') });
      return;
    }
    setSaving(true);
    if (isNew && creating.current) {
      saveAfterCreate.current = true;
      return;
    }
    const sent = working;
    // What the page shows once the program has made the agent: also when
    // its answer comes after the person stopped waiting for it. What was
    // typed since goes with it to the new agent's editor (a Save asked
    // meanwhile saves it there first).
    const created = async (rec: AgentRecord) => {
      creating.current = false;
      let base = agentInputOf(rec);
      let from = sent;
      toast.success(t('editor.save.created', { name: rec.name }));
      if (saveAfterCreate.current) {
        saveAfterCreate.current = false;
        const now = workingRef.current ?? sent;
        const input = { ...base, ...editedSince(sent, now) };
        try {
          base = agentInputOf(await command<AgentRecord>('agent_update', { id: rec.id, input }));
          from = now;
          toast.success(t('editor.save.saved'));
        } catch (e) {
          toast.error(e, { title: t('editor.save.failed') });
        }
      }
      setSaving(false);
      checkAfterCall(base);
      // a late answer leaves a person who has gone elsewhere where they are
      if (!shownRef.current) return;
      handEdits(editorPath(rec.id), editedSince(from, workingRef.current ?? from));
      navigate(editorPath(rec.id), true);
    };
    const updated = (rec: AgentRecord) => {
      setCopies((c) => savedLater(c, sent, rec));
      setAttempted(false);
      toast.success(t('editor.save.saved'));
      checkAfterCall(agentInputOf(rec));
    };
    const failedLate = () => {
      creating.current = false;
      saveAfterCreate.current = false;
      setSaving(false);
    };
    if (isNew) creating.current = true;
    try {
      if (isNew) {
        await created(await command<AgentRecord>('agent_create', { input: working }));
        return;
      }
      updated(await command<AgentRecord>('agent_update', { id, input: working }));
    } catch (e) {
      toast.error(e, { title: t('editor.save.failed') });
      const late = lateAnswer<AgentRecord>(e);
      if (isNew && !late) creating.current = false;
      late?.then(isNew ? created : updated, isNew ? failedLate : () => undefined);
    } finally {
      setSaving(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 's') {
        // A dialog open over the editor holds what is being chosen: the
        // agent behind it is not saved without it. The browser's own "Save
        // page" is of no use here either way.
        const free = pageShortcutFree(e);
        e.preventDefault();
        if (free) void saveRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const cancel = () => {
    if (isNew) {
      navigate('/agents');
      return;
    }
    setCopies(discard);
    setAttempted(false);
  };

  const duplicate = async () => {
    try {
      const copy = await command<AgentRecord>('agent_duplicate', { id });
      toast.success(t('editor.duplicated', { name: copy.name }));
      navigate(editorPath(copy.id));
    } catch (e) {
      toast.error(e, { title: t('agents.duplicateFailed') });
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await command('agent_delete', { id });
      toast.success(t('editor.delete.done'));
      setDeleteOpen(false);
      setCopies(NO_COPIES);
      navigate('/agents', true);
    } catch (e) {
      toast.error(e, { title: t('agents.delete.failed') });
    } finally {
      setDeleting(false);
    }
  };

  const slotProps = useMemo<EditorPartProps | null>(
    () =>
      working
        ? {
            agentId: isNew ? null : id,
            agent: working,
            saved: copies.saved,
            update,
            errors,
            preview,
            numbers: numbers.data ?? [],
            go: guardedNavigate,
          }
        : null,
    [isNew, id, working, copies.saved, update, errors, preview, numbers.data],
  );

  useEffect(() => {
    if (working) performance.mark('editor:ready');
  }, [working !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const crumbs = (name: string) => (
    <nav className="breadcrumb" aria-label={t('editor.page.breadcrumb')}>
      <a href={hrefOf('/agents')}>{t('agents.title')}</a> / <span>{name}</span>
    </nav>
  );

  if (!working) {
    const title = isNew ? t('editor.page.newAgent') : t('editor.page.agent');
    return (
      <div className="page editor-page">
        <header className="page-header">
          {crumbs(title)}
          <h1>{title}</h1>
        </header>
        {loaded.error !== undefined ? (
          <div className="empty-state">
            <LoadError title={isNew ? t('editor.page.prepareFailed') : t('editor.page.loadFailed')} error={errorText(loaded.error)} onRetry={loaded.reload} />
            <a className="button" href={hrefOf('/agents')}>
              {t('editor.page.backToAgents')}
            </a>
          </div>
        ) : (
          <p className="page-loading">
            <Spinner /> {t('editor.page.loading')}
          </p>
        )}
      </div>
    );
  }

  const name = working.name?.trim() ? working.name : isNew ? t('editor.page.newAgent') : t('editor.page.untitled');
  const own = numbersOf(id, numbers.data);
  const active = working.status !== 'paused';
  // An active agent with a stage the strip marks not working takes no call.
  const blocked = active && notWorking.length > 0;
  const partProps = slotProps!;
  const Tab = tabs.find((x) => x.id === tab)?.component;
  const saveLabel = isNew ? t('editor.page.create') : t('common.actions.save');

  return (
    <div className={`page editor-page${unsaved ? ' with-save-bar' : ''}`}>
      <header className="page-header editor-header">
        {crumbs(name)}
        <div className="editor-title-row">
          <Avatar name={working.name || name} color={working.color} size={48} />
          <div className="editor-titles">
            <h1>{name}</h1>
            <p className={`page-subtitle state-line ${blocked ? 'tone-danger' : active ? 'tone-success' : 'tone-warning'}`} data-testid="editor-agent-state">
              <span className="dot" aria-hidden="true" />
              {blocked ? t('agents.card.cantTakeCalls') : active ? t('agents.card.active') : t('agents.card.paused')}
              {' · '}
              {isNew ? t('editor.page.unsaved') : own.length ? own.join(', ') : t('editor.page.noNumber')}
            </p>
          </div>
          <div className="header-actions">
            {dirty && !isNew ? <span className="unsaved-mark">{t('editor.page.unsavedChanges')}</span> : null}
            {unsaved ? (
              <ActionButton className="button" busy={saving} onClick={cancel}>
                {t('common.actions.cancel')}
              </ActionButton>
            ) : null}
            {!isNew ? (
              <button type="button" className="button" onClick={() => void duplicate()}>
                {t('editor.page.duplicate')}
              </button>
            ) : null}
            <ActionButton className="button button-primary" disabled={!unsaved} busy={saving} onClick={() => void save()}>
              {saving ? <Spinner /> : null}
              {saveLabel}
            </ActionButton>
            {!isNew ? <Menu items={[{ label: t('editor.page.deleteAgent'), danger: true, onSelect: () => setDeleteOpen(true) }]} /> : null}
          </div>
        </div>
      </header>
      <div className="editor-tabs" role="tablist" aria-label={t('editor.page.tabs')} onKeyDown={tabListKeyDown}>
        {tabs.map((x) => (
          <TabButton key={x.id} id={x.id} label={t(x.labelKey)} selected={x.id === tab} dot={x.id === 'after' && afterFailed} onSelect={switchTab} />
        ))}
      </div>
      {editorSlots('strip').map((s) => (
        <SlotPart key={s.id} part={s.component} props={partProps} />
      ))}
      <div className="editor-columns">
        <section className="editor-main" role="tabpanel" aria-label={t(tabs.find((x) => x.id === tab)?.labelKey ?? 'editor.tabs.general')}>
          {Tab ? <Tab {...partProps} /> : null}
        </section>
        {editorSlots('side').length ? (
          <aside className="editor-side" aria-label={t('editor.page.side')}>
            {editorSlots('side').map((s) => (
              <SlotPart key={s.id} part={s.component} props={partProps} />
            ))}
          </aside>
        ) : null}
      </div>
      {unsaved ? <SaveBar isNew={isNew} saving={saving} saveLabel={saveLabel} onCancel={cancel} onSave={() => void save()} /> : null}
      <Confirm
        open={deleteOpen}
        danger
        title={t('agents.delete.title', { name: copies.saved?.name ?? name })}
        message={t('editor.delete.body')}
        confirmLabel={t('agents.delete.confirm')}
        busy={deleting}
        onConfirm={() => void remove()}
        onCancel={() => setDeleteOpen(false)}
      />
      <Confirm
        open={leaveTo !== null}
        danger
        title={t('editor.leave.title')}
        message={t('editor.leave.body')}
        confirmLabel={t('editor.leave.leave')}
        cancelLabel={t('editor.leave.stay')}
        onConfirm={() => {
          const to = leaveTo;
          setLeaveTo(null);
          if (to) navigate(to);
        }}
        onCancel={() => setLeaveTo(null)}
      />
    </div>
  );
}

function TabButton({ id, label, selected, dot, onSelect }: { id: TabId; label: string; selected: boolean; dot: boolean; onSelect: (id: TabId) => void }) {
  return (
    <button type="button" role="tab" className={`editor-tab${selected ? ' active' : ''}`} aria-selected={selected} tabIndex={tabStop(selected)} onClick={() => onSelect(id)}>
      {label}
      {dot ? (
        <span className="tab-dot" role="img" aria-label={t('editor.page.lastRunFailed')} title={t('editor.page.lastRunFailedTip')} />
      ) : null}
    </button>
  );
}
