import { useEffect, useMemo, useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Spinner } from '../../blocks/controls';
import { command, errorText } from '../../core/api';
import { useLoader } from '../../core/loader';
import { currentLocale, formatNumber, plural, t, useLanguage } from '../../i18n';
import type { EditorPartProps } from '../editor/registry';
import { Access, applyTick, pruneRules } from './access';
import { kindBadge, statusBadge } from './knText';
import { TreeIndex } from './treeIndex';
import type { AccessRule, KnTree } from './types';
import { Icon } from '../../frame/Icon';

const SHOWN_DOCS = 8;

function rulesOfDraft(v: unknown): AccessRule[] {
  return Array.isArray(v) ? (v as AccessRule[]) : [];
}

function sameRules(a: readonly AccessRule[], b: readonly AccessRule[]): boolean {
  return a.length === b.length && a.every((r, i) => r.kind === b[i].kind && r.node_id === b[i].node_id && r.allow === b[i].allow);
}

// "Searches 4 documents (1 exception)."
export function accessSummary(access: Access): string | null {
  const n = access.grantedIds().length;
  if (!n) return null;
  const docs = plural('editor.knowledge.docs', n);
  const deny = access.denyCount();
  return deny ? t('editor.knowledge.searchesWith', { docs, exceptions: plural('editor.knowledge.exceptions', deny) }) : t('editor.knowledge.searches', { docs });
}

function Picker({ index, rules, onSave, onClose, go }: { index: TreeIndex; rules: AccessRule[]; onSave: (rules: AccessRule[]) => void; onClose: () => void; go: (path: string) => void }) {
  const [draft, setDraft] = useState(rules);
  const access = new Access(index, draft);
  const count = access.grantedIds().length;
  const tick = (kind: 'folder' | 'doc', id: string, v: boolean) => setDraft((d) => applyTick(index, d, { kind, id }, v));
  const box = (kind: 'folder' | 'doc', id: string, label: string) => {
    const st = access.tickOf({ kind, id });
    return (
      <input
        type="checkbox"
        aria-label={label}
        checked={st === 'on'}
        aria-checked={st === 'some' ? 'mixed' : st === 'on'}
        ref={(el) => {
          if (el) el.indeterminate = st === 'some';
        }}
        onChange={(e) => tick(kind, id, e.target.checked)}
      />
    );
  };
  const docsOf = (fid: string | null, depth: number) =>
    index.documentsIn(fid).map((d) => (
      <li key={`doc:${d.id}`} className="kn-pick-row" style={{ paddingLeft: 8 + depth * 18 }}>
        {box('doc', d.id, d.name)}
        <span className="kn-kind">{kindBadge(d.kind)}</span>
        <span>{d.name}</span>
        {!index.docActive(d) ? <span className="badge">{t('editor.knowledge.inactive')}</span> : null}
        {d.pinned ? <span className="badge badge-accent">{t('editor.knowledge.pinned')}</span> : null}
        {d.status === 'error' ? <span className="badge badge-danger">{t('editor.knowledge.error')}</span> : null}
      </li>
    ));
  const foldersOf = (pid: string | null, depth: number): React.ReactNode[] =>
    depth >= 64
      ? []
      : index.subfolders(pid).flatMap((f) => [
          <li key={`folder:${f.id}`} className="kn-pick-row kn-pick-folder" style={{ paddingLeft: 8 + depth * 18 }}>
            {box('folder', f.id, f.name)}
            <span className={f.active ? '' : 'muted'}><Icon name="folder" size={14} /> {f.name}</span>
            {f.all_agents ? <span className="badge badge-accent">{t('editor.knowledge.allAgents')}</span> : null}
            <span className="muted">{formatNumber(index.docCount(f.id))}</span>
          </li>,
          ...foldersOf(f.id, depth + 1),
          ...docsOf(f.id, depth + 1),
        ]);
  const empty = !index.docs.size && !index.folders.size;
  return (
    <Dialog
      open
      width={600}
      title={t('editor.knowledge.pickerTitle')}
      subtitle={t('editor.knowledge.pickerSubtitle')}
      onClose={onClose}
      footer={
        empty ? undefined : (
          <>
            <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
            <button type="button" className="button button-primary" onClick={() => onSave(pruneRules(index, draft))}>
              {t('editor.knowledge.saveCount', { n: formatNumber(count) })}
            </button>
          </>
        )
      }
    >
      {empty ? (
        <div className="empty-state">
          <h3>{t('editor.knowledge.emptyTitle')}</h3>
          <p>{t('editor.knowledge.emptyText')}</p>
          <button type="button" className="button button-primary" onClick={() => go('/knowledge')}>{t('editor.knowledge.goTo')}</button>
        </div>
      ) : (
        <ul className="kn-pick-list">
          {foldersOf(null, 0)}
          {docsOf(null, 0)}
        </ul>
      )}
    </Dialog>
  );
}

// The editor's side panel: which documents the agent searches.
export function KnowledgePanel({ agent, update, go }: EditorPartProps) {
  const lang = useLanguage();
  const tree = useLoader(() => command<KnTree>('knowledge_tree'), [], ['documents']);
  const [picking, setPicking] = useState(false);
  const index = useMemo(() => (tree.data ? new TreeIndex(tree.data, currentLocale()) : null), [tree.data, lang]);
  const stored = rulesOfDraft(agent.knowledge_access);
  const rules = index ? pruneRules(index, stored) : stored;

  const write = (next: AccessRule[]) => {
    if (!index) return;
    const ids = new Access(index, next).grantedIds();
    update((draft) => ({ ...draft, knowledge_access: next, knowledge_doc_ids: ids }));
  };

  // Rules of nodes gone from the tree drop once the tree is known.
  useEffect(() => {
    if (index && !sameRules(rules, stored)) write(rules);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index]);

  let body;
  if (tree.error !== undefined && !tree.data) {
    body = <p className="row-error">{t('editor.knowledge.loadFailed', { error: errorText(tree.error) })}</p>;
  } else if (!index) {
    body = <Spinner />;
  } else {
    const access = new Access(index, rules);
    const summary = accessSummary(access);
    const wholeFolders = rules.filter((r) => r.kind === 'folder' && r.allow && index.folders.has(r.node_id));
    const covered = new Set<string>();
    for (const r of wholeFolders) for (const d of index.documentsUnder(r.node_id)) covered.add(d.id);
    const others = access
      .grantedIds()
      .filter((id) => !covered.has(id))
      .slice(0, SHOWN_DOCS)
      .map((id) => index.docs.get(id)!);
    body = summary ? (
      <>
        <p>{summary}</p>
        <ul className="kn-panel-list">
          {wholeFolders.map((r) => (
            <li key={`f${r.node_id}`}>
              <Icon name="folder" size={14} /> {index.location(r.node_id)} <span className="muted">· {t('editor.knowledge.wholeFolder')}</span>
            </li>
          ))}
          {others.map((d) => {
            const badge = statusBadge(d);
            return (
              <li key={`d${d.id}`}>
                <span className="kn-kind">{kindBadge(d.kind)}</span> {d.name}
                {badge ? <span className={`badge badge-${badge.tone}`} title={badge.title}> {badge.text}</span> : null}
              </li>
            );
          })}
        </ul>
      </>
    ) : (
      <p className="muted">{t('editor.knowledge.none')}</p>
    );
  }

  return (
    <section className="card kn-panel" aria-label={t('editor.knowledge.title')} data-testid="knowledge-panel">
      <header className="kn-panel-head">
        <h3>{t('editor.knowledge.title')}</h3>
        <button type="button" className="link-button" onClick={() => go('/knowledge')}>{t('editor.knowledge.manage')}</button>
      </header>
      {body}
      <button type="button" className="button" disabled={!index} onClick={() => setPicking(true)}>{t('editor.knowledge.choose')}</button>
      {picking && index ? (
        <Picker
          index={index}
          rules={rules}
          go={go}
          onClose={() => setPicking(false)}
          onSave={(next) => {
            write(next);
            setPicking(false);
          }}
        />
      ) : null}
    </section>
  );
}
