import { useId } from 'react';
import { formatNumber, t } from '../../../i18n';

export const SPEED_MIN = 0.8;
export const SPEED_MAX = 1.6;
export const SPEED_STEP = 0.05;

// The fastest speed each provider really applies; the others have none.
const SPEED_CAPS: Record<string, number> = {
  local_piper: 1.6, local_supertonic: 1.6, openai: 1.6, azure_speech: 1.6, local_kokoro: 1.6, rime: 1.6, sarvam: 1.6, gemini: 1.6,
  elevenlabs: 1.2,
  cartesia: 1.5,
};

export function speedCap(provider: string): number | null {
  return SPEED_CAPS[provider] ?? null;
}

// 1.0×, 1.25×
export function speedText(speed: number): string {
  return `${formatNumber(speed, { minimumFractionDigits: 1, maximumFractionDigits: 2 })}×`;
}

// The value beside the slider, with the speed really applied when the
// provider's cap is lower.
export function speedShown(provider: string, speed: number): string {
  const cap = speedCap(provider);
  const base = speedText(speed);
  return cap !== null && speed > cap + 1e-9 ? base + t('editor.engine.speed.applied', { speed: speedText(cap) }) : base;
}

// The line under the slider: how fast this provider's voice can go, or that
// it has no speed setting.
export function speedNote(provider: string): string {
  const cap = speedCap(provider);
  return cap === null ? t('editor.engine.speed.none') : t('editor.engine.speed.note', { note: t('editor.engine.speed.upTo', { max: speedText(cap) }) });
}

export function SpeedSlider({ provider, speed, onChange }: { provider: string; speed: number; onChange: (v: number) => void }) {
  const id = useId();
  const cap = speedCap(provider);
  return (
    <div className="speed-slider">
      <div className="speed-row">
        <label htmlFor={id} className="row-label">
          {t('editor.engine.speed.title')}
        </label>
        <input
          id={id}
          type="range"
          min={SPEED_MIN}
          max={SPEED_MAX}
          step={SPEED_STEP}
          value={speed}
          disabled={cap === null}
          onChange={(e) => onChange(Math.round(Number(e.target.value) * 100) / 100)}
        />
        <output htmlFor={id} className="speed-value" data-testid="speed-value">
          {speedShown(provider, speed)}
        </output>
        <button type="button" className="button button-small" disabled={cap === null || speed === 1} onClick={() => onChange(1)}>
          {t('editor.engine.speed.normal')}
        </button>
      </div>
      <p className="row-hint">{speedNote(provider)}</p>
      {provider === 'local_supertonic' ? <p className="row-hint tone-warning">{t('editor.engine.speed.supertonic')}</p> : null}
    </div>
  );
}
