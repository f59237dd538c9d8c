// The live dashboard and the call monitor in a real browser against
// `corvane --headless`: a manual public URL, the Twilio auth token in the
// vault, a Twilio number whose agent talks through the fake speech and model
// providers, and Twilio's side played by tests/peers/twilio_carrier.py.
//   node dashboard_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <audio fixtures> <screens folder>
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, coveredStops, focusWalk, pageCheck, pageLoaded, results, setScreensDir } from '../harness.mjs';
import { PUBLIC, twilioWorld, withSilence } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, fixtures, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const world = await twilioWorld({ corvaneBin, cmdBin, devBin, prefix: 'corvane-dashboard-e2e-' });
const { work, cmd, port, agentId } = world;
// English last: the checks after a page check read English texts.
const LANGS = ['ro', 'it', 'es', 'en'];

let browser;
const toastSeen = (page, text) => page.waitForFunction((t) => Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes(t)), text);
const gone = (page, sel) => page.waitForFunction((s) => !document.querySelector(s), sel, { timeout: 30_000 });
try {
  const url = await world.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: [...FLAGS, '--autoplay-policy=no-user-gesture-required'], headless: true });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await world.saveKeys(page);

  await check('no live call: the waiting card with the server, the manual URL and the numbers; an empty timeline', async () => {
    await page.waitForSelector('.waiting-card h2');
    assert.equal(await page.locator('h1').innerText(), 'Live dashboard');
    const card = page.locator('.waiting-card');
    assert.equal(await card.locator('h2').innerText(), 'Waiting for calls');
    await page.waitForFunction((p) => document.querySelector('.waiting-card').textContent.includes(`The local server is running at http://127.0.0.1:${p}`), port);
    const text = await card.innerText();
    assert.ok(text.includes(`Manual public URL: ${PUBLIC}`), text);
    assert.ok(text.includes('1 number · 1 with an agent assigned'), text);
    await page.waitForFunction(() => document.body.textContent.includes('No calls today. The first call shows up here.'));
    assert.match(await page.locator('.page-subtitle').innerText(), / · 1 number connected$/);
  });

  await check('pageCheck: the waiting dashboard', async () => {
    await pageCheck(page, 'dashboard-waiting', (p) => p.waitForSelector('.waiting-card h2'), LANGS);
  });

  let chat;
  await check('a chat test: its card, then "Hang up" → "End the call?" → "End call" → "Ending the call." and it goes', async () => {
    chat = await page.evaluate((id) => window.corvaneBridge.invoke('test_chat_start', { request: { agent_id: id, speak: false } }), agentId);
    const card = page.locator(`.live-card[data-call-id="${chat.call_id}"]`);
    await card.waitFor();
    assert.match(await card.locator('.live-on').innerText(), /^● On a call · 00:0\d$/);
    assert.ok((await card.innerText()).includes('Chat test'));
    await pageCheck(page, 'dashboard-live', (p) => p.waitForSelector('.live-card'), LANGS);
    await card.getByRole('button', { name: 'Hang up' }).click();
    await page.getByRole('dialog').getByText('End the call?').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'End call' }).click();
    await toastSeen(page, 'Ending the call.');
    await gone(page, '.live-card');
  });

  let first;
  await check('a Twilio call: the pill and panel, listening with its delay, the end, the pill gone 8 s later, the timeline', async () => {
    const call = world.carrier(join(fixtures, 'caller_question_ro.wav'), `CA${'d'.repeat(32)}`);
    await page.waitForSelector('.monitor-pill', { timeout: 30_000 });
    assert.match(await page.locator('.monitor-pill .pill-label').innerText(), /^On a call · \d:\d\d$/);
    await page.waitForSelector('.monitor-panel');
    assert.equal(await page.locator('.monitor-title').innerText(), 'Call in progress');
    await page.locator('.monitor-panel').getByRole('button', { name: 'Listen', exact: true }).click();
    // The pointer leaves the panel: a hovered panel keeps an ended call.
    await page.mouse.move(5, 400);
    await page.waitForFunction(() => /^Playing · \d+ ms delay$/.test(document.querySelector('[data-testid="monitor-status"]')?.textContent ?? ''), null, { timeout: 20_000 });
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="monitor-status"]')?.dataset.frames ?? 0) > 0);
    await page.waitForFunction(() => document.querySelector('.monitor-transcript .turn-caller') !== null, null, { timeout: 30_000 });
    // The page notes when the end event arrives, when the end shows and when
    // the pill goes, so that neither a busy machine's late polling nor a late
    // render shortens the interval measured: the pill's 8 s count from the
    // event, and timers only ever fire late.
    await page.evaluate(() => {
      const marks = { arrived: null, ended: null, gone: null };
      window.__pillMarks = marks;
      window.corvaneBridge.listen('call:ended', () => { if (marks.arrived === null) marks.arrived = performance.now(); });
      const look = () => {
        const now = performance.now();
        if (marks.ended === null && document.querySelector('.monitor-ended-title')?.textContent === 'Call ended · Caller hung up') marks.ended = now;
        if (marks.ended !== null && marks.gone === null && !document.querySelector('.monitor-pill')) marks.gone = now;
      };
      look();
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.waitForFunction(() => window.__pillMarks.ended !== null, null, { timeout: 60_000 });
    assert.equal(await page.locator('.monitor-ended').getByRole('link', { name: 'View call' }).count(), 1);
    await page.waitForFunction(() => window.__pillMarks.gone !== null, null, { timeout: 30_000 });
    const marks = await page.evaluate(() => window.__pillMarks);
    assert.ok(marks.arrived !== null && marks.arrived <= marks.ended, JSON.stringify(marks));
    const shown = marks.gone - marks.arrived;
    assert.ok(shown >= 6_500, `the pill went ${Math.round(shown)} ms after the end event`);
    const result = await call.done;
    assert.equal(result.code, 0, result.err.slice(-2000));
    first = cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 1 } }).items[0];
    await page.waitForSelector(`.timeline a[href="#/calls/${first.id}"]`);
    assert.equal(first.status, 'hangup');
  });

  await check('pageCheck: the open monitor panel during a call', async () => {
    // The caller then stays silent for 90 s. The agent would end the call
    // before four languages are checked on a busy machine, and the panel
    // with it: 9 s after its answer, which asks nothing (the closing
    // silence), or after its third prompt after silence (about 35 s).
    await page.evaluate(async (id) => {
      const { id: _i, mode: _m, created_at: _c, updated_at: _u, ...input } = await window.corvaneBridge.invoke('agent_get', { id });
      const advanced = { ...input.advanced, inactivity_prompt: false, agent_can_hangup: false };
      await window.corvaneBridge.invoke('agent_update', { id, input: { ...input, advanced } });
    }, agentId);
    const call = world.carrier(withSilence(join(fixtures, 'caller_question_ro.wav'), 90, join(work, 'long.wav')), `CA${'e'.repeat(32)}`);
    await page.waitForSelector('.monitor-panel', { timeout: 30_000 });
    await pageCheck(page, 'monitor-panel', (p) => p.waitForSelector('.monitor-panel .monitor-clock'), LANGS);
    // Call history with the panel open: Tab reaches every control clear of it,
    // and the panel's transcript lines take its width.
    await page.evaluate(() => { window.location.hash = '#/calls'; });
    await page.locator('.call-row').first().waitFor({ timeout: 30_000 });
    await pageLoaded(page);
    await page.waitForSelector('.monitor-panel .monitor-transcript .turn', { timeout: 30_000 });
    const stops = await focusWalk(page);
    const covered = coveredStops(stops);
    console.log(`# Call history during a call: ${covered.length} of ${stops.length} focus stops covered`);
    assert.ok(stops.length > 10, `only ${stops.length} stops`);
    assert.deepEqual(covered, []);
    const lines = await page.$$eval('.monitor-transcript .turn', (turns) => turns.map((li) => {
      const list = li.closest('.monitor-transcript');
      const text = li.querySelector('.turn-text').getBoundingClientRect();
      const who = li.querySelector('.turn-who').getBoundingClientRect();
      const style = getComputedStyle(li);
      const inner = li.getBoundingClientRect().right - parseFloat(style.paddingRight);
      return { list: list.clientWidth, li: li.getBoundingClientRect().width, who: who.width, text: text.width, gap: Math.round(inner - text.right) };
    }));
    assert.ok(lines.length > 0);
    for (const l of lines) {
      // the text runs to the line's end, the line across the list
      assert.ok(l.gap <= 1 && l.li >= l.list - 20 && l.text >= l.li - l.who - 40, JSON.stringify(l));
    }
    const live = await page.evaluate(() => window.corvaneBridge.invoke('active_calls', {}));
    assert.equal(live.length, 1, 'the call outlasts the check');
    for (const c of live) await page.evaluate((id) => window.corvaneBridge.invoke('call_hangup', { call_id: id }), c.call.id);
    await call.done;
  });

  await check('"Take calls" off: the notice, and corvane-cmd reads auto_answer false', async () => {
    await page.evaluate(() => { window.location.hash = '#/'; });
    await page.waitForFunction(() => !document.querySelector('.live-card'), null, { timeout: 30_000 });
    await page.locator('.dashboard-header').getByRole('switch', { name: 'Take calls' }).click();
    await toastSeen(page, 'This computer is no longer taking calls. Connections have stopped; your Twilio webhooks were left untouched.');
    assert.equal(cmd('settings_get').auto_answer, false);
  });

  await check('without the manual URL the waiting card reads the tunnel: stopped while calls are off', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { public_url: null } }));
    await page.reload();
    await page.waitForFunction(() => document.querySelector('.waiting-card')?.textContent.includes("No public URL: Twilio can't reach this computer"));
  });

  await check('titles "Live dashboard" / "Panou live"', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'ro' } }));
    await page.reload();
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Panou live');
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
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
