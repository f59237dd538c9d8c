// The real interface in a real browser: `corvane --headless` on a fresh data
// folder, Debian's Chromium (driven by playwright-core) at 1280×800.
//   node interface_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <screenshot path>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, pageLoaded, results, startHeadless, untilAnswered } from './harness.mjs';

const [corvaneBin, cmdBin, modulesDir, screenshotPath] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

const dataDir = mkdtempSync(join(tmpdir(), 'corvane-ui-e2e-'));
// No keychain without a desktop session: keys go to a file, as on the
// other page tests (the providers page lists them).
const env = { ...headlessEnv(dataDir), CORVANE_SECRET_STORE: `file:${join(dataDir, 'secrets.json')}` };

function corvaneCmd(...args) {
  return JSON.parse(execFileSync(cmdBin, ['--data-dir', dataDir, ...args], { env, encoding: 'utf8' }));
}

function startCorvane() {
  return startHeadless(corvaneBin, env);
}

const SETTINGS_LABEL = { ro: 'Setări', en: 'Settings', it: 'Impostazioni', es: 'Ajustes' };

// The settings as the page's own bridge answers them.
const bridgeSettings = (page) => page.evaluate(() => window.corvaneBridge.invoke('settings_get', {}));

// The stored settings a first start finds: English, dark.
corvaneCmd('settings_update', JSON.stringify({ patch: { language: 'en', theme: 'dark' } }));
const { child, address } = startCorvane();
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  // An Italian browser: with nothing stored in it, the page starts in its
  // language.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'it-IT' });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // What the page shows before the settings arrive.
  await page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      window.__firstPaint = { lang: document.documentElement.lang, theme: document.documentElement.dataset.theme };
    });
  });
  await page.goto(url);

  await check('light and the browser\'s language first, then the stored settings', async () => {
    await page.waitForFunction(() => window.__firstPaint !== undefined);
    assert.deepEqual(await page.evaluate(() => window.__firstPaint), { lang: 'it', theme: 'light' });
    await page.waitForFunction(() => document.documentElement.lang === 'en' && document.documentElement.dataset.theme === 'dark');
    await page.waitForSelector('.page h1');
  });

  await check('each navigation link opens a page without a failure', async () => {
    const links = await page.$$eval('nav a[href^="#/"]', (as) => as.map((a) => a.getAttribute('href')));
    assert.ok(links.length >= 1, JSON.stringify(links));
    for (const href of [...links, '#/']) {
      await page.evaluate((h) => { window.location.hash = h; }, href);
      await page.waitForSelector('.page h1');
      await pageLoaded(page);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(!text.includes('Page not found'), `${href}: not found`);
      assert.ok(!text.includes('coming_soon'), `${href}: coming_soon`);
      assert.equal(await page.$$eval('.toast-error, .load-error', (els) => els.length), 0, `${href}: error notice`);
    }
    assert.equal(await page.evaluate(() => window.location.hash), '#/');
    assert.deepEqual(pageErrors, []);
  });

  await check('the language switches between ro, en, it and es', async () => {
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    for (const lang of ['ro', 'it', 'es', 'en']) {
      await page.selectOption('#settings-general select >> nth=0', lang);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.waitForFunction((label) => {
        const a = document.querySelector('nav a[href="#/settings"]');
        return a !== null && a.textContent.trim() === label;
      }, SETTINGS_LABEL[lang]);
      assert.equal((await bridgeSettings(page)).language, lang);
    }
  });

  await check('a switch and the retention are kept across a reload and agree with corvane-cmd', async () => {
    const mask = page.getByRole('switch', { name: 'Hide numbers in history' });
    assert.equal(await mask.isChecked(), false);
    await mask.click();
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.mask_numbers === true));
    const retention = page.getByLabel('Keep recordings and transcripts');
    await retention.selectOption('90');
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.retention_days === 90));
    await page.reload();
    await page.waitForSelector('#settings-privacy');
    assert.equal(await page.getByRole('switch', { name: 'Hide numbers in history' }).isChecked(), true);
    assert.equal(await page.getByLabel('Keep recordings and transcripts').inputValue(), '90');
    const stored = corvaneCmd('settings_get');
    assert.equal(stored.mask_numbers, true);
    assert.equal(stored.retention_days, 90);
  });

  await check('inline script, inline handlers and string timers do not run', async () => {
    const outcome = await page.evaluate(async () => {
      let violations = 0;
      document.addEventListener('securitypolicyviolation', () => { violations++; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const div = document.createElement('div');
      div.setAttribute('onclick', 'window.__handlerRan = true;');
      document.body.appendChild(div);
      div.click();
      try { setTimeout('window.__timerRan = true;', 0); } catch { /* refused outright */ }
      // A function timer queued after the string one: once it ran, the string
      // one would have run too.
      await new Promise((r) => setTimeout(r, 0));
      return { inline: !!window.__inlineRan, handler: !!window.__handlerRan, timer: !!window.__timerRan, violations };
    });
    assert.deepEqual({ ...outcome, violations: outcome.violations > 0 }, { inline: false, handler: false, timer: false, violations: true });
  });

  await check('every input is labelled and Tab reaches every enabled control', async () => {
    const unlabelled = await page.$$eval('input, select, textarea', (els) =>
      els.filter((el) => el.labels.length === 0 && !el.getAttribute('aria-label')).map((el) => el.outerHTML));
    assert.deepEqual(unlabelled, []);
    const total = await page.evaluate(() => {
      const controls = Array.from(document.querySelectorAll('a[href], button, input, select, textarea'))
        .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
      controls.forEach((el, i) => el.setAttribute('data-e2e-tab', String(i)));
      document.activeElement?.blur?.();
      return controls.length;
    });
    const reached = new Set();
    for (let i = 0; i < total + 10; i++) {
      await page.keyboard.press('Tab');
      const id = await page.evaluate(() => document.activeElement?.getAttribute('data-e2e-tab') ?? null);
      if (id !== null) reached.add(id);
    }
    const missed = await page.evaluate((seen) => Array.from(document.querySelectorAll('[data-e2e-tab]'))
      .filter((el) => !seen.includes(el.getAttribute('data-e2e-tab'))).map((el) => el.outerHTML.slice(0, 120)), [...reached]);
    assert.deepEqual(missed, []);
  });

  await check('shell commands over /ipc pass the grant and the opener scope', async () => {
    const errors = await page.evaluate(async () => {
      const fail = (p) => p.then(() => null, (e) => e);
      return {
        close: await fail(window.corvaneBridge.invoke('plugin:window|close', { label: 'main' })),
        file: await fail(window.corvaneBridge.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd', with: null })),
        drag: await window.corvaneBridge.invoke('plugin:window|start_dragging', { label: 'main' }),
      };
    });
    assert.deepEqual(errors.close, { code: 'internal', message: 'Command plugin:window|close not allowed by ACL' });
    assert.deepEqual(errors.file, { code: 'internal', message: 'Not allowed to open url file:///etc/passwd' });
    assert.equal(errors.drag, null);
  });

  await check('screenshot of the settings page', async () => {
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    await page.waitForSelector('#settings-general');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: screenshotPath });
    assert.deepEqual(pageErrors, []);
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
