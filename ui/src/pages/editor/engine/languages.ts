import type { AgentInput, StageConfig } from '../../../core/records';
import { defaultFirstLine, DEFAULT_FIRST_LINES } from '../opening';

// The languages an agent speaks in; their names are the same in every
// interface language.
export const AGENT_LANGUAGES = ['ro-RO', 'en-US', 'it-IT', 'es-ES'] as const;
export const LANGUAGE_NAMES: Record<string, string> = { 'ro-RO': 'Română', 'en-US': 'English', 'it-IT': 'Italiano', 'es-ES': 'Español' };

// A language profile as agent_language_profile makes it.
export interface LanguageProfile {
  language: string;
  tts: StageConfig;
  stt: StageConfig;
  first_message: string;
  goodbye_message: string;
  filler_phrases: string[];
  tool_filler_phrases: string[];
  prompt: string;
  [member: string]: unknown;
}

export interface LanguageStatus {
  language: string;
  voice_problem?: string | null;
  stt_problem?: string | null;
}

// The dialog's main language: "auto" reads as Romanian.
export function mainLanguage(language: string | null | undefined): string {
  return !language || language === 'auto' ? 'ro-RO' : language;
}

export function languageName(language: string | null | undefined): string {
  return LANGUAGE_NAMES[mainLanguage(language)] ?? String(language);
}

export function profilesOf(agent: { languages?: unknown; [member: string]: unknown }): LanguageProfile[] {
  return Array.isArray(agent.languages) ? (agent.languages as LanguageProfile[]) : [];
}

// "Română + English, Español", or the main language alone.
export function languageSummary(agent: Pick<AgentInput, 'language'> & { languages?: unknown; [member: string]: unknown }): string {
  const main = languageName(agent.language);
  const others = profilesOf(agent).map((p) => languageName(p.language));
  return others.length ? `${main} + ${others.join(', ')}` : main;
}

// A profile's problems: the voice's, then the transcription's.
export function profileProblems(status: readonly LanguageStatus[] | null, language: string): string[] {
  const s = status?.find((x) => x.language === language);
  return s ? [s.voice_problem, s.stt_problem].filter((p): p is string => !!p) : [];
}

// The strip's warning: the first profile with a problem.
export function firstProfileProblem(agent: { languages?: unknown; [member: string]: unknown }, status: readonly LanguageStatus[] | null): string | null {
  for (const p of profilesOf(agent)) {
    const problems = profileProblems(status, p.language);
    if (problems.length) return `${languageName(p.language)}: ${problems[0]}`;
  }
  return null;
}

// The languages "Add language" offers: neither the main one nor profiled.
export function addableLanguages(main: string, profiles: readonly LanguageProfile[]): string[] {
  return AGENT_LANGUAGES.filter((l) => l !== main && !profiles.some((p) => p.language === l));
}

// A new main language drops its own profile.
export function withMainLanguage(profiles: readonly LanguageProfile[], main: string): LanguageProfile[] {
  return profiles.filter((p) => p.language !== main);
}

// The dialog's save: the language and profiles, and the first line
// follows the language when it was the old language's default.
export function applyLanguages(agent: AgentInput, main: string, profiles: LanguageProfile[]): AgentInput {
  const wasDefault = (agent.first_message ?? '').trim() === defaultFirstLine(agent.language);
  const first_message = wasDefault && main !== mainLanguage(agent.language) ? DEFAULT_FIRST_LINES[main] ?? agent.first_message : agent.first_message;
  return { ...agent, language: main, languages: profiles, first_message };
}

// Lines typed one per line: trimmed, empty ones dropped.
export function profileLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}
