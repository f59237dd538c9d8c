import { useCallback, useEffect, useRef, useState } from 'react';
import { SelectField } from '../../blocks/controls';
import { LevelMeter } from '../../blocks/LevelMeter';
import type { Settings } from '../../core/settings';
import { t } from '../../i18n';

type Save = (patch: Partial<Settings>, success?: string) => Promise<boolean>;

interface Device {
  id: string;
  label: string;
}

// Whether the web view can send audio to a chosen output.
function canRouteOutput(): boolean {
  return typeof AudioContext !== 'undefined' && 'setSinkId' in AudioContext.prototype;
}

// The inputs and outputs the web view lists, without the "default"
// pseudo-device; unnamed ones are numbered.
export function deviceLists(devices: Pick<MediaDeviceInfo, 'deviceId' | 'kind' | 'label'>[]): { inputs: Device[]; outputs: Device[] } {
  const inputs: Device[] = [];
  const outputs: Device[] = [];
  for (const d of devices) {
    if (!d.deviceId || d.deviceId === 'default') continue;
    if (d.kind === 'audioinput') inputs.push({ id: d.deviceId, label: d.label || t('settings.audio.microphoneN', { n: inputs.length + 1 }) });
    if (d.kind === 'audiooutput') outputs.push({ id: d.deviceId, label: d.label || t('settings.audio.speakerN', { n: outputs.length + 1 }) });
  }
  return { inputs, outputs };
}

// The root mean square of the block, capped at 1.
export function rms(samples: Float32Array): number {
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.min(1, Math.sqrt(sum / Math.max(1, samples.length)));
}

function micError(e: unknown): string {
  const name = (e as { name?: string })?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return t('settings.audio.denied');
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return t('settings.audio.notFound');
  return t('settings.audio.failed', { error: (e as { message?: string })?.message || String(e) });
}

export function AudioSection({ settings, save, busy }: { settings: Settings; save: Save; busy: (k: string) => boolean }) {
  const [devices, setDevices] = useState<{ inputs: Device[]; outputs: Device[] }>({ inputs: [], outputs: [] });
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [micErr, setMicErr] = useState<string | null>(null);
  const stopRef = useRef<(() => void) | null>(null);
  const routable = canRouteOutput();

  const readDevices = useCallback(async () => {
    try {
      const list = await navigator.mediaDevices?.enumerateDevices?.();
      if (list) setDevices(deviceLists(list));
    } catch {
      /* no device list: the default entries stay */
    }
  }, []);

  useEffect(() => {
    void readDevices();
    const md = navigator.mediaDevices;
    if (!md?.addEventListener) return;
    md.addEventListener('devicechange', readDevices);
    return () => md.removeEventListener('devicechange', readDevices);
  }, [readDevices]);

  useEffect(() => () => stopRef.current?.(), []);

  const startTest = async () => {
    setMicErr(null);
    try {
      const id = settings.audio_input_device;
      const stream = await navigator.mediaDevices.getUserMedia({ audio: id ? { deviceId: { exact: id } } : true });
      void readDevices();
      const ctx = new AudioContext();
      const source = ctx.createMediaStreamSource(stream);
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 4096;
      source.connect(analyser);
      const block = new Float32Array(1024 * 4);
      let frame = 0;
      const tick = () => {
        analyser.getFloatTimeDomainData(block);
        setLevel(rms(block));
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
      stopRef.current = () => {
        cancelAnimationFrame(frame);
        stream.getTracks().forEach((tr) => tr.stop());
        void ctx.close();
        stopRef.current = null;
      };
      setTesting(true);
    } catch (e) {
      setMicErr(micError(e));
    }
  };

  const stopTest = () => {
    stopRef.current?.();
    setTesting(false);
    setLevel(0);
  };

  const testSound = async () => {
    const ctx = new AudioContext();
    const out = settings.audio_output_device;
    if (routable && out) {
      try {
        await (ctx as AudioContext & { setSinkId(id: string): Promise<void> }).setSinkId(out);
      } catch {
        /* the default output plays it */
      }
    }
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 660;
    const now = ctx.currentTime;
    gain.gain.setValueAtTime(0.0001, now);
    gain.gain.exponentialRampToValueAtTime(0.2, now + 0.03);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.6);
    osc.connect(gain).connect(ctx.destination);
    osc.start(now);
    osc.stop(now + 0.65);
    osc.onended = () => void ctx.close();
  };

  return (
    <>
      <SelectField
        label={t('settings.audio.microphone')}
        hint={t('settings.audio.microphoneHint')}
        value={settings.audio_input_device ?? ''}
        disabled={busy('audio_input_device')}
        options={[{ value: '', label: t('settings.audio.defaultDevice') }, ...devices.inputs.map((d) => ({ value: d.id, label: d.label }))]}
        onChange={(v) => void save({ audio_input_device: v === '' ? null : v })}
      />
      <div className="row mic-test">
        <button type="button" className="button" onClick={() => (testing ? stopTest() : void startTest())}>
          {testing ? t('settings.audio.stopTest') : t('settings.audio.testMic')}
        </button>
        {testing ? (
          <>
            <LevelMeter level={level} label={t('settings.audio.level')} />
            <span className="row-hint">{t('settings.audio.speak')}</span>
          </>
        ) : null}
        {micErr ? <div className="row-error selectable" role="alert">{micErr}</div> : null}
      </div>
      <SelectField
        label={t('settings.audio.speaker')}
        hint={routable ? t('settings.audio.speakerHint') : t('settings.audio.speakerFixed')}
        value={settings.audio_output_device ?? ''}
        disabled={!routable || devices.outputs.length === 0 || busy('audio_output_device')}
        options={[{ value: '', label: t('settings.audio.defaultDevice') }, ...devices.outputs.map((d) => ({ value: d.id, label: d.label }))]}
        onChange={(v) => void save({ audio_output_device: v === '' ? null : v })}
      />
      <div className="row">
        <button type="button" className="button" onClick={() => void testSound()}>
          {t('settings.audio.testSound')}
        </button>
      </div>
    </>
  );
}
