// The agent editor's Tools, Webhooks, After the call and Statistics tabs in a
// real browser against `corvane --headless` on a seeded data folder (300
// calls with their after-call runs), a fake provider server (a webhook
// receiver answering 200, the OpenAI chat wire format for the trial) and the
// stdio MCP peer.
//   node editor_tabs_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
// Commands that are not built yet answer coming_soon: there the page must
// show that error, and that is what is checked.
import { readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, pageCheck, pageLoaded, results, scratchFolder, setScreensDir, startHeadless, within } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const HERE = dirname(fileURLToPath(import.meta.url));

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-editor-tabs-e2e-', cmdBin);

// The seed, its agents stored again whole, retention off.
run(devBin, ['seed-calls', dataDir, '300']);
const seededAgents = run(devBin, ['agents', dataDir, 'list']).trim().split('\n').map((l) => JSON.parse(l));
for (const agent of seededAgents) run(devBin, ['agents', dataDir, 'put', agent.id], run(devBin, ['agents', dataDir, 'get', agent.id]));
cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });

// The agent edited: the seeded one with the most calls, talking through the fake.
const totals = seededAgents.map((a) => [a.id, cmd('agent_stats', { agent_id: a.id, period: 'all' }).totals.total]).sort((x, y) => y[1] - x[1]);
const agentId = totals[0][0];
const fake = await startFake(work, 'prov', ['openai_chat'], {
  openai_chat: { answers: { m1: { text: 'Nothing to do after this call.' } } },
}, [{ method: 'POST', path: '/hook', status: 200, json: { ok: true } }, { method: 'GET', path: '/who', status: 200, json: { name: 'Ana' } }]);
env.CORVANE_PROVIDER_BASES = JSON.stringify({ local_openai: `${fake.base}/v1` });
const stage = (p) => ({ kind: 'cloud', provider: p, model: 'm1', voice: null });
const stored = JSON.parse(run(devBin, ['agents', dataDir, 'get', agentId]));
run(devBin, ['agents', dataDir, 'put', agentId], JSON.stringify({ ...stored, llm: stage('local_openai') }));
const record = join(work, 'fake-prov', 'record.log');
// Whole lines only: the last one may still be being written.
const received = () => readFileSync(record, 'utf8').split('\n').slice(0, -1).filter(Boolean).map((l) => JSON.parse(l));

// The stdio MCP peer: one read-only and one destructive tool.
const mcpScript = join(work, 'mcp.json');
writeFileSync(mcpScript, JSON.stringify({
  name: 'docs-peer',
  tools: [
    { name: 'read_doc', description: 'Reads a document', inputSchema: { type: 'object', properties: { id: { type: 'string' } } }, annotations: { readOnlyHint: true } },
    { name: 'delete_doc', description: 'Deletes a document', inputSchema: { type: 'object', properties: { id: { type: 'string' } } }, annotations: { destructiveHint: true, readOnlyHint: false } },
  ],
}));

const { child, address } = startHeadless(corvaneBin, env);
let browser;
const agentGet = () => cmd('agent_get', { id: agentId });
const missing = async (page, name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a).then(() => false, (e) => e.code === 'coming_soon'), [name, args]);
const open = async (page, tab, extra = '') => {
  await page.evaluate(([id, t, x]) => { window.location.hash = `#/agents/${id}?tab=${t}${x}`; }, [agentId, tab, extra]);
  await page.waitForSelector(`.${tab === 'after' ? 'after' : tab}-tab`);
  // The engine strip's check answers late and moves the tab down: a click
  // made while it comes in may land beside its button.
  await pageLoaded(page);
};
const save = async (page) => {
  await page.keyboard.press('Control+s');
  await noticeShown(page, 'Changes saved.');
};
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('.page h1');
  const mcpMissing = await missing(page, 'mcp_server_list', {});
  if (mcpMissing) console.log('# mcp_server_list is not built yet: the MCP steps check the empty chooser only');
  let serverId = null;
  if (!mcpMissing) {
    serverId = cmd('mcp_server_save', {
      id: null, confirm_command: true,
      input: { name: 'Docs', transport: 'stdio', url: '', command: '/usr/bin/python3', args: [join(HERE, '../../peers/mcp/mcp_server.py'), '--stdio', '--era', 'legacy', '--script', mcpScript], cwd: null, env: [], auth: 'none', bearer_token: '', headers: [], timeout_ms: 30000, enabled: true },
    }).id;
  }

  await check('Tools: "+ HTTP tool", "Creeaza Cerere" reads "creeaza_cerere", "Save tool", Ctrl+S → agent_get holds it', async () => {
    await open(page, 'tools');
    await page.getByRole('button', { name: '+ HTTP tool' }).click();
    const name = page.getByLabel('Name', { exact: true });
    await name.pressSequentially('Creeaza Cerere');
    assert.equal(await name.inputValue(), 'creeaza_cerere');
    await page.getByLabel('Address', { exact: true }).fill(`${fake.base}/hook`);
    await page.getByRole('button', { name: 'Save tool' }).click();
    await page.waitForSelector('.tool-item');
    await save(page);
    const tools = agentGet().tools;
    assert.deepEqual(tools.map((x) => [x.name, x.url, x.method]), [['creeaza_cerere', `${fake.base}/hook`, 'POST']]);
  });

  await check('Tools: "+ MCP server" attaches the peer; "Turn all on" asks about its destructive tool; Ctrl+S allows both', async () => {
    await open(page, 'tools');
    await page.getByRole('button', { name: '+ MCP server' }).click();
    if (mcpMissing) {
      await page.getByRole('dialog').getByText("You don't have any MCP servers yet. Add a new one.").waitFor();
      await page.keyboard.press('Escape');
      return;
    }
    await page.getByRole('dialog').getByRole('button', { name: /Docs/ }).click();
    const block = page.locator('.mcp-attached', { hasText: 'Docs' });
    await block.waitFor();
    if (await block.getByRole('button', { name: 'Connect and list' }).count()) {
      await block.getByRole('button', { name: 'Connect and list' }).click();
      await noticeShown(page, '“Docs”: 2 tools found.');
    }
    // The notice (and the connected status) come before the list read again
    // with the tools: "Turn all on" pressed before then turns on none and
    // asks nothing.
    await block.getByText(/^\d+ of 2 on$/).waitFor();
    await block.getByRole('button', { name: 'Turn all on' }).click();
    const ask = page.getByRole('dialog').filter({ hasText: 'Turn on destructive tools?' });
    await ask.waitFor();
    assert.match(await ask.innerText(), /The server marks these as destructive: delete_doc\./);
    await ask.getByRole('button', { name: 'Turn on' }).click();
    await block.getByText('2 of 2 on').waitFor();
    await save(page);
    const link = agentGet().mcp_servers.find((m) => m.server_id === serverId);
    assert.deepEqual([...link.allowed_tools].sort(), ['delete_doc', 'read_doc']);
  });

  await check('Webhooks: the post-call address saved, "At the end (POST)" → "200 OK · {ms} ms"; the header kept apart and sent; deleted', async () => {
    await open(page, 'webhooks');
    await page.getByLabel('Post-call webhook (POST)').fill(`${fake.base}/hook`);
    await save(page);
    await page.getByLabel('Address to test').selectOption('post_call');
    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.waitForFunction(() => /^200 OK · \d+ ms/.test(document.querySelector('.webhook-status .tone-success')?.textContent ?? ''));
    const field = page.getByLabel('Authorization header');
    await field.fill('Bearer abc.def');
    await field.press('Enter');
    // The test folders keep secrets in the file store, and the page says so.
    await noticeShown(page, 'The authorization header was saved in the key files.');
    const shown = page.getByLabel('Authorization header');
    assert.equal(await shown.getAttribute('readonly'), '');
    assert.ok(!(await shown.inputValue()).includes('abc.def'));
    assert.ok(!(await page.locator('.webhooks-tab').innerHTML()).includes('abc.def'));
    const before = received().length;
    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.webhook-status .tone-success').length && n >= 0, before);
    await page.waitForFunction(() => /^200 OK/.test(document.querySelector('.webhook-status span')?.textContent ?? ''));
    // The page still shows the first test's status: the second is known by
    // its arrival at the receiver, whose log is watched for it.
    const arrived = () => received().slice(before).some((r) => r.path === '/hook');
    await within(60_000, 'the second test at the receiver', new Promise((done) => {
      const watcher = watch(record, () => { if (arrived()) { watcher.close(); done(); } });
      if (arrived()) { watcher.close(); done(); }
    }));
    const hooks = received().slice(before).filter((r) => r.path === '/hook');
    assert.ok(hooks.length >= 1, 'the test reached the receiver');
    assert.equal(hooks[hooks.length - 1].headers.authorization, 'Bearer abc.def');
    await page.getByRole('button', { name: 'Delete the header' }).click();
    await noticeShown(page, 'The authorization header was deleted.');
    assert.equal(await page.getByLabel('Authorization header').getAttribute('type'), 'password');
  });

  await check('After the call: on with an instruction; "Try" on a recent call → the trial; "View" lists the runs; Down then Enter opens the second', async () => {
    await open(page, 'after');
    const sw = page.getByLabel('Turn on “After the call”');
    if (!(await sw.isChecked())) await sw.check();
    await page.getByLabel('Instruction', { exact: true }).fill('Write a one-line note of what the caller wanted.');
    if (!mcpMissing) {
      await page.getByRole('button', { name: 'MCP server', exact: true }).click();
      await page.getByRole('dialog').getByRole('button', { name: /Docs/ }).click();
      const tools = page.getByRole('dialog').filter({ hasText: 'Tools allowed after the call · Docs' });
      await tools.waitFor();
      await tools.getByRole('switch').first().check();
      await page.keyboard.press('Escape');
      await page.locator('.after-server', { hasText: 'Docs' }).getByText(/^Connected · /).waitFor({ timeout: 20_000 });
    }
    const select = page.getByLabel('Call to try on');
    await page.waitForFunction(() => document.querySelectorAll('.after-trial select option').length > 1);
    const callId = await select.evaluate((s) => s.options[1].value);
    await select.selectOption(callId);
    await page.getByRole('button', { name: 'Try', exact: true }).click();
    const trial = page.getByRole('dialog').filter({ hasText: '“After the call” trial' });
    await trial.waitFor({ timeout: 30_000 });
    await trial.getByText('TRIAL — nothing was called and nothing was saved (editor settings, on an existing call).').waitFor();
    await page.keyboard.press('Escape');
    await save(page);
    await page.locator('.after-summary').getByRole('button', { name: 'View' }).click();
    const history = page.getByRole('dialog').filter({ hasText: '“After the call” history' });
    await history.locator('.after-history-row').first().waitFor();
    const listed = await history.locator('.after-history-row').count();
    const expected = cmd('after_call_history', { query: { agent_id: agentId, filter: 'all', search: '', after: null, limit: 50 } });
    assert.equal(listed, expected.items.length);
    await history.locator('.after-history-items').focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const second = expected.items[1];
    assert.equal(await history.locator('.after-history-row.selected').getAttribute('data-key'), `${second.call_id}#${second.run ?? 0}`);
    await history.locator('.after-history-detail').getByText(second.caller ?? /./).first().waitFor();
    await page.keyboard.press('Escape');
  });

  await check('Statistics (period=all): "Calls" equals agent_stats; a bar opens the interval\'s calls', async () => {
    const stats = cmd('agent_stats', { agent_id: agentId, period: 'all' });
    await open(page, 'stats', '&period=all');
    await page.waitForSelector('.stats-figures[data-period="all"]');
    assert.equal(await page.locator('[data-figure="calls"] dd').first().innerText(), new Intl.NumberFormat('en-GB').format(stats.totals.total));
    const bar = page.getByRole('button', { name: / — open the calls$/ }).first();
    // Focused from the keyboard, its slot shows a ring that stands out from
    // the card behind it (3:1 at least).
    await bar.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      const rgb = (c) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
      let back = el;
      while (back && getComputedStyle(back).backgroundColor.match(/rgba\(.*, 0\)|transparent/)) back = back.parentElement;
      const stroke = getComputedStyle(el.querySelector('rect')).stroke;
      if (!stroke || stroke === 'none') return { stroke, ratio: 1 };
      const [a, b] = [lum(rgb(stroke)), lum(rgb(getComputedStyle(back ?? document.body).backgroundColor))].sort((x, y) => y - x);
      return { stroke, ratio: (a + 0.05) / (b + 0.05) };
    });
    assert.ok(ring.ratio >= 3, JSON.stringify(ring));
    await bar.click();
    await page.waitForFunction(() => window.location.hash.startsWith('#/calls?'));
    const q = new URLSearchParams(await page.evaluate(() => window.location.hash.split('?')[1]));
    assert.equal(q.get('agent'), agentId);
    assert.ok(Number(q.get('to')) > Number(q.get('from')));
    assert.equal(q.get('bucket'), stats.bucket);
    assert.equal(q.get('tz'), stats.timezone);
    await page.getByRole('button', { name: 'All calls' }).waitFor();
    // The interval's label, as the calls list writes it (month, day or days).
    const from = Number(q.get('from'));
    const to = Number(q.get('to'));
    const zone = { timeZone: stats.timezone };
    const day = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric', ...zone });
    const label = stats.bucket === 'month' ? new Intl.DateTimeFormat('en-GB', { month: 'long', year: 'numeric', ...zone }).format(from)
      : stats.bucket === 'day' ? day.format(from) : `${day.format(from)} – ${day.format(to - 1)}`;
    await page.waitForFunction((l) => document.querySelector('.page').innerText.includes(l), label);
  });

  await check('pageCheck of the four tabs', async () => {
    // A status change redraws the attached server's block: the check waits for it to settle.
    const settled = async (p) => {
      if (serverId) await p.locator('.mcp-attached .state-line.tone-success').first().waitFor({ timeout: 20_000 });
    };
    await pageCheck(page, 'editor-tools-list', async (p) => { await open(p, 'tools'); await p.waitForSelector('.tool-item'); await settled(p); });
    await pageCheck(page, 'editor-tools-editor', async (p) => { await open(p, 'tools'); await settled(p); await p.locator('.tool-item button').first().click(); await p.waitForSelector('.tool-editor'); });
    await pageCheck(page, 'editor-webhooks-tab', async (p) => { await open(p, 'webhooks'); await p.waitForSelector('.webhook-status'); });
    await pageCheck(page, 'editor-after-tab', async (p) => { await open(p, 'after'); await p.waitForSelector('.after-trial'); });
    await pageCheck(page, 'editor-after-history', async (p) => {
      await open(p, 'after');
      await p.locator('.after-summary button').click();
      await p.waitForSelector('.after-history-row');
    });
    await pageCheck(page, 'editor-stats-tab', async (p) => { await open(p, 'stats', '&period=all'); await p.waitForSelector('.stats-slot'); });
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  fake.proc.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
