// What the owner sees of an agent that can't answer, in a real browser
// against `corvane --headless` with no desktop session (no session bus):
// OpenAI refused the agent's key at a test made before this start, and the
// agent's listening provider has no key at all. The editor's strip and the
// test panel say so; sipp, as the line's registrar and as a caller, places
// a call that the agent can't take (480): the open page, which may not show
// the browser's notifications, shows "Call not answered" as a notice of its
// own; the agent's card and the number's row say why it can't take calls.
// Then Deepgram refuses its key at a test too: the listening stage says so,
// and the key is "refused" wherever a stage's provider is picked. With
// every stage on OpenAI's refused key, three calls are refused (480) as a
// missing key's are, each with its notice; the dashboard's numbers line,
// the availability pill and its panel, and the agent's row say that the
// number's agent can't take calls, and why; the notices not dismissed are
// still there after a reload, and one dismissed stays dismissed; they read
// in the page's language with their time and caller, and go once OpenAI's
// key passes its test. "Change key" puts focus in the key's field.
//   node calls_not_taken_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <tests folder>
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { check, coveredStops, focusWalk, pageLoaded, results, scratchFolder, startInterface, untilAnswered, withoutDesktopSession } from '../harness.mjs';
import { refusedAgent, refusedKeyWorld, sipLine } from '../refused_calls.mjs';

const [corvaneBin, cmdBin, modulesDir, testsDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const SIPP = join(resolve(testsDir), 'peers', 'sipp');
const WAIT = 60_000;

const f = await scratchFolder('corvane-not-taken-e2e-', cmdBin);
await withoutDesktopSession(f);
const procs = [];

// The key test before this start: refused, and kept.
await refusedKeyWorld(f, procs);
const stage = (provider, model, voice = null) => ({ kind: 'cloud', provider, model, voice });
const agentId = refusedAgent(f, stage('deepgram', 'nova-3'));

// The line's registrar: it takes the user agent's REGISTER and logs its contact.
const line = await sipLine(f, procs, SIPP);

// With a notice kept on the page, Tab through the dashboard and the agent's
// editor: the notice lies over no focused control.
async function keptNoticeCoversNothing(page, id) {
  const covered = [];
  for (const [name, hash, ready] of [['dashboard', '#/', '.dashboard-header'], ['editor', `#/agents/${id}`, '.editor-tabs']]) {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.locator(ready).waitFor({ timeout: WAIT });
    await pageLoaded(page, { timeout: WAIT });
    const stops = await focusWalk(page);
    const under = coveredStops(stops);
    console.log(`# a kept notice on the ${name}: ${under.length} of ${stops.length} focus stops covered`);
    covered.push(...under.map((u) => `${name}: ${u}`));
  }
  assert.deepEqual(covered, []);
}

// No permission for the browser's notifications: the page's own notice it is.
let close;
try {
  const started = await startInterface(corvaneBin, f.env, chromium);
  close = started.close;
  const { page, pageErrors } = started;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
  // The error record a command answered with, or what it gave.
  const invokeOutcome = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a).catch((e) => e), [name, args]);
  const refusedCall = (name) => line.refusedCall(name);
  const notices = page.locator('.toast', { has: page.locator('.toast-title', { hasText: 'Call not answered' }) });
  const refusedKey = 'OpenAI: the last key test failed (401)';

  await check('the editor: each stage on the refused key says its last test failed, with Test again and Change key; the test panel is not ready, the header says it can\'t take calls', async () => {
    await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, agentId);
    const strip = page.locator('[data-testid="engine-strip"]');
    for (const s of ['llm', 'tts']) {
      const line = strip.locator(`[data-testid="engine-problem-${s}"]`);
      await line.waitFor({ timeout: 20_000 });
      const stageName = s === 'llm' ? 'Thinks (LLM)' : 'Speaks (TTS)';
      assert.equal(await line.locator('span').first().innerText(), `${stageName}: OpenAI: the last key test failed (401)`);
      await line.getByRole('button', { name: 'Test again', exact: true }).waitFor();
      await line.getByRole('button', { name: 'Change key', exact: true }).waitFor();
    }
    await strip.locator('.engine-card.not-working', { hasText: 'Thinks (LLM)' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="test-status"]')?.textContent === 'not ready');
    assert.match(await page.locator('[data-testid="editor-agent-state"]').innerText(), /^Can't take calls · /);
  });

  await check('"Change key" puts focus in the key\'s field, from the editor\'s strip and on Cloud providers; "Cancel" gives it back to "Change key"', async () => {
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el ? (el.labels?.[0]?.textContent ?? el.textContent ?? '').trim() : null;
    });
    await page.locator('[data-testid="engine-problem-llm"]').getByRole('button', { name: 'Change key', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: WAIT });
    await page.waitForFunction(() => document.activeElement?.matches('[role="dialog"] input[type="password"]'), undefined, { timeout: WAIT });
    assert.equal(await focused(), 'Paste the API key');
    await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.waitForFunction(() => document.activeElement?.textContent === 'Change key', undefined, { timeout: WAIT });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // On the page itself: Enter on the card's "Change key", a key typed goes into its field.
    const card = page.locator('.provider-cards [data-provider="openai"]');
    await card.waitFor({ timeout: WAIT });
    await card.getByRole('button', { name: 'Change key', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.keyboard.type('sk-typed');
    assert.equal(await card.getByLabel('Paste the API key', { exact: true }).inputValue(), 'sk-typed');
    await card.getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.waitForFunction(() => document.activeElement?.textContent === 'Change key' && document.activeElement.closest('[data-provider="openai"]'), undefined, { timeout: WAIT });
  });

  await check('a call the agent couldn\'t take (480) shows "Call not answered" on the open page, kept until dismissed', async () => {
    await line.connect(invoke, agentId);
    await refusedCall('caller');
    const notice = page.locator('.toast', { has: page.locator('.toast-title', { hasText: 'Call not answered' }) });
    await notice.waitFor({ timeout: 20_000 });
    assert.match(await notice.locator('.toast-message').innerText(), /^Receptionist couldn't answer/);
    assert.equal(await notice.evaluate((el) => el.getAttribute('role')), 'alert');
    await keptNoticeCoversNothing(page, agentId);
    await notice.locator('.toast-close').click();
    await notice.waitFor({ state: 'detached' });
  });

  await check('the agent\'s card and the number\'s row say it can\'t take calls, and why', async () => {
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    const card = page.locator(`[data-agent="${agentId}"]`);
    await card.locator('[data-testid="agent-cant-take-calls"]').waitFor({ timeout: 20_000 });
    assert.equal(await card.locator('[data-testid="agent-state"]').innerText(), 'Can\'t take calls');
    assert.equal(await card.locator('[data-testid="agent-cant-take-calls"]').innerText(), 'Listens (STT): Deepgram has no saved API key.');
    await page.evaluate(() => { window.location.hash = '#/numbers'; });
    const row = page.locator('[data-testid="number-agent-cant-take"]');
    await row.waitFor({ timeout: 20_000 });
    assert.equal(await row.innerText(), 'Can\'t take calls: Listens (STT): Deepgram has no saved API key.');
  });

  await check('Deepgram refuses its key at a test: the listening stage is not ready, with why, and the key reads as refused', async () => {
    await invoke('provider_set_key', { id: 'deepgram', key: 'dg-refused-0123456789abcdef', region: null });
    const test = await invokeOutcome('provider_test', { id: 'deepgram' });
    assert.equal(test.code, 'unauthorized', JSON.stringify(test));
    const checks = await invoke('agent_stage_status', { engine: { stt: stage('deepgram', 'nova-3'), llm: stage('openai', 'gpt-4o-mini'), tts: stage('openai', 'tts-1', 'alloy') }, language: 'en-US' });
    assert.deepEqual(checks.map((c) => [c.stage, c.usable, c.problem]), [
      ['stt', false, 'Deepgram: the last key test failed (401)'],
      ['llm', false, refusedKey],
      ['tts', false, refusedKey],
    ]);
    const deepgram = (await invoke('provider_list', {})).find((p) => p.id === 'deepgram');
    assert.equal(deepgram.last_test?.refused, 401, JSON.stringify(deepgram));
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    const card = page.locator(`[data-agent="${agentId}"] [data-testid="agent-cant-take-calls"]`);
    await page.waitForFunction(() => document.querySelector('[data-testid="agent-cant-take-calls"]')?.textContent === 'Listens (STT): Deepgram: the last key test failed (401)', null, { timeout: 20_000 });
    assert.equal(await card.innerText(), 'Listens (STT): Deepgram: the last key test failed (401)');
  });

  await check('with every stage on OpenAI\'s refused key, three calls are refused (480) as a missing key\'s are, each with "Call not answered"', async () => {
    const { id: _i, mode: _m, created_at: _c, updated_at: _u, ...input } = await invoke('agent_get', { id: agentId });
    await invoke('agent_update', { id: agentId, input: { ...input, stt: stage('openai', 'whisper-1') } });
    for (let i = 1; i <= 3; i++) {
      await refusedCall(`refused-${i}`);
      await page.waitForFunction((n) => Array.from(document.querySelectorAll('.toast-title')).filter((el) => el.textContent === 'Call not answered').length === n, i, { timeout: 20_000 });
    }
    for (const text of await notices.locator('.toast-message').allInnerTexts()) assert.equal(text, `Receptionist couldn't answer: ${refusedKey}`);
  });

  await check('the dashboard: its numbers line, the pill and its panel, and the agent\'s row say the number\'s agent can\'t take calls, and why', async () => {
    await page.evaluate(() => { window.location.hash = '#/'; });
    const why = `Receptionist can't take calls: Listens (STT): ${refusedKey}`;
    const line = page.locator('.waiting-card .status-line', { hasText: '1 number · 1 with an agent assigned' });
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.waiting-card .status-line')).some((el) => el.textContent.includes('whose agent')), null, { timeout: 20_000 });
    assert.equal(await line.innerText(), '1 number · 1 with an agent assigned · 1 whose agent can\'t take calls');
    assert.match(await line.getAttribute('class'), /tone-warning/);
    const whyLine = page.locator('.waiting-card .status-line', { hasText: why });
    assert.match(await whyLine.getAttribute('class'), /tone-warning/);
    const row = page.locator('.agent-rows li', { hasText: 'Receptionist' });
    await row.locator('.badge', { hasText: 'Can\'t take calls' }).waitFor({ timeout: 20_000 });
    assert.equal(await row.locator('[data-testid="dashboard-agent-cant-take"]').innerText(), `Listens (STT): ${refusedKey}`);
    const pill = page.locator('.availability .pill');
    await page.waitForFunction(() => document.querySelector('.availability .pill-label')?.textContent === 'Online · 1 number\'s agent can\'t take calls', null, { timeout: 20_000 });
    assert.match(await pill.getAttribute('class'), /tone-warning/);
    await pill.click();
    const panel = page.locator('.availability-panel');
    assert.equal(await panel.locator('[data-testid="availability-cant-take"]').innerText(), '1 number has an agent that can\'t take calls.');
    // and nothing beside it says the number is receiving calls
    assert.ok(!(await panel.innerText()).includes('is receiving calls'), await panel.innerText());
    const number = panel.locator('.number-list li');
    assert.equal(await number.locator('.badge').innerText(), 'Can\'t take calls');
    await number.locator('.row-hint', { hasText: why }).waitFor();
    await page.keyboard.press('Escape');
  });

  await check('after a reload the three notices are still there; one dismissed stays dismissed after the next', async () => {
    await page.reload();
    await page.waitForFunction(() => window.corvaneBridge !== undefined);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-title')).filter((el) => el.textContent === 'Call not answered').length === 3, null, { timeout: 20_000 });
    await notices.first().locator('.toast-close').click();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-title')).filter((el) => el.textContent === 'Call not answered').length === 2);
    await untilAnswered(page, async () => (await window.corvaneBridge.invoke('notification_pending', {})).length === 2);
    await page.reload();
    await page.waitForFunction(() => window.corvaneBridge !== undefined);
    await notices.nth(1).waitFor({ timeout: 20_000 });
    assert.equal(await notices.count(), 2);
  });

  await check('the kept notices in the page\'s language with their times and caller after a switch to Italian and a reload; OpenAI\'s key passing its test takes them away', async () => {
    await invoke('settings_update', { patch: { language: 'it' } });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    const italian = page.locator('.toast', { has: page.locator('.toast-title', { hasText: 'Chiamata senza risposta' }) });
    await italian.nth(1).waitFor({ timeout: 20_000 });
    assert.equal(await notices.count(), 0);
    const shown = await italian.evaluateAll((els) => els.map((el) => [el.querySelector('.toast-message').textContent, el.querySelector('.toast-meta')?.textContent ?? '']));
    assert.equal(shown.length, 2);
    for (const [message, meta] of shown) {
      assert.equal(message, 'Receptionist non ha potuto rispondere: OpenAI: l\'ultimo test della chiave non è riuscito (401)');
      assert.match(meta, /^oggi, \d\d:\d\d:\d\d · da \+40 ?733.*111$/);
    }
    // and back in English in place, the times as they were
    await invoke('settings_update', { patch: { language: 'en' } });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await notices.nth(1).waitFor({ timeout: 20_000 });
    assert.deepEqual(await notices.locator('.toast-meta').allInnerTexts(), shown.map(([, meta]) => meta.replace('oggi', 'today').replace(' da ', ' from ')));
    await invoke('provider_set_key', { id: 'openai', key: 'sk-good-0123456789abcdef', region: null });
    const passed = await invoke('provider_test', { id: 'openai' });
    assert.ok(passed.detail, JSON.stringify(passed));
    await notices.first().waitFor({ state: 'detached', timeout: 20_000 });
    assert.equal(await notices.count(), 0);
    assert.deepEqual(await invoke('notification_pending', {}), []);
  });
  assert.deepEqual(pageErrors, []);
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (close) await close();
  for (const p of procs) p.kill('SIGTERM');
  rmSync(f.work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
