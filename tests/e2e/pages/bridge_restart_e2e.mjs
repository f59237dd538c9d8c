// A tab that outlives its program, in a real browser against `corvane
// --headless`: stopped, the page says at once that Corvane isn't answering
// and its figures stop claiming to be live; started again on the same port
// (--ui-port), the old tab and its reload say it was restarted, and the new
// printed address pasted in brings them back as they were; started on a
// new port, the old tab says where the new address is and opens it.
//   node bridge_restart_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, pageLoaded, results, scratchFolder, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

// A loopback port held bound with SO_REUSEADDR and never listening, until
// this test ends: the system gives it to no other program between the
// starts, while the program, which binds the same way, listens there.
function holdPort() {
  const holder = spawn('/usr/bin/python3', ['-c', `
import ctypes, signal, socket
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
print("READY", s.getsockname()[1], flush=True)
while True:
    signal.pause()
`], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = new Promise((res, rej) => {
    let out = '';
    holder.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\d+)$/m); if (m) res(Number(m[1])); });
    holder.on('exit', () => rej(new Error('the port holder ended')));
  });
  return { holder, port };
}

const f = await scratchFolder('corvane-restart-e2e-', cmdBin);
f.cmd('settings_update', { patch: { language: 'en' } });
const held = holdPort();
const running = [];
let browser;

// Starts the program on `port` (0: one of the system's choice) and resolves
// to its printed address once it answers there.
async function start(port) {
  const s = startHeadless(corvaneBin, f.env, [corvaneBin, '--headless', '--ui-port', String(port)]);
  running.push(s.child);
  let out = '';
  s.child.stdout.on('data', (c) => { out += c; });
  const ended = new Promise((r) => s.child.on('exit', r));
  const address = await s.address;
  return { child: s.child, address, out: () => out, stop: async () => { s.child.kill('SIGTERM'); await ended; } };
}

const banner = (page) => page.locator('.connection-banner');
const bannerIn = async (page, state, timeout) => {
  await page.locator(`.connection-banner[data-state="${state}"]`).waitFor({ timeout });
  return (await banner(page).innerText()).replace(/\s+/g, ' ');
};
// What waits on the program gets a minute: a busy machine starts it slowly.
const SLOW = { timeout: 60_000 };
// A page that works: a command answers and the settings page shows.
async function works(page) {
  await banner(page).waitFor({ state: 'detached', ...SLOW });
  const s = await page.evaluate(() => window.corvaneBridge.invoke('settings_get'));
  assert.equal(s.language, 'en');
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.locator('#settings-general').waitFor(SLOW);
  await pageLoaded(page, SLOW);
}
async function paste(page, address) {
  await banner(page).getByLabel('New address').fill(address);
  await banner(page).getByRole('button', { name: 'Reopen' }).click();
}

try {
  const port = await held.port;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let first = await start(port);
  const open = async (address) => {
    const page = await context.newPage();
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('.sidebar'), undefined, SLOW);
    await pageLoaded(page, SLOW);
    return page;
  };
  const tab = await open(first.address);
  const other = await open(first.address);
  await tab.locator('.system-meter').waitFor(SLOW);

  await check('the address stands apart from the log: an empty line, what it is, the address alone, an empty line', async () => {
    const lines = first.out().split('\n');
    const at = lines.indexOf(`Corvane: ${first.address}`);
    assert.ok(at >= 2, first.out());
    assert.equal(lines[at - 2], '');
    assert.equal(lines[at - 1], 'Open Corvane in your browser at the address below. It changes at each start; --ui-port N keeps its port.');
    assert.equal(lines[at + 1], '');
  });

  await check('stopped: the page says Corvane isn\'t answering within 2 s, and its figures no longer claim to be live', async () => {
    await first.stop();
    const text = await bannerIn(tab, 'lost', 2000);
    assert.match(text, /Corvane isn't answering/);
    assert.match(text, /no longer live/);
    assert.equal(await tab.locator('.availability .pill').innerText(), 'Not answering');
    assert.equal(await tab.locator('.system-meter').evaluate((el) => getComputedStyle(el).opacity), '0.45');
    // a command says so too, at once
    const err = await tab.evaluate(() => window.corvaneBridge.invoke('settings_get').then(() => null, (e) => e.message));
    assert.equal(err, "Corvane isn't answering.");
  });

  await check('started again on the same port: the old tab and its reload say it was restarted; the pasted address brings the tab back as it was', async () => {
    await tab.evaluate(() => { window.location.hash = '#/calls'; });
    first = await start(port);
    assert.equal(new URL(first.address).port, String(port));
    let text = await bannerIn(tab, 'restarted', SLOW.timeout);
    assert.match(text, /Corvane was restarted/);
    assert.ok(text.includes(`Corvane: http://127.0.0.1:${port}/#t=…`), text);
    await tab.reload();
    text = await bannerIn(tab, 'restarted', SLOW.timeout);
    assert.match(text, /Corvane was restarted/);
    // an address that isn't this program's is refused in place
    await paste(tab, `http://127.0.0.1:${port}/#t=${'0'.repeat(64)}`);
    await banner(tab).locator('.row-error').waitFor(SLOW);
    await paste(tab, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    assert.equal(await tab.evaluate(() => window.location.hash), '#/calls');
    assert.ok(!tab.url().includes('t='), tab.url());
    await works(tab);
  });

  await check('the new address pasted into another old tab brings it back at once, with no press after it', async () => {
    await bannerIn(other, 'restarted', SLOW.timeout);
    await banner(other).getByLabel('New address').evaluate((field, address) => {
      const data = new DataTransfer();
      data.setData('text/plain', `${address}\n`);
      field.focus();
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, first.address);
    await works(other);
  });

  await check('started on a new port: the old tab says it may have been restarted and where the new address is, and opens it', async () => {
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    const moved = await start(0);
    assert.notEqual(new URL(moved.address).port, String(port));
    const text = await bannerIn(tab, 'lost', 2000);
    assert.match(text, /If Corvane was restarted, it printed a new address, which changes at each start/);
    assert.ok(text.includes(`Corvane: http://127.0.0.1:${port}/#t=…`), text);
    await paste(tab, moved.address);
    await tab.waitForURL((u) => u.port === new URL(moved.address).port, SLOW);
    await tab.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('.sidebar'), undefined, SLOW);
    await works(tab);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  for (const c of running) c.kill('SIGTERM');
  held.holder.kill('SIGKILL');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
