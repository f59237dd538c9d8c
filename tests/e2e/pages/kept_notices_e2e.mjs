// Notices the page keeps and the keyboard, in a real browser against
// `corvane --headless` with no desktop session, an agent whose OpenAI key
// was refused and a SIP line's number as its only number (the status pill
// then reads "Online · 1 number's agent can't take calls"): four "Call not
// answered" notices kept before the page opened, at 640×400 at scale 1 and
// 2, opened at that size or resized from 1280: Tab from the pill reaches
// every notice's Close in the order they stand, each inside the window and
// its own; at 320×200 (400 %) with one notice, the engine cards on each of
// the editor's tabs and the prompt (of the agent and of a new one) stay at
// least mostly in sight when focused, and the Close is inside the window;
// Ctrl+S in the stage picker and the Language dialog saves nothing behind
// them, and leaves each open with what was typed.
// Prints the figures of each; screenshots of a failure in screens/.
//   node kept_notices_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <tests folder> <screens folder>
import { mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, results, routeShown, scratchFolder, startHeadless, withoutDesktopSession } from '../harness.mjs';
import { refusedAgent, refusedKeyWorld, sipLine } from '../refused_calls.mjs';

const [corvaneBin, cmdBin, modulesDir, testsDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const SIPP = join(resolve(testsDir), 'peers', 'sipp');
const WAIT = 60_000;
const WIDE_PILL = "Online · 1 number's agent can't take calls";
mkdirSync(screens, { recursive: true });

const f = await scratchFolder('corvane-kept-notices-e2e-', cmdBin);
await withoutDesktopSession(f);
const procs = [];
await refusedKeyWorld(f, procs);
const agentId = refusedAgent(f);
const line = await sipLine(f, procs, SIPP);
const TABS = ['general', 'tools', 'webhooks', 'after', 'advanced', 'privacy', 'stats'];
const editorHash = (tab) => `#/agents/${agentId}${tab === 'general' ? '' : `?tab=${tab}`}`;

// The route drawn, loaded, fonts in.
const go = (page, hash, ready) => routeShown(page, hash, ready, WAIT);

// What a person sees of the focused control, looked at each frame for up to
// 2 s until the notices have settled (moved, folded or hidden, as the page
// does in the frame after focus moves) and it shows enough: its box, how
// much of it is inside the window and how much of that no notice lies over
// (those drawn: not hidden, cut to their column), whether the point at its
// centre is its own, and, for a notice's Close, which notice it is in their
// order and where that notice stands in the column.
function focusedSeen(page, enough) {
  return page.evaluate((wanted) => new Promise((done) => {
    const area = (b) => (b ? Math.max(0, b.right - b.left) * Math.max(0, b.bottom - b.top) : 0);
    const cut = (a, b) => {
      const c = { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
      return c.right > c.left && c.bottom > c.top ? c : null;
    };
    const until = performance.now() + 2000;
    const look = () => {
      const el = document.activeElement;
      if (!el || el === document.body) return done(null);
      const r = el.getBoundingClientRect();
      const win = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
      const shown = cut(r, win);
      const toaster = document.querySelector('.toaster');
      const style = toaster ? getComputedStyle(toaster) : null;
      const drawn = toaster && style.opacity !== '0' && style.visibility !== 'hidden' && !toaster.contains(el);
      let under = 0;
      if (drawn && shown) {
        const column = toaster.getBoundingClientRect();
        for (const t of toaster.querySelectorAll('.toast')) under += area(cut(cut(t.getBoundingClientRect(), column) ?? { left: 0, top: 0, right: 0, bottom: 0 }, shown) ?? null);
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const toast = el.closest('.toast');
      const all = Array.from(document.querySelectorAll('.toast'));
      const got = {
        name: (el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40),
        at: [r.left, r.top, r.right, r.bottom].map(Math.round).join(','),
        window: `${window.innerWidth}×${window.innerHeight}`,
        inside: r.left >= -1 && r.top >= -1 && r.right <= window.innerWidth + 1 && r.bottom <= window.innerHeight + 1,
        own: hit !== null && (hit === el || el.contains(hit) || Array.from(el.labels ?? []).some((l) => l.contains(hit))),
        // The share of it inside the window, and of that the share no
        // notice lies over.
        inWindow: Math.round((100 * area(shown)) / Math.max(1, area(r))),
        seen: shown ? Math.round((100 * (area(shown) - under)) / area(shown)) : 0,
        close: el.matches('.toast-close'),
        notice: toast ? all.indexOf(toast) : -1,
        standsAt: toast ? Math.round(toast.getBoundingClientRect().top + toaster.scrollTop) : null,
        notices: all.length,
      };
      const ok = wanted === 'close' ? !got.close || (got.inside && got.own) : got.seen > 50;
      if (!ok && performance.now() < until) return requestAnimationFrame(look);
      done(got);
    };
    requestAnimationFrame(() => requestAnimationFrame(look));
  }), enough);
}

// Tab from the status pill on to each notice's Close: what is seen of each
// Close reached, in the order reached, until focus leaves the notices.
async function closesFromPill(page) {
  await page.locator('.availability .pill').focus();
  const reached = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    const got = await focusedSeen(page, 'close');
    if (got?.close) reached.push(got);
    else if (reached.length) break;
  }
  return reached;
}

// Tab on from where focus is until `selector` has it (at most `max` presses).
async function tabTo(page, selector, max = 200) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

let program;
let browser;
try {
  program = startHeadless(corvaneBin, f.env);
  const address = await program.address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const pageErrors = [];
  const open = async (width, height, scale = 1) => {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(address);
    await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en', undefined, { timeout: WAIT });
    return page;
  };

  // Four calls the agent can't take, while a first page is open; then that
  // page goes, and the program keeps their notices for the next.
  {
    const first = await open(1280, 800);
    const invoke = (name, args) => first.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
    await line.connect(invoke, agentId);
    for (let i = 0; i < 4; i++) {
      await line.refusedCall(`kept-${i}`);
      await first.waitForFunction((k) => document.querySelectorAll('.toast').length === k, i + 1, { timeout: WAIT });
    }
    await first.locator('.availability .pill', { hasText: WIDE_PILL }).waitFor({ timeout: WAIT });
    await first.context().close();
  }

  await check('640×400, four notices kept before the page opened, at scale 1 and 2, opened at that size or resized from 1280: Tab from the pill reaches each Close in the order the notices stand, inside the window and its own', async () => {
    const found = [];
    for (const scale of [1, 2]) {
      for (const how of ['fresh', 'resized']) {
        const page = how === 'fresh' ? await open(640, 400, scale) : await open(1280, 800, scale);
        try {
          await page.waitForFunction(() => document.querySelectorAll('.toast').length === 4, undefined, { timeout: WAIT });
          for (const [name, hash, ready] of [['dashboard', '#/', 'main h1'], ['numbers', '#/numbers', '.numbers-table'], ['calls', '#/calls', 'main h1'], ['editor', editorHash('general'), '.editor-tabs']]) {
            await go(page, hash, ready);
            if (how === 'resized') await page.setViewportSize({ width: 640, height: 400 });
            const pill = await page.locator('.availability .pill').evaluate((el) => el.getAttribute('aria-label') ?? el.textContent);
            const closes = await closesFromPill(page);
            const label = `scale ${scale}, ${how}, ${name}`;
            console.log(`# 640×400 ${label}, the pill "${pill}": Closes reached ${closes.map((c) => `${c.notice + 1}${c.inside && c.own ? '' : ` (at ${c.at}${c.own ? '' : ', covered'})`}`).join(' → ') || 'none'}`);
            const order = closes.map((c) => c.notice);
            if (JSON.stringify(order) !== '[0,1,2,3]') found.push(`${label}: Tab reached the Closes of notices ${order.map((n) => n + 1).join(', ') || 'none'}, not 1, 2, 3, 4`);
            for (const c of closes) if (!c.inside || !c.own) found.push(`${label}: notice ${c.notice + 1}'s Close at ${c.at} in ${c.window} is ${c.inside ? '' : 'out of the window'}${c.own ? '' : ' covered'}`);
            const stands = closes.map((c) => c.standsAt);
            if (stands.some((s, i) => i > 0 && s <= stands[i - 1])) found.push(`${label}: the notices reached stand at ${stands.join(', ')}, not one below the other`);
            if (found.length) await page.screenshot({ path: join(screens, `kept-notices-${scale}-${how}-${name}.png`) });
            if (how === 'resized') await page.setViewportSize({ width: 1280, height: 800 });
          }
          // The wide pill of the issue, at the size its words were measured at.
          await page.setViewportSize({ width: 640, height: 400 });
          assert.equal(await page.locator('.availability .pill').innerText(), WIDE_PILL);
        } finally {
          await page.context().close();
        }
      }
    }
    assert.deepEqual(found, []);
  });

  await check('320×200 (400 %), one kept notice: the STT and TTS cards on each editor tab and the prompt of the agent and of a new one are mostly in sight when focused; the Close reached by Tab is inside the window', async () => {
    const page = await open(320, 200);
    const found = [];
    try {
      // Three dismissed in the program: the page opened again keeps one.
      const kept = await page.evaluate(() => window.corvaneBridge.invoke('notification_pending', {}));
      assert.equal(kept.length, 4, JSON.stringify(kept));
      for (const k of kept.slice(0, 3)) await page.evaluate((id) => window.corvaneBridge.invoke('notification_dismiss', { id }), k.id);
      await page.reload();
      await page.waitForFunction(() => window.corvaneBridge !== undefined && document.querySelectorAll('.toast').length === 1, undefined, { timeout: WAIT });
      const pages = [...TABS.map((tab) => [`editor-${tab}`, editorHash(tab)]), ['new-agent', '#/agents/new']];
      for (const [name, hash] of pages) {
        await go(page, hash, '.editor-tabs');
        const strip = page.locator('[data-testid="engine-strip"]');
        const targets = name === 'new-agent' ? [] : [strip.locator('.engine-card', { hasText: 'Listens (STT)' }), strip.locator('.engine-card', { hasText: 'Speaks (TTS)' })];
        if (name === 'editor-general' || name === 'new-agent') targets.push(page.getByLabel('Instructions (prompt)', { exact: true }));
        for (const target of targets) {
          // Reached by Tab from the top of the page.
          await page.evaluate(() => document.querySelectorAll('[data-e2e-target]').forEach((el) => el.removeAttribute('data-e2e-target')));
          await target.first().evaluate((el) => el.setAttribute('data-e2e-target', ''));
          await page.evaluate(() => { document.activeElement?.blur?.(); document.querySelector('.content').scrollTop = 0; });
          await tabTo(page, '[data-e2e-target]');
          const got = await focusedSeen(page, 'seen');
          console.log(`# 320×200 ${name}: “${got.name}” at ${got.at}, ${got.inWindow} % of it in the window, ${100 - got.seen} % of that under the notice`);
          if (!(got.seen > 50)) {
            found.push(`${name}: “${got.name}” at ${got.at}: ${100 - got.seen} % of what the window shows of it is under the notice`);
            await page.screenshot({ path: join(screens, `kept-notices-400-${name}-${found.length}.png`) });
          }
        }
        const closes = await closesFromPill(page);
        console.log(`# 320×200 ${name}: the Close ${closes.map((c) => `at ${c.at}${c.inside && c.own ? '' : ' (not in sight)'}`).join(', ') || 'not reached'}`);
        if (closes.length !== 1) found.push(`${name}: ${closes.length} Closes reached from the pill`);
        for (const c of closes) if (!c.inside || !c.own) found.push(`${name}: the Close at ${c.at} is ${c.inside ? '' : 'out of the window'}${c.own ? '' : ' covered'}`);
      }
    } finally {
      await page.context().close();
    }
    assert.deepEqual(found, []);
  });

  await check('Ctrl+S in the stage picker and in the Language dialog: nothing is saved behind them, each stays open with what was typed; with no dialog open it saves', async () => {
    const page = await open(1280, 800);
    const invoke = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
    try {
      await go(page, editorHash('general'), '[data-testid="engine-strip"]');
      const strip = page.locator('[data-testid="engine-strip"]');
      const before = await invoke('agent_get', { id: agentId });
      // Two frames after the keys: a save begun shows at once (Save busy,
      // then its notice).
      const nothingBegun = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done({
        busy: document.querySelectorAll('button[aria-busy="true"]').length,
        saved: Array.from(document.querySelectorAll('.toast-message')).filter((m) => m.textContent === 'Changes saved.').length,
      })))));
      const dialogs = [
        ['stage picker', async () => {
          await strip.locator('.engine-card', { hasText: 'Listens (STT)' }).click();
          const dialog = page.locator('[role="dialog"]').last();
          await dialog.locator('[data-testid="stage-picker-stt"]').waitFor();
          let field = dialog.getByLabel('Model ID', { exact: true });
          if (!(await field.count())) {
            await dialog.locator('.model-choice', { hasText: 'Another model' }).click();
            field = dialog.getByLabel('Model ID', { exact: true });
          }
          await field.fill('whisper-2');
          return { dialog, typed: () => field.inputValue(), want: 'whisper-2' };
        }],
        ['Language dialog', async () => {
          await strip.locator('.engine-stage').nth(3).locator('.engine-card').click();
          const dialog = page.locator('[role="dialog"]').last();
          await dialog.locator('[data-testid="languages-dialog"]').waitFor();
          const main = dialog.getByLabel('Main language');
          await main.selectOption('it-IT');
          await main.focus();
          return { dialog, typed: () => main.inputValue(), want: 'it-IT' };
        }],
      ];
      for (const [name, openIt] of dialogs) {
        const { dialog, typed, want } = await openIt();
        await page.keyboard.press('Control+s');
        const begun = await nothingBegun();
        console.log(`# Ctrl+S in the ${name}: ${begun.busy} buttons busy, ${begun.saved} "Changes saved." notices; the dialog ${await dialog.count() ? 'open' : 'gone'} holding “${await typed()}”`);
        assert.deepEqual(begun, { busy: 0, saved: 0 }, name);
        assert.equal(await dialog.count(), 1, `${name}: the dialog closed`);
        assert.equal(await typed(), want, name);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      }
      const after = await invoke('agent_get', { id: agentId });
      assert.deepEqual([after.updated_at, after.stt.model, after.language], [before.updated_at, before.stt.model, before.language]);
      // The same keys with no dialog open save the agent.
      await page.keyboard.press('Control+s');
      await noticeShown(page, 'Changes saved.', null, WAIT);
      const saved = await invoke('agent_get', { id: agentId });
      assert.deepEqual([saved.stt.model, saved.language], [before.stt.model, before.language]);
    } finally {
      await page.context().close();
    }
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  program?.child.kill('SIGTERM');
  for (const p of procs) p.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
