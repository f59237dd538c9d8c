// An agent on its backup and new agents' defaults, in a real browser against
// `corvane --headless`, with OpenAI's key refused at a test made before this
// start. While that refused key is the only cloud key, a template's three
// stages are on OpenAI and each says the key's last test failed, not that a
// model isn't downloaded; once the key passes, an agent left on local models
// to download offers OpenAI for both those stages in one step. Then, the key
// refused again and Groq the model's backup: a test chat is answered on Groq
// alone, its call record and detail name Groq's model, and every place that
// says the number's agent takes calls (the number's row, the dashboard's
// lines and agent row, the pill and its panel) says it is on its backup.
//   node backup_defaults_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <tests folder>
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { check, results, scratchFolder, startInterface } from '../harness.mjs';
import { REFUSED_KEY, refusedKeyWorld, sipLine, until } from '../refused_calls.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, modulesDir, testsDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
const SIPP = join(resolve(testsDir), 'peers', 'sipp');
const WAIT = 20_000;

const f = await scratchFolder('corvane-backup-defaults-e2e-', cmdBin);
const procs = [];
await refusedKeyWorld(f, procs);
// Groq answers chats (the echo of the caller's last line) with its own model.
const groq = await startFake(f.work, 'groq', ['openai_chat'], { openai_chat: { models: ['llama-3.3-70b-versatile'] } });
procs.push(groq.proc);
f.env.CORVANE_PROVIDER_BASES = JSON.stringify({ ...JSON.parse(f.env.CORVANE_PROVIDER_BASES), groq: groq.base });
const line = await sipLine(f, procs, SIPP);

const stage = (provider, model, voice = null, kind = 'cloud') => ({ kind, provider, model, voice });
// Made before this change: local models to download for listening and speaking.
const oldId = f.cmd('agent_create', { input: {
  name: 'Old', language: 'en-US', prompt: 'You are the receptionist.', first_message: 'Hello, how can I help?',
  stt: stage('local_whisper', 'whisper-large-v3-turbo', null, 'local'), llm: stage('openai', 'gpt-4o-mini'),
  tts: stage('local_piper', 'piper-en_US-lessac-medium', null, 'local'),
} }).id;

// Lines of a fake's record that asked for a chat answer.
const chatRequests = (fake) => readFileSync(join(f.work, `fake-${fake}`, 'record.log'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l)).filter((e) => typeof e.path === 'string' && e.path.endsWith('/chat/completions'));

let close;
try {
  const started = await startInterface(corvaneBin, f.env, chromium);
  close = started.close;
  const { page, pageErrors } = started;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a), [name, args]);
  const invokeOutcome = (name, args) => page.evaluate(([n, a]) => window.corvaneBridge.invoke(n, a).catch((e) => e), [name, args]);
  const strip = page.locator('[data-testid="engine-strip"]');
  const openEditor = async (id) => {
    await page.evaluate((i) => { window.location.hash = `#/agents/${i}`; }, id);
    await strip.waitFor({ timeout: WAIT });
    await page.waitForFunction(() => !document.querySelector('[data-testid="engine-strip"]')?.getAttribute('aria-busy'), null, { timeout: WAIT });
  };
  const refusedLine = (s) => `${{ stt: 'Listens (STT)', llm: 'Thinks (LLM)', tts: 'Speaks (TTS)' }[s]}: OpenAI: the last key test failed (401)`;
  let templateId;

  await check('a template made while OpenAI\'s refused key is the only cloud key is on OpenAI for all three stages, each saying the key\'s last test failed', async () => {
    const made = await invoke('agent_create_from_template', { template: 'receptionist' });
    templateId = made.id;
    assert.deepEqual([made.stt.provider, made.llm.provider, made.tts.provider], ['openai', 'openai', 'openai'], JSON.stringify(made));
    await openEditor(made.id);
    for (const s of ['stt', 'llm', 'tts']) {
      const problem = strip.locator(`[data-testid="engine-problem-${s}"]`);
      await problem.waitFor({ timeout: WAIT });
      assert.equal(await problem.locator('span').first().innerText(), refusedLine(s));
    }
    assert.ok(!(await strip.innerText()).includes("isn't downloaded"), await strip.innerText());
    // Nothing is ready to offer for them all.
    assert.equal(await strip.locator('[data-testid="engine-use-for-stages"]').count(), 0);
  });

  await check('once the key passes, the template agent is ready as it is, and the agent on local models offers OpenAI for both its stages in one step', async () => {
    await invoke('provider_set_key', { id: 'openai', key: 'sk-good-0123456789abcdef', region: null });
    const passed = await invoke('provider_test', { id: 'openai' });
    assert.ok(passed.detail, JSON.stringify(passed));
    await openEditor(templateId);
    await page.waitForFunction(() => !document.querySelector('[data-testid^="engine-problem-"]'), null, { timeout: WAIT });
    await openEditor(oldId);
    const offer = strip.locator('[data-testid="engine-use-for-stages"] button');
    await offer.waitFor({ timeout: WAIT });
    assert.equal(await offer.innerText(), 'Use OpenAI for Listens (STT), Speaks (TTS)');
    await offer.click();
    await page.waitForFunction(() => !document.querySelector('[data-testid^="engine-problem-"]'), null, { timeout: WAIT });
    assert.equal(await strip.locator('.engine-card.not-working').count(), 0);
    await page.keyboard.press('Control+s');
    await page.locator('.toast', { hasText: 'Changes saved.' }).waitFor({ timeout: WAIT });
    const saved = await invoke('agent_get', { id: oldId });
    assert.deepEqual([saved.stt.provider, saved.llm.provider, saved.tts.provider], ['openai', 'openai', 'openai'], JSON.stringify(saved));
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    await page.locator(`[data-agent="${oldId}"]`).waitFor({ timeout: WAIT });
    assert.equal(await page.locator(`[data-agent="${oldId}"] [data-testid="agent-cant-take-calls"]`).count(), 0);
  });

  const backupNote = "Thinks (LLM): Takes calls on its backup (Groq): OpenAI's key was refused";
  let agentId;
  await check('OpenAI\'s key refused again, Groq the backup: a test chat is answered on Groq alone, and its record and detail name Groq\'s model', async () => {
    await invoke('provider_set_key', { id: 'openai', key: REFUSED_KEY, region: null });
    assert.equal((await invokeOutcome('provider_test', { id: 'openai' })).code, 'unauthorized');
    await invoke('provider_set_key', { id: 'groq', key: 'gsk-good-0123456789abcdef', region: null });
    await invoke('provider_set_key', { id: 'deepgram', key: 'dg-good-0123456789abcdef', region: null });
    agentId = (await invoke('agent_create', { input: {
      name: 'Ana', language: 'en-US', prompt: 'You are the receptionist.', first_message: 'Hello, how can I help?',
      stt: stage('deepgram', 'nova-3'), llm: stage('openai', 'gpt-4o-mini'), tts: stage('deepgram', 'aura-2-thalia-en'),
      fallbacks: { stt: null, llm: stage('groq', 'llama-3.3-70b-versatile'), tts: null },
    } })).id;
    const chat = await invoke('test_chat_start', { request: { agent_id: agentId } });
    await invoke('test_chat_send', { session_id: chat.session_id, text: 'Hello there' });
    await until('the answer', async () => (await invoke('call_get', { id: chat.call_id })).turns.some((t) => t.role === 'agent' && t.text.includes('Echo: Hello there')), WAIT);
    await invoke('test_stop', { session_id: chat.session_id });
    const detail = await until('the end of the chat', async () => {
      const d = await invoke('call_get', { id: chat.call_id });
      return d.call.status !== 'live' && d;
    }, WAIT);
    assert.deepEqual(detail.call.engine.llm, stage('groq', 'llama-3.3-70b-versatile'), JSON.stringify(detail.call));
    assert.ok(chatRequests('groq').length >= 1);
    assert.equal(chatRequests('openai').length, 0);
    for (const r of chatRequests('groq')) assert.equal(r.json?.model, 'llama-3.3-70b-versatile');
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, chat.call_id);
    await page.locator('.latency-label', { hasText: 'llama-3.3-70b-versatile · cloud' }).waitFor({ timeout: WAIT });
    assert.ok(!(await page.locator('.call-detail-page').innerText()).includes('gpt-4o-mini'));
  });

  await check('the number\'s row, the dashboard\'s lines and agent row, the pill and its panel say the agent takes calls on its backup, as its card does', async () => {
    await line.connect(invoke, agentId);
    await page.evaluate(() => { window.location.hash = '#/agents'; });
    const card = page.locator(`[data-agent="${agentId}"] [data-testid="agent-on-backup"]`);
    await card.waitFor({ timeout: WAIT });
    assert.equal(await card.innerText(), backupNote);
    await page.evaluate(() => { window.location.hash = '#/numbers'; });
    const row = page.locator('[data-testid="number-agent-on-backup"]');
    await row.waitFor({ timeout: WAIT });
    assert.equal(await row.innerText(), backupNote);
    assert.equal(await page.locator('[data-testid="number-agent-cant-take"]').count(), 0);

    await page.evaluate(() => { window.location.hash = '#/'; });
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.waiting-card .status-line')).some((el) => el.textContent.includes('on its backup')), null, { timeout: WAIT });
    const lines = await page.locator('.waiting-card .status-line').allInnerTexts();
    assert.ok(lines.includes('1 number · 1 with an agent assigned · 1 whose agent is on its backup'), JSON.stringify(lines));
    assert.ok(lines.includes(`Ana: ${backupNote}`), JSON.stringify(lines));
    const agentRow = page.locator('.agent-rows li', { hasText: 'Ana' });
    await agentRow.locator('[data-testid="dashboard-agent-on-backup"]').waitFor({ timeout: WAIT });
    assert.equal(await agentRow.locator('[data-testid="dashboard-agent-on-backup"]').innerText(), backupNote);
    assert.equal(await agentRow.locator('.badge', { hasText: 'Can\'t take calls' }).count(), 0);

    await page.waitForFunction(() => document.querySelector('.availability .pill-label')?.textContent === 'Online · 1 number\'s agent on its backup', null, { timeout: WAIT });
    await page.locator('.availability .pill').click();
    const panel = page.locator('.availability-panel');
    await panel.locator('[data-testid="availability-on-backup"]').waitFor({ timeout: WAIT });
    assert.equal(await panel.locator('[data-testid="availability-on-backup"]').innerText(), `Ana: ${backupNote}`);
    assert.equal(await panel.locator('.number-list li .badge').innerText(), 'Receiving');
    await page.keyboard.press('Escape');
  });

  await check('in Italian the pill and the number\'s row say so in Italian', async () => {
    await invoke('settings_update', { patch: { language: 'it' } });
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    await page.waitForFunction(() => document.querySelector('.availability .pill-label')?.textContent === "Online · l'agente di 1 numero con la riserva", null, { timeout: WAIT });
    await page.evaluate(() => { window.location.hash = '#/numbers'; });
    await page.waitForFunction(() => document.querySelector('[data-testid="number-agent-on-backup"]')?.textContent.startsWith('Pensa (LLM): Accetta le chiamate con la riserva (Groq)'), null, { timeout: WAIT });
    await invoke('settings_update', { patch: { language: 'en' } });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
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
