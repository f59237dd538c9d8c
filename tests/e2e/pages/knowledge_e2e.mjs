// The knowledge page in a real browser against `corvane --headless` on a
// fresh data folder (interface language en) with one agent stored by
// corvane-dev: folders, the Markdown editor with autosave and versions, its
// formatting (the stored text after each action and after undo) and Ctrl+B,
// uploads through the scripted file chooser (CORVANE_DIALOG_SCRIPT), agent
// access from the details dialog, the trash, and the search test with the
// fake OpenAI embeddings.
//   node knowledge_e2e.mjs <corvane> <corvane-cmd> <corvane-dev> <folder holding node_modules> <screens folder>
import { rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { CHROMIUM, FLAGS, check, noticeShown, pageCheck, results, scratchFolder, setScreensDir, startHeadless } from '../harness.mjs';
import { startFake } from '../twilio_world.mjs';

const [corvaneBin, cmdBin, devBin, modulesDir, screens] = process.argv.slice(2);
const { chromium } = createRequire(join(resolve(modulesDir), 'package.json'))('playwright-core');
setScreensDir(screens);

const { work, dataDir, env, run, cmd } = await scratchFolder('corvane-knowledge-e2e-', cmdBin);
const blank = cmd('agent_blank');
const stored = JSON.parse(run(devBin, ['agents', dataDir, 'put'], JSON.stringify({ ...blank, name: 'Recepție' })));
const agentId = stored.id;

// The four files the scripted chooser hands over: two accepted, two not.
const files = ['orar.txt', 'preturi.md', 'setup.exe', 'date.bin'].map((n) => join(work, n));
writeFileSync(files[0], 'Luni–Vineri 9–18, sâmbătă 10–14.\n');
writeFileSync(files[1], '# Prețuri\n\nTuns: 50 lei.\n');
writeFileSync(files[2], 'MZ');
writeFileSync(files[3], Buffer.from([0, 1, 2]));
const dialogScript = join(work, 'dialogs.txt');
writeFileSync(dialogScript, `${JSON.stringify(files)}\n`);
env.CORVANE_DIALOG_SCRIPT = dialogScript;
cmd('settings_update', { patch: { language: 'en' } });
// Embeddings for the search test, used once an OpenAI key is stored.
const openai = await startFake(work, 'openai', ['openai'], {});
env.CORVANE_PROVIDER_BASES = JSON.stringify({ openai: openai.base });

const { child, address } = startHeadless(corvaneBin, env);
let browser;
try {
  const url = await address;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.corvaneBridge !== undefined && document.documentElement.lang === 'en');

  const go = async (hash, ready) => {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.waitForSelector(ready);
  };
  const openKnowledge = () => go('#/knowledge', '.kn-tree');
  const english = async () => {
    await page.evaluate(() => window.corvaneBridge.invoke('settings_update', { patch: { language: 'en' } }));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'en');
  };
  const tree = () => JSON.parse(run(cmdBin, ['--data-dir', dataDir, 'knowledge_tree', '{}']));
  let folderId;
  let docId;

  await check('an empty knowledge base; "New folder" → "Prețuri"', async () => {
    await openKnowledge();
    await page.getByText('No documents yet').waitFor();
    assert.equal(await page.locator('.page h1').innerText(), 'Knowledge');
    await page.getByRole('button', { name: 'New folder', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Folder name').fill('Prețuri');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await noticeShown(page, 'Folder “Prețuri” was created.');
    folderId = tree().folders.find((f) => f.name === 'Prețuri').id;
  });

  await check('"New document" in the empty folder opens the editor; typing autosaves; doc_content has the text', async () => {
    await page.locator('.kn-tree-name', { hasText: 'Prețuri' }).click();
    await page.getByText('This folder is empty').waitFor();
    await page.locator('.empty-state').getByRole('button', { name: 'New document' }).click();
    const area = page.locator('textarea.kn-textarea');
    await area.waitFor();
    assert.equal(await area.inputValue(), '# New document\n\n');
    docId = await page.evaluate(() => new URLSearchParams(location.hash.split('?')[1]).get('d'));
    await area.press('End');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Program: luni–vineri 9–18.');
    await page.getByText('Unsaved changes').waitFor();
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('[data-testid="knowledge-editor-footer"]')?.textContent ?? ''));
    const content = JSON.parse(run(cmdBin, ['--data-dir', dataDir, 'doc_content', JSON.stringify({ id: docId })]));
    assert.equal(content.text, '# New document\n\nProgram: luni–vineri 9–18.');
  });

  await check('Ctrl+S keeps a version; restoring the older one', async () => {
    const area = page.locator('textarea.kn-textarea');
    await area.press('Control+s');
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('[data-testid="knowledge-editor-footer"]')?.textContent ?? ''));
    await page.keyboard.type(' Sâmbătă 10–14.');
    await area.press('Control+s');
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('[data-testid="knowledge-editor-footer"]')?.textContent ?? ''));
    await page.locator('.kn-editor-head .menu-trigger').click();
    await page.getByRole('menuitem', { name: 'Version history' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('.kn-version').nth(1).waitFor();
    await dialog.locator('.kn-version').nth(1).click();
    await dialog.getByRole('button', { name: 'Restore this version' }).click();
    await page.getByRole('dialog').filter({ hasText: 'Restore this version?' }).getByRole('button', { name: 'Restore', exact: true }).click();
    await noticeShown(page, 'The version was restored. The previous one is still in the history.');
    await page.waitForFunction(() => document.querySelector('textarea.kn-textarea')?.value === '# New document\n\nProgram: luni–vineri 9–18.');
  });

  // Each formatting action on "open" in one line: what the text area shows
  // and selects, what autosave stores, and what undo brings back (stored too).
  const LINE = 'We open at nine on weekdays.';
  const OPEN = [3, 7];
  const FORMATS = [
    ['H1', '# We open at nine on weekdays.', [0, 30]],
    ['H2', '## We open at nine on weekdays.', [0, 31]],
    ['H3', '### We open at nine on weekdays.', [0, 32]],
    ['Bold', 'We **open** at nine on weekdays.', [5, 9]],
    ['Italic', 'We *open* at nine on weekdays.', [4, 8]],
    ['Bulleted list', '- We open at nine on weekdays.', [0, 30]],
    ['Numbered list', '1. We open at nine on weekdays.', [0, 31]],
    ['Link', 'We [open](https://) at nine on weekdays.', [10, 18]],
    ['Table', 'We \n\n| Column | Column |\n| --- | --- |\n| Text | Text |\n at nine on weekdays.', [7, 7]],
    ['Code', 'We `open` at nine on weekdays.', [4, 8]],
  ];
  let lineDoc;
  const footerSaved = () => page.waitForFunction(() => /^Saved/.test(document.querySelector('[data-testid="knowledge-editor-footer"]')?.textContent ?? ''));
  // The text the program has stored once autosave has run: the wanted one
  // within 15 s (a save of anything else fails naming it), the footer back
  // at "Saved".
  const storedAs = async (wanted) => {
    const end = Date.now() + 15_000;
    let text;
    for (;;) {
      text = JSON.parse(run(cmdBin, ['--data-dir', dataDir, 'doc_content', JSON.stringify({ id: lineDoc })])).text;
      if (text === wanted || Date.now() >= end) break;
      await new Promise((done) => setTimeout(done, 100));
    }
    await footerSaved();
    return text;
  };
  const openLine = async () => {
    await go(`#/knowledge?d=${lineDoc}`, 'textarea.kn-textarea');
    const area = page.locator('textarea.kn-textarea');
    await page.waitForFunction((t) => document.querySelector('textarea.kn-textarea')?.value === t, LINE);
    return area;
  };
  const selectOpen = (area) => area.evaluate((el, [a, b]) => { el.focus(); el.setSelectionRange(a, b); }, OPEN);
  const selection = (area) => area.evaluate((el) => [el.selectionStart, el.selectionEnd]);

  await check('every formatting button on a selected word changes the text once; autosave stores that, undo brings the line back and it is stored', async () => {
    lineDoc = (await page.evaluate((t) => window.corvaneBridge.invoke('doc_create', { name: 'Hours', folder_id: null, content: t }), LINE)).id;
    const area = await openLine();
    const wrong = [];
    for (const [button, expected, selected] of FORMATS) {
      await selectOpen(area);
      await page.locator('.kn-toolbar').getByRole('button', { name: button, exact: true }).click();
      const shown = await area.inputValue();
      const sel = await selection(area);
      const stored = await storedAs(expected);
      if (shown !== expected || stored !== expected || sel.join() !== selected.join()) wrong.push(`${button}: shown ${JSON.stringify(shown)} selecting ${sel}, stored ${JSON.stringify(stored)}`);
      await area.press('Control+z');
      const undone = await area.inputValue();
      const storedUndone = await storedAs(LINE);
      if (undone !== LINE || storedUndone !== LINE) wrong.push(`${button} undone: shown ${JSON.stringify(undone)}, stored ${JSON.stringify(storedUndone)}`);
    }
    console.log(`# formatting "open" in one line: ${FORMATS.length - new Set(wrong.map((w) => w.split(/[: ]/)[0])).size} of ${FORMATS.length} actions change the text once, as shown and stored`);
    assert.deepEqual(wrong, []);
  });

  await check('Ctrl+B in the text at 1280 and 640 bolds the word once and leaves the side bar alone; the next letter typed goes into the text', async () => {
    try {
      for (const [width, height] of [[1280, 800], [640, 400]]) {
        await page.setViewportSize({ width, height });
        const area = await openLine();
        const collapsed = await page.evaluate(() => [document.querySelector('.sidebar')?.className, localStorage.getItem('corvane.sidebar.collapsed')]);
        await selectOpen(area);
        await area.press('Control+b');
        const after = await page.evaluate(() => [document.querySelector('.sidebar')?.className, localStorage.getItem('corvane.sidebar.collapsed')]);
        assert.deepEqual(after, collapsed, `${width}: the side bar changed`);
        assert.equal(await page.evaluate(() => document.querySelector('.sidebar.over') === null), true, `${width}: the side bar opened over the page`);
        assert.equal(await area.inputValue(), 'We **open** at nine on weekdays.', `${width}`);
        assert.deepEqual(await selection(area), [5, 9], `${width}`);
        // Typed over the selected word: the letter replaces it, in the text.
        await page.keyboard.type('O');
        assert.equal(await area.inputValue(), 'We **O** at nine on weekdays.', `${width}`);
        assert.equal(await storedAs('We **O** at nine on weekdays.'), 'We **O** at nine on weekdays.', `${width}`);
        await area.fill(LINE);
        assert.equal(await storedAs(LINE), LINE, `${width}`);
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  await check('pageCheck: the editor', async () => {
    await pageCheck(page, 'knowledge-editor', async (p) => {
      await p.locator('textarea.kn-textarea').waitFor();
    });
    await english();
  });

  await check('"Upload files" with four paths: two skipped, two added to “Prețuri”', async () => {
    await go(`#/knowledge?f=${folderId}`, '.kn-rows');
    await page.getByRole('button', { name: 'Add' }).click();
    await page.getByRole('menuitem', { name: /Upload files/ }).click();
    await noticeShown(page, '2 files skipped: only PDF, DOCX, TXT, CSV and Markdown are accepted.');
    await noticeShown(page, '2 documents added to “Prețuri”. Indexing runs locally.');
    await page.waitForFunction(() => document.querySelectorAll('.kn-rows .kn-row').length === 3);
  });

  await check('"Details & access": ticking the agent stores one allow rule; the agent editor searches 3 documents', async () => {
    await page.locator('.kn-contents-head .menu-trigger').click();
    await page.getByRole('menuitem', { name: 'Details & access' }).click();
    const dialog = page.getByRole('dialog');
    // The tick is the core's answer: the box turns on once agent_set_knowledge
    // has stored the rule, not at the click.
    await dialog.getByRole('checkbox', { name: 'Recepție' }).click();
    await page.waitForFunction(() => {
      const box = document.querySelector('[role="dialog"] input[type="checkbox"][aria-label="Recepție"]');
      return box && (box.checked || box.getAttribute('aria-checked') === 'true');
    });
    await page.waitForFunction(() => !document.querySelector('[role="dialog"] .kn-access-row .spinner'));
    const agent = JSON.parse(run(cmdBin, ['--data-dir', dataDir, 'agent_get', JSON.stringify({ id: agentId })]));
    assert.deepEqual(agent.knowledge_access, [{ kind: 'folder', node_id: folderId, allow: true }]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await go(`#/agents/${agentId}`, '[data-testid="knowledge-panel"]');
    await page.locator('[data-testid="knowledge-panel"]').getByText('Searches 3 documents.').waitFor();
  });

  await check('pageCheck: the rows, the search results and the details dialog', async () => {
    await pageCheck(page, 'knowledge-rows', async (p, lang) => {
      await go(`#/knowledge?f=${folderId}`, '.kn-rows');
      const h1 = await p.locator('.page h1').innerText();
      if (lang === 'ro') assert.equal(h1, 'Cunoștințe');
      if (lang === 'en') assert.equal(h1, 'Knowledge');
    });
    await pageCheck(page, 'knowledge-search', async (p) => {
      await go('#/knowledge', '.kn-tree');
      await p.locator('.page-header input[type="search"]').fill('pre');
      await p.waitForSelector('.kn-rows .kn-row');
    });
    await pageCheck(page, 'knowledge-details', async (p) => {
      await go(`#/knowledge?f=${folderId}`, '.kn-rows');
      await p.locator('.kn-contents-head .menu-trigger').click();
      await p.locator('[role="menuitem"]').nth(1).click();
      await p.waitForSelector('[data-testid="knowledge-details"]');
    });
    await english();
  });

  await check('"Test search": the missing model says so; with embeddings, ranked chunks of the agent\'s documents or none', async () => {
    const TITLE = { ro: 'Testează căutarea', en: 'Test search', it: 'Prova la ricerca', es: 'Probar la búsqueda' };
    const openSearch = async () => {
      await go('#/knowledge', '.kn-tree');
      await page.locator('.kn-tree-foot .link-button').click();
      return page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Test search' }) });
    };
    let dialog = await openSearch();
    await dialog.getByText('What an agent finds when a caller asks').waitFor();
    const question = dialog.getByLabel('Question');
    assert.equal(await question.getAttribute('placeholder'), 'E.g. What are your opening hours on Saturday?');
    const search = dialog.getByRole('button', { name: 'Search' });
    assert.equal(await search.isDisabled(), true);
    await question.fill('   ');
    assert.equal(await search.isDisabled(), true);
    await question.fill('Ce program aveți sâmbăta?');
    await question.press('Enter');
    assert.match(await dialog.getByRole('alert').innerText(), /^There's no model for document search\./);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));

    // An OpenAI key brings the embeddings; the documents that failed for
    // the want of a model are indexed again. Through the program's bridge:
    // its own worker indexes them.
    const invoke = (c, a) => page.evaluate(([name, args]) => window.corvaneBridge.invoke(name, args), [c, a]);
    await invoke('provider_set_key', { id: 'openai', key: 'sk-test-0123456789abcdef', region: null });
    for (const d of (await invoke('knowledge_tree', {})).documents) await invoke('doc_reindex', { id: d.id });
    const end = Date.now() + 30_000;
    for (;;) {
      const docs = (await invoke('knowledge_tree', {})).documents;
      if (docs.every((d) => d.status === 'indexed')) break;
      if (Date.now() > end) throw new Error(`not indexed: ${JSON.stringify(docs.map((d) => [d.name, d.status, d.error]))}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    // A second agent without access to any document.
    run(devBin, ['agents', dataDir, 'put'], JSON.stringify({ ...cmd('agent_blank'), name: 'Fără acces' }));
    await page.reload();
    dialog = await openSearch();
    await dialog.getByLabel('Question').fill('  Ce program aveți sâmbăta?  ');
    const asked = dialog.getByLabel('Documents of');
    assert.deepEqual(await asked.locator('option').allInnerTexts(), ['all agents', 'Recepție', 'Fără acces']);
    await dialog.getByRole('button', { name: 'Search' }).click();
    await dialog.locator('.kn-hit').first().waitFor();
    const hits = await dialog.locator('.kn-hit').evaluateAll((els) => els.map((el) => ({
      source: el.querySelector('.kn-hit-source').textContent,
      score: el.querySelector('.kn-score').textContent,
      level: el.querySelector('.kn-score').className.replace(/.*kn-score-/, ''),
      text: el.querySelector('.kn-hit-text').textContent,
    })));
    const names = new Set(tree().documents.map((d) => d.name));
    assert.ok(hits.length >= 1 && hits.length <= 5, JSON.stringify(hits));
    for (const h of hits) {
      // the document's place and name, its heading when it has one, and the chunk's number
      assert.match(h.source, / · #\d+$/);
      assert.ok([...names].some((n) => h.source.includes(n)), h.source);
      assert.match(h.score, /^[01]\.\d\d$/);
      const n = Number(h.score);
      assert.equal(h.level, n >= 0.75 ? 'high' : n >= 0.5 ? 'medium' : 'low');
      assert.ok(h.text.length > 0);
    }
    await asked.selectOption({ label: 'Recepție' });
    await dialog.getByRole('button', { name: 'Search' }).click();
    await dialog.locator('.kn-hit').first().waitFor();
    await asked.selectOption({ label: 'Fără acces' });
    await dialog.getByRole('button', { name: 'Search' }).click();
    await dialog.getByText('No relevant chunks. Try different wording or add documents.').waitFor();
    assert.equal(await dialog.locator('.kn-hit').count(), 0);
    await pageCheck(page, 'knowledge-test-search', async (p, lang) => {
      await go('#/knowledge', '.kn-tree');
      await p.locator('.kn-tree-foot .link-button').click();
      const d = p.getByRole('dialog');
      assert.equal(await d.locator('h2').first().innerText(), TITLE[lang]);
      await d.locator('input').first().fill('Tuns');
      await d.locator('button[type="submit"]').click();
      await d.locator('.kn-hit').first().waitFor();
    });
    await english();
  });

  await check('a document to Trash, restored, then Trash emptied', async () => {
    await go(`#/knowledge?f=${folderId}`, '.kn-rows');
    const row = page.locator('.kn-row', { hasText: 'orar.txt' });
    await row.locator('.menu-trigger').click();
    await page.getByRole('menuitem', { name: 'Move to Trash' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Move to Trash' }).click();
    await noticeShown(page, '“orar.txt” moved to Trash. It can be restored for 30 days.');
    await page.locator('.kn-tree-trash .kn-tree-name').click();
    const item = page.locator('.kn-trash .kn-row', { hasText: 'orar.txt' });
    await item.waitFor();
    await item.getByRole('button', { name: 'Restore' }).click();
    await noticeShown(page, '“orar.txt” was restored to Prețuri.');
    await go(`#/knowledge?f=${folderId}`, '.kn-rows');
    await page.locator('.kn-row', { hasText: 'orar.txt' }).locator('.menu-trigger').click();
    await page.getByRole('menuitem', { name: 'Move to Trash' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Move to Trash' }).click();
    await noticeShown(page, '“orar.txt” moved to Trash. It can be restored for 30 days.');
    await page.locator('.kn-tree-trash .kn-tree-name').click();
    await page.locator('.kn-trash .kn-row').first().waitFor();
  });

  await check('pageCheck: the trash', async () => {
    await pageCheck(page, 'knowledge-trash', async () => {
      await go('#/knowledge?v=trash', '.kn-trash .kn-row');
    });
    await english();
  });

  await check('"Empty Trash" deletes for good', async () => {
    await go('#/knowledge?v=trash', '.kn-trash .kn-row');
    await page.getByRole('button', { name: 'Empty Trash' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete for good' }).click();
    await noticeShown(page, 'Deleted for good.');
    await page.getByText('Trash is empty').waitFor();
  });
  assert.deepEqual(pageErrors, []);
} finally {
  if (browser) await browser.close();
  openai.proc.kill('SIGTERM');
  // the child's own handle: once it has ended, its number may be another program's
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
