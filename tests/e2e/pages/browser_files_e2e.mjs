// Browser mode's file dialogs in a real browser against `corvane --headless`
// with no scripted chooser: "Export CSV" and the backup export arrive as
// browser downloads, the backup import and a knowledge upload go through
// the browser's file picker, a call's recording plays from the listener by
// its own capability, no address the page asks carries its key, and "Open
// folder" shows the path with a copy button.
//   node browser_files_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, openSettings, noticeShown, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { freePort } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const a = await scratchFolder('corvane-browser-files-e2e-', cmdBin);
const b = await scratchFolder('corvane-browser-files-e2e-b-', cmdBin);
const downloads = join(a.work, 'downloads');
mkdirSync(downloads);

// A: seeded calls (one with a recording) and an agent; B: fresh.
a.run(devBin, ['seed-calls', a.dataDir, '60']);
for (const agent of a.run(devBin, ['agents', a.dataDir, 'list']).trim().split('\n').map((l) => JSON.parse(l))) {
  a.run(devBin, ['agents', a.dataDir, 'put', agent.id], a.run(devBin, ['agents', a.dataDir, 'get', agent.id]));
}
for (const f of [a, b]) f.cmd('settings_update', { patch: { language: 'en', retention_days: 0, server_port: await freePort() } });
const wav = (() => {
  const rate = 8000;
  const n = rate * 3;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8); buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 9000), 44 + i * 2);
  return buf;
})();
const wavPath = join(a.dataDir, 'recordings', 'browser-fixture.wav');
mkdirSync(join(a.dataDir, 'recordings'), { recursive: true });
writeFileSync(wavPath, wav);
const recorded = a.cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 25 } }).items.find((c) => c.status !== 'live');
a.run('sqlite3', [join(a.dataDir, 'corvane.sqlite'), `UPDATE calls SET recording_path = '${wavPath}' WHERE id = '${recorded.id}'`]);

const staged = (f, kind) => {
  const dir = join(f.dataDir, 'browser-files', kind);
  return existsSync(dir) ? readdirSync(dir).flatMap((d) => readdirSync(join(dir, d)).map((n) => join(dir, d, n))) : [];
};
const programs = [];
// Every address the page asks, as sent (a fragment never leaves the browser).
const asked = [];
const start = (f) => {
  const p = startHeadless(corvaneBin, f.env);
  programs.push(p.child);
  return p.address;
};
const dialog = (page, title) => page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
// Clicks and takes the download the click starts, saved under `name`.
const downloadOf = async (page, click, name) => {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), click()]);
  // A download is the browser's own request, not one the page reports.
  asked.push(download.url().split('#')[0]);
  const to = join(downloads, name ?? download.suggestedFilename());
  await download.saveAs(to);
  return { file: to, suggested: download.suggestedFilename() };
};
// Clicks and answers the browser's file picker the click opens.
const pickFiles = async (page, click, files) => {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 20_000 }), click()]);
  await chooser.setFiles(files);
  return chooser;
};

let browser;
try {
  const url = await start(a);
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true, timezoneId: 'Europe/Bucharest' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // The listener's answers to the recordings.
  const recordingAnswers = [];
  page.on('request', (r) => asked.push(r.url().split('#')[0]));
  page.on('response', (r) => { if (new URL(r.url()).pathname.startsWith('/recordings/')) recordingAnswers.push(r.status()); });
  const key = new URL(url).hash.match(/t=([0-9a-f]{64})/)[1];
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  await check('"Export CSV" downloads the same bytes that corvane-cmd call_export_csv writes for the filter', async () => {
    await page.evaluate(() => { window.location.hash = '#/calls'; });
    await page.waitForSelector('.calls-table tbody tr');
    await page.getByLabel('Result').selectOption('v:achieved');
    await page.waitForFunction(() => document.querySelector('[data-testid="calls-summary"]').textContent.endsWith(' · filtered'));
    const got = await downloadOf(page, () => page.getByRole('button', { name: 'Export CSV' }).click());
    assert.match(got.suggested, /^calls-\d{4}-\d{2}-\d{2}\.csv$/);
    const tz = await page.evaluate(() => -new Date().getTimezoneOffset());
    const expected = join(a.work, 'cmd.csv');
    const n = a.cmd('call_export_csv', { filter: { outcome: 'achieved', tests: 'exclude' }, path: expected, tz_offset_min: tz });
    assert.ok(n > 0, 'the filter keeps some calls');
    assert.equal(await page.locator('.toast-message', { hasText: 'exported to' }).first().innerText(), `${n} calls exported to ${got.suggested}.`);
    assert.ok(readFileSync(got.file).equals(readFileSync(expected)), 'the downloaded CSV equals the command\'s file');
    assert.deepEqual(staged(a, 'out'), [], 'a served download leaves nothing behind');
  });

  await check('the backup export arrives as a download; on a second program the picker uploads it and "Replace and import" brings the agents', async () => {
    const card = (await openSettings(page, 'transfer')).locator('[data-testid="settings-transfer-export"]');
    await card.getByText(/^Included: /).waitFor();
    await card.getByRole('radio', { name: /^Without keys/ }).check();
    const got = await downloadOf(page, () => card.getByRole('button', { name: 'Export…' }).click());
    await card.locator('.transfer-result .row-label', { hasText: 'Backup ready, without keys' }).waitFor({ timeout: 60_000 });
    assert.equal(readFileSync(got.file).subarray(0, 8).toString('latin1'), 'CORVANE\x1a');
    assert.ok((await card.locator('.transfer-result').innerText()).startsWith(`Backup ready, without keys\n${got.suggested} · `));
    assert.equal(await card.getByRole('button', { name: 'Open folder' }).count(), 0, 'a downloaded file has no folder here');

    const pageB = await context.newPage();
    pageB.on('pageerror', (e) => pageErrors.push(`B: ${e}`));
    await pageB.goto(await start(b));
    await pageB.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
    const importCard = (await openSettings(pageB, 'transfer')).locator('[data-testid="settings-transfer-import"]');
    const chooser = await pickFiles(pageB, () => importCard.getByRole('button', { name: 'Choose file…' }).click(), got.file);
    assert.equal(chooser.isMultiple(), false);
    await importCard.locator('.transfer-file').waitFor();
    assert.match(await importCard.locator('.transfer-file').innerText(), new RegExp(`^${got.suggested.replace(/\./g, '\\.')} · .+ · no keys$`));
    const [upload] = staged(b, 'in');
    assert.ok(upload && readFileSync(upload).equals(readFileSync(got.file)), 'the picked file is staged whole in B\'s data folder');
    const preview = dialog(pageB, 'What will be imported');
    await preview.waitFor({ timeout: 60_000 });
    // A carries numbers: B copies them without taking A's calls.
    await preview.getByRole('radio', { name: /^Just copy the settings/ }).check();
    await preview.getByRole('button', { name: 'Replace and import' }).click();
    const done = dialog(pageB, 'Import complete');
    await done.waitFor({ timeout: 120_000 });
    assert.deepEqual(b.cmd('agent_list').map((x) => x.name).sort(), a.cmd('agent_list').map((x) => x.name).sort());
    await done.getByRole('button', { name: 'Done' }).click();
    await pageB.close();
  });

  await check('"Upload files" takes the browser\'s picker; the document is added with its name and text', async () => {
    await page.evaluate(() => { window.location.hash = '#/knowledge'; });
    await page.getByRole('button', { name: 'Add' }).waitFor();
    const text = '# Prețuri\n\nTuns: 80 lei. Vopsit: 250 lei.\n';
    const chooser = await pickFiles(page, async () => {
      await page.getByRole('button', { name: 'Add' }).click();
      await page.getByRole('menuitem', { name: /Upload files/ }).click();
    }, [{ name: 'Prețuri salon.md', mimeType: 'text/markdown', buffer: Buffer.from(text) }]);
    assert.equal(chooser.isMultiple(), true);
    await noticeShown(page, '1 document added. Indexing runs locally.');
    const docs = a.cmd('knowledge_tree').documents ?? [];
    const doc = docs.find((d) => d.name === 'Prețuri salon.md');
    assert.ok(doc, `the document is in the tree: ${JSON.stringify(docs.map((d) => d.name))}`);
    await page.locator('.kn-row', { hasText: 'Prețuri salon.md' }).first().waitFor();
    const [upload] = staged(a, 'in');
    assert.ok(upload.startsWith(join(a.dataDir, 'browser-files', 'in')), upload);
    assert.equal(readFileSync(upload, 'utf8'), text);
  });

  await check('a call\'s recording plays and seeks in the page by its own capability, whole and by ranges; not by the key', async () => {
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, recorded.id);
    const player = page.locator('.waveform-player');
    await player.locator('.player-time', { hasText: '0:00 / 0:03' }).waitFor({ timeout: 20_000 });
    await player.getByRole('button', { name: 'Play', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.waveform-player audio').currentTime > 0.3, null, { timeout: 20_000 });
    await player.getByRole('button', { name: 'Pause' }).click();
    // A click at three quarters of the waveform seeks there.
    const box = await player.locator('.waveform').boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    await player.locator('.player-time', { hasText: /^0:02 \/ 0:03$/ }).waitFor({ timeout: 20_000 });
    assert.ok(recordingAnswers.includes(206), `the player asked by ranges: ${recordingAnswers}`);
    assert.ok(recordingAnswers.every((s) => s === 200 || s === 206), `${recordingAnswers}`);
    const [whole, range, at, other] = await page.evaluate(async (p) => {
      const url = await window.corvaneBridge.recordingUrl(p);
      const all = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const part = await fetch(url, { headers: { Range: 'bytes=0-3' } });
      const otherCap = (await window.corvaneBridge.recordingUrl(`${p}.other`)).replace(/^.*\?/, '?');
      return [Array.from(all), [part.status, await part.text()], url.replace(/\?.*$/, ''), otherCap];
    }, wavPath);
    assert.ok(Buffer.from(whole).equals(wav));
    assert.deepEqual(range, [206, 'RIFF']);
    // Asked from here, not by the page: no address of the page holds the key.
    const statuses = [];
    for (const u of [at, `${at}?t=${key}`, `${at}${other}`]) statuses.push((await fetch(new URL(u, url), { headers: { Range: 'bytes=0-3' } })).status);
    assert.deepEqual(statuses, [401, 401, 401], 'no capability, the key itself, another recording\'s');
  });

  // The "App data" row of Settings → Webhooks & API.
  const appDataRow = (p) => p.locator('#settings-webhooks .field-row', { has: p.locator('.row-hint.mono') }).last();

  await check('"Open folder" for the app data shows the path; "Copy path" puts it on the clipboard', async () => {
    await openSettings(page, 'webhooks');
    await appDataRow(page).getByRole('button', { name: 'Open folder' }).click();
    const shown = dialog(page, 'File location');
    await shown.waitFor();
    assert.equal(await shown.getByTestId('shown-path').innerText(), a.dataDir);
    await shown.getByRole('button', { name: 'Copy path' }).click();
    await noticeShown(page, 'Path copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), a.dataDir);
    await shown.locator('.dialog-foot').getByRole('button', { name: 'Close' }).click();
    await shown.waitFor({ state: 'detached' });
  });

  await check('pageCheck: the path dialog in the four languages', async () => {
    const titles = { ro: 'Locul fișierului', en: 'File location', it: 'Posizione del file', es: 'Ubicación del archivo' };
    await pageCheck(page, 'browser-shown-path', async (p, lang) => {
      await openSettings(p, 'webhooks');
      await appDataRow(p).locator('.button').click();
      const shown = dialog(p, titles[lang]);
      await shown.waitFor();
      assert.equal(await shown.getByTestId('shown-path').innerText(), a.dataDir);
    });
  });

  await check('no address the page asked carries its key: the downloads, uploads and recordings carry their own capabilities', async () => {
    const used = (path) => asked.filter((u) => new URL(u).pathname.startsWith(path) && /[?&]cap=[0-9a-f]{64}(&|$)/.test(u));
    for (const path of ['/downloads', '/uploads', '/recordings/']) assert.ok(used(path).length > 0, `${path} asked: ${asked}`);
    assert.deepEqual(asked.filter((u) => u.includes(key)), []);
  });

  await check('no page errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  if (browser) await browser.close();
  for (const child of programs) child.kill('SIGTERM');
  rmSync(a.work, { recursive: true, force: true });
  rmSync(b.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
