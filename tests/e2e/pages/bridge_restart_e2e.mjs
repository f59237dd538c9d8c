// A tab that outlives its program, in a real browser against `corvane
// --headless`: stopped, the page says at once that Corvane isn't answering
// and its figures stop claiming to be live; a stranger then on the port
// never gets the page's key or a command; started again on the same port
// (--ui-port), the old tab and its reload say it was restarted, and the new
// printed address pasted in, or put into the address bar, brings them back
// as they were, unsaved typing kept; started on a new port, the old tab says
// where the new address is and opens it at the same route, taking the
// unsaved typing along when asked to; a reload with unsaved changes asks.
// While the banner shows over a dialog, the page behind both is out of a
// screen reader's reach, and focus goes back into the dialog when the
// banner goes; the banner's own dialog is modal.
//   node bridge_restart_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules>
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { axeSource, seriousInBothThemes } from '../axe.mjs';
import { CHROMIUM, FLAGS, check, coveredStops, focusWalk, pageLoaded, results, scratchFolder, startHeadless, within } from '../harness.mjs';

const [corvaneBin, cmdBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const AXE = axeSource(modulesDir);

const nothingSerious = async (page, name) => assert.deepEqual(await seriousInBothThemes(page, AXE, name), []);

// A loopback port held bound with SO_REUSEADDR and never listening, until
// this test ends: the system gives it to no other program between the
// starts, while the program, which binds the same way, listens there.
function holdPort() {
  const holder = spawn('/usr/bin/python3', ['-c', `
import ctypes, signal, socket
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
print("READY", s.getsockname()[1], flush=True)
while True:
    signal.pause()
`], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = new Promise((res, rej) => {
    let out = '';
    holder.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\d+)$/m); if (m) res(Number(m[1])); });
    holder.on('exit', () => rej(new Error('the port holder ended')));
  });
  return { holder, port };
}

// A stranger holding the port once the program stopped: 204 to every
// request, and every WebSocket accepted; it notes all it is sent.
async function standIn(port) {
  const seen = [];
  const server = createServer((req, res) => {
    const got = { method: req.method, url: req.url, headers: req.headers, body: '' };
    seen.push(got);
    req.on('data', (c) => { got.body += c; });
    res.writeHead(204);
    res.end();
  });
  server.on('upgrade', (req, socket) => {
    const got = { method: 'UPGRADE', url: req.url, headers: req.headers, body: '' };
    seen.push(got);
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', (c) => { got.body += c.toString('latin1'); });
    socket.on('error', () => {});
  });
  await new Promise((res, rej) => { server.once('error', rej); server.listen(port, '127.0.0.1', res); });
  return {
    seen,
    close: () => new Promise((res) => { server.closeAllConnections(); server.close(res); }),
  };
}

const f = await scratchFolder('corvane-restart-e2e-', cmdBin);
f.cmd('settings_update', { patch: { language: 'en' } });
const held = holdPort();
const running = [];
let browser;

// Starts the program on `port` (0: one of the system's choice) and resolves
// to its printed address once it answers there.
async function start(port) {
  const s = startHeadless(corvaneBin, f.env, [corvaneBin, '--headless', '--ui-port', String(port)]);
  running.push(s.child);
  let out = '';
  s.child.stdout.on('data', (c) => { out += c; });
  const ended = new Promise((r) => s.child.on('exit', r));
  const address = await s.address;
  return { child: s.child, address, out: () => out, stop: async () => { s.child.kill('SIGTERM'); await ended; } };
}

// The program the tab is on once it moves to new ports.
let current = null;
const banner = (page) => page.locator('.connection-banner');
const bannerIn = async (page, state, timeout) => {
  await page.locator(`.connection-banner[data-state="${state}"]`).waitFor({ timeout });
  return (await banner(page).innerText()).replace(/\s+/g, ' ');
};
// What waits on the program gets a minute: a busy machine starts it slowly.
const SLOW = { timeout: 60_000 };
// A page that works: a command answers and the settings page shows.
async function works(page) {
  await banner(page).waitFor({ state: 'detached', ...SLOW });
  const s = await page.evaluate(() => window.corvaneBridge.invoke('settings_get'));
  assert.equal(s.language, 'en');
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.locator('#settings-general').waitFor(SLOW);
  await pageLoaded(page, SLOW);
}
async function paste(page, address) {
  await banner(page).getByLabel('New address').fill(address);
  await banner(page).getByRole('button', { name: 'Reopen' }).click();
}

// The nodes with a name in Chromium's accessibility tree that lie outside
// the elements `kept` selects (the notices always left readable), each as
// its role and name: what a screen reader reaches besides them.
async function readableOutside(page, kept) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const out = [];
    for (const n of nodes) {
      if (n.ignored || !n.name?.value || n.backendDOMNodeId === undefined) continue;
      const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: n.backendDOMNodeId });
      const { result } = await cdp.send('Runtime.callFunctionOn', {
        objectId: object.objectId,
        functionDeclaration: 'function (kept) { const el = this.nodeType === 1 ? this : this.parentElement; return !el || !!el.closest(kept); }',
        arguments: [{ value: `${kept}, .toaster` }],
        returnByValue: true,
      });
      if (!result.value) out.push(`${n.role?.value} “${n.name.value}”`);
    }
    return out;
  } finally {
    await cdp.detach();
  }
}

try {
  const port = await held.port;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let first = await start(port);
  const open = async (address) => {
    const page = await context.newPage();
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('.sidebar'), undefined, SLOW);
    await pageLoaded(page, SLOW);
    return page;
  };
  const tab = await open(first.address);
  const other = await open(first.address);
  await tab.locator('.system-meter').waitFor(SLOW);

  await check('the address stands apart from the log: an empty line, what it is, the address alone, an empty line', async () => {
    const lines = first.out().split('\n');
    const at = lines.indexOf(`Corvane: ${first.address}`);
    assert.ok(at >= 2, first.out());
    assert.equal(lines[at - 2], '');
    assert.equal(lines[at - 1], 'Open Corvane in your browser at the address below. It changes at each start; --ui-port N keeps its port.');
    assert.equal(lines[at + 1], '');
  });

  await check('a page opened without its key in a fresh profile speaks the browser\'s language and asks for the printed address', async () => {
    const cases = [
      ['en-US', 'This page has no key', 'Open the address Corvane printed where it was started'],
      ['it-IT', 'Questa pagina non ha la chiave', "Apri l'indirizzo che Corvane ha mostrato dove è stato avviato"],
    ];
    for (const [locale, title, ask] of cases) {
      const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale });
      try {
        const page = await fresh.newPage();
        await page.goto(new URL(first.address).origin + '/');
        const text = await bannerIn(page, 'keyless', SLOW.timeout);
        assert.ok(text.includes(title) && text.includes(ask), `${locale}: ${text}`);
        assert.ok(!text.includes('new address') && !text.includes('nuovo indirizzo'), `${locale}: ${text}`);
        assert.ok(text.includes('Corvane: http://127.0.0.1:…/#t=…'), text);
        if (locale === 'en-US') await nothingSerious(page, 'keyless');
      } finally {
        await fresh.close();
      }
    }
  });

  await check('stopped: the page says Corvane isn\'t answering within 2 s, and its figures no longer claim to be live', async () => {
    await first.stop();
    const text = await bannerIn(tab, 'lost', 2000);
    assert.match(text, /Corvane isn't answering/);
    assert.match(text, /no longer live/);
    assert.equal(await tab.locator('.availability .pill').innerText(), 'Not answering');
    // marked as a picture of the past, in grey, legible
    assert.match(await tab.locator('.system-meter .stale-mark').innerText(), /^\S*\s*Not live since \d\d:\d\d:\d\d$/);
    assert.equal(await tab.locator('.system-meter').evaluate((el) => getComputedStyle(el).opacity), '1');
    assert.equal(await tab.locator('.system-meter').evaluate((el) => getComputedStyle(el).filter), 'grayscale(1)');
    // a command says so too, at once
    const err = await tab.evaluate(() => window.corvaneBridge.invoke('settings_get').then(() => null, (e) => e.message));
    assert.equal(err, "Corvane isn't answering.");
    await nothingSerious(tab, 'lost-dashboard');
  });

  await check('a stranger on the port answering 204 to everything never sees the key or a command; the page says Corvane isn\'t answering', async () => {
    const key = new URL(first.address).hash.slice('#t='.length);
    const stranger = await standIn(port);
    try {
      // Both tabs ask the address once a second: several rounds, and a
      // command tried meanwhile.
      const asked = () => stranger.seen.filter((r) => r.url.startsWith('/__corvane/session')).length;
      for (const end = Date.now() + 30_000; asked() < 6;) {
        if (Date.now() > end) throw new Error(`the page asked the stranger ${asked()} times in 30 s`);
        await new Promise((r) => setTimeout(r, 100));
      }
      const err = await tab.evaluate(() => window.corvaneBridge.invoke('provider_set_key', { id: 'openai', key: 'sk-typed', region: null }).then(() => null, (e) => e.message));
      assert.equal(err, "Corvane isn't answering.");
      const text = await bannerIn(tab, 'lost', 2000);
      assert.match(text, /Corvane isn't answering/);
      await bannerIn(other, 'lost', 2000);
      const all = JSON.stringify(stranger.seen);
      assert.ok(!all.includes(key), all);
      assert.ok(!all.includes('sk-typed'), all);
      assert.deepEqual(stranger.seen.filter((r) => r.method !== 'GET' || !r.url.startsWith('/__corvane/session?c=')), []);
    } finally {
      await stranger.close();
    }
  });

  await check('a dialog open while the program stops and starts again: the banner lies above it, Tab reaches its field and buttons, nothing focused is covered, and the pasted address brings the page back with the dialog still open', async () => {
    // Stopped by the checks above: started, and the page brought back first.
    first = await start(port);
    await bannerIn(tab, 'restarted', SLOW.timeout);
    await paste(tab, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    await tab.evaluate(() => { window.location.hash = '#/providers'; });
    await tab.getByRole('button', { name: 'Add provider', exact: true }).first().click();
    const dialog = tab.getByRole('dialog');
    await dialog.waitFor(SLOW);
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    first = await start(port);
    await bannerIn(tab, 'restarted', SLOW.timeout);
    const field = banner(tab).getByLabel('New address');
    // the field's centre is the field, not the dialog over it
    assert.equal(await field.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === el || el.contains(hit);
    }), true);
    const stops = await focusWalk(tab, { from: () => dialog.locator('button').first().focus(), max: 60 });
    const covered = coveredStops(stops);
    console.log(`# dialog across a restart: ${covered.length} of ${stops.length} focus stops covered, ${stops.filter((x) => x.where === 'banner').length} in the banner`);
    assert.ok(stops.some((x) => x.where === 'banner' && x.el.startsWith('input')), JSON.stringify(stops));
    assert.ok(stops.some((x) => x.where === 'dialog'), JSON.stringify(stops));
    assert.deepEqual(covered, []);
    // nothing hides the banner from a screen reader: the dialog isn't modal to it meanwhile
    assert.equal(await dialog.getAttribute('aria-modal'), null);
    await nothingSerious(tab, 'restarted-dialog');
    await field.focus();
    await paste(tab, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    await dialog.waitFor(SLOW);
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    await tab.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('Numbers → Add connection open across a restart: the page behind the dialog and the banner is inert; the address pasted, focus goes back to the dialog\'s control', async () => {
    await tab.evaluate(() => { window.location.hash = '#/numbers'; });
    await tab.getByRole('button', { name: 'Add connection', exact: true }).first().click();
    const dialog = tab.getByRole('dialog');
    await dialog.waitFor(SLOW);
    const choice = dialog.locator('button:not(.dialog-close)').nth(1);
    await choice.focus();
    await choice.evaluate((el) => { el.dataset.e2eChosen = '1'; });
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    first = await start(port);
    await bannerIn(tab, 'restarted', SLOW.timeout);
    assert.equal(await dialog.getAttribute('aria-modal'), null);
    const outside = await readableOutside(tab, '[role="dialog"], [data-above-dialogs]');
    console.log(`# Add connection across a restart: ${outside.length} named nodes readable outside the dialog and the banner`);
    assert.deepEqual(outside, []);
    await banner(tab).getByLabel('New address').focus();
    await paste(tab, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    await tab.waitForFunction(() => document.activeElement !== document.body, undefined, SLOW);
    assert.equal(await tab.evaluate(() => document.activeElement?.dataset.e2eChosen ?? document.activeElement?.outerHTML.slice(0, 80)), '1');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await tab.locator('[inert]').count(), 0);
    await tab.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('started again on the same port: the old tab and its reload say it was restarted; the pasted address brings the tab back as it was', async () => {
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    first = await start(port);
    await tab.evaluate(() => { window.location.hash = '#/calls'; });
    assert.equal(new URL(first.address).port, String(port));
    let text = await bannerIn(tab, 'restarted', SLOW.timeout);
    assert.match(text, /Corvane was restarted/);
    assert.ok(text.includes('Corvane: http://127.0.0.1:…/#t=…'), text);
    await nothingSerious(tab, 'restarted-calls');
    await tab.reload();
    text = await bannerIn(tab, 'restarted', SLOW.timeout);
    assert.match(text, /Corvane was restarted/);
    // an address that isn't this program's is refused in place
    await paste(tab, `http://127.0.0.1:${port}/#t=${'0'.repeat(64)}`);
    await banner(tab).locator('.row-error').waitFor(SLOW);
    await paste(tab, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    assert.equal(await tab.evaluate(() => window.location.hash), '#/calls');
    assert.ok(!tab.url().includes('t='), tab.url());
    await works(tab);
  });

  await check('the new address pasted into another old tab brings it back at once, with no press after it', async () => {
    await bannerIn(other, 'restarted', SLOW.timeout);
    await banner(other).getByLabel('New address').evaluate((field, address) => {
      const data = new DataTransfer();
      data.setData('text/plain', `${address}\n`);
      field.focus();
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, first.address);
    await works(other);
  });

  // The agent editor on a new agent with a name typed and not saved.
  const typeName = async (page, name) => {
    await page.evaluate(() => { window.location.hash = '#/agents/new'; });
    await page.waitForSelector('.editor-page .editor-tabs', SLOW);
    await pageLoaded(page, SLOW);
    const field = page.getByLabel('Name', { exact: true });
    await field.click();
    await field.fill('');
    await page.keyboard.type(name);
  };
  const nameShown = (page) => page.getByLabel('Name', { exact: true }).inputValue();

  await check('a reload with unsaved changes in the agent editor asks first; kept, the typing stays', async () => {
    await typeName(tab, 'Zed');
    const asked = new Promise((res) => tab.once('dialog', (d) => { res(d.type()); d.dismiss().catch(() => {}); }));
    await tab.evaluate(() => { setTimeout(() => location.reload(), 0); });
    assert.equal(await within(20_000, 'the question before the reload', asked), 'beforeunload');
    assert.equal(await nameShown(tab), 'Zed');
  });

  await check('started again on the same port: the new address put into the tab\'s address bar brings it back, route and typing kept, the key out of sight', async () => {
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    first = await start(port);
    await bannerIn(tab, 'restarted', SLOW.timeout);
    await tab.evaluate((a) => { window.location.href = a; }, first.address);
    await banner(tab).waitFor({ state: 'detached', ...SLOW });
    assert.equal(await tab.evaluate(() => window.location.hash), '#/agents/new');
    assert.ok(!tab.url().includes('t='), tab.url());
    assert.equal(await nameShown(tab), 'Zed');
    const s = await tab.evaluate(() => window.corvaneBridge.invoke('settings_get'));
    assert.equal(s.language, 'en');
  });

  // Stops the program the tab is on, starts it on a new port and waits for
  // the tab to say it isn't answering; the banner's text.
  const movedAgain = async () => {
    await current.stop();
    await bannerIn(tab, 'lost', 2000);
    current = await start(0);
    return bannerIn(tab, 'lost', 2000);
  };
  const takeAlong = async () => {
    await paste(tab, current.address);
    const dialog = tab.getByRole('dialog');
    await dialog.getByText('Opening the new address leaves this page').waitFor(SLOW);
    // the banner's own dialog is modal: nothing else is read meanwhile
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.deepEqual(await readableOutside(tab, '[role="dialog"]'), []);
    await dialog.getByRole('button', { name: 'Take the changes along' }).click();
    await tab.waitForURL((u) => u.port === new URL(current.address).port, SLOW);
    await tab.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('.sidebar'), undefined, SLOW);
  };

  await check('started on a new port: the old tab names no stale port, and opens the new address at the same route, taking the typing along when asked', async () => {
    await first.stop();
    await bannerIn(tab, 'lost', 2000);
    const moved = await start(0);
    current = moved;
    assert.notEqual(new URL(moved.address).port, String(port));
    const text = await bannerIn(tab, 'lost', 2000);
    assert.match(text, /If Corvane was restarted, it printed a new address, which changes at each start/);
    assert.ok(text.includes('Corvane: http://127.0.0.1:…/#t=…'), text);
    assert.ok(!text.includes(`:${port}`), text);
    await takeAlong();
    await tab.waitForSelector('.editor-page .editor-tabs', SLOW);
    assert.equal(await tab.evaluate(() => window.location.hash), '#/agents/new');
    assert.ok(!tab.url().includes('t='), tab.url());
    assert.ok(!tab.url().includes('draft'), tab.url());
    await tab.waitForFunction(() => Array.from(document.querySelectorAll('.editor-page input')).some((i) => i.value === 'Zed'), undefined, SLOW);
    assert.equal(await nameShown(tab), 'Zed');
    // The typing taken along is unsaved there too: leaving it asks.
    await tab.evaluate(() => { window.location.hash = '#/settings'; });
    await tab.getByRole('dialog').getByRole('button', { name: 'Leave without saving' }).click();
    await works(tab);
  });


  await check('on a new port with unsaved typing: the banner says to paste the address there to keep it; opened from the address bar, the page asks first, and a move the browser\'s question stopped leaves the next reload asking', async () => {
    await typeName(tab, 'Yan');
    const text = await movedAgain();
    assert.ok(text.includes('To keep the changes not saved on this page, paste the new address here, not into the address bar'), text);
    // and the line below it doesn't say to open it instead
    assert.ok(text.includes('({printed} on its own line where it was started): paste it here.'.replace('{printed}', 'Corvane: http://127.0.0.1:…/#t=…')), text);
    assert.ok(!text.includes('open that one'), text);
    // the address bar: the browser asks before the page goes
    let asked = new Promise((res) => tab.once('dialog', (d) => { res(d.type()); d.dismiss().catch(() => {}); }));
    await tab.evaluate((a) => { setTimeout(() => { window.location.href = a; }, 0); }, current.address);
    assert.equal(await within(20_000, 'the question before leaving by the address bar', asked), 'beforeunload');
    assert.equal(await nameShown(tab), 'Yan');
    // "Open without them", stopped by another question on the page
    await tab.evaluate(() => addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; }, { once: true }));
    asked = new Promise((res) => tab.once('dialog', (d) => { res(d.type()); d.dismiss().catch(() => {}); }));
    await paste(tab, current.address);
    await tab.getByRole('dialog').getByRole('button', { name: 'Open without them' }).click();
    assert.equal(await within(20_000, 'the page\'s other question', asked), 'beforeunload');
    assert.equal(await nameShown(tab), 'Yan');
    asked = new Promise((res) => tab.once('dialog', (d) => { res(d.type()); d.dismiss().catch(() => {}); }));
    await tab.evaluate(() => { setTimeout(() => location.reload(), 0); });
    assert.equal(await within(20_000, 'the question before the reload', asked), 'beforeunload');
    assert.equal(await nameShown(tab), 'Yan');
    await takeAlong();
    await tab.waitForFunction(() => Array.from(document.querySelectorAll('.editor-page input')).some((i) => i.value === 'Yan'), undefined, SLOW);
  });

  await check('a knowledge document typed into while the program is down goes along to the new address, and is saved there', async () => {
    const doc = f.cmd('doc_create', { name: 'Hours', folder_id: null, content: '# Hours\n\nMonday.\n' });
    await tab.evaluate((id) => { window.location.hash = `#/knowledge?d=${id}`; }, doc.id);
    // The typing the check before took along is left by the editor's question.
    await tab.getByRole('dialog').getByRole('button', { name: 'Leave without saving' }).click();
    const area = tab.locator('textarea.kn-textarea');
    await area.waitFor(SLOW);
    await tab.waitForFunction(() => document.querySelector('textarea.kn-textarea')?.value === '# Hours\n\nMonday.\n', undefined, SLOW);
    const text = await movedAgain();
    assert.ok(!text.includes('To keep the changes'), text);
    await area.click();
    await tab.keyboard.press('Control+End');
    await tab.keyboard.type('Tuesday too.');
    const typed = '# Hours\n\nMonday.\nTuesday too.';
    assert.equal(await area.inputValue(), typed);
    await banner(tab).getByText('To keep the changes not saved on this page').waitFor(SLOW);
    await takeAlong();
    assert.equal(await tab.evaluate(() => window.location.hash), `#/knowledge?d=${doc.id}`);
    await tab.waitForFunction((v) => document.querySelector('textarea.kn-textarea')?.value === v, typed, SLOW);
    await within(SLOW.timeout, 'the carried text saved', (async () => {
      while (f.cmd('doc_content', { id: doc.id }).text !== typed) await new Promise((r) => setTimeout(r, 100));
    })());
  });
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  for (const c of running) c.kill('SIGTERM');
  held.holder.kill('SIGKILL');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
