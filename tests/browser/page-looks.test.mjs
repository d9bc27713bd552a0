// Themes, colour schemes and corner styles of the preview page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER, moduleFile } from './page-fixture.mjs';
import { exportPage, openExported } from './exported-page.mjs';

const ARTICLE = '<h1 data-md-line="1">Title</h1><pre data-md-line="3"><code>x = 1</code></pre>' +
  '<table data-md-line="5"><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>';

// The article as a Markdown document of raw HTML blocks.
const MARKDOWN = ARTICLE.replace(/ data-md-line="\d+"/g, '').replace(/><(h1|pre|table)/g, '>\n\n<$1') + '\n';

// A later module wrapping the theme switch, as the diagram and highlight modules do
// (run in the page once it has loaded: the served page admits only its own scripts).
const WRAPPER = () => {
  const prev = window.__toggleTheme;
  window.__wrapped = 0;
  window.__toggleTheme = function () { prev(); window.__wrapped++; };
};

// The served table without the name of one scheme, for the fall-back check.
const WITHOUT_GITHUB_NAME = () => {
  let table;
  Object.defineProperty(window, '__i18n', {
    configurable: true,
    get: () => table,
    set: (v) => { table = { ...v }; delete table['colorScheme.github']; },
  });
};

const MINT = {
  '--md-bg': '#f5fbf8', '--md-text': '#1a3a2a', '--md-heading': '#10b981', '--md-bq-border': '#10b981',
  '--md-bq-text': 'rgba(26,58,42,0.62)', '--md-pre-bg': '#e8f8f0', '--md-code-bg': 'rgba(16,185,129,0.08)',
  '--md-link': '#10b981', '--md-link-hover': '#0c8a64', '--md-tbl-border': '#c6eee0', '--md-th-bg': '#e8f8f0',
  '--toc-bg': '#f5fbf8', '--toc-border': '#c6eee0', '--toc-hover': 'rgba(16,185,129,0.10)', '--toc-text': '#1a3a2a',
};

const storageInit = (entries) => [(e) => { for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v); }, entries];
const NO_STORAGE = () => {
  Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
};
const FAILING_WRITES = () => {
  Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
};

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open(opts) {
  const init = [IPC_RECORDER, ...(opts.init ?? [])];
  const context = await browser.newContext({ colorScheme: opts.colorScheme ?? 'light' });
  for (const s of init) {
    if (Array.isArray(s)) await context.addInitScript(s[0], s[1]);
    else await context.addInitScript(s);
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // the settings patches the page sends
  const posted = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/_ui/settings') posted.push(JSON.parse(r.postData())); });
  await page.goto(viewer.url);
  await page.evaluate(WRAPPER);
  return { page, context, errors, posted };
}

const look = (page) => page.evaluate(() => ({
  theme: document.documentElement.getAttribute('data-theme'),
  stored: (() => { try { return localStorage.getItem('quorel-theme'); } catch { return 'unreadable'; } })(),
  sent: window.__ipcSent.slice(),
  bg: getComputedStyle(document.body).backgroundColor,
}));

test('start-up theme comes from storage, else from the system', async () => {
  const cases = [
    { system: 'dark', init: [], theme: 'dark', bg: 'rgb(30, 30, 30)' },
    { system: 'light', init: [], theme: 'light', bg: 'rgb(255, 255, 255)' },
    { system: 'light', init: [storageInit({ 'quorel-theme': 'dark' })], theme: 'dark', bg: 'rgb(30, 30, 30)' },
    { system: 'dark', init: [storageInit({ 'quorel-theme': 'light' })], theme: 'light', bg: 'rgb(255, 255, 255)' },
    { system: 'dark', init: [storageInit({ 'quorel-theme': 'blue' })], theme: 'dark', bg: 'rgb(30, 30, 30)' },
    { system: 'dark', init: [NO_STORAGE], theme: 'dark', bg: 'rgb(30, 30, 30)' },
  ];
  for (const c of cases) {
    const { page, context, errors } = await open({ colorScheme: c.system, init: c.init });
    const got = await look(page);
    assert.equal(got.theme, c.theme, JSON.stringify(c));
    assert.equal(got.bg, c.bg, JSON.stringify(c));
    assert.deepEqual(got.sent, [], 'start-up posts nothing');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a page that follows the system follows its switches and tells the native side', async () => {
  const { page, context } = await open({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  const got = await look(page);
  assert.equal(got.stored, null, 'still follows the system');
  assert.deepEqual(got.sent, ['theme:light']);
  assert.equal(await page.evaluate(() => window.__wrapped), 1, 'wrappers re-render');
  assert.equal(await page.evaluate(() => window.__getThemeMode()), 'system');
  await context.close();

  // an explicit choice is not overridden by the system
  const second = await open({ colorScheme: 'dark', init: [storageInit({ 'quorel-theme': 'dark' })] });
  await second.page.emulateMedia({ colorScheme: 'light' });
  await second.page.waitForTimeout(100);
  assert.equal((await look(second.page)).theme, 'dark');
  assert.deepEqual((await look(second.page)).sent, []);
  await second.context.close();
});

test('__setThemeMode stores, switches and posts the page messages', async () => {
  const cases = [
    { system: 'dark', init: [], mode: 'dark', theme: 'dark', stored: 'dark', sent: ['theme:dark'], wrapped: 0 },
    { system: 'dark', init: [], mode: 'light', theme: 'light', stored: 'light', sent: ['theme:light'], wrapped: 1 },
    { system: 'dark', init: [storageInit({ 'quorel-theme': 'light' })], mode: 'system', theme: 'dark', stored: null, sent: ['theme:dark', 'theme:system'], wrapped: 1 },
    { system: 'light', init: [storageInit({ 'quorel-theme': 'light' })], mode: 'system', theme: 'light', stored: null, sent: ['theme:system'], wrapped: 0 },
    { system: 'light', init: [], mode: 'purple', theme: 'light', stored: null, sent: [], wrapped: 0 },
  ];
  for (const c of cases) {
    const { page, context } = await open({ colorScheme: c.system, init: c.init });
    // the storage init runs again on reloads only; this page is not reloaded
    await page.evaluate((m) => window.__setThemeMode(m), c.mode);
    const got = await look(page);
    assert.equal(got.theme, c.theme, JSON.stringify(c));
    assert.equal(got.stored, c.stored, JSON.stringify(c));
    assert.deepEqual(got.sent, c.sent, JSON.stringify(c));
    assert.equal(await page.evaluate(() => window.__wrapped), c.wrapped, JSON.stringify(c));
    await context.close();
  }
});

test('__toggleTheme still switches, posts and re-renders when storage writes fail', async () => {
  const { page, context, errors } = await open({ colorScheme: 'light', init: [FAILING_WRITES] });
  await page.evaluate(() => window.__toggleTheme());
  const got = await look(page);
  assert.equal(got.theme, 'dark');
  assert.deepEqual(got.sent, ['theme:dark']);
  assert.equal(await page.evaluate(() => window.__wrapped), 1);
  assert.equal(await page.evaluate(() => window.__isThemeDark()), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the re-sync script brings a page that follows the system back in step', async () => {
  const resync = moduleFile('theme-resync.js');
  const { page, context } = await open({ colorScheme: 'dark' });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await page.evaluate(resync);
  let got = await look(page);
  assert.equal(got.theme, 'dark');
  assert.equal(got.stored, null);
  assert.deepEqual(got.sent, ['theme:dark']);
  await context.close();

  const chosen = await open({ colorScheme: 'dark', init: [storageInit({ 'quorel-theme': 'light' })] });
  await chosen.page.evaluate(resync);
  got = await look(chosen.page);
  assert.equal(got.theme, 'light');
  assert.deepEqual(got.sent, []);
  await chosen.context.close();
});

// The root's inline colour properties (the zoom module's geometry and the title bar's height left out).
const ZOOM_PROPS = ['--md-fs', '--md-mw', '--md-toc-gap', '--md-toc-fs-scale', '--md-titlebar-h'];
const inlineProps = (page) => page.evaluate((skip) => {
  const s = document.documentElement.style, out = {};
  for (let i = 0; i < s.length; i++) if (!skip.includes(s[i])) out[s[i]] = s.getPropertyValue(s[i]).trim();
  return out;
}, ZOOM_PROPS);
const colourCount = (page) => page.evaluate((skip) => {
  const s = document.documentElement.style;
  let n = 0;
  for (let i = 0; i < s.length; i++) if (!skip.includes(s[i])) n++;
  return n;
}, ZOOM_PROPS);
const untilColours = async (page, ok) => {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !ok(await colourCount(page));) await page.waitForTimeout(25);
};

test('colour schemes apply inline in the light theme and clear in the dark one', async () => {
  const { page, context } = await open({ colorScheme: 'light', init: [WITHOUT_GITHUB_NAME, storageInit({ 'quorel-color-scheme': 'mint' })] });
  assert.deepEqual(await inlineProps(page), MINT);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(245, 251, 248)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('h1')).color), 'rgb(16, 185, 129)');

  await page.evaluate(() => window.__toggleTheme());
  await untilColours(page, (n) => n === 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(30, 30, 30)');
  await page.evaluate(() => window.__toggleTheme());
  await untilColours(page, (n) => n > 0);
  assert.deepEqual(await inlineProps(page), MINT);

  const list = await page.evaluate(() => window.__mdColorSchemes.map((s) => [s.id, s.name, s.swatch.length, !!s.vars]));
  assert.deepEqual(list.map((s) => s[0]), ['', 'github', 'glacier', 'neon', 'mint', 'lychee', 'violet', 'editorial', 'forest', 'sunset', 'typewriter']);
  assert.deepEqual(list[4], ['mint', 'Mint', 3, true]);
  assert.deepEqual(list[0].slice(2), [3, false]);
  assert.equal(list[1][1], 'colorScheme.github', 'untranslated names fall back to the key');

  // an unknown id, and the default, give the default look
  for (const id of ['nope', '']) {
    await page.evaluate((i) => window.__mdApplyColorScheme(i), id);
    assert.deepEqual(await inlineProps(page), {});
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
  }
  await context.close();
});

test('corner styles: stored, invalid and set through the page', async () => {
  const radius = (page) => page.evaluate(() => [
    document.documentElement.getAttribute('data-corner'),
    getComputedStyle(document.querySelector('pre')).borderTopLeftRadius,
    getComputedStyle(document.querySelector('thead th')).borderTopLeftRadius,
  ]);
  const cases = [
    { stored: { 'quorel-corner-style': 'sharp' }, want: ['sharp', '0px', '0px'] },
    { stored: { 'quorel-corner-style': 'square' }, want: ['rounded', '8px', '8px'] },
    { stored: {}, want: ['rounded', '8px', '8px'] },
  ];
  for (const c of cases) {
    const { page, context } = await open({ init: [storageInit(c.stored)] });
    assert.deepEqual(await radius(page), c.want, JSON.stringify(c));
    await context.close();
  }

  const { page, context, posted } = await open({});
  const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/_ui/settings');
  await page.evaluate(() => window.__mdSetCornerStyle('sharp'));
  assert.deepEqual(await radius(page), ['sharp', '0px', '0px']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-corner-style')), 'sharp');
  const reply = await saved;
  assert.equal(reply.status(), 200, 'persisted corner style');
  assert.deepEqual(posted.at(-1), { corner_style: 'sharp' });
  assert.equal(viewer.readConfig().ui.corner_style, 'sharp');
  await page.evaluate(() => window.__mdSetCornerStyle('square'));
  assert.deepEqual(await radius(page), ['rounded', '8px', '8px']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-corner-style')), 'square');
  await context.close();
});

test('an exported page without storage shows the look it was exported with', async () => {
  const exp = await exportPage({ markdown: MARKDOWN, prefs: { theme: 'light', color_scheme: 'mint', corner_style: 'sharp' } });
  try {
    const { page, context, errors, requests } = await openExported(browser, exp, { colorScheme: 'dark', init: [NO_STORAGE] });
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-corner')), 'sharp');
    // The zoom module's own properties aside, the scheme's fifteen.
    const props = await inlineProps(page);
    for (const k of ['--md-fs', '--md-mw', '--md-toc-gap', '--md-toc-fs-scale']) delete props[k];
    assert.deepEqual(props, MINT);
    assert.deepEqual(requests, [], 'an exported page has no event client and calls no server');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exp.cleanup();
  }
});
