import { useEffect, useRef, useState } from 'react';
import { recordingAddress } from '../../core/bridge';
import { t } from '../../i18n';
import { clockText } from './logic';

// One recording of the page plays at a time: starting one pauses the other.
let playing: HTMLAudioElement | null = null;
export function claimPlayback(audio: HTMLAudioElement): void {
  if (playing && playing !== audio) playing.pause();
  playing = audio;
}

// The small player of the lists; nothing is fetched before play.
export function RecordingPlayer({ path }: { path: string }) {
  const ref = useRef<HTMLAudioElement | null>(null);
  const [started, setStarted] = useState(false);
  const [paused, setPaused] = useState(true);
  const [pos, setPos] = useState(0);
  const [dur, setDur] = useState(0);
  const [failed, setFailed] = useState(false);

  useEffect(() => () => ref.current?.pause(), []);

  // The address, once asked for: worked out on the first play.
  const address = useRef<Promise<string> | null>(null);

  const toggle = async () => {
    const a = ref.current;
    if (!a) return;
    if (!a.paused) {
      a.pause();
      return;
    }
    claimPlayback(a);
    if (!address.current) {
      address.current = recordingAddress(path);
      setStarted(true);
    }
    try {
      const src = await address.current;
      if (!a.getAttribute('src')) a.src = src;
      await a.play();
    } catch {
      setFailed(true);
    }
  };

  return (
    <div className="recording-player" onClick={(e) => e.stopPropagation()}>
      <audio
        ref={ref}
        preload="none"
        onPlay={() => setPaused(false)}
        onPause={() => setPaused(true)}
        onTimeUpdate={(e) => setPos(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => setDur(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
        onError={() => started && setFailed(true)}
      />
      <button type="button" className="icon-button" disabled={failed} aria-label={paused ? t('calls.player.play') : t('calls.player.pause')} onClick={() => void toggle()}>
        {paused ? '▶' : '❚❚'}
      </button>
      <input
        type="range"
        min={0}
        max={Math.max(1, Math.floor(dur))}
        step={1}
        value={Math.floor(pos)}
        disabled={failed || !started}
        aria-label={t('calls.player.seek')}
        onChange={(e) => {
          if (ref.current) ref.current.currentTime = Number(e.target.value);
        }}
      />
      <span className="player-time mono">
        {clockText(pos)} / {clockText(dur)}
      </span>
      {failed ? <span className="row-error">{t('calls.player.failed')}</span> : null}
    </div>
  );
}
