import { useEffect, useId, useMemo, useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Spinner } from '../../../blocks/controls';
import { command, errorText } from '../../../core/api';
import { useEvent } from '../../../core/events';
import { formatBytes } from '../../../core/format';
import { refreshLocalCatalog, useLocalCatalog, type CatalogModel } from '../../../core/localNames';
import type { AgentInput, StageConfig, StageKind } from '../../../core/records';
import { useSettings } from '../../../core/settings';
import { hrefOf } from '../../../frame/router';
import { t, useTexts } from '../../../i18n';
import { deepgramWarning } from './deepgram';
import { useNewest } from './newest';
import { sampleKey, sampleText, useSamples } from './samples';
import { SpeedSlider } from './SpeedSlider';
import {
  chosenProvider, costClassText, isRomanian, lacksRomanian, LOCAL_DEFAULTS, localTtsProvider, modelRatesText, offeredProviders, providerLabel,
  sameStage, type ModelEntry, type ProviderEntry, type Stage,
} from './stages';
import { tuningOf, type SttTuning } from './terms';
import { Vocabulary } from './Vocabulary';
import { Voices, type ListenControl } from './Voices';
import { providerForm } from '../../providers/providerText';

// primary: the agent's own stage (with words to recognise or speed);
// backup: its fallback; plain: a language profile's stage.
export type PickerMode = 'primary' | 'backup' | 'plain';

export interface PickerResult {
  config: StageConfig;
  tuning?: SttTuning;
  speed?: number;
}

export interface LocalLlmStatus {
  reachable: boolean;
  endpoint?: string | null;
  error?: string | null;
  server?: string | null;
  models?: string[];
}

export interface StagePickerProps {
  open: boolean;
  stage: Stage;
  mode: PickerMode;
  // the stage as it is (null: a backup not chosen yet)
  initial: StageConfig | null;
  // the main stage a backup must differ from
  main?: StageConfig | null;
  agent: AgentInput;
  hasNumbers?: boolean;
  onSave: (result: PickerResult) => void;
  onClose: () => void;
}

export function StagePicker(props: StagePickerProps) {
  if (!props.open) return null;
  return <OpenPicker {...props} />;
}

const ON_DISK = new Set(['loaded', 'on_disk']);

// The voice engines that offer voices to choose from.
export function hasVoiceChoice(stage: Stage, kind: StageKind, provider: string): boolean {
  return stage === 'tts' && (kind === 'cloud' || provider === 'local_supertonic' || provider === 'local_kokoro');
}

function catalogStatus(m: CatalogModel): string {
  const status = m.status ?? 'remote';
  if (status === 'downloading') return t('editor.engine.picker.status.downloading', { pct: Math.round((m.progress ?? 0) * 100) });
  return ['loaded', 'on_disk', 'remote', 'error'].includes(status) ? t(`editor.engine.picker.status.${status}`) : status;
}

function serverName(server: string | null | undefined): string {
  if (server === 'lm_studio') return t('editor.engine.picker.serverLmStudio');
  if (server === 'ollama') return t('editor.engine.picker.serverOllama');
  return t('editor.engine.picker.serverOther');
}

interface ModelRow {
  id: string;
  name: string;
  detail: string | null;
  tag: string | null;
}

function OpenPicker({ stage, mode, initial, main, agent, hasNumbers, onSave, onClose }: StagePickerProps) {
  const texts = useTexts();
  const { settings } = useSettings();
  const start = useMemo(
    () => ({ kind: initial?.kind ?? ('cloud' as StageKind), provider: initial?.provider ?? '', model: initial?.model ?? '', voice: initial?.voice ?? '' }),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const [kind, setKind] = useState<StageKind>(start.kind);
  const [provider, setProvider] = useState(start.provider);
  const [model, setModel] = useState(start.model);
  const [voice, setVoice] = useState(start.voice ?? '');
  const [manual, setManual] = useState<boolean | null>(null);
  const [speed, setSpeed] = useState<number>(mode === 'plain' ? 1 : Number(agent.advanced?.tts_speed ?? 1) || 1);
  const [tuning, setTuning] = useState<SttTuning>(() => tuningOf(agent));
  const [samples, sampleState] = useSamples();
  const ids = { provider: useId(), model: useId() };
  const language = agent.language ?? '';

  const providers = useNewest(() => command<ProviderEntry[]>('provider_list'), 'providers');
  const providerList = useMemo(() => (Array.isArray(providers.data) ? providers.data : []), [providers.data]);
  const offered = useMemo(() => offeredProviders(providerList, stage, mode === 'backup', language), [providerList, stage, mode, language]);

  // On the cloud a provider that isn't offered gives way to the first usable one.
  useEffect(() => {
    if (kind !== 'cloud' || !providers.data) return;
    const next = chosenProvider(offered, provider);
    if (next !== provider) {
      setProvider(next);
      setModel('');
      setVoice('');
      setManual(null);
    }
  }, [kind, offered, providers.data]); // eslint-disable-line react-hooks/exhaustive-deps

  const cloudModels = useNewest(
    kind === 'cloud' && provider ? () => command<ModelEntry[]>('provider_models', { id: provider, stage }) : null,
    `${kind}|${provider}`,
  );
  const llmServer = useNewest(kind === 'local' && stage === 'llm' ? () => command<LocalLlmStatus>('local_llm_status') : null, `${kind}|${stage}`);
  const catalog = useLocalCatalog();
  useEffect(() => {
    if (kind === 'local' && stage !== 'llm') void refreshLocalCatalog();
  }, [kind, stage]);
  // A download that ends changes a model's state.
  useEvent<{ state?: string }>('local:progress', (p) => {
    if (kind === 'local' && stage !== 'llm' && (p?.state === 'done' || p?.state === 'error')) void refreshLocalCatalog();
  });
  const catalogModels = useMemo(
    () => (catalog?.models ?? []).filter((m) => m.kind === stage && !m.coming_soon),
    [catalog, stage],
  );

  const ro = isRomanian(language);
  const rows: ModelRow[] | null = useMemo(() => {
    if (kind === 'cloud') {
      if (!Array.isArray(cloudModels.data)) return null;
      return cloudModels.data.map((m) => ({
        id: m.id,
        name: m.name || m.id,
        detail: [m.name && m.name !== m.id ? m.id : null, m.description || null].filter(Boolean).join(' — ') || null,
        tag: modelRatesText(settings?.pricing, provider, m.id, stage) ?? (stage === 'tts' ? costClassText(provider) : null),
      }));
    }
    if (stage === 'llm') {
      const s = llmServer.data;
      if (!s || !s.reachable) return s ? [] : null;
      return (s.models ?? []).map((id) => ({ id, name: id, detail: serverName(s.server), tag: t('editor.engine.picker.free') }));
    }
    if (!catalog) return null;
    return catalogModels.map((m) => {
      const poor = ro && (m.ro_quality ?? '').startsWith('Nu');
      const ready = ON_DISK.has(m.status ?? '');
      return {
        id: m.id,
        name: m.name || m.id,
        detail: [formatBytes(m.size_bytes ?? null), catalogStatus(m)].join(' · ') + (poor ? t('editor.engine.provider.noRomanian') : ''),
        tag: ready ? t(stage === 'tts' ? 'editor.engine.picker.freeLocal' : 'editor.engine.picker.free') : t('editor.engine.picker.download'),
      };
    });
  }, [kind, stage, cloudModels.data, llmServer.data, catalog, catalogModels, settings?.pricing, provider, ro, texts]);

  useEffect(() => {
    if (rows?.length) performance.mark('picker:models');
  }, [rows]);

  // "Another model" is taken when the stored model isn't in the list.
  const inList = !!rows && rows.some((r) => r.id === model.trim());
  const typed = manual ?? (!!rows && model.trim() !== '' && !inList);
  useEffect(() => {
    if (rows && manual === null && model.trim() !== '' && !inList) setManual(true);
  }, [rows]); // eslint-disable-line react-hooks/exhaustive-deps

  const switchKind = (next: StageKind) => {
    if (next === kind) return;
    setKind(next);
    setManual(null);
    if (next === start.kind) {
      setProvider(start.provider);
      setModel(start.model);
      setVoice(start.voice ?? '');
      return;
    }
    setProvider(next === 'local' ? LOCAL_DEFAULTS[stage] : '');
    setModel('');
    setVoice('');
  };

  const chooseProvider = (id: string) => {
    setProvider(id);
    setModel('');
    setVoice('');
    setManual(null);
  };

  const chooseModel = (id: string) => {
    setManual(false);
    setModel(id);
    if (kind === 'local' && stage === 'tts') {
      const p = localTtsProvider(id);
      if (p !== provider) setVoice('');
      setProvider(p);
    }
  };

  const entry = providerList.find((p) => p.id === provider) ?? null;
  const voices = hasVoiceChoice(stage, kind, provider);
  const candidate = (v: string | null): StageConfig => ({
    ...(initial ?? {}),
    kind,
    provider,
    model: model.trim(),
    voice: voices ? (v ?? '').trim() || null : null,
  });
  const result = candidate(voice);
  const comingSoon = kind === 'cloud' && !!entry?.coming_soon;
  const sameAsMain = mode === 'backup' && sameStage(result, main);
  const canSave = !!provider && !!model.trim() && !comingSoon && !sameAsMain;

  const listen = (v: string | null) =>
    void samples.toggle({
      stage: candidate(v),
      language: language && language !== 'auto' ? language : null,
      text: sampleText(language, agent.name),
      speed,
      device: settings?.audio_output_device ?? null,
    });
  const control: ListenControl = {
    isPlaying: (v) => sampleState.playing === sampleKey(candidate(v), speed),
    busy: sampleState.generating !== null,
    listen,
  };

  const warnings: string[] = [];
  if (stage === 'stt' && provider === 'deepgram') {
    const w = deepgramWarning(model, language);
    if (w) warnings.push(w);
  } else if (kind === 'cloud' && ro && entry && lacksRomanian(entry, stage) && stage !== 'llm') {
    warnings.push(t(stage === 'stt' ? 'editor.engine.picker.sttNoRomanian' : 'editor.engine.picker.ttsNoRomanian', { name: entry.name }));
  }
  const chosenLocal = kind === 'local' && stage !== 'llm' ? catalogModels.find((m) => m.id === model.trim()) : undefined;
  if (chosenLocal && !ON_DISK.has(chosenLocal.status ?? '')) warnings.push(t('editor.engine.picker.notDownloaded'));
  const showTip = mode === 'primary' && stage === 'stt' && !!hasNumbers && (ro || language === 'auto');

  const stageName = t(`editor.engine.stage.${stage}`);
  const save = () => {
    if (!canSave) return;
    const out: PickerResult = { config: result };
    if (mode === 'primary' && stage === 'stt') out.tuning = tuning;
    if (mode === 'primary' && stage === 'tts') out.speed = speed;
    onSave(out);
  };

  const listError = kind === 'cloud' ? cloudModels.error : stage === 'llm' ? llmServer.error : catalog?.error ? errorText(catalog.error) : null;
  const server = kind === 'local' && stage === 'llm' ? llmServer.data : null;
  let emptyText: string | null = null;
  if (rows && !rows.length && !listError) {
    if (kind === 'cloud') emptyText = t('editor.engine.picker.noCloudModels');
    else if (stage === 'llm') emptyText = server?.reachable ? t('editor.engine.picker.noServerModels') : null;
    else emptyText = t('editor.engine.picker.noLocalModels');
  }

  return (
    <Dialog
      open
      width={640}
      title={mode === 'backup' ? t('editor.engine.picker.backupTitle', { stage: stageName }) : stageName}
      subtitle={mode === 'backup' ? t('editor.engine.picker.backupSubtitle') : undefined}
      onClose={onClose}
      footer={
        <>
          {sameAsMain ? <span className="row-error picker-refusal">{t('editor.engine.picker.backupSame')}</span> : null}
          <button type="button" className="button" onClick={onClose}>
            {t('common.actions.cancel')}
          </button>
          <button type="button" className="button button-primary" disabled={!canSave} onClick={save}>
            {t('common.actions.save')}
          </button>
        </>
      }
    >
      <div className="stage-picker" data-testid={`stage-picker-${stage}`}>
        <div className="picker-where" role="group" aria-label={t('editor.engine.picker.where')}>
          <span className="row-label">{t('editor.engine.picker.where')}</span>
          {(['cloud', 'local'] as const).map((k) => (
            <button key={k} type="button" className={`where-choice${kind === k ? ' selected' : ''}`} aria-pressed={kind === k} onClick={() => switchKind(k)}>
              <span className="where-name">{t(`editor.engine.picker.${k}`)}</span>
              <span className="muted">{t(`editor.engine.picker.${k}Hint`)}</span>
            </button>
          ))}
        </div>

        {kind === 'cloud' ? (
          <div className="editor-field">
            <label htmlFor={ids.provider} className="row-label">
              {t('editor.engine.picker.provider')}
            </label>
            {providers.error ? <p className="row-error">{t('editor.engine.picker.providersFailed', { error: providers.error })}</p> : null}
            <select id={ids.provider} className="select" value={provider} onChange={(e) => chooseProvider(e.target.value)}>
              {!provider ? <option value="">—</option> : null}
              {provider && !offered.some((p) => p.id === provider) ? <option value={provider}>{entry?.name ?? provider}</option> : null}
              {offered.flatMap((p, i) => {
                const items = [];
                if (!p.configured && !p.coming_soon && (i === 0 || offered[i - 1].configured)) {
                  items.push(
                    <option key="--separator" disabled value="--separator">
                      {t('editor.engine.provider.notConfigured')}
                    </option>,
                  );
                }
                items.push(
                  <option key={p.id} value={p.id} disabled={p.coming_soon}>
                    {providerLabel(p, stage)}
                  </option>,
                );
                return items;
              })}
            </select>
            <ProviderNote entry={entry} />
          </div>
        ) : null}

        <div className="picker-models">
          <h3 className="row-label">{t('editor.engine.picker.model')}</h3>
          {server && !server.reachable ? (
            <p className="row-error">
              {server.error
                ? t('editor.engine.picker.serverDownError', { endpoint: server.endpoint ?? '', error: server.error })
                : t('editor.engine.picker.serverDown', { endpoint: server.endpoint ?? '' })}
            </p>
          ) : null}
          {listError ? <p className="row-error">{t('editor.engine.picker.modelsFailed', { error: listError })}</p> : null}
          {emptyText ? <p className="muted">{emptyText}</p> : null}
          {!rows && !listError && (kind === 'cloud' ? !!provider : true) ? (
            <p className="muted">
              <Spinner /> {t('editor.engine.picker.loading')}
            </p>
          ) : null}
          <ul className="model-list" data-testid="model-list" aria-label={t('editor.engine.picker.model')}>
            {(rows ?? []).map((r) => (
              <li key={r.id}>
                <button type="button" className="model-choice" aria-pressed={!typed && r.id === model.trim()} onClick={() => chooseModel(r.id)}>
                  <span className="model-name">{r.name}</span>
                  {r.tag ? <span className="model-tag">{r.tag}</span> : null}
                  {r.detail ? <span className="model-detail muted">{r.detail}</span> : null}
                </button>
              </li>
            ))}
            <li>
              <button type="button" className="model-choice" aria-pressed={typed} onClick={() => setManual(true)}>
                <span className="model-name">{t('editor.engine.picker.anotherModel')}</span>
                <span className="model-detail muted">{t('editor.engine.picker.anotherModelHint')}</span>
              </button>
            </li>
          </ul>
          {typed ? (
            <div className="editor-field">
              <label htmlFor={ids.model} className="row-label">
                {t('editor.engine.picker.modelId')}
              </label>
              <input
                id={ids.model}
                className="input"
                value={model}
                placeholder={stage === 'llm' ? t('editor.engine.picker.modelIdPlaceholderLlm') : undefined}
                onChange={(e) => {
                  const v = e.target.value;
                  setModel(v);
                  if (kind === 'local' && stage === 'tts') setProvider(localTtsProvider(v.trim()));
                }}
              />
            </div>
          ) : null}
          {warnings.map((w) => (
            <p key={w} className="picker-warning tone-warning" role="alert">
              {w}
            </p>
          ))}
          {showTip ? <p className="row-hint picker-tip">{t('editor.engine.picker.sttTip')}</p> : null}
        </div>

        {stage === 'tts' && model.trim() ? (
          voices ? (
            <Voices provider={provider} model={model} agentLanguage={language} voice={voice} freeId={kind === 'cloud'} onChange={setVoice} control={control} />
          ) : (
            <div className="picker-voices">
              <button type="button" className="button" disabled={control.busy} onClick={() => listen(null)}>
                {sampleState.playing ? t('editor.engine.voices.stop') : t('editor.engine.voices.sample')}
              </button>
            </div>
          )
        ) : null}
        {stage === 'tts' && (sampleState.info || sampleState.error) ? (
          <p className={sampleState.error ? 'row-error' : 'row-hint'} data-testid="sample-status">
            {sampleState.error ?? sampleState.info}
          </p>
        ) : null}
        {mode === 'primary' && stage === 'tts' ? <SpeedSlider provider={provider} speed={speed} onChange={setSpeed} /> : null}
        {mode === 'primary' && stage === 'stt' ? <Vocabulary agent={agent} provider={provider} model={model} tuning={tuning} onChange={setTuning} /> : null}
      </div>
    </Dialog>
  );
}

// Under the provider: a missing key, or how the ChatGPT account is used.
function ProviderNote({ entry }: { entry: ProviderEntry | null }) {
  const [usage, setUsage] = useState<string | null>(null);
  const chatgpt = entry?.auth === 'chatgpt';
  useEffect(() => {
    if (!chatgpt || !entry?.configured) return;
    let live = true;
    command<{ usage_url?: string }>('chatgpt_status').then(
      (s) => live && setUsage(s?.usage_url || null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [chatgpt, entry?.configured]);
  if (!entry) return null;
  if (chatgpt) {
    return entry.configured ? (
      <p className="row-hint">
        {t('editor.engine.provider.chatgptUses')}{' '}
        {usage ? (
          <a href={usage} target="_blank" rel="noreferrer">
            {t('editor.engine.provider.chatgptUsage')}
          </a>
        ) : null}
      </p>
    ) : (
      <p className="row-hint tone-warning">
        {t('editor.engine.provider.chatgptSignedOut')} <a href={hrefOf('/providers')}>{t('editor.engine.provider.chatgptSignIn')}</a>
      </p>
    );
  }
  if (entry.requires_key && !entry.configured) {
    return (
      <p className="row-hint tone-warning">
        {t('editor.engine.provider.missingKey', { name: entry.name })} <a href={hrefOf(providerForm(entry.id))}>{t('editor.engine.provider.addKey')}</a>
      </p>
    );
  }
  return null;
}
