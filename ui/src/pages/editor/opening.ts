import type { AgentInput, OpeningMode } from '../../core/records';

export const OPENING_MODES: readonly OpeningMode[] = ['generated', 'fixed', 'caller_first'];

// The first line an agent gets by default, by the agent's language (the
// same in every interface language; "auto" takes the Romanian one).
export const DEFAULT_FIRST_LINES: Record<string, string> = {
  'ro-RO': 'Bună ziua! Cu ce vă pot ajuta?',
  'en-US': 'Hello! How can I help you?',
  'it-IT': 'Buongiorno! Come posso aiutarla?',
  'es-ES': '¡Buenos días! ¿En qué puedo ayudarle?',
};

function byLanguage<T>(table: Record<string, T>, language: string | null | undefined): T {
  return table[language ?? ''] ?? table['ro-RO'];
}

export function defaultFirstLine(language: string | null | undefined): string {
  return byLanguage(DEFAULT_FIRST_LINES, language);
}

// The mode the agent opens with: the chosen one, else the older switch,
// else "generated" for an empty or default first line, else "fixed".
export function effectiveOpening(agent: Pick<AgentInput, 'first_message' | 'advanced'>): OpeningMode {
  const chosen = agent.advanced?.opening;
  if (chosen && OPENING_MODES.includes(chosen)) return chosen;
  if (agent.advanced?.caller_speaks_first) return 'caller_first';
  const first = (agent.first_message ?? '').trim();
  if (!first || Object.values(DEFAULT_FIRST_LINES).includes(first)) return 'generated';
  return 'fixed';
}

export function withOpening(agent: AgentInput, mode: OpeningMode): AgentInput {
  return { ...agent, advanced: { ...agent.advanced, opening: mode, caller_speaks_first: mode === 'caller_first' } };
}

const GREETING_STARTS = [
  'Bună', 'Buna', 'Bun găsit', 'Salut', 'Alo', 'Hello', 'Good morning', 'Good afternoon', 'Good evening', 'Buongiorno',
  'Buonasera', 'Buon pomeriggio', 'Salve', 'Pronto', 'Ciao', '¡?Buenos días', '¡?Buenas tardes', '¡?Buenas noches', '¡?Hola',
];
const GREETING_RE = new RegExp(`[„“«"]((?:${GREETING_STARTS.join('|')})[^„“”«»"\\r\\n]{3,200})[”“»"]`, 'iu');

// The first quoted greeting within the prompt's first 25 lines.
export function promptGreeting(prompt: string): string | null {
  const head = (prompt ?? '').split('\n').slice(0, 25).join('\n');
  const m = GREETING_RE.exec(head);
  return m ? m[1] : null;
}

// Decomposed, marks dropped, lower case, every other run a single space.
export function normalizeGreeting(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
}

// In the fixed mode: the prompt's greeting when the first line says another.
export function greetingMismatch(agent: Pick<AgentInput, 'prompt' | 'first_message' | 'advanced'>): string | null {
  if (effectiveOpening(agent) !== 'fixed') return null;
  const greeting = promptGreeting(agent.prompt);
  if (greeting === null) return null;
  return normalizeGreeting(greeting) === normalizeGreeting(agent.first_message ?? '') ? null : greeting;
}

export const TEMPLATE_VARIABLES = [
  'salut', 'ora', 'data', 'zi', 'moment', 'numar_apelant', 'numar_apelat', 'nume_agent', 'numar_redirectionat',
  'apel_redirectionat', 'id_apel',
] as const;

export function variableText(name: string): string {
  return `{{${name}}}`;
}

const FORWARDING_SENTENCES: Record<string, string> = {
  'ro-RO': 'Ați sunat la {{numar_redirectionat}}, care nu poate răspunde acum.',
  'en-US': "You called {{numar_redirectionat}}, which can't answer right now.",
  'it-IT': 'Ha chiamato il {{numar_redirectionat}}, che al momento non può rispondere.',
  'es-ES': 'Ha llamado al {{numar_redirectionat}}, que ahora mismo no puede atenderle.',
};

export type BlockId = 'time' | 'weekdays' | 'forwarded';
export const BLOCKS: readonly BlockId[] = ['time', 'weekdays', 'forwarded'];

// A block snippet as inserted, its parts on lines of their own.
export function blockText(block: BlockId, language: string | null | undefined): string {
  switch (block) {
    case 'time':
      return ['{{#interval 20:00-08:00}}', '…', '{{#altfel}}', '…', '{{/interval}}'].join('\n');
    case 'weekdays':
      return ['{{#interval 09:00-18:00 lu-vi}}', '…', '{{/interval}}'].join('\n');
    case 'forwarded':
      return ['{{#redirectionat}}', byLanguage(FORWARDING_SENTENCES, language), '{{#altfel}}', '…', '{{/redirectionat}}'].join('\n');
  }
}

// The field's text with the insertion in place of the selection (appended
// when the field has no cursor), and where the cursor goes after it.
export function insertAt(value: string, insert: string, start: number | null, end: number | null): { value: string; cursor: number } {
  if (start === null || end === null) return { value: value + insert, cursor: value.length + insert.length };
  const a = Math.max(0, Math.min(start, end, value.length));
  const b = Math.max(a, Math.min(Math.max(start, end), value.length));
  return { value: value.slice(0, a) + insert + value.slice(b), cursor: a + insert.length };
}
