import { formatBytes } from '../../core/format';
import { formatNumber, plural, t } from '../../i18n';
import { readSystemStats } from '../../core/systemStats';
import type { Model, ProgressEvent, SystemStats } from './types';

const GIB = 1024 ** 3;

export type Tone = 'success' | 'warning' | 'neutral';

export interface Tile {
  id: 'gpu' | 'ram' | 'cpu' | 'disk';
  label: string;
  name: string;
  pct: number | null;
  tone: Tone;
  below: string;
}

// A bar's tone: warning past its limit, success below half (not for RAM).
function tone(pct: number, warn: boolean, successBelowHalf: boolean): Tone {
  if (warn) return 'warning';
  return successBelowHalf && pct < 50 ? 'success' : 'neutral';
}

function ratio(part: number | undefined, whole: number | undefined): number | null {
  if (!whole || part === undefined || !Number.isFinite(part)) return null;
  return Math.min(100, Math.max(0, (part / whole) * 100));
}

// The four hardware tiles from the system figures.
export function hardwareTiles(s: SystemStats): Tile[] {
  const f = readSystemStats(s);
  const gpu = f.gpu;
  let gpuName = t('localModels.hardware.noGpu');
  let gpuBelow = t('localModels.hardware.onProcessor');
  if (gpu) {
    gpuName = gpu.name ? (gpu.cores ? t('localModels.hardware.gpuCores', { name: gpu.name, n: gpu.cores }) : gpu.name) : t('localModels.hardware.noGpu');
    if (gpu.unifiedMemory) gpuBelow = t('localModels.hardware.unified', { size: formatBytes(f.memoryTotal ?? gpu.memoryBytes) });
    else if (gpu.memoryBytes) gpuBelow = t('localModels.hardware.vram', { size: formatBytes(gpu.memoryBytes) });
    else gpuBelow = t('localModels.hardware.vramUnknown');
  }
  const ramPct = ratio(f.memoryUsed ?? undefined, f.memoryTotal ?? undefined);
  const cpuPct = f.cpuPct;
  const cpuBelow = [
    f.physicalCores ? plural('localModels.hardware.cores', f.physicalCores) : null,
    f.threads ? plural('localModels.hardware.threads', f.threads) : null,
  ].filter(Boolean).join(' · ');
  const total = f.diskTotal;
  const free = f.diskFree;
  const diskPct = total && free !== null ? ratio(total - free, total) : null;
  const lowDisk = free !== null && free < 10 * GIB;
  return [
    { id: 'gpu', label: t('localModels.hardware.gpu'), name: gpuName, pct: null, tone: 'neutral', below: gpuBelow },
    {
      id: 'ram', label: t('localModels.hardware.ram'), name: formatBytes(f.memoryTotal), pct: ramPct,
      tone: ramPct !== null && ramPct > 85 ? 'warning' : 'neutral', below: t('localModels.hardware.used', { size: formatBytes(f.memoryUsed) }),
    },
    {
      id: 'cpu', label: t('localModels.hardware.cpu'), name: f.chip ?? f.cpuBrand ?? t('common.state.none'), pct: cpuPct,
      tone: cpuPct !== null ? tone(cpuPct, cpuPct > 85, true) : 'neutral', below: cpuBelow,
    },
    {
      id: 'disk', label: t('localModels.hardware.disk'), name: t('localModels.hardware.models', { size: formatBytes(f.modelsBytes ?? 0) }), pct: diskPct,
      tone: diskPct !== null ? tone(diskPct, lowDisk, true) : lowDisk ? 'warning' : 'neutral',
      below: t('localModels.hardware.free', { size: formatBytes(free) }),
    },
  ];
}

export type RowAction =
  | { kind: 'soon' }
  | { kind: 'downloading'; verifying: boolean; fraction: number; done: number | null; total: number | null }
  | { kind: 'loaded' }
  | { kind: 'on_disk' }
  | { kind: 'download'; retry: boolean };

// What a model's row offers, from its catalogue entry and its last event.
export function rowAction(m: Model, e: ProgressEvent | undefined): RowAction {
  if (m.coming_soon) return { kind: 'soon' };
  const active = e ? e.state === 'downloading' || e.state === 'verifying' : m.status === 'downloading';
  if (active) {
    const total = e?.total_bytes ?? null;
    const done = e?.downloaded_bytes ?? null;
    const fraction = e && total && done !== null ? Math.min(1, done / total) : Math.min(1, Math.max(0, m.progress ?? 0));
    return { kind: 'downloading', verifying: e?.state === 'verifying', fraction, done, total };
  }
  if (m.status === 'loaded') return { kind: 'loaded' };
  if (m.status === 'on_disk') return { kind: 'on_disk' };
  return { kind: 'download', retry: e?.state === 'error' || m.status === 'error' };
}

// The error a row shows: the last failed event's, else the catalogue's.
export function rowError(m: Model, e: ProgressEvent | undefined): string | null {
  if (e?.state === 'error') return e.error ?? null;
  if (e && e.state !== 'done' && e.state !== 'cancelled') return null;
  return m.status === 'error' ? m.error ?? null : null;
}

export function percentText(fraction: number): string {
  return formatNumber(Math.floor(fraction * 100));
}

// "{label} · {n}" for a tab holding downloaded or loaded models.
export function tabCount(models: Model[], kind: string): number {
  return models.filter((m) => m.kind === kind && (m.status === 'on_disk' || m.status === 'loaded')).length;
}

const ADDRESS = /^https?:\/\/\S+$/i;
export function addressValid(v: string): boolean {
  const s = v.trim();
  return s === '' || ADDRESS.test(s);
}
