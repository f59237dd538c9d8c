// The country badge of a number: the longest matching calling-code prefix.
const PREFIXES: [string, string][] = [
  ['+40', 'RO'], ['+373', 'MD'], ['+44', 'UK'], ['+49', 'DE'], ['+33', 'FR'], ['+39', 'IT'], ['+34', 'ES'],
  ['+43', 'AT'], ['+36', 'HU'], ['+359', 'BG'], ['+31', 'NL'], ['+32', 'BE'], ['+48', 'PL'], ['+1', 'US'],
];

export function countryBadge(e164: string): string | null {
  let best: [string, string] | null = null;
  for (const p of PREFIXES) {
    if (e164.startsWith(p[0]) && (!best || p[0].length > best[0].length)) best = p;
  }
  return best ? best[1] : null;
}
