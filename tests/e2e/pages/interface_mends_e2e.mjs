// What a new user saw go wrong, in a real browser against `corvane
// --headless`: the side bar's system meter, the status line after a port
// change (the first port held by another program), and the words for the
// file store of secrets that the test folders use.
//   node interface_mends_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <screens folder>
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, openSettings, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { freePort } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const f = await scratchFolder('corvane-interface-mends-e2e-', cmdBin);
// Another program holds the port of the settings: the first start fails.
const held = await freePort();
const holder = createServer();
await new Promise((r) => holder.listen(held, '127.0.0.1', r));
f.cmd('settings_update', { patch: { server_port: held } });

const programs = [];
let browser;
try {
  const started = startHeadless(corvaneBin, f.env);
  programs.push(started.child);
  const url = await started.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined);

  await check('the side bar meter shows the processor, its usage, the memory and the free disk', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const meter = page.locator('.system-meter');
    await meter.waitFor({ timeout: 20_000 });
    const stats = f.cmd('system_stats');
    assert.ok(stats.cpu.brand, 'the machine names its processor');
    assert.equal(await meter.locator('.system-name').innerText(), stats.cpu.brand);
    const rows = await meter.locator('.system-row').allInnerTexts();
    assert.match(rows[0], /^CPU\s+\d+%$/);
    const ram = rows[1].match(/^RAM\s+([\d.,]+ \w+) \/ (\d+ \w+)$/);
    assert.ok(ram, rows[1]);
    assert.notEqual(ram[1], '0 B');
    assert.notEqual(ram[2], '0 B');
    const disk = rows[2].match(/^Free disk ([\d.,]+ \w+)$/);
    assert.ok(disk && disk[1] !== '0 B', rows[2]);
  });

  await check('after a port change the status line follows the server to the new port, without a reload', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const section = await openSettings(page, 'webhooks');
    const port = await freePort();
    await section.getByLabel('Local server port').fill(String(port));
    await section.getByLabel('Local server port').press('Enter');
    await section.locator('.server-status', { hasText: `The local server is running at http://127.0.0.1:${port}` }).waitFor({ timeout: 20_000 });
    // The running program's own status (corvane-cmd would answer for its
    // own process), and the server answering on the new port.
    assert.equal((await page.evaluate(() => window.corvaneBridge.invoke('server_status'))).running, true);
    const health = await (await fetch(`http://127.0.0.1:${port}/health`)).json();
    assert.equal(health.ok, true);
  });

  await check('with the file store the secret texts say so, in the four languages, naming its folder', async () => {
    const info = f.cmd('app_info');
    assert.equal(info.secret_store, 'file');
    assert.equal(info.secret_store_folder, join(f.work, 'secrets.json'));
    const folder = info.secret_store_folder;
    const texts = {
      ro: `Cheile sunt păstrate necriptat în fișierele de chei din ${folder}, nu în portofelul de chei al sistemului: oricine poate citi dosarul le poate citi`,
      en: `Keys are kept unencrypted in the key files in ${folder}, not in the system keyring: anyone who can read that folder can read them`,
      it: `Le chiavi sono conservate non cifrate nei file delle chiavi in ${folder}, non nel portachiavi di sistema: chi può leggere quella cartella può leggerle`,
      es: `Las claves se guardan sin cifrar en los archivos de claves de ${folder}, no en el llavero del sistema: quien pueda leer esa carpeta puede leerlas`,
    };
    await pageCheck(page, 'providers-file-store', async (p, lang) => {
      await p.evaluate(() => { window.location.hash = '#/providers'; });
      await p.locator('.page-subtitle', { hasText: texts[lang] }).waitFor({ timeout: 20_000 });
    });
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (browser) await browser.close();
  for (const child of programs) child.kill('SIGTERM');
  holder.close();
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
