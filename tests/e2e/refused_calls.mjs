// Calls an agent can't take, for the browser tests: OpenAI refuses the
// saved key at a test made before the program starts (its fake answers 401
// to that key alone), sipp is the line's registrar and the caller, and each
// call is refused with 480 while the program keeps a "Call not answered"
// notice for the pages.
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { startFake } from './twilio_world.mjs';

// The number the refused calls come from (call_refused_480.xml).
export const CALLER = '+40733000111';
export const REFUSED_KEY = 'sk-refused-0123456789abcdef';
const REFUSAL = { error: { message: 'Incorrect API key provided.', type: 'invalid_request_error', code: 'invalid_api_key' } };

// Waits (by time) until `probe` gives something.
export async function until(what, probe, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether UDP `port` on loopback is free now.
const udpFree = (port) => new Promise((res) => {
  const s = createSocket('udp4');
  s.once('error', () => res(false));
  s.bind(port, '127.0.0.1', () => s.close(() => res(true)));
});

// `count` UDP ports in a row free on loopback now, the first even (sipp's
// media port and the video port it binds two above it), below the range
// the system hands out (32768 and up): no other test's system-chosen port
// takes one between now and sipp binding it.
export async function freeUdpPort(count = 1) {
  for (;;) {
    const base = 20000 + 2 * Math.floor(Math.random() * 6000);
    let free = true;
    for (let i = 0; i < count && free; i++) free = await udpFree(base + i);
    if (free) return base;
  }
}

// sipp on loopback; its exit status.
function sipp(f, procs, args, name) {
  const proc = spawn('sipp', ['-i', '127.0.0.1', '-nostdin', '-trace_err', '-error_file', join(f.work, `${name}-errors.log`), ...args],
    { stdio: ['ignore', 'ignore', 'ignore'] });
  procs.push(proc);
  const ended = new Promise((res) => proc.on('exit', (code) => res(code)));
  return { proc, ended };
}

// The UDP ports some socket on this machine is bound to now, read from the
// system's table (a look that binds nothing, so it never takes sipp's port).
function udpPortsBound() {
  const ports = new Set();
  for (const table of ['/proc/net/udp', '/proc/net/udp6']) {
    if (!existsSync(table)) continue;
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const local = line.trim().split(/\s+/)[1];
      if (local) ports.add(parseInt(local.split(':')[1], 16));
    }
  }
  return ports;
}

// sipp's exit status when it could not bind one of its sockets.
const SIPP_BIND_FAILED = 254;

// sipp started on ports free a moment before (`choose` gives the ports it
// binds and its arguments), once it holds them all: another program may
// take a port between our look and sipp's bind, and sipp then stops at its
// start, before it has sent anything, so it starts again on other ports.
async function sippOnFreePorts(f, procs, name, choose, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const { ports, args } = await choose();
    const started = sipp(f, procs, args, name);
    let exited = null;
    started.ended.then((code) => { exited = code; });
    await until(`sipp (${name}) on its ports`, async () => {
      if (exited !== null) return true;
      const bound = udpPortsBound();
      return ports.every((p) => bound.has(p));
    }, Math.max(1000, end - Date.now()));
    if (exited !== SIPP_BIND_FAILED) return started;
    if (Date.now() > end) throw new Error(`sipp (${name}) found no free ports within ${ms} ms`);
  }
}

// The refusing OpenAI fake (Deepgram on the same address, refusing every
// key), the interface in English with error notifications on, and OpenAI's
// key saved and refused at its test; the processes started go in `procs`.
// A key other than REFUSED_KEY passes OpenAI's test.
export async function refusedKeyWorld(f, procs) {
  const refusing = await startFake(f.work, 'openai', ['openai'], {}, [
    { method: 'GET', path: '/models', status: 401, when_headers: { authorization: `Bearer ${REFUSED_KEY}` }, json: REFUSAL },
    { method: 'GET', path: '/v1/projects', status: 401, json: { err_code: 'INVALID_AUTH', err_msg: 'Invalid credentials.' } },
  ]);
  procs.push(refusing.proc);
  f.env.CORVANE_PROVIDER_BASES = JSON.stringify({ openai: refusing.base, deepgram: refusing.base });
  f.cmd('settings_update', { patch: { language: 'en', auto_answer: true, notify_error: true } });
  f.cmd('provider_set_key', { id: 'openai', key: REFUSED_KEY, region: null });
  let tested;
  try {
    tested = f.cmd('provider_test', { id: 'openai' });
  } catch (e) {
    tested = JSON.parse(e.stdout);
  }
  assert.equal(tested.code, 'unauthorized', JSON.stringify(tested));
  return refusing;
}

// The agent "Receptionist" in English, thinking and speaking on OpenAI
// (whose key is refused), listening on `stt`; its id.
export function refusedAgent(f, stt = { kind: 'cloud', provider: 'openai', model: 'whisper-1', voice: null }) {
  const stage = (provider, model, voice = null) => ({ kind: 'cloud', provider, model, voice });
  return f.cmd('agent_create', { input: {
    name: 'Receptionist', language: 'en-US', prompt: 'You are the receptionist.', first_message: 'Hello, how can I help?',
    stt, llm: stage('openai', 'gpt-4o-mini'), tts: stage('openai', 'tts-1', 'alloy'),
  } }).id;
}

// The line: sipp as its registrar, started now (before the program, which
// registers once its account is saved).
export async function sipLine(f, procs, sippDir) {
  const registrarLog = join(f.work, 'registrar.log');
  let registrarPort;
  await sippOnFreePorts(f, procs, 'registrar', async () => {
    registrarPort = await freeUdpPort();
    const mediaPort = await freeUdpPort(4);
    return { ports: [registrarPort, mediaPort, mediaPort + 2], args: ['-sf', join(sippDir, 'reg_accept_log.xml'), '-p', String(registrarPort), '-m', '1',
      '-timeout', '300s', '-mp', String(mediaPort), '-trace_logs', '-log_file', registrarLog] };
  });
  let contact = null;
  return {
    // The account on that registrar and its number `*` for `agentId`,
    // through `invoke` (the page's bridge), once registered.
    async connect(invoke, agentId) {
      const account = await invoke('sip_account_save', { id: null, input: {
        label: 'Office', enabled: true, password: 'pw100',
        config: { server: '127.0.0.1', port: registrarPort, transport: 'udp', username: '100', codecs: ['pcmu'] },
      } });
      const number = await invoke('sip_number_add', { account_id: account.id, did: '*', label: 'Office' });
      await invoke('number_update', { id: number.id, patch: { agent_id: agentId } });
      let accounts;
      await until('the registration', async () => {
        accounts = await invoke('sip_account_list', {});
        return accounts.some((a) => a.id === account.id && a.status?.state === 'registered');
      }).catch((e) => {
        const errors = join(f.work, 'registrar-errors.log');
        throw new Error(`${e.message}: ${JSON.stringify(accounts)}\n${existsSync(errors) ? readFileSync(errors, 'utf8') : ''}`);
      });
      contact = await until('the registered contact', () =>
        existsSync(registrarLog) && readFileSync(registrarLog, 'utf8').match(/CONTACT (\d+\.\d+\.\d+\.\d+):(\d+)/));
      return { account, number };
    },
    // One call from sipp (from CALLER, or as the scenario says) that must
    // be refused with 480.
    async refusedCall(name, scenario = 'call_refused_480.xml') {
      const call = await sippOnFreePorts(f, procs, name, async () => {
        const port = await freeUdpPort();
        const mediaPort = await freeUdpPort(4);
        return { ports: [port, mediaPort, mediaPort + 2], args: ['-sf', join(sippDir, scenario), '-p', String(port), '-m', '1',
          '-timeout', '60s', '-timeout_error', '-s', '100', '-mp', String(mediaPort), `${contact[1]}:${contact[2]}`] };
      });
      const errors = join(f.work, `${name}-errors.log`);
      assert.equal(await call.ended, 0, existsSync(errors) ? readFileSync(errors, 'utf8') : '');
    },
  };
}
