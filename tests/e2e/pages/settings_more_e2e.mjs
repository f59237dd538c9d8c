// The settings page's MCP servers, Backup & move and alert channels in a real
// browser against `corvane --headless` (interface language en): the stdio MCP
// peer (one read-only and one destructive tool), a bundle exported on one
// data folder and imported on a second fresh one, and one fake server
// speaking the Telegram Bot API and the Web2SMS gateway. The file choosers
// are scripted (CORVANE_DIALOG_SCRIPT).
//   node settings_more_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const PEER = join(dirname(fileURLToPath(import.meta.url)), '../../peers/mcp/mcp_server.py');

const TOKEN = '4242:AAE-corvane_test_token';
const W2S_KEY = 'KEY0123456789';
const W2S_SECRET = 'web2sms-secret-value';
const PASSWORD = 'parola-lunga';

// A data folder on its own, in English, with its own file chooser script.
const folder = async (prefix) => {
  const f = await scratchFolder(prefix, cmdBin);
  f.dialogs = join(f.work, 'dialogs.txt');
  writeFileSync(f.dialogs, '');
  f.env.CORVANE_DIALOG_SCRIPT = f.dialogs;
  f.answerDialog = (path) => appendFileSync(f.dialogs, `${JSON.stringify(path)}\n`);
  f.cmd('settings_update', { patch: { language: 'en' } });
  return f;
};
const a = await folder('corvane-settings-more-e2e-');
const b = await folder('corvane-settings-more-e2e-b-');
// A third, in Italian: the English bundle changes its language.
const c = await folder('corvane-settings-more-e2e-c-');
c.cmd('settings_update', { patch: { language: 'it' } });
const bundle = join(a.work, 'salon.corvane');

// A: an agent and a provider key to carry; the alert bases at the fake.
const agentId = JSON.parse(a.run(devBin, ['agents', a.dataDir, 'put'], JSON.stringify({ ...a.cmd('agent_blank', { name: null }), name: 'Ana' }))).id;
a.cmd('provider_set_key', { id: 'openai', key: 'sk-test-0123456789abcdef', region: null });
const alerts = await startFake(a.work, 'alerts', ['telegram', 'web2sms'], {
  telegram: { bots: { [TOKEN]: { username: 'corvane_test_bot' } }, updates: { [TOKEN]: [] } },
  web2sms: { accounts: { [W2S_KEY]: W2S_SECRET } },
});
const sql = (q) => execFileSync('sqlite3', [join(a.dataDir, 'corvane.sqlite'), q], { encoding: 'utf8' });
const moduleKey = (key, value) => sql(`INSERT OR REPLACE INTO settings(key, value) VALUES('${key}', '${JSON.stringify(value)}')`);
moduleKey('alerts.telegram_api_base', alerts.base);
moduleKey('alerts.web2sms_api_base', alerts.base);

// The MCP peer's tools.
const mcpScript = join(a.work, 'mcp.json');
writeFileSync(mcpScript, JSON.stringify({
  name: 'docs-peer',
  tools: [
    { name: 'read_doc', description: 'Reads a document', inputSchema: { type: 'object', properties: { id: { type: 'string' } } }, annotations: { readOnlyHint: true } },
    { name: 'delete_doc', description: 'Deletes a document', inputSchema: { type: 'object', properties: { id: { type: 'string' } } }, annotations: { destructiveHint: true, readOnlyHint: false } },
  ],
}));
const PEER_ARGS = [PEER, '--stdio', '--era', 'legacy', '--script', mcpScript];

const programs = [];
const start = async (f) => {
  const p = startHeadless(corvaneBin, f.env);
  programs.push(p.child);
  return p.address;
};
let browser;

const openSettings = async (page, section) => {
  // A dialog left open by a failed step goes with a reload.
  if (await page.getByRole('dialog').count()) await page.reload();
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  const el = page.locator(`#settings-${section}`);
  await el.waitFor();
  await el.scrollIntoViewIfNeeded();
  return el;
};
const dialog = (page, title) => page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const serverNames = (f) => f.cmd('mcp_server_list').map((s) => s.name);
const stagingEntries = (f) => {
  const dir = join(f.dataDir, 'import-staging');
  return existsSync(dir) ? readdirSync(dir) : [];
};
const waitFor = async (what, fn, timeout = 10_000) => {
  const end = Date.now() + timeout;
  for (;;) {
    if (fn()) return;
    if (Date.now() > end) throw new Error(`${what}: not within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

try {
  const url = await start(a);
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  await check('MCP: a local server asks before its test, connects with 2 tools, is added without asking again', async () => {
    const section = await openSettings(page, 'mcp');
    await section.getByRole('button', { name: 'MCP server', exact: true }).click();
    const form = dialog(page, 'New MCP server');
    await form.getByLabel('Name', { exact: true }).fill('Docs');
    await form.getByLabel('Type').selectOption('stdio');
    await form.getByLabel('Command', { exact: true }).fill('/usr/bin/python3');
    await form.getByLabel('Arguments').fill(PEER_ARGS.join('\n'));
    await form.getByRole('button', { name: 'Test connection' }).click();
    const ask = dialog(page, 'Run this command on your computer?');
    await ask.waitFor();
    assert.equal(await ask.locator('pre.command-line').innerText(), `/usr/bin/python3 ${PEER_ARGS.join(' ')}`);
    await ask.getByRole('button', { name: 'Yes, run it' }).click();
    const result = form.locator('[data-testid="settings-mcp-test"]');
    await result.waitFor({ timeout: 30_000 });
    assert.match(await result.locator('.tone-success').innerText(), /^Connected to docs-peer [\d.]+ via Local \(stdio\) \(protocol 2025-11-25\) in \d+ ms — 2 tools\.$/);
    assert.deepEqual(await result.locator('.tool-list .mono').allInnerTexts(), ['read_doc', 'delete_doc']);
    assert.deepEqual(await result.locator('.tool-list .badge').evaluateAll((els) => els.map((e) => e.className)), ['badge badge-success', 'badge badge-danger']);
    assert.ok((await result.innerText()).includes('Tools are turned on per agent, in the Tools tab. None is on automatically.'));
    assert.deepEqual(serverNames(a), [], 'a test saves nothing');

    await form.getByRole('button', { name: 'Add server' }).click();
    await noticeShown(page, 'The MCP server was added.');
    assert.equal(await ask.count(), 0, 'no second confirmation');
    assert.deepEqual(serverNames(a), ['Docs']);
    // Saving connects nothing: the row is "Not connected" until "Reconnect".
    const row = section.locator('.mcp-row', { hasText: 'Docs' });
    await row.locator('.mcp-status', { hasText: /^Not connected$/ }).waitFor();
    await row.getByRole('button', { name: 'Reconnect' }).click();
    await noticeShown(page, '“Docs”: 2 tools.');
    await row.locator('.mcp-status', { hasText: /^Connected$/ }).waitFor({ timeout: 30_000 });
    assert.equal(a.cmd('mcp_server_list')[0].tools.length, 2);
    assert.equal(await row.locator('.mcp-users').innerText(), 'not used by agents');
  });

  await check('MCP: deleting asks with the key files sentence and removes the server', async () => {
    const section = await openSettings(page, 'mcp');
    await section.getByRole('button', { name: 'Delete the server “Docs”' }).click();
    const confirm = dialog(page, 'Delete the server “Docs”?');
    await confirm.getByText('No agent uses this server. Its secrets are removed from the key files.').waitFor();
    assert.deepEqual(serverNames(a), ['Docs'], 'nothing deleted before the answer');
    await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
    await noticeShown(page, 'The server “Docs” was deleted.');
    await section.getByText('No MCP servers', { exact: true }).waitFor();
    assert.deepEqual(serverNames(a), []);
  });

  await check('backup: the keys with "parola-lunga" twice → "Backup ready, password-protected" and a Corvane file', async () => {
    const section = await openSettings(page, 'transfer');
    const card = section.locator('[data-testid="settings-transfer-export"]');
    await card.getByText(/^Included: /).waitFor();
    await card.getByLabel('With keys and passwords (password-protected)').check();
    await card.getByLabel('File password').fill(PASSWORD);
    await card.getByLabel('Enter the password again').fill(PASSWORD);
    a.answerDialog(bundle);
    await card.getByRole('button', { name: 'Export…' }).click();
    await card.locator('.transfer-result .row-label', { hasText: 'Backup ready, password-protected' }).waitFor({ timeout: 60_000 });
    assert.ok((await card.locator('.transfer-result').innerText()).includes(bundle));
    const head = readFileSync(bundle).subarray(0, 8);
    assert.equal(head.toString('latin1'), 'CORVANE\x1a');
  });

  const chooseAndOpen = async (f, p, password) => {
    const card = (await openSettings(p, 'transfer')).locator('[data-testid="settings-transfer-import"]');
    f.answerDialog(bundle);
    await card.getByRole('button', { name: 'Choose file…' }).click();
    const line = card.locator('.transfer-file');
    await line.waitFor();
    assert.match(await line.innerText(), /^salon\.corvane · .+ · password-protected$/);
    await card.getByLabel('File password').fill(password);
    await card.getByRole('button', { name: 'Open', exact: true }).click();
    return card;
  };

  await check('backup: "Choose file…" says password-protected; a wrong password keeps the form; the right one previews; "Cancel" leaves no staged file', async () => {
    const card = await chooseAndOpen(a, page, 'parola-gresita');
    await card.locator('.wrong-password').waitFor({ timeout: 30_000 });
    assert.equal(await card.getByLabel('File password').getAttribute('aria-invalid'), 'true');
    assert.equal(await page.getByRole('dialog').count(), 0, 'no preview');
    await card.getByLabel('File password').fill(PASSWORD);
    await card.getByRole('button', { name: 'Open', exact: true }).click();
    const preview = dialog(page, 'What will be imported');
    await preview.waitFor({ timeout: 60_000 });
    assert.ok((await preview.locator('.transfer-counts').innerText()).includes('1 agent'));
    assert.equal(await preview.locator('[data-testid="settings-transfer-phone"]').count(), 0, 'no telephony, no question');
    assert.notDeepEqual(stagingEntries(a), [], 'the file is staged while the preview is open');
    await preview.getByRole('button', { name: 'Cancel' }).click();
    await preview.waitFor({ state: 'detached' });
    await waitFor('import-staging empty', () => stagingEntries(a).length === 0);
  });

  await check('alerts: the phone is saved in the core\'s E.164 form', async () => {
    const section = await openSettings(page, 'alerts');
    const row = section.locator('[data-testid="settings-alerts-phone"]');
    await row.getByLabel('Your phone number').fill('+40 722 000 111');
    await row.getByRole('button', { name: 'Save' }).click();
    await noticeShown(page, 'The number was saved.');
    assert.equal(a.cmd('settings_get').alert_phone, '+40722000111');
  });

  await check('alerts: Web2SMS saved; Telegram waits for a message to the bot, then connects', async () => {
    const section = await openSettings(page, 'alerts');
    const sms = section.locator('[data-testid="settings-alerts-web2sms"]');
    await sms.getByRole('button', { name: 'Add' }).click();
    await sms.getByLabel('API key', { exact: true }).fill(W2S_KEY);
    await sms.getByLabel('Secret key', { exact: true }).fill(W2S_SECRET);
    await sms.getByLabel('Sender', { exact: true }).fill('Salon');
    await sms.getByRole('button', { name: 'Save' }).click();
    await noticeShown(page, 'Web2SMS was saved. SMS messages now go out via Web2SMS.');

    const tg = section.locator('[data-testid="settings-alerts-telegram"]');
    await tg.getByLabel('Bot token').fill(TOKEN);
    await tg.getByRole('button', { name: 'Connect' }).click();
    await tg.getByText('Send any message to the bot @corvane_test_bot in Telegram; the connection happens on its own…').waitFor();
    const res = await fetch(`${alerts.base}/test/updates/${TOKEN}`, {
      method: 'POST',
      body: JSON.stringify({ update_id: 700, message: { message_id: 5, date: 1767225600, text: 'salut', chat: { id: 3333, type: 'private', first_name: 'Ana', last_name: 'Pop' } } }),
    });
    assert.equal(res.status, 200);
    await noticeShown(page, 'Telegram connected: Ana Pop.');
    await tg.getByText('Connected: alerts go to the chat with Ana Pop.').waitFor();
  });

  await check('alerts: "Send a test alert" lists each channel\'s message', async () => {
    const section = await openSettings(page, 'alerts');
    const test = section.locator('[data-testid="settings-alerts-test"]');
    await test.getByRole('button', { name: 'Send a test alert' }).click();
    await test.locator('.alert-results li').nth(1).waitFor({ timeout: 30_000 });
    const lines = await test.locator('.alert-results li').evaluateAll((els) => els.map((e) => [e.dataset.channel, e.className, e.textContent]));
    const by = Object.fromEntries(lines.map(([ch, cls, text]) => [ch, { cls, text }]));
    assert.deepEqual(Object.keys(by).sort(), ['sms', 'telegram']);
    assert.equal(by.sms.cls, 'tone-success');
    assert.equal(by.sms.text, 'SMS SMS sent via Web2SMS to +40 722 *** 111.');
    assert.equal(by.telegram.cls, 'tone-success');
    assert.equal(by.telegram.text, 'Telegram Telegram message sent to Ana Pop.');
  });

  await check('backup: on a second fresh program "Replace and import" → "Import complete" with the backup folder; the agent is there', async () => {
    const pageB = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    pageB.on('pageerror', (e) => pageErrors.push(`B: ${e}`));
    await pageB.goto(await start(b));
    await pageB.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
    await chooseAndOpen(b, pageB, PASSWORD);
    const preview = dialog(pageB, 'What will be imported');
    await preview.waitFor({ timeout: 60_000 });
    await preview.getByRole('button', { name: 'Replace and import' }).click();
    const done = dialog(pageB, 'Import complete');
    await done.waitFor({ timeout: 120_000 });
    const backupLine = await done.getByText(/^Backup of the previous data: /).innerText();
    const backupDir = backupLine.slice('Backup of the previous data: '.length);
    assert.match(backupDir, /backup-\d{4}-\d\d-\d\d-\d{6}(-\d+)?$/);
    assert.ok(backupDir.startsWith(b.dataDir), `${backupDir} is inside B's folder`);
    assert.ok(existsSync(join(backupDir, 'corvane.sqlite')));
    assert.deepEqual(b.cmd('agent_list').map((x) => [x.id, x.name]), [[agentId, 'Ana']]);
    await done.getByRole('button', { name: 'Done' }).click();
    await pageB.close();
  });

  await check('backup: an Italian program imports the English bundle → "Import complete" stays, in English, with its counts and backup folder', async () => {
    const pageC = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    pageC.on('pageerror', (e) => pageErrors.push(`C: ${e}`));
    await pageC.goto(await start(c));
    await pageC.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'it');
    const card = (await openSettings(pageC, 'transfer')).locator('[data-testid="settings-transfer-import"]');
    c.answerDialog(bundle);
    await card.getByRole('button', { name: 'Scegli il file…' }).click();
    await card.locator('.transfer-file').waitFor();
    await card.locator('input[type="password"]').fill(PASSWORD);
    await card.locator('.button-primary').click();
    const preview = pageC.locator('[data-testid="settings-transfer-preview"]');
    await preview.waitFor({ timeout: 60_000 });
    await pageC.getByRole('dialog').getByRole('button', { name: 'Sostituisci e importa' }).click();
    const done = dialog(pageC, 'Import complete');
    await done.waitFor({ timeout: 120_000 });
    await pageC.waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(c.cmd('settings_get').language, 'en');
    const text = await done.innerText();
    assert.ok(text.includes('1 agent · 0 numbers · 0 documents'), text);
    const backupLine = await done.getByText(/^Backup of the previous data: /).innerText();
    assert.ok(backupLine.slice('Backup of the previous data: '.length).startsWith(c.dataDir), backupLine);
    // The page around the dialog speaks English too.
    assert.equal(await pageC.locator('#settings-transfer [data-testid="settings-transfer-import"] h3').first().innerText(), 'Import to this computer');
    await done.getByRole('button', { name: 'Done' }).click();
    await done.waitFor({ state: 'detached' });
    await pageC.close();
  });

  await check('Backup & move: every class its cards and the preview draw has a rule; the cards have room, the key warning its colour', async () => {
    const unstyled = async (p, root) => p.evaluate((sel) => {
      const selectors = [];
      const walk = (rules) => {
        for (const r of rules) {
          if (r.selectorText) selectors.push(r.selectorText);
          if (r.cssRules) walk(r.cssRules);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      const styled = (cls) => selectors.some((s) => new RegExp(`\\.${cls.replace(/[-]/g, '\\-')}(?![\\w-])`).test(s));
      const classes = new Set();
      for (const el of document.querySelectorAll(`${sel}, ${sel} *`)) for (const cls of el.classList) classes.add(cls);
      return [...classes].filter((cls) => !styled(cls)).sort();
    }, root);
    const section = await openSettings(page, 'transfer');
    const exportCard = section.locator('[data-testid="settings-transfer-export"]');
    await exportCard.getByLabel('With keys and passwords (password-protected)').check();
    await exportCard.getByLabel('File password').fill('short');
    await exportCard.locator('.password-problem').waitFor();
    assert.deepEqual(await unstyled(page, '#settings-transfer'), []);
    const look = await exportCard.evaluate((el) => ({
      padding: getComputedStyle(el).paddingLeft,
      warning: getComputedStyle(el.querySelector('.notice-warning')).backgroundColor,
      card: getComputedStyle(el).backgroundColor,
    }));
    assert.notEqual(look.padding, '0px');
    assert.notEqual(look.warning, 'rgba(0, 0, 0, 0)');
    assert.notEqual(look.warning, look.card);
    const importCard = section.locator('[data-testid="settings-transfer-import"]');
    a.answerDialog(bundle);
    await importCard.getByRole('button', { name: 'Choose file…' }).click();
    await importCard.getByLabel('File password').fill(PASSWORD);
    await importCard.getByRole('button', { name: 'Open', exact: true }).click();
    const preview = dialog(page, 'What will be imported');
    await preview.waitFor({ timeout: 60_000 });
    await preview.getByLabel('Add / update').check();
    assert.deepEqual(await unstyled(page, '[data-testid="settings-transfer-preview"]'), []);
    await preview.getByRole('button', { name: 'Cancel' }).click();
    await preview.waitFor({ state: 'detached' });
  });

  await check('pageCheck: MCP list and form, export and the preview, alerts', async () => {
    a.cmd('mcp_server_save', {
      id: null, confirm_command: true,
      input: { name: 'Docs', transport: 'stdio', url: '', command: '/usr/bin/python3', args: PEER_ARGS, cwd: null, env: [], auth: 'none', bearer_token: '', headers: [], timeout_ms: 30000, enabled: true },
    });
    const mcpList = async (p) => {
      const section = await openSettings(p, 'mcp');
      await section.locator('.mcp-row .mcp-status', { hasText: /./ }).waitFor();
      return section;
    };
    await pageCheck(page, 'settings-mcp-list', mcpList);
    await pageCheck(page, 'settings-mcp-form', async (p) => {
      await (await mcpList(p)).locator('.mcp-row').getByRole('button', { name: /./ }).nth(1).click();
      await p.locator('[data-testid="settings-mcp-form"]').waitFor();
    });
    await pageCheck(page, 'settings-transfer-export', async (p) => {
      const card = (await openSettings(p, 'transfer')).locator('[data-testid="settings-transfer-export"]');
      await card.locator('.transfer-estimate').waitFor();
    });
    await pageCheck(page, 'settings-transfer-preview', async (p) => {
      const card = (await openSettings(p, 'transfer')).locator('[data-testid="settings-transfer-import"]');
      a.answerDialog(bundle);
      await card.locator('.button').first().click();
      await card.locator('.transfer-file').waitFor();
      await card.locator('input[type="password"]').fill(PASSWORD);
      await card.locator('.button-primary').click();
      await p.locator('[data-testid="settings-transfer-preview"]').waitFor({ timeout: 60_000 });
    });
    await page.keyboard.press('Escape');
    await pageCheck(page, 'settings-alerts', async (p) => {
      const section = await openSettings(p, 'alerts');
      await section.locator('[data-testid="settings-alerts-telegram"] .row-hint', { hasText: /@corvane_test_bot|Ana Pop/ }).waitFor();
    });
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (browser) await browser.close();
  for (const child of programs) child.kill('SIGTERM');
  alerts.proc.kill('SIGTERM');
  rmSync(a.work, { recursive: true, force: true });
  rmSync(b.work, { recursive: true, force: true });
  rmSync(c.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
