// A program that hangs told from one that stopped, in a real browser against
// `corvane --headless` frozen with SIGSTOP: the page says Corvane isn't
// answering within seconds while its socket stays open, says nothing more
// once the program goes on, and the save pressed meanwhile then completes;
// a command left waiting long says so and can be left.
//   node bridge_hang_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { axeSource, seriousInBothThemes } from '../axe.mjs';
import { CHROMIUM, FLAGS, check, describePrograms, noticeShown, onFailureDescribe, pageLoaded, results, scratchFolder, startHeadless, within } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const AXE = axeSource(modulesDir);

const f = await scratchFolder('corvane-hang-e2e-', cmdBin);
f.cmd('settings_update', { patch: { language: 'en' } });
const SLOW = { timeout: 60_000 };
let browser;
let child;
try {
  const started = startHeadless(corvaneBin, f.env);
  child = started.child;
  const address = await started.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  // When the page last sent each command, as the browser reports the frames
  // its socket sent: a little after the send itself, so a wait timed from it
  // is never short. A click's command leaves the page only once the click
  // has run, which on a busy machine may be seconds after it was asked for.
  const sentAt = new Map();
  page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
    try {
      const cmd = JSON.parse(payload).cmd;
      if (cmd) sentAt.set(cmd, Date.now());
    } catch {
      // not a command
    }
  }));
  await page.goto(address);
  await page.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('.sidebar'), undefined, SLOW);
  await pageLoaded(page, SLOW);
  const banner = page.locator('.connection-banner');
  // A failed check says where the page stood; the program's record (the
  // harness's) says when it was stopped, let go on, or ended.
  onFailureDescribe(async () => JSON.stringify(await page.evaluate(() => {
    const b = document.querySelector('.connection-banner');
    return {
      connection: window.corvaneBridge.connection(),
      waiting: window.corvaneBridge.waiting(),
      banner: b ? { state: b.dataset.state, text: b.innerText.replace(/\s+/g, ' ').slice(0, 300) } : null,
      route: location.hash.replace(/t=[0-9a-f]+/, 't=…').slice(0, 40),
    };
  })));
  // The page says a request waits long once one has waited 10 s (another,
  // the page's own, may say it first): `cmd`, sent after the moment `since`,
  // is among those "Stop waiting" leaves once it has waited that long itself.
  const waitedLong = async (p, cmd, since) => {
    const until = Date.now() + 20_000;
    while (!(sentAt.get(cmd) > since)) {
      if (Date.now() > until) throw new Error(`${cmd} not sent within 20 s`);
      await new Promise((r) => setTimeout(r, 50));
    }
    await p.locator('.connection-banner', { hasText: "Corvane hasn't answered a request for more than 10 seconds." }).waitFor({ timeout: 20_000 });
    await p.waitForFunction((at) => Date.now() - at > 10_500, sentAt.get(cmd), { timeout: 20_000 });
  };
  // The program frozen, and let go on; each gives the moment. SIGSTOP only
  // asks: each thread stops once the kernel next runs it, which on a busy
  // machine may come after a command sent at once has been answered. The
  // program is frozen once every thread of it is stopped (T in /proc).
  const threadStates = () => {
    // Once ended, its number may be another program's.
    if (child.exitCode !== null || child.signalCode !== null) return null;
    try {
      return readdirSync(`/proc/${child.pid}/task`).map((t) => {
        try {
          const stat = readFileSync(`/proc/${child.pid}/task/${t}/stat`, 'utf8');
          return stat[stat.lastIndexOf(')') + 2];
        } catch {
          return 'gone';
        }
      }).filter((st) => st !== 'gone');
    } catch {
      return null;
    }
  };
  const freeze = async () => {
    const sent = Date.now();
    child.kill('SIGSTOP');
    started.note('SIGSTOP sent');
    for (;;) {
      const states = threadStates();
      if (states === null) throw new Error(`the program is gone (${child.signalCode || (child.exitCode !== null ? `exit code ${child.exitCode}` : 'no /proc entry')})`);
      // a thread ending just then is gone already (Z, X)
      if (states.every((st) => 'TZX'.includes(st))) break;
      if (Date.now() - sent > 10_000) throw new Error(`the program's threads not all stopped 10 s after SIGSTOP: ${states.join('')}`);
      await new Promise((r) => setTimeout(r, 5));
    }
    started.note(`stopped, every thread (${Date.now() - sent} ms after SIGSTOP)`);
    return Date.now();
  };
  const thaw = () => {
    child.kill('SIGCONT');
    started.note('SIGCONT sent');
    return Date.now();
  };

  await check('frozen for 8 s: "Corvane isn\'t answering" within 6 s, gone within 2 s of going on, and the save pressed meanwhile completes', async () => {
    await page.evaluate(() => { window.location.hash = '#/agents/new'; });
    await page.waitForSelector('.editor-page .editor-tabs', SLOW);
    await page.getByLabel('Name', { exact: true }).fill('Frozen');
    const stoppedAt = await freeze();
    try {
      // timed from the freeze whatever the click takes on a busy machine
      const silent = page.locator('.connection-banner[data-state="silent"]').waitFor({ timeout: 6000 - (Date.now() - stoppedAt) });
      silent.catch(() => {});
      await page.locator('.editor-header').getByRole('button', { name: 'Create agent' }).click();
      await silent;
      const text = (await banner.innerText()).replace(/\s+/g, ' ');
      assert.match(text, /Corvane isn't answering/);
      assert.match(text, /no longer live/);
      // nothing to open: the program hasn't restarted
      assert.equal(await banner.locator('input').count(), 0);
      assert.equal(await page.locator('.availability .pill').innerText(), 'Not answering');
      await page.waitForTimeout(Math.max(0, 8000 - (Date.now() - stoppedAt)));
    } finally {
      thaw();
    }
    const goneBy = Date.now() + 2000;
    await banner.waitFor({ state: 'detached', timeout: 2000 });
    assert.ok(Date.now() <= goneBy + 100);
    await page.locator('.toast-message', { hasText: 'Agent “Frozen” was created.' }).waitFor(SLOW);
    assert.deepEqual(f.cmd('agent_list').map((a) => a.name), ['Frozen']);
  });

  await check('a command waiting more than 10 s says so and can be left; the program going on later changes nothing', async () => {
    const stoppedAt = await freeze();
    try {
      await page.evaluate(() => {
        window.__left = window.corvaneBridge.invoke('settings_get').then(() => 'answered', (e) => e.message);
      });
      await waitedLong(page, 'settings_get', stoppedAt);
      // the state under axe, light and dark: nothing serious
      assert.deepEqual(await seriousInBothThemes(page, AXE, 'silent-waiting'), []);
      await banner.getByRole('button', { name: 'Stop waiting' }).click();
      assert.equal(await within(SLOW.timeout, 'the command left', page.evaluate(() => window.__left)), 'You stopped waiting; Corvane may still carry it out when it answers');
    } finally {
      thaw();
    }
    await banner.waitFor({ state: 'detached', ...SLOW });
    const s = await page.evaluate(() => window.corvaneBridge.invoke('settings_get'));
    assert.equal(s.language, 'en');
  });

  await check('a save left waiting says the truth: no "wasn\'t saved" while Corvane may still save it; its late answer shows the saved agent and takes the notice away', async () => {
    const id = f.cmd('agent_list')[0].id;
    await page.evaluate((i) => { window.location.hash = `#/agents/${i}`; }, id);
    await page.waitForSelector('.editor-page .editor-tabs', SLOW);
    await pageLoaded(page, SLOW);
    await page.getByLabel('Name', { exact: true }).fill('Thawed');
    await page.locator('.save-bar').waitFor(SLOW);
    const stoppedAt = await freeze();
    try {
      await page.locator('.editor-header').getByRole('button', { name: 'Save', exact: true }).click();
      await waitedLong(page, 'agent_update', stoppedAt);
      await banner.getByRole('button', { name: 'Stop waiting' }).click();
      await noticeShown(page, 'You stopped waiting; Corvane may still carry it out when it answers', null, SLOW.timeout);
      const notices = await page.$$eval('.toast', (els) => els.map((el) => el.innerText));
      assert.ok(!notices.some((n) => n.includes("wasn't saved")), JSON.stringify(notices));
    } finally {
      thaw();
    }
    await noticeShown(page, 'Changes saved.', null, SLOW.timeout);
    await page.waitForFunction(() => !Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes('You stopped waiting')), undefined, SLOW);
    await page.locator('.save-bar').waitFor({ state: 'detached', ...SLOW });
    assert.equal(await page.locator('.editor-header h1').innerText(), 'Thawed');
    const notices = await page.$$eval('.toast', (els) => els.map((el) => el.innerText));
    assert.ok(!notices.some((n) => n.includes("wasn't saved")), JSON.stringify(notices));
    assert.equal(f.cmd('agent_get', { id }).name, 'Thawed');
  });

  await check('the banner taking its room leaves the focused field in view, clear of the save bar', async () => {
    await page.getByLabel('Name', { exact: true }).fill('Thawed again');
    await page.locator('.save-bar').waitFor(SLOW);
    // the last field above the save bar, focused
    const field = await page.evaluate(() => {
      const bar = document.querySelector('.save-bar').getBoundingClientRect();
      const fields = Array.from(document.querySelectorAll('.editor-main input, .editor-main textarea, .editor-main select'))
        .filter((el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.bottom <= bar.top - 4; });
      const el = fields.at(-1);
      el.dataset.e2eField = '1';
      return el.tagName;
    });
    assert.ok(field);
    const target = page.locator('[data-e2e-field]');
    await target.focus();
    const clear = () => target.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const bar = document.querySelector('.save-bar').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { clear: r.bottom <= bar.top && r.top >= 0, own: hit === el || el.contains(hit), top: Math.round(r.top), bottom: Math.round(r.bottom), bar: Math.round(bar.top) };
    });
    assert.deepEqual((await clear()).own, true);
    await freeze();
    try {
      await page.locator('.connection-banner[data-state="silent"]').waitFor({ timeout: 10_000 });
      // the page moves the field clear as the banner takes its room
      await target.evaluate((el) => new Promise((done) => {
        const until = performance.now() + 5000;
        const look = () => {
          const r = el.getBoundingClientRect();
          const bar = document.querySelector('.save-bar').getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (r.bottom <= bar.top && r.top >= 0 && (hit === el || el.contains(hit))) return done();
          if (performance.now() > until) return done();
          requestAnimationFrame(look);
        };
        look();
      }));
      const now = await clear();
      assert.ok(now.clear && now.own, JSON.stringify(now));
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.e2eField), '1');
    } finally {
      thaw();
    }
    await banner.waitFor({ state: 'detached', ...SLOW });
    await page.locator('.save-bar .button', { hasText: 'Cancel' }).click();
  });

  // Last: the program is gone after it.
  await check('a save left waiting when the program goes away: "You stopped waiting" gives way to the closed connection', async () => {
    await page.getByLabel('Name', { exact: true }).fill('Never saved');
    await page.locator('.save-bar').waitFor(SLOW);
    const stoppedAt = await freeze();
    await page.locator('.editor-header').getByRole('button', { name: 'Save', exact: true }).click();
    await waitedLong(page, 'agent_update', stoppedAt);
    await banner.getByRole('button', { name: 'Stop waiting' }).click();
    await noticeShown(page, 'You stopped waiting; Corvane may still carry it out when it answers', null, SLOW.timeout);
    child.kill('SIGKILL');
    await noticeShown(page, 'The connection to Corvane was closed.', null, SLOW.timeout);
    await page.waitForFunction(() => !Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes('You stopped waiting')), undefined, SLOW);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
  describePrograms();
} finally {
  if (child) {
    child.kill('SIGCONT');
    child.kill('SIGTERM');
  }
  if (browser) await browser.close();
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
