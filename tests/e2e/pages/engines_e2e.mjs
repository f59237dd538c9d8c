// The cloud providers and local models pages in a real browser against
// `corvane --headless` on a fresh data folder (interface language en):
// fakeprov as Deepgram (one project) and as the ChatGPT authorization
// server (consent given at once), a loopback Ollama holding two models as
// the local LLM server, and a model host whose ggml-base.bin ends after
// 1000 bytes; the file chooser is scripted (CORVANE_DIALOG_SCRIPT).
//   node engines_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <screens folder>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);
const TESTS = join(dirname(fileURLToPath(import.meta.url)), '../..');

const { work, dataDir, env, cmd } = await scratchFolder('corvane-engines-e2e-', cmdBin);
const procs = [];
const fake = async (name, providers, settings, routes = []) => {
  const { proc, base } = await startFake(work, name, providers, settings, routes);
  procs.push(proc);
  return base;
};
const closedPort = () => new Promise((res) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => res(port));
  });
});

const deepgram = await fake('deepgram', ['deepgram'], {}, [
  { method: 'GET', path: '/v1/projects', json: { projects: [{ project_id: 'p1', name: 'Salon' }] } },
]);
const chatgptAuth = await fake('chatgpt', ['chatgpt_auth'], { chatgpt_auth: { auto: 'allow' } });
const ollama = await fake('ollama', ['ollama'], { ollama: { models: ['qwen3.5:4b', 'llama3:latest'] } });
// OpenAI refusing every key.
const refusing = await fake('openai', [], {}, [
  { method: 'GET', path: '/models', status: 401, json: { error: { message: 'Incorrect API key provided.', type: 'invalid_request_error', code: 'invalid_api_key' } } },
]);

// The model host: whisper-base's file, cut after 1000 bytes.
const FILE = 'ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin';
mkdirSync(join(work, 'hub', dirname(FILE)), { recursive: true });
writeFileSync(join(work, 'hub', FILE), Buffer.alloc(5000, 7));
writeFileSync(join(work, 'hub-rules.json'), JSON.stringify({ [`/${FILE}`]: { end_after: 1000 } }));
const modelHub = await new Promise((res, rej) => {
  const proc = spawn('/usr/bin/python3', [join(TESTS, 'peers/model_host.py'), '--root', join(work, 'hub'), '--record', join(work, 'hub.log'),
    '--script', join(work, 'hub-rules.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
  procs.push(proc);
  let out = '';
  proc.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\S+)$/m); if (m) res(m[1]); });
  proc.on('exit', () => rej(new Error('model_host ended')));
});

// A tiny Piper voice to import, and the shared speech data a voice needs
// (Debian's espeak-ng data, as a voice download leaves it).
const PY = (script, args) => execFileSync('/usr/bin/python3', [join(TESTS, 'fixtures/local_models', script), ...args], { stdio: 'inherit' });
PY('make_tiny_piper.py', [join(work, 'voice')]);
renameSync(join(work, 'voice', 'model.onnx'), join(work, 'ro_RO-tiny.onnx'));
renameSync(join(work, 'voice', 'voice.onnx.json'), join(work, 'ro_RO-tiny.onnx.json'));
let espeak = '/usr/lib/x86_64-linux-gnu/espeak-ng-data';
if (!existsSync(join(espeak, 'phontab'))) espeak = '/usr/share/espeak-ng-data';
mkdirSync(join(dataDir, 'models', '_shared'), { recursive: true });
symlinkSync(espeak, join(dataDir, 'models', '_shared', 'espeak-ng-data'));
writeFileSync(join(dataDir, 'models', '_shared', '.espeak-ready'), 'ok');
const dialogScript = join(work, 'dialogs.txt');
writeFileSync(dialogScript, `${JSON.stringify(join(work, 'ro_RO-tiny.onnx'))}\n`);

env.CORVANE_PROVIDER_BASES = JSON.stringify({ deepgram, openai: refusing, chatgpt_auth: chatgptAuth, model_hub: modelHub });
env.CORVANE_DIALOG_SCRIPT = dialogScript;
cmd('settings_update', { patch: { language: 'en', local_llm_endpoint: ollama } });

const { child, address } = startHeadless(corvaneBin, env);
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // Every text the hardware strip showed, from the first paint on.
  await page.addInitScript(() => {
    window.__hardware = [];
    const look = () => {
      const el = document.querySelector('.hardware-strip-state');
      const text = el?.textContent?.trim();
      if (text && window.__hardware[window.__hardware.length - 1] !== text) window.__hardware.push(text);
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  const go = async (p, hash, ready) => {
    await p.evaluate((h) => { window.location.hash = h; }, hash);
    await p.waitForSelector(ready);
  };
  const openProviders = (p) => go(p, '#/providers', '.providers-page .spending-card');
  const english = async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
  };
  const titled = async (p, lang, ro, en) => {
    const h1 = await p.locator('.page h1').innerText();
    if (lang === 'ro') assert.equal(h1, ro);
    if (lang === 'en') assert.equal(h1, en);
  };
  const providersEmpty = async (p, lang) => {
    await openProviders(p);
    await p.waitForSelector('.providers-empty');
    await titled(p, lang, 'Furnizori cloud', 'Cloud providers');
  };

  await check('providers: none connected; the title in Romanian and English', async () => {
    await pageCheck(page, 'providers-empty', providersEmpty);
    await english();
    await providersEmpty(page, 'en');
    assert.ok(await page.getByText('No cloud providers connected').isVisible());
  });

  await check('pageCheck: the add dialog', async () => {
    await pageCheck(page, 'providers-add', async (p, lang) => {
      await providersEmpty(p, lang);
      await p.locator('.providers-empty button.button-primary').click();
      await p.waitForSelector('[role="dialog"] .provider-entry');
    });
    await english();
  });

  await check('a Deepgram key: saved in the key files, tested, listed as configured', async () => {
    await openProviders(page);
    await page.getByRole('button', { name: 'Add provider' }).first().click();
    const dialog = page.locator('[role="dialog"]');
    await dialog.locator('.provider-entry[data-provider="deepgram"]').click();
    await dialog.getByLabel('Paste the API key').fill('dg0123456789abcdef0123456789');
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    // The test folders keep secrets in the file store, and the page says so.
    await noticeShown(page, 'The Deepgram key was saved in the key files.');
    const line = dialog.locator('.provider-test');
    await line.waitFor();
    assert.match(await line.innerText(), /^The key works · 1 project · \d+ ms$/);
    const listed = cmd('provider_list').find((p) => p.id === 'deepgram');
    assert.equal(listed.configured, true);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await page.waitForSelector('.provider-card[data-provider="deepgram"] .masked-key');
  });

  await check('pageCheck: a key card', async () => {
    await pageCheck(page, 'providers-card', async (p) => {
      await openProviders(p);
      await p.waitForSelector('.provider-card[data-provider="deepgram"] .masked-key');
    });
    await english();
  });

  await check('"Delete key" asks, then deletes', async () => {
    await openProviders(page);
    const card = page.locator('.provider-card[data-provider="deepgram"]');
    await card.getByRole('button', { name: 'Delete key' }).click();
    const confirm = page.locator('[role="dialog"]');
    await confirm.getByText('Delete the Deepgram key?').waitFor();
    assert.equal(await confirm.locator('.dialog-body p').innerText(), 'The key is removed from the key files. You can add it again any time.');
    await confirm.getByRole('button', { name: 'Delete key' }).click();
    await noticeShown(page, 'The Deepgram key was deleted.');
    assert.equal(cmd('provider_list').find((p) => p.id === 'deepgram').configured, false);
  });

  const signIn = async () => {
    // the card in the add dialog comes after the page's own
    const link = page.locator('.chatgpt-card').last().getByLabel('Sign-in link');
    await link.waitFor();
    await page.waitForFunction(() => document.querySelector('.chatgpt-card .badge')?.textContent === 'Connecting');
    const tab = await context.newPage();
    await tab.goto(await link.inputValue());
    await tab.close();
  };

  await check('ChatGPT: connecting with the sign-in link, then the welcome', async () => {
    await openProviders(page);
    await page.getByRole('button', { name: 'Add provider' }).first().click();
    await page.locator('[role="dialog"] .provider-entry[data-provider="chatgpt"]').click();
    await page.getByRole('button', { name: 'Connect with ChatGPT' }).click();
    await signIn();
    const welcome = page.locator('[role="dialog"]', { hasText: "You're using your ChatGPT plan" });
    await welcome.waitFor();
    assert.match(await welcome.locator('.dialog-body').innerText(), /now use your plan \(ana@example\.com\)/);
    await welcome.getByRole('button', { name: 'Got it' }).click();
    await page.waitForSelector('.chatgpt-card');
    assert.equal(await page.locator('.chatgpt-card .badge').innerText(), 'Connected');
  });

  await check('ChatGPT again after a reload: only "ChatGPT is connected."', async () => {
    await page.reload();
    await openProviders(page);
    await page.locator('.chatgpt-card').getByRole('button', { name: 'Disconnect' }).click();
    await page.locator('[role="dialog"]').getByRole('button', { name: 'Disconnect' }).click();
    await noticeShown(page, "You're disconnected from ChatGPT. The session was revoked at OpenAI.");
    await page.locator('.providers-empty').waitFor();
    await page.locator('.providers-empty').getByRole('button', { name: 'Add provider' }).click();
    await page.locator('[role="dialog"] .provider-entry[data-provider="chatgpt"]').click();
    await page.getByRole('button', { name: 'Connect with ChatGPT' }).click();
    await signIn();
    await noticeShown(page, 'ChatGPT is connected.');
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
  });

  await check('a failed key test keeps its badge and line after leaving the page and coming back, until the next test', async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('provider_set_key', { id: 'openai', key: 'sk-test-0123456789abcdef', region: null }));
    await openProviders(page);
    const card = page.locator('.provider-card[data-provider="openai"]');
    await card.getByRole('button', { name: 'Test', exact: true }).click();
    const line = card.locator('.provider-test.tone-danger');
    await line.waitFor({ timeout: 15_000 });
    const failure = await line.innerText();
    assert.equal(await card.locator('h2 .badge').innerText(), 'Key test failed');
    await go(page, '#/local-models', '.local-models-page .model-tabs');
    await openProviders(page);
    await card.waitFor();
    assert.equal(await card.locator('h2 .badge').innerText(), 'Key test failed');
    assert.equal(await card.locator('.provider-test.tone-danger').innerText(), failure);
    await page.evaluate(() => window.corvaneBridge.invoke('provider_delete_key', { id: 'openai' }));
    await card.waitFor({ state: 'detached' });
  });

  const openModels = (p) => go(p, '#/local-models', '.local-models-page .model-tabs');
  const tab = (p, name) => p.getByRole('tab', { name: new RegExp(`^${name}`) });

  await check('local models: "Reading hardware…", then four tiles', async () => {
    await page.reload();
    await openModels(page);
    await page.waitForFunction(() => document.querySelectorAll('.hardware-tile').length === 4);
    assert.ok((await page.evaluate(() => window.__hardware)).includes('Reading hardware…'));
  });

  await check('the whisper-base download is interrupted and offers "Retry"', async () => {
    const row = page.locator('.model-row[data-model="whisper-base"]');
    await row.getByRole('button', { name: 'Download' }).click();
    await row.getByText('The download was interrupted (1000 of 147951465 bytes). Try again; it will resume where it left off.').waitFor();
    await row.getByRole('button', { name: 'Retry' }).waitFor();
  });

  await check('a Piper voice from the file chooser is imported and its tab opens', async () => {
    await page.getByRole('button', { name: 'Import model file' }).click();
    await noticeShown(page, 'ro_RO-tiny (imported) was imported.');
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab') === 'tts');
    await page.locator('.model-row', { hasText: 'ro_RO-tiny (imported)' }).waitFor();
  });

  await check('the LLM tab: Ollama with its two models, then "Not responding" on a closed port', async () => {
    await tab(page, 'Language \\(LLM\\)').click();
    const status = page.locator('.llm-status');
    await page.waitForFunction(() => document.querySelector('.llm-status')?.textContent.startsWith('Ollama is responding · 2 models'));
    assert.deepEqual((await status.locator('.badge').allInnerTexts()).sort(), ['llama3:latest', 'qwen3.5:4b']);
    await page.getByLabel('Server address').fill(`http://127.0.0.1:${await closedPort()}`);
    await page.locator('.llm-server').getByRole('button', { name: 'Save' }).click();
    await noticeShown(page, 'The local LLM server address was saved.');
    await page.waitForFunction(() => document.querySelector('.llm-status')?.textContent.startsWith('Not responding'));
    await page.evaluate((u) => window.corvaneBridge.invoke('local_llm_set_endpoint', { url: u }), ollama);
  });

  await check('"Models folder" in browser mode shows the folder\'s path', async () => {
    await page.getByRole('button', { name: 'Models folder' }).click();
    const shown = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'File location', exact: true }) });
    await shown.waitFor();
    assert.equal(await shown.getByTestId('shown-path').innerText(), cmd('app_info').models_dir);
    await shown.locator('.dialog-foot').getByRole('button', { name: 'Close' }).click();
    await shown.waitFor({ state: 'detached' });
  });

  for (const kind of ['stt', 'llm', 'tts', 'embedding']) {
    await check(`pageCheck: local models, the ${kind} tab`, async () => {
      await pageCheck(page, `local-models-${kind}`, async (p, lang) => {
        await openModels(p);
        await p.locator(`[role="tab"][data-tab="${kind}"]`).click();
        await p.waitForFunction(() => document.querySelectorAll('.hardware-tile').length === 4);
        if (kind === 'llm') await p.waitForFunction(() => /·/.test(document.querySelector('.llm-status')?.textContent ?? ''));
        await titled(p, lang, 'Modele locale', 'Local models');
      });
    });
  }
  assert.deepEqual(pageErrors, []);
} finally {
  if (browser) await browser.close();
  // the child's own handle: once it has ended, its number may be another program's
  child.kill('SIGTERM');
  for (const p of procs) {
    try {
      p.kill('SIGTERM');
    } catch {
      /* already gone */
    }
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
