import { useState } from 'react';
import { Dialog } from '../../blocks/Dialog';
import { Spinner } from '../../blocks/controls';
import { command, errorText } from '../../core/api';
import type { AgentRecord } from '../../core/records';
import { formatNumber, t } from '../../i18n';
import type { SearchHit } from './types';

export function hitSource(h: SearchHit): string {
  let s = h.path || h.doc_name;
  if (h.heading) s += ` › ${h.heading}`;
  s += ' · ' + (typeof h.page === 'number' ? t('knowledge.testSearch.page', { n: h.page }) : `#${h.chunk_idx + 1}`);
  return s;
}

export function scoreLevel(score: number): 'high' | 'medium' | 'low' {
  return score >= 0.75 ? 'high' : score >= 0.5 ? 'medium' : 'low';
}

export function TestSearchDialog({ agents, onClose }: { agents: AgentRecord[]; onClose: () => void }) {
  const [question, setQuestion] = useState('');
  const [agent, setAgent] = useState('');
  const [busy, setBusy] = useState(false);
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    const q = question.trim();
    if (!q || busy) return;
    setBusy(true);
    setError(null);
    try {
      setHits(await command<SearchHit[]>('knowledge_search', { query: q, agent_id: agent || null, limit: 5 }));
    } catch (e) {
      setHits(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open width={640} title={t('knowledge.testSearch.title')} subtitle={t('knowledge.testSearch.subtitle')} onClose={onClose}>
      <form
        className="kn-test-form"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <input className="input" aria-label={t('knowledge.testSearch.question')} placeholder={t('knowledge.testSearch.placeholder')} value={question} onChange={(e) => setQuestion(e.target.value)} />
        {agents.length ? (
          <label className="kn-test-agent">
            <span>{t('knowledge.testSearch.documentsOf')}</span>
            <select className="select" value={agent} onChange={(e) => setAgent(e.target.value)}>
              <option value="">{t('knowledge.testSearch.allAgents')}</option>
              {agents.map((a) => (
                <option key={a.id} value={a.id}>{a.name}</option>
              ))}
            </select>
          </label>
        ) : null}
        <button type="submit" className="button button-primary" disabled={!question.trim() || busy}>
          {busy ? <Spinner /> : null} {t('knowledge.testSearch.search')}
        </button>
      </form>
      {error ? <div className="row-error" role="alert">{error}</div> : null}
      {hits && !hits.length ? <p className="muted">{t('knowledge.testSearch.none')}</p> : null}
      {hits && hits.length ? (
        <ol className="kn-hits">
          {hits.map((h, i) => (
            <li key={i} className="kn-hit">
              <div className="kn-hit-head">
                <span className="kn-hit-source">{hitSource(h)}</span>
                <span className={`kn-score kn-score-${scoreLevel(h.score)}`}>{formatNumber(h.score, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}</span>
              </div>
              <p className="kn-hit-text selectable">{h.text}</p>
            </li>
          ))}
        </ol>
      ) : null}
    </Dialog>
  );
}
