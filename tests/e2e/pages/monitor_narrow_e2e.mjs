// The call monitor in narrow windows, in a real browser against `corvane
// --headless` with a Twilio call from the carrier peer that stays on the
// line: at 320×640 (a 640×1280 window at 200 %) the call opens the monitor
// folded to its pill and nothing scrolls sideways; opened by its pill, the
// panel folds again as soon as focus reaches a control it lies over, so Tab
// through the dashboard reaches every control uncovered; at 640×400 the
// same holds in the agent editor, whose prompt the transcript lay over; a
// second call from a caller whose name holds a right-to-left override shows
// it isolated in its tab.
// Prints the figures of each; screenshots in screens/.
//   node monitor_narrow_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <audio fixtures> <screens folder>
import { mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, coveredStops, focusWalk, pageLoaded, results, sidewaysOverflow } from '../harness.mjs';
import { twilioWorld, withSilence } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, fixtures, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const WAIT = 60_000;
mkdirSync(screens, { recursive: true });
const world = await twilioWorld({ corvaneBin, cmdBin, devBin, prefix: 'corvane-monitor-narrow-e2e-' });
const { work, agentId } = world;

// The widest a page reaches past the window sideways, and what does.
const sideways = async (page) => {
  const found = await sidewaysOverflow(page);
  return { px: found.reduce((m, o) => Math.max(m, o.px), 0), what: found.map((o) => `${o.what} ${o.px}`) };
};

const shot = (page, name) => page.screenshot({ path: join(screens, `monitor-narrow-${name}.png`) });
const panelBox = (page) => page.evaluate(() => {
  const r = document.querySelector('.monitor-panel')?.getBoundingClientRect();
  return r ? `${Math.round(r.left)}–${Math.round(r.right)} × ${Math.round(r.top)}–${Math.round(r.bottom)}` : 'none';
});

let browser;
let call;
try {
  const url = await world.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: [...FLAGS, '--autoplay-policy=no-user-gesture-required'], headless: true });
  const page = await browser.newPage({ viewport: { width: 320, height: 640 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
  await world.saveKeys(page);
  // The caller stays silent after a question, and the agent neither hangs
  // up nor asks after the silence: the call lasts the whole test.
  await page.evaluate(async (id) => {
    const { id: _i, mode: _m, created_at: _c, updated_at: _u, ...input } = await window.corvaneBridge.invoke('agent_get', { id });
    const advanced = { ...input.advanced, inactivity_prompt: false, agent_can_hangup: false };
    await window.corvaneBridge.invoke('agent_update', { id, input: { ...input, advanced } });
  }, agentId);
  await page.locator('.dashboard-header').waitFor({ timeout: WAIT });
  call = world.carrier(withSilence(join(fixtures, 'caller_question_ro.wav'), 120, join(work, 'long.wav')), `CA${'f'.repeat(32)}`);

  await check('320×640, a call coming in: the monitor shows its pill, the panel folded; nothing scrolls sideways', async () => {
    await page.locator('.monitor-pill').waitFor({ timeout: WAIT });
    // The dashboard has drawn the call as well: the monitor has had it as long.
    await page.locator('.live-card').first().waitFor({ timeout: WAIT });
    await pageLoaded(page, { timeout: WAIT });
    const opened = await panelBox(page);
    const over = await sideways(page);
    const stops = await focusWalk(page);
    const covered = coveredStops(stops);
    console.log(`# 320×640 dashboard during a call: the panel at ${opened}; ${covered.length} of ${stops.length} focus stops covered; sideways ${over.px} px${over.what.length ? ` (${over.what.join(', ')})` : ''}`);
    if (covered.length || over.px) await shot(page, 'dashboard');
    assert.equal(opened, 'none');
    assert.equal(await page.locator('.monitor-pill').getAttribute('aria-expanded'), 'false');
    assert.deepEqual([...covered, ...over.what], []);
  });

  await check('320×640, the panel opened by its pill: it scrolls nothing sideways, and folds to its pill once focus reaches a control under it', async () => {
    if (await page.locator('.monitor-panel').count() === 0) await page.locator('.monitor-pill').click();
    await page.locator('.monitor-panel .monitor-clock').waitFor({ timeout: WAIT });
    const opened = await panelBox(page);
    const over = await sideways(page);
    const stops = await focusWalk(page);
    const covered = coveredStops(stops);
    console.log(`# 320×640 dashboard, the panel opened (${opened}): ${covered.length} of ${stops.length} focus stops covered; sideways ${over.px} px${over.what.length ? ` (${over.what.join(', ')})` : ''}`);
    if (covered.length || over.px) await shot(page, 'dashboard-opened');
    assert.ok(stops.length >= 5, `${stops.length} stops`);
    assert.deepEqual([...covered, ...over.what], []);
    // Folded, not gone: its pill opens it again, with the call.
    await page.waitForFunction(() => document.querySelector('.monitor-panel') === null);
    await page.locator('.monitor-pill').click();
    await page.locator('.monitor-panel .monitor-clock').waitFor({ timeout: WAIT });
  });

  await check('640×400, the agent editor with the panel opened by its pill: Tab reaches the prompt and every control uncovered', async () => {
    await page.setViewportSize({ width: 640, height: 400 });
    await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, agentId);
    await page.locator('.editor-tabs').waitFor({ timeout: WAIT });
    await pageLoaded(page, { timeout: WAIT });
    if (await page.locator('.monitor-panel').count() === 0) await page.locator('.monitor-pill').click();
    await page.locator('.monitor-panel .monitor-clock').waitFor({ timeout: WAIT });
    const opened = await panelBox(page);
    const stops = await focusWalk(page);
    const covered = coveredStops(stops);
    const prompt = stops.find((s) => s.el.includes('prompt-area'));
    console.log(`# 640×400 editor, the panel opened (${opened}): ${covered.length} of ${stops.length} focus stops covered; the prompt ${prompt ? (prompt.own ? 'clear' : `under ${prompt.hit}`) : 'not reached'}`);
    if (covered.length) await shot(page, 'editor');
    assert.ok(prompt, 'Tab reaches the prompt');
    assert.deepEqual(covered, []);
  });

  await check('a second call from a caller whose name holds a right-to-left override: its tab in the monitor shows the name isolated, its clock after it', async () => {
    const caller = '\u202E<b>x</b>';
    await page.setViewportSize({ width: 1280, height: 800 });
    const second = world.carrier(withSilence(join(fixtures, 'caller_question_ro.wav'), 60, join(work, 'second.wav')), `CA${'a'.repeat(32)}`, caller);
    try {
      if (await page.locator('.monitor-panel').count() === 0) await page.locator('.monitor-pill').click();
      await page.locator('.monitor-tab').nth(1).waitFor({ timeout: WAIT });
      const got = await page.evaluate((name) => {
        const tab = Array.from(document.querySelectorAll('.monitor-tab')).find((t) => t.textContent.includes(name));
        const bdi = tab?.querySelector('bdi');
        if (!tab || !bdi) return { tab: tab?.innerHTML ?? null };
        const clock = bdi.nextElementSibling;
        return { tab: tab.innerHTML, name: bdi.textContent, isolate: getComputedStyle(bdi).unicodeBidi, nameEnds: Math.round(bdi.getBoundingClientRect().right),
          clockStarts: Math.round(clock.getBoundingClientRect().left), clock: clock.textContent };
      }, caller);
      console.log(`# the monitor tab of the call from an override: ${JSON.stringify(got)}`);
      if (got.name !== caller) await shot(page, 'override-tab');
      assert.equal(got.name, caller, JSON.stringify(got));
      assert.equal(got.isolate, 'isolate');
      assert.match(got.clock, /^\d+:\d\d$/);
      assert.ok(got.nameEnds <= got.clockStarts, JSON.stringify(got));
    } finally {
      const live = await page.evaluate(() => window.corvaneBridge.invoke('active_calls', {}));
      for (const c of live.filter((l) => l.call.from_number === caller)) await page.evaluate((id) => window.corvaneBridge.invoke('call_hangup', { call_id: id }), c.call.id);
      await second.done;
    }
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));

  await check('the call outlasted the checks, and is hung up', async () => {
    const live = await page.evaluate(() => window.corvaneBridge.invoke('active_calls', {}));
    assert.equal(live.length, 1, 'the call outlasts the checks');
    for (const c of live) await page.evaluate((id) => window.corvaneBridge.invoke('call_hangup', { call_id: id }), c.call.id);
    await call.done;
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  world.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
