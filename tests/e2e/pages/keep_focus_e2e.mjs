// Focus stays on a button that works, in a real browser against `corvane
// --headless`: Enter on the agent editor's header Save and on a provider
// card's Test, ten times each; after every press focus is on the button
// (never on the page's body, not even while the work runs). The foot bar's
// Save goes with the changes it saved: focus stays where the person was (the
// field they came from when in view, else the page's content), the page not
// scrolled.
//   node keep_focus_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules>
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import { check, cloudAgentPut, results, scratchFolder, startInterface } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

// Resolves once `ready()` holds, checking every 50 ms; fails after 20 s.
async function until(ready, what) {
  for (const end = Date.now() + 20_000; !ready();) {
    if (Date.now() > end) throw new Error(`${what}: not within 20 s`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const f = await scratchFolder('corvane-keep-focus-e2e-', cmdBin);
const fakes = [];
let ui;
try {
  const deepgram = await startFake(f.work, 'deepgram', ['deepgram'], {}, [
    { method: 'GET', path: '/v1/projects', json: { projects: [{ project_id: 'p1', name: 'Salon' }] } },
  ]);
  fakes.push(deepgram.proc);
  const record = join(f.work, 'fake-deepgram', 'record.log');
  const projectsAsked = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter((l) => l.includes('/v1/projects')).length : 0);
  f.env.CORVANE_PROVIDER_BASES = JSON.stringify({ deepgram: deepgram.base });
  f.cmd('provider_set_key', { id: 'deepgram', key: 'dg0123456789abcdef0123456789', region: null });
  f.cmd('settings_update', { patch: { language: 'en' } });
  const agentId = cloudAgentPut(f, devBin);

  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, pageErrors } = ui;

  // From now until `focusWatch.stop()`, every frame notes whether focus is on
  // the page's body.
  const focusWatch = {
    start: () => page.evaluate(() => {
      window.__bodyFocused = 0;
      window.__watching = true;
      const look = () => {
        if (!window.__watching) return;
        if (document.activeElement === null || document.activeElement === document.body) window.__bodyFocused++;
        requestAnimationFrame(look);
      };
      look();
    }),
    stop: () => page.evaluate(() => {
      window.__watching = false;
      return window.__bodyFocused;
    }),
  };
  const focusedIs = (selector) => page.evaluate((sel) => document.activeElement === document.querySelector(sel), selector);

  await check('Enter on the editor header\'s Save, ten times: focus stays on Save, never on the body', async () => {
    await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, agentId);
    const name = page.getByLabel('Name', { exact: true });
    await name.waitFor();
    const save = '.editor-header .header-actions .button-primary';
    for (let i = 1; i <= 10; i++) {
      await name.fill(`Ana ${i}`);
      await page.locator('.unsaved-mark').waitFor();
      await page.locator(save).focus();
      await focusWatch.start();
      await page.keyboard.press('Enter');
      // Saved: the stored agent has the new name and nothing is left unsaved.
      await page.locator('.unsaved-mark').waitFor({ state: 'detached' });
      await page.waitForFunction((sel) => !document.querySelector(sel)?.getAttribute('aria-busy'), save);
      const lost = await focusWatch.stop();
      assert.equal(JSON.parse(f.run(devBin, ['agents', f.dataDir, 'get', agentId])).name, `Ana ${i}`);
      assert.ok(await focusedIs(save), `press ${i}: focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      assert.equal(lost, 0, `press ${i}: focus was on the body in ${lost} frames`);
    }
  });

  await check('Enter on the foot bar\'s Save at the bottom of the editor: the page stays where it was, focus on its content; from a field in view, back on that field', async () => {
    await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, agentId);
    const name = page.getByLabel('Name', { exact: true });
    await name.waitFor();
    await name.fill('Ana foot');
    const footSave = page.locator('.save-bar .button-primary');
    await footSave.waitFor();
    // The editor scrolled to its end, as after the last field.
    await page.evaluate(() => { const c = document.querySelector('main.content'); c.scrollTop = c.scrollHeight; });
    await page.waitForFunction(() => document.querySelector('main.content').scrollTop > 0
      && document.querySelector('main h1').getBoundingClientRect().bottom < document.querySelector('main.content').getBoundingClientRect().top);
    await footSave.focus();
    await page.keyboard.press('Enter');
    await page.locator('.save-bar').waitFor({ state: 'detached' });
    assert.equal(JSON.parse(f.run(devBin, ['agents', f.dataDir, 'get', agentId])).name, 'Ana foot');
    // the field it came from is out of view: focus on the content, no jump to the top
    await page.waitForFunction(() => document.activeElement === document.querySelector('main.content'));
    assert.ok(await page.evaluate(() => document.querySelector('main.content').scrollTop > 0
      && document.querySelector('main h1').getBoundingClientRect().bottom < document.querySelector('main.content').getBoundingClientRect().top));
    // From the name field, in view at the top, by Tab to the bar's Save: back on the name.
    await page.evaluate(() => { document.querySelector('main.content').scrollTop = 0; });
    await name.fill('Ana foot 2');
    await footSave.waitFor();
    await name.focus();
    // straight from the name to the bar's Save, as by Tab from a last field
    await page.evaluate(() => document.querySelector('.save-bar .button-primary').focus());
    await page.keyboard.press('Enter');
    await page.locator('.save-bar').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.matches('input') && document.activeElement.value === 'Ana foot 2');
    assert.equal(JSON.parse(f.run(devBin, ['agents', f.dataDir, 'get', agentId])).name, 'Ana foot 2');
  });

  await check('Enter on a provider card\'s Test, ten times: focus stays on Test, never on the body', async () => {
    await page.evaluate(() => { window.location.hash = '#/providers'; });
    const card = page.locator('.provider-card[data-provider="deepgram"]');
    await card.waitFor();
    const test = '.provider-card[data-provider="deepgram"] .provider-foot .button';
    for (let i = 1; i <= 10; i++) {
      await page.locator(test).focus();
      await focusWatch.start();
      await page.keyboard.press('Enter');
      // The press ran a test: the fake saw it, and the card shows its line.
      await until(() => projectsAsked() >= i, `test ${i} reaching the fake`);
      await page.waitForFunction((sel) => !document.querySelector(sel)?.getAttribute('aria-busy')
        && document.querySelector('.provider-card[data-provider="deepgram"] .provider-test.tone-success'), test);
      const lost = await focusWatch.stop();
      assert.ok(await focusedIs(test), `press ${i}: focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      assert.equal(lost, 0, `press ${i}: focus was on the body in ${lost} frames`);
    }
    assert.equal(projectsAsked(), 10);
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (ui) await ui.close();
  for (const p of fakes) p.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
