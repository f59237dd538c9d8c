// Interface page timings in Debian's Chromium against the real program in
// browser mode. The calls cases run on CORVANE_BENCH_DIR, or on a fresh
// folder seeded with 100,000 calls (retention off, the seed's agents stored
// again whole). Times come from the performance marks the pages set (or, for
// changes on an open page, from the first row changing); each figure is the
// median of 10 runs.
//   bench_ui_pages [--benchmark_list_tests=true] [--benchmark_filter=REGEX]
// Paths come from the environment the build's wrapper sets: CORVANE_BIN,
// CORVANE_CMD_BIN, CORVANE_DEV_BIN, CORVANE_E2E_MODULES.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { CHROMIUM, FLAGS, headlessEnv, startHeadless } from '../../tests/e2e/harness.mjs';

const RUNS = 10;
const args = process.argv.slice(2);
const list = args.includes('--benchmark_list_tests=true');
const filterArg = args.find((a) => a.startsWith('--benchmark_filter='));
const filter = filterArg ? new RegExp(filterArg.slice('--benchmark_filter='.length)) : /.*/;

// Waits in the page for a mark made after t0, and gives its time from t0.
const MARK_WAIT = `(name, t0) => new Promise((res) => {
  const look = () => {
    const m = performance.getEntriesByName(name, 'mark').find((e) => e.startTime >= t0);
    if (m) res(m.startTime - t0); else requestAnimationFrame(look);
  };
  look();
})`;

async function navigateTimed(page, hash, mark) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  return page.evaluate(async ([h, m, wait]) => {
    performance.clearMarks(m);
    const t0 = performance.now();
    window.location.hash = h;
    return (0, eval)(wait)(m, t0);
  }, [hash, mark, MARK_WAIT]);
}

// Runs `act` in the page and times until the table's first row differs.
async function changeTimed(page, act) {
  const before = await page.evaluate(() => document.querySelector('.calls-table tbody tr')?.textContent ?? '');
  const t0 = await page.evaluate(() => performance.now());
  await act();
  return page.evaluate(([b, t]) => new Promise((res) => {
    const look = () => {
      const row = document.querySelector('.calls-table tbody tr');
      if (row && row.textContent !== b && !document.querySelector('.table-foot .spinner')) res(performance.now() - t);
      else requestAnimationFrame(look);
    };
    look();
  }), [before, t0]);
}

const CASES = {
  BM_CallsFirstRows: { limit: 200, run: async (p) => { await setView(p, 'calls'); return navigateTimed(p, '#/calls', 'calls:rows'); } },
  BM_CallsFilter: {
    limit: 200,
    run: async (p, ctx) => {
      await setView(p, 'calls');
      await openCalls(p);
      ctx.flip = !ctx.flip;
      return changeTimed(p, () => p.getByLabel('Result').selectOption(ctx.flip ? 'v:achieved' : 'v:partial'));
    },
  },
  BM_CallsNextPage: {
    limit: 200,
    run: async (p) => {
      await setView(p, 'calls');
      await openCalls(p);
      return changeTimed(p, () => p.getByRole('button', { name: 'Next' }).click());
    },
  },
  BM_CallsByPerson: { limit: 300, run: async (p) => { await setView(p, 'people'); return navigateTimed(p, '#/calls', 'calls:rows'); } },
  BM_CallsSearch: {
    limit: 500,
    run: async (p, ctx) => {
      await setView(p, 'calls');
      await openCalls(p);
      ctx.n = (ctx.n ?? 0) + 1;
      return changeTimed(p, () => p.getByLabel('Search calls').fill(ctx.n % 2 ? '0721' : '0722'));
    },
  },
  BM_CallDetailOpen: { limit: 150, run: async (p, ctx) => navigateTimed(p, `#/calls/${ctx.callId}`, 'call:lines') },
};

async function setView(page, view) {
  await page.evaluate((v) => localStorage.setItem('corvane.calls.view', v), view);
}
async function openCalls(page) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  await page.evaluate(() => { window.location.hash = '#/calls'; });
  await page.waitForSelector('.calls-table tbody tr');
}

const names = Object.keys(CASES).filter((n) => filter.test(n));
if (list) {
  for (const n of names) console.log(n);
  process.exit(0);
}

const { chromium } = createRequire(join(resolve(process.env.CORVANE_E2E_MODULES), 'package.json'))('playwright-core');
const own = !process.env.CORVANE_BENCH_DIR;
const dataDir = process.env.CORVANE_BENCH_DIR || mkdtempSync(join(tmpdir(), 'corvane-bench-ui-'));
const env = headlessEnv(dataDir);
const run = (bin, a, input) => execFileSync(bin, a, { env, encoding: 'utf8', input, maxBuffer: 1 << 28 });
if (own) {
  run(process.env.CORVANE_DEV_BIN, ['seed-calls', dataDir, '100000']);
  for (const agent of run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'list']).trim().split('\n').map((l) => JSON.parse(l))) {
    run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'put', agent.id], run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'get', agent.id]));
  }
}
run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'settings_update', JSON.stringify({ patch: { language: 'en', retention_days: 0 } })]);
const first = JSON.parse(run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'call_list', JSON.stringify({ filter: { page: 1, page_size: 25 } })]));
const ctx = { callId: first.items.find((c) => c.status !== 'live')?.id ?? first.items[0]?.id };

const { child, address } = startHeadless(process.env.CORVANE_BIN, env);
let browser;
let missed = 0;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await page.goto(url);
  await page.waitForSelector('.page h1');
  for (const name of names) {
    const times = [];
    await CASES[name].run(page, ctx); // warm-up
    for (let i = 0; i < RUNS; i++) times.push(await CASES[name].run(page, ctx));
    times.sort((a, b) => a - b);
    const median = (times[RUNS / 2 - 1] + times[RUNS / 2]) / 2;
    const ok = median < CASES[name].limit;
    if (!ok) missed++;
    console.log(`${name.padEnd(24)} ${median.toFixed(1).padStart(8)} ms  (min ${times[0].toFixed(1)}, max ${times[RUNS - 1].toFixed(1)}; aim < ${CASES[name].limit} ms${ok ? '' : ', MISSED'})`);
  }
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  if (own) rmSync(dataDir, { recursive: true, force: true });
}
process.exit(missed ? 1 : 0);
