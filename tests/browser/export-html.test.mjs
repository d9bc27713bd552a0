// The exported HTML page, written by the real program and opened from its file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './harness.mjs';
import { exportPage, openExported } from './exported-page.mjs';

const LOGO = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'assets', 'logo.png');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const MARKDOWN = [
  '# Exported', '',
  '![logo](logo.png)', '',
  '<script>window.__docRan = 1;</script>', '',
  '<img src="missing.png" onerror="window.__handlerRan = 1">', '',
  '```js', 'let x = 1;', '```', '',
].join('\n');

test('an exported page runs its own modules only, with images inside the file', async () => {
  const exp = await exportPage({ markdown: MARKDOWN, files: { 'logo.png': { copy: LOGO } }, prefs: { theme: 'light' } });
  try {
    assert.ok(exp.html.includes('">window.__docRan = 1;</script>'), 'the document carries a script');
    assert.ok(exp.html.includes('onerror="window.__handlerRan = 1"'), 'the document carries a handler');
    assert.equal(exp.reply.size_bytes, Buffer.byteLength(exp.html));
    const { page, context, errors, requests } = await openExported(browser, exp);
    await page.waitForFunction(() => document.querySelector('img[alt="logo"]')?.complete);
    const got = await page.evaluate(() => ({
      docRan: window.__docRan, handlerRan: window.__handlerRan,
      flag: window.__mdExportStatic, toggle: typeof window.__toggleTheme, t: typeof window.__t,
      logo: (() => { const i = document.querySelector('img[alt="logo"]'); return { src: i.src.slice(0, 22), w: i.naturalWidth }; })(),
      footer: (() => { const a = document.querySelector('footer a'); return a && { href: a.href, text: a.textContent }; })(),
    }));
    assert.equal(got.docRan, undefined, "the document's script stays inert");
    assert.equal(got.handlerRan, undefined, "the document's handler stays inert");
    assert.equal(got.flag, true);
    assert.equal(got.toggle, 'function');
    assert.equal(got.t, 'function');
    assert.deepEqual(got.logo.src, 'data:image/png;base64,');
    assert.ok(got.logo.w > 0, 'the inlined image decodes');
    assert.deepEqual(got.footer, { href: 'https://quorel.app/?utm_source=export&utm_medium=html', text: 'quorel' });
    // Only the refusals of the document's own script and handler.
    assert.ok(errors.length >= 1 && errors.every((e) => /Content Security Policy/.test(e)), errors.join('\n'));
    // The highlighting library and its two sheets come from the static mirror; nothing else leaves the file.
    assert.deepEqual(requests.map((u) => new URL(u).pathname).sort(),
      ['/static/github-dark.min.css', '/static/github.min.css', '/static/highlight.min.js']);
    await context.close();
  } finally {
    exp.cleanup();
  }
});

test('the highlight sheets follow the theme of an exported page', async () => {
  const exp = await exportPage({ markdown: '```js\nlet x = 1;\n```\n', prefs: { theme: 'light' } });
  try {
    const { page, context, errors } = await openExported(browser, exp);
    const sheets = () => page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      light: document.getElementById('__md_hl_light').disabled,
      dark: document.getElementById('__md_hl_dark').disabled,
    }));
    assert.deepEqual(await sheets(), { theme: 'light', light: false, dark: true });
    await page.evaluate(() => window.__toggleTheme());
    assert.deepEqual(await sheets(), { theme: 'dark', light: true, dark: false });
    await page.evaluate(() => window.__toggleTheme());
    assert.deepEqual(await sheets(), { theme: 'light', light: false, dark: true });
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exp.cleanup();
  }
});

const LIBRARY_DOC = [
  '# Offline', '',
  'Inline $E = mc^2$ and a block:', '', '$$', '\\int_0^1 x\\,dx', '$$', '',
  '```mermaid', 'graph TD', '  A[Start] --> B[End]', '```', '',
  '```js', 'const answer = 42; // the answer', '```', '',
].join('\n');

test('with the libraries in the local cache the exported file renders math, diagrams and code offline', async () => {
  const { seedKatex, seedHighlight, seedMermaid } = await import('./page-libraries.mjs');
  const exp = await exportPage({
    markdown: LIBRARY_DOC, prefs: { theme: 'light' },
    seed: (viewer) => { seedKatex(viewer); seedHighlight(viewer); seedMermaid(viewer); },
  });
  try {
    // nothing outside the file is referenced
    assert.ok(!/<script src=|<link rel="stylesheet"/.test(exp.html), 'no library is linked');
    const { page, context, errors, requests } = await openExported(browser, exp);
    await page.waitForFunction(() => document.querySelector('.katex .katex-html') && document.querySelector('.hljs-keyword')
      && document.querySelector('.language-mermaid svg, .mermaid svg, [data-processed] svg, svg[id^="mermaid"]'), null, { timeout: 30000 });
    const got = await page.evaluate(() => ({
      math: document.querySelectorAll('.katex').length,
      font: getComputedStyle(document.querySelector('.katex')).fontFamily,
      fontsLoaded: [...document.fonts].some((f) => /KaTeX/.test(f.family) && f.status === 'loaded'),
      diagramNodes: document.querySelectorAll('svg .node').length,
      code: document.querySelector('.hljs-keyword').textContent,
      notices: [...document.querySelectorAll('[id^="__md_missing_"]')].length,
    }));
    assert.ok(got.math >= 2, 'inline and block formulas');
    assert.match(got.font, /KaTeX/);
    assert.equal(got.fontsLoaded, true, 'the formula fonts come from the file');
    assert.ok(got.diagramNodes >= 2, 'the diagram is drawn');
    assert.equal(got.code, 'const');
    assert.equal(got.notices, 0);
    assert.deepEqual(requests, [], 'the page needs nothing from outside');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exp.cleanup();
  }
});

test('without cached libraries the exported page says which are not available', async () => {
  const exp = await exportPage({ markdown: LIBRARY_DOC, config: { language: 'en' }, prefs: { theme: 'light' } });
  try {
    const { page, context } = await openExported(browser, exp);
    await page.waitForFunction(() => document.querySelectorAll('[id^="__md_missing_"]').length === 3, null, { timeout: 15000 });
    const texts = await page.$$eval('[id^="__md_missing_"]', (list) => list.map((n) => n.textContent).sort());
    assert.deepEqual(texts, ['KaTeX', 'Mermaid', 'highlight.js'].map((n) => `${n} is not available in this exported page, so its content is not shown.`));
    await context.close();
  } finally {
    exp.cleanup();
  }
});
