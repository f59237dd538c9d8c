// The settings sections that the other page tests leave alone, in a real
// browser against `corvane --headless`: the microphone list and test on
// Chromium's fake capture devices, the test tone, "Send a test notification"
// with and without the desktop notification server
// (tests/peers/notification_server.py on the session bus), the theme,
// "Start with the system", the "App data" row, "License & updates" and the
// update banner.
//
// This build has no updater configured (its packaged key is empty), so the
// program itself only ever answers the phase "disabled". For an update that
// is configured, the page's bridge socket answers the update commands and
// carries the update:status events the updater would send; everything else
// still goes to the program.
//   node settings_sections_e2e.mjs <corvane> <corvane-cmd> <folder holding node_modules> <screens folder> <tests folder>
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, pageCheck, results, scratchFolder, setScreensDir, startHeadless, untilAnswered } from '../harness.mjs';
import { freePort } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, modulesDir, screens, testsDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const LANGS = ['ro', 'it', 'es', 'en'];
const T = {
  ro: { testMic: 'Testează microfonul', notFound: 'Microfonul ales nu a fost găsit.', testSent: 'Notificarea de test a fost trimisă.', sendTest: 'Trimite o notificare de test',
    appData: 'Datele aplicației', openFolder: 'Deschide dosarul', version: 'Versiunea 1.0.0', disabled: 'Acest build nu are actualizări configurate.', check: 'Caută actualizări',
    available: 'Versiunea 2.1.0 e disponibilă', later: 'Mai târziu', updateNow: 'Actualizează acum', download: 'Descarcă de pe site' },
  en: { testMic: 'Test microphone', notFound: "The selected microphone wasn't found.", testSent: 'The test notification was sent.', sendTest: 'Send a test notification',
    appData: 'App data', openFolder: 'Open folder', version: 'Version 1.0.0', disabled: 'This build has no updates configured.', check: 'Check for updates',
    available: 'Version 2.1.0 is available', later: 'Later', updateNow: 'Update now', download: 'Download from the website' },
  it: { testMic: 'Prova il microfono', notFound: 'Il microfono scelto non è stato trovato.', testSent: 'La notifica di prova è stata inviata.', sendTest: 'Invia una notifica di prova',
    appData: "Dati dell'app", openFolder: 'Apri la cartella', version: 'Versione 1.0.0', disabled: 'Questa build non ha aggiornamenti configurati.', check: 'Cerca aggiornamenti',
    available: 'È disponibile la versione 2.1.0', later: 'Più tardi', updateNow: 'Aggiorna ora', download: 'Scarica dal sito' },
  es: { testMic: 'Probar el micrófono', notFound: 'No se ha encontrado el micrófono elegido.', testSent: 'Se ha enviado la notificación de prueba.', sendTest: 'Enviar una notificación de prueba',
    appData: 'Datos de la aplicación', openFolder: 'Abrir la carpeta', version: 'Versión 1.0.0', disabled: 'Esta versión no tiene actualizaciones configuradas.', check: 'Buscar actualizaciones',
    available: 'La versión 2.1.0 está disponible', later: 'Más tarde', updateNow: 'Actualizar ahora', download: 'Descargar del sitio web' },
};

const { work, dataDir, env, cmd } = await scratchFolder('corvane-settings-sections-e2e-', cmdBin);
// A port of its own: another program holding 8787 would raise the "not taking
// calls" alert, a notification of its own among the ones this test counts.
cmd('settings_update', { patch: { language: 'en', theme: 'light', server_port: await freePort() } });
const autostartDir = join(work, '.config', 'autostart');
delete env.XDG_CONFIG_HOME;

// An update status as the updater component words it.
const status = (o) => ({
  phase: 'idle', current_version: '1.0.0', update: null, progress: null, install_requested: false, self_install: true,
  active_calls: 0, error: null, checked_at: null, download_page: 'https://corvane.example/download', ...o,
});

const { child, address } = startHeadless(corvaneBin, env);
let browser;
let notifier = null;
try {
  const url = await address;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [...FLAGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
    headless: true,
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['microphone']);
  // Before the page's own scripts: the tone's oscillator and gain calls are
  // written down, and with "e2e.update" in the session storage the bridge
  // socket answers the update commands itself.
  await context.addInitScript(() => {
    const tone = [];
    window.__tone = tone;
    const createOscillator = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      const osc = createOscillator.call(this);
      const start = osc.start.bind(osc);
      const stop = osc.stop.bind(osc);
      osc.start = (at) => { tone.push(['start', osc.frequency.value, at]); start(at); };
      osc.stop = (at) => { tone.push(['stop', at]); stop(at); };
      return osc;
    };
    const createGain = AudioContext.prototype.createGain;
    AudioContext.prototype.createGain = function () {
      const g = createGain.call(this);
      const set = g.gain.setValueAtTime.bind(g.gain);
      const ramp = g.gain.exponentialRampToValueAtTime.bind(g.gain);
      g.gain.setValueAtTime = (v, at) => { tone.push(['set', v, at]); return set(v, at); };
      g.gain.exponentialRampToValueAtTime = (v, at) => { tone.push(['ramp', v, at]); return ramp(v, at); };
      return g;
    };

    const updates = { status: JSON.parse(sessionStorage.getItem('e2e.update') || 'null'), answers: {}, calls: [] };
    window.__updates = updates;
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      constructor(...args) {
        super(...args);
        if (String(args[0]).includes('/ipc')) window.__ipc = this;
      }
      send(data) {
        const msg = JSON.parse(data);
        if (updates.status && typeof msg.cmd === 'string' && msg.cmd.startsWith('update_')) {
          updates.calls.push(msg.cmd);
          const a = updates.answers[msg.cmd];
          if (a?.status) updates.status = a.status;
          const reply = a?.error ? { id: msg.id, error: a.error } : { id: msg.id, result: updates.status };
          setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(reply) })), 0);
          return;
        }
        super.send(data);
      }
    };
    window.__emitUpdate = (s) => {
      updates.status = s;
      window.__ipc.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ event: 'update:status', payload: s }) }));
    };
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  const saveSettings = (patch) => page.evaluate((p) => window.corvaneBridge.invoke('settings_update', { patch: p }), patch);
  const inLanguage = async (lang) => {
    await saveSettings({ language: lang });
    await page.reload();
    await page.waitForFunction((l) => document.documentElement.lang === l, lang);
  };
  const openSection = async (section) => {
    await page.evaluate(() => { window.location.hash = '#/settings'; });
    const el = page.locator(`#settings-${section}`);
    await el.waitFor();
    await el.scrollIntoViewIfNeeded();
    return el;
  };
  const withUpdates = async (s) => {
    await page.evaluate((v) => { if (v) sessionStorage.setItem('e2e.update', JSON.stringify(v)); else sessionStorage.removeItem('e2e.update'); }, s);
    await page.reload();
    await page.waitForFunction(() => window.corvaneBridge !== undefined);
  };
  const answer = (cmdName, a) => page.evaluate(([c, v]) => { window.__updates.answers[c] = v; }, [cmdName, a]);
  const emit = (s) => page.evaluate((v) => window.__emitUpdate(v), s);
  const updateCalls = () => page.evaluate(() => window.__updates.calls.slice());

  await check('audio: the inputs without the "default" entry; the test shows a moving level and names the inputs; the chosen one is stored', async () => {
    const section = await openSection('audio');
    const mic = section.getByLabel('Microphone', { exact: true });
    const inputs = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices())
      .filter((d) => d.kind === 'audioinput' && d.deviceId && d.deviceId !== 'default').map((d) => d.deviceId));
    assert.ok(inputs.length >= 1, 'no fake capture device');
    await page.waitForFunction((n) => document.querySelectorAll('#settings-audio select')[0].options.length === n + 1, inputs.length);
    const before = await mic.evaluate((s) => Array.from(s.options).map((o) => [o.value, o.textContent]));
    assert.deepEqual(before[0], ['', 'Default (system)']);
    assert.deepEqual(before.slice(1).map(([v]) => v), inputs);

    await section.getByRole('button', { name: 'Test microphone' }).click();
    await section.getByText('Speak: the bar should move. Nothing is recorded.').waitFor();
    await page.waitForFunction(() => Number(document.querySelector('#settings-audio [role="meter"]')?.getAttribute('aria-valuenow')) > 0);
    // Permission given, the inputs are read again with their names.
    const labels = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices())
      .filter((d) => d.kind === 'audioinput' && d.deviceId && d.deviceId !== 'default').map((d) => d.label));
    assert.ok(labels.every((l) => l), JSON.stringify(labels));
    await page.waitForFunction((want) => JSON.stringify(Array.from(document.querySelectorAll('#settings-audio select')[0].options).slice(1).map((o) => o.textContent)) === want, JSON.stringify(labels));
    await section.getByRole('button', { name: 'Stop test' }).click();
    await page.waitForFunction(() => !document.querySelector('#settings-audio [role="meter"]'));

    await mic.selectOption(inputs[inputs.length - 1]);
    await untilAnswered(page, (id) => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.audio_input_device === id), inputs[inputs.length - 1]);
    assert.equal(cmd('settings_get').audio_input_device, inputs[inputs.length - 1]);
    await section.getByRole('button', { name: 'Test microphone' }).click();
    await page.waitForFunction(() => Number(document.querySelector('#settings-audio [role="meter"]')?.getAttribute('aria-valuenow')) > 0);
    await section.getByRole('button', { name: 'Stop test' }).click();
  });

  await check('pageCheck: the audio section during a microphone test', async () => {
    await pageCheck(page, 'settings-audio', async (p, lang) => {
      const section = await openSection('audio');
      await section.getByRole('button', { name: T[lang].testMic }).click();
      await p.waitForSelector('#settings-audio [role="meter"]');
    }, LANGS);
  });

  await check('audio: a stored microphone that is gone is named as not found, in each language', async () => {
    await saveSettings({ audio_input_device: 'a-microphone-unplugged-since' });
    for (const lang of LANGS) {
      await inLanguage(lang);
      const section = await openSection('audio');
      await section.getByRole('button', { name: T[lang].testMic }).click();
      assert.equal(await section.getByRole('alert').innerText(), T[lang].notFound);
    }
    await saveSettings({ audio_input_device: null });
  });

  await check('the test sound: 660 Hz, 0.0001 up to 0.2 in 30 ms, down to 0.0001 at 600 ms, stopped at 650 ms', async () => {
    const section = await openSection('audio');
    await page.evaluate(() => { window.__tone.length = 0; });
    await section.getByRole('button', { name: 'Test sound' }).click();
    await page.waitForFunction(() => window.__tone.some((e) => e[0] === 'stop'));
    const tone = await page.evaluate(() => window.__tone);
    const t0 = tone.find((e) => e[0] === 'set')[2];
    const near = (a, b) => Math.abs(a - b) < 1e-6;
    const shape = tone.map(([kind, ...v]) => (kind === 'set' || kind === 'ramp' ? [kind, v[0], Math.round((v[1] - t0) * 1000)] : kind === 'start' ? [kind, v[0], Math.round((v[1] - t0) * 1000)] : [kind, Math.round((v[0] - t0) * 1000)]));
    assert.deepEqual(shape.map((e) => e[0]), ['set', 'ramp', 'ramp', 'start', 'stop'], JSON.stringify(shape));
    assert.ok(near(tone[0][1], 0.0001) && near(tone[1][1], 0.2) && near(tone[2][1], 0.0001), JSON.stringify(tone));
    assert.deepEqual(shape.map((e) => e[e.length - 1]), [0, 30, 600, 0, 650]);
    assert.equal(shape[3][1], 660);
  });

  await check('"Send a test notification": refused without a notification server, then shown by it, in each language', async () => {
    assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'needs a session bus: run the tests under dbus-run-session');
    let section = await openSection('notif');
    await section.getByRole('button', { name: 'Send a test notification' }).click();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-error .toast-title')).some((el) => el.textContent === 'Send a test notification'));
    const log = join(work, 'notify.log');
    writeFileSync(log, '');
    notifier = spawn('/usr/bin/python3', [join(testsDir, 'peers/notification_server.py'), '--record', log, '--pid'], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((res, rej) => {
      let out = '';
      notifier.stdout.on('data', (c) => { out += c; if (/^READY/m.test(out)) res(); });
      notifier.on('exit', () => rej(new Error('the notification server ended')));
    });
    for (const [i, lang] of LANGS.entries()) {
      await inLanguage(lang);
      section = await openSection('notif');
      await section.getByRole('button', { name: T[lang].sendTest }).click();
      await noticeShown(page, T[lang].testSent);
      // Only this program's: the other tests' programs share the session bus.
      const shown = readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
        .filter((n) => n.pid === child.pid);
      assert.equal(shown.length, i + 1, JSON.stringify(shown));
      assert.ok(shown[i].summary && shown[i].body, JSON.stringify(shown[i]));
    }
  });

  await check('theme: Dark and Light apply at once and are stored; System follows the system scheme', async () => {
    const section = await openSection('general');
    const theme = section.getByLabel('Theme');
    await theme.selectOption('dark');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.theme === 'dark'));
    assert.equal(cmd('settings_get').theme, 'dark');
    await page.emulateMedia({ colorScheme: 'dark' });
    await theme.selectOption('system');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(cmd('settings_get').theme, 'system');
    await theme.selectOption('light');
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.theme === 'light'));
  });

  await check('"Start with the system" writes the autostart entry of the program; off removes it', async () => {
    const section = await openSection('general');
    const sw = section.getByRole('switch', { name: 'Start with the system' });
    assert.equal(await sw.isChecked(), false);
    await sw.click();
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.autostart === true));
    const entries = readdirSync(autostartDir).filter((n) => n.endsWith('.desktop'));
    assert.equal(entries.length, 1, JSON.stringify(entries));
    const entry = readFileSync(join(autostartDir, entries[0]), 'utf8');
    assert.match(entry, /^Exec=.*corvane.* --autostart$/m, entry);
    await sw.click();
    await untilAnswered(page, () => window.corvaneBridge.invoke('settings_get', {}).then((s) => s.autostart === false));
    assert.equal(existsSync(join(autostartDir, entries[0])), false);
  });

  await check('"App data" shows the data folder with "Open folder", in each language', async () => {
    for (const lang of LANGS) {
      await inLanguage(lang);
      const section = await openSection('webhooks');
      const row = section.locator('.field-row').filter({ hasText: T[lang].appData });
      await row.waitFor();
      assert.equal(await row.locator('.row-hint').innerText(), dataDir);
      assert.equal(await row.getByRole('button').innerText(), T[lang].openFolder);
    }
  });

  await check('"License & updates" in this build: the version, no updates configured, "Check for updates" disabled, in each language', async () => {
    for (const lang of LANGS) {
      await inLanguage(lang);
      const section = await openSection('license');
      await section.getByText(T[lang].disabled).waitFor();
      assert.equal(await section.locator('.row-label').first().innerText(), T[lang].version);
      assert.equal(await section.getByRole('button', { name: T[lang].check }).isDisabled(), true);
    }
    assert.equal(await page.locator('.update-banner').count(), 0);
  });

  await check('"License & updates" with updates configured: a check that finds the latest version, then an offered one', async () => {
    await withUpdates(status({ phase: 'idle' }));
    let section = await openSection('license');
    await section.getByText('Updates are checked automatically.').waitFor();
    await answer('update_check', { status: status({ phase: 'up_to_date', checked_at: Date.now() }) });
    await section.getByRole('button', { name: 'Check for updates' }).click();
    await section.getByText('You have the latest version.').waitFor();
    assert.deepEqual((await updateCalls()).filter((c) => c === 'update_check'), ['update_check']);
    await answer('update_check', { error: { code: 'network', message: "The update server isn't responding or there's no internet connection. Try again later." } });
    await section.getByRole('button', { name: 'Check for updates' }).click();
    await noticeShown(page, "The update server isn't responding or there's no internet connection. Try again later.", "The update didn't work");

    await emit(status({ phase: 'available', update: { version: '2.1.0', notes: 'Fixes', date: '2026-12-01T10:00:00Z' } }));
    await section.getByRole('button', { name: 'Update now' }).waitFor();
    await emit(status({ phase: 'available', self_install: false, update: { version: '2.1.0', notes: 'Fixes', date: '2026-12-01T10:00:00Z' } }));
    await section.getByRole('button', { name: 'Download from the website' }).waitFor();
    await emit(status({ phase: 'error', error: 'The downloaded package doesn\'t have a valid signature, so it wasn\'t installed.', update: { version: '2.1.0', notes: 'Fixes' } }));
    await section.locator('.row-error').filter({ hasText: "The downloaded package doesn't have a valid signature, so it wasn't installed." }).waitFor();
    assert.equal(await section.getByRole('button', { name: 'Update now' }).isEnabled(), true);
    section = null;
  });

  await check('the update banner: notes, "Later" until a newer version, "Update now" through download, waiting and installing', async () => {
    const offered = (version, o = {}) => status({ phase: 'available', update: { version, notes: 'Calls **answer faster**.\n\n- fewer pauses', date: '2026-12-01T10:00:00Z' }, ...o });
    await withUpdates(offered('2.1.0'));
    const banner = page.locator('.update-banner');
    await banner.waitFor();
    assert.equal(await banner.locator('.update-title').innerText(), 'Version 2.1.0 is available');
    assert.equal(await banner.locator('.update-notes strong').innerText(), 'answer faster');
    assert.equal(await banner.locator('.update-notes li').innerText(), 'fewer pauses');
    await answer('update_later', { status: offered('2.1.0') });
    await banner.getByRole('button', { name: 'Later' }).click();
    await page.waitForFunction(() => !document.querySelector('.update-banner'));
    await emit(offered('2.1.0'));
    assert.equal(await banner.count(), 0);
    await emit(offered('2.2.0'));
    await banner.getByText('Version 2.2.0 is available').waitFor();

    await answer('update_install', { status: offered('2.2.0', { phase: 'downloading', install_requested: true, progress: 40 }) });
    await banner.getByRole('button', { name: 'Update now' }).click();
    await banner.getByText('Downloading 40%; then it installs and Corvane restarts.').waitFor();
    assert.equal(await banner.getByRole('progressbar').getAttribute('aria-valuenow'), '40');
    assert.equal(await banner.getByRole('button', { name: 'Update now' }).count(), 0);
    await emit(offered('2.2.0', { phase: 'waiting_for_calls', install_requested: true, active_calls: 2 }));
    await banner.getByText('It will install once the 2 current calls end.').waitFor();
    await emit(offered('2.2.0', { phase: 'installing', install_requested: true }));
    await banner.getByText('Installing; Corvane restarts in a few seconds.').waitFor();
    assert.equal(await banner.getByRole('button').count(), 0);
    await emit(offered('2.2.0', { phase: 'error', error: "The downloaded package doesn't have a valid signature, so it wasn't installed." }));
    await banner.locator('.update-error').filter({ hasText: "The downloaded package doesn't have a valid signature, so it wasn't installed." }).waitFor();

    await answer('update_install', { error: { code: 'update', message: "The update didn't work: the package couldn't be saved" } });
    await banner.getByRole('button', { name: 'Update now' }).click();
    await noticeShown(page, "The update didn't work: the package couldn't be saved", "The update didn't work");
  });

  await check('the update banner in each language; a build that cannot install itself offers the website', async () => {
    const offered = status({ phase: 'available', update: { version: '2.1.0', notes: 'Fixes' } });
    for (const lang of LANGS) {
      await saveSettings({ language: lang });
      await withUpdates(offered);
      // The reloaded page first shows the language it had; read once it took the new one.
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      const banner = page.locator('.update-banner');
      await banner.waitFor();
      assert.equal(await banner.locator('.update-title').innerText(), T[lang].available);
      assert.deepEqual(await banner.getByRole('button').allInnerTexts(), [T[lang].later, T[lang].updateNow]);
    }
    await withUpdates({ ...offered, self_install: false });
    const banner = page.locator('.update-banner');
    await banner.getByText('On this system the new version is installed from the package on the website.').waitFor();
    assert.deepEqual(await banner.getByRole('button').allInnerTexts(), ['Later', 'Download from the website']);
    await pageCheck(page, 'update-banner', (p) => p.waitForSelector('.update-banner'), LANGS);
    await withUpdates(null);
  });

  assert.deepEqual(pageErrors, []);
} catch (e) {
  results.failed++;
  console.log(`not ok - start-up\n${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  notifier?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
