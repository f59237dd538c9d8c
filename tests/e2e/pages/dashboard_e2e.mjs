// The live dashboard and the call monitor in a real browser against
// `corvane --headless`: a manual public URL, the Twilio auth token in the
// vault, a Twilio number whose agent talks through the fake speech and model
// providers, and Twilio's side played by tests/peers/twilio_carrier.py.
//   node dashboard_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <audio fixtures> <screens folder>
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, fixtures, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const HERE = dirname(fileURLToPath(import.meta.url));
const PEERS = join(HERE, '../../peers');
const PUBLIC = 'https://pub.example';
const TOKEN = '0123456789abcdef0123456789abcdef';
const NUMBER = '+40311111111';
// English last: the checks after a page check read English texts.
const LANGS = ['ro', 'it', 'es', 'en'];

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-dashboard-e2e-', cmdBin);

const freePort = () => new Promise((res) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => res(port));
  });
});

// A fake provider server; resolves to its base address.
const fakes = [];
function startFake(name, providers, settings) {
  const folder = join(work, `fake-${name}`);
  mkdirSync(folder);
  const script = join(folder, 'script.json');
  writeFileSync(script, JSON.stringify({ routes: [], settings }));
  const proc = spawn('/usr/bin/python3', [join(PEERS, 'fakeprov.py'), '--record', join(folder, 'record.log'), '--script', script, ...providers],
    { stdio: ['ignore', 'pipe', openSync(join(folder, 'stderr.txt'), 'w')] });
  fakes.push(proc);
  return new Promise((res, rej) => {
    let out = '';
    proc.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\S+)$/m); if (m) res(m[1]); });
    proc.on('exit', () => rej(new Error(`fake ${name} ended`)));
  });
}

// A 16 kHz mono WAV: the fixture, then `silenceS` seconds of silence (the
// caller stays on the line).
function withSilence(src, silenceS, out) {
  const wav = readFileSync(src);
  const rate = wav.readUInt32LE(24);
  const dataAt = wav.indexOf('data') + 8;
  const pcm = Buffer.concat([wav.subarray(dataAt), Buffer.alloc(Math.round(rate * silenceS) * 2)]);
  const head = Buffer.from(wav.subarray(0, dataAt));
  head.writeUInt32LE(36 + pcm.length, 4);
  head.writeUInt32LE(pcm.length, dataAt - 4);
  writeFileSync(out, Buffer.concat([head, pcm]));
  return out;
}

const scenario = JSON.parse(readFileSync(join(HERE, '../calls/voice_basic.json'), 'utf8'));
const bases = {};
for (const [name, spec] of Object.entries(scenario.fakes)) {
  const base = await startFake(name, spec.providers, spec.settings);
  for (const [provider, suffix] of Object.entries(spec.serves)) bases[provider] = base + suffix;
}
env.CORVANE_PROVIDER_BASES = JSON.stringify(bases);
const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({
  name: 'Ana', prompt: 'Ești recepționera clinicii. Răspunde scurt.', first_message: 'Bună ziua, sunt Ana. Cu ce vă ajut?',
  advanced: { opening: 'fixed' }, ...scenario.agent,
}))).id;
const number = JSON.parse(run(devBin, ['numbers', dataDir, 'import-twilio', `PN${'1'.repeat(32)}`, NUMBER]));
run(devBin, ['numbers', dataDir, 'update', number.id], JSON.stringify({ agent_id: agentId }));
const port = await freePort();
cmd('settings_update', { patch: { language: 'en', public_url: PUBLIC, server_port: port, retention_days: 0 } });

function carrier(audio, callSid) {
  const proc = spawn('/usr/bin/python3', [join(PEERS, 'twilio_carrier.py'), '--server', `http://127.0.0.1:${port}`, '--public', PUBLIC,
    '--auth-token', TOKEN, '--to', NUMBER, '--from', '+40722000111', '--call-sid', callSid, '--audio', audio, '--listen-ms', '20000'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.on('data', (c) => { out += c; });
  proc.stderr.on('data', (c) => { err += c; });
  const done = new Promise((res) => proc.on('exit', (code) => res({ code, out, err })));
  return { proc, done };
}

// The program keeps secrets in the system keyring: a private session bus
// with an unlocked keyring, the Twilio token stored there first.
const shell = 'printf corvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null && '
  + '"$1" vault --data-dir "$2" --store keyring set provider:twilio_auth_token "$3" >/dev/null && '
  + 'exec "$0" --headless --ui-port 0';
const keyringEnv = { ...env, XDG_DATA_HOME: join(work, '.local/share'), XDG_RUNTIME_DIR: work };
delete keyringEnv.DBUS_SESSION_BUS_ADDRESS;
delete keyringEnv.CORVANE_SECRET_STORE;
const { child, address } = startHeadless(corvaneBin, keyringEnv, ['dbus-run-session', '--', 'sh', '-c', shell, corvaneBin, devBin, dataDir, TOKEN]);
let browser;
const toastSeen = (page, text) => page.waitForFunction((t) => Array.from(document.querySelectorAll('.toast')).some((el) => el.textContent.includes(t)), text);
const gone = (page, sel) => page.waitForFunction((s) => !document.querySelector(s), sel, { timeout: 30_000 });
const carriers = [];
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: [...FLAGS, '--autoplay-policy=no-user-gesture-required'], headless: true });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.evaluate((ks) => Promise.all(Object.keys(ks).filter((p) => !p.startsWith('local_'))
    .map((id) => window.corvaneBridge.invoke('provider_set_key', { id, key: `key-${id}`, region: null }).catch((e) => { throw new Error(`${id}: ${JSON.stringify(e)}`); }))), bases);

  await check('no live call: the waiting card with the server, the manual URL and the numbers; an empty timeline', async () => {
    await page.waitForSelector('.waiting-card h2');
    assert.equal(await page.locator('h1').innerText(), 'Live dashboard');
    const card = page.locator('.waiting-card');
    assert.equal(await card.locator('h2').innerText(), 'Waiting for calls');
    await page.waitForFunction((p) => document.querySelector('.waiting-card').textContent.includes(`The local server is running at http://127.0.0.1:${p}`), port);
    const text = await card.innerText();
    assert.ok(text.includes(`Manual public URL: ${PUBLIC}`), text);
    assert.ok(text.includes('1 number · 1 with an agent assigned'), text);
    await page.waitForFunction(() => document.body.textContent.includes('No calls today. The first call shows up here.'));
    assert.match(await page.locator('.page-subtitle').innerText(), / · 1 number connected$/);
  });

  await check('pageCheck: the waiting dashboard', async () => {
    await pageCheck(page, 'dashboard-waiting', (p) => p.waitForSelector('.waiting-card h2'), LANGS);
  });

  let chat;
  await check('a chat test: its card, then "Hang up" → "End the call?" → "End call" → "Ending the call." and it goes', async () => {
    chat = await page.evaluate((id) => window.corvaneBridge.invoke('test_chat_start', { request: { agent_id: id, speak: false } }), agentId);
    const card = page.locator(`.live-card[data-call-id="${chat.call_id}"]`);
    await card.waitFor();
    assert.match(await card.locator('.live-on').innerText(), /^● On a call · 00:0\d$/);
    assert.ok((await card.innerText()).includes('Chat test'));
    await pageCheck(page, 'dashboard-live', (p) => p.waitForSelector('.live-card'), LANGS);
    await card.getByRole('button', { name: 'Hang up' }).click();
    await page.getByRole('dialog').getByText('End the call?').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'End call' }).click();
    await toastSeen(page, 'Ending the call.');
    await gone(page, '.live-card');
  });

  let first;
  await check('a Twilio call: the pill and panel, listening with its delay, the end, the pill gone 8 s later, the timeline', async () => {
    const call = carrier(join(fixtures, 'caller_question_ro.wav'), `CA${'d'.repeat(32)}`);
    carriers.push(call);
    await page.waitForSelector('.monitor-pill', { timeout: 30_000 });
    assert.match(await page.locator('.monitor-pill .pill-label').innerText(), /^On a call · \d:\d\d$/);
    await page.waitForSelector('.monitor-panel');
    assert.equal(await page.locator('.monitor-title').innerText(), 'Call in progress');
    await page.locator('.monitor-panel').getByRole('button', { name: 'Listen', exact: true }).click();
    // The pointer leaves the panel: a hovered panel keeps an ended call.
    await page.mouse.move(5, 400);
    await page.waitForFunction(() => /^Playing · \d+ ms delay$/.test(document.querySelector('[data-testid="monitor-status"]')?.textContent ?? ''), null, { timeout: 20_000 });
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="monitor-status"]')?.dataset.frames ?? 0) > 0);
    await page.waitForFunction(() => document.querySelector('.monitor-transcript .turn-caller') !== null, null, { timeout: 30_000 });
    await page.waitForFunction(() => document.querySelector('.monitor-ended-title')?.textContent === 'Call ended · Caller hung up', null, { timeout: 60_000 });
    assert.equal(await page.locator('.monitor-ended').getByRole('link', { name: 'View call' }).count(), 1);
    const ended = Date.now();
    await gone(page, '.monitor-pill');
    assert.ok(Date.now() - ended >= 6_500, `the pill went after ${Date.now() - ended} ms`);
    const result = await call.done;
    assert.equal(result.code, 0, result.err.slice(-2000));
    first = cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 1 } }).items[0];
    await page.waitForSelector(`.timeline a[href="#/calls/${first.id}"]`);
    assert.equal(first.status, 'hangup');
  });

  await check('pageCheck: the open monitor panel during a call', async () => {
    const call = carrier(withSilence(join(fixtures, 'caller_question_ro.wav'), 90, join(work, 'long.wav')), `CA${'e'.repeat(32)}`);
    carriers.push(call);
    await page.waitForSelector('.monitor-panel', { timeout: 30_000 });
    await pageCheck(page, 'monitor-panel', (p) => p.waitForSelector('.monitor-panel .monitor-clock'), LANGS);
    const live = await page.evaluate(() => window.corvaneBridge.invoke('active_calls', {}));
    for (const c of live) await page.evaluate((id) => window.corvaneBridge.invoke('call_hangup', { call_id: id }), c.call.id);
    await call.done;
  });

  await check('"Take calls" off: the notice, and corvane-cmd reads auto_answer false', async () => {
    await page.evaluate(() => { window.location.hash = '#/'; });
    await page.waitForFunction(() => !document.querySelector('.live-card'), null, { timeout: 30_000 });
    await page.locator('.dashboard-header').getByRole('switch', { name: 'Take calls' }).click();
    await toastSeen(page, 'This computer is no longer taking calls. Connections have stopped; your Twilio webhooks were left untouched.');
    assert.equal(cmd('settings_get').auto_answer, false);
  });

  await check('titles "Live dashboard" / "Panou live"', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'ro' } }));
    await page.reload();
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Panou live');
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  for (const c of carriers) c.proc.kill('SIGTERM');
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
  for (const f of fakes) f.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
