import { type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { Menu } from '../../blocks/Menu';
import { Spinner } from '../../blocks/controls';
import { openDialogCount } from '../../blocks/dialogStack';
import { Markup } from '../../blocks/markup';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { useEvent } from '../../core/events';
import { isMac } from '../../core/guard';
import { storageGet, storageSet } from '../../core/storage';
import { holdUnsaved, takeCarriedDraft, unsavedChanged } from '../../core/unsaved';
import { plural, t } from '../../i18n';
import { kindBadge, statusBadge } from './knText';
import { code, continueList, link, table, togglePrefix, wordCount, wrap, type Edit, type LinePrefix, type TextState } from './mdEdit';
import { drainSaves, hasQueuedSave, saveDocument } from './saveQueue';
import type { DocContent, DocStatus, KnProgress } from './types';
import { VersionsDialog } from './VersionsDialog';
import { Icon } from '../../frame/Icon';

export const AUTOSAVE_MS = 1200;
export type SaveState = 'saved' | 'dirty' | 'saving' | 'error';
export type ViewMode = 'edit' | 'split' | 'preview';
const MODE_KEY = 'corvane.kn.editorMode';

export function storedMode(): ViewMode {
  const v = storageGet(MODE_KEY);
  return v === 'split' || v === 'preview' ? v : 'edit';
}

export function modLabel(): string {
  return isMac() ? '⌘' : 'Ctrl+';
}

export interface DocEditorProps {
  docId: string;
  location: string;
  fullScreen: boolean;
  onFullScreen: (on: boolean) => void;
  onClose: () => void;
  onDetails: (id: string) => void;
  onOpenDoc: (id: string) => void;
}

type Phase = { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'ready'; content: DocContent };

// The Markdown editor (or the read-only text of a file or web page) with
// autosave through the document's save queue.
export function DocEditor(p: DocEditorProps) {
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
  const [text, setText] = useState('');
  const [saveState, setSaveStateRaw] = useState<SaveState>('saved');
  const [name, setName] = useState('');
  const [live, setLive] = useState<{ status: DocStatus; error: string | null }>({ status: 'indexed', error: null });
  const [mode, setModeRaw] = useState<ViewMode>(storedMode);
  const [leaving, setLeaving] = useState(false);
  const [versions, setVersions] = useState(false);
  const [reload, setReload] = useState(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const textRef = useRef('');
  const savedRef = useRef('');
  const stateRef = useRef<SaveState>('saved');
  const nameRef = useRef('');
  const editableRef = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const progressSeen = useRef(false);
  const pendingSel = useRef<[number, number] | null>(null);
  const { docId } = p;
  // Renders for the save state leave the text, and its count, alone.
  const words = useMemo(() => wordCount(text), [text]);

  const setSaveState = (s: SaveState) => {
    stateRef.current = s;
    setSaveStateRaw(s);
  };

  useEffect(() => {
    let live = true;
    setPhase({ kind: 'loading' });
    (async () => {
      await drainSaves(docId);
      try {
        const c = await command<DocContent>('doc_content', { id: docId });
        if (!live) return;
        // Text brought from this document's page at the program's old address.
        const carried = c.editable ? takeCarriedDraft<{ doc?: unknown; text?: unknown }>('/knowledge') : null;
        const brought = carried && carried.doc === docId && typeof carried.text === 'string' ? carried.text : null;
        textRef.current = brought ?? c.text ?? '';
        savedRef.current = c.text ?? '';
        editableRef.current = !!c.editable;
        nameRef.current = c.doc.name;
        setText(textRef.current);
        setName(c.doc.name);
        setLive({ status: c.doc.status, error: c.doc.error ?? null });
        setSaveState(brought !== null && brought !== savedRef.current ? 'dirty' : 'saved');
        setPhase({ kind: 'ready', content: c });
        if (brought !== null && brought !== savedRef.current) timer.current = setTimeout(() => void saveRef.current(false), AUTOSAVE_MS);
        performance.mark('doc:ready');
      } catch (e) {
        if (live) setPhase({ kind: 'error', message: errorText(e) });
      }
    })();
    return () => {
      live = false;
    };
  }, [docId, reload]);

  const save = useCallback(
    async (manual: boolean): Promise<boolean> => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (!editableRef.current) return true;
      if (!manual && textRef.current === savedRef.current && !hasQueuedSave(docId)) {
        setSaveState('saved');
        return true;
      }
      const sent = textRef.current;
      setSaveState('saving');
      progressSeen.current = false;
      try {
        const r = await saveDocument(docId, sent, manual);
        savedRef.current = sent;
        if (!progressSeen.current && r && r.status) setLive({ status: r.status, error: r.error ?? null });
        setSaveState(textRef.current === sent ? 'saved' : 'dirty');
        return true;
      } catch (e) {
        setSaveState('error');
        toast.error(e, { title: t('knowledge.editor.saveFailed') });
        return false;
      }
    },
    [docId],
  );

  const saveRef = useRef(save);
  saveRef.current = save;

  // Leaving with unsaved text saves it in the background.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      if (editableRef.current && textRef.current !== savedRef.current) {
        const sent = textRef.current;
        const label = nameRef.current;
        saveDocument(docId, sent, false).catch((e) =>
          toast.error(e, { title: t('knowledge.editor.leftUnsaved', { name: label }) }),
        );
      }
    },
    [docId],
  );

  // Text not saved yet: a reload asks first, and the program's new address
  // at another port can take it along.
  useEffect(() => holdUnsaved(() => (editableRef.current && textRef.current !== savedRef.current ? { doc: docId, text: textRef.current } : null)), [docId]);
  useEffect(() => unsavedChanged(), [saveState]);

  useEvent<KnProgress>('knowledge:progress', (ev) => {
    if (!ev || ev.doc_id !== docId) return;
    progressSeen.current = true;
    setLive({ status: ev.status, error: ev.error ?? null });
  });

  const change = (next: string) => {
    textRef.current = next;
    setText(next);
    if (!editableRef.current) return;
    if (next !== savedRef.current) {
      if (stateRef.current !== 'saving') setSaveState('dirty');
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => void save(false), AUTOSAVE_MS);
    }
  };

  useLayoutEffect(() => {
    const sel = pendingSel.current;
    if (sel && area.current) {
      area.current.setSelectionRange(sel[0], sel[1]);
      pendingSel.current = null;
    }
  });

  // Through the text area's own insert command, so undo keeps the edit. The
  // command's input event has already taken the new text in by the time it
  // returns: what it should hold is worked out from the text before it.
  const apply = (edit: Edit | null) => {
    const el = area.current;
    if (!edit || !el) return;
    const expected = textRef.current.slice(0, edit.from) + edit.insert + textRef.current.slice(edit.to);
    el.focus();
    el.setSelectionRange(edit.from, edit.to);
    const done = typeof document.execCommand === 'function' && document.execCommand(edit.insert ? 'insertText' : 'delete', false, edit.insert);
    if (done && el.value === expected) {
      if (textRef.current !== expected) change(expected);
      el.setSelectionRange(edit.selStart, edit.selEnd);
      return;
    }
    // No insert command here (or it did something else): the text is set.
    change(expected);
    pendingSel.current = [edit.selStart, edit.selEnd];
  };

  const sel = (): TextState => ({ text: textRef.current, start: area.current?.selectionStart ?? 0, end: area.current?.selectionEnd ?? 0 });
  const prefix = (k: LinePrefix) => apply(togglePrefix(sel(), k));
  const bold = () => apply(wrap(sel(), '**', t('knowledge.editor.boldText')));
  const italic = () => apply(wrap(sel(), '*', t('knowledge.editor.italicText')));
  const addLink = () => apply(link(sel(), t('knowledge.editor.linkText')));

  const setMode = (m: ViewMode) => {
    setModeRaw(m);
    storageSet(MODE_KEY, m);
  };

  const back = async () => {
    if (editableRef.current && textRef.current !== savedRef.current) {
      const ok = await save(false);
      if (!ok) {
        setLeaving(true);
        return;
      }
    }
    p.onFullScreen(false);
    p.onClose();
  };

  const leaveWithoutSaving = () => {
    textRef.current = savedRef.current;
    setLeaving(false);
    p.onFullScreen(false);
    p.onClose();
  };

  useEffect(() => {
    if (!p.fullScreen) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && openDialogCount() === 0) {
        e.preventDefault();
        p.onFullScreen(false);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [p.fullScreen, p.onFullScreen]);

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const mod = (e.ctrlKey || e.metaKey) && !(e.ctrlKey && e.metaKey) && !e.altKey;
    const k = e.key.toLowerCase();
    if (mod && !e.shiftKey && (k === 'b' || k === 'i' || k === 'k' || k === 's')) {
      e.preventDefault();
      if (k === 'b') bold();
      else if (k === 'i') italic();
      else if (k === 'k') addLink();
      else void save(true);
      return;
    }
    if (mod && e.shiftKey && k === 'f') {
      e.preventDefault();
      p.onFullScreen(!p.fullScreen);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const edit = continueList(sel());
      if (edit) {
        e.preventDefault();
        apply(edit);
      }
    }
  };

  const commitName = async () => {
    const clean = name.trim();
    const current = nameRef.current;
    if (!clean || clean === current) {
      setName(current);
      return;
    }
    try {
      await command('knowledge_update', { node: { kind: 'doc', id: docId }, patch: { name: clean, description: null, tags: null, active: null, pinned: null, all_agents: null } });
      nameRef.current = clean;
      setName(clean);
    } catch (e) {
      toast.error(e, { title: t('knowledge.editor.renameFailed') });
      setName(current);
    }
  };

  const convert = async () => {
    try {
      const d = await command<{ id: string; name: string }>('doc_convert', { id: docId });
      toast.success(t('knowledge.editor.converted', { name: d.name }));
      p.onOpenDoc(d.id);
    } catch (e) {
      toast.error(e, { title: t('knowledge.notices.convertFailed') });
    }
  };

  if (phase.kind === 'loading') {
    return (
      <div className="kn-editor" data-testid="knowledge-editor">
        <p className="page-loading"><Spinner /> {t('knowledge.editor.opening')}</p>
      </div>
    );
  }
  if (phase.kind === 'error') {
    return (
      <div className="kn-editor load-error" role="alert" data-testid="knowledge-editor">
        <div className="load-error-title">{t('knowledge.editor.openFailed')}</div>
        <div className="load-error-message selectable">{phase.message}</div>
        <button type="button" className="button" onClick={p.onClose}>{t('knowledge.editor.back')}</button>
      </div>
    );
  }

  const { doc, editable } = phase.content;
  const mod = modLabel();
  const full = p.fullScreen;
  const liveDoc = { ...doc, status: live.status, error: live.error };
  const badge = statusBadge(liveDoc);
  let status;
  if (live.status === 'pending' || live.status === 'processing') status = <span className="badge">{t('knowledge.status.indexing')}</span>;
  else if (live.status === 'empty') status = <span className="badge badge-warning" title={badge?.title}>{badge?.text}</span>;
  else if (live.status === 'error')
    status = (
      <>
        <span className="badge badge-danger" title={live.error ?? undefined}>{t('knowledge.editor.indexError')}</span>
        <button type="button" className="button button-small" onClick={() => void command('doc_reindex', { id: docId }).catch((e) => toast.error(e, { title: t('knowledge.notices.reindexFailed') }))}>
          {t('knowledge.details.retry')}
        </button>
      </>
    );
  else status = <span className="badge badge-success">{t('knowledge.editor.indexed')}</span>;

  const menu = [{ label: t('knowledge.menu.details'), onSelect: () => p.onDetails(docId) }];
  if (editable) {
    menu.push({ label: t('knowledge.editor.saveNow', { shortcut: `${mod}S` }), onSelect: () => void save(true) });
    menu.push({ label: t('knowledge.versions.title'), onSelect: () => setVersions(true) });
  }
  const stateText = { saved: t('knowledge.editor.saved'), dirty: t('knowledge.editor.dirty'), saving: t('knowledge.editor.saving'), error: t('knowledge.editor.notSaved') }[saveState];
  const footer = [stateText, plural('knowledge.editor.words', words), plural('knowledge.editor.chars', text.length)];
  if (live.status === 'empty' && badge?.title) footer.push(badge.title);
  if (live.status === 'error' && live.error) footer.push(live.error);
  if (doc.pinned) footer.push(t('knowledge.details.pinned'));
  footer.push(full ? t('knowledge.editor.hintFull', { mod }) : t('knowledge.editor.hint', { mod }));

  const showArea = editable && mode !== 'preview';
  const showPreview = editable && mode !== 'edit';
  return (
    <div className={`kn-editor${full ? ' is-full' : ''}`} data-testid="knowledge-editor">
      <header className="kn-editor-head">
        <button type="button" className="icon-button" aria-label={t('knowledge.editor.back')} title={t('knowledge.editor.back')} onClick={() => void back()}>←</button>
        <span className="kn-kind">{kindBadge(doc.kind)}</span>
        <div className="kn-editor-title">
          <div className="muted kn-editor-location">{p.location || t('knowledge.tree.all')}</div>
          <input
            className="input kn-editor-name"
            aria-label={t('knowledge.details.name')}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => void commitName()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              else if (e.key === 'Escape') {
                e.preventDefault();
                setName(nameRef.current);
              }
            }}
          />
        </div>
        <div className="kn-editor-status">{status}</div>
        {editable ? (
          <div className="segmented" role="group" aria-label={t('knowledge.editor.view')}>
            {(['edit', 'split', 'preview'] as const).map((m) => (
              <button key={m} type="button" className={`button button-small${mode === m ? ' active' : ''}`} aria-pressed={mode === m} onClick={() => setMode(m)}>
                {t(`knowledge.editor.mode.${m}`)}
              </button>
            ))}
          </div>
        ) : null}
        <button
          type="button"
          className="icon-button"
          title={full ? t('knowledge.editor.exitFull') : t('knowledge.editor.full', { shortcut: `${mod}Shift+F` })}
          aria-label={full ? t('knowledge.editor.exitFull') : t('knowledge.editor.full', { shortcut: `${mod}Shift+F` })}
          onClick={() => p.onFullScreen(!full)}
        >
          ⤢
        </button>
        <Menu items={menu} />
      </header>
      {!editable ? (
        <div className="kn-readonly">
          <p className="warning-note">{t(doc.kind === 'url' ? 'knowledge.editor.readOnlyPage' : 'knowledge.editor.readOnlyFile')}</p>
          <button type="button" className="button" onClick={() => void convert()}>{t('knowledge.editor.convert')}</button>
          <pre className="kn-plain selectable">{text || t('knowledge.editor.noText')}</pre>
        </div>
      ) : (
        <>
          {showArea ? (
            <div className="kn-toolbar" role="toolbar" aria-label={t('knowledge.editor.toolbar')}>
              <button type="button" className="button button-small" onClick={() => prefix('h1')}>H1</button>
              <button type="button" className="button button-small" onClick={() => prefix('h2')}>H2</button>
              <button type="button" className="button button-small" onClick={() => prefix('h3')}>H3</button>
              <button type="button" className="button button-small" title={`${t('knowledge.editor.bold')} (${mod}B)`} aria-label={t('knowledge.editor.bold')} onClick={bold}><b aria-hidden="true">B</b></button>
              <button type="button" className="button button-small" title={`${t('knowledge.editor.italic')} (${mod}I)`} aria-label={t('knowledge.editor.italic')} onClick={italic}><i aria-hidden="true">I</i></button>
              <button type="button" className="button button-small" title={t('knowledge.editor.bullets')} aria-label={t('knowledge.editor.bullets')} onClick={() => prefix('bullet')}><span aria-hidden="true">•</span></button>
              <button type="button" className="button button-small" title={t('knowledge.editor.numbers')} aria-label={t('knowledge.editor.numbers')} onClick={() => prefix('numbered')}><Icon name="numberedList" size={14} /></button>
              <button type="button" className="button button-small" title={`${t('knowledge.editor.link')} (${mod}K)`} aria-label={t('knowledge.editor.link')} onClick={addLink}><Icon name="link" size={14} /></button>
              <button type="button" className="button button-small" title={t('knowledge.editor.table')} aria-label={t('knowledge.editor.table')} onClick={() => apply(table(sel(), t('knowledge.editor.tableColumn'), t('knowledge.editor.tableCell')))}><span aria-hidden="true">▦</span></button>
              <button type="button" className="button button-small" title={t('knowledge.editor.code')} aria-label={t('knowledge.editor.code')} onClick={() => apply(code(sel(), t('knowledge.editor.codeText')))}><span aria-hidden="true">{'</>'}</span></button>
            </div>
          ) : null}
          <div className={`kn-editor-body kn-mode-${mode}`}>
            {showArea ? (
              <textarea
                ref={area}
                className="kn-textarea mono"
                aria-label={t('knowledge.editor.text')}
                placeholder={t('knowledge.editor.placeholder')}
                value={text}
                spellCheck
                onChange={(e) => change(e.target.value)}
                onKeyDown={onKey}
              />
            ) : null}
            {showPreview ? (
              <div className="kn-preview">{text.trim() ? <Markup text={text} /> : <p className="muted">{t('knowledge.editor.nothingToPreview')}</p>}</div>
            ) : null}
          </div>
        </>
      )}
      <footer className="kn-editor-foot muted" data-testid="knowledge-editor-footer">
        {footer.join(' · ')}
      </footer>
      <Confirm
        open={leaving}
        danger
        title={t('knowledge.editor.leaveTitle')}
        message={t('knowledge.editor.leaveText')}
        confirmLabel={t('knowledge.editor.leave')}
        onConfirm={leaveWithoutSaving}
        onCancel={() => setLeaving(false)}
      />
      {versions ? <VersionsDialog docId={docId} onRestored={() => setReload((n) => n + 1)} onClose={() => setVersions(false)} /> : null}
    </div>
  );
}
