import { useEffect, useMemo, useRef, useState } from 'react';
import { command } from '../../core/api';
import { LoadSequence } from '../../core/loader';
import type { AgentInput } from '../../core/records';

export interface PreviewIssue {
  field: string;
  message: string;
}

export interface PreviewTexts {
  prompt: string;
  first_message: string;
  goodbye_message: string;
  time_line: string;
  issues: PreviewIssue[];
}

export interface PreviewState {
  result: PreviewTexts | null;
}

export const PREVIEW_DELAY_MS = 350;

// The members whose change asks the core again.
export function previewKey(a: AgentInput | null, timeZone: unknown): string {
  if (!a) return '';
  return JSON.stringify([
    a.prompt, a.first_message, a.advanced?.goodbye_message, a.advanced?.greeting_morning_until,
    a.advanced?.greeting_day_until, a.language, a.name, timeZone,
  ]);
}

export function issuesOf(p: PreviewState, field: string): PreviewIssue[] {
  return (p.result?.issues ?? []).filter((i) => i.field === field);
}

// "≈ n tokens": a quarter of the resolved prompt's characters, rounded up
// (the raw prompt's until the core has answered).
export function tokenEstimate(p: PreviewState, rawPrompt: string): number {
  const text = p.result ? p.result.prompt : rawPrompt;
  return Math.ceil(Array.from(text ?? '').length / 4);
}

// The texts as the core resolves them now, asked 350 ms after the last
// change; only the newest answer counts, a failure clears the result.
export function usePreviewTexts(agent: AgentInput | null, timeZone: unknown): PreviewState {
  const [result, setResult] = useState<PreviewTexts | null>(null);
  const latest = useRef(agent);
  latest.current = agent;
  const seq = useMemo(() => {
    const s: LoadSequence<PreviewTexts> = new LoadSequence<PreviewTexts>(() => {
      if (!s.loading) setResult(s.error === undefined ? (s.data ?? null) : null);
    });
    return s;
  }, []);
  const key = previewKey(agent, timeZone);
  useEffect(() => {
    if (!key) return;
    const timer = window.setTimeout(() => {
      const draft = latest.current;
      if (!draft) return;
      void seq.run(() => command<PreviewTexts>('agent_preview_texts', { agent: draft, at_ms: null }));
    }, PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [key, seq]);
  return useMemo(() => ({ result }), [result]);
}
