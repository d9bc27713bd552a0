// The mind map in the page the real viewer serves: drawn with the markmap
// libraries from the viewer's cache, from the text the server holds; the node
// budget, the cleaned node contents, the empty state, closing, and the
// download dialog against an unreachable and a local download host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer, scaled } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { seedMarkmap, startLibraryHost, UNREACHABLE_HOSTS } from './page-libraries.mjs';

const CONFIG = { language: 'en' };
const DOC = ['# Plan', '', '## Alpha', '', '- one', '- two **bold**', '', '## Beta', '', '- three', '  - four', ''].join('\n');
const LIGHT = ['#2563eb', '#0d9488', '#d97706', '#dc2626', '#7c3aed', '#db2777'];
const DARK = ['#60a5fa', '#2dd4bf', '#fbbf24', '#f87171', '#a78bfa', '#f472b6'];
const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(viewer, { theme } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.addInitScript(IPC_RECORDER);
  if (theme) await context.addInitScript((v) => { localStorage.setItem('quorel-theme', v); }, theme);
  const page = await context.newPage();
  const errors = [];
  const engineErrors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text());
    if (m.text().startsWith('[mindmap] engine error:')) engineErrors.push(m.text());
  });
  await page.goto(viewer.url);
  return { page, context, errors, engineErrors };
}

// Opens the map and waits for its drawing (or its empty state).
async function openMap(page) {
  await page.evaluate(() => { window.__mdOpenMindmap(); });
  await page.waitForSelector('#__md_mindmap_viewer g.markmap-node, #__md_mm_empty');
}

const layerState = (page) => page.evaluate(() => {
  const layer = document.getElementById('__md_mindmap_viewer');
  if (!layer) return null;
  const nodes = [...layer.querySelectorAll('g.markmap-node')].map((g) => ({
    path: g.getAttribute('data-path'),
    html: g.querySelector('foreignObject > div > div')?.innerHTML ?? '',
    text: (g.querySelector('foreignObject')?.textContent ?? '').trim(),
  }));
  const root = nodes.reduce((best, n) => (!best || n.path.split('.').length < best.path.split('.').length ? n : best), null);
  return {
    dark: layer.classList.contains('markmap-dark'),
    title: layer.querySelector('.__md_mm_title')?.textContent,
    empty: document.getElementById('__md_mm_empty')?.textContent ?? null,
    hint: layer.querySelector('.__md_mm_hint')?.textContent ?? null,
    nodes,
    root,
    strokes: [...new Set([...layer.querySelectorAll('path.markmap-link')].map((p) => p.getAttribute('stroke')))],
    overflow: document.body.style.overflow,
  };
});

test('mind map: headings and lists from the cache, shown from the menu, branch colours, closed by Escape without quitting', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMarkmap(viewer);
  const { page, context, errors, engineErrors } = await open(viewer);
  try {
    const item = await page.waitForFunction(() => {
      const el = document.getElementById('__md_mindmap_item');
      return el && el.style.display !== 'none' && el.previousElementSibling?.style.display !== 'none' ? el : null;
    });
    assert.ok(item, 'the menu item and its separator are shown');
    await page.mouse.click(300, 200, { button: 'right' });
    await page.hover('#__md_ctx_menu .__md_ctx_item:has-text("Export")');
    await page.click('#__md_mindmap_item');
    await page.waitForSelector('#__md_mindmap_viewer g.markmap-node');
    await page.waitForFunction(() => document.querySelectorAll('#__md_mindmap_viewer g.markmap-node').length === 7);
    const s = await layerState(page);
    assert.equal(s.dark, false);
    assert.equal(s.title, 'doc');
    assert.equal(s.empty, null);
    assert.equal(s.hint, 'Scroll to zoom, drag to pan, click a node to fold or unfold');
    assert.equal(s.overflow, 'hidden');
    assert.deepEqual(s.nodes.map((n) => n.text).sort(), ['Alpha', 'Beta', 'Plan', 'four', 'one', 'three', 'two bold']);
    assert.equal(s.root.text, 'Plan');
    assert.ok(s.strokes.length >= 4);
    for (const c of s.strokes) assert.ok(LIGHT.map(rgb).includes(c) || LIGHT.includes(c), `branch colour ${c}`);
    const look = await page.evaluate(() => {
      const layer = document.getElementById('__md_mindmap_viewer');
      const fo = layer.querySelector('.markmap-foreign');
      const circle = layer.querySelector('g.markmap-node circle');
      return {
        z: getComputedStyle(layer).zIndex, bg: getComputedStyle(layer).backgroundColor,
        font: getComputedStyle(fo).fontSize, line: getComputedStyle(fo).lineHeight,
        cursor: circle ? getComputedStyle(circle).cursor : null,
        close: layer.querySelector('.__md_mm_close').title,
      };
    });
    assert.deepEqual(look, {
      z: '1000002', bg: 'rgba(248, 250, 252, 0.94)', font: '14px', line: '19px', cursor: 'pointer', close: 'Close',
    });

    // A click on the canvas folds nothing away and keeps the layer; a second opening is refused.
    const box = await page.$eval('#__md_mindmap_viewer svg.markmap', (e) => { const r = e.getBoundingClientRect(); return { x: r.right - 20, y: r.bottom - 20 }; });
    await page.mouse.click(box.x, box.y);
    await page.evaluate(() => window.__mdOpenMindmap());
    assert.equal(await page.$$eval('#__md_mindmap_viewer', (e) => e.length), 1);

    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => ({
      layer: !!document.getElementById('__md_mindmap_viewer'), opacity: document.body.style.opacity, overflow: document.body.style.overflow,
    })), { layer: false, opacity: '', overflow: '' });
    // The next Escape quits; only one exit is ever posted.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__ipcSent.includes('exit'));
    assert.deepEqual(await page.evaluate(() => window.__ipcSent.filter((m) => m === 'exit')), ['exit']);
    assert.deepEqual(errors, []);
    assert.deepEqual(engineErrors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: 2000 list items give 500 nodes under the document name; reopened after the close button', async () => {
  const items = Array.from({ length: 2000 }, (_, i) => `- item ${i}`).join('\n') + '\n';
  const viewer = await startViewer({ markdown: items, config: CONFIG });
  seedMarkmap(viewer);
  const { page, context, errors } = await open(viewer, { theme: 'dark' });
  try {
    await openMap(page);
    await page.waitForFunction(() => document.querySelectorAll('#__md_mindmap_viewer g.markmap-node').length >= 500);
    let s = await layerState(page);
    assert.equal(s.nodes.length, 500);
    assert.equal(s.root.html, '<strong>doc</strong>');
    assert.ok(s.nodes.some((n) => n.text === 'item 498'));
    assert.ok(!s.nodes.some((n) => n.text === 'item 499'));
    assert.equal(s.dark, true);
    for (const c of s.strokes) assert.ok(DARK.map(rgb).includes(c) || DARK.includes(c), `dark branch colour ${c}`);
    assert.equal(await page.$eval('#__md_mindmap_viewer', (e) => getComputedStyle(e).backgroundColor), 'rgba(15, 18, 24, 0.92)');

    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.$eval('#__md_mindmap_viewer', (e) => getComputedStyle(e).display), 'none', 'not printed');
    await page.emulateMedia({ media: 'screen' });

    await page.click('#__md_mindmap_viewer .__md_mm_close');
    assert.equal(await page.$('#__md_mindmap_viewer'), null);
    await openMap(page);
    await page.waitForFunction(() => document.querySelectorAll('#__md_mindmap_viewer g.markmap-node').length === 500);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: node contents lose links, handlers, scripts and frames; empty wrappers give way to their children', async () => {
  const md = [
    '# Top', '', '## Links', '',
    '- <a href="javascript:window.__mmHit=1" target="_blank">jump</a> away',
    '- <img src="/_none.png" onerror="window.__mmHit=2"> picture',
    '- <span onclick="window.__mmHit=3">safe span</span>',
    '- framed <iframe src="javascript:window.__mmHit=4"></iframe>here',
    '- scripted <script>window.__mmHit=5</script>here',
    '- <a href="https://example.invalid/">plain link</a><map name="m"><area shape="rect" coords="0,0,9,9" href="https://example.invalid/"></map>',
    '', '##', '', '- lifted a', '- lifted b', '', '## Real', '',
  ].join('\n');
  const viewer = await startViewer({ markdown: md, config: CONFIG });
  seedMarkmap(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await openMap(page);
    await page.waitForFunction(() => [...document.querySelectorAll('#__md_mindmap_viewer foreignObject')].some((f) => /lifted b/.test(f.textContent)));
    const s = await layerState(page);
    assert.equal(s.root.text, 'Top');
    const texts = s.nodes.map((n) => n.text);
    for (const want of ['Links', 'jump away', 'picture', 'safe span', 'framed here', 'scripted here', 'plain link', 'lifted a', 'lifted b', 'Real']) {
      assert.ok(texts.includes(want), `node "${want}" in ${JSON.stringify(texts)}`);
    }
    assert.equal(s.nodes.length, 11, 'the empty heading is gone, its children moved up');
    const lifted = s.nodes.find((n) => n.text === 'lifted a');
    assert.equal(lifted.path.split('.').length, s.root.path.split('.').length + 1);
    const found = await page.evaluate(() => {
      const layer = document.getElementById('__md_mindmap_viewer');
      const q = (sel) => layer.querySelectorAll('foreignObject ' + sel).length;
      return {
        hrefs: q('[href]'), targets: q('[target]'), handlers: q('[onerror], [onclick]'),
        frames: q('iframe, script'), anchors: q('a'), images: q('img'), hit: window.__mmHit ?? null,
      };
    });
    assert.deepEqual(found, { hrefs: 0, targets: 0, handlers: 0, frames: 0, anchors: 2, images: 1, hit: null });
    await page.click('#__md_mindmap_viewer foreignObject >> text=jump');
    assert.equal(await page.evaluate(() => window.__mmHit ?? null), null);
    assert.equal(page.url(), viewer.url);
    // The article's own copy of the raw HTML is refused by the page's policy; nothing else may fail.
    assert.deepEqual(errors.filter((e) => !/Content Security Policy/.test(e)), []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: an empty text shows the empty state', async () => {
  const viewer = await startViewer({ markdown: '   \n\n<!-- nothing -->\n', config: CONFIG });
  seedMarkmap(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await openMap(page);
    const s = await layerState(page);
    assert.equal(s.empty, 'Nothing in this document to show as a mind map');
    assert.equal(s.nodes.length, 0);
    assert.equal(s.hint, null);
    assert.equal(await page.$('#__md_mindmap_viewer svg'), null);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#__md_mindmap_viewer'), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: the root of a bare list is named by the title bar, the title global or the page title; a failed source request is empty', async () => {
  const viewer = await startViewer({ markdown: '- a\n- b\n', config: CONFIG });
  seedMarkmap(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    const cases = [
      { bar: null, title: null, doc: null, want: 'doc' },
      { bar: 'C:\\notes\\My Plan.v2.md - QUOREL', title: '', doc: '', want: 'My Plan.v2' },
      { bar: '', title: '/home/u/notes.markdown - quorel', doc: '', want: 'notes' },
      { bar: '', title: '', doc: 'dir/Readme.md', want: 'Readme' },
      { bar: '', title: '', doc: 'dir/ - Quorel', want: 'quorel' },
    ];
    for (const c of cases) {
      await page.evaluate((x) => {
        const bar = document.getElementById('__md_tb_title');
        if (bar && x.bar !== null) bar.textContent = x.bar;
        if (x.title !== null) window.__mdTitle = x.title;
        if (x.doc !== null) document.title = x.doc;
      }, c);
      await openMap(page);
      const s = await layerState(page);
      assert.equal(s.title, c.want, JSON.stringify(c));
      assert.equal(s.root.html, `<strong>${c.want}</strong>`, JSON.stringify(c));
      assert.deepEqual(s.nodes.map((n) => n.text).sort(), ['a', 'b', c.want].sort());
      await page.keyboard.press('Escape');
    }

    await page.route('**/_edit/content', (route) => route.abort());
    await openMap(page);
    assert.equal((await layerState(page)).empty, 'Nothing in this document to show as a mind map');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: the text an attached external editor pushed, not the saved file', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMarkmap(viewer);
  const pushed = await viewer.post('/_live/push', { path: viewer.doc, content: '# Pushed\n\n- from the editor\n' });
  assert.equal(pushed.status, 200);
  const { page, context, errors } = await open(viewer);
  try {
    await openMap(page);
    const s = await layerState(page);
    assert.deepEqual(s.nodes.map((n) => n.text).sort(), ['Pushed', 'from the editor']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map: a cached engine file altered on disk is never run; the page offers the download again', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMarkmap(viewer);
  const libFile = join(viewer.root, 'local', 'quorel', 'markmap', 'markmap-lib.min.js');
  writeFileSync(libFile, ';\n');
  const { page, context, engineErrors } = await open(viewer);
  try {
    assert.equal((await fetch(`${viewer.url}_static/markmap/markmap-lib.min.js`)).status, 404);
    page.evaluate(() => window.__mdOpenMindmap()).catch(() => {});
    await page.waitForSelector('#__md_markmap_dialog');
    assert.equal(engineErrors.length, 0);
    assert.equal(await page.$('#__md_mindmap_viewer'), null);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map download dialog: an unreachable host offers a retry; cancel is silent and the next opening asks again', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG, env: UNREACHABLE_HOSTS });
  const { page, context, errors, engineErrors } = await open(viewer);
  try {
    const opened = page.evaluate(() => window.__mdOpenMindmap().then(() => 'settled'));
    await page.waitForSelector('#__md_markmap_dialog');
    const d = await page.evaluate(() => ({
      text: document.getElementById('__md_markmap_dialog').innerText,
      cls: document.getElementById('__md_markmap_dialog').className,
      ok: document.getElementById('__md_markmap_ok').textContent,
      cancel: document.getElementById('__md_markmap_cancel').textContent,
      progressHidden: document.getElementById('__md_markmap_progress').hidden,
      bar: !!document.getElementById('__md_markmap_bar'),
    }));
    assert.match(d.text, /Download the mind map engine/);
    assert.match(d.text, /Viewing mind maps needs a one-time download; after that it works offline\./);
    assert.match(d.text, /Powered by the open-source markmap/);
    assert.deepEqual({ cls: d.cls, ok: d.ok, cancel: d.cancel, progressHidden: d.progressHidden, bar: d.bar },
      { cls: '__md_dl_dialog', ok: 'Download', cancel: 'Not now', progressHidden: true, bar: true });
    // A right click inside the dialog shows no menu.
    await page.click('#__md_markmap_dialog .__md_dl_title', { button: 'right' });
    assert.equal(await page.$eval('#__md_ctx_menu', (m) => getComputedStyle(m).display), 'none');

    await page.click('#__md_markmap_ok');
    await page.waitForFunction(() => document.getElementById('__md_markmap_ok')?.textContent === 'Retry', null, { timeout: scaled(60000) });
    const failed = await page.evaluate(() => ({
      status: document.getElementById('__md_markmap_status').textContent,
      disabled: document.getElementById('__md_markmap_ok').disabled,
      bar: document.getElementById('__md_markmap_bar').style.width,
    }));
    assert.match(failed.status, /^Download failed: 下载 d3\.min\.js 失败: /);
    assert.deepEqual({ disabled: failed.disabled, bar: failed.bar }, { disabled: false, bar: '0%' });

    await page.click('#__md_markmap_cancel');
    assert.equal(await opened, 'settled');
    assert.equal(await page.$('#__md_markmap_dialog'), null);
    assert.equal(await page.$('#__md_mindmap_viewer'), null);
    assert.deepEqual(engineErrors, [], 'a cancelled download is silent');

    await page.evaluate(() => { window.__mdOpenMindmap(); });
    await page.waitForSelector('#__md_markmap_dialog');
    assert.equal(await page.$eval('#__md_markmap_ok', (b) => b.textContent), 'Download');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('mind map download dialog: a download from the host loads the engine and opens the map', async () => {
  const host = await startLibraryHost();
  const viewer = await startViewer({ markdown: DOC, config: CONFIG, env: host.env });
  const { page, context, errors, engineErrors } = await open(viewer);
  try {
    assert.equal(await page.evaluate(() => fetch('/_markmap/status').then((r) => r.json()).then((j) => j.cached)), false);
    await page.evaluate(() => { window.__mdOpenMindmap(); });
    await page.click('#__md_markmap_ok');
    await page.waitForSelector('#__md_mindmap_viewer g.markmap-node', { timeout: scaled(60000) });
    await page.waitForSelector('#__md_markmap_dialog', { state: 'detached' });
    for (const p of ['/npm/d3@7.9.0/dist/d3.min.js', '/npm/markmap-view@0.18.12/dist/browser/index.js', '/npm/markmap-lib@0.18.12/dist/browser/index.iife.js']) {
      assert.ok(host.requested.includes(p), p);
    }
    assert.equal(await page.evaluate(() => fetch('/_markmap/status').then((r) => r.json()).then((j) => j.cached)), true);
    assert.equal((await layerState(page)).root.text, 'Plan');
    assert.deepEqual(errors, []);
    assert.deepEqual(engineErrors, []);
  } finally {
    await context.close();
    await viewer.stop();
    await host.close();
  }
});
