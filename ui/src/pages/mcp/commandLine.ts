// A local server's command as the user reads it and confirms it.

// An argument that is empty or holds white space goes in double quotes.
export function commandLine(command: string, args: readonly string[] = []): string {
  return [command.trim(), ...args.map((a) => (a === '' || /\s/.test(a) ? `"${a}"` : a))].join(' ');
}

// The line the form shows and the confirmation remembers: the working
// directory, when there is one, after it.
export function formCommandLine(command: string, args: readonly string[], cwd: string | null): string {
  const line = commandLine(command, args);
  return cwd ? `${line}   (in ${cwd})` : line;
}

// One argument per line: lines trimmed, empty ones dropped.
export function argsFromText(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export interface LocalCommand {
  command: string;
  args: readonly string[];
  cwd: string | null;
}

// A local server asks before it runs when it is new or its command,
// arguments or working directory differ from the saved ones, unless this
// very line was confirmed in the open form.
export function needsConfirmation(saved: LocalCommand | null, now: LocalCommand, confirmed: ReadonlySet<string>): boolean {
  const line = formCommandLine(now.command, now.args, now.cwd);
  if (confirmed.has(line)) return false;
  if (!saved) return true;
  return formCommandLine(saved.command, saved.args, saved.cwd) !== line;
}
