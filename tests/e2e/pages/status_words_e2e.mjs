// A stored status read in the interface language of the moment, in a real
// browser against `corvane --headless`: the local server fails at start-up
// on a port another program holds while the folder's language is Romanian;
// the page then changes language (no reload) and its "Webhooks & API" line
// follows in each language; after a reload the dashboard's checklist words
// it in the language then chosen.
//   node status_words_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, results, scratchFolder, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

// The port held by another program for the whole test.
const holder = createServer();
await new Promise((res) => holder.listen(0, '127.0.0.1', res));
const port = holder.address().port;

const BUSY = {
  ro: `Serverul local nu rulează: Portul ${port} este ocupat de altă aplicație. Alege alt port în Setări → Webhooks și API.`,
  en: `The local server isn't running: Port ${port} is in use by another app. Choose another port in Settings → Webhooks & API.`,
  it: `Il server locale non è attivo: La porta ${port} è occupata da un'altra app. Scegli un'altra porta in Impostazioni → Webhook e API.`,
  es: `El servidor local no funciona: El puerto ${port} está ocupado por otra app. Elige otro puerto en Ajustes → Webhooks y API.`,
};

const { work, env, cmd } = await scratchFolder('corvane-status-words-e2e-', cmdBin);
cmd('settings_update', { patch: { language: 'ro', server_port: port } });
const { child, address } = startHeadless(corvaneBin, env);
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'ro');
  const language = async (lang) => {
    await page.evaluate((l) => window.corvaneBridge.invoke('settings_update', { patch: { language: l } }), lang);
    await page.waitForFunction((l) => document.documentElement.lang === l, lang);
  };

  await check('the busy port on Settings → Webhooks & API follows each language change without a reload', async () => {
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    const line = page.locator('#settings-webhooks .server-status');
    await line.waitFor();
    assert.equal(await line.innerText(), BUSY.ro);
    for (const lang of ['it', 'es', 'en', 'ro']) {
      await language(lang);
      try {
        await page.waitForFunction((want) => document.querySelector('#settings-webhooks .server-status')?.textContent === want, BUSY[lang], { timeout: 10_000 });
      } catch {
        throw new Error(`${lang}: the line says ${JSON.stringify(await line.innerText())}`);
      }
    }
  });

  await check('after a reload the dashboard checklist words the busy port in Italian', async () => {
    await language('it');
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    await page.evaluate(() => { window.location.hash = '#/'; });
    const line = page.locator('.waiting-card .status-line', { hasText: `La porta ${port}` });
    await line.waitFor();
    assert.equal(await line.innerText(), BUSY.it);
    // The status as the page's command reads it: worded now, its phrase beside it.
    const status = await page.evaluate(() => window.corvaneBridge.invoke('server_status', {}));
    assert.deepEqual(status.error_phrase, { code: 'server.port_in_use', args: [String(port)] });
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  holder.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
