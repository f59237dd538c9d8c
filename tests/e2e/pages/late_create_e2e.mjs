// A new agent's create that the person stops waiting for, in a real browser
// against `corvane --headless` frozen with SIGSTOP: "Stop waiting" leaves the
// create too, though an older request was what had waited 10 s; what is
// typed afterwards goes along to the agent the program makes once it goes
// on, shown as unsaved; a second Save pressed meanwhile waits for the create
// and saves into the agent it made. Either way: one agent, holding what was
// typed.
//   node late_create_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { check, noticeShown, pageLoaded, results, scratchFolder, startInterface } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

const f = await scratchFolder('corvane-late-create-e2e-', cmdBin);
f.cmd('settings_update', { patch: { language: 'en' } });
const SLOW = { timeout: 60_000 };
const TYPED = 'You answer for the clinic, typed while Corvane was frozen.';

// Stops the program and waits (by time) until every thread of it has
// stopped: a request sent afterwards is answered only once it goes on.
async function freeze(child) {
  child.kill('SIGSTOP');
  const end = Date.now() + 10_000;
  const stopped = () => readdirSync(`/proc/${child.pid}/task`).every((t) => {
    try {
      return /^[Tt]$/.test(readFileSync(`/proc/${child.pid}/task/${t}/stat`, 'utf8').split(') ')[1].split(' ')[0]);
    } catch {
      return true; // a thread that ended meanwhile
    }
  });
  while (!stopped()) {
    if (Date.now() > end) throw new Error('the program did not stop within 10 s');
    await new Promise((r) => setTimeout(r, 10));
  }
}
let ui;
try {
  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, child, pageErrors } = ui;
  const banner = page.locator('.connection-banner');
  const create = page.locator('.editor-header').getByRole('button', { name: 'Create agent' });
  // Pressed from the keyboard: the notices of the run before lie in the
  // corner above it until focus comes to it, and then move aside.
  const pressCreate = async () => {
    await create.focus();
    await page.keyboard.press('Enter');
  };
  const instructions = page.getByLabel('Instructions (prompt)', { exact: true });

  for (const saveAgain of [false, true]) {
    const name = saveAgain ? 'Late twice' : 'Late once';
    await check(`a create left waiting, Instructions typed after it${saveAgain ? ' and Save pressed again' : ''}: one agent, holding what was typed${saveAgain ? ', saved' : ', shown unsaved'}`, async () => {
      await page.evaluate(() => { window.location.hash = '#/agents/new'; });
      // The run before left its agent unsaved: the editor asks first.
      if (saveAgain) await page.getByRole('dialog').getByRole('button', { name: 'Leave without saving' }).click();
      await page.waitForFunction(() => window.location.hash === '#/agents/new', undefined, SLOW);
      await page.waitForSelector('.editor-page .editor-tabs', SLOW);
      await pageLoaded(page, SLOW);
      await page.getByLabel('Name', { exact: true }).fill(name);
      await freeze(child);
      try {
        // An older request than the create: it is the one that first waits
        // 10 s, while the create has waited less.
        await page.evaluate(() => { window.__older = window.corvaneBridge.invoke('settings_get').then(() => 'answered', (e) => e.message); });
        await page.waitForTimeout(3000);
        await pressCreate();
        await banner.getByRole('button', { name: 'Stop waiting' }).click({ timeout: 20_000 });
        // Every request then waiting was left: the create too.
        assert.equal(await page.evaluate(() => window.__older), 'You stopped waiting; Corvane may still carry it out when it answers');
        await noticeShown(page, 'You stopped waiting; Corvane may still carry it out when it answers', null, 5000);
        assert.equal(await create.getAttribute('aria-busy'), null);
        assert.equal(await page.evaluate(() => window.corvaneBridge.waiting()), 0);
        await instructions.fill(TYPED);
        if (saveAgain) {
          await pressCreate();
          // it waits for the create it follows
          await page.waitForFunction(() => document.querySelector('.editor-header .button-primary')?.getAttribute('aria-busy') === 'true', undefined, SLOW);
        }
      } finally {
        child.kill('SIGCONT');
      }
      await page.waitForFunction(() => /^#\/agents\/(?!new)[^/?]+/.test(window.location.hash), undefined, SLOW);
      const id = await page.evaluate(() => window.location.hash.match(/^#\/agents\/([^/?]+)/)[1]);
      await page.waitForSelector('.editor-page .editor-tabs', SLOW);
      await pageLoaded(page, SLOW);
      await page.waitForFunction((typed) => document.querySelector('.prompt-area')?.value === typed, TYPED, SLOW);
      assert.equal(await page.locator('.editor-header h1').innerText(), name);
      if (saveAgain) {
        await page.locator('.save-bar').waitFor({ state: 'detached', ...SLOW });
        assert.equal(f.cmd('agent_get', { id }).prompt, TYPED);
      } else {
        await page.locator('.save-bar').waitFor(SLOW);
        await page.locator('.unsaved-mark').waitFor(SLOW);
        assert.notEqual(f.cmd('agent_get', { id }).prompt, TYPED);
      }
      assert.deepEqual(f.cmd('agent_list').filter((a) => a.name === name).map((a) => a.id), [id]);
    });
  }

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (ui) {
    ui.child.kill('SIGCONT');
    await ui.close();
  }
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
