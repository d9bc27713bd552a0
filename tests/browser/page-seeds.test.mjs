// Page storage seeded from the settings file, settings written back, and the translation runtime.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer } from './harness.mjs';
import { exportPage, openExported } from './exported-page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const KEYS = ['quorel-theme', 'quorel-color-scheme', 'quorel-toc-width', 'quorel-toc-tab', 'quorel-toc-visible',
  '__md_toc_gap', '__md_toc_fs', '__md_zoom_fs', '__md_zoom_mw', 'md-live-toolbar', 'quorel-code-lineno',
  'quorel-code-wrap', 'mdEditSwapped', 'quorel-corner-style', 'quorel-wordcount', 'quorel-shortcuts'];

const storage = (page) => page.evaluate((keys) => {
  const out = {};
  for (const k of keys) { const v = localStorage.getItem(k); if (v !== null) out[k] = v; }
  return out;
}, KEYS);

// config.json holding these page settings (and the theme, which lives beside them).
function configWith(uiSettings = {}) {
  const { theme, ...ui } = uiSettings;
  return theme === undefined ? { ui } : { theme, ui };
}

// A real viewer; `posted` collects the settings patches the page sends, `denied` the refused requests.
async function withViewer({ uiSettings, table } = {}, fn) {
  const viewer = await startViewer({ config: configWith(uiSettings) });
  const context = await browser.newContext();
  try {
    if (table) await context.addInitScript(EXTRA_ENTRIES, table);
    const page = await context.newPage();
    const errors = [];
    const posted = [];
    const denied = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/_ui/settings') posted.push(JSON.parse(r.postData())); });
    page.on('response', (r) => { if (r.status() === 403) denied.push(new URL(r.url()).pathname); });
    await fn({ viewer, page, context, errors, posted, denied });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await viewer.stop();
  }
}

// Adds entries to the translation table the server puts into the page.
const EXTRA_ENTRIES = (extra) => {
  let table;
  Object.defineProperty(window, '__i18n', {
    configurable: true,
    get: () => table,
    set: (v) => { table = { ...v, ...extra }; },
  });
};

test('a fresh profile is seeded from the settings; the page storage wins afterwards', async () => {
  const uiSettings = {
    theme: 'dark', color_scheme: 'github', toc_width: null, toc_tab: 'files', toc_visible: false, toc_gap: 24,
    toc_fs: 0.9, zoom_fs: 1.2, zoom_mw: 1.1, live_edit_toolbar: true, code_lineno: false, code_wrap: true,
    edit_swapped: false, corner_style: 'sharp', wordcount_enabled: true, history_enabled: false,
  };
  await withViewer({ uiSettings }, async ({ viewer, page, posted }) => {
    await page.goto(viewer.url);
    assert.deepEqual(await storage(page), {
      'quorel-theme': 'dark', 'quorel-color-scheme': 'github', 'quorel-toc-tab': 'files', 'quorel-toc-visible': '0',
      '__md_toc_gap': '24', '__md_toc_fs': '0.9', '__md_zoom_fs': '1.2', 'md-live-toolbar': '1',
      'quorel-code-lineno': '0', 'quorel-code-wrap': '1', 'mdEditSwapped': '0', 'quorel-corner-style': 'sharp',
      'quorel-wordcount': '1',
      // a seeded width counts as chosen, so the zoom module keeps it
      '__md_zoom_mw': '1.1',
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('__md_zoom_mw_user')), '1');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-corner')), 'sharp');

    // the user changed things on the page; the file says otherwise
    await page.evaluate(() => { localStorage.setItem('quorel-toc-visible', '1'); localStorage.setItem('quorel-theme', 'light'); });
    viewer.writeConfig({ ...viewer.readConfig(), ...configWith({ ...uiSettings, toc_visible: false, theme: 'dark', toc_width: 280 }) });
    const file = readFileSync(viewer.configPath, 'utf8');
    await page.reload();
    const s = await storage(page);
    assert.equal(s['quorel-toc-visible'], '1');
    assert.equal(s['quorel-theme'], 'light');
    assert.equal(s['quorel-toc-width'], '280', 'a key that was missing is filled');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    assert.deepEqual(posted, [], 'loading a page never writes the settings');
    assert.equal(readFileSync(viewer.configPath, 'utf8'), file, 'the settings file is untouched');
  });
});

test('__mdUiPersist posts the patch with the token, even though the token script comes later', async () => {
  await withViewer({}, async ({ viewer, page, posted, denied }) => {
    await page.goto(viewer.url);
    let answered = 0;
    const both = new Promise((resolve) => page.on('response', (r) => {
      if (new URL(r.url()).pathname === '/_ui/settings' && ++answered === 2) resolve();
    }));
    await page.evaluate(() => { window.__mdUiPersist({ zoom_fs: 1.3 }); window.__mdUiPersist({ toc_visible: false, toc_gap: 8 }); });
    await both;
    assert.deepEqual(posted, [{ zoom_fs: 1.3 }, { toc_visible: false, toc_gap: 8 }]);
    assert.deepEqual(denied, []);
    const ui = viewer.readConfig().ui;
    assert.deepEqual([ui.zoom_fs, ui.toc_visible, ui.toc_gap], [1.3, false, 8], 'the server stored both patches');
  });
});

test('shortcut keys are seeded only where the stored object lacks them', async () => {
  const cases = [
    { stored: '{"live":"F6"}', settings: { shortcut_live_edit: 'F9', shortcut_dual_edit: 'Ctrl+D' }, want: { live: 'F6', dual: 'Ctrl+D' } },
    { stored: '{oops', settings: { shortcut_external_edit: 'F7' }, want: { external: 'F7' } },
    { stored: '{"live":"","dual":"F3"}', settings: { shortcut_live_edit: 'F8', shortcut_dual_edit: 'F10' }, want: { live: 'F8', dual: 'F3' } },
    { stored: null, settings: { shortcut_live_edit: '', shortcut_dual_edit: null }, want: null },
    { stored: '{"live":"F6"}', settings: { shortcut_live_edit: 'F9' }, want: { live: 'F6' } },
  ];
  for (const c of cases) {
    await withViewer({ uiSettings: c.settings }, async ({ viewer, page, context }) => {
      if (c.stored !== null) await context.addInitScript((v) => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('quorel-shortcuts', v); } }, c.stored);
      await page.goto(viewer.url);
      const raw = await page.evaluate(() => localStorage.getItem('quorel-shortcuts'));
      if (c.want === null) assert.equal(raw, null, JSON.stringify(c));
      else assert.deepEqual(JSON.parse(raw), c.want, JSON.stringify(c));
    });
  }
});

test('an exported page overwrites the storage with the exported look', async () => {
  const uiSettings = { code_wrap: true, toc_gap: 12, wordcount_enabled: true };
  const exp = await exportPage({ config: configWith(uiSettings) });
  const SEED = () => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('quorel-theme', 'dark');
    localStorage.setItem('quorel-color-scheme', 'mint');
    localStorage.setItem('quorel-toc-width', '300');
    localStorage.setItem('quorel-code-wrap', '0');
    localStorage.setItem('__md_toc_gap', '40');
    localStorage.setItem('quorel-wordcount', '0');
  };
  try {
    const { page, context, errors, requests } = await openExported(browser, exp, { init: [SEED] });
    // theme and color_scheme are null in the export: removed; toc_width null: kept. (The
    // zoom module stores its own current values, which the export does not bake.)
    const stored = await storage(page);
    for (const k of ['__md_toc_fs', '__md_zoom_fs', '__md_zoom_mw']) delete stored[k];
    assert.deepEqual(stored, {
      'quorel-toc-width': '300', 'quorel-code-wrap': '1', '__md_toc_gap': '12', 'quorel-wordcount': '0',
    });
    assert.equal(await page.evaluate(() => typeof window.__mdUiPersist), 'undefined');
    assert.deepEqual(requests, []);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exp.cleanup();
  }
});

const TABLE = {
  'exportHtml.success': 'Saved to {path} ({size})',
  'about.deviceIdCopyHint': 'Click to copy the device ID',
  'demo.markup': '<b>not bold</b>',
  'demo.title': 'Hello',
};

test('__t looks up, falls back to the key and fills placeholders', async () => {
  await withViewer({ table: TABLE }, async ({ viewer, page }) => {
    await page.goto(viewer.url);
    const got = await page.evaluate(() => [
      __t('missing.key'),
      __t('exportHtml.success', { path: 'C:\\a.html', size: 12 }),
      __t('exportHtml.success', { path: 'x' }),
      __t('exportHtml.success', { path: '{size}', size: 3 }),
      __t('demo.title', { unused: 1 }),
    ]);
    assert.deepEqual(got, ['missing.key', 'Saved to C:\\a.html (12)', 'Saved to x ({size})', 'Saved to {size} (3)', 'Hello']);
  });
});

test('__applyI18n sets texts and attributes, never markup', async () => {
  await withViewer({ table: TABLE }, async ({ viewer, page }) => {
    await page.goto(viewer.url);
    const got = await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<span id="a" data-i18n="demo.title">x</span><span id="b" data-i18n="demo.markup"></span>' +
        '<span id="m" data-i18n="no.such.key">old</span>' +
        '<button id="c" data-i18n-attr="title:about.deviceIdCopyHint"></button>' +
        '<button id="d" data-i18n-attr="title:about:extra"></button><button id="e" data-i18n-attr="nokey"></button>';
      document.body.appendChild(box);
      window.__applyI18n(box);
      const q = (s) => box.querySelector(s);
      const r = {
        a: q('#a').textContent, b: q('#b').textContent, bChildren: q('#b').children.length, m: q('#m').textContent,
        c: q('#c').getAttribute('title'), d: q('#d').hasAttribute('title'), e: q('#e').attributes.length,
      };
      box.remove();
      // without a root: the whole document
      const s = document.createElement('span');
      s.setAttribute('data-i18n', 'demo.title');
      document.body.appendChild(s);
      window.__applyI18n();
      r.doc = s.textContent;
      s.remove();
      return r;
    });
    assert.deepEqual(got, {
      a: 'Hello', b: '<b>not bold</b>', bChildren: 0, m: 'no.such.key',
      c: 'Click to copy the device ID', d: false, e: 2, doc: 'Hello',
    });
  });
});
