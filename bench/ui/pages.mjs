// Interface page timings in Debian's Chromium against the real program in
// browser mode. The calls cases run on CORVANE_BENCH_DIR, or on a fresh
// folder seeded with 100,000 calls (retention off, the seed's agents stored
// again whole). Times come from the performance marks the pages set (or, for
// changes on an open page, from the first row changing); each figure is the
// median of 10 runs. The agents cases run on a folder holding 200 agents
// (one with a 20,000-character prompt); typing gives the 95th percentile of
// every key, from the key to the frame that shows it. The live dashboard case replaces the bridge's call
// events with a script (8 live calls, levels and partial texts 20 times a
// second each for 10 s) and gives the longest task the page ran; the
// monitor case listens to a loopback Twilio call (tests/e2e/twilio_world.mjs)
// and gives the median of the delay the monitor shows. The picker cases open
// the agent editor's voice picker on a fake ElevenLabs that lists 300 models
// and 500 voices: opening to the model list, and a key in the voice search to
// the list it leaves. The audio cases run
// the worklet asset of the test calls on a plain page: the capture's frames
// a second from Chromium's fake microphone in a 48 kHz context, the time
// from "clear" to "drained" of a playing player, and 1 s of 48 kHz audio
// through the capture's resampler in the page. The numbers cases run on a
// folder holding 20 SIP trunks (disabled) and 500 numbers on them: opening
// the page to its first row, and a drag over the 168 cells of the number
// editor's schedule grid, each cell timed from its pointer event to the
// change in the page (the worst of the 168). The agent editor's statistics
// case changes the busiest agent's period to "Since the start" and times the
// chart's painting; its run-history case opens the "After the call" history
// to its first 50 runs and "Load more" to the next (the slower of the two).
// The local models cases run on a folder whose LLM server is a loopback
// Ollama with 100 models: opening the page to its first row, and three
// downloads' progress events (4 a second each for 10 s, through the scripted
// bridge) with the longest task. The knowledge cases run on a folder
// holding 5,000 documents in 500 folders: opening the page to its first
// rows, a name search key to its results, and typing in a 100 KB Markdown
// document (the 95th percentile of every key, key to frame), with the
// longest task of the autosave that follows.
//   bench_ui_pages [--benchmark_list_tests=true] [--benchmark_filter=REGEX] [--trace=DIR]
// --trace=DIR records a Chromium trace of each case's timed runs as
// DIR/<case>.json (open it in the browser's performance panel).
// Paths come from the environment the build's wrapper sets: CORVANE_BIN,
// CORVANE_CMD_BIN, CORVANE_DEV_BIN, CORVANE_E2E_MODULES, CORVANE_AUDIO_FIXTURES.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { CHROMIUM, FLAGS, headlessEnv, scratchFolder, startHeadless } from '../../tests/e2e/harness.mjs';
import { startFake, twilioWorld, withSilence } from '../../tests/e2e/twilio_world.mjs';

const RUNS = 10;
const args = process.argv.slice(2);
const list = args.includes('--benchmark_list_tests=true');
const filterArg = args.find((a) => a.startsWith('--benchmark_filter='));
const filter = filterArg ? new RegExp(filterArg.slice('--benchmark_filter='.length)) : /.*/;
const traceArg = args.find((a) => a.startsWith('--trace='));
const traceDir = traceArg ? resolve(traceArg.slice('--trace='.length)) : null;

// Waits in the page for a mark made after t0, and gives its time from t0.
const MARK_WAIT = `(name, t0) => new Promise((res) => {
  const look = () => {
    const m = performance.getEntriesByName(name, 'mark').find((e) => e.startTime >= t0);
    if (m) res(m.startTime - t0); else requestAnimationFrame(look);
  };
  look();
})`;

async function navigateTimed(page, hash, mark) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  return page.evaluate(async ([h, m, wait]) => {
    performance.clearMarks(m);
    const t0 = performance.now();
    window.location.hash = h;
    return (0, eval)(wait)(m, t0);
  }, [hash, mark, MARK_WAIT]);
}

// Runs `act` in the page and times until the table's first row differs.
async function changeTimed(page, act) {
  const before = await page.evaluate(() => document.querySelector('.calls-table tbody tr')?.textContent ?? '');
  const t0 = await page.evaluate(() => performance.now());
  await act();
  return page.evaluate(([b, t]) => new Promise((res) => {
    const look = () => {
      const row = document.querySelector('.calls-table tbody tr');
      if (row && row.textContent !== b && !document.querySelector('.table-foot .spinner')) res(performance.now() - t);
      else requestAnimationFrame(look);
    };
    look();
  }), [before, t0]);
}

const CASES = {
  BM_CallsFirstRows: { limit: 200, run: async (p) => { await setView(p, 'calls'); return navigateTimed(p, '#/calls', 'calls:rows'); } },
  BM_CallsFilter: {
    limit: 200,
    run: async (p, ctx) => {
      await setView(p, 'calls');
      await openCalls(p);
      ctx.flip = !ctx.flip;
      return changeTimed(p, () => p.getByLabel('Result').selectOption(ctx.flip ? 'v:achieved' : 'v:partial'));
    },
  },
  BM_CallsNextPage: {
    limit: 200,
    run: async (p) => {
      await setView(p, 'calls');
      await openCalls(p);
      return changeTimed(p, () => p.getByRole('button', { name: 'Next' }).click());
    },
  },
  BM_CallsByPerson: { limit: 300, run: async (p) => { await setView(p, 'people'); return navigateTimed(p, '#/calls', 'calls:rows'); } },
  BM_CallsSearch: {
    limit: 500,
    run: async (p, ctx) => {
      await setView(p, 'calls');
      await openCalls(p);
      ctx.n = (ctx.n ?? 0) + 1;
      return changeTimed(p, () => p.getByLabel('Search calls').fill(ctx.n % 2 ? '0721' : '0722'));
    },
  },
  BM_CallDetailOpen: { limit: 150, run: async (p, ctx) => navigateTimed(p, `#/calls/${ctx.callId}`, 'call:lines') },
  BM_StatsChart: {
    limit: 100,
    run: async (p, ctx) => {
      await p.evaluate((id) => { window.location.hash = `#/agents/${id}?tab=stats&period=days7`; }, ctx.busiestAgent);
      await p.waitForSelector('.stats-figures[data-period="days7"]');
      return p.evaluate((wait) => {
        performance.clearMarks('stats:painted');
        const t0 = performance.now();
        Array.from(document.querySelectorAll('.stats-periods button')).find((b) => b.textContent === 'Since the start').click();
        return (0, eval)(wait)('stats:painted', t0);
      }, MARK_WAIT);
    },
  },
  BM_AfterCallHistory: {
    limit: 200,
    run: async (p, ctx) => {
      await p.evaluate((id) => { window.location.hash = `#/agents/${id}?tab=after`; }, ctx.busiestAgent);
      const view = p.locator('.after-summary button');
      await view.waitFor();
      const first = await p.evaluate((wait) => {
        performance.clearMarks('after-history:rows');
        const t0 = performance.now();
        document.querySelector('.after-summary button').click();
        return (0, eval)(wait)('after-history:rows', t0);
      }, MARK_WAIT);
      await p.getByRole('button', { name: 'Load more' }).waitFor();
      const more = await p.evaluate((wait) => {
        performance.clearMarks('after-history:more');
        const t0 = performance.now();
        Array.from(document.querySelectorAll('.after-history-list button')).find((b) => b.textContent === 'Load more').click();
        return (0, eval)(wait)('after-history:more', t0);
      }, MARK_WAIT);
      await p.keyboard.press('Escape');
      await p.locator('.after-history').waitFor({ state: 'detached' });
      // The first page and "Load more" are each held to the limit: the figure is the slower.
      return Math.max(first, more);
    },
  },
  BM_DashboardLive: { limit: 50, runs: 1, plain: true, unit: 'ms longest task', run: (p) => dashboardLive(p) },
  BM_MonitorDelay: { limit: 250, runs: 1, twilio: true, unit: 'ms median delay', run: (p, ctx) => monitorDelay(p, ctx) },
  BM_CaptureFrames: { within: [50, 0.5], runs: 1, audio: true, unit: 'frames/s', run: (p, ctx) => captureFrames(p, ctx) },
  BM_PlayerClear: { limit: 20, audio: true, run: (p, ctx) => playerClear(p, ctx) },
  BM_Resample: { limit: 5, audio: true, run: (p, ctx) => resampleSecond(p, ctx) },
  BM_AgentsOpen: { limit: 300, agents: true, run: async (p) => navigateTimed(p, '#/agents', 'agents:cards') },
  BM_AgentsSearch: {
    limit: 50,
    agents: true,
    run: async (p, ctx) => {
      await openAgents(p);
      ctx.flipSearch = !ctx.flipSearch;
      // "agent 01" keeps 010–019 (10 cards), "agent 1" keeps 100–199.
      const text = ctx.flipSearch ? 'agent 01' : 'agent 1';
      return p.evaluate((q) => new Promise((res) => {
        const input = document.querySelector('.agents-filters input[type="search"]');
        const before = document.querySelectorAll('.agent-card').length;
        const t0 = performance.now();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, q);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const look = () => {
          if (document.querySelectorAll('.agent-card').length !== before) res(performance.now() - t0);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }), text);
    },
  },
  BM_NumbersOpen: { limit: 300, numbers: true, run: async (p) => navigateTimed(p, '#/numbers', 'numbers:rows') },
  BM_SchedulePaint: { limit: 16, numbers: true, percentile: 100, run: (p) => schedulePaint(p) },
  BM_LocalModelsOpen: { limit: 300, models: true, run: async (p) => navigateTimed(p, '#/local-models', 'local-models:rows') },
  BM_LocalModelsProgress: { limit: 50, runs: 1, models: true, unit: 'ms longest task', run: (p) => modelsProgress(p) },
  BM_KnowledgeOpen: { limit: 300, knowledge: true, run: async (p) => navigateTimed(p, '#/knowledge', 'knowledge:rows') },
  BM_KnowledgeFilter: { limit: 50, knowledge: true, run: (p, ctx) => knowledgeFilter(p, ctx) },
  BM_DocTyping: { limit: 50, knowledge: true, percentile: 95, run: (p, ctx) => docTyping(p, ctx) },
  BM_EditorOpen: { limit: 300, agents: true, run: async (p, ctx) => navigateTimed(p, `#/agents/${ctx.agentId}`, 'editor:ready') },
  BM_EditorTyping: {
    limit: 50,
    agents: true,
    percentile: 95,
    run: async (p, ctx) => {
      await p.evaluate(() => { window.location.hash = '#/settings'; });
      await p.waitForSelector('#settings-general');
      await p.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, ctx.longAgentId);
      const area = p.locator('textarea.prompt-area');
      await area.waitFor();
      const times = await keysTimed(p, 'textarea.prompt-area');
      // Leave without saving: the guard would hold the next navigation.
      await p.locator('.save-bar').getByRole('button', { name: 'Cancel' }).click();
      return times;
    },
  },
  BM_PickerModels: {
    limit: 200,
    picker: true,
    run: async (p) => {
      const took = await pickerOpen(p);
      const rows = await p.locator('[data-testid="model-list"] .model-choice').count();
      if (rows < 300) throw new Error(`the picker lists ${rows} models, not the fake's 300`);
      return took;
    },
  },
  BM_VoiceFilter: {
    limit: 50,
    picker: true,
    run: async (p, ctx) => {
      await pickerOpen(p, true);
      ctx.flipVoices = !ctx.flipVoices;
      // "voice 01" keeps 010–019 (a list of 10), "voice 1" keeps 100–199 and more (a drop-down).
      return p.evaluate((q) => new Promise((res) => {
        const shown = () => document.querySelectorAll('[data-testid="voice-list"] .voice-row, [data-testid="voice-select"] option').length;
        const input = document.querySelector('[data-testid="voice-filter"] input[type="search"]');
        const before = shown();
        const t0 = performance.now();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, q);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const look = () => {
          if (shown() !== before) res(performance.now() - t0);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }), ctx.flipVoices ? 'voice 01' : 'voice 1');
    },
  },
};

// A fresh folder whose local LLM server is a loopback Ollama holding 100
// models (listed beside the 22 catalogue rows).
async function modelsWorld() {
  const folder = await scratchFolder('corvane-bench-models-', process.env.CORVANE_CMD_BIN);
  const models = Array.from({ length: 100 }, (_, i) => `bench-model-${String(i).padStart(3, '0')}:latest`);
  const fake = await startFake(folder.work, 'ollama', ['ollama'], { ollama: { models } });
  folder.cmd('settings_update', { patch: { language: 'en', retention_days: 0, local_llm_endpoint: fake.base } });
  return { ...folder, fake };
}

// Three downloads on the open tab, a progress event for each 4 times a
// second for 10 s; the longest task the page ran meanwhile (0 when none
// passed 50 ms).
async function modelsProgress(page) {
  await page.evaluate(() => { window.location.hash = '#/local-models'; });
  await page.waitForSelector('.model-row');
  return page.evaluate(() => new Promise((res) => {
    const ids = Array.from(document.querySelectorAll('.model-row')).slice(0, 3).map((el) => el.getAttribute('data-model'));
    let longest = 0;
    const obs = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
    obs.observe({ type: 'longtask' });
    let tick = 0;
    const total = 150_000_000;
    const timer = setInterval(() => {
      tick++;
      for (const id of ids) window.__benchEmit('local:progress', { id, state: 'downloading', downloaded_bytes: Math.min(total, tick * 3_000_000), total_bytes: total, error: null });
      if (tick >= 40) {
        clearInterval(timer);
        setTimeout(() => { obs.disconnect(); res(longest); }, 200);
      }
    }, 250);
  }));
}

// Twenty keys at the end of a text area, one at a time so each is timed on
// its own: from the key to the task after the frame that shows it.
async function keysTimed(page, selector) {
  await page.locator(selector).focus();
  await page.evaluate((sel) => {
    window.__keyTimes = [];
    const el = document.querySelector(sel);
    el.setSelectionRange(el.value.length, el.value.length);
    el.addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0));
    });
  }, selector);
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press(i % 5 === 4 ? 'Space' : 'a');
    await page.waitForFunction((n) => window.__keyTimes.length === n, i + 1);
  }
  return page.evaluate(() => window.__keyTimes);
}

// A folder holding 5,000 documents in 500 folders (50 at the top, 9 in
// each) written straight into the store as indexed, and one Markdown
// document of 100 KB made through the document command.
async function knowledgeWorld() {
  const folder = await scratchFolder('corvane-bench-knowledge-', process.env.CORVANE_CMD_BIN);
  folder.cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
  const db = join(folder.dataDir, 'corvane.sqlite');
  const now = Date.now();
  const folders = [];
  for (let i = 0; i < 50; i++) {
    folders.push(`('kf${i}', NULL, 'Folder ${String(i).padStart(2, '0')}', ${i}, ${now}, ${now})`);
    for (let j = 0; j < 9; j++) folders.push(`('kf${i}-${j}', 'kf${i}', 'Section ${i}.${j}', ${j}, ${now}, ${now})`);
  }
  const ids = folders.map((f) => f.slice(2, f.indexOf("'", 2)));
  const docs = Array.from({ length: 5000 }, (_, k) =>
    `('kd${k}', 'Doc ${String(k).padStart(4, '0')}', 'md', '', 1200, 2, 'indexed', 1, NULL, ${now}, ${now}, '${ids[k % ids.length]}', ${now})`);
  // 5,000 rows are more than one argument may hold: the statements go in on stdin.
  execFileSync('sqlite3', [db], { input: `INSERT INTO knowledge_folders(id, parent_id, name, sort, created_at, updated_at) VALUES ${folders.join(',')};
INSERT INTO documents(id, name, kind, source, size_bytes, chunk_count, status, progress, error, created_at, updated_at, folder_id, modified_at) VALUES ${docs.join(',')};` });
  const line = 'Tarife: tuns 50 lei, vopsit 120 lei, coafat 80 lei; programări luni–sâmbătă între 9 și 19.\n';
  const content = `# Prețuri\n\n${line.repeat(Math.ceil(100_000 / Buffer.byteLength(line)))}`;
  const big = folder.cmd('doc_create', { name: 'Big price list', folder_id: 'kf0', content });
  return { ...folder, bigDoc: big.id };
}

// A name search on the open page: alternately "doc 001" and "doc 002" (ten
// documents each), from the changed text to the first result row changing.
async function knowledgeFilter(page, ctx) {
  if (!(await page.locator('.knowledge-page .kn-tree').count())) {
    await page.evaluate(() => { window.location.hash = '#/knowledge'; });
    await page.waitForSelector('.kn-rows .kn-row');
  }
  ctx.flipKn = !ctx.flipKn;
  return page.evaluate((q) => new Promise((res) => {
    const input = document.querySelector('.knowledge-page .page-header input[type="search"]');
    const first = () => document.querySelector('.kn-rows .kn-row')?.textContent ?? '';
    const before = first();
    const t0 = performance.now();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, q);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const look = () => {
      if (first() !== before && document.querySelector('.kn-contents-title')?.textContent?.includes(q)) res(performance.now() - t0);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), ctx.flipKn ? 'doc 001' : 'doc 002');
}

// Twenty keys at the end of the 100 KB document, each from the key to the
// frame that shows it; then the autosave that follows, during which no task
// may pass 50 ms.
async function docTyping(page, ctx) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  await page.evaluate((id) => { window.location.hash = `#/knowledge?f=kf0&d=${id}`; }, ctx.bigDoc);
  const area = page.locator('textarea.kn-textarea');
  await area.waitFor();
  const times = await keysTimed(page, 'textarea.kn-textarea');
  await page.evaluate(() => {
    window.__longest = 0;
    window.__obs = new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration); });
    window.__obs.observe({ type: 'longtask' });
  });
  await page.waitForFunction(() => /^Saved/.test(document.querySelector('[data-testid="knowledge-editor-footer"]')?.textContent ?? ''), null, { timeout: 10_000 });
  // The reloads the save's change events cause follow within a second or so.
  await page.waitForTimeout(1500);
  const longest = await page.evaluate(() => { window.__obs.disconnect(); return window.__longest; });
  ctx.autosaveLongest = Math.max(ctx.autosaveLongest ?? 0, longest);
  return times;
}

// A folder with 20 disabled SIP trunks and 500 numbers on them.
async function numbersWorld() {
  const folder = await scratchFolder('corvane-bench-numbers-', process.env.CORVANE_CMD_BIN);
  folder.cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
  const db = join(folder.dataDir, 'corvane.sqlite');
  const now = Date.now();
  const rows = Array.from({ length: 20 }, (_, i) => `('bench${i}', 'generic', 'Trunk ${i}', 0, '{"server":"10.0.0.${i + 1}","username":"${100 + i}"}', ${now}, ${now})`);
  execFileSync('sqlite3', [db, `INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES ${rows.join(',')}`]);
  for (let i = 0; i < 500; i++) {
    folder.run(process.env.CORVANE_DEV_BIN, ['numbers', folder.dataDir, 'add-sip', `bench${i % 20}`, `+4021300${String(i).padStart(4, '0')}`, `Desk ${i}`]);
  }
  return folder;
}

// The first number's editor with the schedule grid free (24/7 off); then a
// drag from the first cell over all 168: for each cell the time from its
// pointer event to the change in the page.
async function schedulePaint(page) {
  if (!(await page.locator('[role="grid"]').count())) {
    await page.evaluate(() => { window.location.hash = '#/numbers'; });
    await page.locator('tr.number-row').first().waitFor();
    await page.locator('tr.number-row .link-button').first().click();
    await page.locator('[role="grid"]').waitFor();
    const always = page.getByRole('switch', { name: 'Answer 24/7' });
    if (await always.isChecked()) await always.click();
  }
  return page.evaluate(() => new Promise((res) => {
    const cells = Array.from(document.querySelectorAll('[role="gridcell"]'));
    const value = cells[0].getAttribute('aria-selected') !== 'true';
    const times = [];
    const fire = (el, type) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, isPrimary: true }));
    const step = (i) => {
      if (i === cells.length) {
        window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 }));
        res(times);
        return;
      }
      const el = cells[i];
      const t0 = performance.now();
      if (i === 0) fire(el, 'pointerdown');
      else {
        fire(cells[i - 1], 'pointerout');
        fire(el, 'pointerover');
      }
      const look = () => {
        if ((el.getAttribute('aria-selected') === 'true') === value) {
          times.push(performance.now() - t0);
          setTimeout(() => step(i + 1), 0);
        } else setTimeout(look, 0);
      };
      look();
    };
    step(0);
  }));
}

// The voice picker of the bench agent: from the click on "Speaks (TTS)" to
// the mark of its model list (the dialog closed first); `keep` leaves an
// open picker open.
async function pickerOpen(page, keep = false) {
  if (keep && (await page.locator('[data-testid="voice-filter"]').count())) return 0;
  if (await page.locator('[role="dialog"]').count()) {
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  }
  const took = await page.evaluate((wait) => {
    performance.clearMarks('picker:models');
    const card = Array.from(document.querySelectorAll('.engine-card')).find((b) => b.textContent.startsWith('Speaks (TTS)'));
    const t0 = performance.now();
    card.click();
    return (0, eval)(wait)('picker:models', t0);
  }, MARK_WAIT);
  if (keep) {
    await page.waitForSelector('[data-testid="voice-filter"]');
    const n = await page.locator('[data-testid="voice-select"] option').count();
    if (n < 500) throw new Error(`the picker offers ${n} voices, not the fake's 500`);
  }
  return took;
}

// A folder whose agent speaks through a fake ElevenLabs listing 300 models
// and 500 voices.
async function pickerWorld() {
  const folder = await scratchFolder('corvane-bench-picker-', process.env.CORVANE_CMD_BIN);
  const models = Array.from({ length: 300 }, (_, i) => ({ model_id: `bench_model_${String(i).padStart(3, '0')}`, name: `Bench model ${i}`, can_do_text_to_speech: true }));
  const voices = Array.from({ length: 500 }, (_, i) => ({
    voice_id: `v${String(i).padStart(3, '0')}`, name: `Voice ${String(i).padStart(3, '0')}`,
    labels: { language: ['en', 'ro', 'it', 'es'][i % 4], gender: i % 2 ? 'male' : 'female' },
  }));
  const fake = await startFake(folder.work, 'elevenlabs', ['elevenlabs'], {}, [
    { method: 'GET', path: '/v1/models', json: models },
    { method: 'GET', path: '/v2/voices', json: { voices, has_more: false, next_page_token: null, total_count: voices.length } },
  ]);
  folder.env.CORVANE_PROVIDER_BASES = JSON.stringify({ elevenlabs: fake.base });
  folder.cmd('settings_update', { patch: { language: 'en', retention_days: 0 } });
  folder.cmd('provider_set_key', { id: 'elevenlabs', key: 'bench-key-0123456789', region: null });
  const agent = JSON.parse(folder.run(process.env.CORVANE_DEV_BIN, ['agents', folder.dataDir, 'put'], JSON.stringify({
    name: 'Bench voices', language: 'en-US',
    stt: { kind: 'local', provider: 'local_whisper', model: 'whisper-large-v3-turbo', voice: null },
    llm: { kind: 'local', provider: 'local_openai', model: 'm1', voice: null },
    tts: { kind: 'cloud', provider: 'elevenlabs', model: 'bench_model_150', voice: 'v250' },
  })));
  return { ...folder, fake, agentId: agent.id };
}

async function openAgents(page) {
  if (await page.evaluate(() => window.location.hash === '#/agents' && !!document.querySelector('.agent-card'))) return;
  await page.evaluate(() => { window.location.hash = '#/agents'; });
  await page.waitForSelector('.agent-card');
}

// Installed before the page's scripts: the bridge the shell defines is
// wrapped so that `active_calls` answers 8 scripted calls and the test can
// send call events (window.__benchEmit) beside the real ones.
function scriptedBridge() {
  const calls = Array.from({ length: 8 }, (_, i) => ({
    call: { id: `BENCH00${i}`, source: 'twilio', status: 'live', started_at: Date.now() - i * 7000, from_number: `+4072100000${i}`,
      to_number: '+40311111111', agent_name: 'Ana' },
    phase: 'listening', last_caller_text: 'Hello', last_agent_text: 'Good morning',
  }));
  const handlers = new Map();
  const wrap = (b) => ({
    invoke: (cmd, args) => (cmd === 'active_calls' ? Promise.resolve(calls) : b.invoke(cmd, args)),
    listen(name, fn) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(fn);
      const stop = b.listen(name, fn);
      return () => { handlers.get(name).delete(fn); stop(); };
    },
    recordingUrl: (n) => b.recordingUrl(n),
  });
  const define = Object.defineProperty;
  Object.defineProperty = function (o, key, desc) {
    if (o === window && key === 'corvaneBridge') {
      Object.defineProperty = define;
      return define.call(this, o, key, { ...desc, value: Object.freeze(wrap(desc.value)) });
    }
    return define.call(this, o, key, desc);
  };
  window.__benchCalls = calls;
  window.__benchEmit = (name, payload) => { for (const fn of Array.from(handlers.get(name) ?? [])) fn(payload); };
}

// 8 calls, a level and a partial text for each 20 times a second for 10 s;
// the longest task the page ran meanwhile (0 when none passed 50 ms).
async function dashboardLive(page) {
  await page.evaluate(() => { window.location.hash = '#/'; });
  await page.waitForFunction(() => document.querySelectorAll('.live-card').length === 8);
  return page.evaluate(() => new Promise((res) => {
    let longest = 0;
    const obs = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
    obs.observe({ type: 'longtask' });
    let tick = 0;
    const timer = setInterval(() => {
      tick++;
      for (const { call } of window.__benchCalls) {
        window.__benchEmit('call:level', { call_id: call.id, caller: Math.abs(Math.sin(tick / 3)), agent: Math.abs(Math.cos(tick / 5)) * 0.5 });
        window.__benchEmit('call:partial', { call_id: call.id, role: tick % 40 < 20 ? 'caller' : 'agent', text: `word ${tick} of the sentence` });
      }
      if (tick >= 200) {
        clearInterval(timer);
        setTimeout(() => { obs.disconnect(); res(longest); }, 200);
      }
    }, 50);
  }));
}

// A loopback Twilio call listened to from the monitor panel: the delay it
// shows, read every 200 ms for 10 s while playing; the median.
async function monitorDelay(page, ctx) {
  const call = ctx.world.carrier(ctx.longAudio, `CA${String(++ctx.sid).padStart(32, '0')}`);
  await page.waitForSelector('.monitor-panel', { timeout: 30_000 });
  await page.locator('.monitor-panel').getByRole('button', { name: 'Listen', exact: true }).click();
  await page.mouse.move(5, 400);
  const shown = await page.evaluate(() => new Promise((res) => {
    const out = [];
    const timer = setInterval(() => {
      const m = /^Playing · (\d+) ms delay$/.exec(document.querySelector('[data-testid="monitor-status"]')?.textContent ?? '');
      if (m) out.push(Number(m[1]));
      if (out.length >= 50) { clearInterval(timer); res(out); }
    }, 200);
    setTimeout(() => { clearInterval(timer); res(out); }, 30_000);
  }));
  const live = await page.evaluate(() => window.corvaneBridge.invoke('active_calls', {}));
  for (const c of live) await page.evaluate((id) => window.corvaneBridge.invoke('call_hangup', { call_id: id }), c.call.id);
  await call.done;
  await page.waitForFunction(() => !document.querySelector('.monitor-pill'), null, { timeout: 30_000 });
  if (!shown.length) throw new Error('the monitor never showed a delay');
  shown.sort((a, b) => a - b);
  console.log(`# ${shown.length} readings, min ${shown[0]} ms, max ${shown[shown.length - 1]} ms`);
  return shown[Math.floor(shown.length / 2)];
}

// The address of the audio worklet asset, as the interface script names it.
async function workletUrl(page) {
  return page.evaluate(async () => {
    const src = document.querySelector('script[type="module"][src]').getAttribute('src');
    const code = await (await fetch(src)).text();
    return code.match(/\/assets\/voice-worklets-[\w-]+\.js/)[0];
  });
}

// The fake microphone through "corvane-capture" in a 48 kHz context for
// 10 s: the frames a second the page receives (each must be 320 samples).
async function captureFrames(page, ctx) {
  const got = await page.evaluate(async (url) => {
    const ac = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    await ac.audioWorklet.addModule(url);
    const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1 } });
    const node = new AudioWorkletNode(ac, 'corvane-capture', {
      numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1, channelCountMode: 'explicit', processorOptions: { targetRate: 16000 },
    });
    ac.createMediaStreamSource(stream).connect(node);
    const mute = ac.createGain();
    mute.gain.value = 0;
    node.connect(mute);
    mute.connect(ac.destination);
    await ac.resume();
    let first = null;
    let last = null;
    let frames = 0;
    let wrong = 0;
    node.port.onmessage = (e) => {
      if (e.data.type !== 'frame') return;
      if (new Int16Array(e.data.pcm).length !== 320) wrong++;
      const now = performance.now();
      if (first === null) first = now;
      else { frames++; last = now; }
    };
    await new Promise((r) => setTimeout(r, 10_000));
    stream.getTracks().forEach((t) => t.stop());
    await ac.close();
    return { rate: (frames * 1000) / (last - first), wrong, frames };
  }, ctx.worklets ??= await workletUrl(page));
  if (got.wrong) throw new Error(`${got.wrong} of ${got.frames} frames were not 320 samples`);
  return got.rate;
}

// "clear" posted to a playing "corvane-player" until its "drained" comes back.
async function playerClear(page, ctx) {
  return page.evaluate(async (url) => {
    if (!window.__benchPlayer) {
      const ac = new AudioContext({ latencyHint: 'interactive' });
      await ac.audioWorklet.addModule(url);
      const node = new AudioWorkletNode(ac, 'corvane-player', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { sourceRate: 16000 },
      });
      node.connect(ac.destination);
      await ac.resume();
      window.__benchPlayer = node;
    }
    const node = window.__benchPlayer;
    const next = (type) => new Promise((r) => { node.port.onmessage = (e) => { if (e.data.type === type) r(e.data); }; });
    const pcm = new Int16Array(32000);
    for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(8000 * Math.sin((2 * Math.PI * 300 * i) / 16000));
    const playing = next('playing');
    node.port.postMessage({ type: 'pcm', data: pcm.buffer }, [pcm.buffer]);
    await playing;
    await new Promise((r) => setTimeout(r, 200));
    const drained = next('drained');
    const t0 = performance.now();
    node.port.postMessage({ type: 'clear' });
    const d = await drained;
    if (!d.cleared) throw new Error('drained without cleared');
    return performance.now() - t0;
  }, ctx.worklets ??= await workletUrl(page));
}

// 1 s of 48 kHz audio through the capture processor's resampler, run in the
// page on the worklet asset itself (loaded under a stand-in worklet scope).
async function resampleSecond(page, ctx) {
  return page.evaluate(async (url) => {
    if (!window.__benchProcessors) {
      const found = {};
      window.AudioWorkletProcessor = class { constructor() { this.port = { postMessage() {}, onmessage: null }; } };
      window.registerProcessor = (name, ctor) => { found[name] = ctor; };
      window.sampleRate = 48000;
      window.currentTime = 0;
      await import(url);
      window.__benchProcessors = found;
    }
    const Capture = window.__benchProcessors['corvane-capture'];
    const p = new Capture({ processorOptions: { targetRate: 16000 } });
    const quanta = [];
    for (let q = 0; q < 375; q++) {
      const x = new Float32Array(128);
      for (let i = 0; i < 128; i++) x[i] = 0.4 * Math.sin((2 * Math.PI * 440 * (q * 128 + i)) / 48000);
      quanta.push(x);
    }
    const out = [[new Float32Array(128)]];
    const t0 = performance.now();
    for (const x of quanta) p.process([[x]], out);
    return performance.now() - t0;
  }, ctx.worklets ??= await workletUrl(page));
}

async function setView(page, view) {
  await page.evaluate((v) => localStorage.setItem('corvane.calls.view', v), view);
}
async function openCalls(page) {
  await page.evaluate(() => { window.location.hash = '#/settings'; });
  await page.waitForSelector('#settings-general');
  await page.evaluate(() => { window.location.hash = '#/calls'; });
  await page.waitForSelector('.calls-table tbody tr');
}

const names = Object.keys(CASES).filter((n) => filter.test(n));
if (list) {
  for (const n of names) console.log(n);
  process.exit(0);
}

const { chromium } = createRequire(join(resolve(process.env.CORVANE_E2E_MODULES), 'package.json'))('playwright-core');
const seeded = names.filter((n) => !CASES[n].plain && !CASES[n].twilio && !CASES[n].agents && !CASES[n].picker && !CASES[n].audio && !CASES[n].numbers && !CASES[n].models && !CASES[n].knowledge);
const knowledgeCases = names.filter((n) => CASES[n].knowledge);
const modelCases = names.filter((n) => CASES[n].models);
const pickerCases = names.filter((n) => CASES[n].picker);
const audioCases = names.filter((n) => CASES[n].audio);
const agentCases = names.filter((n) => CASES[n].agents);
const numberCases = names.filter((n) => CASES[n].numbers);
const plain = names.filter((n) => CASES[n].plain);
const twilio = names.filter((n) => CASES[n].twilio);
let missed = 0;

async function measure(page, group, ctx) {
  for (const name of group) {
    const c = CASES[name];
    const runs = c.runs ?? RUNS;
    const times = [];
    if (runs > 1) await c.run(page, ctx); // warm-up
    if (traceDir) {
      mkdirSync(traceDir, { recursive: true });
      await page.context().browser().startTracing(page, { path: join(traceDir, `${name}.json`), screenshots: false });
    }
    // A run gives one time, or (typing) one per key.
    for (let i = 0; i < runs; i++) times.push(...[await c.run(page, ctx)].flat());
    if (traceDir) await page.context().browser().stopTracing();
    times.sort((a, b) => a - b);
    const n = times.length;
    const figure = c.percentile
      ? times[Math.min(n - 1, Math.ceil((c.percentile / 100) * n) - 1)]
      : n % 2 ? times[(n - 1) / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    const ok = c.within ? Math.abs(figure - c.within[0]) <= c.within[1] : figure < c.limit;
    if (!ok) missed++;
    const what = c.percentile ? `p${c.percentile} of ${n}; ` : '';
    const spread = n > 1 ? `min ${times[0].toFixed(1)}, max ${times[n - 1].toFixed(1)}; ` : '';
    console.log(`${name.padEnd(24)} ${figure.toFixed(1).padStart(8)} ${c.unit ?? 'ms'}  (${what}${spread}${c.within ? `aim ${c.within[0]} ± ${c.within[1]}` : `aim < ${c.limit}`}${ok ? '' : ', MISSED'})`);
  }
}

async function openPage(browser, url, init) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  if (init) await page.addInitScript(init);
  await page.goto(url);
  await page.waitForSelector('.page h1');
  return page;
}

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: [...FLAGS, '--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  headless: true,
});
try {
  if (seeded.length || plain.length || agentCases.length || audioCases.length) {
    const own = !process.env.CORVANE_BENCH_DIR;
    const dataDir = process.env.CORVANE_BENCH_DIR || mkdtempSync(join(tmpdir(), 'corvane-bench-ui-'));
    const env = headlessEnv(dataDir);
    const run = (bin, a, input) => execFileSync(bin, a, { env, encoding: 'utf8', input, maxBuffer: 1 << 28 });
    if (own && seeded.length) {
      run(process.env.CORVANE_DEV_BIN, ['seed-calls', dataDir, '100000']);
      for (const agent of run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'list']).trim().split('\n').map((l) => JSON.parse(l))) {
        run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'put', agent.id], run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'get', agent.id]));
      }
    }
    run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'settings_update', JSON.stringify({ patch: { language: 'en', retention_days: 0 } })]);
    const first = JSON.parse(run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'call_list', JSON.stringify({ filter: { page: 1, page_size: 25 } })]));
    const ctx = { callId: first.items.find((c) => c.status !== 'live')?.id ?? first.items[0]?.id };
    // The agent with the most calls since the start (the statistics and run-history cases).
    if (seeded.some((n) => n === 'BM_StatsChart' || n === 'BM_AfterCallHistory')) {
      const totals = run(process.env.CORVANE_DEV_BIN, ['agents', dataDir, 'list']).trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
        .map((a) => [a.id, JSON.parse(run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'agent_stats', JSON.stringify({ agent_id: a.id, period: 'all' })])).totals.total]);
      totals.sort((x, y) => y[1] - x[1]);
      ctx.busiestAgent = totals[0][0];
    }
    const dev = (a, input) => run(process.env.CORVANE_DEV_BIN, a, input);
    const listAgents = () => dev(['agents', dataDir, 'list']).trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
    if (agentCases.length) {
      // 200 agents named "Bench agent 000" … (the folder's own agents count).
      const blank = JSON.parse(run(process.env.CORVANE_CMD_BIN, ['--data-dir', dataDir, 'agent_blank', JSON.stringify({ name: null })]));
      let agents = listAgents();
      for (let i = agents.length; i < 200; i++) {
        const n = String(i).padStart(3, '0');
        dev(['agents', dataDir, 'put'], JSON.stringify({ ...blank, name: `Bench agent ${n}`, description: `Desk ${n}` }));
      }
      agents = listAgents();
      ctx.agentId = agents[0].id;
      let long = agents.find((a) => (a.prompt ?? '').length >= 20000);
      if (!long) {
        const line = 'Răspunde politicos, pe scurt, și întreabă ce dorește clientul înainte să propui ceva. ';
        const prompt = line.repeat(Math.ceil(20000 / line.length)).slice(0, 20000);
        long = JSON.parse(dev(['agents', dataDir, 'put', agents[1].id], JSON.stringify({ ...blank, name: agents[1].name, prompt })));
      }
      ctx.longAgentId = long.id;
    }
    const { child, address } = startHeadless(process.env.CORVANE_BIN, env);
    try {
      const url = await address;
      if (seeded.length) await measure(await openPage(browser, url), seeded, ctx);
      if (plain.length) await measure(await openPage(browser, url, scriptedBridge), plain, ctx);
      if (agentCases.length) await measure(await openPage(browser, url), agentCases, ctx);
      if (audioCases.length) await measure(await openPage(browser, url), audioCases, ctx);
    } finally {
      child.kill('SIGTERM');
      if (own) rmSync(dataDir, { recursive: true, force: true });
    }
  }
  if (knowledgeCases.length) {
    const world = await knowledgeWorld();
    const { child, address } = startHeadless(process.env.CORVANE_BIN, world.env);
    try {
      const ctx = { bigDoc: world.bigDoc };
      await measure(await openPage(browser, await address), knowledgeCases, ctx);
      if (ctx.autosaveLongest !== undefined) {
        const ok = ctx.autosaveLongest <= 50;
        if (!ok) missed++;
        console.log(`${'  autosave longest task'.padEnd(24)} ${ctx.autosaveLongest.toFixed(1).padStart(8)} ms  (aim ≤ 50${ok ? '' : ', MISSED'})`);
      }
    } finally {
      child.kill('SIGTERM');
      rmSync(world.work, { recursive: true, force: true });
    }
  }
  if (numberCases.length) {
    const world = await numbersWorld();
    const { child, address } = startHeadless(process.env.CORVANE_BIN, world.env);
    try {
      await measure(await openPage(browser, await address), numberCases, {});
    } finally {
      child.kill('SIGTERM');
      rmSync(world.work, { recursive: true, force: true });
    }
  }
  if (modelCases.length) {
    const world = await modelsWorld();
    const { child, address } = startHeadless(process.env.CORVANE_BIN, world.env);
    try {
      await measure(await openPage(browser, await address, scriptedBridge), modelCases, {});
    } finally {
      child.kill('SIGTERM');
      world.fake.proc.kill('SIGTERM');
      rmSync(world.work, { recursive: true, force: true });
    }
  }
  if (pickerCases.length) {
    const world = await pickerWorld();
    const { child, address } = startHeadless(process.env.CORVANE_BIN, world.env);
    try {
      const page = await openPage(browser, await address);
      await page.evaluate((id) => { window.location.hash = `#/agents/${id}`; }, world.agentId);
      await page.waitForSelector('[data-testid="engine-strip"]');
      await measure(page, pickerCases, {});
    } finally {
      child.kill('SIGTERM');
      world.fake.proc.kill('SIGTERM');
      rmSync(world.work, { recursive: true, force: true });
    }
  }
  if (twilio.length) {
    const world = await twilioWorld({
      corvaneBin: process.env.CORVANE_BIN, cmdBin: process.env.CORVANE_CMD_BIN, devBin: process.env.CORVANE_DEV_BIN, prefix: 'corvane-bench-monitor-',
    });
    try {
      const page = await openPage(browser, await world.address);
      await world.saveKeys(page);
      const longAudio = withSilence(join(process.env.CORVANE_AUDIO_FIXTURES, 'caller_question_ro.wav'), 30, join(world.work, 'long.wav'));
      await measure(page, twilio, { world, longAudio, sid: 0 });
    } finally {
      world.stop();
      rmSync(world.work, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
process.exit(missed ? 1 : 0);
