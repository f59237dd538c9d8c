// What the browser tests share: Debian's Chromium with its flags, the program
// started in browser mode on a data folder, and a small pass/fail tally.
import { spawn } from 'node:child_process';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// The environment of a headless run on its own data folder (no display, so
// the program picks browser mode).
export function headlessEnv(dataDir) {
  const env = { ...process.env, CORVANE_DATA_DIR: dataDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// The programs started, each with what it has printed so far and what
// happened to it (the signals a test sent, how it ended, each at its
// moment): a failed check shows them with the end of its log and of what it
// wrote to stderr (a crash says why there, and nothing in the log).
const started = [];
const LOG_KEPT = 64 * 1024;

// The program runs in a process group of its own, its parent (this test)
// outside it: tests freeze it with SIGSTOP, and the kernel sends SIGHUP and
// SIGCONT to the stopped members of a group that becomes orphaned, which the
// suite's own group becomes once whatever started the suite in the
// background ends.
const OWN_GROUP = ['perl', '-e', 'setpgrp(0, 0) or die "setpgrp: $!"; exec { $ARGV[0] } @ARGV or die "exec: $!"'];

// Starts `corvane --headless`; `address` resolves to the interface address
// it prints, or rejects when the program ends first. `argv` replaces the
// command line (a wrapper that ends by running the program, started in a
// session of its own). `note(what)` adds a moment to the program's record.
export function startHeadless(corvaneBin, env, argv = [corvaneBin, '--headless', '--ui-port', '0']) {
  const wrapped = argv[0] !== corvaneBin;
  const line = wrapped ? argv : [...OWN_GROUP, ...argv];
  const child = spawn(line[0], line.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'], detached: wrapped });
  const printed = { text: '', errors: '', pid: child.pid, since: Date.now(), moments: [], ended: false };
  started.push(printed);
  const note = (what) => printed.moments.push(`+${((Date.now() - printed.since) / 1000).toFixed(3)} s ${what}`);
  child.on('exit', (code, signal) => {
    printed.ended = true;
    note(signal ? `ended by ${signal}` : `ended with exit code ${code}`);
  });
  const address = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      // The address comes in the first lines, long before the kept end moves past them.
      printed.text = (printed.text + chunk).slice(-LOG_KEPT);
      const m = printed.text.match(/^Corvane: (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64})$/m);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code, signal) => reject(new Error(`corvane ended (${signal || code}) before printing its address:\n${printed.text}`)));
  });
  child.stderr.on('data', (c) => {
    printed.errors = (printed.errors + c).slice(-LOG_KEPT);
    process.stderr.write(c);
  });
  return { child, address, note };
}

// Says, for each program started, what happened to it and how its log and
// its stderr end.
export function describePrograms() {
  const tail = (text) => text.trimEnd().split('\n').filter((l) => l !== '').slice(-30);
  for (const p of started) {
    const moments = [...p.moments, ...(p.ended ? [] : ['still running'])];
    console.log(`# the program (pid ${p.pid}) since its start: ${moments.join('; ')}`);
    const lines = tail(p.text);
    console.log(`# the program's last ${lines.length} log lines:\n${lines.map((l) => `#   ${l}`).join('\n')}`);
    const errors = tail(p.errors);
    if (errors.length) console.log(`# the program's last ${errors.length} lines on stderr:\n${errors.map((l) => `#   ${l}`).join('\n')}`);
  }
}

export const results = { passed: 0, failed: 0 };
// What a test adds to a failed check's report (the page's own state, say).
let diagnosis = null;
export function onFailureDescribe(fn) {
  diagnosis = fn;
}
export async function check(name, fn) {
  try {
    await fn();
    results.passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    results.failed++;
    console.log(`not ok - ${name}\n${e.stack || e}`);
    if (diagnosis) {
      try {
        console.log(`# at the failure: ${await within(5000, 'the description', diagnosis())}`);
      } catch (d) {
        console.log(`# at the failure: no description (${d.message || d})`);
      }
    }
    describePrograms();
  }
}

// Waits for a notice holding the message (and the title, when given); the
// failure lists the notices shown.
export async function noticeShown(page, message, title, timeout = 20_000) {
  try {
    await page.waitForFunction(([m, ti]) => Array.from(document.querySelectorAll('.toast')).some((el) =>
      el.querySelector('.toast-message')?.textContent === m && (ti === null || el.querySelector('.toast-title')?.textContent === ti)), [message, title ?? null], { timeout });
  } catch {
    const shown = await page.$$eval('.toast', (els) => els.map((el) => el.innerText.replace(/\s+/g, ' ')));
    throw new Error(`no notice "${message}"; shown: ${JSON.stringify(shown)}`);
  }
}

// Waits until `fn(arg)`, run in the page, resolves to a truthy value: for a
// condition the program answers through the bridge. Playwright's
// waitForFunction takes the promise such a function returns for a truthy
// answer and ends at its first call, whatever the program then answers.
export async function untilAnswered(page, fn, arg, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const answer = await page.evaluate(fn, arg);
    if (answer) return answer;
    if (Date.now() >= end) throw new Error(`not answered within ${timeout} ms: ${fn}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// Waits until the page shows nothing still loading: no loading placeholder
// and nothing marked busy. A page drawn in the right language may still be
// waiting for its data, and what it then adds moves everything below.
export function pageLoaded(page, options) {
  return page.waitForFunction(() => !document.querySelector('.page-loading, [aria-busy="true"]'), undefined, options);
}

// Goes to the route `hash` and waits until it is drawn (`ready` shown),
// loaded and its fonts in (the route is drawn in the frames after the
// address changes).
export async function routeShown(page, hash, ready = 'main h1', timeout = 60_000) {
  await page.evaluate((h) => new Promise((done) => {
    window.location.hash = h;
    requestAnimationFrame(() => requestAnimationFrame(done));
  }), hash);
  await page.locator(ready).first().waitFor({ timeout });
  await pageLoaded(page, { timeout });
  await page.evaluate(() => document.fonts.ready);
}

// A menu closes on any scroll outside it, and a list that arrives late
// moves the page under it (scroll anchoring scrolls without moving what is
// in view): a menu is opened on a loaded page once its trigger has kept its
// place, with nothing scrolled, for three frames, and counts as shown once
// it is placed and has kept its place for three frames. One that closes by
// itself fails at once, saying so.
function untilStill(handle, gone) {
  return handle.evaluate((el, goneText) => new Promise((done, fail) => {
    let last = null;
    let still = 0;
    let scrolled = false;
    const onScroll = (e) => { if (!(e.target instanceof Node) || !el.contains(e.target)) scrolled = true; };
    window.addEventListener('scroll', onScroll, true);
    const end = (settle, value) => { window.removeEventListener('scroll', onScroll, true); settle(value); };
    const frame = () => {
      if (!el.isConnected) return end(fail, new Error(goneText));
      const r = el.getBoundingClientRect();
      const at = [r.top, r.left, r.width, r.height].join(' ');
      still = at === last && !scrolled ? still + 1 : 0;
      last = at;
      scrolled = false;
      if (still >= 3) return end(done);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }), gone);
}

// The open menu, placed and still.
export async function menuOpenAndStill(page) {
  const menu = await page.waitForSelector('[role="menu"]:not([style*="hidden"])');
  await untilStill(menu, 'the menu closed by itself once open (a scroll outside it)');
}

// Opens the menu of `trigger` (a locator) by a click, as above. A failure
// names what scrolled from the click on.
export async function openMenuOf(page, trigger) {
  await pageLoaded(page);
  await trigger.scrollIntoViewIfNeeded();
  // A notice the page keeps until it is closed (a notification the browser
  // couldn't show) may lie over the trigger: closed first, as a person would.
  await trigger.evaluate((el) => {
    const r = el.getBoundingClientRect();
    for (const t of document.querySelectorAll('.toast')) {
      const b = t.getBoundingClientRect();
      if (b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom) t.querySelector('.toast-close')?.click();
    }
  });
  await untilStill(await trigger.elementHandle(), 'the menu\'s trigger was drawn again before the click');
  await page.evaluate(() => {
    const seen = [];
    window.__e2eScrolls = seen;
    if (window.__e2eOnScroll) window.removeEventListener('scroll', window.__e2eOnScroll, true);
    window.__e2eOnScroll = (e) => {
      const el = e.target;
      seen.push(el instanceof Element ? `${el.tagName.toLowerCase()}.${String(el.className).split(' ').join('.')}` : String(el.nodeName));
    };
    window.addEventListener('scroll', window.__e2eOnScroll, true);
  });
  await trigger.click();
  try {
    await menuOpenAndStill(page);
  } catch (e) {
    throw new Error(`${e.message}; scrolled since the click: ${JSON.stringify(await page.evaluate(() => window.__e2eScrolls))}`);
  }
}

// Where pageCheck writes its screenshots (the build tree's screens folder).
let screensDir = 'screens';
export function setScreensDir(dir) {
  screensDir = dir;
}

// Rejects naming `what` when `run` has not settled within `ms`.
export async function within(ms, what, run) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms); });
  try {
    return await Promise.race([run, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The page in each language: the language is saved through the bridge, the
// page reloaded, `prepare(page, lang)` brings it to the state to show, and
// the checks run once the page has loaded. Fails on a page error, a text
// that is a dictionary key, an unlabelled input, or an enabled visible
// control that Tab never reaches (inside the top dialog when one is open);
// writes screens/<name>-<lang>.png at 1280×800.
export async function pageCheck(page, name, prepare, langs = ['ro', 'en', 'it', 'es']) {
  const { mkdirSync } = await import('node:fs');
  const { join } = await import('node:path');
  mkdirSync(screensDir, { recursive: true });
  const errors = [];
  const onError = (e) => errors.push(String(e));
  page.on('pageerror', onError);
  try {
    for (const lang of langs) {
      // Steps without a timeout of their own (an evaluate, a key press) get
      // one, so a step that never ends fails naming itself instead of the
      // whole test running into its limit.
      const step = (what, run) => within(45_000, `${name}-${lang}: ${what}`, run);
      await page.setViewportSize({ width: 1280, height: 800 });
      await step('settings_update', page.evaluate((l) => window.corvaneBridge.invoke('settings_update', { patch: { language: l } }), lang));
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await prepare(page, lang);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      // The reloaded page has its language at once: the controls are counted
      // once it has loaded too.
      await pageLoaded(page);
      await step('fonts', page.evaluate(() => document.fonts.ready));
      const problems = await page.evaluate(() => {
        const out = [];
        const keyLike = /^(common|layout|settings|calls|callDetail|agents|editor|numbers|knowledge|providers|localModels|dashboard|monitor|transfer|alerts)\.[A-Za-z0-9_.]+$/;
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const text = n.textContent.trim();
          if (keyLike.test(text)) out.push(`dictionary key shown: ${text}`);
        }
        for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
          for (const attr of ['title', 'aria-label', 'placeholder']) {
            const v = el.getAttribute(attr);
            if (v && keyLike.test(v.trim())) out.push(`dictionary key in ${attr}: ${v}`);
          }
        }
        for (const el of document.querySelectorAll('input, select, textarea')) {
          if (el.labels.length === 0 && !el.getAttribute('aria-label') && !el.getAttribute('aria-labelledby')) {
            out.push(`unlabelled: ${el.outerHTML.slice(0, 120)}`);
          }
        }
        return out;
      });
      if (problems.length) throw new Error(`${name}-${lang}: ${problems.join('; ')}`);
      // Tabbing scrolls; the screenshot shows the state as prepared.
      await page.evaluate(() => {
        window.__e2eScroll = Array.from(document.querySelectorAll('*')).filter((el) => el.scrollTop > 0 || el.scrollLeft > 0)
          .map((el) => [el, el.scrollTop, el.scrollLeft]);
      });
      const total = await page.evaluate(() => {
        const dialogs = document.querySelectorAll('[role="dialog"]');
        const root = dialogs.length ? dialogs[dialogs.length - 1] : document;
        const controls = Array.from(root.querySelectorAll('a[href], button, input, select, textarea, [tabindex="0"]'))
          .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
        document.querySelectorAll('[data-e2e-tab]').forEach((el) => el.removeAttribute('data-e2e-tab'));
        controls.forEach((el, i) => el.setAttribute('data-e2e-tab', String(i)));
        return controls.length;
      });
      // Presses to spare: a control a late answer adds during the walk takes
      // a press of its own, and a trap is still a control never reached.
      const reached = new Set();
      for (let i = 0; i < 2 * total + 10 && reached.size < total; i++) {
        await step(`Tab press ${i + 1} of ${total} controls`, page.keyboard.press('Tab'));
        const id = await step('the focused control', page.evaluate(() => document.activeElement?.getAttribute('data-e2e-tab') ?? null));
        if (id !== null) reached.add(id);
      }
      const missed = await page.evaluate((seen) => Array.from(document.querySelectorAll('[data-e2e-tab]'))
        .filter((el) => !seen.includes(el.getAttribute('data-e2e-tab'))).map((el) => el.outerHTML.slice(0, 120)), [...reached]);
      if (missed.length) throw new Error(`${name}-${lang}: Tab never reaches ${missed.join(', ')}`);
      await page.evaluate(() => {
        document.activeElement?.blur?.();
        for (const el of document.querySelectorAll('*')) if (el.scrollTop > 0) el.scrollTop = 0;
        for (const [el, top, left] of window.__e2eScroll) { el.scrollTop = top; el.scrollLeft = left; }
      });
      await page.screenshot({ path: join(screensDir, `${name}-${lang}.png`) });
      if (errors.length) throw new Error(`${name}-${lang}: page errors ${errors.join('; ')}`);
    }
  } finally {
    page.off('pageerror', onError);
  }
}

// A scratch folder with a data folder, the headless environment on it (a
// file secret store, HOME inside), and runners of the command-line tools.
export async function scratchFolder(prefix, cmdBin) {
  const { execFileSync } = await import('node:child_process');
  const { mkdirSync, mkdtempSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const work = mkdtempSync(join(tmpdir(), prefix));
  const dataDir = join(work, 'data');
  mkdirSync(dataDir);
  const env = { ...headlessEnv(dataDir), CORVANE_SECRET_STORE: `file:${join(work, 'secrets.json')}`, HOME: work };
  const run = (bin, args, input) => execFileSync(bin, args, { env, encoding: 'utf8', input });
  const cmd = (name, args = {}) => JSON.parse(run(cmdBin, ['--data-dir', dataDir, name, JSON.stringify(args)]));
  return { work, dataDir, env, run, cmd };
}

// The folder of `scratchFolder` as a machine without a desktop session sees
// it: no session bus named, and none where one would be looked for (a
// notification the desktop can't show goes to the pages).
export async function withoutDesktopSession(f) {
  const { chmodSync, mkdirSync } = await import('node:fs');
  const { join } = await import('node:path');
  delete f.env.DBUS_SESSION_BUS_ADDRESS;
  f.env.XDG_RUNTIME_DIR = join(f.work, 'run');
  mkdirSync(f.env.XDG_RUNTIME_DIR);
  chmodSync(f.env.XDG_RUNTIME_DIR, 0o700);
}

// Puts the agent "Ana" on cloud stages (Deepgram, OpenAI) with a fixed
// opening through corvane-dev, on the folder of `scratchFolder`; its id.
export function cloudAgentPut(f, devBin) {
  const stage = (provider, model) => ({ kind: 'cloud', provider, model, voice: null });
  return JSON.parse(f.run(devBin, ['agents', f.dataDir, 'put'], JSON.stringify({
    stt: stage('deepgram', 'nova-3'), llm: stage('openai', 'gpt-4o-mini'), tts: stage('openai', 'tts-1'),
    name: 'Ana', prompt: 'You are the receptionist.', first_message: 'Hello, how can I help?', advanced: { opening: 'fixed' },
  }))).id;
}

// Settings at its section `section` (#settings-<section>), scrolled to.
export async function openSettings(page, section) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  const el = page.locator(`#settings-${section}`);
  await el.waitFor();
  await el.scrollIntoViewIfNeeded();
  return el;
}

// `corvane --headless` on `env` and Chromium on its interface at 1280×800,
// once the bridge is there in English; `pageErrors` collects the page's
// errors, `child` is the program's process. `close()` ends both.
export async function startInterface(corvaneBin, env, chromium) {
  const { child, address } = startHeadless(corvaneBin, env);
  let browser;
  const close = async () => {
    if (browser) await browser.close();
    child.kill('SIGTERM');
  };
  try {
    const url = await address;
    browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(url);
    await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
    return { page, pageErrors, close, child };
  } catch (e) {
    await close();
    throw e;
  }
}

// Every control Tab reaches from where focus is until it comes back to the
// first one reached: its name, and whether the point at its centre belongs
// to it (itself, inside it, or its label) rather than to something over it.
// `from` focuses the start (by default the top of the page, nothing focused).
export async function focusWalk(page, { from, max = 400 } = {}) {
  await page.evaluate(() => document.querySelectorAll('[data-e2e-stop]').forEach((el) => delete el.dataset.e2eStop));
  if (from) await from();
  else {
    await page.evaluate(() => {
      document.activeElement?.blur?.();
      const content = document.querySelector('.content');
      if (content) content.scrollTop = 0;
    });
  }
  const stops = [];
  let first = null;
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    // Focus scrolls at once; two frames let a sticky or moving part settle.
    // A control found covered is looked at again each frame for 2 s:
    // a part that grew just then (a live transcript's new line) is moved
    // off it in the page's next frame, and only what stays over it counts.
    const stop = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return done(null);
      if (!el.dataset.e2eStop) el.dataset.e2eStop = String(document.querySelectorAll('[data-e2e-stop]').length);
      const name = (el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 50);
      const what = (node) => (node ? `${node.tagName.toLowerCase()}${node.className && typeof node.className === 'string' ? `.${node.className.split(' ').join('.')}` : ''}` : 'nothing');
      const where = el.closest('[data-above-dialogs]') ? 'banner' : el.closest('[role="dialog"]') ? 'dialog' : 'page';
      const until = performance.now() + 2000;
      const look = () => {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        const hit = document.elementFromPoint(x, y);
        const own = hit !== null && (hit === el || el.contains(hit) || Array.from(el.labels ?? []).some((l) => l.contains(hit)));
        if (!own && performance.now() < until) return requestAnimationFrame(look);
        done({ id: el.dataset.e2eStop, name, own, where, at: `${Math.round(x)},${Math.round(y)}`, el: what(el), hit: what(hit) });
      };
      look();
    }))));
    if (stop === null) continue;
    if (first === null) first = stop.id;
    else if (stop.id === first) break;
    stops.push(stop);
  }
  return stops;
}

// What scrolls or is cut sideways, but for a data table (which may scroll
// inside its card): each scroller with how far its content reaches past it
// (and the last few parts in it that do), and each box placed on the
// window that reaches past its edges.
export function sidewaysOverflow(page) {
  return page.evaluate(() => {
    const found = [];
    const name = (el) => `${el.tagName.toLowerCase()}${typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
    const width = document.documentElement.clientWidth;
    for (const el of document.querySelectorAll('*')) {
      if (el.closest('.table-card')) continue;
      const r = el.getBoundingClientRect();
      if (r.width <= 1 || r.height <= 1) continue;
      const s = getComputedStyle(el);
      const over = el.scrollWidth - el.clientWidth;
      const scroller = el === document.body || el === document.documentElement || /auto|scroll/.test(s.overflowX);
      if (over > 1 && scroller) {
        const edge = r.right - parseFloat(s.paddingRight) - parseFloat(s.borderRightWidth);
        const past = Array.from(el.querySelectorAll('*')).filter((d) => d.getBoundingClientRect().right > edge + 1).map(name).slice(-3);
        found.push({ what: `${name(el)}${past.length ? ` [${past.join(', ')}]` : ''}`, px: over });
      }
      if (s.position === 'fixed' && (r.right > width + 1 || r.left < -1)) found.push({ what: name(el), px: Math.round(Math.max(r.right - width, -r.left)) });
    }
    return found;
  });
}

// The stops of a walk whose control something else lies over, each said.
export function coveredStops(stops) {
  return stops.filter((s) => !s.own).map((s) => `${s.el} “${s.name}” at ${s.at} is under ${s.hit}`);
}

