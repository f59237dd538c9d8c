import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { command, errorText } from '../../../core/api';
import type { StageConfig } from '../../../core/records';
import { formatNumber, t } from '../../../i18n';

// Voice samples of the stage picker: asked from the core once per provider,
// model, voice and speed for the dialog's life, one playing at a time.

export interface VoicePreview {
  wav_b64: string;
  duration_ms: number;
  first_audio_ms: number;
  total_ms?: number;
}

// Plays a WAV; the returned function stops it. `onEnd` follows the end of
// the sound (not a stop).
export interface SampleOutput {
  play(wav: ArrayBuffer, device: string | null, onEnd: () => void): Promise<() => void>;
}

type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

export const webAudioOutput: SampleOutput = {
  async play(wav, device, onEnd) {
    const ctx = new AudioContext() as SinkContext;
    // A context made after the user's click may start suspended.
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined);
    try {
      if (device && ctx.setSinkId) await ctx.setSinkId(device).catch(() => undefined);
      const buffer = await ctx.decodeAudioData(wav);
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(ctx.destination);
      source.onended = () => {
        void ctx.close();
        onEnd();
      };
      source.start();
      return () => {
        source.onended = null;
        try {
          source.stop();
        } catch {
          /* not started */
        }
        void ctx.close();
      };
    } catch (e) {
      void ctx.close();
      throw e;
    }
  },
};

let output: SampleOutput = webAudioOutput;
export function setSampleOutputForTests(o: SampleOutput | null): void {
  output = o ?? webAudioOutput;
}

// The sentence a sample speaks: the greeting in the agent's language, with
// its name when it has one.
export function sampleText(language: string | null | undefined, name: string | null | undefined): string {
  const lang = ['en-US', 'it-IT', 'es-ES'].includes(language ?? '') ? (language as string) : 'ro-RO';
  const n = (name ?? '').trim();
  return n ? t(`editor.preview.greeting.${lang}`, { name: n }) : t(`editor.preview.greetingPlain.${lang}`);
}

export function sampleKey(stage: Pick<StageConfig, 'provider' | 'model' | 'voice'>, speed: number): string {
  return JSON.stringify([stage.provider, stage.model.trim(), (stage.voice ?? '').trim(), speed.toFixed(2)]);
}

function wavBytes(b64: string): ArrayBuffer {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

const seconds = (ms: number) => formatNumber(ms / 1000, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

export interface SamplesState {
  // the key of the sample playing, and of the one being generated
  playing: string | null;
  generating: string | null;
  info: string | null;
  error: string | null;
}

export interface SampleAsk {
  stage: StageConfig;
  language: string | null;
  text: string;
  speed: number;
  device: string | null;
}

export class Samples {
  private cache = new Map<string, VoicePreview>();
  private stopPlaying: (() => void) | null = null;
  private listeners = new Set<() => void>();
  private closed = false;
  state: SamplesState = { playing: null, generating: null, info: null, error: null };

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  snapshot = () => this.state;

  private set(patch: Partial<SamplesState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...patch };
    for (const l of Array.from(this.listeners)) l();
  }

  stop(): void {
    this.stopPlaying?.();
    this.stopPlaying = null;
    this.set({ playing: null });
  }

  // Pressing the sample that plays stops it; any other starts (and stops
  // the one before). Nothing starts while a sample is being generated.
  async toggle(ask: SampleAsk): Promise<void> {
    const key = sampleKey(ask.stage, ask.speed);
    if (this.state.generating) return;
    if (this.state.playing === key) {
      this.stop();
      return;
    }
    this.stop();
    let preview = this.cache.get(key);
    if (!preview) {
      this.set({ generating: key, error: null });
      try {
        preview = await command<VoicePreview>('provider_voice_preview', {
          stage: { ...ask.stage, model: ask.stage.model.trim(), voice: (ask.stage.voice ?? '').trim() || null },
          language: ask.language,
          text: ask.text,
          speed: ask.speed,
        });
        this.cache.set(key, preview);
      } catch (e) {
        this.set({ generating: null, error: errorText(e) });
        return;
      } finally {
        if (this.state.generating === key) this.set({ generating: null });
      }
    }
    if (this.closed) return;
    try {
      const stop = await output.play(wavBytes(preview.wav_b64), ask.device, () => {
        if (this.stopPlaying === stop) this.stopPlaying = null;
        if (this.state.playing === key) this.set({ playing: null });
      });
      if (this.closed) {
        stop();
        return;
      }
      this.stopPlaying = stop;
      this.set({
        playing: key,
        error: null,
        info: t('editor.engine.samples.timing', { first: seconds(preview.first_audio_ms), total: seconds(preview.duration_ms) }),
      });
    } catch (e) {
      this.set({ error: t('editor.engine.samples.playFailed', { error: errorText(e) }) });
    }
  }

  open(): void {
    this.closed = false;
  }

  close(): void {
    this.stop();
    this.closed = true;
  }
}

// One sample store for the life of a dialog.
export function useSamples(): [Samples, SamplesState] {
  const samples = useMemo(() => new Samples(), []);
  useEffect(() => {
    samples.open();
    return () => samples.close();
  }, [samples]);
  const state = useSyncExternalStore(samples.subscribe, samples.snapshot, samples.snapshot);
  return [samples, state];
}
