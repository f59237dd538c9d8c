// A program that takes Twilio calls, for the browser tests and benchmarks:
// a data folder with the voice_basic agent on the fake speech and model
// providers, a Twilio number assigned to it, a manual public URL, the auth
// token in a private keyring (the program keeps secrets there), and
// Twilio's side played by tests/peers/twilio_carrier.py.
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { scratchFolder, startHeadless } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PEERS = join(HERE, '../peers');
export const PUBLIC = 'https://pub.example';
export const TOKEN = '0123456789abcdef0123456789abcdef';
export const NUMBER = '+40311111111';
export const CALLER = '+40722000111';

// A port for the program's local server, which is given as a setting and
// bound only later. Taken below the ephemeral range (32768 and up), so that
// the connections and port-0 listeners of tests running alongside cannot
// take it in the meantime.
const tryPort = (port) => new Promise((res) => {
  const s = createServer();
  s.once('error', () => res(false));
  s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
});
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await tryPort(port)) return port;
  }
}

// A fake provider server (tests/peers/fakeprov.py with the named provider
// modules and the script's own routes); resolves to the process and its
// base address.
export function startFake(work, name, providers, settings, routes = []) {
  const folder = join(work, `fake-${name}`);
  mkdirSync(folder);
  const script = join(folder, 'script.json');
  writeFileSync(script, JSON.stringify({ routes, settings }));
  const proc = spawn('/usr/bin/python3', [join(PEERS, 'fakeprov.py'), '--record', join(folder, 'record.log'), '--script', script, ...providers],
    { stdio: ['ignore', 'pipe', openSync(join(folder, 'stderr.txt'), 'w')] });
  return new Promise((res, rej) => {
    let out = '';
    proc.stdout.on('data', (c) => { out += c; const m = out.match(/^READY (\S+)$/m); if (m) res({ proc, base: m[1] }); });
    proc.on('exit', () => rej(new Error(`fake ${name} ended`)));
  });
}

// A 16-bit mono WAV: the source, then `silenceS` seconds of silence (the
// caller stays on the line).
export function withSilence(src, silenceS, out) {
  const wav = readFileSync(src);
  const rate = wav.readUInt32LE(24);
  const dataAt = wav.indexOf('data') + 8;
  const pcm = Buffer.concat([wav.subarray(dataAt), Buffer.alloc(Math.round(rate * silenceS) * 2)]);
  const head = Buffer.from(wav.subarray(0, dataAt));
  head.writeUInt32LE(36 + pcm.length, 4);
  head.writeUInt32LE(pcm.length, dataAt - 4);
  writeFileSync(out, Buffer.concat([head, pcm]));
  return out;
}

export async function twilioWorld({ corvaneBin, cmdBin, devBin, prefix }) {
  const folder = await scratchFolder(prefix, cmdBin);
  const { work, dataDir, env, run, cmd } = folder;
  const scenario = JSON.parse(readFileSync(join(HERE, 'calls/voice_basic.json'), 'utf8'));
  const fakes = [];
  const bases = {};
  for (const [name, spec] of Object.entries(scenario.fakes)) {
    const { proc, base } = await startFake(work, name, spec.providers, spec.settings);
    fakes.push(proc);
    for (const [provider, suffix] of Object.entries(spec.serves)) bases[provider] = base + suffix;
  }
  env.CORVANE_PROVIDER_BASES = JSON.stringify(bases);
  const agentId = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({
    name: 'Ana', prompt: 'Ești recepționera clinicii. Răspunde scurt.', first_message: 'Bună ziua, sunt Ana. Cu ce vă ajut?',
    advanced: { opening: 'fixed' }, ...scenario.agent,
  }))).id;
  const number = JSON.parse(run(devBin, ['numbers', dataDir, 'import-twilio', `PN${'1'.repeat(32)}`, NUMBER]));
  run(devBin, ['numbers', dataDir, 'update', number.id], JSON.stringify({ agent_id: agentId }));
  const port = await freePort();
  cmd('settings_update', { patch: { language: 'en', public_url: PUBLIC, server_port: port, retention_days: 0 } });

  const shell = 'printf corvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null && '
    + '"$1" vault --data-dir "$2" --store keyring set provider:twilio_auth_token "$3" >/dev/null && '
    + 'exec "$0" --headless --ui-port 0';
  const keyringEnv = { ...env, XDG_DATA_HOME: join(work, '.local/share'), XDG_RUNTIME_DIR: work };
  delete keyringEnv.DBUS_SESSION_BUS_ADDRESS;
  delete keyringEnv.CORVANE_SECRET_STORE;
  const { child, address } = startHeadless(corvaneBin, keyringEnv, ['dbus-run-session', '--', 'sh', '-c', shell, corvaneBin, devBin, dataDir, TOKEN]);
  const carriers = [];

  return {
    ...folder,
    agentId,
    port,
    address,
    // The provider keys, saved through the page's bridge as the interface does.
    saveKeys: (page) => page.evaluate((ks) => Promise.all(Object.keys(ks).filter((p) => !p.startsWith('local_'))
      .map((id) => window.corvaneBridge.invoke('provider_set_key', { id, key: `key-${id}`, region: null })
        .catch((e) => { throw new Error(`${id}: ${JSON.stringify(e)}`); }))), bases),
    // One call from Twilio (from CALLER unless `from` is given); `done`
    // resolves with its exit code and output.
    carrier(audio, callSid, from = CALLER) {
      const proc = spawn('/usr/bin/python3', [join(PEERS, 'twilio_carrier.py'), '--server', `http://127.0.0.1:${port}`, '--public', PUBLIC,
        '--auth-token', TOKEN, '--to', NUMBER, '--from', from, '--call-sid', callSid, '--audio', audio, '--listen-ms', '20000'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      proc.stdout.on('data', (c) => { out += c; });
      proc.stderr.on('data', (c) => { err += c; });
      const done = new Promise((res) => proc.on('exit', (code) => res({ code, out, err })));
      carriers.push(proc);
      return { proc, done };
    },
    stop() {
      for (const c of carriers) c.kill('SIGTERM');
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
      for (const f of fakes) f.kill('SIGTERM');
    },
  };
}
