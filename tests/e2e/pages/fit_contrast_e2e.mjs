// What a person sees on a real page against `corvane --headless` on a
// seeded folder: a hovered call row keeps its badges readable in the dark
// theme (axe over the row, pointer on it, for each badge tone), and texts
// that must show whole do so at 1280×800 in the four languages: "Add
// provider" on one line inside its button, the options of the "How the
// call opens" select and of a Pricing rate row's selects, the hints of its
// fields (with no error on a row just added), and the Calls search
// placeholder.
//   node fit_contrast_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules>
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import { axeSource, axeViolations } from '../axe.mjs';
import { check, openSettings, results, scratchFolder, startInterface } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const AXE = axeSource(modulesDir);
const LANGS = ['ro', 'en', 'it', 'es'];
const OPENING_LABEL = { ro: 'Cum se deschide apelul', en: 'How the call opens', it: 'Come si apre la chiamata', es: 'Cómo se abre la llamada' };

const f = await scratchFolder('corvane-fit-contrast-e2e-', cmdBin);
f.run(devBin, ['seed-calls', f.dataDir, '60']);
// The newest calls (the top of the list) carry a badge of each tone: a
// call that ended in an error (danger), one resolved with its goal partly
// met (warning), one transferred (accent), one resolved (success).
const newest = "(SELECT id FROM calls WHERE status != 'live' AND source NOT LIKE 'test%' ORDER BY started_at DESC LIMIT 1 OFFSET %d)";
const tone = (offset, status, outcome) => `UPDATE calls SET status = '${status}', outcome = ${outcome ? `'${outcome}'` : 'NULL'} WHERE id = ${newest.replace('%d', offset)};`;
f.run('/usr/bin/sqlite3', [join(f.dataDir, 'corvane.sqlite'),
  tone(0, 'error') + tone(1, 'resolved', 'partial') + tone(2, 'transferred') + tone(3, 'resolved', 'achieved')]);
const agentId = JSON.parse(f.run(devBin, ['agents', f.dataDir, 'list']).trim().split('\n')[0]).id;
// A stored key: Cloud providers shows its cards and "Add provider" in the header.
f.cmd('provider_set_key', { id: 'deepgram', key: 'dg0123456789abcdef0123456789', region: null });
f.cmd('settings_update', { patch: { language: 'en', theme: 'light' } });

let ui;
try {
  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, pageErrors } = ui;
  const saveSettings = (patch) => page.evaluate((p) => window.corvaneBridge.invoke('settings_update', { patch: p }), patch);
  const go = async (hash, ready) => {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.waitForSelector(ready);
    await page.waitForFunction(() => !document.querySelector('.page-loading, [aria-busy="true"]'));
  };

  await check('dark theme: axe finds nothing on a hovered call row, for every badge tone the rows show', async () => {
    await saveSettings({ theme: 'dark', language: 'en' });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    // The list of calls (not of people), each row with its call's badge.
    await page.evaluate(() => localStorage.setItem('corvane.calls.view', 'calls'));
    await page.reload();
    await go('#/calls', 'tr.call-row');
    const tones = await page.$$eval('tr.call-row', (rows) => {
      const first = {};
      rows.forEach((row, i) => {
        for (const b of row.querySelectorAll('.badge')) {
          const tone = [...b.classList].find((c) => c.startsWith('badge-'))?.slice(6) ?? 'plain';
          if (!(tone in first)) first[tone] = i;
        }
      });
      return first;
    });
    for (const tone of ['accent', 'danger', 'success', 'warning']) assert.ok(tone in tones, `a row with a ${tone} badge: ${JSON.stringify(tones)}`);
    const found = [];
    for (const [tone, index] of Object.entries(tones)) {
      const row = page.locator('tr.call-row').nth(index);
      await row.scrollIntoViewIfNeeded();
      await row.hover();
      await page.waitForFunction((i) => document.querySelectorAll('tr.call-row')[i].matches(':hover'), index);
      await page.evaluate((i) => document.querySelectorAll('tr.call-row')[i].setAttribute('data-e2e-hovered', ''), index);
      for (const v of await axeViolations(page, AXE, `calls-row-${tone}-dark`, 'tr[data-e2e-hovered]')) found.push(v.line);
      await page.evaluate(() => document.querySelector('tr[data-e2e-hovered]')?.removeAttribute('data-e2e-hovered'));
    }
    assert.deepEqual(found, []);
    await saveSettings({ theme: 'light' });
    await page.mouse.move(0, 0);
  });

  // What does not show whole inside its box: a button's text on more than
  // one line or past its edges, a select narrower than its widest option
  // (a copy of it at its natural width), an input's placeholder wider than
  // its text area.
  const cut = (selector) => page.$$eval(selector, (els) => els.flatMap((el) => {
    const label = el.getAttribute('aria-label') ?? el.labels?.[0]?.querySelector('.visually-hidden, .row-label')?.textContent ?? el.labels?.[0]?.textContent ?? el.textContent.trim();
    const name = `${el.tagName.toLowerCase()} “${label}”`;
    if (el.tagName === 'BUTTON') {
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
      const over = el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight;
      return lines.size > 1 || over ? [`${name}: ${lines.size} lines, ${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight}`] : [];
    }
    if (el.tagName === 'SELECT') {
      const copy = el.cloneNode(true);
      Object.assign(copy.style, { width: 'auto', minWidth: '0', maxWidth: 'none', position: 'absolute', visibility: 'hidden' });
      el.parentElement.appendChild(copy);
      const natural = copy.offsetWidth;
      copy.remove();
      return natural > el.offsetWidth ? [`${name}: ${el.offsetWidth}px for options needing ${natural}px`] : [];
    }
    const style = getComputedStyle(el);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = style.font;
    const need = ctx.measureText(el.placeholder).width;
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return need > room ? [`${name}: placeholder “${el.placeholder}” needs ${Math.ceil(need)}px in ${room}px`] : [];
  }));

  await check('at 1280×800, in every language: "Add provider", the opening select, the rate row\'s selects and hints and the Calls search show their whole text', async () => {
    const found = [];
    for (const lang of LANGS) {
      await saveSettings({ language: lang });
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.evaluate(() => document.fonts.ready);
      await go('#/providers', '.providers-page .header-actions .button-primary');
      found.push(...(await cut('.providers-page .header-actions .button-primary')).map((x) => `${lang} providers: ${x}`));
      await go(`#/agents/${agentId}`, '.editor-tabs');
      const opening = await page.getByLabel(OPENING_LABEL[lang], { exact: true }).getAttribute('id');
      found.push(...(await cut(`[id="${opening}"]`)).map((x) => `${lang} editor: ${x}`));
      await go('#/calls', '.calls-filters input[type="search"]');
      found.push(...(await cut('.calls-filters input[type="search"]')).map((x) => `${lang} calls: ${x}`));
      const pricing = await openSettings(page, 'pricing');
      if (!(await pricing.locator('.rate-row').count())) await pricing.locator('.row:has(.button-primary) .button:not(.button-primary)').click();
      await pricing.locator('.rate-row select').first().waitFor();
      found.push(...(await cut('#settings-pricing .rate-row select, #settings-pricing .rate-row input[placeholder]')).map((x) => `${lang} pricing: ${x}`));
      // A row just added is not a mistake yet.
      if (await pricing.locator('.row-error').count()) found.push(`${lang} pricing: a row just added shows “${await pricing.locator('.row-error').innerText()}”`);
    }
    await saveSettings({ language: 'en' });
    assert.deepEqual(found, []);
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (ui) await ui.close();
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
