// Test calls from the agent editor in a real browser against
// `corvane --headless`: Chromium's fake microphone plays the caller's
// phrase_ro.wav, the speech and model providers are fakes on loopback
// (Deepgram transcripts, OpenAI-compatible answers, ElevenLabs speech), and
// the agent (language en-US) runs on them. Interface language en.
//   node test_calls_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <audio fixtures> <screens folder>
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, pageCheck, pageLoaded, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { freePort, startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, fixtures, screens] = process.argv.slice(2);
// English last: the checks after a page check read English texts.
const LANGS = ['ro', 'it', 'es', 'en'];
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const HEARD = 'I would like an appointment for tomorrow morning.';
const ANSWER = 'Sure, I can see you tomorrow at ten.';
const GREETING = 'Hello, this is Ana. How can I help?';
const MESSAGE = 'Do you have a free slot on Friday?';

const folder = await scratchFolder('corvane-test-calls-e2e-', cmdBin);
const { work, dataDir, env, run, cmd } = folder;
const fakes = [];
const bases = {};
const fake = async (name, providers, settings, serves) => {
  const { proc, base } = await startFake(work, name, providers, settings);
  fakes.push(proc);
  for (const [provider, suffix] of Object.entries(serves)) bases[provider] = base + suffix;
};
await fake('stt', ['deepgram'], { deepgram: { transcripts: [HEARD], delay_ms: 200 } }, { deepgram: '' });
await fake('llm', ['openai_chat'], { openai_chat: { models: ['m1'], answers: { m1: [{ text: ANSWER, first_ms: 200, tokens_per_s: 40 }] } } }, { local_openai: '/v1' });
await fake('tts', ['elevenlabs'], { elevenlabs: { first_ms: 100, ms_per_char: 20 } }, { elevenlabs: '' });
env.CORVANE_PROVIDER_BASES = JSON.stringify(bases);
const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({
  name: 'Ana', prompt: 'You are the clinic receptionist. Answer briefly.', first_message: GREETING, language: 'en-US',
  advanced: { opening: 'fixed' },
  stt: { kind: 'cloud', provider: 'deepgram', model: 'nova-3', voice: null },
  llm: { kind: 'local', provider: 'local_openai', model: 'm1', voice: null },
  tts: { kind: 'cloud', provider: 'elevenlabs', model: 'eleven_flash_v2_5', voice: 'ro-1' },
}))).id;
// The local server the agent thinks with is also the one the engine strip
// checks, so the panel is ready only because every stage works.
cmd('settings_update', { patch: { language: 'en', server_port: await freePort(), test_retention: 'discard', local_llm_endpoint: bases.local_openai } });
const tests = () => cmd('call_list', { filter: { tests: 'only', page: 1, page_size: 50 } });
// corvane-cmd's answer for a command that fails: its error record.
const cmdError = (name, args) => {
  try {
    run(cmdBin, ['--data-dir', dataDir, name, JSON.stringify(args)]);
    return null;
  } catch (e) {
    return JSON.parse(String(e.stdout || e.stderr));
  }
};

const { child, address } = startHeadless(corvaneBin, env);
let browser;
// Every text the panel's state line and header showed, in order.
const WATCH = () => {
  window.__seen = { state: [], header: [], pending: [] };
  const note = (list, text) => { if (text && list[list.length - 1] !== text) list.push(text); };
  const look = () => {
    note(window.__seen.state, document.querySelector('[data-testid="voice-state"]')?.textContent);
    note(window.__seen.header, document.querySelector('[data-testid="test-status"]')?.textContent);
    for (const el of document.querySelectorAll('.chat-pending')) note(window.__seen.pending, el.textContent);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  look();
};
const seen = (page) => page.evaluate(() => window.__seen);
const panel = (page) => page.locator('.test-panel');
const openEditor = async (page, query = '') => {
  await page.evaluate(([id, q]) => { window.location.hash = `#/agents/${id}${q}`; }, [agentId, query]);
  await page.waitForSelector('.test-panel');
};
// Polls the data folder until `ok` holds (at most 20 s).
const until = async (ok, what) => {
  const deadline = Date.now() + 20_000;
  while (!ok()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};
const text = async (page, sel) => (await page.locator(sel).innerText()).trim();

try {
  const url = await address;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...FLAGS, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${join(fixtures, 'phrase_ro.wav')}`, '--autoplay-policy=no-user-gesture-required'],
  });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.evaluate((ks) => Promise.all(Object.keys(ks).filter((p) => !p.startsWith('local_'))
    .map((id) => window.corvaneBridge.invoke('provider_set_key', { id, key: `key-${id}`, region: null }))), bases);

  await check('pageCheck: the panel idle on the voice tab', async () => {
    await pageCheck(page, 'test-panel-voice', (p) => openEditor(p).then(() => p.waitForSelector('[data-testid="voice-state"]')), LANGS);
  });

  await check('voice: "Press Start and speak", Start → "Connecting…" → "Listening", "You:" and "Bot:" lines, Stop → "The test has ended · …"', async () => {
    await openEditor(page);
    await pageLoaded(page);
    assert.equal(await text(page, '[data-testid="voice-state"]'), 'Press Start and speak');
    assert.equal(await text(page, '[data-testid="test-status"]'), 'ready');
    await page.evaluate(WATCH);
    await panel(page).getByRole('button', { name: 'Start', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="voice-state"]')?.textContent === 'Listening', null, { timeout: 30_000 });
    await page.waitForFunction((h) => Array.from(document.querySelectorAll('.test-transcript .test-caller')).some((el) => el.textContent === `You: ${h}`), HEARD, { timeout: 60_000 });
    await page.waitForFunction((a) => Array.from(document.querySelectorAll('.test-transcript .test-agent')).some((el) => el.textContent === `Bot: ${a}`), ANSWER, { timeout: 60_000 });
    await page.screenshot({ path: join(screens, 'test-panel-voice-live-en.png') });
    const transcript = await panel(page).locator('.test-transcript').innerText();
    assert.ok(transcript.includes(`Bot: ${GREETING}`), transcript);
    await panel(page).getByRole('button', { name: 'Stop', exact: true }).click();
    await page.waitForFunction(() => /^The test has ended · /.test(document.querySelector('.test-transcript .test-end')?.textContent ?? ''), null, { timeout: 15_000 });
    const s = await seen(page);
    const states = s.state;
    assert.ok(states.indexOf('Connecting…') >= 0 && states.indexOf('Connecting…') < states.indexOf('Listening'), JSON.stringify(states));
    assert.ok(s.header.some((h) => /^● on call \d+:\d\d$/.test(h)), JSON.stringify(s.header));
    assert.equal(s.header.at(-1), 'ended');
    assert.equal(await text(page, '[data-testid="voice-state"]'), 'Test ended');
    await until(() => tests().items.some((c) => c.source === 'test_voice' && c.status !== 'live'), 'the voice test call ended');
    assert.equal(tests().items.filter((c) => c.source === 'test_voice').length, 1);
  });

  let chatId;
  await check('chat: "Start the conversation" puts the keyboard in the message field, a message sent with Enter is pending, then the answer; a changed copy offers "Restart with the changes"', async () => {
    await panel(page).getByRole('tab', { name: 'Chat' }).click();
    await panel(page).getByRole('button', { name: 'Start the conversation' }).click();
    const field = panel(page).getByLabel('Message');
    await page.waitForFunction(() => !document.querySelector('.chat-form input')?.disabled);
    // the keyboard goes to the message field: typing needs no click
    await page.waitForFunction(() => document.activeElement === document.querySelector('.chat-form input'));
    await page.evaluate(WATCH);
    await page.keyboard.type(MESSAGE);
    assert.equal(await field.inputValue(), MESSAGE);
    await field.press('Enter');
    await page.waitForFunction((a) => Array.from(document.querySelectorAll('.chat-agent')).some((el) => el.textContent === a), ANSWER, { timeout: 30_000 });
    assert.deepEqual((await seen(page)).pending, [MESSAGE]);
    assert.deepEqual(await panel(page).locator('.chat-caller').allInnerTexts(), [MESSAGE]);
    assert.match(await text(page, '[data-testid="test-status"]'), /^● testing \d+:\d\d$/);
    const name = page.getByLabel('Name', { exact: true });
    await name.fill('Ana B');
    await panel(page).getByText("You've changed the agent since the test started.").waitFor();
    await panel(page).getByRole('button', { name: 'Restart with the changes' }).waitFor();
    await name.fill('Ana');
    await page.waitForFunction(() => !document.querySelector('.test-changed'));
    chatId = tests().items.find((c) => c.source === 'test_chat')?.id;
    assert.ok(chatId);
  });

  await check('chat: "End the test", then "Delete this test" → "Delete this test?" → "Delete test": call_get answers not_found', async () => {
    await panel(page).getByRole('button', { name: 'End the test' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="test-status"]')?.textContent === 'ended');
    await panel(page).getByRole('button', { name: 'Delete this test' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Delete this test?').waitFor();
    await dialog.getByText('The test above, with its transcript and recording.').waitFor();
    await dialog.getByRole('button', { name: 'Delete test' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(cmdError('call_get', { id: chatId })?.code, 'not_found');
    await panel(page).getByRole('button', { name: 'Start the conversation' }).waitFor();
  });

  await check('pageCheck: the chat tab with lines', async () => {
    await pageCheck(page, 'test-panel-chat', async (p) => {
      await openEditor(p);
      // A click on the tab while the freshly loaded editor still renders can
      // land on a button that is then replaced: click until it is selected.
      const chatTab = p.locator('.test-tabs button').nth(1);
      await chatTab.click();
      await p.waitForFunction(() => document.querySelectorAll('.test-tabs button')[1]?.getAttribute('aria-selected') === 'true', null, { timeout: 5_000 })
        .catch(() => chatTab.click());
      await p.locator('.chat-idle .button-primary').click();
      await p.waitForFunction(() => !document.querySelector('.chat-form input')?.disabled);
      await p.locator('.chat-form input').fill(MESSAGE);
      await p.locator('.chat-form input').press('Enter');
      // The greeting and the whole answer (a streaming bubble is one too).
      await p.waitForFunction(() => document.querySelectorAll('.chat-agent:not(.chat-streaming)').length >= 2);
      // "End the test" is the plain button of the actions; the primary one
      // there is "Start again", which must not be pressed here.
      await p.locator('.chat-actions button.button:not(.button-primary)').click();
      await p.waitForSelector('.chat-lines .test-end');
    }, LANGS);
  });

  await check('"Delete this agent\'s tests" leaves no test call', async () => {
    await openEditor(page);
    await panel(page).getByRole('button', { name: "Delete this agent's tests" }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText("Delete this agent's tests?").waitFor();
    await dialog.getByText("All of this agent's test calls and chats. Real calls are kept.").waitFor();
    await dialog.getByRole('button', { name: 'Delete tests' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(tests().total, 0);
  });

  await check('#/agents/<id>?test=voice starts the voice test and drops `test`; leaving the editor discards the test call', async () => {
    await page.evaluate(() => { window.location.hash = '#/calls'; });
    await page.waitForSelector('.page h1');
    await openEditor(page, '?test=voice');
    await page.waitForFunction(() => /^● on call/.test(document.querySelector('[data-testid="test-status"]')?.textContent ?? ''), null, { timeout: 30_000 });
    assert.equal(await page.evaluate(() => window.location.hash), `#/agents/${agentId}`);
    assert.equal(tests().total, 1);
    await page.evaluate(() => { window.location.hash = '#/calls'; });
    await page.waitForSelector('.calls-page, .page h1');
    await until(() => tests().total === 0, () => JSON.stringify(tests().items.map((c) => [c.id, c.status])));
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  for (const f of fakes) f.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
