// What the browser tests share: Debian's Chromium with its flags, the program
// started in browser mode on a data folder, and a small pass/fail tally.
import { spawn } from 'node:child_process';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// The environment of a headless run on its own data folder (no display, so
// the program picks browser mode).
export function headlessEnv(dataDir) {
  const env = { ...process.env, CORVANE_DATA_DIR: dataDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts `corvane --headless`; `address` resolves to the interface address
// it prints, or rejects when the program ends first.
export function startHeadless(corvaneBin, env) {
  const child = spawn(corvaneBin, ['--headless', '--ui-port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const address = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^Corvane: (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64})$/m);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`corvane ended (${code}) before printing its address:\n${out}`)));
  });
  child.stderr.on('data', (c) => process.stderr.write(c));
  return { child, address };
}

export const results = { passed: 0, failed: 0 };
export async function check(name, fn) {
  try {
    await fn();
    results.passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    results.failed++;
    console.log(`not ok - ${name}\n${e.stack || e}`);
  }
}
