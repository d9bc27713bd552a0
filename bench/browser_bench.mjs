// Loads large documents (the CommonMark spec repeated) into the real viewer in
// headless Chromium and reports, per size: the time to the article (the parsed
// document), to the outline (every heading has its row), to a quiet page (no
// task for a second), the longest task, and the longest wait of a request
// from outside (an evaluate round trip) and the longest wait of a key press
// (Shift, from its time stamp to its handling, by the page's event timing)
// while the page builds. Then, on the
// spec page itself, the longest task of a theme switch, a zoom step, a search
// that marks every "e" and the closing of the find bar. Run by hand:
//
//   QUOREL_BIN=build/ci/quorel node bench/browser_bench.mjs [sizes in KB...]
//
// Without sizes: 100, 1000 and 10000.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launchBrowser, startViewer } from '../tests/browser/harness.mjs';
import { seedHighlight } from '../tests/browser/page-libraries.mjs';

const require = createRequire(import.meta.url);
const SPEC = readFileSync(require.resolve('commonmark-spec/spec.txt'), 'utf8');

function documentOf(kb) {
  const want = kb * 1024;
  let text = '';
  while (text.length < want) text += SPEC + '\n\n';
  return text.slice(0, want);
}

// Long tasks and event delays, collected from the first script on.
const PROBE = `
  window.__benchLongest = 0;
  window.__benchTasks = 0;
  window.__benchLastTask = 0;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__benchTasks++;
        window.__benchLongest = Math.max(window.__benchLongest, e.duration);
        window.__benchLastTask = Math.max(window.__benchLastTask, e.startTime + e.duration);
      }
    }).observe({ type: 'longtask', buffered: true });
  } catch (e) {}
  window.__benchKeyDelay = 0;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === 'keydown') window.__benchKeyDelay = Math.max(window.__benchKeyDelay, e.processingStart - e.startTime);
      }
    }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  } catch (e) {}
`;

async function measure(browser, kb) {
  const viewer = await startViewer({ markdown: documentOf(kb) });
  seedHighlight(viewer);
  const page = await browser.newPage();
  try {
    await page.addInitScript(PROBE);
    const t0 = Date.now();
    await page.goto(viewer.url, { waitUntil: 'commit', timeout: 0 });
    // While the page builds, how long a request from outside waits for the page.
    let probing = true, answerDelay = 0;
    const probes = (async () => {
      while (probing) {
        const t = Date.now();
        await page.evaluate(() => 0).catch(() => {});
        answerDelay = Math.max(answerDelay, Date.now() - t);
        await page.keyboard.press('Shift').catch(() => {});
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    await page.waitForLoadState('domcontentloaded', { timeout: 0 });
    const article = await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd);
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll('#__md_toc_inner .__md_toc_row').length;
      const heads = document.querySelectorAll('body > h1, body > h2, body > h3, body > h4, body > h5, body > h6').length;
      if (rows && rows >= heads && !window.__benchOutline) window.__benchOutline = performance.now();
      return !!window.__benchOutline;
    }, null, { timeout: 0, polling: 100 });
    // Quiet: a second without a long task.
    await page.waitForFunction(() => performance.now() - Math.max(window.__benchLastTask, window.__benchOutline) > 1000,
      null, { timeout: 0, polling: 200 });
    probing = false;
    await probes;
    const r = await page.evaluate(() => ({
      outline: window.__benchOutline,
      quiet: Math.max(window.__benchLastTask, window.__benchOutline),
      longest: window.__benchLongest,
      keyDelay: window.__benchKeyDelay,
      tasks: window.__benchTasks,
      headings: document.querySelectorAll('h1, h2, h3, h4, h5, h6').length,
      blocks: document.querySelectorAll('pre > code').length,
    }));
    return { kb, wall: Date.now() - t0, article, answerDelay, ...r };
  } finally {
    await page.close();
    await viewer.stop();
  }
}

// The longest task from an action until the page is quiet (a second without a long task).
async function actions(browser) {
  const viewer = await startViewer({ markdown: SPEC });
  seedHighlight(viewer);
  const page = await browser.newPage();
  try {
    await page.addInitScript(PROBE + 'window.__benchAll = []; try { new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__benchAll.push([e.startTime, e.duration]); }).observe({ type: "longtask" }); } catch (e) {}');
    await page.goto(viewer.url, { waitUntil: 'load', timeout: 0 });
    await page.waitForFunction(() => window.__highlightInitialized === true, null, { timeout: 0 });
    const quiet = () => page.waitForFunction(() => performance.now() - window.__benchLastTask > 1000, null, { timeout: 0, polling: 200 });
    const out = [];
    const act = async (name, fn) => {
      await quiet();
      const t = await page.evaluate(() => performance.now());
      await fn();
      await quiet();
      const longest = await page.evaluate((t) => Math.max(0, ...window.__benchAll.filter((e) => e[0] + e[1] >= t).map((e) => e[1])), t);
      out.push(`${name} ${Math.round(longest)} ms`);
    };
    await act('theme', () => page.evaluate(() => window.__toggleTheme()));
    await act('theme back', () => page.evaluate(() => window.__toggleTheme()));
    await act('zoom in', () => page.evaluate(() => window.__mdZoomIn()));
    await act('zoom out', () => page.evaluate(() => window.__mdZoomOut()));
    await page.keyboard.press('Control+f');
    await page.locator('#__md_find_input').waitFor({ state: 'visible' });
    await act('find "e"', async () => {
      await page.fill('#__md_find_input', 'e');
      await page.press('#__md_find_input', 'Enter');
    });
    const marks = await page.evaluate(() => document.querySelectorAll('mark.__md_find').length);
    await act(`close find (${marks} marks)`, () => page.press('#__md_find_input', 'Escape'));
    return out;
  } finally {
    await page.close();
    await viewer.stop();
  }
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const browser = await launchBrowser();
const rows = [];
try {
  for (const kb of sizes.length ? sizes : [100, 1000, 10000]) {
    const r = await measure(browser, kb);
    rows.push(r);
    const ms = (v) => `${Math.round(v)} ms`.padStart(9);
    console.log(`${String(kb).padStart(6)} KB  article ${ms(r.article)}  outline ${ms(r.outline)}  quiet ${ms(r.quiet)}` +
      `  longest task ${ms(r.longest)} (${r.tasks} long)  answer within ${ms(r.answerDelay)}  key within ${ms(r.keyDelay)}` +
      `  [${r.headings} headings, ${r.blocks} code blocks]`);
  }
  console.log(`spec page (${Math.round(SPEC.length / 1024)} KB), longest task of: ${(await actions(browser)).join(', ')}`);
} finally {
  await browser.close();
}
for (let i = 1; i < rows.length; i++) {
  const a = rows[i - 1], b = rows[i];
  const f = (k) => (b[k] / Math.max(1, a[k])).toFixed(1);
  console.log(`${a.kb} KB -> ${b.kb} KB (x${(b.kb / a.kb).toFixed(0)}): article x${f('article')}, outline x${f('outline')}, quiet x${f('quiet')}`);
}
