// The Markdown editor's text edits, as pure functions of the text and its
// selection. Each gives the range to replace, the text to put there (the
// text area's own insert command applies it, so undo works) and the
// selection afterwards, in the new text's offsets.

export interface TextState {
  text: string;
  start: number;
  end: number;
}

export interface Edit {
  from: number;
  to: number;
  insert: string;
  selStart: number;
  selEnd: number;
}

export type LinePrefix = 'h1' | 'h2' | 'h3' | 'bullet' | 'numbered';

const FIXED_PREFIX: Record<Exclude<LinePrefix, 'numbered'>, string> = { h1: '# ', h2: '## ', h3: '### ', bullet: '- ' };
const ANY_MARKER = /^(#{1,6}[ \t]+|[-*+][ \t]+|\d+[.)][ \t]+)/;

// The lines the selection touches (a selection ending right after a line
// break does not touch the next line).
function touchedLines(s: TextState): { from: number; to: number } {
  const from = s.text.lastIndexOf('\n', s.start - 1) + 1;
  let last = s.end;
  if (s.end > s.start && s.text[s.end - 1] === '\n') last = s.end - 1;
  const nl = s.text.indexOf('\n', Math.max(last, from));
  return { from, to: nl < 0 ? s.text.length : nl };
}

// Every touched line gets the prefix; when every one already has it, it is
// taken off instead. Another marker is replaced.
export function togglePrefix(s: TextState, kind: LinePrefix): Edit {
  const { from, to } = touchedLines(s);
  const lines = s.text.slice(from, to).split('\n');
  const prefixOf = (i: number) => (kind === 'numbered' ? `${i + 1}. ` : FIXED_PREFIX[kind]);
  const all = lines.every((line, i) => line.startsWith(prefixOf(i)));
  const out = lines.map((line, i) => (all ? line.slice(prefixOf(i).length) : prefixOf(i) + line.replace(ANY_MARKER, '')));
  const insert = out.join('\n');
  return { from, to, insert, selStart: from, selEnd: from + insert.length };
}

// Bold and italic: the selection (or the placeholder) between the markers,
// the inner text selected.
export function wrap(s: TextState, marker: string, placeholder: string): Edit {
  const inner = s.end > s.start ? s.text.slice(s.start, s.end) : placeholder;
  const at = s.start + marker.length;
  return { from: s.start, to: s.end, insert: marker + inner + marker, selStart: at, selEnd: at + inner.length };
}

export function link(s: TextState, placeholder: string): Edit {
  const inner = s.end > s.start ? s.text.slice(s.start, s.end) : placeholder;
  const url = 'https://';
  const at = s.start + 1 + inner.length + 2;
  return { from: s.start, to: s.end, insert: `[${inner}](${url})`, selStart: at, selEnd: at + url.length };
}

// A block in place of the selection: nothing before it at the start of the
// text or after an empty line, one line break at the start of a line after
// a non-empty one, two in the middle of a line; always one after. The
// cursor lands `cursor` characters into the block.
export function insertBlock(s: TextState, block: string, cursor: number): Edit {
  const { text, start } = s;
  let before = '';
  if (start > 0) {
    const atLineStart = text[start - 1] === '\n';
    const afterEmptyLine = atLineStart && (start === 1 || text[start - 2] === '\n');
    before = afterEmptyLine ? '' : atLineStart ? '\n' : '\n\n';
  }
  const at = s.start + before.length + cursor;
  return { from: s.start, to: s.end, insert: `${before}${block}\n`, selStart: at, selEnd: at };
}

export function table(s: TextState, column: string, cell: string): Edit {
  const block = `| ${column} | ${column} |\n| --- | --- |\n| ${cell} | ${cell} |`;
  return insertBlock(s, block, 2);
}

// A selection over lines, or none, becomes a fenced block; a one-line
// selection is wrapped in backticks.
export function code(s: TextState, placeholder: string): Edit {
  const selected = s.text.slice(s.start, s.end);
  if (selected && !selected.includes('\n')) return wrap(s, '`', placeholder);
  return insertBlock(s, '```\n' + (selected || placeholder) + '\n```', 4);
}

const LIST_LINE = /^([ \t]*)([-*+]|\d+[.)])([ \t]+)(\[[ xX]\][ \t]+)?(.*)$/;

// Enter on a list line: the next item's marker (a number one higher), or,
// on an item with neither text nor task box, the marker removed (the list
// ends). None when the line is no list item or text is selected.
export function continueList(s: TextState): Edit | null {
  if (s.start !== s.end) return null;
  const lineStart = s.text.lastIndexOf('\n', s.start - 1) + 1;
  const m = LIST_LINE.exec(s.text.slice(lineStart, s.start));
  if (!m) return null;
  const [, indent, marker, spacing, task, item] = m;
  if (!item.trim() && !task) return { from: lineStart, to: s.start, insert: '', selStart: lineStart, selEnd: lineStart };
  const numbered = /^(\d+)([.)])$/.exec(marker);
  const next = numbered ? `${Number(numbered[1]) + 1}${numbered[2]}` : marker;
  const insert = `\n${indent}${next}${spacing}${task ? '[ ] ' : ''}`;
  const at = s.start + insert.length;
  return { from: s.start, to: s.start, insert, selStart: at, selEnd: at };
}

// The text with the edit applied (what the insert command produces).
export function applyEdit(text: string, e: Edit): string {
  return text.slice(0, e.from) + e.insert + text.slice(e.to);
}

const LETTER_OR_NUMBER = /^[\p{L}\p{N}]$/u;
const nonAsciiWordChar = new Map<number, boolean>();

// Words: a letter or number, then letters, numbers, apostrophes and hyphens.
// Counted in one pass without building the list of words: the footer counts
// a long document on every key.
export function wordCount(text: string): number {
  let n = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    let cp = c;
    let wordChar: boolean;
    if (c < 0x80) {
      const lower = c | 0x20;
      wordChar = (c >= 0x30 && c <= 0x39) || (lower >= 0x61 && lower <= 0x7a);
    } else {
      if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d < 0xe000) {
          cp = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          i++;
        }
      }
      let known = nonAsciiWordChar.get(cp);
      if (known === undefined) {
        known = LETTER_OR_NUMBER.test(String.fromCodePoint(cp));
        nonAsciiWordChar.set(cp, known);
      }
      wordChar = known;
    }
    if (inWord && (wordChar || cp === 0x27 || cp === 0x2019 || cp === 0x2d)) continue;
    inWord = wordChar;
    if (wordChar) n++;
  }
  return n;
}

// Characters as a person counts them (a letter outside the BMP is one).
export function charCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}
