// Keys on a machine without a keyring, in a real browser against `corvane
// --headless` started as scripts/run starts it on a server (no display, no
// session bus, no CORVANE_SECRET_STORE): Cloud providers loads and says where
// the keys are kept, a key is added and tested, and it lands in the data
// folder's key files. With the test Secret Service (gnome-keyring on a bus of
// the test's own) the same program keeps using the keyring.
//   node keys_without_keyring_e2e.mjs <corvane> <folder holding node_modules> <screens folder>
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, headlessEnv, noticeShown, results, startHeadless } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
mkdirSync(screens, { recursive: true });

const work = mkdtempSync(join(tmpdir(), 'corvane-keys-e2e-'));
const procs = [];
const mode = (p) => statSync(p).mode & 0o777;

// A machine's environment for one data folder: no display, no session bus
// named and none at the runtime folder, the store left for the program.
function machine(name, extra = {}) {
  const root = join(work, name);
  const dataDir = join(root, 'data');
  mkdirSync(join(root, 'run'), { recursive: true });
  chmodSync(join(root, 'run'), 0o700);
  const env = { ...headlessEnv(dataDir), HOME: root, XDG_RUNTIME_DIR: join(root, 'run'), ...extra };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.CORVANE_SECRET_STORE;
  Object.assign(env, extra);
  return { root, dataDir, env };
}

// A session bus of the test's own with nothing it can start, and
// gnome-keyring on it with its login keyring unlocked by a piped password.
async function testSecretService(root) {
  const conf = join(root, 'bus.conf');
  writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${root}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`);
  const bus = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  procs.push(bus);
  const address = await new Promise((res, rej) => {
    let out = '';
    bus.stdout.on('data', (c) => { out += c; const nl = out.indexOf('\n'); if (nl >= 0) res(out.slice(0, nl)); });
    bus.on('exit', () => rej(new Error('dbus-daemon ended')));
  });
  const env = { ...process.env, HOME: root, XDG_RUNTIME_DIR: join(root, 'run'), XDG_DATA_HOME: join(root, 'share'), DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  procs.push(keyring);
  keyring.stdin.end('corvane-test-password');
  const owned = () => execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' }).includes('boolean true');
  for (const until = Date.now() + 20_000; !owned();) {
    if (Date.now() > until) throw new Error('the keyring never took org.freedesktop.secrets');
    await new Promise((r) => setTimeout(r, 50));
  }
  return { address, lookup: (user) => execFileSync('secret-tool', ['lookup', 'service', 'ro.corvane.app', 'user', user], { env, encoding: 'utf8' }) };
}

async function openProviders(page) {
  await page.evaluate(() => { window.location.hash = '#/providers'; });
  await page.locator('.page-header h1', { hasText: 'Cloud providers' }).waitFor();
}

// The program's log lines so far (every file of its log folder).
const logText = (dataDir) => readdirSync(join(dataDir, 'logs')).map((f) => readFileSync(join(dataDir, 'logs', f), 'utf8')).join('');

let browser;
try {
  const deepgram = await startFake(work, 'deepgram', ['deepgram'], {}, [
    { method: 'GET', path: '/v1/projects', json: { projects: [{ project_id: 'p1', name: 'Salon' }] } },
  ]);
  procs.push(deepgram.proc);
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const open = async (env) => {
    const started = startHeadless(corvaneBin, env);
    procs.push(started.child);
    const url = await started.address;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.corvaneBridge !== undefined);
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    return { page, child: started.child };
  };

  await check('no session bus: Cloud providers loads, says where keys are kept, and a key is added, tested and kept in the data folder', async () => {
    const m = machine('no-bus', { CORVANE_PROVIDER_BASES: JSON.stringify({ deepgram: deepgram.base }) });
    const { page, child } = await open(m.env);
    const folder = join(m.dataDir, 'secrets');
    await openProviders(page);
    await page.locator('.providers-empty').waitFor();
    assert.equal(await page.locator('.page-subtitle').innerText(),
      `Keys are kept unencrypted in the key files in ${folder}, not in the system keyring: anyone who can read that folder can read them`);
    assert.equal(await page.getByText("Couldn't load the provider list").count(), 0);

    await page.getByRole('button', { name: 'Add provider' }).first().click();
    const dialog = page.locator('[role="dialog"]');
    await dialog.locator('.provider-entry[data-provider="deepgram"]').click();
    await dialog.getByLabel('Paste the API key').fill('dg0123456789abcdef0123456789');
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await noticeShown(page, 'The Deepgram key was saved in the key files.');
    const line = dialog.locator('.provider-test');
    await line.waitFor();
    assert.match(await line.innerText(), /^The key works · 1 project · \d+ ms$/);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await page.locator('.provider-card[data-provider="deepgram"] .masked-key').waitFor();
    await page.screenshot({ path: join(screens, 'keys-without-keyring-en.png') });

    // A key through the bridge goes to the same files.
    await page.evaluate(() => window.corvaneBridge.invoke('provider_set_key', { id: 'openai', key: 'sk-test-0123456789', region: null }));
    const listed = await page.evaluate(() => window.corvaneBridge.invoke('provider_list'));
    assert.equal(listed.find((p) => p.id === 'deepgram').configured, true);
    assert.equal(listed.find((p) => p.id === 'openai').configured, true);
    assert.equal(mode(folder), 0o700);
    assert.equal(mode(join(folder, 'vault')), 0o600);
    const vault = JSON.parse(readFileSync(join(folder, 'vault'), 'utf8'));
    assert.equal(vault.secrets['provider:deepgram'], 'dg0123456789abcdef0123456789');
    assert.equal(vault.secrets['provider:openai'], 'sk-test-0123456789');
    const info = await page.evaluate(() => window.corvaneBridge.invoke('app_info'));
    assert.equal(info.secret_store, 'file');
    assert.equal(info.secret_store_folder, folder);
    const told = logText(m.dataDir).split('\n').filter((l) => l.includes('niciun inel de chei al sistemului nu poate fi folosit'));
    assert.equal(told.length, 1, told.join('\n'));
    assert.ok(told[0].includes(folder) && !told[0].includes('dg0123456789'), told[0]);
    child.kill('SIGTERM');
    await page.context().close();
  });

  await check('the test Secret Service running: the keyring keeps the keys as before, no key files are made', async () => {
    const m = machine('keyring');
    const service = await testSecretService(m.root);
    const { page, child } = await open({ ...m.env, DBUS_SESSION_BUS_ADDRESS: service.address });
    await openProviders(page);
    await page.locator('.providers-empty').waitFor();
    assert.equal(await page.locator('.page-subtitle').innerText(),
      'Keys are stored encrypted in the system keychain and never leave your computer');
    await page.evaluate(() => window.corvaneBridge.invoke('provider_set_key', { id: 'openai', key: 'sk-test-0123456789', region: null }));
    const listed = await page.evaluate(() => window.corvaneBridge.invoke('provider_list'));
    assert.equal(listed.find((p) => p.id === 'openai').configured, true);
    assert.equal(service.lookup('vault'), '{"v":1,"secrets":{"provider:openai":"sk-test-0123456789"}}');
    assert.equal(existsSync(join(m.dataDir, 'secrets')), false);
    assert.equal((await page.evaluate(() => window.corvaneBridge.invoke('app_info'))).secret_store, 'keyring');
    child.kill('SIGTERM');
    await page.context().close();
  });

  await check('`corvane --help` names the stores and the variable that chooses one', async () => {
    const help = execFileSync(corvaneBin, ['--help'], { encoding: 'utf8' });
    for (const word of ['CORVANE_SECRET_STORE', 'keyring', 'file:FOLDER', 'memory', 'secrets/', 'org.freedesktop.secrets']) {
      assert.ok(help.includes(word), `${word} in:\n${help}`);
    }
  });
} finally {
  await browser?.close();
  for (const p of procs) p.kill('SIGTERM');
}
console.log(`${results.passed} passed, ${results.failed} failed`);
if (results.failed === 0) rmSync(work, { recursive: true, force: true });
process.exit(results.failed ? 1 : 0);
