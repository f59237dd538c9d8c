// The agent editor's engine strip in a real browser against `corvane
// --headless`: the stage picker on a Deepgram model that fails in Romanian,
// readiness before and after a key, the OpenAI voices of the fake provider
// with a sample, a template agent on the ElevenLabs fake that needs a voice,
// the language dialog with a profile and its translation.
//   node engine_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-engine-e2e-', cmdBin);
// OpenAI's audio (models, speech) and its Responses interface, which answers
// with the request's last user message.
const fake = await startFake(work, 'openai', ['openai', 'openai_responses'], {});
// ElevenLabs: its models and voices (Ioana among them).
const eleven = await startFake(work, 'elevenlabs', ['elevenlabs'], {});
// The text the fake answered the translation request with.
const translationAnswer = () => {
  const lines = readFileSync(join(work, 'fake-openai', 'record.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const asked = lines.filter((l) => l.path === '/responses' && l.json).pop();
  const user = asked.json.input.filter((i) => i.type === 'message' && i.role === 'user').pop();
  return user.content;
};
env.CORVANE_PROVIDER_BASES = JSON.stringify({ openai: fake.base, elevenlabs: eleven.base });
cmd('settings_update', { patch: { language: 'en' } });
cmd('provider_set_key', { id: 'openai', key: 'sk-test-0123456789', region: null });
cmd('provider_set_key', { id: 'elevenlabs', key: 'xi-test-0123456789', region: null });
const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({
  name: 'Clinica Ana',
  language: 'ro-RO',
  first_message: 'Bună ziua! Cu ce vă pot ajuta?',
  prompt: 'Ești recepționera clinicii. Răspunde scurt.',
  stt: { kind: 'cloud', provider: 'deepgram', model: 'nova-2-phonecall', voice: null },
  llm: { kind: 'cloud', provider: 'openai', model: 'gpt-4o-mini', voice: null },
  tts: { kind: 'cloud', provider: 'openai', model: 'tts-1', voice: 'alloy' },
}))).id;

const { child, address } = startHeadless(corvaneBin, env);
let browser;
const toast = (page, message) =>
  page.waitForFunction((m) => Array.from(document.querySelectorAll('.toast .toast-message')).some((el) => el.textContent === m), message, { timeout: 10_000 });
const strip = (page) => page.locator('[data-testid="engine-strip"]');
const card = (page, title) => strip(page).locator('.engine-card', { hasText: title });
const topDialog = (page) => page.locator('[role="dialog"]').last();
const openEditor = async (page, id = agentId) => {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  await page.evaluate((to) => { window.location.hash = `#/agents/${to}`; }, id);
  await page.waitForSelector('[data-testid="engine-strip"]');
};
// The picker's "Model ID" field, through "Another model" when the list holds the model.
const modelIdField = async (dialog) => {
  const field = dialog.getByLabel('Model ID', { exact: true });
  if (!(await field.count())) await dialog.locator('.model-choice', { hasText: 'Another model' }).click();
  return field;
};
const ENGLISH_ONLY = 'The model “nova-2-phonecall” only supports English: during a call, transcription will fail (or switch to the local backup, if it\'s on). For Romanian choose nova-3 (or nova-2); Deepgram has no telephony model for Romanian.';

try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await openEditor(page);

  await check('without a Deepgram key "Listens (STT)" shows the core\'s problem line with its fixes', async () => {
    const line = strip(page).locator('[data-testid="engine-problem-stt"]');
    await line.waitFor({ timeout: 15_000 });
    assert.match(await line.innerText(), /^Listens \(STT\): \S/);
    assert.ok((await line.locator('button').count()) >= 1, 'a fix button');
    await card(page, 'Listens (STT)').locator('.badge', { hasText: 'not working' }).waitFor();
  });

  await check('the STT picker holds "nova-2-phonecall" with the English-only warning; "nova-3" removes it; Save, Ctrl+S stores nova-3', async () => {
    await card(page, 'Listens (STT)').click();
    const dialog = topDialog(page);
    await dialog.locator('[data-testid="stage-picker-stt"]').waitFor();
    const field = await modelIdField(dialog);
    assert.equal(await field.inputValue(), 'nova-2-phonecall');
    await dialog.getByText(ENGLISH_ONLY, { exact: true }).waitFor();
    await field.fill('nova-3');
    await dialog.getByText(ENGLISH_ONLY, { exact: true }).waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+s');
    await toast(page, 'Changes saved.');
    assert.equal(cmd('agent_get', { id: agentId }).stt.model, 'nova-3');
  });

  await check('a Deepgram key stored through the bridge clears the problem on the data:changed that follows', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('provider_set_key', { id: 'deepgram', key: 'dg-test-0123456789', region: null }));
    await strip(page).locator('[data-testid="engine-problem-stt"]').waitFor({ state: 'detached', timeout: 15_000 });
  });

  await check('the "Speaks (TTS)" picker lists the voices; "Listen" plays a sample with its timing', async () => {
    await card(page, 'Speaks (TTS)').click();
    const dialog = topDialog(page);
    await dialog.locator('[data-testid="voice-list"]').waitFor();
    const voices = await dialog.locator('.voice-name').allInnerTexts();
    assert.ok(voices.length >= 2, `voices: ${voices}`);
    assert.equal(await dialog.locator('.voice-choice[aria-pressed="true"] .voice-name').innerText(), voices.find((v) => /alloy/i.test(v)));
    await dialog.locator('.voice-row').first().getByRole('button', { name: /^Listen to / }).click();
    await dialog.locator('[data-testid="sample-status"]').filter({ hasText: /^First sound in \d+\.\d s · \d+\.\d s of speech$/ }).waitFor({ timeout: 15_000 });
    await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
  });

  await check('a template agent on ElevenLabs has no voice: "Speaks (TTS)" says so with "Choose a voice"; with Ioana chosen it is ready', async () => {
    const [template] = await page.evaluate(() => window.corvaneBridge.invoke('agent_templates'));
    const made = await page.evaluate((id) => window.corvaneBridge.invoke('agent_create_from_template', { template: id }), template.id);
    assert.equal(made.tts.provider, 'elevenlabs');
    assert.equal(made.tts.voice ?? null, null);
    await openEditor(page, made.id);
    const line = strip(page).locator('[data-testid="engine-problem-tts"]');
    await line.waitFor({ timeout: 15_000 });
    assert.equal(await line.locator('span').first().innerText(), 'Speaks (TTS): No ElevenLabs voice is chosen.');
    await card(page, 'Speaks (TTS)').locator('.badge', { hasText: 'not working' }).waitFor();
    await line.getByRole('button', { name: 'Choose a voice', exact: true }).click();
    const dialog = topDialog(page);
    await dialog.locator('[data-testid="stage-picker-tts"]').waitFor();
    await dialog.locator('.voice-choice', { hasText: 'Ioana' }).click();
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await line.waitFor({ state: 'detached', timeout: 15_000 });
    assert.equal(await card(page, 'Speaks (TTS)').locator('.badge').count(), 0);
    await page.keyboard.press('Control+s');
    await toast(page, 'Changes saved.');
    assert.equal(cmd('agent_get', { id: made.id }).tts.voice, 'ro-1');
    await openEditor(page);
  });

  await check('the language card: "Română" → Italiano → Save, Ctrl+S stores it-IT and the Italian default first line', async () => {
    const lang = strip(page).locator('.engine-card', { hasText: 'Română' });
    await lang.click();
    const dialog = topDialog(page);
    await dialog.locator('[data-testid="languages-dialog"]').waitFor();
    assert.equal(await dialog.locator('h2').innerText(), 'Language');
    await dialog.getByLabel('Main language').selectOption('it-IT');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await page.keyboard.press('Control+s');
    await toast(page, 'Changes saved.');
    const saved = cmd('agent_get', { id: agentId });
    assert.equal(saved.language, 'it-IT');
    assert.equal(saved.first_message, 'Buongiorno! Come posso aiutarla?');
  });

  await check('"Add language" → English opens its profile; the translation fills the instructions field', async () => {
    await strip(page).locator('.engine-card', { hasText: 'Italiano' }).click();
    const dialog = topDialog(page);
    await dialog.locator('.profile-add .menu-trigger').click();
    await page.getByRole('menuitem', { name: 'English', exact: true }).click();
    const profile = topDialog(page);
    await profile.locator('[data-testid="languages-profile"]').waitFor();
    assert.equal(await profile.locator('h2').innerText(), 'English');
    await profile.getByRole('button', { name: 'Translate the main instructions' }).click();
    const note = profile.locator('[data-testid="translate-note"]');
    await note.waitFor({ timeout: 15_000 });
    assert.equal(await note.innerText(), 'The translation is in the field. Read it and correct it, then save the agent.');
    const translation = translationAnswer();
    assert.ok(translation.includes('Ești recepționera clinicii.'), translation);
    assert.equal(await profile.getByLabel('Instructions in this language (optional)').inputValue(), translation.trim());
    await profile.getByRole('button', { name: 'Done', exact: true }).click();
    await topDialog(page).locator('[data-testid="languages-dialog"]').waitFor();
    await topDialog(page).getByRole('button', { name: 'Save', exact: true }).click();
    await page.keyboard.press('Control+s');
    await toast(page, 'Changes saved.');
    const saved = cmd('agent_get', { id: agentId });
    assert.deepEqual(saved.languages.map((p) => [p.language, p.prompt]), [['en-US', translationAnswer().trim()]]);
    assert.equal(await strip(page).locator('[data-testid="language-summary"]').innerText(), 'Italiano + English');
  });

  await check('pageCheck: the picker (cloud STT; TTS with voices) and the language dialogs', async () => {
    // Every list the dialog loads is in before the controls are counted.
    const opened = (open, ...ready) => async (p) => {
      await openEditor(p);
      await open(p);
      for (const selector of ready) await topDialog(p).locator(selector).first().waitFor();
    };
    const chosenModel = '.model-choice[aria-pressed="true"]:not(:has-text("Another model"))';
    const stage = (title) => (p) => card(p, title).click();
    const languages = (p) => strip(p).locator('.engine-stage').nth(3).locator('.engine-card').click();
    try {
      await pageCheck(page, 'stage-picker-stt', opened(stage('(STT)'), chosenModel, '[data-testid="term-suggestions"]'));
      await pageCheck(page, 'stage-picker-tts', opened(stage('(TTS)'), chosenModel, '[data-testid="voice-list"]'));
      await pageCheck(page, 'languages-main', opened(languages, '[data-testid="languages-dialog"]'));
      await pageCheck(page, 'languages-profile', opened(async (p) => {
        await languages(p);
        await topDialog(p).locator('.profile-row button').first().click();
      }, '[data-testid="languages-profile"]'));
    } finally {
      await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    }
  });

  await check('no page errors', async () => assert.deepEqual(pageErrors, []));
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  fake.proc.kill('SIGTERM');
  eleven.proc.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
