// Telephone numbers as people type them: cleaned, checked in international
// form, and read against the number being edited (its calling code turns a
// national form into an international one).

// Trimmed; spaces, parentheses, dots, hyphens and no-break spaces removed; a
// leading "00" becomes "+".
export function cleanNumber(text: string): string {
  const s = text.trim().replace(/[\s().\-\u00a0]/g, '');
  return s.startsWith('00') ? `+${s.slice(2)}` : s;
}

// "+", a digit 1-9, then 7 to 14 digits.
export function isInternational(cleaned: string): boolean {
  return /^\+[1-9]\d{7,14}$/.test(cleaned);
}

const TWO_DIGIT_CODES = new Set([
  '20', '27', '30', '31', '32', '33', '34', '36', '39', '40', '41', '43', '44', '45', '46', '47', '48', '49',
  '51', '52', '53', '54', '55', '56', '57', '58', '60', '61', '62', '63', '64', '65', '66', '81', '82', '84',
  '86', '90', '91', '92', '93', '94', '95', '98',
]);

// The calling code of a number in international form (without the "+"), or
// null when the number is too short to have one.
export function callingCode(number: string): string | null {
  const c = cleanNumber(number);
  if (!/^\+\d{4,}$/.test(c)) return null;
  const digits = c.slice(1);
  if (digits[0] === '1' || digits[0] === '7') return digits[0];
  if (TWO_DIGIT_CODES.has(digits.slice(0, 2))) return digits.slice(0, 2);
  return digits.slice(0, 3);
}

// A typed number in international form, read against the edited number:
// "0…" takes its calling code, "{code}…" (at least 8 digits more) gains the
// "+"; null when it can't be read.
export function normalizeAgainst(text: string, edited: string): string | null {
  const c = cleanNumber(text);
  if (c.startsWith('+')) return isInternational(c) ? c : null;
  if (!/^\d+$/.test(c)) return null;
  const code = callingCode(edited);
  if (!code) return null;
  let out: string | null = null;
  if (c.startsWith('0')) out = `+${code}${c.slice(1)}`;
  else if (c.startsWith(code) && c.length >= code.length + 8) out = `+${c}`;
  return out && isInternational(out) ? out : null;
}
