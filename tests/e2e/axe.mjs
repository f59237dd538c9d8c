// axe-core in a page of the browser tests: its violations, each with a line
// naming the rule, its impact and the first nodes.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

// axe-core's source from the folder holding node_modules.
export function axeSource(modulesDir) {
  return readFileSync(createRequire(join(resolve(modulesDir), 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
}

// The violations on the page as it is now (inside `selector` when given),
// after the fonts and two quiet frames (a loader's answer may still be on
// its way).
export async function axeViolations(page, source, name, selector = null) {
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  const violations = await page.evaluate(async (sel) => {
    const r = await window.axe.run(sel ? document.querySelector(sel) : document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`) }));
  }, selector);
  return violations.map((v) => ({ ...v, line: `${name}: ${v.id} (${v.impact}) ×${v.nodes.length}: ${v.nodes.slice(0, 3).join(' | ')}` }));
}

// The serious and critical violations on the page as it is, in the light
// and the dark theme (the page's own theme is put back after).
export async function seriousInBothThemes(page, source, name) {
  const found = [];
  const was = await page.evaluate(() => document.documentElement.dataset.theme);
  try {
    for (const theme of ['light', 'dark']) {
      // the colours as the theme has them once its transitions are over
      await page.evaluate(async (t) => {
        document.documentElement.dataset.theme = t;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
      }, theme);
      for (const v of await axeViolations(page, source, `${name}-${theme}`)) {
        if (v.impact === 'serious' || v.impact === 'critical') found.push(v.line);
      }
    }
  } finally {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, was);
  }
  return found;
}
