// Turns the files of a finished interface build into the asset table the
// core compiles: every body Brotli-compressed (quality 11) into its own file,
// pulled into the program with .incbin, and a C++ table naming them.
//   node embed-assets.mjs <dist folder> <output folder>
// Writes <output>/ui_assets_table.cpp (only when its text changes) and
// <output>/bodies/<n>.br.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [distArg, outArg] = process.argv.slice(2);
if (!distArg || !outArg) {
  console.error('usage: node embed-assets.mjs <dist folder> <output folder>');
  process.exit(2);
}
const dist = resolve(distArg);
const out = resolve(outArg);

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...walk(full));
    else found.push(full);
  }
  return found;
}

// Same rule as the core's sniffing: fonts by their first bytes, the rest by
// the extension.
function contentType(path, bytes) {
  const head = bytes.subarray(0, 4).toString('latin1');
  if (head === 'wOF2' || head === 'wOFF') return 'application/font-woff';
  if (path.endsWith('.js') || path.endsWith('.mjs')) return 'text/javascript';
  if (path.endsWith('.css')) return 'text/css';
  if (path.endsWith('.html')) return 'text/html';
  if (path.endsWith('.json')) return 'application/json';
  if (path.endsWith('.svg')) return 'image/svg+xml';
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'image/png';
  return 'application/octet-stream';
}

const files = walk(dist).filter((f) => !f.endsWith('.map'));
if (!files.some((f) => relative(dist, f) === 'index.html')) {
  console.error(`embed-assets: ${dist} has no index.html`);
  process.exit(1);
}

const bodies = join(out, 'bodies');
rmSync(bodies, { recursive: true, force: true });
mkdirSync(bodies, { recursive: true });

const entries = files.map((file, n) => {
  const raw = readFileSync(file);
  const packed = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  const bodyFile = join(bodies, `${n}.br`);
  writeFileSync(bodyFile, packed);
  return {
    path: '/' + relative(dist, file).split(sep).join('/'),
    type: contentType(file, raw),
    bodyFile,
    size: packed.length,
    digest: createHash('sha256').update(packed).digest('hex'),
  };
});

const cString = (s) => JSON.stringify(s);
let text = `// Made by ui/scripts/embed-assets.mjs from the interface build; not edited by hand.
#include <span>

#include "platform/shell/ui_assets.hpp"

// Each body is a Brotli stream pulled in by the assembler. The digests keep
// a compiler cache from reusing an object built from other bytes.
__asm__(
    "  .section .rodata.corvane_ui,\\"a\\"\\n"
`;
entries.forEach((e, n) => {
  text += `    "  .balign 16\\n"
    "  .globl corvane_ui_${n}\\n  .hidden corvane_ui_${n}\\n"
    "corvane_ui_${n}:  # sha256 ${e.digest}\\n"
    "  .incbin ${cString(e.bodyFile).replace(/"/g, '\\"')}\\n"
    "  .globl corvane_ui_${n}_end\\n  .hidden corvane_ui_${n}_end\\n"
    "corvane_ui_${n}_end:\\n"
`;
});
text += `    "  .previous\\n");

extern "C" {
`;
entries.forEach((_, n) => {
  text += `__attribute__((visibility("hidden"))) extern const char corvane_ui_${n}[];
__attribute__((visibility("hidden"))) extern const char corvane_ui_${n}_end[];
`;
});
text += `}

namespace corvane::shell {

std::span<const UiAsset> ui_assets_built() {
  static const UiAsset table[] = {
`;
entries.forEach((e, n) => {
  text += `      {${cString(e.path)}, ${cString(e.type)}, std::string_view(corvane_ui_${n}, std::size_t(corvane_ui_${n}_end - corvane_ui_${n})), true},
`;
});
text += `  };
  return table;
}

}  // namespace corvane::shell
`;

const target = join(out, 'ui_assets_table.cpp');
if (!existsSync(target) || readFileSync(target, 'utf8') !== text) writeFileSync(target, text);
const total = entries.reduce((a, e) => a + e.size, 0);
console.log(`embed-assets: ${entries.length} files, ${total} bytes compressed`);
