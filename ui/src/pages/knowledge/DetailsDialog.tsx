import { useEffect, useMemo, useState } from 'react';
import { Avatar } from '../../blocks/Avatar';
import { Dialog } from '../../blocks/Dialog';
import { Spinner, Switch } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { formatAgo, formatBytes } from '../../core/format';
import type { AgentRecord } from '../../core/records';
import { formatNumber, plural, t } from '../../i18n';
import { Access, applyTick, pruneRules, type TickState } from './access';
import { detailsPatch } from './detailsPatch';
import { kindBadge, rulesOf, statusBadge } from './knText';
import { charCount } from './mdEdit';
import type { TreeIndex } from './treeIndex';
import { PINNED_MAX_DEFAULT, type DocContent, type NodeRef } from './types';

const DESCRIPTION_MAX = 500;

async function patchNode(node: NodeRef, patch: Record<string, unknown>, failure: string): Promise<boolean> {
  try {
    await command('knowledge_update', { node, patch: { name: null, description: null, tags: null, active: null, pinned: null, all_agents: null, ...patch } });
    return true;
  } catch (e) {
    toast.error(e, { title: failure });
    return false;
  }
}

function TickBox({ state, disabled, label, onChange }: { state: TickState; disabled?: boolean; label: string; onChange: (v: boolean) => void }) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      checked={state === 'on'}
      disabled={disabled}
      aria-checked={state === 'some' ? 'mixed' : state === 'on'}
      ref={(el) => {
        if (el) el.indeterminate = state === 'some';
      }}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

export function AgentAccess({ index, node, agents, onChanged }: { index: TreeIndex; node: NodeRef; agents: AgentRecord[]; onChanged: () => void }) {
  const [saving, setSaving] = useState<Record<string, boolean>>({});
  const [local, setLocal] = useState<Record<string, AgentRecord['knowledge_access']>>({});
  const isFolder = node.kind === 'folder';
  const rec = isFolder ? index.folders.get(node.id) : index.docs.get(node.id);
  const rulesFor = (a: AgentRecord) => pruneRules(index, (local[a.id] as never) ?? rulesOf(a));
  const states = agents.map((a) => new Access(index, rulesFor(a)).tickOf(node));
  const using = states.filter((s) => s !== 'off').length;
  const tick = async (a: AgentRecord, v: boolean) => {
    const rules = applyTick(index, rulesFor(a), node, v);
    setSaving((s) => ({ ...s, [a.id]: true }));
    try {
      await command('agent_set_knowledge', { agent_id: a.id, rules });
      setLocal((l) => ({ ...l, [a.id]: rules }));
      onChanged();
    } catch (e) {
      toast.error(e, { title: t('knowledge.access.failed') });
    } finally {
      setSaving((s) => ({ ...s, [a.id]: false }));
    }
  };
  return (
    <section className="kn-access" aria-label={t('knowledge.access.title')}>
      <h3>{t('knowledge.access.title')}</h3>
      <Switch
        label={t('knowledge.access.allAgents')}
        hint={t(isFolder ? 'knowledge.access.allAgentsFolder' : 'knowledge.access.allAgentsDoc')}
        checked={!!rec?.all_agents}
        onChange={(v) => void patchNode(node, { all_agents: v }, t('knowledge.details.switchFailed')).then((ok) => ok && onChanged())}
      />
      {!agents.length ? (
        <p className="muted">{t('knowledge.access.noAgents')}</p>
      ) : (
        <>
          <p className="muted">
            {using
              ? plural(isFolder ? 'knowledge.access.usingFolder' : 'knowledge.access.usingDoc', using)
              : t(isFolder ? 'knowledge.access.noneFolder' : 'knowledge.access.noneDoc')}
          </p>
          <ul className="kn-access-list">
            {agents.map((a, i) => (
              <li key={a.id} className="kn-access-row">
                <TickBox state={states[i]} disabled={saving[a.id]} label={a.name} onChange={(v) => void tick(a, v)} />
                <Avatar name={a.name} color={a.color} size={24} />
                <span>{a.name}</span>
                {saving[a.id] ? <Spinner /> : null}
                {states[i] === 'some' ? <span className="badge">{t('knowledge.access.partial')}</span> : null}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

export function DetailsDialog({ index, node, agents, onChanged, onClose }: { index: TreeIndex; node: NodeRef; agents: AgentRecord[]; onChanged: () => void; onClose: () => void }) {
  const isFolder = node.kind === 'folder';
  const folder = isFolder ? index.folders.get(node.id) : undefined;
  const doc = !isFolder ? index.docs.get(node.id) : undefined;
  const rec = folder ?? doc;
  const initial = useMemo(
    () => ({ name: rec?.name ?? '', description: rec?.description ?? '', tags: (rec?.tags ?? []).join(', ') }),
    // the fields start from the node as the dialog opened
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [node.id],
  );
  const [fields, setFields] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const isMd = doc?.kind === 'md';
  const max = index.tree.pinned_max_chars ?? PINNED_MAX_DEFAULT;

  useEffect(() => {
    if (!isMd || !doc) return;
    let live = true;
    command<DocContent>('doc_content', { id: doc.id }).then(
      (c) => live && setText(c.text ?? ''),
      () => live && setText(null),
    );
    return () => {
      live = false;
    };
  }, [isMd, doc?.id, doc?.updated_at, doc?.modified_at]);

  if (!rec) return null;
  const parent = folder ? index.parentOf(folder) : doc?.folder_id ?? null;
  const location = index.location(parent);

  const save = async () => {
    const patch = detailsPatch({ name: rec.name, description: rec.description ?? '', tags: rec.tags ?? [] }, fields);
    if (!Object.keys(patch).length) {
      onClose();
      return;
    }
    setBusy(true);
    const ok = await patchNode(node, patch as Record<string, unknown>, t('knowledge.details.saveFailed'));
    setBusy(false);
    if (ok) {
      onChanged();
      onClose();
    }
  };

  const sw = (key: 'active' | 'pinned', v: boolean) => void patchNode(node, { [key]: v }, t('knowledge.details.switchFailed')).then((ok) => ok && onChanged());
  const chars = text === null ? 0 : charCount(text);
  const badge = doc ? statusBadge(doc) : null;

  return (
    <Dialog
      open
      width={620}
      title={t('knowledge.details.title', { name: rec.name })}
      subtitle={location ? t('knowledge.details.in', { location }) : t('knowledge.details.top')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button" onClick={onClose}>{t('common.actions.cancel')}</button>
          <button type="button" className="button button-primary" disabled={busy} onClick={() => void save()}>{t('common.actions.save')}</button>
        </>
      }
    >
      <div className="kn-details" data-testid="knowledge-details">
        <label className="row-label" htmlFor="kn-d-name">{t('knowledge.details.name')}</label>
        <input id="kn-d-name" className="input" value={fields.name} onChange={(e) => setFields({ ...fields, name: e.target.value })} />
        <label className="row-label" htmlFor="kn-d-desc">{t(isFolder ? 'knowledge.details.descFolder' : 'knowledge.details.descDoc')}</label>
        <textarea id="kn-d-desc" className="input" rows={3} maxLength={DESCRIPTION_MAX} value={fields.description} onChange={(e) => setFields({ ...fields, description: e.target.value })} />
        <div className="row-hint">{t('knowledge.details.descHint')}</div>
        <label className="row-label" htmlFor="kn-d-tags">{t('knowledge.details.tags')}</label>
        <input id="kn-d-tags" className="input" placeholder={t('knowledge.details.tagsPlaceholder')} value={fields.tags} onChange={(e) => setFields({ ...fields, tags: e.target.value })} />
        <div className="row-hint">{t('knowledge.details.tagsHint')}</div>

        <Switch label={t('knowledge.details.active')} hint={t(rec.active ? 'knowledge.details.activeOn' : 'knowledge.details.activeOff')} checked={rec.active} onChange={(v) => sw('active', v)} />
        {doc ? (
          <Switch
            label={t('knowledge.details.pinned')}
            hint={isMd ? t('knowledge.details.pinnedHint', { max: formatNumber(max) }) : t('knowledge.details.pinnedMdOnly')}
            checked={doc.pinned}
            disabled={!isMd}
            onChange={(v) => sw('pinned', v)}
          />
        ) : null}
        {isMd && chars > max ? (
          <p className="warning-note" role="alert">{t('knowledge.details.tooLong', { n: formatNumber(chars), max: formatNumber(max) })}</p>
        ) : null}

        <dl className="kn-info">
          {doc ? (
            <>
              <dt>{t('knowledge.details.type')}</dt>
              <dd><span className="kn-kind">{kindBadge(doc.kind)}</span></dd>
              <dt>{t('knowledge.details.modified')}</dt>
              <dd>{formatAgo(doc.modified_at || doc.updated_at)}</dd>
              <dt>{t('knowledge.details.size')}</dt>
              <dd>{doc.kind === 'url' ? t('knowledge.details.webPage') : formatBytes(doc.size_bytes ?? 0)}</dd>
              <dt>{t('knowledge.details.chunks')}</dt>
              <dd>{badge ? <span className={`badge badge-${badge.tone}`} title={badge.title}>{badge.text}</span> : formatNumber(doc.chunk_count ?? 0)}</dd>
              {doc.status === 'empty' && badge?.title ? <dd className="muted">{badge.title}</dd> : null}
              {doc.status === 'error' ? (
                <dd className="row-error">
                  {doc.error || t('knowledge.details.indexFailed')}{' '}
                  <button type="button" className="button button-small" onClick={() => void command('doc_reindex', { id: doc.id }).then(onChanged, (e) => toast.error(e, { title: t('knowledge.notices.reindexFailed') }))}>
                    {t('knowledge.details.retry')}
                  </button>
                </dd>
              ) : null}
              {doc.kind !== 'md' && doc.source ? (
                <>
                  <dt>{t('knowledge.details.source')}</dt>
                  <dd className="selectable">{doc.source}</dd>
                </>
              ) : null}
            </>
          ) : (
            <>
              <dt>{t('knowledge.details.documents')}</dt>
              <dd>{plural('knowledge.details.documentsCount', index.docCount(node.id))}</dd>
              <dt>{t('knowledge.details.modified')}</dt>
              <dd>{formatAgo(folder?.updated_at)}</dd>
            </>
          )}
        </dl>
        <AgentAccess index={index} node={node} agents={agents} onChanged={onChanged} />
      </div>
    </Dialog>
  );
}
