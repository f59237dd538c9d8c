// The interface in narrow windows by keyboard, in a real browser against
// `corvane --headless` on a seeded folder with no desktop session: at
// 640×400 the side bar opened over Call history (by its button or Ctrl+B)
// closes once focus leaves it and on Escape anywhere, so it hides no focus
// stop; at 320×640 the long paths of Cloud providers and Settings wrap and
// the menu bar is inside a landmark (axe); a call row's "More actions" opens by
// keyboard from a fresh page every time; at 320×200 the editor's save bar
// keeps Save and Cancel inside it, clear of the availability pill; a caller
// whose name holds a right-to-left override is isolated in its notice;
// Ctrl+B in the SIP trunk form leaves the side bar and the typing alone; at
// 320×640 the Add provider filter row shows every choice in the four
// languages and the Numbers table's cells keep to themselves; the
// statistics tooltip stands clear of the focused day at 1280, 640 and 320
// px; four kept notices at
// 640×400 keep every Close button reached by Tab in sight.
// Prints the figures of each; screenshots in screens/.
//   node narrow_keyboard_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <tests folder> <screens folder>
import { mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { axeSource, axeViolations } from '../axe.mjs';
import { check, coveredStops, focusWalk, onFailureDescribe, results, routeShown, scratchFolder, sidewaysOverflow, startInterface, withoutDesktopSession } from '../harness.mjs';
import { refusedAgent, refusedKeyWorld, sipLine } from '../refused_calls.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, testsDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const SIPP = join(resolve(testsDir), 'peers', 'sipp');
const AXE = axeSource(modulesDir);
const WAIT = 60_000;
mkdirSync(screens, { recursive: true });

// A folder as deep as a home folder's data folder: its paths are long, and
// hold nothing a line may break at.
const f = await scratchFolder('corvane_narrow_keyboard_e2e_home_user_.local_share_corvane_', cmdBin);
await withoutDesktopSession(f);
const procs = [];
f.run(devBin, ['seed-calls', f.dataDir, '30']);
await refusedKeyWorld(f, procs);
const agentId = refusedAgent(f);
const line = await sipLine(f, procs, SIPP);

// The route drawn, loaded, fonts in.
const go = (page, hash, ready) => routeShown(page, hash, ready, WAIT);

// The widest a page reaches past the window sideways, and what does.
const sideways = async (page) => {
  const found = await sidewaysOverflow(page);
  return { px: found.reduce((m, o) => Math.max(m, o.px), 0), what: found.map((o) => `${o.what} ${o.px}`) };
};

const shot = (page, name) => page.screenshot({ path: join(screens, `narrow-keyboard-${name}.png`) });
const sidebarOpen = (page) => page.evaluate(() => document.querySelector('.sidebar.over') !== null);

let ui;
try {
  ui = await startInterface(corvaneBin, f.env, chromium);
  const { page, pageErrors } = ui;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
  await line.connect(invoke, agentId);
  onFailureDescribe(() => page.evaluate(() => JSON.stringify({
    hash: window.location.hash, state: window.history.state, length: window.history.length,
    heading: document.querySelector('main h1')?.textContent, dialogs: Array.from(document.querySelectorAll('[role="dialog"]')).map((d) => d.textContent),
    focus: document.activeElement?.outerHTML.slice(0, 80),
  })));

  await check('640×400, the side bar opened over Call history by Ctrl+B or its button: it closes as focus leaves it, and no focus stop is under it', async () => {
    await page.setViewportSize({ width: 640, height: 400 });
    await go(page, '#/calls', '.call-row');
    const found = [];
    // By Ctrl+B from a control of the page, then Tab on through the page.
    const byShortcut = await focusWalk(page, { from: async () => {
      await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
      await page.locator('main h1').first().evaluate((h) => { h.tabIndex = -1; h.focus(); });
      await page.keyboard.press('Control+b');
      await page.waitForFunction(() => document.querySelector('.sidebar.over') !== null);
    } });
    const underShortcut = coveredStops(byShortcut);
    console.log(`# Call history, side bar opened by Ctrl+B: ${underShortcut.length} of ${byShortcut.length} focus stops covered`);
    found.push(...underShortcut.map((c) => `Ctrl+B: ${c}`));
    // By its button, reached by Tab, then Tab on out of it into the page.
    const byButton = await focusWalk(page, { from: async () => {
      if (await sidebarOpen(page)) await page.locator('.sidebar-toggle').click();
      await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
      await page.locator('.sidebar-toggle').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.sidebar.over') !== null);
    } });
    const underButton = coveredStops(byButton);
    console.log(`# Call history, side bar opened by its button: ${underButton.length} of ${byButton.length} focus stops covered`);
    found.push(...underButton.map((c) => `button: ${c}`));
    if (found.length) await shot(page, 'sidebar');
    assert.ok(byShortcut.length > 20 && byButton.length > 20, `${byShortcut.length} and ${byButton.length} stops`);
    assert.deepEqual(found, []);
  });

  await check('640×400: Escape closes the side bar opened over the page wherever focus is; from inside it, focus goes back where it was', async () => {
    await go(page, '#/calls', '.call-row');
    if (await sidebarOpen(page)) await page.locator('.sidebar-toggle').click();
    // Focus inside: back on the control the shortcut was pressed on.
    const search = page.locator('main input').first();
    await search.focus();
    await page.keyboard.press('Control+b');
    await page.waitForFunction(() => document.activeElement?.closest('.sidebar.over') !== null);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('.sidebar.over') === null);
    await page.waitForFunction(() => document.activeElement === document.querySelector('main input'));
    // Focus nowhere (a press on empty page): Escape still closes it.
    await page.locator('.sidebar-toggle').click();
    await page.waitForFunction(() => document.querySelector('.sidebar.over') !== null);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('.sidebar.over') === null);
    // Ctrl+B again closes it too.
    await page.keyboard.press('Control+b');
    await page.waitForFunction(() => document.querySelector('.sidebar.over') !== null);
    await page.keyboard.press('Control+b');
    await page.waitForFunction(() => document.querySelector('.sidebar.over') === null);
    assert.equal(await sidebarOpen(page), false);
  });

  await check('320×640: Cloud providers and Settings scroll nothing sideways with their long paths, which wrap; the menu bar is inside a landmark', async () => {
    await page.setViewportSize({ width: 320, height: 640 });
    const problems = [];
    for (const [name, hash, path] of [['providers', '#/providers', '.page-subtitle'], ['settings', '#/settings', '.row-hint.mono']]) {
      await go(page, hash, path);
      const over = await sideways(page);
      const lines = await page.locator(path).first().evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
      console.log(`# 320×640 ${name}: sideways ${over.px} px${over.what.length ? ` (${over.what.join(', ')})` : ''}; its path in ${lines} lines`);
      if (over.px) {
        problems.push(`${name}: ${over.what.join(', ')}`);
        await shot(page, `sideways-${name}`);
      }
      const region = (await axeViolations(page, AXE, `${name}-320`)).filter((v) => v.id === 'region');
      problems.push(...region.map((v) => v.line));
    }
    // The folder named on both pages is the long one of this run.
    assert.ok(f.work.length > 60, f.work);
    assert.deepEqual(problems, []);
  });

  await check('640×400, a call row\'s "More actions" by Tab and Enter from a fresh page, ten times: the menu opens, focus in it', async () => {
    await page.setViewportSize({ width: 640, height: 400 });
    await go(page, '#/calls', '.call-row');
    const failed = [];
    const tries = 10;
    for (let i = 1; i <= tries; i++) {
      await page.reload();
      await page.locator('.call-row .col-menu .menu-trigger').first().waitFor({ timeout: WAIT });
      // A person's keyboard: Tab from the top of the page on to the first
      // row's menu, at once (the focus scrolls the page and the table).
      await page.evaluate(() => document.activeElement?.blur());
      for (let k = 0; k < 80; k++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate(() => document.activeElement?.matches('.call-row .menu-trigger'))) break;
      }
      assert.ok(await page.evaluate(() => document.activeElement?.matches('.call-row .menu-trigger')), `try ${i}: Tab never reached the row's menu`);
      await page.keyboard.press('Enter');
      // Open and staying open, with focus on its first item, for a while.
      const outcome = await page.evaluate(() => new Promise((done) => {
        const until = performance.now() + 1500;
        let opened = false;
        const look = () => {
          const menu = document.querySelector('[role="menu"]:not([style*="hidden"])');
          const inside = !!menu && menu.contains(document.activeElement);
          if (inside) opened = true;
          if (opened && !inside) return done(`closed again; focus on ${document.activeElement?.outerHTML.slice(0, 80)}`);
          if (performance.now() > until) return done(opened ? null : `no menu; focus on ${document.activeElement?.outerHTML.slice(0, 80)}`);
          requestAnimationFrame(look);
        };
        look();
      }));
      if (outcome) failed.push(`try ${i}: ${outcome}`);
      await page.keyboard.press('Escape');
    }
    console.log(`# 640×400 Call history: the row menu opened by keyboard in ${tries - failed.length} of ${tries} fresh pages`);
    assert.deepEqual(failed, []);
  });

  await check('320×200 (400 %): the editor\'s save bar keeps Save and Cancel inside it, and the availability pill covers none of them', async () => {
    await page.setViewportSize({ width: 320, height: 200 });
    await go(page, `#/agents/${agentId}`, '.editor-tabs');
    await page.getByLabel('Name', { exact: true }).fill('Receptionist 2');
    await page.locator('.save-bar').waitFor();
    const found = [];
    let coveredPx = 0;
    const stops = [];
    for (const name of ['Cancel', 'Save']) {
      const button = page.locator('.save-bar').getByRole('button', { name, exact: true });
      await button.focus();
      const got = await button.evaluate((el) => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const b = el.getBoundingClientRect();
        const bar = el.closest('.save-bar').getBoundingClientRect();
        const pill = document.querySelector('.availability .pill')?.getBoundingClientRect();
        const under = pill ? Math.max(0, Math.min(b.bottom, pill.bottom) - Math.max(b.top, pill.top)) * (Math.min(b.right, pill.right) > Math.max(b.left, pill.left) ? 1 : 0) : 0;
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        done({ inside: b.left >= bar.left && b.right <= bar.right && b.top >= bar.top && b.bottom <= bar.bottom,
          under: Math.round(under), height: Math.round(b.height), own: hit === el || el.contains(hit),
          at: [b.left, b.top, b.right, b.bottom].map(Math.round).join(','), bar: [bar.left, bar.top, bar.right, bar.bottom].map(Math.round).join(',') });
      }))));
      stops.push(got.own);
      coveredPx = Math.max(coveredPx, got.under);
      if (!got.inside) found.push(`${name} at ${got.at} is outside the bar at ${got.bar}`);
      if (got.under || !got.own) found.push(`${name}: the pill covers ${got.under} of its ${got.height} px`);
    }
    console.log(`# 320×200 editor: ${stops.filter((o) => !o).length} of 2 save bar buttons covered; the pill over ${coveredPx} px of one`);
    if (found.length) await shot(page, 'save-bar');
    // Left as it was found.
    await page.locator('.save-bar').getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.locator('.save-bar').waitFor({ state: 'detached' });
    assert.deepEqual(found, []);
  });

  await check('a caller whose name holds a right-to-left override: its notice shows the name isolated, the line around it in its own order', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await go(page, '#/');
    const caller = '\u202E<b>x</b>';
    await line.refusedCall('override', 'call_refused_480_override.xml');
    await page.waitForFunction((name) => Array.from(document.querySelectorAll('.toast')).some((t) =>
      t.querySelector('.toast-title')?.textContent === 'Call not answered' && t.textContent.includes(name)), caller, { timeout: WAIT });
    const got = await page.evaluate((name) => {
      const toast = Array.from(document.querySelectorAll('.toast')).find((t) => t.textContent.includes(name));
      const meta = toast?.querySelector('.toast-meta');
      const bdi = meta?.querySelector('bdi');
      if (!meta || !bdi) return { meta: meta?.innerHTML ?? null };
      // The words before the name read left to right, ending before it.
      const before = document.createRange();
      before.setStart(meta.firstChild, 0);
      before.setEndBefore(bdi);
      const b = before.getBoundingClientRect();
      const n = bdi.getBoundingClientRect();
      return { meta: meta.innerHTML, name: bdi.textContent, isolate: getComputedStyle(bdi).unicodeBidi, beforeEnds: Math.round(b.right), nameStarts: Math.round(n.left) };
    }, caller);
    assert.equal(got.name, caller, JSON.stringify(got));
    assert.equal(got.isolate, 'isolate');
    assert.ok(got.beforeEnds <= got.nameStarts + 1, JSON.stringify(got));
  });

  // The interface in `lang`, reloaded (as a person's language choice does).
  const inLanguage = async (lang) => {
    await invoke('settings_update', { patch: { language: lang } });
    await page.reload();
    await page.waitForFunction((l) => document.documentElement.lang === l, lang);
  };
  const sidebarState = () => page.evaluate(() => [document.querySelector('.sidebar')?.className, localStorage.getItem('corvane.sidebar.collapsed')]);

  await check('1280 and 640: Ctrl+B in the SIP trunk form (Numbers → Add connection) leaves the side bar alone and focus in Name; Space then types a space, the form stays', async () => {
    // The notice of the call before, closed as a person would.
    for (const close of await page.locator('.toast-close').all()) await close.click();
    await page.waitForFunction(() => document.querySelectorAll('.toast').length === 0);
    for (const [width, height] of [[1280, 800], [640, 400]]) {
      await page.setViewportSize({ width, height });
      await go(page, '#/numbers', '.numbers-table');
      await page.locator('.header-actions').getByRole('button', { name: 'Add connection', exact: true }).click();
      await page.getByRole('dialog', { name: 'Add connection' }).locator('[data-choice="trunk"]').click();
      const form = page.getByRole('dialog', { name: 'SIP trunk' });
      const name = form.getByLabel('Name', { exact: true });
      await name.fill('Office');
      const before = await sidebarState();
      await name.press('Control+b');
      // Two frames: the side bar's focus move, when it opens, comes in the next one.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.deepEqual(await sidebarState(), before, `${width}: the side bar changed`);
      assert.equal(await name.evaluate((el) => el === document.activeElement), true, `${width}: focus left Name for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      await page.keyboard.press('Space');
      assert.equal(await name.inputValue(), 'Office ', `${width}`);
      assert.equal(await form.count(), 1, `${width}: the form closed`);
      console.log(`# ${width}×${height} SIP trunk form: Ctrl+B left the side bar and focus as they were; Space typed into Name`);
      // Left as a person leaves it: Cancel, then the question about the typing, if asked.
      await form.getByRole('button', { name: 'Cancel', exact: true }).click();
      const discard = page.getByRole('dialog').getByRole('button', { name: /discard|leave/i });
      if (await discard.count()) await discard.first().click();
      await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0);
    }
  });

  await check('320×640, Add provider in the four languages: every choice of the filter row is in sight and in reach, by Tab and by pointer', async () => {
    await page.setViewportSize({ width: 320, height: 640 });
    const found = [];
    try {
      for (const lang of ['en', 'it', 'es', 'ro']) {
        await inLanguage(lang);
        await go(page, '#/providers', 'main h1');
        await page.locator('main .page-header .button-primary').first().click();
        const row = page.locator('[role="dialog"] .provider-filters .segmented');
        await row.waitFor({ timeout: WAIT });
        const buttons = row.locator('button');
        const n = await buttons.count();
        const shown = [];
        for (let i = 0; i < n; i++) {
          await buttons.nth(i).focus();
          // Looked at each frame for up to 2 s, as focusWalk does.
          const got = await buttons.nth(i).evaluate((el) => new Promise((done) => {
            const until = performance.now() + 2000;
            const look = () => {
              const b = el.getBoundingClientRect();
              // What clips it: every box with hidden overflow around it, and the window.
              let clip = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
              for (let p = el.parentElement; p; p = p.parentElement) {
                if (getComputedStyle(p).overflowX === 'visible' && getComputedStyle(p).overflowY === 'visible') continue;
                const r = p.getBoundingClientRect();
                clip = { left: Math.max(clip.left, r.left), top: Math.max(clip.top, r.top), right: Math.min(clip.right, r.right), bottom: Math.min(clip.bottom, r.bottom) };
              }
              const seen = Math.max(0, Math.min(b.right, clip.right) - Math.max(b.left, clip.left));
              const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
              const own = hit === el || el.contains(hit);
              if ((!own || seen < b.width - 1) && performance.now() < until) return requestAnimationFrame(look);
              done({ text: el.textContent, width: Math.round(b.width), seen: Math.round(seen), own, hit: hit ? `${hit.tagName.toLowerCase()}.${String(hit.className).split(' ').join('.')}` : 'nothing' });
            };
            requestAnimationFrame(look);
          }));
          shown.push(`${got.text} ${got.seen}/${got.width}`);
          if (got.seen < got.width - 1 || !got.own) found.push(`${lang}: “${got.text}” ${got.seen} of ${got.width} px in sight${got.own ? '' : `, under ${got.hit}`}`);
        }
        // The last choice by pointer: it becomes the filter.
        await buttons.nth(n - 1).click({ timeout: 5000 });
        assert.equal(await buttons.nth(n - 1).getAttribute('aria-pressed'), 'true', lang);
        console.log(`# 320×640 Add provider (${lang}): ${shown.join(', ')}`);
        await shot(page, `filters-${lang}`);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0);
      }
    } finally {
      await inLanguage('en');
    }
    assert.deepEqual(found, []);
  });

  await check('320×640, Numbers in English and Spanish: the table scrolls sideways in its card, no cell runs into another, a number stays on one line', async () => {
    await page.setViewportSize({ width: 320, height: 640 });
    const found = [];
    try {
      for (const lang of ['en', 'es']) {
        await inLanguage(lang);
        await go(page, '#/numbers', '.numbers-table .number-row');
        const got = await page.evaluate(() => {
          const out = [];
          const rows = Array.from(document.querySelectorAll('.numbers-table tr'));
          for (const tr of rows) {
            const cells = Array.from(tr.children);
            cells.forEach((td, i) => {
              const c = td.getBoundingClientRect();
              for (const el of td.querySelectorAll('*')) {
                const r = el.getBoundingClientRect();
                if (r.width === 0 || el.closest('.visually-hidden')) continue;
                if (r.right > c.right + 1 || r.left < c.left - 1) out.push(`“${el.textContent.trim().slice(0, 30)}” reaches ${Math.round(Math.max(r.right - c.right, c.left - r.left))} px out of its cell ${i + 1}`);
              }
            });
            const number = tr.querySelector('.cell-main');
            if (number) {
              const lines = Math.round(number.getBoundingClientRect().height / parseFloat(getComputedStyle(number).lineHeight));
              if (lines > 1) out.push(`“${number.textContent}” in ${lines} lines`);
            }
          }
          const card = document.querySelector('.numbers-table').closest('.table-card');
          return { out, rows: rows.length, scrolls: card.scrollWidth > card.clientWidth };
        });
        console.log(`# 320×640 Numbers (${lang}): ${got.rows} rows, ${got.out.length} cells running out; the card ${got.scrolls ? 'scrolls sideways' : 'fits'}`);
        await shot(page, `numbers-${lang}`);
        found.push(...got.out.map((o) => `${lang}: ${o}`));
        assert.ok(got.rows > 2, `${lang}: ${got.rows} rows`);
      }
    } finally {
      await inLanguage('en');
    }
    assert.deepEqual(found, []);
    // What lies past the card's edge is reached: focus on a row's menu scrolls the card to it.
    const menu = page.locator('.numbers-table .number-row .menu-trigger').first();
    await menu.focus();
    const inView = await menu.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const c = el.closest('.table-card').getBoundingClientRect();
      return r.left >= c.left - 1 && r.right <= c.right + 1;
    });
    assert.equal(inView, true, 'the focused row menu is inside the card');
  });

  await check('1280×800, 640×400 and 320×640, an agent\'s statistics: the tooltip of each of the 30 days focused stands clear of its bar and its focus ring, beside it or, where neither side has room, above or below it', async () => {
    const agents = await invoke('agent_list', {});
    const counts = await Promise.all(agents.map(async (a) => [a.id, (await invoke('agent_stats', { agent_id: a.id, period: 'days30' })).totals.total]));
    const [busiest] = counts.sort((a, b) => b[1] - a[1])[0];
    const found = [];
    for (const [width, height] of [[1280, 800], [640, 400], [320, 640]]) {
      await page.setViewportSize({ width, height });
      await go(page, `#/agents/${busiest}?tab=stats`, '.stats-slot');
      const slots = page.locator('.stats-tab .stats-slot');
      const n = await slots.count();
      await slots.first().focus();
      let covered = 0;
      for (let i = 0; i < n; i++) {
        if (i > 0) await page.keyboard.press('ArrowRight');
        const got = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
          const slot = document.activeElement;
          const ring = slot?.querySelector('rect')?.getBoundingClientRect();
          const tip = document.querySelector('.stats-tab .stats-tooltip')?.getBoundingClientRect();
          if (!ring || !tip) return done({ missing: !tip ? 'tooltip' : 'slot' });
          const over = Math.max(0, Math.min(ring.right, tip.right) - Math.max(ring.left, tip.left)) * Math.max(0, Math.min(ring.bottom, tip.bottom) - Math.max(ring.top, tip.top));
          // The chart's box cuts off what reaches past it.
          const box = document.querySelector('.stats-tab .stats-chart-wrap').getBoundingClientRect();
          const inside = (r) => r.left >= box.left - 1 && r.right <= box.right + 1;
          // Above or below the chart, it is still in the window.
          const seen = tip.top >= -1 && tip.bottom <= window.innerHeight + 1;
          done({ over: Math.round(over), label: slot.getAttribute('aria-label'), cut: [inside(ring) ? null : 'its slot', inside(tip) ? null : 'the tooltip'].filter(Boolean),
            seen, tip: [tip.left, tip.top, tip.right, tip.bottom].map(Math.round).join(',') });
        })));
        if (got.missing) found.push(`${width}: day ${i + 1} has no ${got.missing}`);
        else if (got.cut.length) found.push(`${width}: “${got.label}”: ${got.cut.join(' and ')} cut off by the chart's edge`);
        else if (!got.seen) found.push(`${width}: “${got.label}”: the tooltip at ${got.tip} is out of the window`);
        if (got.over) {
          covered++;
          found.push(`${width}: the tooltip covers ${got.over} px² of “${got.label}”`);
        }
      }
      console.log(`# ${width}×${height} statistics: the tooltip covers the focused bar on ${covered} of ${n} days`);
      if (covered) await shot(page, `stats-${width}`);
      assert.equal(n, 30, `${width}: ${n} days`);
    }
    assert.deepEqual(found, []);
  });

  await check('640×400 with four notices the page keeps: every notice\'s Close button reached by Tab is in sight and its own, on Numbers and Call history', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await go(page, '#/');
    const kept = await page.locator('.toast').count();
    for (let i = kept; i < 4; i++) {
      await line.refusedCall(`kept-${i}`);
      await page.waitForFunction((k) => document.querySelectorAll('.toast').length === k, i + 1, { timeout: WAIT });
    }
    await page.setViewportSize({ width: 640, height: 400 });
    const found = [];
    for (const [name, hash, ready] of [['numbers', '#/numbers', '.numbers-table'], ['calls', '#/calls', '.call-row']]) {
      await go(page, hash, ready);
      const stops = await focusWalk(page);
      const closes = stops.filter((st) => st.el.includes('toast-close'));
      const covered = coveredStops(stops);
      console.log(`# 640×400 ${name} with 4 notices: ${covered.length} of ${stops.length} focus stops covered or out of sight; ${closes.filter((c) => c.own).length} of ${closes.length} Close buttons in sight`);
      if (covered.length) await shot(page, `notices-${name}`);
      assert.equal(closes.length, 4, `${name}: ${closes.length} Close buttons reached`);
      found.push(...covered.map((c) => `${name}: ${c}`));
    }
    assert.equal(await page.locator('.toast').count(), 4);
    assert.deepEqual(found, []);
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (ui) await ui.close();
  for (const p of procs) p.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
