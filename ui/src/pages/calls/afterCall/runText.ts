import { t } from '../../../i18n';
import type { Tone } from '../labels';

export interface AfterCallStep {
  idx: number;
  round?: number | null;
  server_name?: string | null;
  tool: string;
  args?: string | null;
  status: string;
  result?: string | null;
  started_at?: number | null;
  finished_at?: number | null;
}

export interface AfterCallRun {
  run: number;
  status: string;
  dry?: boolean;
  answer?: string | null;
  error?: string | null;
  tools_offered?: string[] | null;
  warnings?: string[] | null;
  steps?: AfterCallStep[] | null;
  model?: string | null;
  duration_ms?: number | null;
  cost_usd?: number | null;
}

export interface AfterCallRound {
  idx: number;
  started_at?: number | null;
  finished_at?: number | null;
  text?: string | null;
  reasoning?: string | null;
  reasoning_hidden?: boolean;
  input_tokens?: number | null;
  output_tokens?: number | null;
  error?: string | null;
}

export interface AfterCallRunDetail {
  item: {
    call_id: string;
    run: number | null;
    status: string;
    dry?: boolean;
    failed?: boolean;
    skip_reason?: string | null;
    warnings?: string[] | null;
    outcome?: string | null;
    created_at?: number | null;
    call_source?: string | null;
    caller?: string | null;
    call_duration_ms?: number | null;
    provider?: string | null;
    model?: string | null;
    duration_ms?: number | null;
    cost_usd?: number | null;
  };
  probe?: boolean;
  answer?: string | null;
  error?: string | null;
  instructions?: string | null;
  tools?: { tool: string; server_name?: string | null; description?: string | null }[] | null;
  prompt_system?: string | null;
  prompt_user?: string | null;
  input_tokens?: number | null;
  output_tokens?: number | null;
  steps?: AfterCallStep[] | null;
  rounds?: AfterCallRound[] | null;
  limit_hit?: 'rounds' | 'tools' | 'time' | null;
}

export function working(status: string): boolean {
  return status === 'pending' || status === 'running';
}

export function runStatusLabel(status: string, skipReason?: string | null): string {
  if (working(status)) return t('callDetail.run.status.working');
  if (status === 'skipped') {
    const reason = skipReason ? t(`callDetail.run.skip.${skipReason}`) : '';
    return reason && !reason.startsWith('callDetail.') ? t('callDetail.run.status.skippedWhy', { reason }) : t('callDetail.run.status.skipped');
  }
  const key = `callDetail.run.status.${status}`;
  return t(key) === key ? status : t(key);
}

export function runTone(status: string, failed?: boolean): Tone {
  if (working(status)) return 'accent';
  if (status === 'done') return failed ? 'warning' : 'success';
  if (status === 'error') return 'danger';
  if (status === 'interrupted') return 'warning';
  return 'neutral';
}

export function stepStatusLabel(status: string): string {
  const key = `callDetail.run.step.${status}`;
  return t(key) === key ? status : t(key);
}

export function stepTone(status: string): Tone {
  if (status === 'succeeded') return 'success';
  if (status === 'failed') return 'danger';
  if (status === 'refused' || status === 'unknown') return 'warning';
  return 'neutral';
}

// Steps that may have changed something outside.
export function effectsCount(steps: readonly AfterCallStep[] | null | undefined): number {
  return (steps ?? []).filter((s) => s.status === 'succeeded' || s.status === 'unknown').length;
}

function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

// An object's entries as "key: value, …", other text as it is; cut.
export function shortArgs(args: string | null | undefined, max = 90): string {
  const text = args ?? '';
  let out = text;
  try {
    const v = JSON.parse(text);
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      out = Object.entries(v as Record<string, unknown>)
        .map(([k, x]) => `${k}: ${typeof x === 'string' ? x : JSON.stringify(x)}`)
        .join(', ');
    }
  } catch {
    /* not JSON: shown as it is */
  }
  return cut(out, max);
}

// The lines a copied transcript ends with.
export function runCopyLines(run: AfterCallRun): string[] {
  const status = runStatusLabel(run.status);
  const lines = ['', run.dry ? t('callDetail.run.copy.statusDry', { status }) : t('callDetail.run.copy.status', { status })];
  if (run.answer) lines.push(run.answer);
  if (run.error) lines.push(run.error);
  if (run.tools_offered) {
    lines.push(run.tools_offered.length ? t('callDetail.run.copy.offered', { tools: run.tools_offered.join(', ') }) : t('callDetail.run.copy.noneOffered'));
  }
  for (const w of run.warnings ?? []) lines.push(t('callDetail.run.copy.warning', { warning: w }));
  for (const s of run.steps ?? []) lines.push(`- ${s.tool} (${stepStatusLabel(s.status)}): ${shortArgs(s.args, 200)}`);
  if (run.model) lines.push(t('callDetail.run.model', { model: run.model }));
  return lines;
}

// The tools line of the card, none while working or when skipped.
export function toolsLine(run: AfterCallRun): string | null {
  if (working(run.status) || run.status === 'skipped') return null;
  const steps = run.steps ?? [];
  if (!run.tools_offered) return run.status === 'done' && steps.length === 0 ? t('callDetail.run.noToolsCalled') : null;
  if (run.tools_offered.length === 0) return run.status === 'done' ? t('callDetail.run.noToolsConnected') : null;
  const tools = run.tools_offered.join(', ');
  const called = Array.from(new Set(steps.filter((s) => s.status !== 'refused').map((s) => s.tool)));
  return called.length === 0 ? t('callDetail.run.offeredNone', { tools }) : t('callDetail.run.offeredCalled', { tools, called: called.join(', ') });
}

// A step is a retry when an earlier, not dry step of the same tool did not
// succeed.
export function isRetry(steps: readonly AfterCallStep[], i: number): boolean {
  const s = steps[i];
  return steps.slice(0, i).some((p) => p.tool === s.tool && p.status !== 'succeeded' && p.status !== 'dry');
}

export function stepDuration(ms: number): string {
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`;
}
