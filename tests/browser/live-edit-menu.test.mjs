// Live editing's context menu, its block actions and the format toolbar in the real
// viewer: the menu replaces the reading menu, its actions rewrite the open block's
// Markdown through the commit path, and the toolbar's hidden state survives a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openPage(viewer, { viewport = { width: 1100, height: 800 }, clipboard = false } = {}) {
  const context = await browser.newContext({ viewport });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: viewer.url.replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  return { context, page, errors };
}

// A fresh viewer on `markdown` with one page; `done` closes both.
async function session(markdown, opts = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  const { context, page, errors } = await openPage(viewer, opts);
  return {
    viewer, context, page, errors,
    disk: () => readFileSync(viewer.doc, 'utf8'),
    async done() { await context.close(); await viewer.stop(); },
  };
}

async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
}
const leave = (page) => page.evaluate(() => window.__mdLiveEdit.exitMode());
const settle = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
const source = (page) => page.evaluate(() => window.__mdLiveEdit.source);
const shown = (page, sel) => page.evaluate((s) => { const e = document.querySelector(s); return !!e && getComputedStyle(e).display !== 'none'; }, sel);
const toastText = (page) => page.evaluate(() => document.getElementById('__md_fav_toast')?.textContent ?? '');

// Closes the open session without a commit and opens the block of `line`, caret at `where`.
const openLine = (page, line, where = 'end') => page.evaluate(([l, w]) => {
  const M = window.__mdLiveEdit;
  M.finishEditing(false);
  const b = M.getBlocks().find((x) => M.lineOf(x) === l);
  if (!b || !M.openSession(b, null)) return false;
  M.caretToEdge(w);
  return true;
}, [line, where]);

// Selects the text `word` inside the open rich-text block.
const selectWord = (page, word) => page.evaluate((w) => {
  const el = window.__mdLiveEdit.editing.el;
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let n;
  while ((n = walk.nextNode())) {
    const i = n.data.indexOf(w);
    if (i < 0) continue;
    const r = document.createRange();
    r.setStart(n, i);
    r.setEnd(n, i + w.length);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    return true;
  }
  return false;
}, word);

const selectionCentre = (page) => page.evaluate(() => {
  const r = getSelection().getRangeAt(0).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
});

// Right-clicks the middle of the element `sel` (or a point) and waits for the menu.
async function rightClick(page, at) {
  const box = typeof at === 'string' ? await page.locator(at).first().boundingBox() : null;
  const x = box ? box.x + Math.min(20, box.width / 2) : at.x;
  const y = box ? box.y + box.height / 2 : at.y;
  await page.mouse.click(x, y, { button: 'right' });
  return { x, y };
}
async function menuAction(page, name, sub) {
  await page.waitForFunction(() => document.getElementById('__md_le_menu')?.style.display === 'block');
  if (sub) {
    await page.hover(`#__md_le_menu [data-le-item="${sub}"]`);
    await page.waitForFunction((n) => { const r = document.querySelector(`.__md_le_sub [data-le-item="${n}"]`); return r && r.offsetParent; }, name);
    await page.click(`.__md_le_sub [data-le-item="${name}"]`);
  } else {
    await page.click(`#__md_le_menu [data-le-item="${name}"]`);
  }
}

// ---- opening and showing ----

test('right clicks while live editing show the editing menu, never the reading menu', async () => {
  const s = await session('# Title\n\nFirst paragraph.\n\nSecond paragraph.\n');
  const { page } = s;
  // reading mode: the page shell's menu
  await rightClick(page, 'p');
  assert.equal(await shown(page, '#__md_ctx_menu'), true);
  await page.mouse.click(5, 5);
  await enter(page);
  for (const target of ['h1', 'p:nth-of-type(2)', { x: 1050, y: 700 }]) {
    await rightClick(page, target);
    await settle(page);
    await page.waitForFunction(() => document.getElementById('__md_le_menu')?.style.display === 'block');
    assert.equal(await shown(page, '#__md_ctx_menu'), false, `reading menu on ${JSON.stringify(target)}`);
  }
  const menu = await page.evaluate(() => {
    const m = document.getElementById('__md_le_menu');
    const r = m.getBoundingClientRect();
    const rows = [...m.querySelectorAll('.__md_le_item')].filter((x) => x.style.display !== 'none');
    return {
      labels: rows.map((x) => x.querySelector('.__md_le_label').textContent),
      exitKeys: m.querySelector('[data-le-item="exit"] .__md_le_keys').textContent,
      inside: r.right <= innerWidth - 4 && r.bottom <= innerHeight - 4,
      z: getComputedStyle(m).zIndex,
      furniture: window.__mdIsUiNode(m) && [...document.querySelectorAll('.__md_le_sub')].every((x) => window.__mdIsUiNode(x)),
    };
  });
  assert.deepEqual(menu.labels, ['Insert Wiki Link', 'Insert Link', 'Format', 'Paragraph', 'Insert', 'Cut', 'Copy', 'Paste',
    'Paste as Plain Text', 'Select All', 'Keyboard Shortcuts', 'Exit Editing']);
  assert.equal(menu.exitKeys, 'Esc / F2');
  assert.equal(menu.inside, true, 'menu at the bottom-right corner is kept inside the window');
  assert.equal(menu.z, '1000001');
  assert.equal(menu.furniture, true);
  // a right click on the menu itself changes nothing; a click elsewhere closes it
  const before = await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent);
  await rightClick(page, '#__md_le_menu [data-le-item="copy"]');
  assert.equal(await shown(page, '#__md_le_menu'), true);
  assert.equal(await shown(page, '#__md_ctx_menu'), false);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), before);
  await page.mouse.click(1050, 10);
  assert.equal(await shown(page, '#__md_le_menu'), false);
  // the exit item leaves live editing; the reading menu is back afterwards
  await rightClick(page, 'h1');
  await menuAction(page, 'exit');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
  await rightClick(page, 'p');
  assert.equal(await shown(page, '#__md_ctx_menu'), true);
  assert.equal(await shown(page, '#__md_le_menu'), false);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('a right click on another block commits the open one and opens the clicked block at the click', async () => {
  const s = await session('# Title\n\nalpha beta gamma delta\n\nlast\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('End');
  await page.keyboard.type(' edited');
  // the word "gamma" in the paragraph
  const pt = await page.evaluate(() => {
    const t = document.querySelector('p[data-md-line="3"]').firstChild;
    const r = document.createRange();
    const i = t.data.indexOf('gamma');
    r.setStart(t, i + 2);
    r.setEnd(t, i + 3);
    const b = r.getBoundingClientRect();
    return { x: b.left + 1, y: b.top + b.height / 2 };
  });
  await rightClick(page, pt);
  await page.waitForFunction(() => document.getElementById('__md_le_menu')?.style.display === 'block');
  const st = await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    const sel = getSelection();
    const m = document.getElementById('__md_le_menu').getBoundingClientRect();
    return {
      source: M.source, tag: M.editing.el.tagName, line: M.editing.start,
      caret: sel.anchorNode.data.slice(0, sel.anchorOffset), menu: [Math.round(m.left), Math.round(m.top)],
    };
  });
  assert.equal(st.source, '# Title edited\n\nalpha beta gamma delta\n\nlast\n');
  assert.equal(st.tag, 'P');
  assert.equal(st.line, 3);
  assert.match(st.caret, /^alpha beta ga/);
  assert.ok(Math.abs(st.menu[0] - pt.x) <= 1 && Math.abs(st.menu[1] - pt.y) <= 1, `menu at ${st.menu}, click at ${pt.x},${pt.y}`);
  await s.done();
});

// ---- paragraph conversions and list cycling ----

test('paragraph conversions from the menu rewrite the block and keep it open', async () => {
  const cases = [
    // document, line of the block, item, expected document
    ['one\ntwo\n', 1, 'quote', '> one\n> two\n'],
    ['- item\n', 1, 'h2', '## item\n'],
    ['## Head\n', 1, 'p', 'Head\n'],
    ['> quoted\n', 1, 'ul', '- quoted\n'],
    ['a\nb\nc\n', 1, 'ol', '1. a\n2. b\n3. c\n'],
    ['- [x] done\n', 1, 'h6', '###### done\n'],
    ['text\n\nafter\n', 1, 'task', '- [ ] text\n\nafter\n'],
  ];
  for (const [doc, line, item, want] of cases) {
    const s = await session(doc);
    const { page } = s;
    await enter(page);
    assert.equal(await openLine(page, line), true);
    await rightClick(page, `[data-md-line="${line}"]`);
    await menuAction(page, item, 'paragraph');
    await page.waitForFunction((w) => window.__mdLiveEdit.source === w, want);
    await settle(page);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), line, `${item} on ${JSON.stringify(doc)} reopens the block`);
    assert.equal(await leave(page), true);
    assert.equal(s.disk(), want);
    assert.deepEqual(s.errors, []);
    await s.done();
  }
});

test('line conversion rules: prefixes stripped, empty quote lines, nested numbering', async () => {
  const s = await session('x\n');
  const rows = [
    ['> a\n>\n> b', 'quote', '> a\n>\n> b'],
    ['a\n\nb', 'quote', '> a\n>\n> b'],
    ['- a\n  - b\n- c', 'ol', '1. a\n  1. b\n2. c'],
    ['1. a\n2. b', 'ul', '- a\n- b'],
    ['# t\nmore', 'p', 't\nmore'],
    ['- [ ] x', 'h3', '### x'],
  ];
  const got = await s.page.evaluate((r) => r.map(([t, k]) => window.__mdLiveEdit.convertBlockText(t, k)), rows);
  assert.deepEqual(got, rows.map((r) => r[2]));
  await s.done();
});

test('list cycling goes plain, bullet, numbered, task and back to plain', async () => {
  const s = await session('# T\n\nitem\n');
  const { page } = s;
  await enter(page);
  const seen = [];
  for (let i = 0; i < 4; i++) {
    // Ctrl+L in the block that the last conversion left open
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), i === 0 ? 1 : 3);
    if (i === 0) assert.equal(await openLine(page, 3), true);
    await page.keyboard.press('Control+l');
    await page.waitForFunction((n) => window.__mdLiveEdit.undoStack.length === n, i + 1);
    await settle(page);
    seen.push((await source(page)).split('\n')[2]);
  }
  assert.deepEqual(seen, ['- item', '1. item', '- [ ] item', 'item']);
  // not on headings
  assert.equal(await openLine(page, 1), true);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.cycleListBlock()), false);
  await s.done();
});

// ---- inline formats ----

test('format items wrap the selection in rich text and in a source surface', async () => {
  const s = await session('plain words here\n\n<div>raw **bold** and `code` text</div>\n');
  const { page } = s;
  await enter(page);
  assert.equal(await selectWord(page, 'words'), true);
  // a right click on the selection keeps it
  await rightClick(page, await selectionCentre(page));
  await menuAction(page, 'bold', 'format');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.innerHTML), 'plain <b>words</b> here');
  // an empty selection: the marks with the caret between them
  await rightClick(page, 'p');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'highlight', 'format');
  await page.keyboard.type('hi');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), 'plain **words** here==hi==');
  // the HTML block opens as source text; clear format strips the marks of the selection
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(true, () => {
      const b = M.getBlocks().find((x) => x.tagName === 'DIV');
      M.openSession(b, null);
    });
  });
  await page.waitForFunction(() => window.__mdLiveEdit.editing?.kind === 'source');
  await rightClick(page, 'textarea.md-live-input');
  await page.evaluate(() => {
    const ta = window.__mdLiveEdit.editing.ta;
    const a = ta.value.indexOf('raw ');
    ta.setSelectionRange(a, ta.value.indexOf(' text'));
  });
  await menuAction(page, 'clearFormat', 'format');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.ta.value), '<div>raw bold and code text</div>');
  await rightClick(page, 'textarea.md-live-input');
  await page.evaluate(() => {
    const ta = window.__mdLiveEdit.editing.ta;
    const a = ta.value.indexOf('bold');
    ta.setSelectionRange(a, a + 4);
  });
  await menuAction(page, 'strikethrough', 'format');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.ta.value), '<div>raw ~~bold~~ and code text</div>');
  // a wiki link around a selection
  await rightClick(page, 'textarea.md-live-input');
  await page.evaluate(() => {
    const ta = window.__mdLiveEdit.editing.ta;
    const a = ta.value.indexOf('code');
    ta.setSelectionRange(a, a + 4);
  });
  await menuAction(page, 'insertLink');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.ta.value), '<div>raw ~~bold~~ and [[code]] text</div>');
  assert.equal(await leave(page), true);
  assert.equal(s.disk(), 'plain **words** here==hi==\n\n<div>raw ~~bold~~ and [[code]] text</div>\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('an external link: an address selection becomes a link, otherwise the link template', async () => {
  const s = await session('see https://example.com/x now\n');
  const { page } = s;
  await enter(page);
  await selectWord(page, 'https://example.com/x');
  await rightClick(page, await selectionCentre(page));
  await menuAction(page, 'insertExternalLink');
  const html = await page.evaluate(() => window.__mdLiveEdit.editing.el.innerHTML);
  assert.match(html, /<a href="https:\/\/example\.com\/x">https:\/\/example\.com\/x<\/a>/);
  assert.equal(await leave(page), true);
  // the page showed the bare address as this link already: nothing to write
  assert.equal(s.disk(), 'see https://example.com/x now\n');
  await s.done();
});

// ---- insertions ----

test('insertions: a code block opens after the commit, a table follows the text, a footnote mark at the caret', async () => {
  const s = await session('# T\n\nintro\n');
  const { page } = s;
  await enter(page);
  assert.equal(await openLine(page, 3), true);
  await rightClick(page, 'p');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'codeBlock', 'insert');
  await page.waitForFunction(() => window.__mdLiveEdit.source.includes('```'));
  await settle(page);
  assert.equal(await source(page), '# T\n\nintro\n```\n\n```\n');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.tagName), 'PRE');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), 4);
  // a table from the insert menu lands after the paragraph's text
  assert.equal(await openLine(page, 3), true);
  await rightClick(page, 'p');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'table', 'insert');
  await page.waitForFunction(() => window.__mdLiveEdit.source.includes('| --- |'));
  await settle(page);
  const src = await source(page);
  assert.match(src, /^# T\n\nintro\n\n\| .+ \|\n\| --- \| --- \|\n\| .+ \|\n```\n\n```\n$/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('table[data-md-line]').length), 1);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.tagName), 'TABLE');
  // the footnote mark at the caret
  assert.equal(await openLine(page, 1), true);
  await rightClick(page, 'h1');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'footnote', 'insert');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), 'T[^1]');
  assert.equal(await leave(page), true);
  assert.match(s.disk(), /^# T\[\^1\]\n/);
  await s.done();
});

// ---- paste ----

test('paste and plain paste from the menu insert the clipboard text; a refused read toasts', async () => {
  const s = await session('# T\n\nbody\n', { clipboard: true });
  const { page } = s;
  await enter(page);
  assert.equal(await openLine(page, 3), true);
  await page.evaluate(() => navigator.clipboard.writeText(' <b>one</b> & two'));
  await rightClick(page, 'p');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'pastePlain');
  await page.waitForFunction(() => window.__mdLiveEdit.editing.el.textContent.endsWith('two'));
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), 'body <b>one</b> & two');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.querySelector('b')), null);
  await page.evaluate(() => navigator.clipboard.writeText('!'));
  await rightClick(page, 'p');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await menuAction(page, 'paste');
  await page.waitForFunction(() => window.__mdLiveEdit.editing.el.textContent.endsWith('!'));
  assert.equal(await leave(page), true);
  // pasted text is text: its angle brackets do not become a tag in the file
  assert.equal(s.disk(), '# T\n\nbody \\<b>one\\</b> & two!\n');
  // without the permission the read fails
  await s.context.clearPermissions();
  await enter(page);
  await rightClick(page, 'h1');
  await menuAction(page, 'paste');
  await page.waitForFunction(() => (document.getElementById('__md_fav_toast')?.textContent ?? '').startsWith('Paste failed: '));
  await s.done();
});

test('on a page that is not on Windows the menu pastes natively and shows Mac key labels', async () => {
  const s = await session('# T\n\nbody\n');
  const { page } = s;
  await page.evaluate(() => { window.__mdIsWindows = false; });
  await enter(page);
  await rightClick(page, 'h1');
  assert.equal(await page.evaluate(() => document.querySelector('#__md_le_menu [data-le-item="paste"] .__md_le_keys').textContent), '\u2318V');
  // without a native channel the paste cannot run
  await menuAction(page, 'paste');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Paste failed');
  await page.evaluate(() => { window.__posted = []; window.ipc = { postMessage: (m) => window.__posted.push(m) }; });
  await rightClick(page, 'h1');
  await menuAction(page, 'paste');
  assert.deepEqual(await page.evaluate(() => window.__posted), ['native-paste']);
  assert.equal(await page.evaluate(() => document.activeElement === window.__mdLiveEdit.editing.el), true);
  await s.done();
});

// ---- the shortcut window ----

test('the shortcut window lists the live keys, closes, and goes away with the mode', async () => {
  const s = await session('# T\n');
  const { page } = s;
  await enter(page);
  await rightClick(page, 'h1');
  await menuAction(page, 'shortcuts');
  assert.equal(await shown(page, '#__md_le_shortcuts_win'), true);
  const win = await page.evaluate(() => {
    const w = document.getElementById('__md_le_shortcuts_win');
    const r = w.getBoundingClientRect();
    return {
      rows: [...w.querySelectorAll('.__md_le_sc_row')].map((x) => x.lastChild.textContent),
      width: r.width, centred: Math.abs(r.left + r.width / 2 - innerWidth / 2) < 2, top: Math.round(r.top),
      z: getComputedStyle(w).zIndex,
    };
  });
  assert.deepEqual(win.rows, ['Ctrl+B', 'Ctrl+I', 'Ctrl+U', 'Ctrl+Shift+X', 'Ctrl+K', 'Ctrl+L', 'Ctrl+T', 'Ctrl+V', 'Tab', 'Enter', 'Shift+Enter', 'Esc / F2']);
  assert.equal(win.width, 330);
  assert.equal(win.centred, true);
  assert.equal(win.top, Math.round(800 / 3));
  assert.equal(win.z, '1000003');
  // the footer opens the English help page through the native side
  await page.evaluate(() => { window.__posted = []; window.ipc = { postMessage: (m) => window.__posted.push(m) }; });
  await page.click('#__md_le_shortcuts_win .__md_le_sc_foot a');
  assert.deepEqual(await page.evaluate(() => window.__posted), ['external:https://quorel.app/help/index.html']);
  // the close button, then the menu item again, then leaving
  await page.click('#__md_le_shortcuts_win .__md_le_sc_close');
  assert.equal(await shown(page, '#__md_le_shortcuts_win'), false);
  assert.equal(await page.evaluate(() => !!window.__mdLiveEdit.editing), true);
  await rightClick(page, 'h1');
  await menuAction(page, 'shortcuts');
  assert.equal(await shown(page, '#__md_le_shortcuts_win'), true);
  await leave(page);
  assert.equal(await shown(page, '#__md_le_shortcuts_win'), false);
  await s.done();
});

// ---- the format toolbar ----

test('the toolbar formats without taking the focus, and drags no further than 60px from the right edge', async () => {
  const s = await session('# T\n\nsome word here\n');
  const { page } = s;
  await enter(page);
  assert.equal(await shown(page, '#__md_le_toolbar'), true);
  const centred = await page.evaluate(() => { const r = document.getElementById('__md_le_toolbar').getBoundingClientRect(); return Math.abs(r.left + r.width / 2 - innerWidth / 2) < 2 && r.top === 2; });
  assert.equal(centred, true);
  assert.equal(await openLine(page, 3), true);
  await selectWord(page, 'word');
  await page.click('#__md_le_toolbar [data-le-tb="bold"]');
  const st = await page.evaluate(() => ({
    html: window.__mdLiveEdit.editing.el.innerHTML,
    focus: document.activeElement === window.__mdLiveEdit.editing.el,
    open: window.__mdLiveEdit.editing.start,
  }));
  assert.deepEqual(st, { html: 'some <b>word</b> here', focus: true, open: 3 });
  // the heading drop-down converts the block
  await page.hover('#__md_le_toolbar .__md_le_tb_h');
  await page.click('#__md_le_toolbar .__md_le_tb_sub_item[data-le-tb="h3"]');
  await page.waitForFunction(() => window.__mdLiveEdit.source === '# T\n\n### some **word** here\n');
  await settle(page);
  // dragging by the bar's padding
  const box = await page.locator('#__md_le_toolbar').boundingBox();
  await page.mouse.move(box.x + 3, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(2000, 300, { steps: 4 });
  await page.mouse.up();
  const pos = await page.evaluate(() => { const r = document.getElementById('__md_le_toolbar').getBoundingClientRect(); return [r.left, r.top]; });
  assert.equal(pos[0], 1100 - 60);
  assert.ok(Math.abs(pos[1] - (300 - box.height / 2)) <= 1);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), 3);
  assert.equal(await leave(page), true);
  assert.equal(await shown(page, '#__md_le_toolbar'), false);
  assert.equal(s.disk(), '# T\n\n### some **word** here\n');
  // a new run starts centred
  await enter(page);
  const again = await page.evaluate(() => { const r = document.getElementById('__md_le_toolbar').getBoundingClientRect(); return Math.abs(r.left + r.width / 2 - innerWidth / 2) < 2; });
  assert.equal(again, true);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('closing the toolbar hides it in later runs and after a restart; the menu restore item brings it back', async () => {
  const s = await session('# T\n\nbody\n');
  const { page, viewer } = s;
  await enter(page);
  await rightClick(page, 'h1');
  assert.equal(await shown(page, '#__md_le_menu [data-le-item="restore"]'), false);
  await page.mouse.click(1050, 10);
  await page.click('#__md_le_toolbar [data-le-tb="close"]');
  assert.equal(await shown(page, '#__md_le_toolbar'), false);
  assert.equal(await toastText(page), 'Toolbar hidden. Right-click to show it again.');
  assert.equal(await page.evaluate(() => localStorage.getItem('md-live-toolbar')), '0');
  await leave(page);
  await enter(page);
  assert.equal(await shown(page, '#__md_le_toolbar'), false);
  await leave(page);
  // a fresh profile takes the choice from the settings file
  await waitUntil('the choice in the settings file', () => viewer.readConfig().ui?.live_edit_toolbar === false);
  const second = await openPage(viewer);
  assert.equal(await second.page.evaluate(() => localStorage.getItem('md-live-toolbar')), '0');
  await enter(second.page);
  assert.equal(await shown(second.page, '#__md_le_toolbar'), false);
  await rightClick(second.page, 'h1');
  assert.equal(await shown(second.page, '#__md_le_menu [data-le-item="restore"]'), true);
  await menuAction(second.page, 'restore');
  assert.equal(await shown(second.page, '#__md_le_toolbar'), true);
  assert.equal(await second.page.evaluate(() => localStorage.getItem('md-live-toolbar')), null);
  await rightClick(second.page, 'h1');
  assert.equal(await shown(second.page, '#__md_le_menu [data-le-item="restore"]'), false);
  assert.deepEqual(second.errors, []);
  await second.context.close();
  await s.done();
});
