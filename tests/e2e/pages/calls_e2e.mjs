// The call history pages in a real browser against `corvane --headless` on a
// seeded data folder (300 calls, one of them with a recording), the scripted
// file chooser and the scripted chat peer as the language model.
//   node calls_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
// Commands that are not built yet answer coming_soon: there the page must
// show that error, and that is what is checked.
import { spawn } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, openMenuOf, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const HERE = dirname(fileURLToPath(import.meta.url));

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-calls-e2e-', cmdBin);
const sql = (q) => run('sqlite3', [join(dataDir, 'corvane.sqlite'), q]).trim();

// A WAV of 12 s: a tone whose loudness steps up every second.
function wav(seconds = 12, rate = 8000) {
  const n = seconds * rate;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8); buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const level = ((Math.floor(i / rate) % 6) + 1) / 6;
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000 * level), 44 + i * 2);
  }
  return buf;
}

// The data folder: the seed, its agents stored again whole, retention off.
run(devBin, ['seed-calls', dataDir, '300']);
for (const agent of run(devBin, ['agents', dataDir, 'list']).trim().split('\n').map((l) => JSON.parse(l))) {
  run(devBin, ['agents', dataDir, 'put', agent.id], run(devBin, ['agents', dataDir, 'get', agent.id]));
}
cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
const recordings = join(dataDir, 'recordings');
mkdirSync(recordings, { recursive: true });
const wavPath = join(recordings, 'fixture.wav');
writeFileSync(wavPath, wav());
const firstPage = () => cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 25 } });
let listed = firstPage();
const recorded = listed.items.find((c) => c.status !== 'live' && c.from_number);
sql(`UPDATE calls SET recording_path = '${wavPath}' WHERE id = '${recorded.id}'`);

// The scripted language model and an agent that talks through it.
const rules = join(work, 'rules.json');
writeFileSync(rules, JSON.stringify([{ when: 'Please book', text: 'Sure, which day?' }, { text: 'I am listening.' }]));
const llm = spawn('/usr/bin/python3', [join(HERE, '../../peers/chat_script.py'), '--record', join(work, 'llm.log'), '--rules', rules], { stdio: ['ignore', 'pipe', 'inherit'] });
const llmBase = await new Promise((res, rej) => {
  let out = '';
  llm.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\S+)$/m); if (m) res(m[1]); });
  llm.on('exit', () => rej(new Error('the chat peer ended')));
});
env.CORVANE_PROVIDER_BASES = JSON.stringify({ local_openai: `${llmBase}/v1` });
const stage = (p) => ({ kind: 'cloud', provider: p, model: 'm1', voice: null });
const chatAgent = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({
  stt: stage('openai'), llm: stage('local_openai'), tts: stage('openai'),
  name: 'Chat desk', prompt: 'You are the receptionist.', first_message: 'Hello, how can I help?', advanced: { opening: 'fixed' },
}))).id;

const dialogScript = join(work, 'dialogs.txt');
const outCsv = join(work, 'out.csv');
writeFileSync(dialogScript, `${JSON.stringify(outCsv)}\n`);
env.CORVANE_DIALOG_SCRIPT = dialogScript;

const { child, address } = startHeadless(corvaneBin, env);
let browser;
const total = () => cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 1 } }).total;
const missing = async (page, name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a).then(() => false, (e) => e.code === 'coming_soon'), [name, args]);
const toastText = (page) => page.locator('.toast').last().innerText();
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => { window.location.hash = '#/calls'; });
  const deleteMissing = await missing(page, 'call_delete_preview', { selection: { kind: 'ids', ids: [] } });
  const runMissing = await missing(page, 'after_call_run', { call_id: recorded.id, run: 1 });

  await check('"By person" first; "All calls" lists call_list page 1; a result adds " · filtered"', async () => {
    await page.waitForSelector('.calls-table tbody tr');
    assert.equal(await page.locator('h1').innerText(), 'Call history');
    assert.equal(await page.getByRole('button', { name: 'By person' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: 'All calls' }).click();
    await page.waitForSelector('.calls-table td.call-id');
    const ids = await page.$$eval('.calls-table td.call-id', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(ids, listed.items.map((c) => c.id));
    await page.getByLabel('Result').selectOption('v:achieved');
    await page.waitForFunction(() => document.querySelector('[data-testid="calls-summary"]').textContent.endsWith(' · filtered'));
    await page.getByLabel('Result').selectOption('');
    await page.waitForFunction(() => !document.querySelector('[data-testid="calls-summary"]').textContent.includes('filtered'));
  });

  await check('a search for the caller\'s name the history shows ("Client N") finds every call of that caller, in both views', async () => {
    const [name, key] = sql("SELECT json_extract(extracted, '$[0].value'), caller_key FROM calls WHERE extracted != '[]' AND caller_key IS NOT NULL ORDER BY started_at DESC LIMIT 1").split('|');
    assert.match(name, /^Client \d+$/);
    const theirs = sql(`SELECT id FROM calls WHERE caller_key = '${key}'`).split('\n');
    const found = cmd('call_list', { filter: { query: name, page: 1, page_size: 100 } }).items.map((c) => c.id);
    assert.deepEqual(theirs.filter((id) => !found.includes(id)), []);
    const field = page.getByLabel('Search calls');
    await page.getByRole('button', { name: 'By person' }).click();
    await field.fill(name);
    await page.locator('.calls-table tbody tr .cell-notes', { hasText: name }).first().waitFor();
    await page.getByRole('button', { name: 'All calls' }).click();
    // the caller's newest call is on the first page of what the search lists
    const newest = sql(`SELECT id FROM calls WHERE caller_key = '${key}' ORDER BY started_at DESC, id LIMIT 1`);
    await page.locator('.calls-table td.call-id', { hasText: newest }).waitFor();
    await field.fill('');
    await page.waitForFunction(() => !document.querySelector('[data-testid="calls-summary"]').textContent.includes('filtered'));
  });

  await check('each row\'s tick box and menu are named by their call, in both views', async () => {
    const named = () => page.$$eval('.calls-table tbody tr', (trs) => trs.map((tr) => ({
      caller: tr.querySelector('.cell-main').textContent,
      when: tr.querySelector('td.nowrap')?.textContent,
      select: tr.querySelector('input[type="checkbox"]').getAttribute('aria-label'),
      more: tr.querySelector('.menu-trigger').getAttribute('aria-label'),
    })));
    await page.waitForSelector('.calls-table td.call-id');
    const rows = await named();
    assert.ok(rows.length > 10);
    for (const r of rows) {
      assert.equal(r.select, `Select the call from ${r.caller}, ${r.when}`);
      assert.equal(r.more, `More actions for the call from ${r.caller}, ${r.when}`);
    }
    const first = rows.find((r) => rows.filter((o) => o.more === r.more).length === 1);
    await page.getByRole('button', { name: first.more, exact: true }).click();
    await page.getByRole('menuitem', { name: 'Open', exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'By person' }).click();
    await page.waitForFunction(() => !document.querySelector('.calls-table td.call-id') && document.querySelector('.calls-table tbody tr'));
    for (const r of await named()) {
      assert.equal(r.select, `Select ${r.caller}`);
      assert.equal(r.more, `More actions for ${r.caller}`);
    }
    await page.getByRole('button', { name: 'All calls' }).click();
    await page.waitForSelector('.calls-table td.call-id');
  });

  await check('two rows ticked → "Delete (2)" → the dialog counts 2 calls and deletes them', async () => {
    const before = total();
    const boxes = page.locator('.calls-table tbody input[type="checkbox"]:not([disabled])');
    // The last two rows: the recorded call near the top stays for the detail checks.
    const rows = await boxes.count();
    await boxes.nth(rows - 1).click();
    await boxes.nth(rows - 2).click();
    await page.getByRole('button', { name: 'Delete (2)' }).click();
    await page.waitForSelector('[role="dialog"]');
    if (deleteMissing) {
      await page.waitForSelector('.delete-dialog [role="alert"]');
      assert.match(await page.locator('.delete-dialog [role="alert"]').innerText(), /call_delete_preview/);
      await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
      await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
      await page.keyboard.press('Escape');
      console.log('# call deletion commands not built yet: their error is shown');
      return;
    }
    await page.waitForFunction(() => document.querySelector('.delete-dialog').textContent.includes('This deletes 2 calls'));
    await page.locator('.dialog-foot').getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent.includes('2 calls deleted')));
    assert.equal(total(), before - 2);
    listed = firstPage();
  });

  await check('with no filter, "Export CSV" writes every call but the tests, with a byte-order mark', async () => {
    await page.getByRole('button', { name: 'Export CSV' }).click();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => /exported to out\.csv\./.test(t.textContent)));
    const n = total();
    assert.match(await page.locator('.toast', { hasText: 'exported' }).innerText(), new RegExp(`${n} calls exported to out\\.csv\\.`));
    assert.deepEqual([...readFileSync(outCsv).subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const asked = JSON.parse(readFileSync(`${dialogScript}.requests`, 'utf8').trim().split('\n')[0]);
    assert.equal(asked.title, 'Export calls');
    assert.match(asked.defaultPath, /^calls-\d{4}-\d{2}-\d{2}\.csv$/);
  });

  await check('#/calls?caller=ID opens the caller dialog with the number; "Transcript" shows the first line', async () => {
    const withTurns = listed.items.find((c) => c.from_number && cmd('call_get', { id: c.id }).turns.some((t) => t.role !== 'tool'));
    const first = cmd('call_get', { id: withTurns.id }).turns.filter((t) => t.role !== 'tool').sort((a, b) => a.at_ms - b.at_ms || a.idx - b.idx)[0];
    await page.evaluate((id) => { window.location.hash = `#/calls?caller=${id}`; }, withTurns.id);
    await page.waitForSelector('[role="dialog"] .caller-call');
    assert.equal(await page.locator('[role="dialog"]').count(), 1);
    assert.ok((await page.locator('[role="dialog"] h2').innerText()).includes(withTurns.from_number));
    const item = page.locator('[role="dialog"] .caller-call', { has: page.locator(`a[href="#/calls/${withTurns.id}"]`) });
    await item.getByRole('button', { name: 'Transcript' }).click();
    await item.locator('.inline-transcript li').first().waitFor();
    assert.ok((await item.locator('.inline-transcript li').first().innerText()).includes(first.text));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !window.location.hash.includes('caller='));
  });

  await check('the detail of a seeded call and of the recorded call', async () => {
    const plain = listed.items.find((c) => c.status !== 'live' && !c.end_reason && c.id !== recorded.id);
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, plain.id);
    await page.waitForSelector('[data-testid="why-ended"]');
    assert.equal(await page.locator('.breadcrumb a').innerText(), 'Call history');
    assert.equal(await page.locator('[data-testid="why-ended"]').innerText(), 'Why it ended: Unknown');
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, recorded.id);
    await page.waitForSelector('.waveform');
    assert.equal(await page.locator('.wave-bar').count(), 80);
    await page.waitForFunction(() => document.querySelector('.player-time')?.textContent.endsWith('/ 0:12'));
    const turnAt4 = await page.locator('button[aria-label="Play from 0:04"]').count();
    if (turnAt4 === 0) {
      // The seeded lines may not start at 4 s: seek through the waveform's keys instead.
      await page.locator('.waveform').focus();
    } else {
      await page.locator('button[aria-label="Play from 0:04"]').first().click();
      await page.waitForFunction(() => Number(document.querySelector('.waveform').getAttribute('aria-valuenow')) >= 4);
      await page.locator('.play-button').click();
    }
    await page.locator('.waveform').focus();
    const before = Number(await page.locator('.waveform').getAttribute('aria-valuenow'));
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((b) => Number(document.querySelector('.waveform').getAttribute('aria-valuenow')) >= b + 5, before);
  });

  await check('a chat test started through the bridge shows live lines and, stopped, why it ended', async () => {
    const started = await page.evaluate((id) => window.corvaneBridge.invoke('test_chat_start', { request: { agent_id: id } }), chatAgent);
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, started.call_id);
    // Lines said before the page opened come with the stored call; those
    // after it come as events.
    await page.waitForSelector('.call-detail-page .detail-title');
    await page.evaluate((s) => window.corvaneBridge.invoke('test_chat_send', { session_id: s, text: 'Please book a table' }), started.session_id);
    await page.waitForFunction(() => ['Please book a table', 'Sure, which day?'].every((x) => document.querySelector('.transcript')?.textContent.includes(x)));
    await page.evaluate((s) => window.corvaneBridge.invoke('test_stop', { session_id: s }), started.session_id);
    await page.waitForFunction(() => document.querySelector('[data-testid="why-ended"]')?.textContent === 'Why it ended: The test was stopped');
  });

  await check('a seeded run: "See full run" opens the run and "Copy all" copies its text', async () => {
    const withRun = listed.items.map((c) => ({ c, d: cmd('call_get', { id: c.id }) })).find((x) => x.d.after_call);
    if (!withRun) {
      console.log('# the seed holds no after-call runs yet');
      return;
    }
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, withRun.c.id);
    await page.getByRole('button', { name: 'See full run' }).click();
    await page.waitForSelector('[role="dialog"]');
    assert.equal(await page.locator('[role="dialog"] h2').first().innerText(), '“After the call” run');
    if (runMissing) {
      await page.waitForSelector('[role="dialog"] [role="alert"]');
      assert.match(await page.locator('[role="dialog"] [role="alert"]').innerText(), /after_call_run/);
      console.log('# after-call run commands not built yet: their error is shown');
    } else {
      await page.getByRole('button', { name: 'Copy all' }).click();
      const expected = await page.evaluate(([id, r]) => window.corvaneBridge.invoke('after_call_run', { call_id: id, run: r })
        .then((d) => window.corvaneBridge.invoke('after_call_copy_text', { detail: d, tz_offset_min: -new Date().getTimezoneOffset() })), [withRun.c.id, withRun.d.after_call.run]);
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent.includes('Run copied.')));
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
    }
    await page.keyboard.press('Escape');
  });

  await check('pageCheck: calls (both views, the deletion dialog) and the call detail', async () => {
    const open = async (p, view) => {
      await p.evaluate((v) => { localStorage.setItem('corvane.calls.view', v); window.location.hash = '#/calls'; }, view);
      await p.reload();
      await p.waitForSelector('.calls-table tbody tr');
    };
    await pageCheck(page, 'calls-people', (p) => open(p, 'people'));
    await pageCheck(page, 'calls-all', (p) => open(p, 'calls'));
    await pageCheck(page, 'calls-delete', async (p) => {
      await open(p, 'calls');
      await openMenuOf(p, p.locator('.header-actions .menu-trigger'));
      await p.getByRole('menuitem', { name: 'Delete all history' }).or(p.locator('.menu-item', { hasText: /./ }).last()).first().click();
      await p.waitForSelector('.delete-dialog');
      await p.waitForFunction(() => !document.querySelector('.delete-dialog').textContent.match(/…$/) && !document.querySelector('.delete-dialog .spinner'));
    });
    await pageCheck(page, 'call-detail', async (p) => {
      await p.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, recorded.id);
      await p.waitForSelector('.wave-bar');
    });
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'ro' } }));
    await page.reload();
    await page.evaluate(() => { window.location.hash = '#/calls'; });
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Istoric apeluri');
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
  });

  await check('the backup\'s call count reads as Call history\'s, its test calls said apart', async () => {
    const shown = cmd('call_list', { filter: { tests: 'exclude', finished: true, page: 1, page_size: 1 } }).total;
    const tests = cmd('call_list', { filter: { tests: 'only', finished: true, page: 1, page_size: 1 } }).total;
    assert.ok(tests > 0, 'the seed holds test calls');
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    const card = page.locator('[data-testid="settings-transfer-export"]');
    await card.waitFor();
    const label = card.locator('label', { hasText: 'Also include call history' });
    await page.waitForFunction(([a, b]) => Array.from(document.querySelectorAll('[data-testid="settings-transfer-export"] label'))
      .some((l) => l.textContent.includes(`(${a} calls · ${b} test call`)), [shown, tests]);
    assert.match(await label.innerText(), new RegExp(`^Also include call history \\(${shown} calls · ${tests} test calls?\\)$`));
  });

  await check('"Clean up history" → "Delete all history" → "delete " confirms; what stays is the live calls', async () => {
    await page.evaluate(() => { localStorage.setItem('corvane.calls.view', 'calls'); window.location.hash = '#/calls'; });
    await page.waitForSelector('.calls-table tbody tr');
    await page.locator('.header-actions .menu-trigger').click();
    await page.locator('.menu-item', { hasText: 'Delete all history' }).click();
    await page.waitForSelector('.delete-dialog');
    if (deleteMissing) {
      await page.waitForSelector('.delete-dialog [role="alert"]');
      assert.match(await page.locator('.delete-dialog [role="alert"]').innerText(), /call_delete_preview/);
      return;
    }
    const preview = await page.evaluate(() => window.corvaneBridge.invoke('call_delete_preview', { selection: { kind: 'filter', filter: {} } }));
    const confirm = page.locator('.dialog-foot').getByRole('button', { name: 'Delete all history' });
    assert.equal(await confirm.isDisabled(), true);
    await page.getByLabel('Type DELETE to confirm').fill('delete ');
    await confirm.click();
    await page.waitForFunction((n) => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent.startsWith(`${n} calls deleted`)), preview.calls);
    assert.equal(cmd('call_list', { filter: { page: 1, page_size: 1 } }).total, preview.live_skipped);
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  llm.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
