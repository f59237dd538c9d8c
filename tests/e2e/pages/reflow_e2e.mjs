// The interface at the size a window has at 200 % zoom, in a real browser
// against `corvane --headless` on a seeded folder with no desktop session:
// at 640×400 and at 320×640 CSS pixels, every page and each tab of the
// agent editor scrolls sideways nowhere but inside a data table, and Tab
// reaches every control with its centre in view and its own (nothing over
// it), first with no notice on the page and then with two "Call not
// answered" notices the page keeps (two calls the agent couldn't take).
// Prints each page's figures; screenshots of a page that fails in screens/.
//   node reflow_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <tests folder> <audio fixtures> <screens folder>
import { appendFileSync, copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { check, coveredStops, focusWalk, pageLoaded, results, scratchFolder, sidewaysOverflow, startInterface, withoutDesktopSession } from '../harness.mjs';
import { refusedAgent, refusedKeyWorld, sipLine } from '../refused_calls.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, testsDir, fixtures, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const SIPP = join(resolve(testsDir), 'peers', 'sipp');
const WAIT = 60_000;
mkdirSync(screens, { recursive: true });

const f = await scratchFolder('corvane-reflow-e2e-', cmdBin);
// No desktop session: a notification the desktop can't show is kept by the pages.
await withoutDesktopSession(f);
const procs = [];

f.run(devBin, ['seed-calls', f.dataDir, '30']);
// A recording on one call (a speech fixture): its detail shows the waveform.
mkdirSync(join(f.dataDir, 'recordings'));
const wavPath = join(f.dataDir, 'recordings', 'reflow.wav');
copyFileSync(join(fixtures, 'caller_question_en.wav'), wavPath);
const callId = f.cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 5 } }).items.find((c) => c.status !== 'live').id;
f.run('/usr/bin/sqlite3', [join(f.dataDir, 'corvane.sqlite'), `UPDATE calls SET recording_path = '${wavPath}' WHERE id = '${callId}'`]);
for (const name of ['Prices', 'Opening hours']) f.cmd('doc_create', { name, folder_id: null, content: `# ${name}\n\nText.\n` });
await refusedKeyWorld(f, procs);
// A key that works: Cloud providers shows its cards and "Add provider".
f.cmd('provider_set_key', { id: 'deepgram', key: 'dg0123456789abcdef0123456789', region: null });
const agentId = refusedAgent(f);
const line = await sipLine(f, procs, SIPP);

const TABS = ['general', 'tools', 'webhooks', 'after', 'advanced', 'privacy', 'stats'];
const PAGES = [
  ['dashboard', '#/'],
  ['agents', '#/agents'],
  ...TABS.map((tab) => [`editor-${tab}`, `#/agents/${agentId}${tab === 'general' ? '' : `?tab=${tab}`}`]),
  ['calls', '#/calls'],
  ['call-detail', `#/calls/${callId}`],
  ['numbers', '#/numbers'],
  ['knowledge', '#/knowledge'],
  ['local-models', '#/local-models'],
  ['providers', '#/providers'],
  ['settings', '#/settings'],
];
const SIZES = [[640, 400], [320, 640]];

// One pass over every page at the window's size: the figures of each.
async function pass(page, label) {
  const problems = [];
  for (const [name, hash] of PAGES) {
    // The route is drawn in the frames after the address changes.
    await page.evaluate((h) => new Promise((done) => {
      window.location.hash = h;
      requestAnimationFrame(() => requestAnimationFrame(done));
    }), hash);
    await page.locator('main h1').first().waitFor({ state: 'attached', timeout: WAIT });
    await pageLoaded(page, { timeout: WAIT });
    if (name === 'call-detail') await page.locator('.waveform').waitFor({ timeout: WAIT });
    await page.evaluate(() => document.fonts.ready);
    const over = await sidewaysOverflow(page);
    const stops = await focusWalk(page);
    const covered = coveredStops(stops);
    const widest = over.reduce((m, o) => Math.max(m, o.px), 0);
    console.log(`# ${label} ${name}: ${covered.length} of ${stops.length} focus stops covered; sideways ${widest} px${over.length ? ` (${over.map((o) => `${o.what} ${o.px}`).join(', ')})` : ''}`);
    if (stops.length < 3) problems.push(`${name}: only ${stops.length} focus stops`);
    if (over.length || covered.length) {
      const found = [...over.map((o) => `${name}: ${o.what} scrolls or is cut ${o.px} px sideways`), ...covered.map((c) => `${name}: ${c}`)];
      problems.push(...found);
      // Beside the screenshot, for a run whose output another run's took the place of.
      appendFileSync(join(screens, 'reflow-problems.txt'), `${new Date().toISOString()} ${label}: ${found.join('; ')}\n`);
      await page.evaluate(() => { document.activeElement?.blur?.(); });
      await page.screenshot({ path: join(screens, `reflow-${label.replace(/\W+/g, '-')}-${name}.png`) });
    }
  }
  return problems;
}

let ui;
try {
  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, pageErrors } = ui;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
  await line.connect(invoke, agentId);

  for (const [width, height] of SIZES) {
    await check(`${width}×${height}, no notice: every page and editor tab scrolls sideways only in a data table, and no focus stop is covered`, async () => {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await pass(page, `${width}x${height}`), []);
    });
  }

  await page.setViewportSize({ width: 1280, height: 800 });
  for (const i of [1, 2]) {
    await line.refusedCall(`refused-${i}`);
    await page.waitForFunction((n) => document.querySelectorAll('.toast').length === n, i, { timeout: 20_000 });
  }
  for (const [width, height] of SIZES) {
    await check(`${width}×${height}, two kept notices: every page and editor tab scrolls sideways only in a data table, and no focus stop is covered`, async () => {
      await page.setViewportSize({ width, height });
      assert.equal(await page.locator('.toast').count(), 2);
      assert.deepEqual(await pass(page, `${width}x${height} with notices`), []);
    });
  }

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (ui) await ui.close();
  for (const p of procs) p.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
