// A long call's recording (9.6 MB, 50 s of 48 kHz stereo) from
// `corvane --headless`: the call page's audio element plays it to its end
// with the page's network held to 200 KB/s, a download of it in headless
// Chromium is whole, and so is what a reader taking 200 KB/s from its socket
// gets; a longer one (11.9 MB, 62 s) comes whole to a reader taking 50 KB/s,
// far slower than the system's send buffer empties within the bridge's
// write time: an answer whose reader keeps taking its bytes goes on. A
// reader that stops taking them (its end no longer takes bytes) is cut off
// within 11 s.
//   node slow_readers_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules>
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, results, scratchFolder, startHeadless, within } from '../e2e/harness.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');

const RATE = 200 * 1024;  // bytes a second each reader takes
const SLOW_RATE = 50 * 1024;  // the slowest reader's
const SECONDS = 50;
const LONGER_SECONDS = 62;
const CUT_WITHIN = 11;  // seconds a reader that stops keeps its connection at most
const SAMPLE_RATE = 48000;

// A WAV of `seconds` of 48 kHz stereo: a tone, 9.6 MB for 50 s.
function wav(seconds) {
  const frames = seconds * SAMPLE_RATE;
  const bytes = frames * 4;
  const buf = Buffer.alloc(44 + bytes);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + bytes, 4); buf.write('WAVE', 8); buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(2, 22); buf.writeUInt32LE(SAMPLE_RATE, 24);
  buf.writeUInt32LE(SAMPLE_RATE * 4, 28); buf.writeUInt16LE(4, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36);
  buf.writeUInt32LE(bytes, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / SAMPLE_RATE) * 8000);
    buf.writeInt16LE(v, 44 + i * 4);
    buf.writeInt16LE(v, 46 + i * 4);
  }
  return buf;
}

const sha = (b) => createHash('sha256').update(b).digest('hex');

// GET `target` on a new connection to `port`, its answer read at `rate`
// bytes a second (the socket paused between reads, so the sender sees a slow
// reader): the whole answer as it came, and the seconds taken.
function slowGet(port, target, rate) {
  return new Promise((res, rej) => {
    const began = Date.now();
    const parts = [];
    let got = 0;
    const s = net.connect(port, '127.0.0.1', () => {
      s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);
    });
    s.on('data', (chunk) => {
      parts.push(chunk);
      got += chunk.length;
      // Ahead of the pace: wait until it catches up (the reader's own pace).
      const due = began + (got / rate) * 1000;
      if (due > Date.now()) {
        s.pause();
        setTimeout(() => s.resume(), due - Date.now());
      }
    });
    s.on('end', () => res({ answer: Buffer.concat(parts), seconds: (Date.now() - began) / 1000 }));
    s.on('error', rej);
  });
}

// The system's table of TCP sockets: whether the bridge still holds the
// connection from `clientPort` to its `port` (01: established), and the
// bytes waiting unread at the reader's end (its receive queue).
function sockets(port, clientPort) {
  const hex = (p) => `:${p.toString(16).toUpperCase().padStart(4, '0')}`;
  const lines = readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).map((line) => line.trim().split(/\s+/));
  const held = lines.some((f) => f.length > 3 && f[1].endsWith(hex(port)) && f[2].endsWith(hex(clientPort)) && f[3] === '01');
  const mine = lines.find((f) => f.length > 4 && f[1].endsWith(hex(clientPort)) && f[2].endsWith(hex(port)));
  return { held, unread: mine ? parseInt(mine[4].split(':')[1], 16) : -1 };
}

// GET `target` on a new connection to `port`, reading `bytes` of the answer
// and then nothing more: the seconds from when its end stopped taking bytes
// (its receive queue goes on filling a while after the reader stops: the
// system takes them for it) until the bridge was last seen holding the
// connection.
function stoppedReader(port, target, bytes) {
  return new Promise((res, rej) => {
    let got = 0;
    const s = net.connect(port, '127.0.0.1', () => {
      s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);
    });
    s.on('error', () => {});
    s.on('data', (chunk) => {
      got += chunk.length;
      if (got < bytes) return;
      s.pause();
      let stopped = Date.now();
      let heldAt = stopped;
      let unread = -1;
      const clientPort = s.localPort;
      // Looked at every 0.1 s, bounded by time: the cut is what is measured,
      // from the last look that saw the queue change to the last that saw the
      // connection held, each timed as it began (reading the system's table
      // of sockets takes a while on a busy machine, many sockets open beside).
      const look = setInterval(() => {
        const at = Date.now();
        const now = sockets(port, clientPort);
        if (now.held && now.unread !== unread) {
          unread = now.unread;
          stopped = at;
        }
        if (now.held) heldAt = at;
        const seconds = (heldAt - stopped) / 1000;
        if (!now.held || seconds > 3 * CUT_WITHIN) {
          clearInterval(look);
          s.destroy();
          if (seconds > 3 * CUT_WITHIN) rej(new Error(`still held after ${seconds} s`));
          else res({ seconds, got });
        }
      }, 100);
    });
  });
}

// The body of an HTTP answer, and its status.
function split(answer) {
  const end = answer.indexOf('\r\n\r\n');
  return { status: Number(answer.subarray(9, 12).toString()), body: answer.subarray(end + 4) };
}

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-slow-readers-', cmdBin);
run(devBin, ['seed-calls', dataDir, '3']);
cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
const recordings = join(dataDir, 'recordings');
mkdirSync(recordings, { recursive: true });
const wavPath = join(recordings, 'long-call.wav');
const recording = wav(SECONDS);
writeFileSync(wavPath, recording);
const longerPath = join(recordings, 'longer-call.wav');
const longer = wav(LONGER_SECONDS);
writeFileSync(longerPath, longer);
const call = cmd('call_list', { filter: { tests: 'exclude', page: 1, page_size: 25 } }).items.find((c) => c.status !== 'live');
run('sqlite3', [join(dataDir, 'corvane.sqlite'), `UPDATE calls SET recording_path = '${wavPath}' WHERE id = '${call.id}'`]);

const { child, address } = startHeadless(corvaneBin, env);
let browser;
try {
  const url = await address;
  const port = Number(new URL(url).port);
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  // A page of the interface whose network takes `RATE` bytes a second.
  const slowPage = async (options = {}) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    // The requests of the page that broke off (not those it cancelled itself).
    const broken = [];
    cdp.on('Network.loadingFailed', (e) => { if (!e.canceled) broken.push(e.errorText); });
    return { page, broken, slow: () => cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: RATE, uploadThroughput: -1 }) };
  };
  const recordingUrl = async (page, path = wavPath) => page.evaluate((p) => window.corvaneBridge.recordingUrl(p), path);

  const played = (async () => {
    const { page, broken, slow } = await slowPage();
    await page.evaluate((id) => { window.location.hash = `#/calls/${id}`; }, call.id);
    await page.waitForSelector('.waveform-player audio', { state: 'attached' });
    // The waveform has read the file whole first; the player is what reads slowly.
    await page.waitForFunction((s) => document.querySelector('.player-time')?.textContent.endsWith(`/ 0:${s}`), SECONDS, { timeout: 60_000 });
    await slow();
    const began = Date.now();
    await page.evaluate(() => {
      const a = document.querySelector('.waveform-player audio');
      a.playbackRate = 16;
      window.__ended = new Promise((res, rej) => { a.onended = () => res(a.currentTime); a.onerror = () => rej(new Error(`media error ${a.error?.code}`)); });
    });
    await page.locator('.play-button').click();
    const at = await within(120_000, 'the end of the recording', page.evaluate(() => window.__ended));
    return { at, seconds: (Date.now() - began) / 1000, failed: await page.locator('.row-error').count(), broken };
  })();

  const downloaded = (async () => {
    const { page } = await slowPage({ acceptDownloads: true });
    const address = await recordingUrl(page);
    const began = Date.now();
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 120_000 }),
      page.evaluate((href) => {
        const a = document.createElement('a');
        a.href = href;
        a.download = 'long-call.wav';
        document.body.append(a);
        a.click();
      }, address),
    ]);
    const file = join(work, 'downloaded.wav');
    await download.saveAs(file);
    return { failure: await download.failure(), bytes: readFileSync(file), seconds: (Date.now() - began) / 1000 };
  })();

  const readSlowly = (async () => {
    const { page } = await slowPage();
    const target = await recordingUrl(page);
    await page.close();
    return within(120_000, 'the slow read', slowGet(port, target, RATE));
  })();
  const readSlowest = (async () => {
    const { page } = await slowPage();
    const target = await recordingUrl(page, longerPath);
    await page.close();
    return within(400_000, 'the slowest read', slowGet(port, target, SLOW_RATE));
  })();

  const stopped = (async () => {
    const { page } = await slowPage();
    const target = await recordingUrl(page, longerPath);
    await page.close();
    return within(60_000, 'the reader that stops', stoppedReader(port, target, 1024 * 1024));
  })();
  // Each is awaited by its check below; until then a failure is held.
  for (const p of [played, downloaded, readSlowly, readSlowest, stopped]) p.catch(() => {});

  await check('the call page plays a 50 s recording to its end, its network at 200 KB/s', async () => {
    const got = await played;
    console.log(`# figures: played to ${got.at.toFixed(1)} s of ${SECONDS} s in ${got.seconds.toFixed(1)} s, ${got.failed} failure shown, ${got.broken.length} of its reads broken off (${got.broken.join(', ')})`);
    assert.ok(Math.abs(got.at - SECONDS) < 0.5, `ended at ${got.at}`);
    assert.equal(got.failed, 0);
    assert.deepEqual(got.broken, [], 'every read of it went on to its end');
  });
  await check('a download of the recording in the browser is whole', async () => {
    const got = await downloaded;
    console.log(`# figures: downloaded ${got.bytes.length} of ${recording.length} bytes in ${got.seconds.toFixed(1)} s (${got.failure ?? 'no failure'})`);
    assert.equal(got.failure, null);
    assert.equal(got.bytes.length, recording.length);
    assert.equal(sha(got.bytes), sha(recording));
  });
  await check('a reader taking 200 KB/s from its socket gets the recording whole', async () => {
    const got = await readSlowly;
    const { status, body } = split(got.answer);
    console.log(`# figures: read ${body.length} of ${recording.length} bytes in ${got.seconds.toFixed(1)} s (${(body.length / got.seconds / 1024).toFixed(0)} KB/s), status ${status}`);
    assert.equal(status, 200);
    assert.equal(body.length, recording.length);
    assert.equal(sha(body), sha(recording));
  });
  await check('a reader that stops taking the recording is cut off within 11 s', async () => {
    const got = await stopped;
    console.log(`# figures: a reader that stopped after ${got.got} bytes was cut off ${got.seconds.toFixed(1)} s later`);
    assert.ok(got.seconds <= CUT_WITHIN, `${got.seconds} s`);
  });
  await check('a reader taking 50 KB/s from its socket gets an 11.9 MB recording whole', async () => {
    const got = await readSlowest;
    const { status, body } = split(got.answer);
    console.log(`# figures: read ${body.length} of ${longer.length} bytes in ${got.seconds.toFixed(1)} s (${(body.length / got.seconds / 1024).toFixed(0)} KB/s), status ${status}`);
    assert.equal(status, 200);
    assert.equal(body.length, longer.length);
    assert.equal(sha(body), sha(longer));
  });
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
