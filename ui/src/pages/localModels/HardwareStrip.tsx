import { useState } from 'react';
import { Spinner } from '../../blocks/controls';
import { command, errorText } from '../../core/api';
import { usePolling } from '../../core/loader';
import { t } from '../../i18n';
import { hardwareTiles } from './modelText';
import type { SystemStats } from './types';

// The machine's GPU, memory, processor and disk, read every 3 seconds.
export function HardwareStrip() {
  const [stats, setStats] = useState<SystemStats | null>(null);
  const [error, setError] = useState<unknown>(undefined);
  usePolling(async (alive) => {
    try {
      const next = await command<SystemStats>('system_stats');
      if (!alive()) return;
      setStats(next);
      setError(undefined);
    } catch (e) {
      if (alive()) setError(e);
    }
  }, 3000);

  if (!stats) {
    return (
      <div className="hardware-strip-state muted" role="status">
        {error !== undefined ? t('localModels.hardware.unavailable', { error: errorText(error) }) : (
          <>
            <Spinner /> {t('localModels.hardware.reading')}
          </>
        )}
      </div>
    );
  }
  return (
    <div className="hardware-strip">
      {hardwareTiles(stats).map((tile) => (
        <section key={tile.id} className="card hardware-tile" data-tile={tile.id} aria-label={tile.label}>
          <span className="hardware-label">{tile.label}</span>
          <span className="hardware-name" title={tile.name}>{tile.name}</span>
          {tile.pct !== null ? (
            <div className="meter-bar" role="meter" aria-label={tile.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(tile.pct)}>
              <span className={tile.tone === 'neutral' ? '' : `tone-${tile.tone}`} style={{ width: `${tile.pct}%` }} />
            </div>
          ) : null}
          <span className="hardware-below">{tile.below}</span>
        </section>
      ))}
    </div>
  );
}
