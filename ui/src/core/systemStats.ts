// The machine figures of `system_stats`, read in one place for the side
// bar's meter and the Local models page's hardware tiles.
export interface SystemStats {
  os?: string;
  arch?: string;
  cpu?: { brand?: string; usage_pct?: number; physical_cores?: number | null; threads?: number } | null;
  chip?: string | null;
  memory?: { total_bytes?: number; used_bytes?: number } | null;
  disk?: { models_dir?: string; total_bytes?: number; available_bytes?: number; models_bytes?: number } | null;
  gpu?: { name?: string; cores?: number | null; memory_bytes?: number | null; unified_memory?: boolean } | null;
}

export interface SystemFigures {
  chip: string | null;
  cpuBrand: string | null;
  // The display adapter; null when the answer names none.
  gpu: { name: string | null; cores: number | null; memoryBytes: number | null; unifiedMemory: boolean } | null;
  // 0 to 100; null when the answer has none.
  cpuPct: number | null;
  physicalCores: number | null;
  threads: number | null;
  memoryTotal: number | null;
  memoryUsed: number | null;
  diskTotal: number | null;
  diskFree: number | null;
  modelsBytes: number | null;
}

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v.trim() : null);

export function readSystemStats(s: SystemStats | null | undefined): SystemFigures {
  const cpu = s?.cpu ?? null;
  const usage = count(cpu?.usage_pct);
  return {
    chip: text(s?.chip),
    cpuBrand: text(cpu?.brand),
    gpu: s?.gpu
      ? { name: text(s.gpu.name), cores: count(s.gpu.cores) || null, memoryBytes: count(s.gpu.memory_bytes) || null, unifiedMemory: s.gpu.unified_memory === true }
      : null,
    cpuPct: usage === null ? null : Math.min(100, usage),
    physicalCores: count(cpu?.physical_cores) || null,
    threads: count(cpu?.threads) || null,
    memoryTotal: count(s?.memory?.total_bytes),
    memoryUsed: count(s?.memory?.used_bytes),
    diskTotal: count(s?.disk?.total_bytes),
    diskFree: count(s?.disk?.available_bytes),
    modelsBytes: count(s?.disk?.models_bytes),
  };
}

// The processor name the side bar shows: the chip, else the CPU brand, else
// the graphics adapter.
export function processorName(f: SystemFigures): string {
  return f.chip ?? f.cpuBrand ?? f.gpu?.name ?? '';
}
