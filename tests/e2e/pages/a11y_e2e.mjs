// Accessibility of the interface in a real browser against `corvane
// --headless` on a seeded folder: axe-core on every page in the light and
// the dark theme (any serious or critical violation fails) and on every
// menu, dialog, popover and panel in English and Italian (any violation
// fails), menus and tab lists by keyboard, where focus goes after each step
// that redraws what had it, a language chosen in one tab reaching the
// program's other open tab, link buttons and icons as a person sees them,
// and a provider card after a failed key test, in the four languages.
//   node a11y_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { axeSource, axeViolations as axeViolationsOf } from '../axe.mjs';
import { CHROMIUM, FLAGS, check, menuOpenAndStill, openMenuOf, pageLoaded, results, scratchFolder, startHeadless, within } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const requireHere = createRequire(join(resolve(modulesDir), 'package.json'));
const { chromium } = requireHere('playwright-core');
const AXE = axeSource(modulesDir);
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
const NOT_TESTED = { ro: 'Netestat', en: 'Not tested', it: 'Non testato', es: 'Sin probar' };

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
    await pageLoaded(page);
  };
  const saveSettings = (patch) => page.evaluate((p) => window.corvaneBridge.invoke('settings_update', { patch: p }), patch);
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return { role: el?.getAttribute('role') ?? null, label: el?.querySelector('.menu-label')?.textContent ?? el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? null };
  });

  // axe's violations on the page as it is now, each with its line.
  const axeViolations = (name) => axeViolationsOf(page, AXE, name);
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

  // Violations of any impact on the page as it is now, one line each.
  const axeLines = async (name) => (await axeViolations(name)).map((v) => v.line);
  const dialogShown = () => page.waitForSelector('[role="dialog"]');
  const menuShown = () => menuOpenAndStill(page);
  const openMenu = (trigger) => openMenuOf(page, trigger);
  const menuItem = (i) => page.locator('[role="menu"] [role="menuitem"]').nth(i);
  const LABELS = {
    en: { insert: 'Insert', howItLooks: 'How it looks now', help: 'Variables and blocks', httpTool: '+ HTTP tool', addServer: 'MCP server', addRate: 'Add rate' },
    it: { insert: 'Inserisci', howItLooks: 'Come appare ora', help: 'Variabili e blocchi', httpTool: '+ Strumento HTTP', addServer: 'Server MCP', addRate: 'Aggiungi tariffa' },
  };
  const docRow = () => page.locator('.kn-row', { hasText: 'Orar' }).first();
  let bundleNo = 0;
  // Every menu, dialog, popover and panel, each opened on its page.
  const OVERLAYS = [
    { name: 'calls-row-menu', hash: '#/calls', ready: '.call-row', open: () => openMenu(page.locator('.call-row .col-menu .menu-trigger').first()) },
    { name: 'calls-cleanup-menu', hash: '#/calls', ready: '.call-row', open: () => openMenu(page.locator('.menu-trigger:has(.menu-trigger-text)')) },
    { name: 'calls-delete-dialog', hash: '#/calls', ready: '.call-row', open: async () => {
      await openMenu(page.locator('.call-row .col-menu .menu-trigger').last());
      await page.locator('[role="menu"] [role="menuitem"].danger').click();
      await dialogShown();
    } },
    { name: 'agent-card-menu', hash: '#/agents', ready: '.agent-card', open: () => openMenu(page.locator('.agent-card .menu-trigger').first()) },
    { name: 'new-agent-menu', hash: '#/agents', ready: '.agent-card', open: () => openMenu(page.locator('.page-header .menu-trigger').first()) },
    { name: 'editor-menu', hash: `#/agents/${agentId}`, ready: '.editor-tabs', open: () => openMenu(page.locator('.page-header .menu-trigger').first()) },
    { name: 'editor-insert-menu', hash: `#/agents/${agentId}`, ready: '.editor-tabs', open: (l) => openMenu(page.locator('.menu-trigger', { hasText: l.insert }).first()) },
    { name: 'editor-preview-dialog', hash: `#/agents/${agentId}`, ready: '.editor-tabs', open: async (l) => {
      await page.getByRole('button', { name: l.howItLooks }).click();
      await page.waitForSelector('[data-testid="preview-result"]');
    } },
    // Its body scrolls: a keyboard user reaches it to scroll it.
    { name: 'editor-help-dialog', hash: `#/agents/${agentId}`, ready: '.editor-tabs', open: async (l) => {
      await page.getByRole('button', { name: l.help, exact: true }).click();
      await page.waitForSelector('[role="dialog"] .help-body');
    } },
    { name: 'editor-voice-panel', hash: `#/agents/${agentId}`, ready: '.test-panel', open: () => page.waitForSelector('.test-panel [role="tab"]') },
    { name: 'editor-add-tool-dialog', hash: `#/agents/${agentId}?tab=tools`, ready: '.tool-add', open: async (l) => {
      await page.locator('.tool-add button', { hasText: l.httpTool }).click();
      await dialogShown();
    } },
    { name: 'knowledge-row-menu', hash: '#/knowledge', ready: '.kn-row', open: () => openMenu(docRow().locator('.menu-trigger')) },
    { name: 'knowledge-add-menu', hash: '#/knowledge', ready: '.kn-row', open: () => openMenu(page.locator('.page-header .menu-trigger').last()) },
    { name: 'knowledge-link-dialog', hash: '#/knowledge', ready: '.kn-row', open: async () => {
      await openMenu(page.locator('.page-header .menu-trigger').last());
      await menuItem(1).click();
      await dialogShown();
    } },
    { name: 'knowledge-details-dialog', hash: '#/knowledge', ready: '.kn-row', open: async () => {
      await openMenu(docRow().locator('.menu-trigger'));
      await menuItem(1).click();
      await dialogShown();
    } },
    { name: 'knowledge-move-dialog', hash: '#/knowledge', ready: '.kn-row', open: async () => {
      await openMenu(docRow().locator('.menu-trigger'));
      await menuItem(2).click();
      await page.waitForSelector('[role="dialog"] [role="listbox"]');
    } },
    { name: 'providers-change-key', hash: '#/providers', ready: '.provider-card[data-provider="deepgram"]', open: async () => {
      await page.locator('.provider-card[data-provider="deepgram"] .key-row button').first().click();
      await page.waitForSelector('.provider-card[data-provider="deepgram"] form');
    } },
    { name: 'providers-delete-key-dialog', hash: '#/providers', ready: '.provider-card[data-provider="deepgram"]', open: async () => {
      await page.locator('.provider-card[data-provider="deepgram"] .key-row button').nth(1).click();
      await dialogShown();
    } },
    { name: 'numbers-twilio-dialog', hash: '#/numbers', ready: 'button.add-connection, .numbers-empty button', open: async () => {
      await page.locator('button.add-connection, .numbers-empty button').first().click();
      await page.locator('[data-choice="twilio"]').click();
      await page.waitForSelector('[role="dialog"] input');
    } },
    { name: 'numbers-sip-dialog', hash: '#/numbers', ready: 'button.add-connection, .numbers-empty button', open: async () => {
      await page.locator('button.add-connection, .numbers-empty button').first().click();
      await page.locator('[data-choice="trunk"]').click();
      await page.waitForSelector('[role="dialog"] input');
    } },
    { name: 'settings-mcp-dialog', hash: '#/settings', ready: '#settings-mcp', open: async (l) => {
      await page.locator('#settings-mcp button', { hasText: l.addServer }).first().click();
      await dialogShown();
    } },
    { name: 'settings-pricing-row', hash: '#/settings', ready: '#settings-pricing', open: async (l) => {
      await page.locator('#settings-pricing button', { hasText: l.addRate }).click();
      await page.locator('#settings-pricing .rate-row').last().scrollIntoViewIfNeeded();
    } },
    { name: 'availability-popover', hash: '#/', ready: '.availability button', open: async () => {
      await page.locator('.availability button').first().click();
      await page.waitForSelector('.availability-panel');
    } },
    // The bundle is written in the language of the moment, so that merging
    // it back leaves the language as it is.
    { name: 'settings-import-preview-dialog', hash: '#/settings', ready: '#settings-transfer', open: async () => {
      const bundle = join(work, `self-${++bundleNo}.corvane`);
      await page.evaluate((path) => window.corvaneBridge.invoke('transfer_export', { path, options: { with_secrets: false, password: null, with_calls: false, with_recordings: false } }), bundle);
      answerDialog(bundle);
      await page.locator('[data-testid="settings-transfer-import"] button').first().click();
      await page.waitForSelector('[data-testid="settings-transfer-preview"]', { timeout: 60_000 });
    } },
    { name: 'settings-import-result-dialog', open: async () => {
      await page.locator('[data-testid="settings-transfer-preview"] input[type="radio"]').nth(1).check();
      // The folder has numbers: the import runs once asked who answers them.
      await page.locator('[data-testid="settings-transfer-phone"] input[type="radio"]').nth(1).check();
      await page.locator('[role="dialog"] .dialog-foot .button-primary').click();
      await page.waitForSelector('[data-testid="settings-transfer-result"]', { timeout: 120_000 });
    } },
  ];

  await check('axe: no violation of any impact on any page, menu, dialog, popover or panel, in English and Italian', async () => {
    const found = [];
    for (const lang of ['en', 'it']) {
      await saveSettings({ language: lang });
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      for (const p of PAGES) {
        await within(60_000, `${p.name}-${lang}`, (async () => {
          await go(p.hash, p.ready);
          if (p.tab) await page.locator(`[role="tab"][data-tab="${p.tab}"]`).click();
          found.push(...(await axeLines(`${p.name}-${lang}`)));
        })());
      }
      for (const o of OVERLAYS) {
        await within(150_000, `${o.name}-${lang}`, (async () => {
          if (o.hash) {
            // from another page, so that what the last step opened is gone
            await go('#/no-such-page');
            await go(o.hash, o.ready);
          }
          // A notice the page keeps until closed (a notification the
          // browser couldn't show, such as "not taking calls" on this
          // folder) may lie over what opens the overlay: closed first.
          await page.$$eval('.toast .toast-close', (els) => els.forEach((el) => el.click()));
          await o.open(LABELS[lang]);
          found.push(...(await axeLines(`${o.name}-${lang}`)));
          await page.screenshot({ path: join(screens, `a11y-${o.name}-${lang}.png`) });
        })().catch((e) => {
          throw new Error(`${o.name}-${lang}: ${e.message}`);
        }));
      }
      await page.keyboard.press('Escape');
    }
    await saveSettings({ language: 'en' });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(found, []);
  });

  await check('menus by keyboard: Enter opens with the first item focused, arrows move and wrap, Escape returns to the trigger', async () => {
    await go('#/agents', '.agent-card');
    const trigger = page.getByRole('button', { name: 'More options: blank agent or from a template' });
    await trigger.focus();
    await page.keyboard.press('Enter');
    await menuShown();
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
    await menuShown();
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

  // What has focus: a short description that says where it is.
  const active = () => page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const where = el.closest('[role="dialog"]') ? 'dialog ' : '';
    const name = el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40);
    return `${where}${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className ? `.${String(el.className).split(' ').join('.')}` : ''} “${name}”`;
  });
  const expectFocus = async (what, test) => {
    // focus may move a frame after the step's last change
    const ok = await page.waitForFunction(test, undefined, { timeout: 10_000 }).then(() => true, () => false);
    assert.ok(ok, `${what}: focus is on ${await active()}`);
  };

  await check('keyboard only: focus goes on to the next thing to do after each step that redraws what had it', async () => {
    // The skip link is the first Tab stop and leads past the menu.
    await go('#/calls', '.call-row');
    // a fresh page: Tab starts from its top
    await page.reload();
    await page.waitForSelector('.call-row');
    await pageLoaded(page);
    await page.keyboard.press('Tab');
    await expectFocus('first Tab', () => document.activeElement?.classList.contains('skip-link'));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to main content');
    await page.keyboard.press('Enter');
    await expectFocus('skip link', () => document.activeElement?.id === 'main-content');
    await page.keyboard.press('Tab');
    await expectFocus('Tab after the skip link', () => document.querySelector('main').contains(document.activeElement) && document.activeElement.id !== 'main-content');

    // A focused menu item has a ring of 3:1 or more against the menu.
    await page.locator('.call-row .col-menu .menu-trigger').first().focus();
    await page.keyboard.press('Enter');
    await menuShown();
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      const s = getComputedStyle(el);
      const lum = (c) => {
        const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const [a, b] = [lum(s.outlineColor), lum(getComputedStyle(el.closest('[role="menu"]')).backgroundColor)];
      return { role: el.getAttribute('role'), style: s.outlineStyle, width: parseFloat(s.outlineWidth), contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) };
    });
    assert.equal(ring.role, 'menuitem');
    assert.equal(ring.style, 'solid');
    assert.ok(ring.width >= 2 && ring.contrast >= 3, JSON.stringify(ring));
    // "Open" from a call's menu: the call's page takes focus on its title.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.detail-side');
    await expectFocus('a call opened from its menu', () => document.activeElement?.matches('main h1.detail-title'));

    // "Open" from a folder's menu: focus on the open folder's name.
    await go('#/knowledge', '.kn-row');
    await page.locator('.kn-row', { hasText: 'Prețuri' }).first().locator('.menu-trigger').focus();
    await page.keyboard.press('Enter');
    await menuShown();
    await page.keyboard.press('Enter');
    await expectFocus('a folder opened from its menu', () => document.activeElement?.matches('.kn-crumbs [aria-current="page"]') && document.activeElement.textContent === 'Prețuri');

    // Settings' section menu moves focus into the section: one Tab to its first control.
    await go('#/settings', '#settings-transfer');
    await page.locator('.section-menu button', { hasText: 'Backup & move' }).focus();
    await page.keyboard.press('Enter');
    await expectFocus('the section menu', () => document.activeElement?.id === 'settings-transfer-title');
    await page.keyboard.press('Tab');
    await expectFocus('Tab in the section', () => document.querySelector('#settings-transfer').contains(document.activeElement) && document.activeElement.matches('input, button'));

    // "Export…" (no keys): focus on the result once the file is written.
    const exported = join(work, 'focus-export.corvane');
    answerDialog(exported);
    const exportCard = page.locator('[data-testid="settings-transfer-export"]');
    await exportCard.locator('input[type="radio"]').nth(1).focus();
    await page.keyboard.press('Space');
    await exportCard.locator('.row .button-primary').focus();
    await page.keyboard.press('Enter');
    await exportCard.locator('.transfer-result').waitFor({ timeout: 60_000 });
    await expectFocus('"Export…"', () => document.activeElement?.matches('[data-testid="settings-transfer-export"] .transfer-result, [data-testid="settings-transfer-export"] .transfer-result button'));

    // The import: into its preview, into its result, back to "Choose file…".
    answerDialog(exported);
    const choose = page.locator('[data-testid="settings-transfer-import"] .row button').first();
    await choose.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="settings-transfer-preview"]', { timeout: 60_000 });
    await expectFocus('the import preview', () => !!document.activeElement?.closest('[role="dialog"]'));
    await page.locator('[data-testid="settings-transfer-preview"] input[type="radio"]').nth(1).focus();
    await page.keyboard.press('Space');
    // The folder has numbers: "Run" waits for who answers them (copy only here).
    await page.locator('[data-testid="settings-transfer-phone"] input[type="radio"]').nth(1).focus();
    await page.keyboard.press('Space');
    await expectFocus('"Copy only" chosen', () => document.activeElement?.matches('[data-testid="settings-transfer-phone"] input[type="radio"]:checked'));
    const run = page.locator('[role="dialog"] .dialog-foot .button-primary');
    assert.equal(await run.isEnabled(), true);
    await run.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="settings-transfer-result"]', { timeout: 120_000 });
    await expectFocus('the import result', () => !!document.activeElement?.closest('[role="dialog"]'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    await expectFocus('the import result closed', () => document.activeElement?.matches('[data-testid="settings-transfer-import"] .row button'));

    // A language change keeps focus on the language field.
    try {
      const language = page.locator('#settings-general select').first();
      await language.focus();
      await language.selectOption('it');
      await page.waitForFunction(() => document.documentElement.lang === 'it');
      await expectFocus('a language change', () => document.activeElement === document.querySelector('#settings-general select'));
      await language.selectOption('en');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
      await expectFocus('the language changed back', () => document.activeElement === document.querySelector('#settings-general select'));
    } finally {
      // a failure above must not leave the checks after this one in Italian
      if ((await page.evaluate(() => document.documentElement.lang)) !== 'en') {
        await saveSettings({ language: 'en' });
        await page.reload();
        await page.waitForFunction(() => document.documentElement.lang === 'en');
      }
    }

    // "Add provider": choosing one puts focus on its key field; after
    // "Connect", on the button that closes the dialog.
    await go('#/providers', '.provider-card');
    await page.getByRole('button', { name: 'Add provider', exact: true }).first().focus();
    await page.keyboard.press('Enter');
    await dialogShown();
    await expectFocus('"Add provider"', () => !!document.activeElement?.closest('[role="dialog"]'));
    await page.locator('[role="dialog"] .provider-entry[data-provider="openai"]').focus();
    await page.keyboard.press('Enter');
    await expectFocus('a provider chosen', () => document.activeElement?.matches('[role="dialog"] .provider-form input.input'));
    await page.keyboard.type('sk-test-0123456789abcdef0123456789');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"] .provider-key');
    await expectFocus('"Connect"', () => document.activeElement?.matches('[role="dialog"] .dialog-foot button:last-child'));
    await page.locator('[role="dialog"] .provider-test').waitFor({ timeout: 30_000 });
    await expectFocus('the key test done', () => document.activeElement?.matches('[role="dialog"] .dialog-foot button:last-child'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    await page.evaluate(() => window.corvaneBridge.invoke('provider_delete_key', { id: 'openai' }));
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

  // The last test is kept by the program: a reload (as a restart) shows it,
  // worded in the language of the moment; a key never tested claims nothing.
  await check('a key reads "Not tested" until its test; a failed one reads "Key test failed" after each reload, its line in each language', async () => {
    const lines = new Set();
    let tested = false;
    for (const lang of ['ro', 'it', 'es', 'en']) {
      await saveSettings({ language: lang });
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await go('#/providers', '.provider-card[data-provider="deepgram"]');
      const card = page.locator('.provider-card[data-provider="deepgram"]');
      assert.equal(await card.locator('h2 .badge').innerText(), tested ? TEST_FAILED[lang] : NOT_TESTED[lang], lang);
      const kept = tested ? await card.locator('.provider-test.tone-danger').innerText() : null;
      await card.locator('.provider-foot button').last().click();
      await card.locator('.provider-test.tone-danger').waitFor();
      assert.equal(await card.locator('h2 .badge').innerText(), TEST_FAILED[lang], lang);
      const fresh = await card.locator('.provider-test.tone-danger').innerText();
      if (tested) assert.equal(kept, fresh, `${lang}: the kept line is the one a new test shows`);
      lines.add(fresh);
      tested = true;
    }
    assert.equal(lines.size, 4, `one line per language: ${[...lines].join(' | ')}`);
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
