// End to end through a real browser: headless Chromium (Debian's, driven by
// playwright-core) opens the address `corvane --headless` prints, loads the
// built-in test page from the asset table, calls commands over the bridge
// and sees the event a settings change sends.
//   node bridge_e2e.mjs <corvane binary> <folder holding node_modules>
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, results, startHeadless } from './harness.mjs';

const [corvaneBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

function startCorvane(dataDir) {
  return startHeadless(corvaneBin, headlessEnv(dataDir));
}

const dataDir = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
const { child, address } = startCorvane(dataDir);
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await browser.newPage();
  await page.goto(url);

  await check('the test page comes from the asset table with the bridge in place', async () => {
    await page.waitForFunction(() => window.corvaneBridge !== undefined);
    assert.equal(await page.title(), 'Corvane');
    // The token left the visible address once the page took it.
    assert.ok(!page.url().includes('t='), page.url());
  });

  await check('settings_get answers the settings record', async () => {
    const s = await page.evaluate(() => window.corvaneBridge.invoke('settings_get'));
    assert.equal(typeof s.server_port, 'number');
    assert.equal(typeof s.keep_in_tray, 'boolean');
  });

  await check('settings_update answers the saved record and sends data:changed', async () => {
    const { saved, event } = await page.evaluate(async () => {
      const bridge = window.corvaneBridge;
      const event = new Promise((resolve) => {
        const stop = bridge.listen('data:changed', (payload) => { stop(); resolve(payload); });
      });
      const saved = await bridge.invoke('settings_update', { patch: { mask_numbers: true } });
      return { saved, event: await Promise.race([event, new Promise((r) => setTimeout(() => r('no event'), 5000))]) };
    });
    assert.equal(saved.mask_numbers, true);
    assert.equal(event && event.entity, 'settings', JSON.stringify(event));
    const again = await page.evaluate(() => window.corvaneBridge.invoke('settings_get'));
    assert.equal(again.mask_numbers, true);
  });

  await check('a bad patch answers the error record', async () => {
    const err = await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { server_port: 'x' } })
      .then(() => null, (e) => e));
    assert.ok(err && typeof err.code === 'string' && typeof err.message === 'string', JSON.stringify(err));
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
