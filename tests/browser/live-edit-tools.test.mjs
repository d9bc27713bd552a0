// Live editing's tools in the real viewer: Tab snippets in both surfaces, table and link
// insertion, pasted files uploaded next to the document, links and images shown as their
// source while the caret is in them, and the table tools (handles, menus, drag, cell keys,
// CSV export).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser, startViewer } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function session(markdown, { config = {}, env = {} } = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en', ...config }, env });
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
  return {
    viewer, page, errors,
    disk: () => readFileSync(viewer.doc, 'utf8'),
    async done() { await context.close(); await viewer.stop(); },
  };
}

// Closes the open session unchanged and opens the block of `line` (or the tail block).
const openLine = (page, line) => page.evaluate((l) => {
  const M = window.__mdLiveEdit;
  M.finishEditing(false);
  const b = l === 'tail' ? M.tailBlock() : M.getBlocks().find((x) => M.lineOf(x) === l);
  if (!(b && M.openSession(b, null))) return false;
  M.caretToEdge('end');
  return true;
}, line);
const settled = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
const source = (page) => page.evaluate(() => window.__mdLiveEdit.source);
const toastText = (page) => page.evaluate(() => document.getElementById('__md_fav_toast')?.textContent ?? '');
const selected = (page) => page.evaluate(() => {
  const s = window.__mdLiveEdit.editing;
  if (s.kind === 'source') return s.ta.value.slice(s.ta.selectionStart, s.ta.selectionEnd);
  return window.getSelection().toString();
});
// Puts a collapsed caret in the open block: in its `n`th text node that is not blank
// (document order) at `off` (negative: from the node's end).
const caretIn = (page, n, off) => page.evaluate(([n, off]) => {
  const el = window.__mdLiveEdit.editing.el;
  const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, { acceptNode: (x) => (/\S/.test(x.data) ? 1 : 3) });
  let t = null;
  for (let i = 0; i <= n; i++) t = w.nextNode();
  const r = document.createRange();
  r.setStart(t, off < 0 ? t.data.length + off + 1 : off);
  r.collapse(true);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
}, [n, off]);

// ---- snippets ----

test('triggers resolve through the registry, the user\'s table first, then the fallback table', async () => {
  const s = await session('# T\n', { config: { editor_mode: { snippets: { Sig: 'Regards, ${1:Name}', TABLE: '| x |\n| - |\n| ${1:y} |' } } } });
  const got = await s.page.evaluate(() => {
    const M = window.__mdLiveEdit;
    const r = (w) => { const x = M.resolveSnippet(w); return x && [x.template, x.kind]; };
    return {
      sig: r('sig'), table: r('table'), t3: r('table3x2')?.[1], t0: r('table0x3'), note: r('Note'), img: r('IMG'),
      h2: r('h2'), none: r('nothing'), empty: r(''),
      plainTable: M.SNIPPETS.table, plainLink: M.SNIPPETS.link, caution: M.SNIPPETS.caution,
    };
  });
  assert.deepEqual(got, {
    sig: ['Regards, ${1:Name}', 'auto'],
    table: ['| x |\n| - |\n| ${1:y} |', 'table'],
    t3: 'table',
    t0: null,
    note: ['> [!NOTE]\n> 提示内容', 'auto'],
    img: ['![alt](url)', 'auto'],
    h2: ['## ${1:标题}', 'block'],
    none: null,
    empty: null,
    // the menu's texts are the built-in ones, never the user's
    plainTable: '| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |',
    plainLink: '[描述](url)',
    caution: '> [!CAUTION]\n> 小心操作',
  });
  await s.done();
});

test('block-level Markdown is told from plain text: table of cases', async () => {
  const s = await session('# T\n');
  const cases = [
    ['# Heading', true], ['####### seven', false], ['#tag', false], ['   ## indented', true], ['    # four blanks', false],
    ['> quote', true], ['>', true], ['- item', true], ['-not', false], ['+ x', true], ['* x', true],
    ['12. x', true], ['3) x', true], ['1234567890. x', false], ['```js', true], ['| a | b |  ', true], ['| a', false],
    ['***', true], ['- - -', true], ['__ _', true], ['--', false], ['plain words', false], ['   ', false], ['', false],
    ['one\ntwo\nthree', false], ['one\r\n\r\ntwo', true], ['one\n# two', true], ['a\rb', false],
  ];
  const got = await s.page.evaluate((c) => c.map(([t]) => window.__mdLiveEdit.isBlockMarkdown(t)), cases);
  cases.forEach(([t, want], i) => assert.equal(got[i], want, JSON.stringify(t)));
  await s.done();
});

test('Tab after note in an empty paragraph commits a NOTE alert and opens it as source, caret at its end', async () => {
  const s = await session('intro\n');
  const { page } = s;
  assert.equal(await openLine(page, 'tail'), true);
  await page.keyboard.type('note');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetWysiwyg()), true);
  await settled(page);
  assert.equal(await source(page), 'intro\n\n> [!NOTE]\n> 提示内容\n');
  const st = await page.evaluate(() => {
    const e = window.__mdLiveEdit.editing;
    return [e.kind, e.start, e.ta.value, e.ta.selectionStart === e.ta.value.length, e.ta.selectionEnd === e.ta.value.length];
  });
  assert.deepEqual(st, ['source', 3, '> [!NOTE]\n> 提示内容', true, true]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.undoStack.length), 1);
  // without a snippet nothing is handled and the word stays
  await openLine(page, 1);
  await page.keyboard.type(' zzz');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetWysiwyg()), false);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), 'intro zzz');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Tab after table3x3 on the second line of a three-line paragraph puts the table after that line in one step', async () => {
  const s = await session('one\ntwo\nthree\n\nend\n');
  const { page } = s;
  await openLine(page, 1);
  // typed by hand, the browser may fold the line feed after the word into a blank
  await page.evaluate(() => { window.__mdLiveEdit.editing.el.firstChild.data = 'one\ntwo table3x3\nthree'; });
  await caretIn(page, 0, 16);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetWysiwyg()), true);
  await settled(page);
  assert.equal(await source(page), [
    'one', 'two ', '', '| 标题1 | 标题2 | 标题3 |', '| --- | --- | --- |', '| 内容 | 内容 | 内容 |', '| 内容 | 内容 | 内容 |', '', 'three', '', 'end', '',
  ].join('\n'));
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.editing.el.tagName, window.__mdLiveEdit.undoStack.length]), ['TABLE', 1]);
  assert.equal(await selected(page), '标题1');
  assert.deepEqual(await page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => [b.tagName, b.getAttribute('data-md-line')])),
    [['P', '1'], ['TABLE', '4'], ['P', '9'], ['P', '11']]);
  await s.done();
});

test('table insertion goes before the caret\'s line at its start, after it elsewhere, and after a code block', async () => {
  const s = await session('alpha\nbeta\n\n```\ncode\n```\n');
  const { page } = s;
  await openLine(page, 1);
  await caretIn(page, 0, 6); // start of "beta"
  await page.evaluate(() => window.__mdLiveEdit.insertTableWysiwyg(null));
  await settled(page);
  assert.equal(await source(page), 'alpha\n\n| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |\n\nbeta\n\n```\ncode\n```\n');
  assert.equal(await selected(page), '标题1');
  // inside a code block the table never lands between the fences
  const pre = await page.evaluate(() => window.__mdLiveEdit.getBlocks().find((b) => b.tagName === 'PRE').getAttribute('data-md-line'));
  await openLine(page, Number(pre));
  await caretIn(page, 0, 2);
  let done = false;
  await page.exposeFunction('__tableDone', () => { done = true; });
  await page.evaluate(() => window.__mdLiveEdit.insertTableWysiwyg({ template: '| ${1:k} |\n| --- |\n| v |', kind: 'table' }, () => window.__tableDone()));
  await settled(page);
  assert.equal(await source(page), 'alpha\n\n| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |\n\nbeta\n\n```\ncode\n```\n\n| k |\n| --- |\n| v |\n');
  assert.equal(await selected(page), 'k');
  assert.equal(done, true);
  await s.done();
});

test('snippets in the source surface: block-like ones open the block at the word\'s line, the user\'s table first', async () => {
  const s = await session('a\n\n---\n\nb\n', { config: { editor_mode: { snippets: { sig: 'Regards, ${1:Name}' } } } });
  const { page } = s;
  await openLine(page, 3);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.kind), 'source');
  await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.focus(); ta.setSelectionRange(3, 3); });
  await page.keyboard.type('\nh2');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetSource()), true);
  await settled(page);
  assert.equal(await source(page), 'a\n\n---\n## 标题\n\nb\n');
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.editing.el.tagName, window.__mdLiveEdit.editing.start]), ['H2', 4]);
  assert.equal(await selected(page), '标题');
  await openLine(page, 3);
  await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.focus(); ta.setSelectionRange(3, 3); });
  // "---" is no trigger
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetSource()), false);
  await page.keyboard.type(' sig');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tryExpandSnippetSource()), true);
  await settled(page);
  assert.equal(await source(page), 'a\n\n--- Regards, Name\n## 标题\n\nb\n');
  assert.equal(await selected(page), 'Name');
  await s.done();
});

// ---- text, links and wrapping ----

test('pasted plain lines go in as lines of the same paragraph, without typographic substitution', async () => {
  const s = await session('start\n\nnext\n');
  const { page } = s;
  await openLine(page, 1);
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await page.evaluate(() => window.__mdLiveEdit.insertTextWysiwyg(' a -- "b"\nsecond  line\n\nfourth'));
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.trimBlankTail(window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el))),
    'start a -- "b"\nsecond  line\n\nfourth');
  await page.evaluate(() => window.__mdLiveEdit.editing.el.replaceChildren(document.createTextNode('start')));
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await page.evaluate(() => window.__mdLiveEdit.insertTextWysiwyg('\nl2 -- x\nl3'));
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  assert.equal(await source(page), 'start\nl2 -- x\nl3\n\nnext\n');
  assert.deepEqual(await page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => b.tagName)), ['P', 'P']);
  await s.done();
});

test('link insertion: an address becomes a link, anything else the link text; source links and wraps', async () => {
  const s = await session('see it now\n\nword here\n\n$$\nx\n$$\n');
  const { page } = s;
  await openLine(page, 1);
  await page.evaluate(() => {
    const el = window.__mdLiveEdit.editing.el;
    el.textContent = 'see https://example.com/x now';
    const t = el.firstChild;
    const r = document.createRange();
    r.setStart(t, 3); r.setEnd(t, 25); // " https://example.com/x" with its blank
    getSelection().removeAllRanges(); getSelection().addRange(r);
    window.__mdLiveEdit.insertLinkWysiwyg();
  });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), 'see [https://example.com/x](https://example.com/x) now');
  await openLine(page, 3);
  await page.evaluate(() => {
    const t = window.__mdLiveEdit.editing.el.firstChild;
    const r = document.createRange();
    r.setStart(t, 0); r.setEnd(t, 4);
    getSelection().removeAllRanges(); getSelection().addRange(r);
    window.__mdLiveEdit.insertLinkWysiwyg();
  });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), '[描述](url) here');
  // the source surface of a math block
  await openLine(page, 5);
  const src = await page.evaluate(() => {
    const M = window.__mdLiveEdit, ta = M.editing.ta;
    const out = [M.editing.kind];
    ta.value = 'www.Example.org and x';
    ta.setSelectionRange(0, 15);
    M.insertLinkSource();
    out.push(ta.value);
    ta.setSelectionRange(ta.value.length - 1, ta.value.length);
    M.insertLinkSource();
    out.push(ta.value);
    ta.value = 'a b';
    ta.setSelectionRange(2, 3);
    M.sourceWrap(M.editing, '**');
    out.push(ta.value, ta.value.slice(ta.selectionStart, ta.selectionEnd));
    ta.setSelectionRange(0, 0);
    M.sourceWrap(M.editing, '[[', ']]');
    out.push(ta.value, ta.selectionStart, ta.selectionEnd);
    return out;
  });
  assert.deepEqual(src, ['source', '[www.Example.org](www.Example.org) and x', '[www.Example.org](www.Example.org) and [描述](url)',
    'a **b**', 'b', '[[]]a **b**', 2, 2]);
  // the text area's own undo takes the wrap back
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.ta.value), 'a **b**');
  await s.done();
});

// ---- pasted files ----

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

test('a pasted image is written into the asset folder, shown at once, and its Markdown uses the relative path', async () => {
  const s = await session('pic\n\nafter\n');
  const { page } = s;
  await openLine(page, 1);
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  const inserted = await page.evaluate(async (b64) => {
    const M = window.__mdLiveEdit;
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'My Shot.png', { type: 'image/png' }));
    dt.items.add(new File(['hello'], 'notes (1).txt', { type: 'text/plain' }));
    const files = M.clipboardFiles(dt);
    const calls = [];
    await M.uploadPastedFiles(files, (md, isImage, rel, display) => {
      calls.push([md, isImage, rel, display]);
      M.insertAssetWysiwyg(md, isImage, rel, display);
    });
    return { names: files.map((f) => f.name), calls };
  }, PNG);
  assert.deepEqual(inserted.names, ['My Shot.png', 'notes (1).txt']);
  const [img, txt] = inserted.calls;
  assert.match(img[2], /^\.__assets\/img_\d{8}_\d{6}_\d{3}(_\d+)?\.png$/);
  assert.deepEqual(img, [`![My Shot](${img[2]})`, true, img[2], 'My Shot.png']);
  assert.match(txt[2], /^\.__assets\/file_\d{8}_\d{6}_\d{3}(_\d+)?\.txt$/);
  assert.deepEqual(txt, [`[notes 1.txt](${txt[2]})`, false, txt[2], 'notes 1.txt']);
  const assets = join(dirname(s.viewer.doc), '.__assets');
  assert.deepEqual(readdirSync(assets).sort(), [img[2].slice(10), txt[2].slice(10)].sort());
  assert.equal(readFileSync(join(assets, txt[2].slice(10)), 'utf8'), 'hello');
  await page.waitForFunction(() => { const i = window.__mdLiveEdit.editing.el.querySelector('img'); return i && i.complete && i.naturalWidth === 1; });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.querySelector('img').getAttribute('src')),
    '/_img?src=' + encodeURIComponent(img[2]));
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  assert.equal(await source(page), `pic![My Shot.png](${img[2]})[notes 1.txt](${txt[2]})\n\nafter\n`);
  await s.done();
});

test('pasted files that cannot be stored say so: over 50 MiB before any request, server errors, no relative path', async () => {
  const s = await session('x\n');
  const { page } = s;
  let posts = 0;
  page.on('request', (r) => { if (r.url().endsWith('/_edit/asset')) posts++; });
  const run = (make) => page.evaluate(async (make) => {
    const M = window.__mdLiveEdit;
    const f = make === 'big' ? new File([new Uint8Array(52428801)], 'big.bin') : new File(['x'], 'a.png', { type: 'image/png' });
    let called = 0;
    await M.uploadPastedFiles([f], () => { called++; });
    return [called, document.getElementById('__md_fav_toast')?.textContent];
  }, make);
  assert.deepEqual(await run('big'), [0, 'Failed to save the pasted file: >50MB']);
  assert.equal(posts, 0);
  await page.route('**/_edit/asset', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"保存失败: full"}' }));
  assert.deepEqual(await run('small'), [0, 'Failed to save the pasted file: 保存失败: full']);
  await page.unroute('**/_edit/asset');
  await page.route('**/_edit/asset', (r) => r.fulfill({ status: 502, contentType: 'text/plain', body: 'gateway' }));
  assert.deepEqual(await run('small'), [0, 'Failed to save the pasted file: HTTP 502']);
  await page.unroute('**/_edit/asset');
  await page.route('**/_edit/asset', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }));
  assert.deepEqual(await run('small'), [0, 'Failed to save the pasted file: no relative']);
  assert.equal(existsSync(join(dirname(s.viewer.doc), '.__assets')), false);
  // a clipboard without items gives its file list
  assert.deepEqual(await page.evaluate(() => window.__mdLiveEdit.clipboardFiles({ items: [], files: [new File(['a'], 'f.txt')] }).map((f) => f.name)), ['f.txt']);
  await s.done();
});

// ---- links and images as source ----

test('the caret in a link shows its source at the same character; a new target gives a new link when it leaves', async () => {
  const s = await session('see [the site](https://example.com/a) here\n\nt [titled](https://e.com "T") and <https://auto.example/>\n');
  const { page } = s;
  await openLine(page, 1);
  await caretIn(page, 1, 5); // "the s|ite"
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  const raw = await page.evaluate(() => {
    const M = window.__mdLiveEdit, sel = getSelection();
    return [M.rawLink?.data, sel.focusNode === M.rawLink, sel.focusOffset, M.editing.el.querySelector('a')];
  });
  assert.deepEqual(raw, ['[the site](https://example.com/a)', true, 6, null]);
  // edit the target in place, then move out
  await page.evaluate(() => { const M = window.__mdLiveEdit; const r = document.createRange(); r.setStart(M.rawLink, M.rawLink.data.length - 1); r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r); M.onSelectionChange(); });
  await page.keyboard.type('/z');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.rawLink?.data), '[the site](https://example.com/a/z)');
  await caretIn(page, 2, -1);
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  assert.deepEqual(await page.evaluate(() => {
    const a = window.__mdLiveEdit.editing.el.querySelector('a');
    return [window.__mdLiveEdit.rawLink, a?.getAttribute('href'), a?.textContent];
  }), [null, 'https://example.com/a/z', 'the site']);
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  assert.match(await source(page), /^see \[the site\]\(https:\/\/example\.com\/a\/z\) here\n/);
  // a link with a title and an automatic link stay links
  const line = await page.evaluate(() => window.__mdLiveEdit.getBlocks()[1].getAttribute('data-md-line'));
  await openLine(page, Number(line));
  for (const n of [1, 3]) {
    await caretIn(page, n, 2);
    await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
    assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.rawLink, window.__mdLiveEdit.editing.el.querySelectorAll('a').length]), [null, 2]);
  }
  await s.done();
});

test('the caret next to an image shows its source; leaving shows the image, which does not flip back while the caret stays', async () => {
  const s = await session('pic ![alt](<img/a b.png>) end\n');
  const { page } = s;
  await openLine(page, 1);
  await caretIn(page, 1, 0); // right after the image
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  assert.deepEqual(await page.evaluate(() => {
    const M = window.__mdLiveEdit, sel = getSelection();
    return [M.rawLink?.data, sel.focusNode === M.rawLink && sel.focusOffset === M.rawLink.data.length];
  }), ['![alt](<img/a b.png>)', true]);
  // leave: the image is back, through the fetch address
  await page.evaluate(() => {
    const M = window.__mdLiveEdit, t = M.rawLink.nextSibling;
    const r = document.createRange(); r.setStart(t, 0); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);
    M.onSelectionChange();
  });
  const back = await page.evaluate(() => {
    const M = window.__mdLiveEdit, img = M.editing.el.querySelector('img');
    return [M.rawLink, img?.getAttribute('src'), img?.getAttribute('alt'), M.rawImgSkip === img];
  });
  assert.deepEqual(back, [null, '/_img?src=img%2Fa%20b.png', 'alt', true]);
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  assert.equal(await page.evaluate(() => !!window.__mdLiveEdit.editing.el.querySelector('img')), true);
  // away from it and back again: the source shows again
  await caretIn(page, 1, -1);
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.rawImgSkip), null);
  await caretIn(page, 1, 0);
  await page.evaluate(() => window.__mdLiveEdit.onSelectionChange());
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.rawLink?.data), '![alt](<img/a b.png>)');
  // committed unchanged, the file keeps its text
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  assert.equal(await source(page), 'pic ![alt](<img/a b.png>) end\n');
  await s.done();
});

// ---- table tools ----

const TABLE = 'intro\n\n| n | name |\n|---|---|\n| 2 | b |\n| 10 | c |\n| 1 | a |\n\nafter\n';

// Opens the first table with its tools (below the top of the window, where the title bar is).
async function openTable(page) {
  await openLine(page, await page.evaluate(() => Number(document.querySelector('table').getAttribute('data-md-line'))));
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    if (!M.tblTools) M.attachTableTools(M.editing);
    M.editing.el.scrollIntoView({ block: 'center' });
  });
}
const tableText = (page) => page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el));
const rect = (page, sel) => page.evaluate((q) => { const r = document.querySelector(q).getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; }, sel);
const visible = (page, sel) => page.evaluate((q) => { const e = document.querySelector(q); return !!e && e.style.display !== 'none'; }, sel);

test('the column handle selects, opens its menu and sorts with numeric ordering; the row menu deletes; the strip adds a column', async () => {
  const s = await session(TABLE);
  const { page } = s;
  await openTable(page);
  const t = await rect(page, 'table');
  const c0 = await rect(page, 'table th');
  // hover above the first column shows its handle 21px above the table
  await page.mouse.move(c0.x + c0.w / 2, t.y - 10);
  assert.equal(await visible(page, '.__md_tbl_col_handle'), true);
  const h = await rect(page, '.__md_tbl_col_handle');
  assert.equal(Math.round(h.y), Math.round(t.y - 21));
  await page.mouse.click(h.x + 8, h.y + 8);
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.tblTools.sel, document.querySelectorAll('.__md_tbl_sel').length, document.activeElement.tagName]),
    [{ kind: 'col', index: 0 }, 4, 'TABLE']);
  await page.mouse.click(h.x + 8, h.y + 8, { button: 'right' });
  const items = await page.evaluate(() => [...document.querySelectorAll('.__md_tbl_menu [data-op]')].map((i) => i.textContent));
  assert.deepEqual(items.slice(0, 4), ['Sort Ascending', 'Sort Descending', 'Insert Column Left', 'Insert Column Right']);
  assert.equal(items.length, 14);
  assert.equal(await page.evaluate(() => document.querySelector('.__md_tbl_menu').classList.contains('__md_le_menu')), true);
  await page.click('.__md_tbl_menu [data-op="sortAsc"]');
  assert.equal(await tableText(page), '| n | name |\n| --- | --- |\n| 1 | a |\n| 2 | b |\n| 10 | c |');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.__md_tbl_menu'), document.querySelectorAll('.__md_tbl_sel').length,
    window.__mdLiveEdit.editing.touched, window.__mdLiveEdit.editing.undos.length]), [false, 0, true, 2]);
  // the row handle left of the second data row, its menu, delete
  const r2 = await page.evaluate(() => { const r = document.querySelector('table').rows[2].getBoundingClientRect(); return { y: r.top + r.height / 2 }; });
  await page.mouse.move(t.x - 10, r2.y);
  assert.equal(await visible(page, '.__md_tbl_row_handle'), true);
  const rh = await rect(page, '.__md_tbl_row_handle');
  assert.equal(Math.round(rh.x), Math.round(t.x - 21));
  await page.mouse.click(rh.x + 8, rh.y + 8, { button: 'right' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.__md_tbl_menu [data-op]')].map((i) => i.dataset.op)),
    ['insertRowAbove', 'addRowBelow', 'moveRowUp', 'copyRow', 'deleteRow']);
  await page.click('.__md_tbl_menu [data-op="deleteRow"]');
  assert.equal(await tableText(page), '| n | name |\n| --- | --- |\n| 1 | a |\n| 10 | c |');
  // the strip at the right edge appends an empty column
  await page.mouse.move(t.x + t.w - 3, t.y + 10);
  assert.equal(await visible(page, '.__md_tbl_strip'), true);
  const strip = await rect(page, '.__md_tbl_strip');
  assert.deepEqual([Math.round(strip.x), Math.round(strip.w)], [Math.round(t.x + t.w + 2), 26]);
  await page.click('.__md_tbl_add');
  assert.equal(await page.evaluate(() => [...document.querySelector('table').rows].map((r) => r.cells.length).join()), '3,3,3');
  // far from the table the hover tools go away
  await page.mouse.move(t.x + t.w + 200, t.y + t.h + 200);
  assert.deepEqual([await visible(page, '.__md_tbl_strip'), await visible(page, '.__md_tbl_col_handle'), await visible(page, '.__md_tbl_row_handle')], [false, false, false]);
  // a selected row goes with Delete's route
  await page.evaluate(() => { window.__mdLiveEdit.tblTools.hoverRow = 1; });
  await page.evaluate(() => document.querySelector('.__md_tbl_row_handle').click());
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblDeleteSelected()), true);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblDeleteSelected()), false);
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  // the table's own delimiter cells stay as written; the new column's is added
  assert.equal(await source(page), 'intro\n\n| n | name |  |\n|---|---| --- |\n| 10 | c |  |\n\nafter\n');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.__md_tbl_ovl').length), 0);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('table operations edit the DOM the serialiser writes back: table of operations', async () => {
  const s = await session(TABLE);
  const { page } = s;
  await openTable(page);
  const ops = [
    ['sortDesc', 0, '| n | name |\n| --- | --- |\n| 10 | c |\n| 2 | b |\n| 1 | a |'],
    ['sortAsc', 1, '| n | name |\n| --- | --- |\n| 1 | a |\n| 2 | b |\n| 10 | c |'],
    ['insertRowAbove', 1, '| n | name |\n| --- | --- |\n|  |  |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['addRowBelow', 0, '| n | name |\n| --- | --- |\n|  |  |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['moveRowUp', 3, '| n | name |\n| --- | --- |\n| 2 | b |\n| 1 | a |\n| 10 | c |'],
    ['moveRowUp', 1, '| n | name |\n| --- | --- |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['copyRow', 1, '| n | name |\n| --- | --- |\n| 2 | b |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['addColLeft', 0, '|  | n | name |\n| --- | --- | --- |\n|  | 2 | b |\n|  | 10 | c |\n|  | 1 | a |'],
    ['addColRight', 0, '| n |  | name |\n| --- | --- | --- |\n| 2 |  | b |\n| 10 |  | c |\n| 1 |  | a |'],
    ['copyCol', 1, '| n | name | name |\n| --- | --- | --- |\n| 2 | b | b |\n| 10 | c | c |\n| 1 | a | a |'],
    ['alignRight', 0, '| n | name |\n| ---: | --- |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['alignCenter', 1, '| n | name |\n| --- | :---: |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['alignLeft', 1, '| n | name |\n| --- | :--- |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['alignHeadCenter', 0, '| [n]{style="text-align:center"} | name |\n| --- | --- |\n| 2 | b |\n| 10 | c |\n| 1 | a |'],
    ['deleteCol', 0, '| name |\n| --- |\n| b |\n| c |\n| a |'],
    ['deleteRow', 0, '| 2 | b |\n| --- | --- |\n| 10 | c |\n| 1 | a |'],
  ];
  const got = await page.evaluate((ops) => {
    const M = window.__mdLiveEdit, table = M.editing.el, html = table.innerHTML;
    const out = ops.map(([op, i]) => {
      table.innerHTML = html;
      M.tblRunOp(op, i);
      return M.serializeBlock(table);
    });
    table.innerHTML = html;
    return out;
  }, ops);
  ops.forEach(([op, i, want], k) => assert.equal(got[k], want, `${op} ${i}`));
  // header alignment: right, then back to following the column
  const head = await page.evaluate(() => {
    const M = window.__mdLiveEdit, table = M.editing.el;
    M.tblRunOp('alignHeadRight', 1);
    const a = M.serializeBlock(table).split('\n')[0];
    M.tblRunOp('alignHeadLeft', 1);
    const b = table.rows[0].cells[1].querySelectorAll('span').length;
    M.tblRunOp('alignHeadDefault', 1);
    return [a, b, table.rows[0].cells[1].innerHTML, M.serializeBlock(table).split('\n')[0]];
  });
  assert.deepEqual(head, ['| n | [name]{style="text-align:right"} |', 1, 'name', '| n | name |']);
  await s.done();
});

test('deleting the only column deletes the table at commit', async () => {
  const s = await session('before\n\n| only |\n|---|\n| x |\n\nafter\n');
  const { page } = s;
  await openLine(page, 3);
  await page.evaluate(() => { const M = window.__mdLiveEdit; if (!M.tblTools) M.attachTableTools(M.editing); M.tblRunOp('deleteCol', 0); });
  assert.equal(await page.evaluate(() => document.querySelector('table').rows.length), 0);
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  assert.equal(await source(page), 'before\n\n\nafter\n');
  assert.equal(await page.evaluate(() => document.querySelectorAll('table').length), 0);
  await s.done();
});

test('dragging the column handle onto another column moves the column; a short press selects instead', async () => {
  const s = await session('intro\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n');
  const { page } = s;
  await openTable(page);
  const t = await rect(page, 'table');
  const cells = await page.evaluate(() => [...document.querySelector('table').rows[0].cells].map((c) => { const r = c.getBoundingClientRect(); return r.left + r.width / 2; }));
  await page.mouse.move(cells[0], t.y - 10);
  const h = await rect(page, '.__md_tbl_col_handle');
  await page.mouse.move(h.x + 8, h.y + 8);
  await page.mouse.down();
  await page.mouse.move(cells[1], t.y + 10, { steps: 4 });
  assert.deepEqual(await page.evaluate(() => [!!window.__mdLiveEdit.tblColDrag, document.documentElement.style.cursor,
    [...document.querySelectorAll('.__md_tbl_dragover')].map((c) => c.textContent).join()]), [true, 'grabbing', 'b,2']);
  await page.mouse.move(cells[2], t.y + 10, { steps: 4 });
  await page.mouse.up();
  assert.equal(await tableText(page), '| b | c | a |\n| --- | --- | --- |\n| 2 | 3 | 1 |');
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.tblColDrag, document.documentElement.style.cursor, window.__mdLiveEdit.tblTools.sel,
    document.querySelectorAll('.__md_tbl_dragover').length]), [null, '', null, 0]);
  // released over its own column: nothing moves
  await page.mouse.move(cells[1], t.y - 10);
  const h2 = await rect(page, '.__md_tbl_col_handle');
  await page.mouse.move(h2.x + 8, h2.y + 8);
  await page.mouse.down();
  await page.mouse.move(cells[1] + 6, t.y + 10, { steps: 3 });
  await page.mouse.up();
  assert.equal(await tableText(page), '| b | c | a |\n| --- | --- | --- |\n| 2 | 3 | 1 |');
  await page.mouse.move(cells[1], t.y - 10);
  await page.mouse.click(h2.x + 8, h2.y + 8);
  assert.deepEqual(await page.evaluate(() => window.__mdLiveEdit.tblTools.sel), { kind: 'col', index: 1 });
  // mouse down inside the table clears the selection
  await page.mouse.click(cells[0], t.y + t.h - 5);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblTools.sel), null);
  await s.done();
});

test('Tab walks the cells and adds a row after the last; Shift+Tab stays in the first; Backspace walks back through empty cells', async () => {
  const s = await session('| a | b |\n|---|---|\n| 1 | 2 |\n');
  const { page } = s;
  await openTable(page);
  const where = () => page.evaluate(() => {
    const sel = getSelection(), n = sel.focusNode;
    const cell = (n.nodeType === 1 ? n : n.parentNode).closest('td, th');
    return [cell.parentNode.rowIndex, cell.cellIndex, sel.toString(), sel.isCollapsed];
  });
  await caretIn(page, 0, 0);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblTabNav(false)), true);
  assert.deepEqual(await where(), [0, 0, '', true]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblTabNav(true)), true);
  assert.deepEqual(await where(), [0, 1, 'b', false]);
  await page.evaluate(() => window.__mdLiveEdit.tblTabNav(true));
  await page.evaluate(() => window.__mdLiveEdit.tblTabNav(true));
  assert.deepEqual(await where(), [1, 1, '2', false]);
  await page.evaluate(() => window.__mdLiveEdit.tblTabNav(true));
  assert.deepEqual(await where(), [2, 0, '', true]);
  assert.equal(await tableText(page), '| a | b |\n| --- | --- |\n| 1 | 2 |\n|  |  |');
  await page.evaluate(() => window.__mdLiveEdit.tblTabNav(false));
  assert.deepEqual(await where(), [1, 1, '2', false]);
  // Backspace at the start of an empty cell goes to the end of the previous one
  await page.evaluate(() => { const c = document.querySelector('table').rows[2].cells[1]; const r = document.createRange(); r.setStart(c, 0); r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r); });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblBackspaceNav()), true);
  assert.deepEqual(await where(), [2, 0, '', true]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblBackspaceNav()), true);
  assert.deepEqual(await where(), [1, 1, '', true]);
  await page.keyboard.type('!');
  assert.equal(await page.evaluate(() => document.querySelector('table').rows[1].cells[1].textContent), '2!');
  // a cell with text, and the first cell, are left to the browser
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblBackspaceNav()), false);
  await caretIn(page, 0, 0);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblBackspaceNav()), false);
  // outside a table nothing is handled
  await page.evaluate(() => new Promise((r) => window.__mdLiveEdit.finishEditing(true, r)));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  // the table's own alignment row stays as written
  assert.equal(await source(page), '| a | b |\n|---|---|\n| 1 | 2! |\n|  |  |\n');
  await openLine(page, 'tail');
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.tblTabNav(true), window.__mdLiveEdit.tblBackspaceNav()]), [false, false]);
  await s.done();
});

test('CSV export of the edited table through the real route: written, cancelled, and out of reach', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-le-csv-'));
  const target = join(dir, 'out.csv');
  writeFileSync(join(dir, 'answers.txt'), `${target}\ncancel\n`);
  const s = await session('intro\n\n| a | b c |\n|---|---|\n| x<br>y | 2 |\n', { env: { QUOREL_TEST_DIALOG_SCRIPT: join(dir, 'answers.txt') } });
  const { page } = s;
  await openTable(page);
  const body = page.waitForRequest((r) => r.url().endsWith('/_export_csv'));
  const t = await rect(page, 'table');
  const c1 = await rect(page, 'table th:nth-child(2)');
  await page.mouse.move(c1.x + c1.w / 2, t.y - 10);
  const h = await rect(page, '.__md_tbl_col_handle');
  await page.mouse.click(h.x + 8, h.y + 8, { button: 'right' });
  await page.click('.__md_tbl_menu [data-op="exportCsv"]');
  assert.deepEqual(JSON.parse((await body).postData()), { rows: [['a', 'b c'], ['x y', '2']] });
  await page.waitForFunction(() => /^CSV exported/.test(document.getElementById('__md_fav_toast')?.textContent));
  assert.equal(await toastText(page), `CSV exported — ${target}`);
  assert.equal(readFileSync(target, 'utf8'), '\uFEFFa,b c\r\nx y,2');
  await page.evaluate(() => { document.getElementById('__md_fav_toast').textContent = 'unchanged'; });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblExportCsv()), false);
  assert.equal(await toastText(page), 'unchanged');
  await page.route('**/_export_csv', (r) => r.abort());
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.tblExportCsv()), false);
  assert.match(await toastText(page), /^CSV: /);
  // the export leaves the table as it was
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.touched), false);
  await s.done();
  rmSync(dir, { recursive: true, force: true });
});
