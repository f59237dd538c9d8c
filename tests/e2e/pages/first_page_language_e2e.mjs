// The first page of a fresh browser profile, in a real browser against
// `corvane --headless` on a fresh data folder whose first start takes English
// from the browser: every text the document ever shows is recorded from its
// start (a MutationObserver installed before any page script), and none is
// Romanian; the local voice names the core words follow a change to Italian.
//   node first_page_language_e2e.mjs <corvane> <folder holding node_modules>
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, results, startHeadless } from '../harness.mjs';

const [corvaneBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

const work = mkdtempSync(join(tmpdir(), 'corvane-first-page-e2e-'));
const dataDir = join(work, 'data');
mkdirSync(dataDir);
const env = { ...headlessEnv(dataDir), CORVANE_SECRET_STORE: `file:${join(work, 'secrets')}`, HOME: work };

// Records every text node, title, label and placeholder the document gets,
// from before the first script runs.
function recordTexts() {
  window.__texts = [];
  const keep = (text) => {
    const s = (text ?? '').trim();
    if (s) window.__texts.push(s);
  };
  const walk = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return keep(node.textContent);
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    for (const a of ['title', 'aria-label', 'placeholder']) keep(node.getAttribute(a));
    node.childNodes.forEach(walk);
  };
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'characterData') keep(c.target.textContent);
      else if (c.type === 'attributes') keep(c.target.getAttribute(c.attributeName));
      else c.addedNodes.forEach(walk);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['title', 'aria-label', 'placeholder'] });
}

// Romanian's own letters, and words of its interface without them.
const ROMANIAN = /[ăâîșțĂÂÎȘȚ]|\b(Agenți|Furnizori|Setări|Numere|Sistem|Modele locale|Panou live)\b/;

const procs = [];
let browser;
try {
  const started = startHeadless(corvaneBin, env);
  procs.push(started.child);
  const url = await started.address;
  const token = new URL(url).hash.replace(/^#t=/, '');
  const origin = new URL(url).origin;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  // A fresh profile opening `route` first; the token reaches the page's
  // session as the address would bring it.
  const fresh = async (route) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
    await context.addInitScript(recordTexts);
    await context.addInitScript((t) => sessionStorage.setItem('corvane.t', t), token);
    const page = await context.newPage();
    await page.goto(route ? `${origin}/#${route}` : url);
    return page;
  };
  const romanianSeen = (page) => page.evaluate((re) => window.__texts.filter((s) => new RegExp(re).test(s)), ROMANIAN.source);

  await check('a fresh profile on the first start: the dashboard never shows Romanian, from the document\'s start', async () => {
    const page = await fresh(null);
    await page.locator('.page-header h1', { hasText: 'Live dashboard' }).waitFor();
    await page.locator('.availability .pill').waitFor();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(await romanianSeen(page), []);
    assert.ok((await page.evaluate(() => window.__texts.length)) > 20);
    await page.context().close();
  });

  await check('a fresh profile opening Local models: the voices in English, then in Italian after the change', async () => {
    const page = await fresh('/local-models');
    await page.locator('.local-models-page [data-tab="tts"]').click();
    const mihai = page.locator('.local-models-page', { hasText: 'Mihai (Romanian)' });
    await mihai.waitFor();
    assert.deepEqual(await romanianSeen(page), []);
    // Saved elsewhere (as another window would), the page follows.
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'it' } }));
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    await page.locator('.local-models-page', { hasText: 'Mihai (rumeno)' }).waitFor({ timeout: 15_000 });
    assert.equal(await page.getByText('Mihai (Romanian)').count(), 0);
    await page.context().close();
  });
} finally {
  await browser?.close();
  for (const p of procs) p.kill('SIGTERM');
}
console.log(`${results.passed} passed, ${results.failed} failed`);
if (results.failed === 0) rmSync(work, { recursive: true, force: true });
process.exit(results.failed ? 1 : 0);
