import { bridge } from './bridge';
import { COMMANDS, COMMAND_DEFAULTS, type CommandName } from './commandTable';
import { t } from '../i18n';

// The only error value that reaches screens: the core's machine code and
// its message, already in the interface language.
export class ApiError extends Error {
  readonly code: string;
  // The message in each interface language (in the order of LANGS), when
  // the core made it from its catalogue: a line kept on screen follows a
  // change of language.
  readonly messages: readonly string[] | undefined;
  // A command no longer waited for: the answer the program may still give.
  readonly late: Promise<unknown> | undefined;
  constructor(code: string, message: string, messages?: readonly string[], late?: Promise<unknown>) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.messages = messages;
    this.late = late;
  }
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null;
}

// What the bridge rejected with, as an ApiError.
export function toApiError(reason: unknown): ApiError {
  if (reason instanceof ApiError) return reason;
  if (isRecord(reason) && 'code' in reason && 'message' in reason) {
    const messages = Array.isArray(reason.messages) && reason.messages.every((m) => typeof m === 'string') ? (reason.messages as string[]) : undefined;
    const late = reason.late instanceof Promise ? reason.late : undefined;
    return new ApiError(String(reason.code), String(reason.message), messages, late);
  }
  if (typeof reason === 'string') return new ApiError('internal', reason);
  if (reason instanceof Error) return new ApiError('internal', reason.message);
  return new ApiError('internal', t('common.state.unexpectedError'));
}

// Calls a command by name with its argument object; the result unchanged.
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge().invoke(name, args ?? {})) as T;
  } catch (e) {
    throw toApiError(e);
  }
}

// The late answer of a command no longer waited for (its result, or its
// error as an ApiError); undefined for any other error.
export function lateAnswer<T = unknown>(e: unknown): Promise<T> | undefined {
  if (!(e instanceof ApiError) || !e.late) return undefined;
  return e.late.then(
    (v) => v as T,
    (reason) => {
      throw toApiError(reason);
    },
  );
}

// The local time's offset east of UTC, in minutes.
export function tzOffsetMinutes(at: Date = new Date()): number {
  const off = -at.getTimezoneOffset();
  return off === 0 ? 0 : off;
}

// The argument object of a table command: every key of the table, the
// caller's value, else the default, else null; `tz_offset_min` is filled here.
export function commandArgs(name: CommandName, args: Record<string, unknown> = {}): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const defaults = COMMAND_DEFAULTS[name] ?? {};
  for (const key of COMMANDS[name] as readonly string[]) {
    if (key === 'tz_offset_min' && args[key] === undefined) {
      out[key] = tzOffsetMinutes();
    } else if (args[key] !== undefined) {
      out[key] = args[key];
    } else if (defaults[key] !== undefined) {
      out[key] = defaults[key];
    } else {
      out[key] = null;
    }
  }
  return out;
}

// Calls a command of the table.
export function command<T = unknown>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, commandArgs(name, args));
}

// The text shown for any error value.
export function errorText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (isRecord(e) && typeof e.message === 'string' && e.message) return e.message;
  if (typeof e === 'string') return e;
  return t('common.state.unexpectedError');
}

export function isComingSoon(e: unknown): boolean {
  return e instanceof ApiError && e.code === 'coming_soon';
}

// Local midnight of today and of the first of this month, in epoch ms.
export function dayAndMonthStart(now: Date = new Date()): { day_start_ms: number; month_start_ms: number } {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const month = new Date(now.getFullYear(), now.getMonth(), 1);
  return { day_start_ms: day.getTime(), month_start_ms: month.getTime() };
}
