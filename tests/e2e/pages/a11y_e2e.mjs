// Accessibility of the interface in a real browser against `corvane
// --headless` on a seeded folder: axe-core on every page in the light and
// the dark theme (any serious or critical violation fails), menus and tab
// lists by keyboard, a language chosen in one tab reaching the program's
// other open tab, link buttons and icons as a person sees them, and a
// provider card after a failed key test, in the four languages.
//   node a11y_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, results, scratchFolder, startHeadless, within } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const requireHere = createRequire(join(resolve(modulesDir), 'package.json'));
const { chromium } = requireHere('playwright-core');
const AXE = readFileSync(requireHere.resolve('axe-core/axe.min.js'), 'utf8');
mkdirSync(screens, { recursive: true });

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-a11y-e2e-', cmdBin);
// Agents, calls with turns and after-call runs; a document, a folder in the
// trash; a Deepgram key whose test the fake refuses.
run(devBin, ['seed-calls', dataDir, '12']);
const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'list']).trim().split('\n')[0]).id;
const callId = cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 5 } }).items.find((c) => c.status !== 'live').id;
const docId = cmd('doc_create', { name: 'Orar', folder_id: null, content: '# Orar\n\nLuni–Vineri 9–18, sâmbătă 10–14.\n' }).id;
const prices = cmd('folder_create', { name: 'Prețuri', parent_id: null });
cmd('doc_create', { name: 'Tarife', folder_id: prices.id, content: '# Tarife\n\nTuns: 50 lei.\n' });
const gone = cmd('folder_create', { name: 'Vechi', parent_id: null });
cmd('knowledge_trash', { nodes: [{ kind: 'folder', id: gone.id }], mode: 'all' });
const deepgram = await startFake(work, 'deepgram', ['deepgram'], {}, [
  { method: 'GET', path: '/v1/projects', status: 401, json: { err_code: 'INVALID_AUTH', err_msg: 'Invalid credentials.' } },
]);
// OpenAI's fake accepts any key: the "Add provider" steps connect it.
const openai = await startFake(work, 'openai', ['openai'], {});
env.CORVANE_PROVIDER_BASES = JSON.stringify({ deepgram: deepgram.base, openai: openai.base });
// The file chooser's answers (backup export and import).
const dialogs = join(work, 'dialogs.txt');
writeFileSync(dialogs, '');
env.CORVANE_DIALOG_SCRIPT = dialogs;
const answerDialog = (path) => appendFileSync(dialogs, `${JSON.stringify(path)}\n`);
cmd('provider_set_key', { id: 'deepgram', key: 'dg0123456789abcdef0123456789', region: null });
cmd('settings_update', { patch: { language: 'en', theme: 'light' } });

// Every page, with what shows that it has loaded and, where a page has
// tabs of its own, the tab to choose.
const PAGES = [
  { name: 'dashboard', hash: '#/' },
  { name: 'agents', hash: '#/agents', ready: '.agent-card' },
  { name: 'agent-new', hash: '#/agents/new', ready: '.editor-tabs' },
  ...['general', 'tools', 'webhooks', 'after', 'advanced', 'privacy', 'stats'].map((tab) => ({
    name: `agent-${tab}`, hash: `#/agents/${agentId}${tab === 'general' ? '' : `?tab=${tab}`}`, ready: '.editor-tabs',
  })),
  { name: 'calls', hash: '#/calls', ready: '.page h1' },
  { name: 'call-detail', hash: `#/calls/${callId}`, ready: '.detail-side' },
  { name: 'numbers', hash: '#/numbers' },
  { name: 'knowledge', hash: '#/knowledge', ready: '.kn-tree' },
  { name: 'knowledge-trash', hash: '#/knowledge?v=trash', ready: '.kn-trash' },
  { name: 'knowledge-editor', hash: `#/knowledge?d=${docId}`, ready: 'textarea.kn-textarea' },
  ...['stt', 'llm', 'tts', 'embedding'].map((tab) => ({ name: `local-models-${tab}`, hash: '#/local-models', ready: '.model-tabs', tab })),
  { name: 'providers', hash: '#/providers', ready: '.provider-card' },
  { name: 'settings', hash: '#/settings', ready: '#settings-license' },
  { name: 'not-found', hash: '#/no-such-page' },
];

const SETTINGS_LABEL = { ro: 'Setări', en: 'Settings', it: 'Impostazioni', es: 'Ajustes' };
const TEST_FAILED = { ro: 'Testul cheii a eșuat', en: 'Key test failed', it: 'Test della chiave non riuscito', es: 'La prueba de la clave falló' };
const CONNECTED = { ro: 'Conectat', en: 'Connected', it: 'Collegato', es: 'Conectado' };

const { child, address } = startHeadless(corvaneBin, env);
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  const go = async (hash, ready = '.page h1') => {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.waitForSelector(ready);
    await page.waitForFunction(() => !document.querySelector('.page-loading, [aria-busy="true"]'));
  };
  const saveSettings = (patch) => page.evaluate((p) => window.corvaneBridge.invoke('settings_update', { patch: p }), patch);
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return { role: el?.getAttribute('role') ?? null, label: el?.querySelector('.menu-label')?.textContent ?? el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? null };
  });

  // axe's violations on the page as it is now, each with its line.
  const axeViolations = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    // A loader's answer may still be on its way: two quiet frames.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
    const violations = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`) }));
    });
    return violations.map((v) => ({ ...v, line: `${name}: ${v.id} (${v.impact}) ×${v.nodes.length}: ${v.nodes.slice(0, 3).join(' | ')}` }));
  };
  for (const theme of ['light', 'dark']) {
    await check(`axe: no serious or critical violation on any page in the ${theme} theme`, async () => {
      await saveSettings({ theme });
      await page.reload();
      await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
      const found = [];
      for (const p of PAGES) {
        await within(60_000, `${p.name}-${theme}`, (async () => {
          await go(p.hash, p.ready);
          if (p.tab) await page.locator(`[role="tab"][data-tab="${p.tab}"]`).click();
          for (const v of await axeViolations(`${p.name}-${theme}`)) {
            if (v.impact === 'serious' || v.impact === 'critical') found.push(v.line);
            else console.log(`# ${v.line}`);
          }
          await page.screenshot({ path: join(screens, `a11y-${p.name}-${theme}.png`) });
        })());
      }
      assert.deepEqual(found, []);
    });
  }
  await saveSettings({ theme: 'light' });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');

  await check('menus by keyboard: Enter opens with the first item focused, arrows move and wrap, Escape returns to the trigger', async () => {
    await go('#/agents', '.agent-card');
    const trigger = page.getByRole('button', { name: 'More options: blank agent or from a template' });
    await trigger.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="menu"]');
    assert.deepEqual(await focused(), { role: 'menuitem', label: 'Blank agent' });
    // the templates arrive after the menu opened
    await page.waitForFunction(() => document.querySelectorAll('[role="menuitem"]:not(:disabled)').length > 2);
    const enabled = await page.$$eval('[role="menuitem"]:not(:disabled) .menu-label', (els) => els.map((e) => e.textContent));
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused()).label, enabled[1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal((await focused()).label, enabled[enabled.length - 1]);
    await page.keyboard.press('Home');
    assert.equal((await focused()).label, 'Blank agent');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
    assert.equal((await focused()).label, 'More options: blank agent or from a template');

    const cardMenu = page.locator('.agent-card').first().locator('.menu-trigger');
    await cardMenu.focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('[role="menu"]');
    const items = await page.$$eval('[role="menuitem"]:not(:disabled) .menu-label', (els) => els.map((e) => e.textContent));
    assert.equal((await focused()).label, items[0]);
    await page.keyboard.press('End');
    assert.equal((await focused()).label, items[items.length - 1]);
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused()).label, items[0]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
    assert.equal(await cardMenu.evaluate((el) => el === document.activeElement), true);
  });

  await check('tab lists by keyboard: Right and Left choose the next and previous tab, wrapping; Home and End; Tab leaves the list', async () => {
    await go(`#/agents/${agentId}`, '.editor-tabs');
    const names = await page.$$eval('.editor-tabs [role="tab"]', (els) => els.map((e) => e.textContent.trim()));
    const chosen = () => page.$eval('.editor-tabs [role="tab"][aria-selected="true"]', (e) => [e.textContent.trim(), e === document.activeElement]);
    await page.locator('.editor-tabs [role="tab"][aria-selected="true"]').focus();
    assert.deepEqual(await chosen(), [names[0], true]);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await chosen(), [names[1], true]);
    assert.match(await page.evaluate(() => location.hash), /[?&]tab=tools\b/);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await chosen(), [names[names.length - 1], true]);
    await page.keyboard.press('Home');
    assert.deepEqual(await chosen(), [names[0], true]);
    await page.keyboard.press('End');
    assert.deepEqual(await chosen(), [names[names.length - 1], true]);
    await page.keyboard.press('Tab');
    assert.notEqual((await focused()).role, 'tab');
    // only the chosen tab is a Tab stop
    assert.deepEqual(await page.$$eval('.editor-tabs [role="tab"]', (els) => els.filter((e) => e.tabIndex === 0).length), 1);

    await go('#/local-models', '.model-tabs');
    await page.locator('.model-tabs [role="tab"][aria-selected="true"]').focus();
    const first = await page.$eval('.model-tabs [role="tab"][aria-selected="true"]', (e) => e.dataset.tab);
    await page.keyboard.press('ArrowRight');
    const next = await page.$eval('.model-tabs [role="tab"][aria-selected="true"]', (e) => [e.dataset.tab, e === document.activeElement]);
    assert.notEqual(next[0], first);
    assert.equal(next[1], true);
  });

  await check('a language chosen in one tab reaches the other open tab of the program', async () => {
    const other = await context.newPage();
    await other.goto(url);
    await other.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('nav a[href="#/settings"]'));
    await go('#/settings', '#settings-general');
    for (const lang of ['ro', 'it', 'es', 'en']) {
      await page.selectOption('#settings-general select >> nth=0', lang);
      await other.waitForFunction(([l, label]) => document.documentElement.lang === l
        && document.querySelector('nav a[href="#/settings"]')?.textContent.trim() === label, [lang, SETTINGS_LABEL[lang]]);
    }
    await other.close();
  });

  await check('link buttons are not underlined; the knowledge tree draws its icons, not emoji', async () => {
    for (const [hash, ready] of [['#/', '.page h1'], ['#/agents', '.agent-card']]) {
      await go(hash, ready);
      const decorations = await page.$$eval('a.button', (els) => els.map((e) => getComputedStyle(e).textDecorationLine));
      assert.ok(decorations.length > 0, `${hash}: no link buttons`);
      assert.deepEqual([...new Set(decorations)], ['none'], hash);
    }
    await go(`#/calls/${callId}`, '.breadcrumb a');
    assert.equal(await page.$eval('.breadcrumb a', (e) => getComputedStyle(e).textDecorationLine), 'underline');
    await go('#/knowledge', '.kn-tree');
    assert.equal(await page.locator('.kn-tree-trash svg').count(), 1);
    const text = await page.locator('.page').innerText();
    assert.ok(!/\p{Extended_Pictographic}/u.test(text), text);
  });

  await check('a key whose last test failed shows "Key test failed" beside it, not "Connected", in each language', async () => {
    for (const lang of ['ro', 'it', 'es', 'en']) {
      await saveSettings({ language: lang });
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await go('#/providers', '.provider-card[data-provider="deepgram"]');
      const card = page.locator('.provider-card[data-provider="deepgram"]');
      assert.equal(await card.locator('h2 .badge').innerText(), CONNECTED[lang]);
      await card.locator('.provider-foot button').last().click();
      await card.locator('.provider-test.tone-danger').waitFor();
      assert.equal(await card.locator('h2 .badge').innerText(), TEST_FAILED[lang]);
    }
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  deepgram.proc.kill('SIGTERM');
  openai.proc.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
