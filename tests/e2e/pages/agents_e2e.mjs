// The agents list and the agent editor in a real browser against
// `corvane --headless` on a fresh data folder (interface language en).
//   node agents_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <screens folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, pageCheck, pageLoaded, results, setScreensDir, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const work = mkdtempSync(join(tmpdir(), 'corvane-agents-e2e-'));
const dataDir = join(work, 'data');
mkdirSync(dataDir);
const env = { ...headlessEnv(dataDir), CORVANE_SECRET_STORE: `file:${join(work, 'secrets.json')}`, HOME: work };
const cmd = (name, args = {}) => JSON.parse(execFileSync(cmdBin, ['--data-dir', dataDir, name, JSON.stringify(args)], { env, encoding: 'utf8' }));
cmd('settings_update', { patch: { language: 'en' } });
const templates = cmd('agent_templates');
const NAME = 'Șofer de noapte';

const { child, address } = startHeadless(corvaneBin, env);
let browser;
// Waits for a notice holding the text (and the title, when given).
const toast = async (page, message, title) => {
  try {
    await page.waitForFunction(([m, ti]) => Array.from(document.querySelectorAll('.toast')).some((el) =>
      el.querySelector('.toast-message')?.textContent === m && (ti === null || el.querySelector('.toast-title')?.textContent === ti)), [message, title ?? null], { timeout: 10_000 });
  } catch {
    const shown = await page.$$eval('.toast', (els) => els.map((el) => el.innerText.replace(/\s+/g, ' ')));
    throw new Error(`no notice "${message}"; shown: ${JSON.stringify(shown)}`);
  }
};
const card = (page) => page.locator('.agent-card', { hasText: NAME });
// Back to English after a check that switched languages, whatever it did.
const english = async (page) => {
  await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
  await page.reload();
  await page.waitForFunction(() => document.documentElement.lang === 'en');
};
const openMenuItem = async (page, item) => {
  await card(page).locator('.menu-trigger').click();
  await page.getByRole('menuitem', { name: item, exact: true }).click();
};
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => { window.location.hash = '#/agents'; });
  let agentId = null;

  await check('the dashboard with no agent offers both ways it names: a blank agent, and the templates', async () => {
    await page.evaluate(() => { window.location.hash = '#/'; });
    const empty = page.locator('.dashboard-section .empty-state', { hasText: 'Create an agent from scratch or from a template' });
    await empty.waitFor();
    assert.equal(await empty.getByRole('link', { name: 'New agent' }).getAttribute('href'), '#/agents/new');
    await empty.getByRole('link', { name: 'From a template' }).click();
    await page.waitForSelector('.agents-empty .template-button');
    assert.equal(await page.evaluate(() => window.location.hash), '#/agents');
  });

  await check('"No agents yet" with the templates of agent_templates under "Or start from a template"', async () => {
    await page.waitForSelector('.agents-empty .template-button');
    assert.equal(await page.locator('h1').innerText(), 'Agents');
    assert.equal(await page.locator('.agents-empty h2').innerText(), 'No agents yet');
    assert.equal(await page.locator('.agents-empty h3').innerText(), 'Or start from a template');
    assert.deepEqual(await page.locator('.template-name').allInnerTexts(), templates.map((t) => t.name));
  });

  await check('pageCheck: agents (empty); the title "Agenți" in Romanian', async () => {
    try {
      await pageCheck(page, 'agents-empty', async (p) => {
        await p.evaluate(() => { window.location.hash = '#/agents'; });
        await p.waitForSelector('.agents-empty .template-button');
      });
      await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'ro' } }));
      await page.reload();
      await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Agenți');
    } finally {
      await english(page);
    }
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Agents');
  });

  await check('"Blank agent" → "New agent", "unsaved", "Create agent"; an empty name is refused; the name creates it', async () => {
    await page.getByRole('button', { name: 'Blank agent' }).click();
    await page.waitForSelector('.editor-page .editor-tabs');
    assert.equal(await page.evaluate(() => window.location.hash), '#/agents/new');
    assert.equal(await page.locator('.breadcrumb span').innerText(), 'New agent');
    assert.match(await page.locator('.editor-header .page-subtitle').innerText(), /unsaved/);
    await page.getByLabel('Name', { exact: true }).fill('');
    await page.locator('.editor-header').getByRole('button', { name: 'Create agent' }).click();
    await toast(page, 'The agent needs a name.', 'Check the configuration');
    await page.getByLabel('Name', { exact: true }).fill(NAME);
    await page.locator('.save-bar').getByRole('button', { name: 'Create agent' }).click();
    await toast(page, `Agent “${NAME}” was created.`);
    await page.waitForFunction(() => /^#\/agents\/[^/?]+$/.test(window.location.hash) && window.location.hash !== '#/agents/new');
    agentId = (await page.evaluate(() => window.location.hash)).slice('#/agents/'.length);
    assert.equal(cmd('agent_get', { id: agentId }).name, NAME);
  });

  await check('an edit holds "Call history" back; "Stay here" keeps it; Ctrl+S saves; the preview resolves {{nume_agent}}', async () => {
    await page.waitForSelector('.editor-header h1');
    const prompt = page.getByLabel('Instructions (prompt)');
    await prompt.fill('Ești {{nume_agent}}, recepționerul firmei.');
    await page.waitForSelector('.unsaved-mark');
    await page.locator('nav a[href="#/calls"]').click();
    await page.getByRole('dialog').getByText('Leave without saving?').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Stay here' }).click();
    assert.equal(await page.evaluate(() => window.location.hash), `#/agents/${agentId}`);
    assert.equal(await prompt.inputValue(), 'Ești {{nume_agent}}, recepționerul firmei.');
    await page.keyboard.press('Control+s');
    await toast(page, 'Changes saved.');
    assert.equal(cmd('agent_get', { id: agentId }).prompt, 'Ești {{nume_agent}}, recepționerul firmei.');
    await page.getByRole('button', { name: 'How it looks now' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('How the prompt looks').waitFor();
    await dialog.locator('[data-testid="preview-result"]').waitFor();
    assert.match(await dialog.locator('.preview-text').nth(1).innerText(), new RegExp(`^Ești ${NAME}, recepționerul firmei\\.`));
    await page.keyboard.press('Escape');
  });

  await check('at 1280×800 the availability pill lies over no button of the save bar, scrolled to the top or the end; Save saves', async () => {
    const prompt = page.getByLabel('Instructions (prompt)');
    await prompt.fill('Ești {{nume_agent}}, recepționerul firmei de noapte.');
    await page.locator('.save-bar').waitFor();
    await page.locator('.dock .pill').waitFor();
    const look = () => page.evaluate(() => {
      const bar = document.querySelector('.save-bar').getBoundingClientRect();
      const pill = document.querySelector('.dock .pill').getBoundingClientRect();
      const buttons = Array.from(document.querySelectorAll('.save-bar button')).map((b) => {
        const r = b.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        return { name: b.textContent, x, y, hit: b.contains(document.elementFromPoint(x, y)) };
      });
      // The pill is level with the bar: only its place across decides.
      return { level: pill.top < bar.bottom && pill.bottom > bar.top, buttons };
    });
    let seen;
    for (const end of [false, true]) {
      await page.evaluate((e) => { const c = document.querySelector('.content'); c.scrollTop = e ? c.scrollHeight : 0; }, end);
      seen = await look();
      // At the end the page keeps room for the pill below its last line, so
      // the bar may stand above it there.
      if (!end) assert.ok(seen.level, 'the pill is level with the bar');
      assert.deepEqual(seen.buttons.map((b) => [b.name, b.hit]), [['Cancel', true], ['Save', true]], JSON.stringify(seen));
    }
    const save = seen.buttons.find((b) => b.name === 'Save');
    await page.mouse.click(save.x, save.y);
    await toast(page, 'Changes saved.');
    assert.equal(cmd('agent_get', { id: agentId }).prompt, 'Ești {{nume_agent}}, recepționerul firmei de noapte.');
    await page.locator('.save-bar').waitFor({ state: 'detached' });
  });

  await check('pageCheck: the editor (General, Advanced, Privacy)', async () => {
    try {
      for (const [name, tab] of [['agent-editor-general', ''], ['agent-editor-advanced', '?tab=advanced'], ['agent-editor-privacy', '?tab=privacy']]) {
        await pageCheck(page, name, async (p) => {
          await p.evaluate(([id, q]) => { window.location.hash = `#/agents/${id}${q}`; }, [agentId, tab]);
          await p.waitForSelector('.editor-main .editor-card');
        });
      }
    } finally {
      await english(page);
    }
  });

  await check('the card: "Can\'t take calls" and why (nothing downloaded for its local stages yet), "No description.", "No number"; the search keeps it or shows "No matching agents"', async () => {
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    await card(page).waitFor();
    // The list is drawn again once the language the last check restored has
    // come back: the card is read on the loaded page, with its text in place.
    await pageLoaded(page);
    await page.waitForFunction((n) => Array.from(document.querySelectorAll('.agent-card')).some((el) => el.innerText.includes(n) &&
      el.querySelector('[data-testid="agent-state"]')?.textContent === 'Can\'t take calls'), NAME);
    assert.match(await card(page).locator('[data-testid="agent-cant-take-calls"]').innerText(), /^(Listens \(STT\)|Thinks \(LLM\)|Speaks \(TTS\)): \S/);
    const text = await card(page).innerText();
    for (const part of ['No description.', 'No number']) assert.ok(text.includes(part), `${part} in ${text}`);
    const search = page.getByLabel('Search agents');
    await search.fill('sofer');
    await card(page).waitFor();
    await search.fill('xyz');
    await page.getByText('No matching agents').waitFor();
    await page.getByText('No results for “xyz”.').waitFor();
    await search.fill('');
    await card(page).waitFor();
  });

  await check('"Pause" in the card menu pauses the agent', async () => {
    await openMenuItem(page, 'Pause');
    await toast(page, `“${NAME}” is paused: it no longer takes calls.`);
    assert.equal(cmd('agent_get', { id: agentId }).status, 'paused');
    await card(page).getByText('Paused').waitFor();
  });

  await check('the new-agent menu is drawn as it was measured: inside the window, no label or description wrapped', async () => {
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    await card(page).waitFor();
    await page.locator('.split-button .menu-trigger').click();
    await page.getByRole('menuitem', { name: new RegExp(`^${templates[0].name}`) }).waitFor();
    const shape = await page.evaluate(() => {
      const menu = document.querySelector('.menu');
      const r = menu.getBoundingClientRect();
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set(Array.from(range.getClientRects()).map((x) => Math.round(x.top))).size;
      };
      const wrapped = Array.from(menu.querySelectorAll('.menu-label, .menu-description')).filter((el) => lines(el) > 1).map((el) => el.textContent);
      return { left: r.left, right: r.right, bottom: r.bottom, view: [innerWidth, innerHeight], wrapped };
    });
    assert.ok(shape.left >= 8 && shape.right <= shape.view[0] - 8 && shape.bottom <= shape.view[1] - 8, JSON.stringify(shape));
    assert.deepEqual(shape.wrapped, []);
    await page.keyboard.press('Escape');
  });

  await check('a template from the new-agent control creates an agent and opens it', async () => {
    await page.locator('.split-button .menu-trigger').click();
    await page.getByRole('menuitem', { name: new RegExp(`^${templates[0].name}`) }).click();
    await toast(page, `Created “${templates[0].name}” from a template.`);
    await page.waitForSelector('.editor-page .editor-tabs');
    assert.ok(cmd('agent_list').some((a) => a.name === templates[0].name));
  });

  await check('a template\'s parts in square brackets are flagged in the editor and the test panel until replaced', async () => {
    const made = cmd('agent_list').find((a) => a.name === templates[0].name);
    const agent = cmd('agent_get', { id: made.id });
    const parts = (text) => [...new Set((text ?? '').match(/\[[^[\]\n]{2,80}\](?!\()/g) ?? [])];
    const inPrompt = parts(agent.prompt);
    assert.ok(inPrompt.length >= 1, agent.prompt);
    const expected = [...new Set([...inPrompt, ...parts(agent.first_message)])];
    const flags = page.locator('[data-testid="unfilled-parts"]');
    await flags.first().waitFor();
    assert.equal(await flags.count(), 2);
    for (const text of await flags.allInnerTexts()) {
      assert.equal(text, `Fill in the parts in square brackets with your business's details: ${expected.join(', ')}. Calls get them as they are until then.`);
    }
    await page.getByLabel('Instructions (prompt)').fill('You answer the phone for Acme Dental, Monday to Friday 9 to 5.');
    const left = parts(agent.first_message);
    if (left.length) await page.waitForFunction((p) => document.querySelector('[data-testid="unfilled-parts"]')?.textContent.includes(p.join(', ') + '.'), left);
    else await flags.first().waitFor({ state: 'detached' });
    await page.locator('.save-bar .button', { hasText: 'Cancel' }).click();
  });

  await check('pageCheck: agents (cards)', async () => {
    try {
      await pageCheck(page, 'agents-cards', async (p) => {
        await p.evaluate(() => { window.location.hash = '#/agents'; });
        await p.waitForSelector('.agent-card');
      });
    } finally {
      await english(page);
    }
  });

  await check('"Delete" asks "Delete agent “Șofer de noapte”?" and deletes it', async () => {
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    await card(page).waitFor();
    await openMenuItem(page, 'Delete');
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), `Delete agent “${NAME}”?`);
    await dialog.getByRole('button', { name: 'Delete agent' }).click();
    await toast(page, `“${NAME}” was deleted.`);
    await page.waitForFunction((n) => !Array.from(document.querySelectorAll('.agent-card h2')).some((h) => h.textContent === n), NAME);
    assert.ok(!cmd('agent_list').some((a) => a.id === agentId));
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
