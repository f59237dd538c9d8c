import { createElement, type ReactNode } from 'react';
import { invoke } from '../core/api';
import { t } from '../i18n';

// Light markup → display elements. Never HTML: every piece of text ends up
// as a text node, links only for http, https and mailto addresses, and
// images never load (they show as their alt text in brackets).

export type Inline =
  | { type: 'text'; text: string }
  | { type: 'code'; text: string }
  | { type: 'strong' | 'em' | 'del'; children: Inline[] }
  | { type: 'link'; href: string; children: Inline[] };

export type Block =
  | { type: 'code'; text: string }
  | { type: 'heading'; level: number; children: Inline[] }
  | { type: 'rule' }
  | { type: 'table'; headers: Inline[][]; rows: Inline[][][] }
  | { type: 'list'; ordered: boolean; items: ListItem[] }
  | { type: 'quote'; children: Block[] }
  | { type: 'paragraph'; lines: Inline[][] };

export interface ListItem {
  check: boolean | null;
  lines: Inline[][];
  children: Block[];
}

const SAFE_LINK = /^(https?:\/\/|mailto:)/i;

// "[text](address)" at `from` (the "["): the text, the address (balanced
// parentheses allowed, an optional quoted title dropped) and the length.
function bracketLink(s: string, from: number): { text: string; href: string; length: number } | null {
  if (s[from] !== '[') return null;
  const close = s.indexOf('](', from + 1);
  if (close < 0 || s.slice(from + 1, close).includes('[')) return null;
  let depth = 1;
  let j = close + 2;
  for (; j < s.length && depth > 0; j++) {
    if (s[j] === '(') depth++;
    else if (s[j] === ')') depth--;
  }
  if (depth !== 0) return null;
  const inside = s.slice(close + 2, j - 1).trim();
  const href = inside.replace(/\s+"[^"]*"$/, '');
  if (/\s/.test(href)) return null;
  return { text: s.slice(from + 1, close), href, length: j };
}

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let buf = '';
  const flush = () => {
    if (buf) out.push({ type: 'text', text: buf });
    buf = '';
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const c = text[i];
    if (c === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i) {
        flush();
        out.push({ type: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (rest.startsWith('![') || c === '[') {
      const image = rest.startsWith('![');
      const m = bracketLink(rest, image ? 1 : 0);
      if (m) {
        flush();
        if (image) {
          out.push({ type: 'text', text: `[${m.text || t('common.markup.image')}]` });
        } else {
          const children = parseInline(m.text);
          if (SAFE_LINK.test(m.href)) out.push({ type: 'link', href: m.href, children });
          else out.push(...children);
        }
        i += m.length;
        continue;
      }
    }
    const pair = (mark: string, type: 'strong' | 'em' | 'del'): boolean => {
      if (!rest.startsWith(mark)) return false;
      const after = text[i + mark.length];
      if (after === undefined || /\s/.test(after)) return false;
      const end = text.indexOf(mark, i + mark.length);
      if (end < 0) return false;
      flush();
      out.push({ type, children: parseInline(text.slice(i + mark.length, end)) });
      i = end + mark.length;
      return true;
    };
    if (pair('**', 'strong') || pair('__', 'strong') || pair('~~', 'del') || pair('*', 'em') || pair('_', 'em')) continue;
    buf += c;
    i++;
  }
  flush();
  return out;
}

const FENCE = /^(```|~~~)/;
const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const TABLE_SEP = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;
const ITEM = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/;

function indentOf(ws: string): number {
  let n = 0;
  for (const ch of ws) n += ch === '\t' ? 2 : 1;
  return n;
}

function cells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

interface FlatItem {
  depth: number;
  ordered: boolean;
  check: boolean | null;
  lines: string[];
}

function buildLists(flat: FlatItem[]): Block {
  // Nest by depth: an item deeper than the previous goes into its children.
  const root: { type: 'list'; ordered: boolean; items: ListItem[] } = { type: 'list', ordered: flat[0].ordered, items: [] };
  const stack: { depth: number; list: { type: 'list'; ordered: boolean; items: ListItem[] } }[] = [{ depth: flat[0].depth, list: root }];
  for (const f of flat) {
    const item: ListItem = { check: f.check, lines: f.lines.map(parseInline), children: [] };
    while (stack.length > 1 && f.depth < stack[stack.length - 1].depth) stack.pop();
    let top = stack[stack.length - 1];
    if (f.depth > top.depth) {
      let parentList = top.list;
      let depth = top.depth;
      while (depth < f.depth) {
        const parentItem = parentList.items[parentList.items.length - 1];
        const list = { type: 'list' as const, ordered: f.ordered, items: [] as ListItem[] };
        if (parentItem) parentItem.children.push(list);
        else parentList.items.push({ check: null, lines: [], children: [list] });
        depth++;
        stack.push({ depth, list });
        parentList = list;
      }
      top = stack[stack.length - 1];
    }
    top.list.items.push(item);
  }
  return root;
}

export function parseMarkup(source: string): Block[] {
  const lines = source.split(/\r\n|\r|\n/);
  const blocks: Block[] = [];
  let para: string[] = [];
  const endPara = () => {
    if (para.length) blocks.push({ type: 'paragraph', lines: para.map(parseInline) });
    para = [];
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      endPara();
      const body: string[] = [];
      i++;
      while (i < lines.length && !lines[i].startsWith(fence[1])) body.push(lines[i++]);
      i++;
      blocks.push({ type: 'code', text: body.join('\n') });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      endPara();
      blocks.push({ type: 'heading', level: h[1].length, children: parseInline(h[2]) });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      endPara();
      blocks.push({ type: 'rule' });
      i++;
      continue;
    }
    if (line.trimStart().startsWith('|') && i + 1 < lines.length && TABLE_SEP.test(lines[i + 1]) && lines[i + 1].includes('-')) {
      endPara();
      const headers = cells(line);
      const rows: Inline[][][] = [];
      i += 2;
      while (i < lines.length && lines[i].trimStart().startsWith('|')) {
        const c = cells(lines[i]);
        rows.push(headers.map((_, k) => parseInline(c[k] ?? '')));
        i++;
      }
      blocks.push({ type: 'table', headers: headers.map(parseInline), rows });
      continue;
    }
    if (ITEM.test(line)) {
      endPara();
      const flat: FlatItem[] = [];
      while (i < lines.length) {
        const m = ITEM.exec(lines[i]);
        if (m) {
          let text = m[3];
          let check: boolean | null = null;
          const box = /^\[([ xX])\]\s+(.*)$/.exec(text);
          if (box) {
            check = box[1] !== ' ';
            text = box[2];
          }
          flat.push({ depth: Math.floor(indentOf(m[1]) / 2), ordered: /\d/.test(m[2]), check, lines: [text] });
          i++;
        } else if (flat.length && lines[i].trim() !== '' && /^( {2,}|\t)/.test(lines[i])) {
          flat[flat.length - 1].lines.push(lines[i].trim());
          i++;
        } else break;
      }
      blocks.push(buildLists(flat));
      continue;
    }
    if (line.startsWith('>')) {
      endPara();
      const inner: string[] = [];
      while (i < lines.length && lines[i].startsWith('>')) inner.push(lines[i++].replace(/^>\s?/, ''));
      blocks.push({ type: 'quote', children: parseMarkup(inner.join('\n')) });
      continue;
    }
    if (line.trim() === '') {
      endPara();
      i++;
      continue;
    }
    para.push(line);
    i++;
  }
  endPara();
  return blocks;
}

// Opens an address outside the interface: the system browser through the
// shell, or a new browser window when the shell refuses.
export function openExternal(url: string): void {
  invoke('plugin:opener|open_url', { url, with: null }).catch(() => {
    window.open(url, '_blank', 'noopener,noreferrer');
  });
}

function renderInline(nodes: Inline[], key = 'i'): ReactNode[] {
  return nodes.map((n, k) => {
    const id = `${key}-${k}`;
    switch (n.type) {
      case 'text':
        return n.text;
      case 'code':
        return createElement('code', { key: id }, n.text);
      case 'strong':
        return createElement('strong', { key: id }, ...renderInline(n.children, id));
      case 'em':
        return createElement('em', { key: id }, ...renderInline(n.children, id));
      case 'del':
        return createElement('del', { key: id }, ...renderInline(n.children, id));
      case 'link':
        return createElement(
          'a',
          {
            key: id,
            href: n.href,
            rel: 'noopener noreferrer',
            onClick: (e: React.MouseEvent) => {
              e.preventDefault();
              openExternal(n.href);
            },
          },
          ...renderInline(n.children, id),
        );
    }
  });
}

function renderLines(lines: Inline[][], key: string): ReactNode[] {
  const out: ReactNode[] = [];
  lines.forEach((l, k) => {
    if (k > 0) out.push(createElement('br', { key: `${key}-br${k}` }));
    out.push(...renderInline(l, `${key}-${k}`));
  });
  return out;
}

function renderBlocks(blocks: Block[], key = 'b'): ReactNode[] {
  return blocks.map((b, k) => {
    const id = `${key}-${k}`;
    switch (b.type) {
      case 'code':
        return createElement('pre', { key: id }, createElement('code', null, b.text));
      case 'heading':
        return createElement(`h${b.level}`, { key: id }, ...renderInline(b.children, id));
      case 'rule':
        return createElement('hr', { key: id });
      case 'table':
        return createElement(
          'table',
          { key: id },
          createElement('thead', null, createElement('tr', null, ...b.headers.map((h, j) => createElement('th', { key: j }, ...renderInline(h, `${id}h${j}`))))),
          createElement(
            'tbody',
            null,
            ...b.rows.map((r, j) => createElement('tr', { key: j }, ...r.map((c, m) => createElement('td', { key: m }, ...renderInline(c, `${id}r${j}c${m}`))))),
          ),
        );
      case 'list':
        return createElement(
          b.ordered ? 'ol' : 'ul',
          { key: id },
          ...b.items.map((item, j) =>
            createElement(
              'li',
              { key: j },
              item.check !== null ? createElement('input', { type: 'checkbox', checked: item.check, disabled: true, readOnly: true, 'aria-hidden': true }) : null,
              ...renderLines(item.lines, `${id}-${j}`),
              ...renderBlocks(item.children, `${id}-${j}c`),
            ),
          ),
        );
      case 'quote':
        return createElement('blockquote', { key: id }, ...renderBlocks(b.children, id));
      case 'paragraph':
        return createElement('p', { key: id }, ...renderLines(b.lines, id));
    }
  });
}

export function Markup({ text, className }: { text: string; className?: string }) {
  return createElement('div', { className: `markup ${className ?? ''}` }, ...renderBlocks(parseMarkup(text)));
}
