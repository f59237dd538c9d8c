// The report of a carrier set-up or tear-down: its steps, each ok or failed.
export interface ReportStep {
  key: string;
  label: string;
  ok: boolean;
  detail?: string | null;
}

export interface StepReport {
  ok: boolean;
  steps: ReportStep[];
}

// What a failed report shows: its first failed step's detail, else the
// fallback text.
export function reportFailure(report: StepReport, fallback: string): string {
  const step = report.steps.find((s) => !s.ok);
  return step?.detail ? step.detail : fallback;
}

// One step as listed: its label, with ": " and the detail when present.
export function stepLine(step: ReportStep): string {
  return step.detail ? `${step.label}: ${step.detail}` : step.label;
}
