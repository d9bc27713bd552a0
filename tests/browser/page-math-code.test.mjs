// Formulas typeset with KaTeX and code blocks coloured with highlight.js, with
// their tool bars and download dialogs, in the page the real viewer serves; the
// libraries come from the test packages through the viewer's own cache routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { exportPage } from './exported-page.mjs';
import {
  seedKatex, seedHighlight, startLibraryHost, UNREACHABLE_HOSTS, openExportedWithMirror,
} from './page-libraries.mjs';

const CONFIG = { language: 'en' };

const MATH = [
  '# Math', '',
  'Inline $x^2$ and $a+b$.', '',
  '$$', '\\frac{a}{b}', '$$', '',
  'Broken $\\frac{1$ and a link $\\href{javascript:alert(1)}{click}$.', '',
].join('\n');

const LONG = 'const value = ' + '"x'.padEnd(400, 'x') + '";';
const CODE = [
  '# Code', '',
  '```js', 'function add(a, b) {', '  return a + b;', '}', '```', '',
  '```', 'plain text block', 'second line', '```', '',
  '```js', LONG, '```', '',
].join('\n');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A fresh context on the viewer's page; collects page errors and CSP reports.
async function open(viewer, { width = 1200, height = 800, clipboard = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: viewer.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text()); });
  const posted = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/_ui/settings') posted.push(JSON.parse(r.postData())); });
  return { page, context, errors, posted };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const equations = (page) => page.$$eval('x-equation', (els) => els.map((e) => ({
  type: e.getAttribute('type'),
  katex: !!e.querySelector('.katex'),
  display: !!e.querySelector('.katex-display'),
  error: !!e.querySelector('.katex-error'),
  text: e.textContent,
})));

test('formulas: typeset from the cache, inline and display, a faulty one in the error colour, no trusted commands', async () => {
  const viewer = await startViewer({ markdown: MATH, config: CONFIG });
  seedKatex(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.__katexInitialized === true);
    const eqs = await equations(page);
    assert.equal(eqs.length, 5);
    assert.deepEqual(eqs.map((e) => e.katex), [true, true, true, false, true], JSON.stringify(eqs));
    assert.deepEqual(eqs.map((e) => e.display), [false, false, true, false, false]);
    assert.equal(eqs[3].error, true, 'the unfinished fraction shows as a KaTeX error');
    assert.equal(eqs[3].text, '\\frac{1');
    // \href is a trusted command: without trust it is shown, not turned into a link.
    assert.equal(await page.$$eval('x-equation a', (a) => a.length), 0);
    assert.match(eqs[4].text, /\\href/);
    assert.equal(await page.$('#__katex_dialog'), null);
    assert.equal(await page.$eval('#__katex_css', (l) => l.getAttribute('href')), '/_static/katex.min.css');
    // The stylesheet's fonts come from the server's font route.
    const font = await page.evaluate(async () => (await fetch('/_static/katex/fonts/KaTeX_Main-Regular.woff2')).status);
    assert.equal(font, 200);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('formulas: without the library the dialog asks once; cancel keeps the TeX; a failed download offers a retry', async () => {
  const viewer = await startViewer({ markdown: MATH, config: CONFIG, env: UNREACHABLE_HOSTS });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.waitForSelector('#__katex_dialog');
    assert.equal(await page.$$eval('#__katex_dialog', (d) => d.length), 1);
    const texts = await page.$eval('#__katex_dialog', (d) => d.innerText);
    assert.match(texts, /Math formulas detected/);
    assert.match(texts, /The math engine \(KaTeX, about 300 KB\) needs a one-time download; after that it works offline\./);
    assert.equal(await page.$eval('#__katex_ok', (b) => b.textContent), 'Download and Render');
    assert.equal(await page.$eval('#__katex_cancel', (b) => b.textContent), 'Not now');
    assert.equal(await page.$eval('#__katex_progress', (p) => p.hidden), true);

    await page.click('#__katex_ok');
    await page.waitForFunction(() => document.getElementById('__katex_ok')?.textContent === 'Retry');
    // The download route answers its failure with 502.
    assert.equal(await page.$eval('#__katex_status', (s) => s.textContent), 'Server error: 502');
    assert.equal(await page.$eval('#__katex_bar', (b) => b.style.width), '0%');
    assert.equal(await page.$eval('#__katex_ok', (b) => b.disabled), false);

    await page.click('#__katex_cancel');
    assert.equal(await page.$('#__katex_dialog'), null);
    const eqs = await equations(page);
    assert.ok(eqs.every((e) => !e.katex));
    assert.equal(eqs[0].text, 'x^2');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('formulas: a download through the dialog typesets every formula without a reload, and the next load asks nothing', async () => {
  const host = await startLibraryHost();
  const viewer = await startViewer({ markdown: 'Only $a$ and $b^2$ inline.\n', config: CONFIG, env: host.env });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.click('#__katex_ok');
    await page.waitForFunction(() => document.querySelectorAll('x-equation .katex').length === 2);
    await page.waitForSelector('#__katex_dialog', { state: 'detached' });
    assert.equal(await page.evaluate(() => window.__katexInitialized), true);
    // The font task fills the fonts folder; then the status reads cached.
    await page.waitForFunction(async () => (await (await fetch('/_katex/status')).json()).cached === true, null, { polling: 200 });
    await page.reload();
    await page.waitForFunction(() => window.__katexInitialized === true);
    assert.equal(await page.$('#__katex_dialog'), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
    await host.close();
  }
});

test('formulas: a status request that hangs opens the dialog after 3 s', async () => {
  const viewer = await startViewer({ markdown: MATH, config: CONFIG });
  seedKatex(viewer);
  const { page, context } = await open(viewer);
  try {
    await page.route('**/_katex/status', () => { /* never answered */ });
    const t0 = Date.now();
    await page.goto(viewer.url);
    await page.waitForSelector('#__katex_dialog');
    const waited = Date.now() - t0;
    assert.ok(waited >= 2500, `dialog after ${waited} ms`);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

// ---- code blocks ----

const blocks = (page) => page.$$eval('pre', (pres) => pres.map((pre) => {
  const bar = pre.querySelector(':scope > .__code_toolbar');
  const code = pre.querySelector(':scope > code');
  return {
    parts: bar ? [...bar.children].map((c) => c.className.split(' ')[0]) : null,
    label: bar?.querySelector('.__hljs_lang')?.textContent ?? null,
    coloured: !!code?.querySelector('[class^="hljs-"]'),
    wrapShown: bar ? getComputedStyle(bar.querySelector('.__code_wrap')).display !== 'none' : null,
    wrapped: pre.classList.contains('__code_wrapped'),
    lineno: pre.classList.contains('__code_lineno'),
    lines: code ? code.querySelectorAll('.__code_line').length : 0,
  };
}));

test('code: coloured from the cache, tool bars with the language label, style sheet follows the theme', async () => {
  const viewer = await startViewer({ markdown: CODE, config: CONFIG });
  seedHighlight(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.__highlightInitialized === true);
    const b = await blocks(page);
    assert.equal(b.length, 3);
    assert.deepEqual(b[0].parts, ['__code_copy', '__code_wrap', '__code_lineno_btn', '__hljs_lang']);
    assert.equal(b[0].label, 'js');
    assert.equal(b[0].coloured, true);
    // A block without a language: copy and line numbers, no label, never coloured.
    assert.deepEqual(b[1].parts, ['__code_copy', '__code_wrap', '__code_lineno_btn']);
    assert.equal(b[1].coloured, false);
    assert.equal(b[0].wrapShown, false, 'a block that fits shows no wrap button');
    assert.equal(b[2].wrapShown, true, 'an overflowing block shows the wrap button');
    assert.equal(await page.$eval('#__hljs_css', (l) => l.getAttribute('href')), '/_static/highlight.min.css');
    assert.equal(await page.$('#__highlight_dialog'), null);

    await page.evaluate(() => window.__toggleTheme());
    await page.waitForFunction(() => document.getElementById('__hljs_css')?.getAttribute('href') === '/_static/highlight-dark.min.css');
    await page.waitForFunction(() => document.querySelectorAll('link[data-md-hljs]').length === 1).catch(() => {});
    assert.equal(await page.$$eval('link[data-md-hljs]', (l) => l.length), 1, 'the old sheet is gone');
    const again = await blocks(page);
    assert.equal(again[0].coloured, true);
    assert.deepEqual(again[0].parts, b[0].parts, 'the tool bar is kept, not doubled');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('code: line numbers keep the height and the copied text; wrap button per block and the defaults for all', async () => {
  const viewer = await startViewer({ markdown: CODE, config: CONFIG });
  seedHighlight(viewer);
  const { page, context, errors, posted } = await open(viewer, { clipboard: true });
  try {
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.__highlightInitialized === true);
    const pre = page.locator('pre').first();
    const source = await pre.locator('code').evaluate((c) => c.textContent);
    assert.equal(source, 'function add(a, b) {\n  return a + b;\n}\n');
    const h0 = await pre.evaluate((p) => p.getBoundingClientRect().height);
    await pre.hover();
    await pre.locator('.__code_lineno_btn').click();
    let b = await blocks(page);
    assert.equal(b[0].lineno, true);
    assert.equal(b[0].lines, 3, 'the final line break makes no fourth line');
    assert.equal(await pre.evaluate((p) => p.getBoundingClientRect().height), h0);
    assert.equal(await pre.locator('code').evaluate((c) => c.textContent), source);
    assert.deepEqual(await pre.locator('.__code_line').evaluateAll((ls) => ls.map((l) => l.getAttribute('data-ln'))), ['1', '2', '3']);
    assert.equal(await pre.locator('.__code_lineno_btn').getAttribute('title'), 'Hide line numbers');

    await pre.locator('.__code_copy').click();
    await page.waitForFunction(() => document.querySelector('pre .__code_copy').classList.contains('copied'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), source);
    await page.waitForFunction(() => !document.querySelector('pre .__code_copy').classList.contains('copied'));

    // The long block's own wrap button.
    const long = page.locator('pre').nth(2);
    await long.hover();
    await long.locator('.__code_wrap').click();
    b = await blocks(page);
    assert.equal(b[2].wrapped, true);
    assert.equal(await long.locator('.__code_wrap').getAttribute('title'), "Don't wrap lines");
    await long.locator('.__code_wrap').click();
    assert.equal((await blocks(page))[2].wrapped, false);

    // The wrap default reaches every block, the touched one too.
    await page.evaluate(() => window.__mdSetCodeDefaults(undefined, true));
    b = await blocks(page);
    assert.deepEqual(b.map((x) => x.wrapped), [true, true, true]);
    assert.deepEqual(b.map((x) => x.wrapShown), [true, true, true]);
    assert.deepEqual(b.map((x) => x.lineno), [true, false, false], 'line numbers untouched');
    assert.equal(await page.evaluate(() => localStorage.getItem('quorel-code-wrap')), '1');
    await waitUntil('the stored choice', () => posted.at(-1)?.code_wrap === true).catch(() => {});
    assert.deepEqual(posted.at(-1), { code_wrap: true });
    assert.equal(await page.evaluate(() => document.querySelector('pre').classList.contains('__code_wrap_touched')), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('code: the line-number default from the settings; a narrowed window shows the wrap button', async () => {
  const short = '```\n' + 'word '.repeat(14).trim() + '\n```\n';
  const viewer = await startViewer({ markdown: short, config: { ...CONFIG, ui: { code_lineno: true } } });
  const { page, context, errors } = await open(viewer, { width: 1200 });
  try {
    await page.goto(viewer.url);
    await page.waitForSelector('pre > .__code_toolbar');
    let b = await blocks(page);
    assert.equal(b[0].lineno, true);
    assert.equal(b[0].lines, 1);
    assert.equal(b[0].wrapShown, false);
    await page.setViewportSize({ width: 420, height: 800 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('pre .__code_wrap')).display !== 'none');
    b = await blocks(page);
    assert.equal(b[0].wrapShown, true);
    assert.equal(await page.$('#__highlight_dialog'), null, 'a block without a language asks for nothing');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('code on a long page: a far block gets its tool bar and colours when it comes near or the page is printed, keeps its height, and keeps the find marks in it', async () => {
  const parts = [];
  for (let i = 0; i < 300; i++) parts.push(`Paragraph ${i}.`, '', '```js', i === 299 ? 'var needle = 1;' : `var x${i} = ${i};`, '```', '');
  const viewer = await startViewer({ markdown: parts.join('\n'), config: { ...CONFIG, ui: { code_wrap: true } } });
  seedHighlight(viewer);
  const { page, context, errors } = await open(viewer);
  const state = (i) => page.evaluate((i) => {
    const pre = document.querySelectorAll('pre')[i];
    return {
      bar: !!pre.querySelector(':scope > .__code_toolbar'),
      coloured: !!pre.querySelector('[class^="hljs-"]'),
      marked: !!pre.querySelector('mark.__md_find'),
      wrapped: pre.classList.contains('__code_wrapped'),
      height: pre.getBoundingClientRect().height,
      page: document.documentElement.scrollHeight,
    };
  }, i);
  try {
    await page.goto(viewer.url);
    await page.waitForFunction(() => window.__highlightInitialized === true);
    await page.waitForFunction(() => !!document.querySelector('pre [class^="hljs-"]') && !!document.querySelector('pre > .__code_toolbar'));
    const far = await state(299);
    assert.equal(far.bar, false, 'a far block waits for its tool bar');
    assert.equal(far.coloured, false, 'and for its colours');
    assert.equal(far.wrapped, true, 'the wrap default reaches it at once');

    // The find bar scrolls to a match in it: the bar comes, the mark stays.
    await page.keyboard.press('Control+f');
    await page.locator('#__md_find_input').waitFor({ state: 'visible' });
    await page.fill('#__md_find_input', 'needle');
    await page.press('#__md_find_input', 'Enter');
    await page.waitForFunction(() => !!document.querySelectorAll('pre')[299].querySelector(':scope > .__code_toolbar'));
    let near = await state(299);
    assert.equal(near.marked, true, 'the match is still marked');
    assert.equal(near.coloured, false, 'a marked block is coloured after the marks go');
    assert.equal(near.height, far.height, 'the tool bar keeps the height');
    assert.equal(near.page, far.page, 'the page keeps its length');

    await page.press('#__md_find_input', 'Escape');
    await page.waitForFunction(() => !!document.querySelectorAll('pre')[299].querySelector('[class^="hljs-"]'));
    near = await state(299);
    assert.equal(near.marked, false);
    assert.equal(near.height, far.height);
    assert.equal(await page.$eval('pre:last-of-type code', (c) => c.textContent), 'var needle = 1;\n');

    // A print shows every block as it would be near the viewport.
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    assert.equal(await page.$$eval('pre', (pres) => pres.filter((p) =>
      !p.querySelector(':scope > .__code_toolbar') || !p.querySelector('[class^="hljs-"]')).length), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('code: without the library a dialog in the page language; cancel leaves plain blocks and is not asked again', async () => {
  const viewer = await startViewer({ markdown: CODE, config: CONFIG, env: UNREACHABLE_HOSTS });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.waitForSelector('#__highlight_dialog');
    assert.equal(await page.$eval('#__highlight_dialog .__md_dl_title', (e) => e.textContent), 'Code blocks detected');
    assert.equal(await page.$eval('#__highlight_ok', (e) => e.textContent), 'Download and Enable');
    assert.equal(await page.$eval('#__highlight_cancel', (e) => e.textContent), 'Not now');

    await page.click('#__highlight_ok');
    await page.waitForFunction(() => document.getElementById('__highlight_ok')?.textContent === 'Retry');
    assert.match(await page.$eval('#__highlight_status', (e) => e.textContent), /^Download failed: /);
    await page.click('#__highlight_cancel');
    assert.equal(await page.$('#__highlight_dialog'), null);

    const b = await blocks(page);
    assert.ok(b.every((x) => x.parts && !x.coloured));
    assert.equal(b[0].label, 'js');

    // A new region with a coloured block: tool bar, but no second question.
    await page.evaluate(() => {
      const pre = document.createElement('pre');
      const code = document.createElement('code');
      code.className = 'language-python';
      code.textContent = 'print(1)\n';
      pre.appendChild(code);
      document.body.insertBefore(pre, document.querySelector('pre'));
      for (const h of window.__mdReprocess) h([pre]);
    });
    await pause(500);
    assert.equal(await page.$('#__highlight_dialog'), null);
    assert.equal((await blocks(page))[0].label, 'python');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('code: a download through the dialog colours the blocks; a re-rendered region is coloured alone', async () => {
  const host = await startLibraryHost();
  const viewer = await startViewer({ markdown: CODE, config: CONFIG, env: host.env });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.click('#__highlight_ok');
    await page.waitForFunction(() => window.__highlightInitialized === true);
    await page.waitForSelector('#__highlight_dialog', { state: 'detached' });
    assert.equal((await blocks(page))[0].coloured, true);

    // Line numbers chosen on a block survive its re-colouring.
    await page.locator('pre').first().hover();
    await page.locator('pre').first().locator('.__code_lineno_btn').click();
    await page.evaluate(() => window.__toggleTheme());
    await pause(300);
    let b = await blocks(page);
    assert.equal(b[0].lineno, true);
    assert.equal(b[0].lines, 3);
    assert.equal(b[0].coloured, true);

    await page.evaluate(() => {
      const pre = document.createElement('pre');
      pre.setAttribute('data-md-line', '99');
      const code = document.createElement('code');
      code.className = 'language-python';
      code.textContent = 'def f():\n    return 1\n';
      pre.appendChild(code);
      document.body.appendChild(pre);
      for (const h of window.__mdReprocess) h([pre]);
    });
    b = await blocks(page);
    const added = b.at(-1);
    assert.equal(added.coloured, true);
    assert.equal(added.label, 'python');
    assert.deepEqual(added.parts, ['__code_copy', '__code_wrap', '__code_lineno_btn', '__hljs_lang']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
    await host.close();
  }
});

// ---- exported pages ----

test('exported page: formulas and code use the page\'s own library links, and stay readable without them', async () => {
  const exported = await exportPage({ markdown: MATH + '\n' + CODE, config: CONFIG });
  try {
    const online = await openExportedWithMirror(browser, exported);
    try {
      await online.page.waitForFunction(() => window.__katexInitialized === true && window.__highlightInitialized === true);
      const eqs = await equations(online.page);
      assert.deepEqual(eqs.map((e) => e.katex || e.error), [true, true, true, true, true]);
      assert.equal((await blocks(online.page))[0].coloured, true);
      assert.equal(await online.page.$('#__hljs_css'), null, 'the export switches its own sheets');
      assert.ok(online.requests.every((u) => !u.includes('/_')), online.requests.join(' '));
      assert.deepEqual(online.errors, []);
    } finally {
      await online.context.close();
    }

    const offline = await openExportedWithMirror(browser, exported, { libraries: false });
    try {
      await offline.page.waitForSelector('pre > .__code_toolbar');
      await pause(300);
      const eqs = await equations(offline.page);
      assert.ok(eqs.every((e) => !e.katex));
      assert.equal(eqs[0].text, 'x^2');
      const b = await blocks(offline.page);
      assert.ok(b.every((x) => x.parts && !x.coloured));
      assert.equal(await offline.page.$('#__katex_dialog, #__highlight_dialog'), null);
      assert.ok(offline.requests.every((u) => !u.includes('/_')), offline.requests.join(' '));
      assert.deepEqual(offline.errors.filter((e) => !/Failed to load/.test(e)), []);
    } finally {
      await offline.context.close();
    }
  } finally {
    exported.cleanup();
  }
});
