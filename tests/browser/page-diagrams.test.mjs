// Mermaid diagrams in the page the real viewer serves: drawing from the
// viewer's cache with the theme's palette, redraws, the download dialog,
// re-rendered regions, the full-window viewer and exported pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { exportPage } from './exported-page.mjs';
import { seedMermaid, startLibraryHost, UNREACHABLE_HOSTS, openExportedWithMirror } from './page-libraries.mjs';

const CONFIG = { language: 'en' };
const SMALL = '```mermaid\ngraph TD\nA[Start] --> B[End]\n```';
const LARGE = '```mermaid\ngraph LR\n' +
  Array.from({ length: 24 }, (_, i) => `N${i}[Step number ${i} of the long chain] --> N${i + 1}[Step number ${i + 1} of the long chain]`).join('\n') +
  '\n```';
const BROKEN = '```mermaid\ngraph TD\nA -->\n```';
const DOC = ['# Diagrams', '', SMALL, '', 'Between.', '', LARGE, '', BROKEN, ''].join('\n');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(viewer, { width = 1200, height = 800, ipc = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text()); });
  return { page, context, errors };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const hosts = (page) => page.$$eval('pre.mermaid', (els) => els.map((h) => ({
  line: h.getAttribute('data-md-line'),
  theme: h.getAttribute('data-mermaid-theme'),
  source: h.getAttribute('data-source'),
  drawn: !!h.querySelector('svg'),
  text: h.querySelector('svg') ? null : h.textContent,
  nodeFill: (() => {
    const shape = h.querySelector('svg .node rect, svg .node .label-container');
    return shape ? getComputedStyle(shape).fill : null;
  })(),
})));

const drawnCount = (page, n) => page.waitForFunction((k) => document.querySelectorAll('pre.mermaid svg').length >= k, n);

test('diagrams: drawn from the cache in the light palette, redrawn dark on a theme switch; a faulty one keeps its source', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMermaid(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await drawnCount(page, 2);
    await pause(300);
    let h = await hosts(page);
    assert.equal(h.length, 3);
    assert.deepEqual(h.map((x) => x.line), ['3', '10', '38']);
    assert.deepEqual(h.map((x) => x.drawn), [true, true, false]);
    assert.deepEqual(h.map((x) => x.theme), ['light', 'light', 'light']);
    assert.equal(h[0].source, 'graph TD\nA[Start] --> B[End]\n');
    assert.equal(h[0].nodeFill, 'rgb(239, 246, 255)');
    assert.equal(h[2].text.trim(), 'graph TD\nA -->');
    assert.equal(await page.$$eval('body > svg, body > div[id^="dmermaid"]', (e) => e.length), 0, 'no error drawing left behind');
    assert.equal(await page.evaluate(() => window.__mermaidInitialized), true);
    assert.equal(await page.$('#__mermaid_dialog'), null);
    const cfg = await page.evaluate(() => window.__mdMermaidThemeConfig());
    assert.equal(cfg.theme, 'base');
    assert.equal(cfg.startOnLoad, false);
    assert.equal(cfg.securityLevel, 'strict');
    assert.equal(cfg.themeVariables.pie12, '#FB923C');
    assert.equal(cfg.themeVariables.cScale11, '#FB923C');
    assert.equal(cfg.themeVariables.git7, '#4ADE80');
    assert.equal(cfg.themeVariables.gitBranchLabel7, '#1E293B');
    assert.equal(cfg.themeVariables.darkMode, false);

    await page.evaluate(() => window.__toggleTheme());
    await page.waitForFunction(() => [...document.querySelectorAll('pre.mermaid svg')].length === 2 &&
      [...document.querySelectorAll('pre.mermaid')].every((e) => e.getAttribute('data-mermaid-theme') === 'dark'));
    await pause(300);
    h = await hosts(page);
    assert.deepEqual(h.map((x) => x.drawn), [true, true, false]);
    assert.equal(h[0].nodeFill, 'rgb(30, 41, 59)');
    assert.equal(await page.evaluate(() => window.__mdMermaidThemeConfig().themeVariables.darkMode), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('diagrams: a re-rendered region redraws only its diagram and holds its height meanwhile', async () => {
  const viewer = await startViewer({ markdown: ['# D', '', SMALL, '', SMALL.replace('Start', 'Other'), ''].join('\n'), config: CONFIG });
  seedMermaid(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await drawnCount(page, 2);
    const held = await page.evaluate(() => {
      const [first, second] = document.querySelectorAll('pre.mermaid');
      first.querySelector('svg').__kept = true;
      const pre = document.createElement('pre');
      pre.setAttribute('data-md-line', '5');
      pre.setAttribute('data-ph-height', '300');
      const code = document.createElement('code');
      code.className = 'language-mermaid';
      code.textContent = 'graph TD\nX[Changed] --> Y[Too]\n';
      pre.appendChild(code);
      second.replaceWith(pre);
      for (const h of window.__mdReprocess) h([pre]);
      const host = document.querySelectorAll('pre.mermaid')[1];
      return { minHeight: host.style.minHeight, line: host.getAttribute('data-md-line') };
    });
    assert.deepEqual(held, { minHeight: '300px', line: '5' });
    await page.waitForFunction(() => document.querySelectorAll('pre.mermaid')[1].querySelector('svg') &&
      document.querySelectorAll('pre.mermaid')[1].style.minHeight === '');
    assert.equal(await page.evaluate(() => document.querySelector('pre.mermaid svg').__kept === true), true, 'the other diagram is untouched');
    assert.match(await page.evaluate(() => document.querySelectorAll('pre.mermaid')[1].textContent), /Changed/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('diagrams: without the library the dialog; a failed download offers a retry; cancel keeps the sources and fails the waiting caller', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG, env: UNREACHABLE_HOSTS });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.waitForSelector('#__mermaid_dialog');
    const text = await page.$eval('#__mermaid_dialog', (d) => d.innerText);
    assert.match(text, /Mermaid diagram detected/);
    assert.match(text, /The diagram engine \(about 2\.5 MB\) needs a one-time download; after that it works offline\./);
    assert.equal(await page.$eval('#__mermaid_ok', (b) => b.textContent), 'Download and Render');

    await page.click('#__mermaid_ok');
    await page.waitForFunction(() => document.getElementById('__mermaid_ok')?.textContent === 'Retry');
    assert.match(await page.$eval('#__mermaid_status', (s) => s.textContent), /^Download failed: /);
    assert.equal(await page.$eval('#__mermaid_bar', (b) => b.style.width), '0%');

    const outcome = page.evaluate(() => window.__mdEnsureMermaid().then(() => 'loaded', () => 'failed'));
    await pause(300);
    assert.equal(await page.$$eval('#__mermaid_dialog', (d) => d.length), 1, 'one dialog for both');
    await page.click('#__mermaid_cancel');
    assert.equal(await outcome, 'failed');
    assert.equal(await page.$('#__mermaid_dialog'), null);
    const h = await hosts(page);
    assert.deepEqual(h.map((x) => x.drawn), [false, false, false]);
    assert.equal(h[0].text, 'graph TD\nA[Start] --> B[End]\n');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('diagrams: a download through the dialog draws them without a reload', async () => {
  const host = await startLibraryHost();
  const viewer = await startViewer({ markdown: DOC, config: CONFIG, env: host.env });
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await page.click('#__mermaid_ok');
    await drawnCount(page, 2);
    await page.waitForSelector('#__mermaid_dialog', { state: 'detached' });
    assert.equal(await page.evaluate(() => window.__mdEnsureMermaid().then(() => 'loaded')), 'loaded');
    assert.ok(host.requested.includes('/npm/mermaid@11.12.0/dist/mermaid.min.js'));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
    await host.close();
  }
});

// ---- viewer ----

const viewerState = (page) => page.evaluate(() => {
  const layer = document.getElementById('__mermaid_viewer');
  if (!layer) return null;
  const svg = layer.querySelector('svg');
  const r = svg.getBoundingClientRect();
  return {
    scale: layer.querySelector('.__md_mv_scale').textContent,
    svg: { x: r.left, y: r.top, w: r.width, h: r.height },
    vb: { w: svg.viewBox.baseVal.width, h: svg.viewBox.baseVal.height },
    overflow: document.body.style.overflow,
    cardDark: layer.querySelector('.__md_mv_card').classList.contains('__md_mv_card_dark'),
  };
});

test('diagram viewer: small at 100 %, large fitted, double click toggles about the pointer, zoom keys and wheel', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMermaid(viewer);
  const { page, context, errors } = await open(viewer, { ipc: true });
  try {
    await page.goto(viewer.url);
    await drawnCount(page, 2);

    await page.evaluate(() => window.__mdOpenMermaidViewer(document.querySelector('pre.mermaid')));
    let s = await viewerState(page);
    assert.equal(s.scale, '100%', 'a small diagram is not enlarged');
    assert.ok(Math.abs(s.svg.w - s.vb.w) < 1);
    assert.equal(s.overflow, 'hidden');
    assert.equal(s.cardDark, false);
    assert.deepEqual(await page.$eval('.__md_mv_toolbar', (b) => [...b.querySelectorAll('button')].map((x) => x.title)),
      ['Zoom out', 'Zoom in', 'Fit to window', 'Close']);
    assert.ok(await page.$eval('.__md_mv_toolbar', (b) => [...b.querySelectorAll('button')].every((x) => {
      const paths = [...x.querySelectorAll('svg path')];
      return paths.length > 0 && paths.every((p) => (p.getAttribute('d') || '').length > 0);
    })), 'every button draws its icon');
    assert.equal(await page.$eval('.__md_mv_hint', (h) => h.textContent),
      'Scroll to zoom  ·  Drag to pan  ·  Double-click to toggle zoom  ·  Esc to close');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#__mermaid_viewer'), null);
    assert.equal(await page.evaluate(() => document.body.style.overflow), '');
    assert.deepEqual(await page.evaluate(() => window.__ipcSent.filter((m) => m === 'exit')), [], 'Escape does not quit');

    // The large diagram, opened on its svg.
    await page.evaluate(() => window.__mdOpenMermaidViewer(document.querySelectorAll('pre.mermaid svg')[1]));
    s = await viewerState(page);
    const fitPct = parseInt(s.scale, 10);
    assert.ok(fitPct < 100, `fitted at ${s.scale}`);
    assert.ok(s.svg.w <= 1200 - 64 - 52 + 1, 'fits the window width');
    const fitted = s;

    // Double click at a point of the drawing: 100 % with that point kept under the pointer.
    // Whole pixels: the pointer's position is rounded, and the zoom magnifies any rest.
    const px = Math.round(s.svg.x + s.svg.w * 0.25), py = Math.round(s.svg.y + s.svg.h * 0.5);
    const u = (px - s.svg.x) / s.svg.w, v = (py - s.svg.y) / s.svg.h;
    await page.mouse.dblclick(px, py);
    s = await viewerState(page);
    assert.equal(s.scale, '100%');
    assert.ok(Math.abs(s.svg.x + u * s.svg.w - px) < 1.5 && Math.abs(s.svg.y + v * s.svg.h - py) < 1.5, JSON.stringify(s));
    await page.mouse.dblclick(px, py);
    s = await viewerState(page);
    assert.equal(s.scale, fitted.scale, 'back to fit');

    await page.keyboard.press('=');
    assert.equal((await viewerState(page)).scale, `${Math.round(fitPct * 1.25)}%`);
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    assert.equal((await viewerState(page)).scale, `${Math.round(fitPct / 1.25)}%`);
    await page.keyboard.press('0');
    assert.equal((await viewerState(page)).scale, fitted.scale);

    s = await viewerState(page);
    await page.mouse.move(s.svg.x + 10, s.svg.y + 10);
    await page.mouse.wheel(0, -100);
    await waitUntil('the wheel zoom', async () => (await viewerState(page)).scale !== fitted.scale).catch(() => {});
    assert.equal((await viewerState(page)).scale, `${Math.round(fitPct * 1.25)}%`);

    await page.click('.__md_mv_close');
    assert.equal(await page.$('#__mermaid_viewer'), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('diagram viewer: a drag released on the overlay keeps it open, a plain click on the overlay closes it', async () => {
  const viewer = await startViewer({ markdown: DOC, config: CONFIG });
  seedMermaid(viewer);
  const { page, context, errors } = await open(viewer);
  try {
    await page.goto(viewer.url);
    await drawnCount(page, 2);
    await page.evaluate(() => window.__mdOpenMermaidViewer(document.querySelector('pre.mermaid svg')));
    let s = await viewerState(page);
    const start = { x: s.svg.x + s.svg.w / 2, y: s.svg.y + s.svg.h / 2 };
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 100, start.y + 40, { steps: 5 });
    await page.mouse.move(40, 700, { steps: 5 });
    await page.mouse.up();
    assert.notEqual(await page.$('#__mermaid_viewer'), null, 'a drag does not close');
    const moved = await viewerState(page);
    assert.ok(Math.abs(moved.svg.x - (s.svg.x + 40 - start.x)) < 1.5, 'the drawing followed the drag');

    // A small wobble on the bare overlay is still a click.
    await page.mouse.move(20, 400);
    await page.mouse.down();
    await page.mouse.move(22, 402);
    await page.mouse.up();
    assert.equal(await page.$('#__mermaid_viewer'), null);
    assert.equal(await page.evaluate(() => document.body.style.overflow), '');

    // The card follows the drawing's own theme: a dark drawing on a light page.
    await page.evaluate(() => window.__toggleTheme());
    await page.waitForFunction(() => [...document.querySelectorAll('pre.mermaid')].slice(0, 2)
      .every((e) => e.getAttribute('data-mermaid-theme') === 'dark' && e.querySelector('svg')));
    await page.evaluate(() => { document.documentElement.setAttribute('data-theme', 'light'); });
    await page.evaluate(() => window.__mdOpenMermaidViewer(document.querySelector('pre.mermaid svg')));
    s = await viewerState(page);
    assert.equal(s.cardDark, true);
    assert.equal(await page.$eval('#__mermaid_viewer', (l) => l.classList.contains('__md_mv_dark')), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
});

// ---- exported pages ----

test('exported page: diagrams drawn with the page\'s own library link; without it the sources stay and nothing is asked', async () => {
  const exported = await exportPage({ markdown: DOC, config: CONFIG });
  try {
    const online = await openExportedWithMirror(browser, exported);
    try {
      await drawnCount(online.page, 2);
      assert.ok(online.requests.every((u) => !u.includes('/_')), online.requests.join(' '));
      assert.deepEqual(online.errors, []);
    } finally {
      await online.context.close();
    }
    const offline = await openExportedWithMirror(browser, exported, { libraries: false });
    try {
      await offline.page.waitForFunction(() => window.__mermaidInitialized === true);
      await pause(300);
      const h = await hosts(offline.page);
      assert.deepEqual(h.map((x) => x.drawn), [false, false, false]);
      assert.equal(h[0].text, 'graph TD\nA[Start] --> B[End]\n');
      assert.equal(await offline.page.$('#__mermaid_dialog'), null);
      assert.equal(await offline.page.evaluate(() => window.__mdEnsureMermaid().then(() => 'loaded', () => 'failed')), 'failed');
      assert.ok(offline.requests.every((u) => !u.includes('/_')), offline.requests.join(' '));
    } finally {
      await offline.context.close();
    }
  } finally {
    exported.cleanup();
  }
});
