// The ChatGPT account sign-in from the interface bridge, with the browser
// doing what a person does: `corvane --headless` on a fresh folder, pointed
// at the fake authorization server (tests/peers/providers/chatgpt_auth.py);
// the bridge starts the sign-in (browser mode cannot open a browser, so the
// status carries the address and the browser text); Chromium opens the
// address, the consent page's Allow leads back to the loopback callback and
// "Done", and a `chatgpt:status` event says `connected`; a second sign-in
// denied shows "Connection not made" and the status the access-denied text.
//   node chatgpt_signin_e2e.mjs <corvane binary> <folder holding node_modules> <tests folder>
import { mkdtempSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, results, startHeadless } from './harness.mjs';

const [corvaneBin, modulesDir, testsDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

// The fake on a free loopback port; resolves to its base address.
function startFake(dir) {
  const fake = spawn('/usr/bin/python3', [join(testsDir, 'peers/fakeprov.py'), '--record', join(dir, 'fake.log'),
    'chatgpt_auth'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((resolve, reject) => {
    let out = '';
    fake.stdout.on('data', (c) => {
      out += c;
      const m = out.match(/^READY (\S+)$/m);
      if (m) resolve(m[1]);
    });
    fake.on('exit', (code) => reject(new Error(`the fake ended (${code})`)));
  });
  return { fake, base };
}

const dataDir = mkdtempSync(join(tmpdir(), 'corvane-chatgpt-e2e-'));
const { fake, base } = startFake(dataDir);
let child;
let browser;
try {
  const authBase = await base;
  const env = headlessEnv(dataDir);
  env.CORVANE_SECRET_STORE = `file:${join(dataDir, 'vault')}`;
  env.CORVANE_PROVIDER_BASES = JSON.stringify({ chatgpt_auth: authBase });
  const started = startHeadless(corvaneBin, env);
  child = started.child;
  const url = await started.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const app = await browser.newPage();
  await app.goto(url);
  await app.waitForFunction(() => window.corvaneBridge !== undefined);
  await app.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));

  // Starts a sign-in and collects the chatgpt:status events from then on.
  const startSignin = () => app.evaluate(async () => {
    window.chatgptEvents = [];
    window.corvaneBridge.listen('chatgpt:status', (p) => window.chatgptEvents.push(p));
    return window.corvaneBridge.invoke('chatgpt_login_start', { mode: 'default' });
  });
  const waitForState = (state) => app.waitForFunction(
    (s) => (window.chatgptEvents || []).some((e) => e.state === s), state, { timeout: 30000 });

  await check('the start answers pending with the address and the browser text', async () => {
    const status = await startSignin();
    assert.equal(status.state, 'pending');
    assert.ok(status.login_url.startsWith(`${authBase}/api/accounts/authorize?`), status.login_url);
    assert.equal(status.message,
      "The browser couldn't open automatically. Copy the link below and open it in your browser.");
    const tab = await browser.newPage();
    await tab.goto(status.login_url);
    await tab.click('#allow');
    await tab.waitForSelector('h1');
    assert.equal(await tab.textContent('h1'), 'Done');
    await tab.close();
    await waitForState('connected');
    const now = await app.evaluate(() => window.corvaneBridge.invoke('chatgpt_status'));
    assert.equal(now.state, 'connected');
    assert.equal(now.email, 'ana@example.com');
    assert.equal(now.message, null);
  });

  await check('denied on the consent page: "Connection not made" and the access-denied message', async () => {
    const status = await startSignin();
    const tab = await browser.newPage();
    await tab.goto(status.login_url);
    await tab.click('#deny');
    await tab.waitForSelector('h1');
    assert.equal(await tab.textContent('h1'), 'Connection not made');
    await tab.close();
    await app.waitForFunction(() => (window.chatgptEvents || []).some((e) => e.state !== 'pending'),
      null, { timeout: 30000 });
    const now = await app.evaluate(() => window.corvaneBridge.invoke('chatgpt_status'));
    assert.equal(now.message, "You didn't allow access on the OpenAI page. The connection wasn't made.");
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  if (child) child.kill('SIGTERM');
  fake.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
