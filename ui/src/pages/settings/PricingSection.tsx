import { type CSSProperties, useEffect, useId, useMemo, useRef, useState } from 'react';
import { removeRowKeepingFocus } from '../../blocks/rowRemoval';
import { invoke, isComingSoon } from '../../core/api';
import type { Settings } from '../../core/settings';
import { t } from '../../i18n';
import { type RateRow, ratesFromRows, rowsFromRates, rowValid, suggestedRows } from './logic';

type Save = (patch: Partial<Settings>, success?: string) => Promise<boolean>;

interface ProviderInfo {
  id: string;
  name?: string;
  configured?: boolean;
  has_key?: boolean;
  requires_key?: boolean;
  coming_soon?: boolean;
  llm?: boolean;
  stt?: boolean;
  tts?: boolean;
  stages?: string[];
}

const STAGES = ['stt', 'llm', 'tts'] as const;
const UNITS = ['minute', 'input_mtok', 'output_mtok', 'mchar'] as const;

// The room a field keeps for its whole hint: a character is about 1ch wide,
// and one more keeps a wide letter from cutting the last one.
function hint(text: string): CSSProperties {
  return { '--hint': `${Array.from(text).length + 1}ch` } as CSSProperties;
}

function stagesOf(p: ProviderInfo) {
  const has = (s: string) => Boolean((p as unknown as Record<string, unknown>)[s]) || (p.stages ?? []).includes(s);
  return { llm: has('llm'), stt: has('stt'), tts: has('tts') };
}

export function PricingSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const stored = useMemo(() => rowsFromRates(settings.pricing), [settings.pricing]);
  const [rows, setRows] = useState<RateRow[]>(stored);
  const [providers, setProviders] = useState<ProviderInfo[] | null>(null);
  const listId = useId();
  const addRef = useRef<HTMLButtonElement>(null);
  // Rows just added and not edited yet, and whether a save was tried: an
  // incomplete row is pointed out only once someone worked on it.
  const [untouched, setUntouched] = useState<ReadonlySet<RateRow>>(new Set());
  const [tried, setTried] = useState(false);

  useEffect(() => {
    setRows(stored);
    setTried(false);
  }, [stored]);
  useEffect(() => {
    invoke<ProviderInfo[]>('provider_list').then(
      (list) => setProviders(Array.isArray(list) ? list : null),
      (e) => {
        if (isComingSoon(e)) setProviders(null);
      },
    );
  }, []);

  const keyed = (providers ?? []).filter((p) => p.requires_key !== false && !p.coming_soon);
  const configured = keyed.filter((p) => p.configured || p.has_key);
  const missing = configured.filter((p) => !rows.some((r) => r.provider.trim() === p.id));
  const valid = rows.every(rowValid);
  // A tried save is answered until the rows are complete again.
  useEffect(() => {
    if (valid) setTried(false);
  }, [valid]);
  const shownInvalid = rows.some((r) => !rowValid(r) && (tried || !untouched.has(r)));
  const changed = JSON.stringify(rows) !== JSON.stringify(stored);
  const set = (i: number, patch: Partial<RateRow>) => setRows((rs) => rs.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  const add = (more: RateRow[]) => {
    setUntouched((u) => new Set([...u, ...more]));
    setRows((rs) => [...rs, ...more]);
  };
  const saveRates = () => {
    if (!valid) {
      setTried(true);
      return;
    }
    void save({ pricing: ratesFromRows(rows) }, t('settings.pricing.saved'));
  };

  return (
    <>
      <p className="row-hint">{t('settings.pricing.intro')}</p>
      <datalist id={listId}>
        {keyed.map((p) => (
          <option key={p.id} value={p.id} />
        ))}
      </datalist>
      {/* Each field names itself: a grid of fields, not a table. */}
      <div className="rate-table" role="group" aria-label={t('settings.menu.pricing')}>
        {rows.map((r, i) => (
          <div className="rate-row" key={i} data-row>
            <label>
              <span className="visually-hidden">{t('settings.pricing.provider')}</span>
              <input className="input rate-provider" list={listId} placeholder="openai" style={hint('openai')} value={r.provider} onChange={(e) => set(i, { provider: e.target.value })} />
            </label>
            <label>
              <span className="visually-hidden">{t('settings.pricing.model')}</span>
              <input className="input rate-model" placeholder={t('settings.pricing.modelPlaceholder')} style={hint(t('settings.pricing.modelPlaceholder'))} value={r.model} onChange={(e) => set(i, { model: e.target.value })} />
            </label>
            <label>
              <span className="visually-hidden">{t('settings.pricing.stage')}</span>
              <select className="select" value={r.stage} onChange={(e) => set(i, { stage: e.target.value as RateRow['stage'] })}>
                {STAGES.map((s) => (
                  <option key={s} value={s}>
                    {t(`settings.pricing.${s}`)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span className="visually-hidden">{t('settings.pricing.unit')}</span>
              <select className="select" value={r.unit} onChange={(e) => set(i, { unit: e.target.value as RateRow['unit'] })}>
                {UNITS.map((u) => (
                  <option key={u} value={u}>
                    {t(`settings.pricing.${u}`)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span className="visually-hidden">{t('settings.pricing.price')}</span>
              <input className="input mono rate-price" inputMode="decimal" value={r.price} onChange={(e) => set(i, { price: e.target.value })} />
            </label>
            <button
              type="button"
              className="icon-button"
              data-row-remove
              aria-label={t('settings.pricing.remove')}
              title={t('settings.pricing.remove')}
              onClick={(e) => removeRowKeepingFocus(e.currentTarget, () => setRows((rs) => rs.filter((_, k) => k !== i)), addRef.current)}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      {missing.length ? (
        <div className="row suggestions">
          <span className="row-hint">{t('settings.pricing.missing')}</span>
          {missing.map((p) => (
            <button key={p.id} type="button" className="button button-small" onClick={() => add(suggestedRows(p.id, stagesOf(p)))}>
              {p.name ?? p.id}
            </button>
          ))}
        </div>
      ) : null}
      {shownInvalid ? <div className="row-error" role="alert">{t('settings.pricing.invalid')}</div> : null}
      <div className="row">
        <button ref={addRef} type="button" className="button" onClick={() => add([{ provider: '', model: '', stage: 'llm', unit: 'input_mtok', price: '' }])}>
          {t('settings.pricing.add')}
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={!changed || busy('pricing')}
          onClick={saveRates}
        >
          {t('settings.pricing.save')}
        </button>
      </div>
    </>
  );
}
