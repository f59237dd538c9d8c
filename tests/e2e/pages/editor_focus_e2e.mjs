// Focus is never hidden under a part of the agent editor that stays put, in
// a real browser against `corvane --headless`: with a change pending (the
// save bar shown) at 1280×800 and 1024×768, Tab goes through every control
// of the page on each tab of the editor, and at every stop the focused
// control's centre is the control itself (not the save bar, the "Test the
// agent" panel, the availability pill or the window's drag strip over it).
//   node editor_focus_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { mkdirSync, rmSync } from 'node:fs';
import assert from 'node:assert/strict';
import { check, cloudAgentPut, focusWalk, pageLoaded, results, scratchFolder, startInterface } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
mkdirSync(screens, { recursive: true });

const f = await scratchFolder('corvane-editor-focus-e2e-', cmdBin);
let ui;
try {
  f.cmd('settings_update', { patch: { language: 'en' } });
  // Documents make the Knowledge card as tall as it gets.
  for (const name of ['Prices', 'Opening hours', 'Delivery']) f.cmd('doc_create', { name, folder_id: null, content: `# ${name}\n\nText.\n` });
  const agentId = cloudAgentPut(f, devBin);

  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, pageErrors } = ui;

  const walk = () => focusWalk(page);

  for (const [width, height] of [[1280, 800], [1024, 768]]) {
    await check(`${width}×${height}, a change pending: every control Tab reaches on each editor tab shows its own centre`, async () => {
      await page.setViewportSize({ width, height });
      await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, agentId);
      await page.reload();
      await page.locator('.editor-tabs [role="tab"]').first().waitFor();
      await pageLoaded(page);
      const tabs = await page.locator('.editor-tabs [role="tab"]').count();
      assert.ok(tabs >= 6, `${tabs} tabs`);
      const hidden = [];
      const names = new Set();
      for (let t = 0; t < tabs; t++) {
        await page.locator('.editor-tabs [role="tab"]').nth(t).click();
        const tab = await page.locator('.editor-tabs [role="tab"]').nth(t).innerText();
        if (t === 0) {
          await page.getByLabel('Name', { exact: true }).fill('Ana (new)');
          await page.locator('.save-bar').waitFor();
        }
        await pageLoaded(page);
        await page.evaluate(() => document.fonts.ready);
        const stops = await walk();
        assert.ok(stops.length > 10, `${tab}: only ${stops.length} stops`);
        for (const s of stops) {
          names.add(s.name);
          if (!s.own) hidden.push(`${tab}: ${s.el} “${s.name}” at ${s.at} is under ${s.hit}`);
        }
        await page.screenshot({ path: join(screens, `editor-focus-${width}-${tab.replace(/\W+/g, '-').toLowerCase()}.png`) });
      }
      await page.locator('.save-bar .button', { hasText: 'Cancel' }).click();
      await page.locator('.save-bar').waitFor({ state: 'detached' });
      // The walk went through the controls that used to hide.
      for (const name of ['Insert', 'How it looks now', 'Variables and blocks', 'When to hang up (optional)', 'Manage', 'Choose documents']) {
        assert.ok([...names].some((n) => n.startsWith(name)), `Tab never reached “${name}”: ${[...names].join(' | ')}`);
      }
      assert.deepEqual(hidden, []);
    });
  }

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (ui) await ui.close();
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
