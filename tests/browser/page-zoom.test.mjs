// Reading geometry of the preview page (font factor, column width, outline gap, outline font
// scale) and the user-definable editing keys, in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';

const MARKDOWN = '# Title\n\nA paragraph of text that fills part of the column.\n';

const CONFIG = { language: 'en' };
const CONFIG_WITH_KEYS = { language: 'en', ui: { shortcut_external_edit: 'Alt+Q' } };

let browser, viewer, viewerWithKeys;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: CONFIG });
  viewerWithKeys = await startViewer({ markdown: MARKDOWN, config: CONFIG_WITH_KEYS });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
  await viewerWithKeys?.stop();
});

// Opens the page in a fresh profile whose local storage starts with `storage`; records the
// settings patches the page sends.
// The settings file is put back first: earlier cases write to it, and the page seeds from it.
async function open({ width = 1400, height = 900, storage = {}, target = viewer, config } = {}) {
  target.writeConfig(config ?? (target === viewer ? CONFIG : CONFIG_WITH_KEYS));
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const posted = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/_ui/settings') posted.push(JSON.parse(r.postData())); });
  await page.goto(target.url);
  return { page, context, errors, posted };
}

const geometry = (page) => page.evaluate(() => {
  const cs = getComputedStyle(document.documentElement);
  const prop = (n) => cs.getPropertyValue(n).trim();
  const get = (k) => localStorage.getItem(k);
  const b = document.body.getBoundingClientRect();
  return {
    fs: prop('--md-fs'), mw: prop('--md-mw'), gap: prop('--md-toc-gap'), tocScale: prop('--md-toc-fs-scale'),
    storedFs: get('__md_zoom_fs'), storedMw: get('__md_zoom_mw'), user: get('__md_zoom_mw_user'), old: get('__md_zoom'),
    storedGap: get('__md_toc_gap'), storedTocFs: get('__md_toc_fs'),
    articleLeft: b.left + parseFloat(getComputedStyle(document.body).paddingLeft), bodyRight: b.right,
    viewRight: document.documentElement.clientWidth,
    indicator: document.getElementById('__md_zoom_ind')?.textContent ?? null,
  };
});

// A wheel notch dispatched on the window at a point; gives whether the page took it.
const wheel = (page, { deltaY, ctrlKey = false, altKey = false, x = 10, y = 300 }) => page.evaluate((o) => {
  const e = new WheelEvent('wheel', { deltaY: o.deltaY, ctrlKey: o.ctrlKey, altKey: o.altKey, clientX: o.x, clientY: o.y, bubbles: true, cancelable: true });
  document.body.dispatchEvent(e);
  return e.defaultPrevented;
}, { deltaY, ctrlKey, altKey, x, y });

async function settled(posted, count) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && posted.length < count;) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 100));
  return posted;
}

async function eventually(check, what) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    try { if (check()) return; } catch { /* not written yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`never: ${what}`);
}

test('a fresh profile gets the adaptive column for its window width and writes nothing', async () => {
  for (const [width, mw] of [[1920, '1248px'], [1200, '900px'], [2400, '1400px'], [700, '900px']]) {
    const { page, context, errors, posted } = await open({ width });
    const g = await geometry(page);
    assert.equal(g.mw, mw, `window ${width}`);
    assert.equal(g.fs, '16px');
    assert.equal(g.gap, '0px');
    assert.equal(g.tocScale, '1');
    assert.equal(g.storedMw, 'auto');
    assert.equal(g.storedFs, '1');
    assert.equal(g.user, null);
    assert.deepEqual(await settled(posted, 0), [], `window ${width}: nothing written on load`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('values seeded from the settings file apply at load and are not written back', async () => {
  const { page, context, posted } = await open({ config: { language: 'en', ui: { zoom_fs: 1.5, toc_gap: 40, toc_fs: 1.2 } } });
  const g = await geometry(page);
  assert.equal(g.fs, '24px');
  assert.equal(g.gap, '40px');
  assert.equal(g.tocScale, '1.2');
  assert.equal(g.storedMw, 'auto');
  assert.deepEqual(await settled(posted, 0), []);
  await context.close();
});

test('the adaptive column follows a resize; a user-chosen one does not', async () => {
  const { page, context } = await open({ width: 1920 });
  await page.setViewportSize({ width: 2000, height: 900 });
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--md-mw').trim() === '1300px');
  await page.keyboard.press('Alt+ArrowDown');
  const chosen = (await geometry(page)).mw;
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.waitForTimeout(400);
  assert.equal((await geometry(page)).mw, chosen);
  await context.close();
});

test('Ctrl+wheel steps the font factor within 0.2 to 4.0 and writes the change back', async () => {
  const cases = [
    { start: '0.2', deltaY: 100, fs: '3.2px', stored: '0.2', patches: [] },
    { start: '4', deltaY: -100, fs: '64px', stored: '4', patches: [] },
    { start: '1', deltaY: -100, fs: '17.6px', stored: '1.1', patches: [{ zoom_fs: 1.1 }] },
    { start: '1.2', deltaY: 100, fs: '17.6px', stored: '1.1', patches: [{ zoom_fs: 1.1 }] },
  ];
  for (const c of cases) {
    const { page, context, posted } = await open({ storage: { __md_zoom_fs: c.start } });
    assert.equal(await wheel(page, { deltaY: c.deltaY, ctrlKey: true }), true);
    const g = await geometry(page);
    assert.equal(g.fs, c.fs, `from ${c.start}`);
    assert.equal(g.storedFs, c.stored);
    assert.match(g.indicator, /^Font size \d+%$/);
    assert.deepEqual(await settled(posted, c.patches.length), c.patches, `from ${c.start}`);
    await context.close();
  }
});

test('the font factor reaches the settings file through the real route', async () => {
  const { page, context, posted } = await open();
  await page.keyboard.press('Control+ArrowUp');
  await page.keyboard.press('Control+ArrowUp');
  assert.equal((await geometry(page)).indicator, 'Font size 120%');
  await settled(posted, 2);
  await eventually(() => viewer.readConfig().ui?.zoom_fs === 1.2, 'zoom_fs 1.2 in the settings file');
  await page.keyboard.press('Control+0');
  assert.equal((await geometry(page)).fs, '16px');
  await settled(posted, 3);
  await eventually(() => viewer.readConfig().ui?.zoom_fs === 1, 'zoom_fs 1 in the settings file');
  await context.close();
});

test('width keys mark the width as chosen; Alt+0 goes back to the adaptive width without a write', async () => {
  const { page, context, posted } = await open({ width: 1800 });
  assert.equal((await geometry(page)).mw, '1170px');
  await page.keyboard.press('Alt+ArrowUp');
  let g = await geometry(page);
  assert.equal(g.mw, '1260px');
  assert.equal(g.user, '1');
  assert.equal(g.storedMw, '1.4');
  assert.equal(g.indicator, 'Column width 1260px');
  assert.deepEqual(await settled(posted, 1), [{ zoom_fs: 1, zoom_mw: 1.4 }]);
  await page.keyboard.press('Alt+0');
  g = await geometry(page);
  assert.equal(g.mw, '1170px');
  assert.equal(g.user, null);
  assert.equal(g.storedMw, 'auto');
  assert.equal((await settled(posted, 2)).length, 1, 'an adaptive width is never written');
  // Alt+wheel over the article changes the width, clamped at 0.4 (360 px)
  for (let i = 0; i < 15; i++) await wheel(page, { deltaY: 100, altKey: true, x: 900 });
  assert.equal((await geometry(page)).mw, '360px');
  await context.close();
});

test('an older profile with one zoom factor opens with that font size and the inverse width', async () => {
  const { page, context, posted } = await open({ storage: { __md_zoom: '1.25' } });
  const g = await geometry(page);
  assert.equal(g.fs, '20px');
  assert.equal(g.mw, '720px');
  assert.equal(g.user, '1');
  assert.equal(g.old, null);
  assert.deepEqual(await settled(posted, 1), [{ zoom_fs: 1.25, zoom_mw: 0.8 }]);
  await context.close();
  // a user flag without a stored width is dropped
  const second = await open({ width: 1920, storage: { __md_zoom_mw_user: '1', __md_zoom_mw: 'auto' } });
  const g2 = await geometry(second.page);
  assert.equal(g2.user, null);
  assert.equal(g2.mw, '1248px');
  await second.context.close();
});

// A stand-in outline panel at the left edge.
const addPanel = (page, width) => page.evaluate((w) => {
  // a plain stand-in of the given width in place of the page's own panel
  for (const id of ['__md_toc_panel', '__md_toc_toggle']) document.getElementById(id)?.remove();
  document.body.style.paddingLeft = '';
  const p = document.createElement('div');
  p.id = '__md_toc_panel';
  p.style.cssText = `position:fixed;left:0;top:0;bottom:0;width:${w}px`;
  document.body.appendChild(p);
}, width);

test('Alt+wheel in the margin moves the article by 40 px, never off the window nor within 20 px of the outline', async () => {
  const { page, context, posted } = await open({ width: 1400 });
  await addPanel(page, 150);
  const start = await geometry(page);
  assert.ok(start.articleLeft > 150 + 60, `room left of the article: ${start.articleLeft}`);
  // a notch in the gap zone, right of the outline
  assert.equal(await wheel(page, { deltaY: -100, altKey: true, x: 170 }), true);
  let g = await geometry(page);
  assert.equal(g.gap, '40px');
  assert.equal(g.mw, start.mw, 'the column keeps its width');
  assert.equal(g.indicator, `Outline gap ${Math.round(g.articleLeft - 150)}px`);
  for (let i = 0; i < 20; i++) await wheel(page, { deltaY: -100, altKey: true, x: 170 });
  g = await geometry(page);
  assert.ok(g.bodyRight <= g.viewRight + 0.5, `stays inside on the right: ${g.bodyRight} > ${g.viewRight}`);
  assert.ok(g.bodyRight > g.viewRight - 1);
  for (let i = 0; i < 40; i++) await wheel(page, { deltaY: 100, altKey: true, x: 160 });
  g = await geometry(page);
  assert.ok(Math.abs(g.articleLeft - 170) <= 0.5, `20 px from the outline: ${g.articleLeft}`);
  assert.equal(await page.evaluate(() => window.__mdTocGapVisible()), 20);
  assert.equal(g.storedGap, String(parseInt(g.gap, 10)));
  const sent = await settled(posted, 1);
  assert.ok(sent.length > 0 && sent.every((p) => Object.keys(p).join() === 'toc_gap'));
  assert.equal(sent.at(-1).toc_gap, parseInt(g.gap, 10));
  // a notch left of the outline's right edge is outside the gap zone: the width changes
  await wheel(page, { deltaY: -100, altKey: true, x: 100 });
  assert.equal((await geometry(page)).user, '1');
  await context.close();
});

test('a window too narrow for both limits keeps the distance to the outline', async () => {
  const { page, context } = await open({ width: 1400 });
  await addPanel(page, 300);
  for (let i = 0; i < 5; i++) await page.evaluate(() => window.__mdTocGapIn());
  const wide = await geometry(page);
  const gap = parseInt(wide.gap, 10);
  assert.ok(gap > 0);
  await page.setViewportSize({ width: 900, height: 900 });
  await page.waitForTimeout(400);
  const narrow = await geometry(page);
  assert.ok(narrow.bodyRight > narrow.viewRight, 'the column now passes the right edge');
  // Pulling the column back inside would bring the article closer to the outline: the gap
  // gives way only down to 20 px from the outline (none at all when it is closer already).
  assert.ok(narrow.gap === wide.gap || Math.abs(narrow.articleLeft - 320) <= 0.5,
    `gap ${narrow.gap}, article at ${narrow.articleLeft}`);
  assert.ok(parseInt(narrow.gap, 10) > 0, 'not pulled back to fit the window');
  await context.close();
});

test('the outline font scale steps by 10 % within 70 to 200 % and a first default is not written', async () => {
  const { page, context, posted } = await open();
  assert.equal((await geometry(page)).storedTocFs, '1');
  await page.evaluate(() => window.__mdTocFsIn());
  let g = await geometry(page);
  assert.equal(g.tocScale, '1.1');
  assert.equal(g.indicator, 'Outline font size 110%');
  assert.equal(await page.evaluate(() => window.__mdTocFsPct()), 110);
  for (let i = 0; i < 20; i++) await page.evaluate(() => window.__mdTocFsOut());
  assert.equal((await geometry(page)).tocScale, '0.7');
  for (let i = 0; i < 20; i++) await page.evaluate(() => window.__mdTocFsIn());
  assert.equal((await geometry(page)).tocScale, '2');
  await page.evaluate(() => window.__mdTocFsReset());
  g = await geometry(page);
  assert.equal(g.tocScale, '1');
  const sent = await settled(posted, 4);
  assert.deepEqual(sent[0], { toc_fs: 1.1 });
  assert.deepEqual(sent.at(-1), { toc_fs: 1 });
  await context.close();
});

// The parsed external key for a stored text, as text and as a matcher of key events.
const keyCases = (page, cases) => page.evaluate((list) => list.map(([stored, events]) => {
  if (stored === null) localStorage.removeItem('quorel-shortcuts');
  else localStorage.setItem('quorel-shortcuts', JSON.stringify({ external: stored }));
  window.__mdShortcutInvalidate();
  return {
    text: window.__mdShortcutStr('external'),
    matches: events.map((e) => window.__mdMatchShortcut(new KeyboardEvent('keydown', e), 'external')),
  };
}), cases);

test('shortcut texts are parsed leniently and fall back to the default when unreadable', async () => {
  const { page, context } = await open();
  const F4 = { key: 'F4' }, CTRL_E = { key: 'e', ctrlKey: true }, CTRL_SHIFT_E = { key: 'E', ctrlKey: true, shiftKey: true };
  const cases = [
    [null, [F4, CTRL_E]],
    ['Ctrl+Shift', [F4]],
    ['Ctrl+A+B', [F4]],
    ['', [F4]],
    ['ctrl + e', [CTRL_E, CTRL_SHIFT_E, F4]],
    ['control+shift+e', [CTRL_SHIFT_E, CTRL_E]],
    ['cmd+alt+k', [{ key: 'k', metaKey: true, altKey: true }]],
    ['Win+F9', [{ key: 'F9', metaKey: true }]],
  ];
  const got = await keyCases(page, cases);
  assert.deepEqual(got, [
    { text: 'F4', matches: [true, false] },
    { text: 'F4', matches: [true] },
    { text: 'F4', matches: [true] },
    { text: 'F4', matches: [true] },
    { text: 'Ctrl+E', matches: [true, false, false] },
    { text: 'Ctrl+Shift+E', matches: [true, false] },
    { text: 'Alt+Meta+K', matches: [true] },
    { text: 'Meta+F9', matches: [true] },
  ]);
  assert.deepEqual(await page.evaluate(() => [window.__mdShortcutStr('live'), window.__mdShortcutStr('dual'), window.__mdShortcutStr('other')]),
    ['F2', 'F3', '']);
  await context.close();
});

test('a key from the settings file wins at load; a change made in the page wins after it', async () => {
  const { page, context } = await open({ target: viewerWithKeys, storage: { 'quorel-shortcuts': '{"external":"Ctrl+E"}' } });
  assert.equal(await page.evaluate(() => window.__mdShortcutStr('external')), 'Alt+Q');
  // the settings panel stores the new key and invalidates
  const [after] = await keyCases(page, [['Alt+X', [{ key: 'x', altKey: true }]]]);
  assert.deepEqual(after, { text: 'Alt+X', matches: [true] });
  await context.close();
});
