import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { recordingAddress } from '../../core/bridge';
import { t } from '../../i18n';
import { clockText } from './logic';
import { claimPlayback } from './RecordingPlayer';

export const BARS = 80;
const SPEEDS = [1, 1.25, 1.5, 2, 0.75];

// Root mean square of 80 equal parts, each divided by the largest.
export function barLevels(samples: Float32Array, bars = BARS): number[] {
  const out: number[] = [];
  const size = Math.max(1, Math.floor(samples.length / bars));
  for (let b = 0; b < bars; b++) {
    let sum = 0;
    const start = b * size;
    const end = Math.min(samples.length, start + size);
    for (let i = start; i < end; i++) sum += samples[i] * samples[i];
    out.push(end > start ? Math.sqrt(sum / (end - start)) : 0);
  }
  const max = Math.max(0.0001, ...out);
  return out.map((v) => v / max);
}

async function decode(url: string): Promise<{ levels: number[]; duration: number }> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(String(res.status));
  const bytes = await res.arrayBuffer();
  const probe = new OfflineAudioContext(1, 1, 8000);
  const decoded = await probe.decodeAudioData(bytes);
  const length = Math.max(1, Math.ceil(decoded.duration * 8000));
  const ctx = new OfflineAudioContext(1, length, 8000);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  src.connect(ctx.destination);
  src.start();
  const rendered = await ctx.startRendering();
  return { levels: barLevels(rendered.getChannelData(0)), duration: decoded.duration };
}

export interface WaveformHandle {
  playFrom: (seconds: number) => void;
}

// The call's recording: waveform, play/pause, seek by click and keys, speed.
export const Waveform = forwardRef<WaveformHandle, { path: string; durationMs?: number | null; onTime?: (s: number) => void }>(
  function Waveform({ path, durationMs, onTime }, handle) {
    const audio = useRef<HTMLAudioElement>(null);
    const [levels, setLevels] = useState<number[] | null>(null);
    const [decodeFailed, setDecodeFailed] = useState(false);
    const [fileDuration, setFileDuration] = useState<number | null>(null);
    const [pos, setPos] = useState(0);
    const [paused, setPaused] = useState(true);
    const [speed, setSpeed] = useState(0);
    const [failed, setFailed] = useState(false);
    const [url, setUrl] = useState<string | null>(null);

    useEffect(() => {
      let alive = true;
      setUrl(null);
      recordingAddress(path).then((u) => alive && setUrl(u), () => alive && setFailed(true));
      return () => {
        alive = false;
      };
    }, [path]);

    useEffect(() => {
      if (url === null) return;
      let alive = true;
      decode(url).then(
        (r) => {
          if (!alive) return;
          setLevels(r.levels);
          setFileDuration(r.duration);
        },
        () => alive && setDecodeFailed(true),
      );
      return () => {
        alive = false;
      };
    }, [url]);

    const duration = fileDuration ?? (durationMs ? durationMs / 1000 : 0);
    const seek = (s: number) => {
      const a = audio.current;
      if (!a) return;
      a.currentTime = Math.max(0, Math.min(duration || s, s));
      setPos(a.currentTime);
      onTime?.(a.currentTime);
    };
    const play = () => {
      const a = audio.current;
      if (!a) return;
      claimPlayback(a);
      a.play().catch(() => undefined);
    };
    useImperativeHandle(handle, () => ({ playFrom: (s: number) => { seek(s); play(); } }));

    const toggle = () => (audio.current?.paused ? play() : audio.current?.pause());
    const bars = levels ?? Array.from({ length: BARS }, () => (decodeFailed ? 0.25 : 0.15));
    const played = duration > 0 ? pos / duration : 0;

    if (failed) return <p className="row-error">{t('callDetail.rec.failed')}</p>;
    return (
      <div className="waveform-player">
        <audio
          ref={audio}
          src={url ?? undefined}
          preload="metadata"
          onPlay={() => setPaused(false)}
          onPause={() => setPaused(true)}
          onTimeUpdate={(e) => { setPos(e.currentTarget.currentTime); onTime?.(e.currentTarget.currentTime); }}
          onLoadedMetadata={(e) => Number.isFinite(e.currentTarget.duration) && fileDuration === null && setFileDuration(e.currentTarget.duration)}
          onError={() => setFailed(true)}
        />
        <button type="button" className="button play-button" aria-label={paused ? t('calls.player.play') : t('calls.player.pause')} onClick={toggle}>
          {paused ? '▶' : '❚❚'}
        </button>
        <div
          className="waveform"
          role="slider"
          tabIndex={0}
          aria-label={t('callDetail.rec.position')}
          aria-valuemin={0}
          aria-valuemax={Math.round(duration)}
          aria-valuenow={Math.round(pos)}
          aria-valuetext={clockText(pos)}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            if (r.width > 0) seek(((e.clientX - r.left) / r.width) * duration);
          }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowRight') { e.preventDefault(); seek(pos + 5); }
            else if (e.key === 'ArrowLeft') { e.preventDefault(); seek(pos - 5); }
            else if (e.key === ' ') { e.preventDefault(); toggle(); }
          }}
        >
          {bars.map((v, i) => (
            <span key={i} className={`wave-bar${(i + 0.5) / BARS <= played ? ' played' : ''}`} style={{ height: `${Math.max(12, v * 100)}%` }} />
          ))}
        </div>
        <span className="mono player-time">{clockText(pos)} / {clockText(duration)}</span>
        {/* The name holds the speed shown, so that it can be spoken to. */}
        <button type="button" className="button button-small" aria-label={`${t('callDetail.rec.speed')}: ${SPEEDS[speed]}×`} onClick={() => {
          const next = (speed + 1) % SPEEDS.length;
          setSpeed(next);
          if (audio.current) audio.current.playbackRate = SPEEDS[next];
        }}>
          {`${SPEEDS[speed]}×`}
        </button>
      </div>
    );
  },
);
