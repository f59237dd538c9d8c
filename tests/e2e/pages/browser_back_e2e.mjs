// The browser's own navigation with a change not saved in the agent editor,
// in Chromium with a window of its own on a virtual display against
// `corvane --headless`: its Back (the browser's navigation, and Alt+Left
// pressed on its window), an address typed, and its Forward into a page
// left by Back each ask "Leave without saving?"; "Stay here" keeps the
// editor with the change, "Leave without saving" goes where the browser was
// asked to, and Forward comes back to the editor's saved copy. With nothing
// unsaved, Back goes at once.
//   xvfb-run node browser_back_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules>
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, check, cloudAgentPut, onFailureDescribe, results, scratchFolder, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const WAIT = 30_000;

const f = await scratchFolder('corvane-browser-back-e2e-', cmdBin);
f.cmd('settings_update', { patch: { language: 'en' } });
const agentId = cloudAgentPut(f, devBin);
const saved = () => JSON.parse(f.run(devBin, ['agents', f.dataDir, 'get', agentId])).name;

const { child, address } = startHeadless(corvaneBin, f.env);
let browser;
try {
  const url = await address;
  // A window of its own: the keys xdotool sends reach the browser's
  // shortcuts, which keys sent into the page never do.
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: false,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
  onFailureDescribe(() => page.evaluate(() => JSON.stringify({
    hash: window.location.hash, state: window.history.state, heading: document.querySelector('main h1')?.textContent,
    dialogs: Array.from(document.querySelectorAll('[role="dialog"]')).map((d) => d.textContent),
  })));
  const base = url.slice(0, url.indexOf('#'));
  const editor = `#/agents/${agentId}`;
  const hash = () => page.evaluate(() => window.location.hash);
  // A key pressed on the browser's window, as a person does.
  const windowKey = async (keys) => {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'chromium'], { encoding: 'utf8' }).trim().split('\n');
    const w = ids[ids.length - 1];
    execFileSync('xdotool', ['windowfocus', '--sync', w]);
    execFileSync('xdotool', ['key', '--window', w, keys]);
  };
  const go = async (to, ready) => {
    await page.evaluate((h) => { window.location.hash = h; }, to);
    await page.locator(ready).first().waitFor({ timeout: WAIT });
  };
  const name = page.getByLabel('Name', { exact: true });
  const dialog = page.getByRole('dialog');
  // The question, with the editor and its change still there.
  const asked = async (how, value) => {
    await dialog.getByText('Leave without saving?').waitFor({ timeout: 10_000 }).catch((e) => { throw new Error(`${how}: no question (${e.message})`); });
    assert.equal(await hash(), editor, how);
    assert.equal(await name.inputValue(), value, how);
  };
  const stay = async (value) => {
    await dialog.getByRole('button', { name: 'Stay here' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await hash(), editor);
    assert.equal(await name.inputValue(), value);
  };

  await check('Back (the browser\'s, then Alt+Left) and an address typed ask; "Stay here" keeps the change, "Leave without saving" goes back', async () => {
    await go('#/calls', 'main h1');
    await go(editor, '.editor-tabs');
    await name.fill('Ana unsaved');
    await page.locator('.unsaved-mark').waitFor();
    await page.goBack({ waitUntil: 'commit' });
    await asked('Back', 'Ana unsaved');
    await stay('Ana unsaved');
    await name.focus();
    await windowKey('alt+Left');
    await asked('Alt+Left', 'Ana unsaved');
    await stay('Ana unsaved');
    await page.goto(`${base}#/numbers`, { waitUntil: 'commit' });
    await asked('an address typed', 'Ana unsaved');
    await stay('Ana unsaved');
    await windowKey('alt+Left');
    await asked('Alt+Left again', 'Ana unsaved');
    await dialog.getByRole('button', { name: 'Leave without saving' }).click();
    await page.waitForFunction(() => window.location.hash === '#/calls' && document.querySelector('main h1')?.textContent === 'Call history', null, { timeout: WAIT });
    assert.equal(saved(), 'Ana');
  });

  await check('Forward (Alt+Right) returns to the editor\'s saved copy; a change there and Forward asks too', async () => {
    await windowKey('alt+Right');
    await page.locator('.editor-tabs').waitFor({ timeout: WAIT });
    assert.equal(await hash(), editor);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('main input')).some((i) => i.value === 'Ana'));
    assert.equal(await name.inputValue(), 'Ana');
    // Back to the page before, Forward into the editor, a change, then
    // Forward again where there is somewhere to go: the address typed.
    await page.goBack({ waitUntil: 'commit' });
    await page.waitForFunction(() => window.location.hash === '#/calls');
    await page.goForward({ waitUntil: 'commit' });
    await page.locator('.editor-tabs').waitFor({ timeout: WAIT });
    await name.fill('Ana again');
    await page.locator('.unsaved-mark').waitFor();
    await page.goForward({ waitUntil: 'commit' });
    await asked('Forward', 'Ana again');
    await stay('Ana again');
    await page.goBack({ waitUntil: 'commit' });
    await asked('Back', 'Ana again');
    await dialog.getByRole('button', { name: 'Leave without saving' }).click();
    await page.waitForFunction(() => window.location.hash === '#/calls', null, { timeout: WAIT });
    assert.equal(saved(), 'Ana');
  });

  await check('nothing unsaved: Back and Forward go at once', async () => {
    await page.goForward({ waitUntil: 'commit' });
    await page.locator('.editor-tabs').waitFor({ timeout: WAIT });
    await page.goBack({ waitUntil: 'commit' });
    await page.waitForFunction(() => window.location.hash === '#/calls', null, { timeout: WAIT });
    assert.equal(await dialog.count(), 0);
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
