import { formatBytes } from '../../core/format';
import { formatNumber, plural, t } from '../../i18n';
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
  const gpu = s.gpu;
  let gpuName = t('localModels.hardware.noGpu');
  let gpuBelow = t('localModels.hardware.onProcessor');
  if (gpu) {
    gpuName = gpu.name ? (gpu.cores ? t('localModels.hardware.gpuCores', { name: gpu.name, n: gpu.cores }) : gpu.name) : t('localModels.hardware.noGpu');
    if (gpu.unified_memory) gpuBelow = t('localModels.hardware.unified', { size: formatBytes(s.memory?.total_bytes ?? gpu.memory_bytes ?? null) });
    else if (gpu.memory_bytes) gpuBelow = t('localModels.hardware.vram', { size: formatBytes(gpu.memory_bytes) });
    else gpuBelow = t('localModels.hardware.vramUnknown');
  }
  const ramPct = ratio(s.memory?.used_bytes, s.memory?.total_bytes);
  const cpuPct = typeof s.cpu?.usage_pct === 'number' ? Math.min(100, Math.max(0, s.cpu.usage_pct)) : null;
  const cpuBelow = [
    s.cpu?.physical_cores ? plural('localModels.hardware.cores', s.cpu.physical_cores) : null,
    s.cpu?.threads ? plural('localModels.hardware.threads', s.cpu.threads) : null,
  ].filter(Boolean).join(' · ');
  const total = s.disk?.total_bytes;
  const free = s.disk?.available_bytes;
  const diskPct = total && free !== undefined ? ratio(total - free, total) : null;
  const lowDisk = free !== undefined && free < 10 * GIB;
  return [
    { id: 'gpu', label: t('localModels.hardware.gpu'), name: gpuName, pct: null, tone: 'neutral', below: gpuBelow },
    {
      id: 'ram', label: t('localModels.hardware.ram'), name: formatBytes(s.memory?.total_bytes ?? null), pct: ramPct,
      tone: ramPct !== null && ramPct > 85 ? 'warning' : 'neutral', below: t('localModels.hardware.used', { size: formatBytes(s.memory?.used_bytes ?? null) }),
    },
    {
      id: 'cpu', label: t('localModels.hardware.cpu'), name: s.chip || s.cpu?.brand || t('common.state.none'), pct: cpuPct,
      tone: cpuPct !== null ? tone(cpuPct, cpuPct > 85, true) : 'neutral', below: cpuBelow,
    },
    {
      id: 'disk', label: t('localModels.hardware.disk'), name: t('localModels.hardware.models', { size: formatBytes(s.disk?.models_bytes ?? 0) }), pct: diskPct,
      tone: diskPct !== null ? tone(diskPct, lowDisk, true) : lowDisk ? 'warning' : 'neutral',
      below: t('localModels.hardware.free', { size: formatBytes(free ?? null) }),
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
