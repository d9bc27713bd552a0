// The dual-pane source edit mode in the real viewer: entering and leaving, saving,
// the exit reload, swapping panes, the editor pane's menu, and the in-place preview refresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, renameSync } from 'node:fs';
import { dirname } from 'node:path';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';

const lines = ['# Title', '', 'first paragraph line one', 'first paragraph line two', '', 'second paragraph', ''];
for (let i = 0; i < 40; i++) lines.push(`Block number ${i} with some words to fill the line.`, '');
const MARKDOWN = lines.join('\n');

let browser, viewer, routes = false;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN });
  const r = await fetch(viewer.url + '_edit/content');
  routes = r.status === 200;
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

function needRoutes(t) {
  if (routes) return false;
  t.skip('the edit routes (/_edit/content, /_edit/save, /_edit/render) are not served by this build yet');
  return true;
}

// Records, per page load, the URLs of /_edit/content reads whose answers the page has
// taken in (their promise chains have run): window.__contentRead.
const CONTENT_READS = () => {
  window.__contentRead = [];
  const fetch = window.fetch;
  window.fetch = function (url, ...rest) {
    const p = fetch.call(this, url, ...rest);
    if (typeof url !== 'string' || !url.startsWith('/_edit/content')) return p;
    return p.then((r) => {
      const text = r.text.bind(r);
      r.text = () => text().then((body) => { setTimeout(() => window.__contentRead.push(url), 0); return body; });
      return r;
    });
  };
};

async function openPage(viewport = { width: 1200, height: 700 }) {
  const page = await browser.newPage({ viewport });
  await page.addInitScript(CONTENT_READS);
  page.__loads = 0;
  page.on('load', () => { page.__loads++; });
  page.__dialogs = [];
  page.on('dialog', (d) => { page.__dialogs.push([d.type(), d.message()]); d.accept(); });
  await page.goto(viewer.url);
  return page;
}

async function enter(page) {
  await page.keyboard.press('F3');
  await page.waitForFunction(() => window.__quorelEditModeActive === true && document.querySelector('#md-edit-left .md-editor-textarea'));
  await page.waitForFunction(() => {
    const f = document.getElementById('md-edit-preview-frame');
    try { return f && f.contentDocument.readyState === 'complete' && f.contentDocument.getElementById('md-edit-preview-override'); } catch (e) { return false; }
  });
}

const editorText = (page) => page.evaluate(() => document.querySelector('#md-edit-left .md-editor-textarea').value);
const saves = (page) => {
  const list = [];
  page.on('request', (r) => { if (r.url().endsWith('/_edit/save')) list.push(r); });
  return list;
};
// Puts the test document back and waits for the viewer's event of that write, which
// would otherwise reach the next test's page and reload it under its keys.
async function resetDoc() {
  if (readFileSync(viewer.doc, 'utf8') === MARKDOWN) return;
  const events = viewer.events();
  await events.opened;
  viewer.writeDoc(MARKDOWN);
  // (merged with the watcher's event of a save just made, it is a preview update)
  await events.next((e) => e === 'reload' || e === 'preview-update', 'reload');
  events.close();
}
// The reading page has read the file it compares an outside change with.
const baselineRead = (page) => page.waitForFunction(() => window.__contentRead.length > 0);
// Leaves without the reload and waits for the exit save, if any, to land.
async function leave(page) {
  await page.evaluate(async () => {
    const fetch = window.fetch;
    const sent = [];
    window.fetch = (...args) => { const p = fetch(...args); sent.push(p.catch(() => {})); return p; };
    try {
      window.__quorelExitEditMode({ silent: true, reload: false });
    } finally {
      window.fetch = fetch;
    }
    await Promise.all(sent);
  });
}
// Focuses the editor with the caret at an offset (a click would place it under the mouse).
const focusAt = (page, off) => page.evaluate((o) => {
  const ta = document.querySelector('#md-edit-left .md-editor-textarea');
  ta.focus();
  ta.setSelectionRange(o, o);
}, off);

test('entering shows the editor and the preview frame; leaving untouched restores the page without saving or reloading', async () => {
  const page = await openPage();
  const before = await page.evaluate(() => [...document.body.children].map((c) => [c.tagName, c.style.display]));
  const scrolled = await page.evaluate(() => { window.scrollTo(0, 300); return window.scrollY; });
  assert.ok(scrolled > 0);
  const posted = saves(page);
  await enter(page);
  const inMode = await page.evaluate(() => ({
    cls: document.documentElement.classList.contains('md-edit-mode'),
    order: [...document.body.children].filter((c) => c.style.display !== 'none').map((c) => c.id).filter(Boolean),
    frameSrc: document.getElementById('md-edit-preview-frame').getAttribute('src'),
    frameEditors: (() => { const w = document.getElementById('md-edit-preview-frame').contentWindow; return typeof w.__quorelToggleEditMode; })(),
    style: !!document.getElementById('md-edit-style'),
    overrideText: document.getElementById('md-edit-preview-frame').contentDocument.getElementById('md-edit-preview-override').textContent,
    leftWidth: document.getElementById('md-edit-left').getBoundingClientRect().width,
  }));
  assert.equal(inMode.cls, true);
  assert.deepEqual(inMode.order.slice(-3), ['md-edit-left', 'md-edit-splitter', 'md-edit-right']);
  assert.equal(inMode.frameSrc, '/?edit-preview=1');
  assert.equal(inMode.frameEditors, 'undefined');
  assert.equal(inMode.style, true);
  assert.equal(inMode.overrideText, 'body { padding-bottom: 8px !important; }');
  assert.ok(Math.abs(inMode.leftWidth - 600) < 2, `left pane ${inMode.leftWidth}`);
  if (routes) assert.equal(await editorText(page), MARKDOWN);
  await page.keyboard.press('F3');
  await page.waitForFunction((y) => window.__quorelEditModeActive === false && window.scrollY === y, scrolled);
  const after = await page.evaluate(() => ({
    active: window.__quorelEditModeActive,
    kids: [...document.body.children].map((c) => [c.tagName, c.style.display]),
    panes: !!document.getElementById('md-edit-left') || !!document.getElementById('md-edit-right'),
    cls: document.documentElement.classList.contains('md-edit-mode'),
  }));
  assert.equal(after.active, false);
  assert.equal(after.panes, false);
  assert.equal(after.cls, false);
  // The former children are back as they were (a toast may have joined them).
  assert.deepEqual(after.kids.slice(0, before.length), before);
  assert.equal(posted.length, 0);
  assert.equal(page.__loads, 1);
  await page.close();
});

test('typing saves after a second; Esc saves the last text and reloads 400 ms after the answer; F3 meanwhile does nothing', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  const posted = saves(page);
  await focusAt(page, MARKDOWN.length);
  await page.keyboard.type('\nadded');
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), MARKDOWN + '\nadded');
  assert.equal(posted.length, 1);
  const sent = JSON.parse(posted[0].postData());
  assert.equal(sent.content, MARKDOWN + '\nadded');
  // the save names the version it started from
  assert.match(sent.base_hash, /^[0-9a-f]{64}$/);
  assert.ok(await page.evaluate(() => window.__mdSuppressReloadUntil > Date.now()));
  // The watcher's event for the page's own save reloads nothing.
  await page.waitForTimeout(600);
  assert.equal(page.__loads, 1);

  await page.keyboard.type(' more');
  let answered = 0;
  page.on('response', (r) => { if (r.url().endsWith('/_edit/save')) answered = Date.now(); });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await page.keyboard.press('F3');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await page.waitForEvent('load');
  const reloadedAfter = Date.now() - answered;
  assert.ok(answered > 0);
  assert.ok(reloadedAfter >= 300, `reloaded ${reloadedAfter} ms after the save answer`);
  assert.equal(readFileSync(viewer.doc, 'utf8'), MARKDOWN + '\nadded more');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await page.close();
  await resetDoc();
});

test('entry from a scrolled reading position opens the editor at that source line', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  const line = await page.evaluate(() => {
    const el = [...document.querySelectorAll('[data-md-line]')].find((e) => Number(e.getAttribute('data-md-line')) >= 40);
    window.scrollTo(0, el.getBoundingClientRect().top + window.scrollY);
    return Number(el.getAttribute('data-md-line'));
  });
  await enter(page);
  const at = await page.evaluate(() => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    return { caret: ta.selectionStart, value: ta.value, scroll: ta.scrollTop };
  });
  const off = MARKDOWN.split('\n').slice(0, line - 1).join('\n').length + 1;
  assert.equal(at.caret, off);
  assert.ok(at.scroll > 0);
  await page.evaluate(() => window.__quorelExitEditMode({ silent: true }));
  await page.close();
});

test('a change made while a save is in flight keeps the editor dirty after that save answers', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  let release;
  const gate = new Promise((r) => { release = r; });
  await page.route('**/_edit/save', async (route) => { await gate; await route.continue(); });
  await focusAt(page, 0);
  await page.keyboard.press('Control+s');
  await page.keyboard.type('x');
  release();
  await page.waitForResponse((r) => r.url().endsWith('/_edit/save'));
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__quorelEditModeDirty()), true);
  await page.unroute('**/_edit/save');
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), 'x' + MARKDOWN);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('a failed save keeps the text and the unsaved flag and says so; a failed exit save brings the editor back', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  const dir = dirname(viewer.doc);
  renameSync(dir, dir + '-away');
  try {
    await focusAt(page, 0);
    await page.keyboard.type('lost?');
    await page.keyboard.press('Control+s');
    await waitUntil('the failure dialog', () => page.__dialogs.length > 0);
    assert.equal(page.__dialogs.length, 1);
    assert.match(page.__dialogs[0][1], /^editMode\.saveFailed: |^Save failed: /);
    assert.equal(await page.evaluate(() => window.__quorelEditModeDirty()), true);
    await page.evaluate(() => window.__quorelExitEditMode());
    await page.waitForFunction(() => window.__quorelEditModeActive === true && document.querySelector('#md-edit-left .md-editor-textarea'));
    assert.equal(await editorText(page), 'lost?' + MARKDOWN);
    assert.equal(await page.evaluate(() => window.__quorelEditModeDirty()), true);
    await page.waitForTimeout(3500);
    assert.equal(page.__loads, 1);
  } finally {
    renameSync(dir + '-away', dir);
  }
  await focusAt(page, 5);
  await page.keyboard.type('!');
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), 'lost?!' + MARKDOWN);
  await page.close();
  await resetDoc();
});

test('closing the page with unsaved text sends it with the token, short or past the keepalive cap', async (t) => {
  if (needRoutes(t)) return;
  const big = ('long line of text '.repeat(20) + '\n\n').repeat(300);
  for (const text of [MARKDOWN, big]) {
    viewer.writeDoc(text);
    const page = await openPage();
    await enter(page);
    await focusAt(page, 0);
    await page.keyboard.type('bye ');
    await page.goto('about:blank');
    await waitUntil('the exit save on disk', () => readFileSync(viewer.doc, 'utf8') !== text);
    assert.equal(readFileSync(viewer.doc, 'utf8'), 'bye ' + text, `${text.length} characters`);
    await page.close();
  }
  await resetDoc();
});

test('swapping twice leaves the splitter where it was; the choice is stored', async () => {
  const page = await openPage();
  await enter(page);
  const pos = () => page.evaluate(() => {
    const r = document.getElementById('md-edit-splitter').getBoundingClientRect();
    return Math.round(r.left + r.width / 2);
  });
  // Move the splitter off the middle first.
  const start = await pos();
  await page.mouse.move(start, 300);
  await page.mouse.down();
  await page.mouse.move(400, 300, { steps: 4 });
  await page.mouse.up();
  const p0 = await pos();
  assert.ok(Math.abs(p0 - 400) <= 3, `dragged to ${p0}`);
  await page.evaluate(() => window.__quorelSetSwapPanes(true));
  assert.equal(await page.evaluate(() => [document.documentElement.classList.contains('md-edit-swapped'), localStorage.getItem('mdEditSwapped')].join()), 'true,1');
  assert.ok(Math.abs(await pos() - p0) <= 2);
  const editorRight = await page.evaluate(() => document.getElementById('md-edit-left').getBoundingClientRect().left >= document.getElementById('md-edit-splitter').getBoundingClientRect().right - 1);
  assert.equal(editorRight, true);
  await page.evaluate(() => window.__quorelSwapFromMenu());
  assert.equal(await page.evaluate(() => localStorage.getItem('mdEditSwapped')), null);
  assert.ok(Math.abs(await pos() - p0) <= 2);
  // Widths are kept inside the window.
  await page.mouse.move(p0, 300);
  await page.mouse.down();
  await page.mouse.move(5, 300, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => Math.round(document.getElementById('md-edit-left').getBoundingClientRect().width)), 200);
  await page.evaluate(() => window.__quorelExitEditMode({ silent: true }));
  // Outside the mode the settings switch only stores the choice, the menu item does nothing.
  await page.evaluate(() => window.__quorelSetSwapPanes(true));
  assert.equal(await page.evaluate(() => localStorage.getItem('mdEditSwapped')), '1');
  await page.evaluate(() => window.__quorelSwapFromMenu());
  assert.equal(await page.evaluate(() => localStorage.getItem('mdEditSwapped')), '1');
  await enter(page);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('md-edit-swapped')), true);
  await page.evaluate(() => { window.__quorelSetSwapPanes(false); window.__quorelExitEditMode({ silent: true }); });
  await page.close();
});

test('the editor pane menu lists its items, leaves the reading menu shut and runs the chosen action', async () => {
  const page = await openPage();
  await enter(page);
  await page.click('#md-edit-left .md-editor-textarea', { button: 'right' });
  const texts = await page.evaluate(() => window.__i18n || {});
  const readingMenu = await page.evaluate(() => { const m = document.getElementById('__md_ctx_menu'); return m ? getComputedStyle(m).display : 'none'; });
  assert.equal(readingMenu, 'none');
  const items = await page.evaluate(() => [...document.querySelectorAll('#__md_f3_menu > div')].map((d) => d.classList.contains('md-f3-sep') ? '-' : d.firstChild.textContent + '|' + d.lastChild.textContent));
  assert.deepEqual(items, [
    'editMode.shortcutLink|Ctrl+K', 'editMode.shortcutTable|Ctrl+T', '-',
    'liveEdit.menu.cut|Ctrl+X', 'liveEdit.menu.copy|Ctrl+C', 'liveEdit.menu.paste|Ctrl+V', 'liveEdit.menu.selectAll|Ctrl+A', '-',
    'liveEdit.menu.shortcuts|', 'editMode.swapPanes|', 'editMode.exit|Esc / F3',
  ].map((s) => (s === '-' ? s : s.replace(/^[^|]*/, (k) => texts[k] ?? k))));
  // The shortcut window opens from the menu with its twelve rows.
  await page.click('#__md_f3_menu > div:nth-child(9)');
  assert.equal(await page.locator('#__md_f3_menu').count(), 0);
  const help = await page.evaluate(() => {
    const w = document.getElementById('__md_edit_help_win');
    const r = w.getBoundingClientRect();
    return { shown: getComputedStyle(w).display !== 'none', rows: w.querySelectorAll('.md-edit-help-row').length, width: r.width, last: [...w.querySelectorAll('.md-edit-help-row .md-edit-help-key')].pop().textContent };
  });
  assert.deepEqual(help, { shown: true, rows: 12, width: 330, last: 'Esc / F3' });
  // A right click on the shortcut window opens nothing.
  await page.click('#__md_edit_help_win .md-edit-help-head', { button: 'right' });
  assert.equal(await page.locator('#__md_f3_menu').count(), 0);
  await page.click('#__md_edit_help_win .md-edit-help-close');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__md_edit_help_win')).display), 'none');
  // Insert table from the menu.
  await page.click('#md-edit-left .md-editor-textarea', { button: 'right' });
  await page.click('#__md_f3_menu > div:nth-child(2)');
  assert.match(await editorText(page), /\| --- \| --- \|/);
  // The exit item leaves the mode.
  await page.click('#md-edit-splitter', { button: 'right' });
  await page.click('#__md_f3_menu > div:nth-child(11)');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  assert.equal(await page.locator('#__md_edit_help_win').count(), 0);
  await page.close();
  await resetDoc();
});

test('the theme follows from the page into the editor and the frame', async () => {
  const page = await openPage();
  await enter(page);
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor').getAttribute('data-theme') === 'dark' &&
    document.getElementById('md-edit-preview-frame').contentDocument.documentElement.getAttribute('data-theme') === 'dark');
  await page.evaluate(() => window.__quorelExitEditMode({ silent: true }));
  await page.close();
});

// The preview frame's modules register their re-process hooks there; the placeholder
// modules of this build register none, so the tests give the frame an empty hook list.
async function frameReady(page) {
  await page.evaluate(() => {
    const w = document.getElementById('md-edit-preview-frame').contentWindow;
    if (!Array.isArray(w.__mdReprocess)) w.__mdReprocess = [];
    w.__hooked = [];
    w.__mdReprocess.push((nodes) => { w.__hooked.push(nodes.map((n) => n.getAttribute && n.getAttribute('data-md-line'))); });
    w.document.querySelectorAll('[data-md-line]').forEach((el) => { el.__mark = 'kept'; });
  });
}

test('typing replaces only the changed blocks of the preview and renumbers the later ones', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await frameReady(page);
  const framesBefore = await page.evaluate(() => document.querySelectorAll('#md-edit-right iframe').length);
  // A new line inside the first paragraph (after source line 3).
  const off = MARKDOWN.indexOf('first paragraph line two');
  await page.evaluate((o) => document.querySelector('#md-edit-left .md-editor-textarea').setSelectionRange(o, o), off);
  await page.keyboard.type('inserted words\n');
  // the refresh after the new line: the later blocks renumbered
  await page.waitForFunction(() => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    return d.body.textContent.includes('inserted words') && !!d.querySelector('[data-md-line="7"]');
  });
  const state = await page.evaluate(() => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    const blocks = [...d.querySelectorAll('[data-md-line]')];
    return {
      lines: blocks.slice(0, 4).map((b) => [b.getAttribute('data-md-line'), b.__mark || 'new']),
      frames: document.querySelectorAll('#md-edit-right iframe').length,
      hooked: d.defaultView.__hooked,
    };
  });
  assert.deepEqual(state.lines, [['1', 'kept'], ['3', 'new'], ['7', 'kept'], ['9', 'kept']]);
  assert.equal(state.frames, framesBefore);
  // Each live refresh (one per pause in typing) re-processed only the new paragraph.
  assert.ok(state.hooked.length >= 1);
  for (const h of state.hooked) assert.deepEqual(h, ['3']);

  // Deleting the blank line between two paragraphs merges them into one new block.
  const text = await editorText(page);
  const gap = text.indexOf('\n\nsecond paragraph');
  await page.evaluate((o) => document.querySelector('#md-edit-left .md-editor-textarea').setSelectionRange(o + 1, o + 2), gap);
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    return d.querySelectorAll('[data-md-line="3"]').length === 1 && /second paragraph/.test(d.querySelector('[data-md-line="3"]').textContent);
  });
  const merged = await page.evaluate(() => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    return [...d.querySelectorAll('[data-md-line]')].slice(0, 3).map((b) => [b.getAttribute('data-md-line'), b.__mark || 'new']);
  });
  assert.deepEqual(merged, [['1', 'kept'], ['3', 'new'], ['8', 'kept']]);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('an outside change with nothing unsaved shows in the preview and the editor; typing then saves onto it', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await frameReady(page);
  const theirs = MARKDOWN.replace('second paragraph', 'changed outside');
  viewer.writeDoc(theirs);
  await page.waitForFunction(() => document.getElementById('md-edit-preview-frame').contentDocument.body.textContent.includes('changed outside'));
  await page.waitForFunction((want) => window.__mdEditModeEditorText?.() === want || document.querySelector('.md-editor-textarea')?.value === want, theirs);
  await focusAt(page, 0);
  await page.keyboard.type('z');
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), 'z' + theirs);
  assert.deepEqual(page.__dialogs, []);
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict')), false);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('in reading mode an outside change replaces the blocks in place; unchanged text reloads', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await baselineRead(page);
  await page.evaluate(() => {
    if (!Array.isArray(window.__mdReprocess)) window.__mdReprocess = [];
    document.querySelectorAll('[data-md-line]').forEach((el) => { el.__mark = 'kept'; });
  });
  viewer.writeDoc(MARKDOWN.replace('second paragraph', 'second paragraph, edited'));
  await page.waitForFunction(() => document.body.textContent.includes('second paragraph, edited'));
  const marks = await page.evaluate(() => [...document.querySelectorAll('[data-md-line]')].slice(0, 4).map((b) => b.__mark || 'new'));
  assert.deepEqual(marks, ['kept', 'kept', 'new', 'kept']);
  assert.equal(page.__loads, 1);
  // The same text again: something else changed, the page reloads.
  const reloaded = page.waitForEvent('load');
  assert.equal(await page.evaluate(() => window.__mdNormalExternalRefresh(false)), true);
  await reloaded;
  await page.close();
  await resetDoc();
});

// The reading page asks for the file after an outside write; the editor opens before the answer.
for (const [what, text] of [['the same text', MARKDOWN], ['a changed text', MARKDOWN.replace('second paragraph', 'second paragraph, outside')]]) {
  test(`an editor opened while the reading page looks at an outside write (${what}) keeps the page and shows the file`, async (t) => {
    if (needRoutes(t)) return;
    await resetDoc();
    const page = await openPage();
    await baselineRead(page);
    let release, asked;
    const held = new Promise((r) => { release = r; });
    const refreshAsked = new Promise((r) => { asked = r; });
    let heldUrl = null;
    await page.route('**/_edit/content*', async (route) => {
      if (heldUrl === null) {
        heldUrl = new URL(route.request().url());
        asked();
        await held;
      }
      await route.continue();
    });
    const events = viewer.events();
    await events.opened;
    viewer.writeDoc(text);
    await events.next((e) => e === 'reload' || e === 'preview-update', 'reload');
    events.close();
    await refreshAsked;
    await enter(page);
    const reloaded = page.waitForEvent('load');
    release();
    const url = heldUrl.pathname + heldUrl.search;
    await Promise.race([reloaded, page.waitForFunction((u) => window.__contentRead.includes(u), url)]);
    assert.equal(page.__loads, 1);
    assert.equal(await page.evaluate(() => window.__quorelEditModeActive), true);
    await page.waitForFunction(() => document.getElementById('md-edit-preview-frame').contentDocument.body.textContent.includes('second paragraph'));
    assert.equal(await editorText(page), text);
    await page.unroute('**/_edit/content*');
    await leave(page);
    assert.equal(readFileSync(viewer.doc, 'utf8'), text);
    assert.equal(page.__loads, 1);
    await page.close();
    await resetDoc();
  });
}

test('with the editor at its bottom the preview sits at its bottom', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await page.evaluate(() => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    ta.scrollTop = ta.scrollHeight;
  });
  await page.waitForFunction(() => {
    const w = document.getElementById('md-edit-preview-frame').contentWindow;
    const se = w.document.scrollingElement;
    return se.scrollHeight - w.innerHeight > 0 && Math.abs(w.scrollY - (se.scrollHeight - w.innerHeight)) < 2;
  });
  await page.evaluate(() => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    ta.scrollTop = 0;
  });
  await page.waitForFunction(() => document.getElementById('md-edit-preview-frame').contentWindow.scrollY === 0);
  await leave(page);
  await page.close();
});

test('an edit touching a math block waits on the live path and swaps the frame once saved', async (t) => {
  if (needRoutes(t)) return;
  const math = MARKDOWN.replace('second paragraph', '$$\nx^2\n$$');
  viewer.writeDoc(math);
  const page = await openPage();
  await enter(page);
  const probe = await viewer.post('/_edit/render', { content: math });
  assert.match(probe.json.html, /x-equation/);
  await frameReady(page);
  await page.evaluate(() => { document.getElementById('md-edit-preview-frame').__first = true; });
  const off = math.indexOf('x^2') + 3;
  await focusAt(page, off);
  await page.keyboard.type('+y');
  await page.waitForTimeout(700);
  // The live path refused: the frame still shows the old block and nothing was swapped.
  const live = await page.evaluate(() => {
    const f = document.getElementById('md-edit-preview-frame');
    return { first: f.__first === true, text: f.contentDocument.body.textContent.includes('x^2+y') };
  });
  assert.deepEqual(live, { first: true, text: false });
  // After the autosave the watcher's event swaps in a fresh frame.
  await page.waitForFunction(() => {
    const f = document.getElementById('md-edit-preview-frame');
    return f.__first !== true && f.contentDocument.body.textContent.includes('x^2+y') && getComputedStyle(f).visibility === 'visible';
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#md-edit-right iframe').length), 1);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('a file that differs only in line ends does not refresh the preview', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await frameReady(page);
  const renders = [];
  page.on('request', (r) => { if (r.url().includes('/_edit/render')) renders.push(r); });
  await page.evaluate(() => { document.getElementById('md-edit-preview-frame').__first = true; });
  viewer.writeDoc(MARKDOWN.replace(/\n/g, '\r\n'));
  await page.waitForTimeout(1500);
  const after = await page.evaluate(() => {
    const f = document.getElementById('md-edit-preview-frame');
    return { first: f.__first === true, marks: [...f.contentDocument.querySelectorAll('[data-md-line]')].every((e) => e.__mark === 'kept') };
  });
  assert.deepEqual(after, { first: true, marks: true });
  assert.equal(renders.length, 0);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('an outside change while the editor is dirty is announced at once; both texts are kept until the user chooses', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await frameReady(page);
  await focusAt(page, MARKDOWN.indexOf('second paragraph'));
  await page.keyboard.type('mine ');
  const theirs = MARKDOWN.replace('second paragraph', 'theirs');
  viewer.writeDoc(theirs);
  await page.waitForSelector('#__md_conflict');
  // nothing is written meanwhile, and the preview stays on the editor's text
  assert.equal(readFileSync(viewer.doc, 'utf8'), theirs);
  await page.waitForFunction(() => document.getElementById('md-edit-preview-frame').contentDocument.body.textContent.includes('mine second paragraph'));
  await page.click('#__md_conflict_both');
  const shown = await page.evaluate(() => [document.getElementById('__md_conflict_mine').value, document.getElementById('__md_conflict_file').value]);
  assert.deepEqual(shown, [MARKDOWN.replace('second paragraph', 'mine second paragraph'), theirs]);
  // Esc does not close the window or the question
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict') && window.__quorelEditModeActive), true);
  // taking the file's: the editor shows it, the file is untouched, Ctrl+Z gives the user's text back
  await page.click('#__md_conflict_file_btn');
  assert.equal(await editorText(page), theirs);
  await page.waitForTimeout(1300);
  assert.equal(readFileSync(viewer.doc, 'utf8'), theirs);
  await page.focus('.md-editor-textarea');
  await page.keyboard.press('Control+z');
  const mine = MARKDOWN.replace('second paragraph', 'mine second paragraph');
  assert.equal(await editorText(page), mine);
  // the user's text, back, is saved onto the file's version
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), mine);
  // typing and another outside write before the autosave: keeping mine writes mine
  await page.keyboard.type('!');
  viewer.writeDoc(theirs);
  await page.waitForSelector('#__md_conflict');
  await page.click('#__md_conflict_mine_btn');
  await page.waitForFunction(() => !window.__quorelEditModeDirty() && !document.getElementById('__md_conflict'));
  assert.equal(readFileSync(viewer.doc, 'utf8'), await editorText(page));
  assert.ok(readFileSync(viewer.doc, 'utf8').includes('!'));
  assert.deepEqual(page.__dialogs, []);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('a refused save and a late event of the same outside write ask once; keeping mine writes it once', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await browser.newPage({ viewport: { width: 1200, height: 700 } });
  await page.addInitScript(CONTENT_READS);
  // the page hears of the write only when the test says so
  await page.route((url) => url.pathname === '/_events', () => {});
  page.on('dialog', (d) => d.accept());
  await page.goto(viewer.url);
  await enter(page);
  const answers = [];
  page.on('response', (r) => { if (r.url().endsWith('/_edit/save')) answers.push(r.status()); });
  const theirs = MARKDOWN.replace('second paragraph', 'theirs');
  viewer.writeDoc(theirs);
  await focusAt(page, MARKDOWN.indexOf('second paragraph'));
  await page.keyboard.type('mine ');
  // the autosave is refused: the question opens
  await page.waitForSelector('#__md_conflict');
  await waitUntil('the refused save', () => answers.includes(409));
  // then the watcher's event arrives and finds the same change
  const reads = await page.evaluate(() => window.__contentRead.length);
  await page.evaluate(() => window.__quorelEditPreviewEvent());
  await page.waitForFunction((n) => window.__contentRead.length > n, reads);
  assert.equal(await page.locator('#__md_conflict').count(), 1);
  await page.click('#__md_conflict_mine_btn');
  const mine = MARKDOWN.replace('second paragraph', 'mine second paragraph');
  await page.waitForFunction(() => !window.__quorelEditModeDirty());
  assert.equal(readFileSync(viewer.doc, 'utf8'), mine);
  assert.deepEqual(answers, [409, 200]);
  assert.equal(await page.locator('#__md_conflict').count(), 0);
  await leave(page);
  assert.deepEqual(answers, [409, 200]);
  await page.close();
  await resetDoc();
});

test('find hits and preview selections show in the editor; undo keys in the frame undo the editor', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await frameReady(page);
  await page.evaluate(() => document.querySelector('#md-edit-left .md-editor-textarea').blur());
  // The second occurrence of "r" in source line 4 ("first paragraph line two"), found ignoring case.
  await page.evaluate(() => window.__mdEditModeFindReveal(4, 1, 'R', -1, true));
  const second = MARKDOWN.indexOf('first paragraph line two') + 'first paragraph line two'.indexOf('r', 3);
  assert.deepEqual(await page.evaluate(() => document.querySelector('#md-edit-left .md-editor-findhit').textContent), 'r');
  const range = await page.evaluate(() => { const ta = document.querySelector('#md-edit-left .md-editor-textarea'); return [ta.selectionStart, ta.selectionEnd]; });
  assert.deepEqual(range, [second, second + 1]);
  // A global index counts over the whole text; a miss clears the mark.
  await page.evaluate(() => window.__mdEditModeFindReveal(0, 0, 'Block number 30 ', 0, true));
  assert.deepEqual(await page.evaluate(() => { const ta = document.querySelector('#md-edit-left .md-editor-textarea'); return [ta.selectionStart, ta.scrollTop > 0]; }),
    [MARKDOWN.indexOf('Block number 30 '), true]);
  await page.evaluate(() => window.__mdEditModeFindReveal(0, 0, 'no such words', 0, true));
  assert.equal(await page.locator('#md-edit-left .md-editor-findhit').count(), 0);

  // A selection in the preview marks the same words in the source.
  await page.evaluate(() => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    const p = [...d.querySelectorAll('p')].find((e) => e.textContent === 'second paragraph');
    const r = d.createRange();
    r.setStart(p.firstChild, 7);
    r.setEnd(p.firstChild, 16);
    d.getSelection().removeAllRanges();
    d.getSelection().addRange(r);
  });
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-findhit')?.textContent === 'paragraph');
  const off = MARKDOWN.indexOf('second paragraph') + 7;
  const sel = await page.evaluate(() => { const ta = document.querySelector('#md-edit-left .md-editor-textarea'); return [ta.selectionStart, ta.selectionEnd]; });
  assert.deepEqual(sel, [off, off + 9]);
  // Collapsing the selection clears that mark.
  await page.evaluate(() => document.getElementById('md-edit-preview-frame').contentDocument.getSelection().removeAllRanges());
  await page.waitForFunction(() => !document.querySelector('#md-edit-left .md-editor-findhit'));

  // Undo pressed while the frame has the focus.
  await focusAt(page, 0);
  await page.keyboard.type('undo me ');
  await page.evaluate(() => document.getElementById('md-edit-preview-frame').contentWindow.focus());
  await page.frameLocator('#md-edit-preview-frame').locator('body').press('Control+z');
  assert.equal(await editorText(page), MARKDOWN);
  await leave(page);
  await page.close();
  await resetDoc();
});

test('a forced re-render swaps in a fresh frame at the same place', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await page.evaluate(() => { document.getElementById('md-edit-preview-frame').__first = true; });
  assert.equal(await page.evaluate(() => window.__mdForcePreviewRerender()), true);
  await page.waitForFunction(() => document.getElementById('md-edit-preview-frame').__first !== true &&
    document.querySelectorAll('#md-edit-right iframe').length === 1);
  const src = await page.evaluate(() => document.getElementById('md-edit-preview-frame').getAttribute('src'));
  assert.match(src, /^\/\?edit-preview=1&t=\d+$/);
  await leave(page);
  assert.equal(await page.evaluate(() => window.__mdForcePreviewRerender()), false);
  await page.close();
});

test('in reading mode a pushed text equal to the baseline changes nothing', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await baselineRead(page);
  await page.evaluate(() => { window.__mdReprocess = []; });
  const renders = [];
  page.on('request', (r) => { if (r.url().includes('/_edit/render')) renders.push(r); });
  assert.equal(await page.evaluate(() => window.__mdNormalExternalRefresh(true)), true);
  await page.waitForTimeout(500);
  assert.equal(page.__loads, 1);
  assert.equal(renders.length, 0);
  // Without the hook list the caller is told to reload.
  assert.equal(await page.evaluate(() => { delete window.__mdReprocess; return window.__mdNormalExternalRefresh(true); }), false);
  await page.close();
});

test('the reading menu entry and the live-edit keys switch between the two editing modes', async () => {
  await resetDoc();
  const page = await openPage();
  // The reading menu's entry is made visible and enters the mode.
  await page.waitForFunction(() => { const i = document.getElementById('__md_edit_mode_item'); return i && i.style.display !== 'none'; });
  await page.evaluate(() => document.getElementById('__md_edit_mode_item').click());
  await page.waitForFunction(() => window.__quorelEditModeActive === true && document.querySelector('#md-edit-left .md-editor-textarea'));
  // The live-edit key leaves without a reload and hands over once the exit save is done.
  await page.evaluate(() => { window.__liveCalls = []; window.__quorelEnterLiveEdit = () => { window.__liveCalls.push(Date.now()); }; });
  await focusAt(page, 0);
  await page.keyboard.type('q');
  const saved = page.waitForResponse((r) => r.url().endsWith('/_edit/save'));
  await page.keyboard.press('F2');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await saved;
  await page.waitForFunction(() => window.__liveCalls.length === 1);
  assert.equal(readFileSync(viewer.doc, 'utf8'), 'q' + MARKDOWN);
  await page.waitForTimeout(600);
  assert.equal(page.__loads, 1);
  // The dual key while live editing runs: that mode's exit first, this mode 300 ms later.
  await page.evaluate(() => {
    window.__quorelLiveEditActive = true;
    window.__quorelExitLiveEdit = () => { window.__exitedLive = Date.now(); window.__quorelLiveEditActive = false; };
  });
  const pressed = await page.evaluate(() => Date.now());
  await page.keyboard.press('F3');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await page.waitForFunction(() => window.__quorelEditModeActive === true);
  assert.ok(await page.evaluate(() => window.__exitedLive) >= pressed);
  // While live editing is on, entry from elsewhere is refused.
  await leave(page);
  await page.evaluate(() => { window.__quorelLiveEditActive = true; window.__quorelToggleEditMode(); });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive), false);
  await page.close();
  await resetDoc();
});

test('scrolling one pane brings the same source block to the top of the other', async (t) => {
  if (needRoutes(t)) return;
  await resetDoc();
  const page = await openPage();
  await enter(page);
  await page.waitForTimeout(900);
  const line = MARKDOWN.split('\n').indexOf('Block number 20 with some words to fill the line.') + 1;
  // Editor to preview: the block of the editor's top line lands at the top of the frame.
  await page.evaluate((l) => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    const lh = parseFloat(getComputedStyle(ta).lineHeight);
    ta.scrollTop = parseFloat(getComputedStyle(ta).paddingTop) + (l - 1) * lh;
  }, line);
  await page.waitForFunction((l) => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    const el = d.querySelector(`[data-md-line="${l}"]`);
    return el && Math.abs(el.getBoundingClientRect().top) < 4;
  }, line);
  // A line of no block (the blank line under it) lands in the space between the two blocks:
  // the block's own lines end at its bottom.
  await page.evaluate((l) => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    const lh = parseFloat(getComputedStyle(ta).lineHeight);
    ta.scrollTop = parseFloat(getComputedStyle(ta).paddingTop) + l * lh;
  }, line);
  await page.waitForFunction((l) => {
    const d = document.getElementById('md-edit-preview-frame').contentDocument;
    const a = d.querySelector(`[data-md-line="${l}"]`), b = d.querySelector(`[data-md-line="${l + 2}"]`);
    return a && b && Math.abs(a.getBoundingClientRect().bottom) < 4 && b.getBoundingClientRect().top > 0;
  }, line);
  // Preview to editor, once the guard of the editor's own scroll has passed.
  await page.waitForTimeout(400);
  const other = line - 20;
  await page.evaluate((l) => {
    const w = document.getElementById('md-edit-preview-frame').contentWindow;
    const el = w.document.querySelector(`[data-md-line="${l}"]`);
    w.scrollTo(0, el.getBoundingClientRect().top + w.scrollY);
  }, other);
  await page.waitForFunction((l) => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    const lh = parseFloat(getComputedStyle(ta).lineHeight);
    const want = parseFloat(getComputedStyle(ta).paddingTop) + (l - 1) * lh;
    return Math.abs(ta.scrollTop - want) < 4;
  }, other);
  await leave(page);
  await page.close();
});
