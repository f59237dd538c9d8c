// Desktop notifications on a machine without a desktop session, in a real
// browser against `corvane --headless` started as scripts/run starts it on a
// server (no display, no session bus): the Notifications section says in the
// page's language that nothing can show them, the test notification fails
// in those words and never with the system's, and the browser shows them
// once the page may.
//   node notifications_no_desktop_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, openSettings, pageLoaded, results, scratchFolder, startHeadless, withoutDesktopSession } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

const f = await scratchFolder('corvane-notify-e2e-', cmdBin);
await withoutDesktopSession(f);
f.cmd('settings_update', { patch: { language: 'it' } });

const started = startHeadless(corvaneBin, f.env);
let browser;
try {
  const url = await started.address;
  const origin = new URL(url).origin;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  // Every notification the page makes, and whether the browser showed it.
  const recordNotifications = () => {
    const Real = window.Notification;
    window.__notes = [];
    window.Notification = class extends Real {
      constructor(title, options) {
        super(title, options);
        const note = { title, body: options?.body ?? '', state: 'made' };
        window.__notes.push(note);
        this.addEventListener('show', () => { note.state = 'shown'; });
        this.addEventListener('error', () => { note.state = 'error'; });
      }
    };
  };
  const open = async (grant) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    if (grant) await context.grantPermissions(['notifications'], { origin });
    await context.addInitScript(recordNotifications);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    const section = await openSettings(page, 'notif');
    await pageLoaded(page);
    return { page, section, close: () => context.close() };
  };

  await check('the section says no notification service answers, in Italian, and offers the browser\'s', async () => {
    const { page, section, close } = await open(false);
    const note = section.locator('.notif-unavailable');
    await note.waitFor();
    assert.match(await note.innerText(), /Su questo computer non risponde nessun servizio di notifiche/);
    await section.getByRole('button', { name: 'Mostra le notifiche in questo browser' }).waitFor();
    await section.getByRole('button', { name: 'Invia una notifica di prova' }).click();
    const message = 'Impossibile mostrare la notifica: su questo computer non risponde nessun servizio di notifiche (non c\'è una sessione desktop).';
    await noticeShown(page, message, 'Invia una notifica di prova');
    const shown = await page.$$eval('.toast', (els) => els.map((el) => el.innerText).join('\n'));
    for (const raw of ['D-Bus', 'DISPLAY', 'autolaunch', 'Couldn\'t']) assert.ok(!shown.includes(raw), `"${raw}" in ${shown}`);
    assert.deepEqual(await page.evaluate(() => window.__notes), []);
    await close();
  });

  await check('notifications allowed: the test notification shows in the browser, and so does one the core sends', async () => {
    const { page, section, close } = await open(true);
    const note = section.locator('.notif-unavailable');
    await note.waitFor();
    assert.match(await note.innerText(), /Le notifiche si mostrano in questo browser/);
    await section.getByRole('button', { name: 'Invia una notifica di prova' }).click();
    await noticeShown(page, 'La notifica di prova è stata mostrata in questo browser.');
    await page.waitForFunction(() => window.__notes.length === 1);
    const [made] = await page.evaluate(() => window.__notes);
    assert.equal(made.title, 'Corvane');
    assert.equal(made.body, 'Le notifiche funzionano. Così saprai quando un agente trasferisce una chiamata.');
    await close();
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  started.child.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
