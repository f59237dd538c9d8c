// The numbers page in a real browser against `corvane --headless` on a fresh
// data folder (interface language en): the carrier fakes of tests/peers/
// carriers as the Twilio, Telnyx and Zadarma API bases, and the kamailio
// peer as the SIP trunk's registrar (and as the Telnyx and Zadarma SIP
// servers); one agent stored by corvane-dev.
//   node numbers_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { execFileSync, spawn } from 'node:child_process';
import { openSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, openMenuOf, pageCheck, pageLoaded, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const PEERS = join(dirname(fileURLToPath(import.meta.url)), '../../peers');

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-numbers-e2e-', cmdBin);
const procs = [];
// A peer that prints "READY …" first; resolves to that line's rest.
const startPeer = (name, argv) => new Promise((res, rej) => {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', openSync(join(work, `${name}.err`), 'w')], detached: true });
  procs.push(proc);
  let out = '';
  proc.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (.+)$/m); if (m) res(m[1].trim()); });
  proc.on('exit', (code) => rej(new Error(`${name} ended (${code}) before READY`)));
});
const carrierFake = (name, state) => {
  writeFileSync(join(work, `${name}.state`), JSON.stringify(state));
  return startPeer(name, ['/usr/bin/python3', join(PEERS, 'carriers', `${name}_fake.py`), '--record', join(work, `${name}.log`), '--state', join(work, `${name}.state`)]);
};

const SID = 'ACa1b2c3d4e5f60718293a4b5c6d7e8f90';
const TOKEN = '0123456789abcdef0123456789abcdef';
const TW = ['+40311111111', '+40312222222', '+40313333333'];
const twilioBase = await carrierFake('twilio', {
  account_sid: SID, auth_token: TOKEN, friendly_name: 'Salon Test', status: 'active', page_cap: 50,
  numbers: TW.map((n, i) => ({ sid: `PN${String(i + 1).repeat(32)}`, phone_number: n, friendly_name: `Desk ${i + 1}`, voice_url: '' })),
});
const TELNYX_KEY = 'KEY0123456789ABCDEFGHIJKLMNOP';
const TX_NUMBER = '+13125550123';
const telnyxBase = await carrierFake('telnyx', {
  api_key: TELNYX_KEY, balance: '12.50', currency: 'USD', connections: [],
  numbers: [{ id: '1293384261075731499', phone_number: TX_NUMBER, connection_id: null }],
  fail: ['DELETE /credential_connections/{id}'],
});
const Z_KEY = 'zk0123456789abcdef';
const Z_SECRET = 'zs0123456789abcdef';
const zadarmaBase = await carrierFake('zadarma', {
  api_key: Z_KEY, api_secret: Z_SECRET, balance: 12.5, currency: 'USD', sips: [{ id: '101', display_name: 'Office' }],
  numbers: [{ number: '0040312000111', status: 'on', sip: '555002' }],
});
const kamailio = await startPeer('kamailio', [join(PEERS, 'kamailio', 'run.sh'), join(work, 'k')]);
const UDP = Number(/udp=(\d+)/.exec(kamailio)[1]);

cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
const sql = (q) => execFileSync('sqlite3', [join(dataDir, 'corvane.sqlite'), q], { encoding: 'utf8' });
const moduleKey = (key, value) => sql(`INSERT OR REPLACE INTO settings(key, value) VALUES('${key}', '${JSON.stringify(value)}')`);
moduleKey('twilio.api_base', twilioBase);
moduleKey('telnyx.api_base', `${telnyxBase}/v2`);
moduleKey('telnyx.sip_server', `127.0.0.1:${UDP}`);
moduleKey('zadarma.api_base', zadarmaBase);
moduleKey('zadarma.sip_server', `127.0.0.1:${UDP}`);
const blank = cmd('agent_blank', { name: null });
const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({ ...blank, name: 'Ana', prompt: 'Ești recepționera salonului.' }))).id;
const numberOf = (e164) => cmd('number_list').find((n) => n.e164 === e164);

const { child, address } = startHeadless(corvaneBin, env);
let browser;
const toast = (page, message, title) => noticeShown(page, message, title);
const dialog = (page, title) => page.locator('[role="dialog"]', { has: page.locator('h2', { hasText: title }) });
const openNumbers = async (page) => {
  await page.evaluate(() => { window.location.hash = '#/numbers'; });
  await page.waitForSelector('.numbers-page');
  await pageLoaded(page);
};
const rowOf = (page, e164) => page.locator('tr.number-row', { has: page.getByRole('button', { name: `Edit ${e164}`, exact: true }) });
// A menu closes when the page scrolls (a list that reloads under it moves
// the page): it is opened once the page has loaded and stands still, and
// its item is clicked where it is (a click that scrolled it into view
// would close the menu).
const menuOf = async (page, scope, item) => {
  await openMenuOf(page, scope.locator('.menu-trigger').first());
  await page.getByRole('menuitem', { name: item, exact: true }).dispatchEvent('click');
};
const english = async (page) => {
  await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
  await page.reload();
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await openNumbers(page);
};

try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await openNumbers(page);

  await check('nothing connected: "Add a connection to receive calls"; the titles in English and Romanian; pageCheck (empty)', async () => {
    assert.equal(await page.locator('h1').innerText(), 'Numbers & SIP');
    assert.equal(await page.locator('.numbers-empty h2').innerText(), 'Add a connection to receive calls');
    try {
      await pageCheck(page, 'numbers-empty', (p) => openNumbers(p));
      await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'ro' } }));
      await page.reload();
      await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Numere și SIP');
    } finally {
      await english(page);
    }
  });

  await check('the Twilio form connects "Salon Test"; the import dialog lists its three numbers; one imported reads "Twilio · tunnel"', async () => {
    await page.locator('.numbers-empty').getByRole('button', { name: 'Add connection' }).click();
    await dialog(page, 'Add connection').locator('[data-choice="twilio"]').click();
    const form = dialog(page, 'Connect your Twilio account');
    await form.getByLabel('Account SID').fill(SID);
    await form.getByLabel('Auth token').fill(TOKEN);
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await toast(page, 'The Twilio account “Salon Test” is connected. Import the numbers your agents answer.');
    const imp = dialog(page, 'Import numbers from Twilio');
    await imp.locator('.import-row').nth(2).waitFor();
    assert.deepEqual(await imp.locator('.import-row .cell-main').allInnerTexts(), TW);
    await imp.locator('.import-row', { hasText: TW[0] }).getByRole('button', { name: 'Import' }).click();
    await toast(page, `${TW[0]} was imported. Click it in the list to choose the agent that answers.`);
    await imp.getByRole('button', { name: 'Done' }).click();
    await rowOf(page, TW[0]).waitFor();
    assert.equal(await rowOf(page, TW[0]).locator('.connection-cell').innerText(), 'Twilio · tunnel');
  });

  await check('the editor: agent, "Business hours", a refused fallback blocks "Save", a national rule is saved in international form', async () => {
    try {
      await pageCheck(page, 'number-editor', async (p) => {
        await openNumbers(p);
        await p.locator('tr.number-row .link-button', { hasText: TW[0] }).click();
        await p.locator('[role="dialog"] [role="grid"]').waitFor();
      });
    } finally {
      await english(page);
    }
    await page.getByRole('button', { name: `Edit ${TW[0]}`, exact: true }).click();
    const ed = dialog(page, `Edit ${TW[0]}`);
    await ed.getByLabel('Answering agent').selectOption(agentId);
    await ed.getByRole('button', { name: 'Business hours', exact: true }).click();
    assert.equal(await ed.locator('[data-testid="schedule-summary"]').innerText(), 'Business hours · Mon–Fri 09:00–18:00');
    await ed.getByLabel('Fallback number').fill('021 000');
    await ed.getByText('Write the number in international format, with the country code (e.g. +40 21 000 0000).').waitFor();
    assert.equal(await ed.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
    await ed.getByLabel('Fallback number').fill('');
    assert.equal(await ed.getByRole('button', { name: 'Save', exact: true }).isDisabled(), false);
    await ed.getByRole('button', { name: 'Add rule' }).click();
    await ed.getByLabel('Forwarded from').fill('0722 000 111');
    await ed.locator('.rule-row select').selectOption(agentId);
    await ed.getByText('Saved as +40722000111').waitFor();
    await ed.getByRole('button', { name: 'Save', exact: true }).click();
    await toast(page, `${TW[0]} saved.`);
    const n = numberOf(TW[0]);
    assert.equal(n.agent_id, agentId);
    assert.equal(n.schedule.name, 'Business hours');
    assert.deepEqual(n.schedule.intervals.map((i) => [i.day, i.start_min, i.end_min]), [0, 1, 2, 3, 4].map((d) => [d, 540, 1080]));
    assert.equal(n.forward_rules.rules.length, 1);
    assert.equal(n.forward_rules.rules[0].agent_id, agentId);
    assert.ok(['0722 000 111', '+40722000111'].includes(n.forward_rules.rules[0].from), n.forward_rules.rules[0].from);
  });

  let trunkId;
  await check('"SIP trunk" on kamailio: the test line, "Office" added, its number, the trunk number\'s editor, the badge "Registered"', async () => {
    try {
      await pageCheck(page, 'sip-trunk-dialog', async (p) => {
        await openNumbers(p);
        await p.locator('.header-actions .add-connection').click();
        await p.locator('[data-choice="trunk"]').click();
        await p.locator('.trunk-form').waitFor();
      });
    } finally {
      await english(page);
    }
    await page.locator('.header-actions').getByRole('button', { name: 'Add connection' }).click();
    await dialog(page, 'Add connection').locator('[data-choice="trunk"]').click();
    const t2 = dialog(page, 'SIP trunk');
    await t2.getByLabel('Name', { exact: true }).fill('Office');
    await t2.getByLabel('SIP server').fill('127.0.0.1');
    await t2.getByLabel('Port', { exact: true }).fill(String(UDP));
    await t2.getByLabel('User (extension)').fill('100');
    await t2.getByLabel('Password', { exact: true }).fill('pw100');
    await t2.getByRole('button', { name: 'Test registration' }).click();
    const line = t2.locator('[data-testid="trunk-test-result"]');
    await line.waitFor({ timeout: 30_000 });
    const text = await line.innerText();
    assert.match(text, / · seen as \S+ · \d+ ms$/, text);
    await t2.getByRole('button', { name: 'Save', exact: true }).click();
    await toast(page, '“Office” added. Add the numbers it answers.');
    const did = dialog(page, 'Number on “Office”');
    await did.getByLabel('Dialed number').fill('+40213001122');
    await did.getByRole('button', { name: 'Add', exact: true }).click();
    await toast(page, '+40213001122 on “Office”. Choose the agent that answers.');
    await page.getByRole('button', { name: 'Edit +40213001122', exact: true }).click();
    const ed = dialog(page, 'Edit +40213001122');
    await ed.getByText('Outside the schedule Corvane rejects the call (480), and the PBX routes it according to its own rules.').waitFor();
    await ed.getByLabel('Answering agent').selectOption(agentId);
    await ed.getByRole('button', { name: 'Business hours', exact: true }).click();
    await ed.getByRole('button', { name: 'Save', exact: true }).click();
    await toast(page, '+40213001122 saved.');
    const n = numberOf('+40213001122');
    assert.equal(n.agent_id, agentId);
    assert.equal(n.schedule.name, 'Business hours');
    trunkId = n.sip_account_id;
    await page.locator(`.sip-row[data-account-id="${trunkId}"] .badge`, { hasText: 'Registered' }).waitFor({ timeout: 60_000 });
  });

  await check('Telnyx connects and imports through its fake; a disconnect with a failed step shows that step\'s detail', async () => {
    await page.locator('.header-actions').getByRole('button', { name: 'Add connection' }).click();
    await dialog(page, 'Add connection').locator('[data-choice="telnyx"]').click();
    const form = dialog(page, 'Connect your Telnyx account');
    await form.getByLabel('API key').fill(TELNYX_KEY);
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await toast(page, 'Telnyx is connected. Import the numbers your agents answer.');
    const imp = dialog(page, 'Import numbers from Telnyx');
    await imp.locator('.import-row', { hasText: TX_NUMBER }).getByRole('button', { name: 'Import' }).click();
    await toast(page, `${TX_NUMBER} was imported. Click it in the list to choose the agent that answers.`);
    await imp.getByRole('button', { name: 'Done' }).click();
    await rowOf(page, TX_NUMBER).waitFor();
    assert.equal(await rowOf(page, TX_NUMBER).locator('.connection-cell').innerText(), 'Telnyx · SIP');
    const card = page.locator('[data-carrier="telnyx"]');
    await card.getByText('1 number', { exact: true }).waitFor();
    await menuOf(page, card, 'Disconnect');
    await dialog(page, 'Disconnect Telnyx?').getByRole('button', { name: 'Disconnect', exact: true }).click();
    const title = 'Disconnected from the app, but not everything worked in Telnyx';
    await page.waitForFunction((ti) => Array.from(document.querySelectorAll('.toast-title')).some((el) => el.textContent === ti), title, { timeout: 20_000 });
    const message = await page.locator('.toast', { has: page.locator('.toast-title', { hasText: title }) }).locator('.toast-message').innerText();
    assert.notEqual(message, 'Disconnecting failed');
    assert.ok(message.length > 0);
    await page.waitForFunction(() => !document.querySelector('[data-carrier="telnyx"]'));
  });

  await check('Zadarma connects with its keys and imports through its fake', async () => {
    await page.locator('.header-actions').getByRole('button', { name: 'Add connection' }).click();
    await dialog(page, 'Add connection').locator('[data-choice="zadarma"]').click();
    const form = dialog(page, 'Connect Zadarma');
    await form.getByLabel('Login').fill('101');
    assert.equal(await form.getByLabel('Server').inputValue(), 'sip.zadarma.com');
    await form.getByLabel('Password', { exact: true }).fill('pw101');
    await form.getByLabel('API key').fill(Z_KEY);
    await form.getByLabel('API secret').fill(Z_SECRET);
    await form.getByRole('button', { name: 'Connect', exact: true }).click();
    await toast(page, 'Zadarma is connected.');
    const imp = dialog(page, 'Import numbers from Zadarma');
    await imp.locator('.import-row').first().getByRole('button', { name: 'Import' }).click();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-message')).some((el) => / was imported\. Click it in the list/.test(el.textContent)), null, { timeout: 20_000 });
    await imp.getByRole('button', { name: 'Done' }).click();
    await page.locator('tr.number-row .connection-cell', { hasText: 'Zadarma · SIP' }).waitFor();
  });

  await check('the public URL: "http://x" is refused; "https://pub.example" is saved with one sync line per Twilio number', async () => {
    await page.locator('.public-url-card').waitFor();
    const input = page.getByLabel('Or a manual URL');
    await input.fill('http://x');
    await page.getByText('The URL must start with https://.').waitFor();
    await input.fill('https://pub.example');
    await page.locator('.public-url-card').getByRole('button', { name: 'Save', exact: true }).click();
    await toast(page, 'Public URL saved.');
    await page.locator('.sync-lines li').first().waitFor();
    const lines = await page.locator('.sync-lines li').allInnerTexts();
    assert.deepEqual(lines, [`${TW[0]}: webhook updated`]);
    assert.equal(await page.locator('[data-testid="public-url"]').innerText(), 'https://pub.example');
    assert.equal(await page.locator('.tunnel-row').getByRole('button', { name: 'Start tunnel' }).isDisabled(), true);
  });

  await check('pageCheck: numbers and connections', async () => {
    try {
      await pageCheck(page, 'numbers-list', (p) => openNumbers(p).then(() => p.locator('tr.number-row').first().waitFor()));
    } finally {
      await english(page);
    }
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (browser) await browser.close();
  // the child's own handle: once it has ended, its number may be another program's
  child.kill('SIGTERM');
  for (const p of procs) {
    try {
      process.kill(-p.pid, 'SIGTERM');
    } catch {
      /* already gone */
    }
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
