// Live editing block by block in the real viewer: which block a press opens and with
// which surface, drag selections and cross-block delete and copy, the rich-text surface's
// live heading and list marks and inline toggles, moving between blocks with the arrow
// keys, and the Enter, Backspace and Delete keys that split, merge and delete blocks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function session(markdown, { viewport = { width: 1000, height: 800 } } = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|\[live-edit\] .* error/i.test(m.text())) errors.push(m.text()); });
  page.__loads = 0;
  page.on('load', () => { page.__loads++; });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const disk = () => readFileSync(viewer.doc, 'utf8');
  return { viewer, page, errors, disk, async done() { await context.close(); await viewer.stop(); } };
}

async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
}
const source = (page) => page.evaluate(() => window.__mdLiveEdit.source);
const idle = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing && !!window.__mdLiveEdit.editing);
// The open session: its element's tag and line, and the caret's text offset in it.
const where = (page) => page.evaluate(() => {
  const M = window.__mdLiveEdit;
  const s = M.editing;
  if (!s) return null;
  if (s.kind === 'source') return { kind: 'source', line: s.start, caret: s.ta.selectionStart };
  return { kind: 'wysiwyg', tag: s.el.tagName, line: s.start, caret: M.caretTextOffset(s.el) };
});
// Viewport point of the character at `offset` in the first text of the block at `line`.
const charPoint = (page, line, offset) => page.evaluate(([l, off]) => {
  const M = window.__mdLiveEdit;
  const b = M.getBlocks().find((x) => M.lineOf(x) === l);
  const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
  let n, left = off;
  while ((n = walk.nextNode())) {
    if (left < n.data.length) break;
    left -= n.data.length;
  }
  const r = document.createRange();
  r.setStart(n, left);
  r.setEnd(n, left + 1);
  const q = r.getBoundingClientRect();
  return { x: q.left + 1, y: q.top + q.height / 2 };
}, [line, offset]);
// Opens the block at `line` the way a click does, with the caret before character `offset`.
async function clickAt(page, line, offset) {
  const p = await charPoint(page, line, offset);
  await page.mouse.click(p.x, p.y);
  await page.waitForFunction((l) => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === l, line);
}
const blocks = (page) => page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => [b.tagName, b.getAttribute('data-md-line'), b.textContent.trim()]));

// ---- activation ----

test('a click commits the open block and opens the pressed one with the caret where it was pressed', async () => {
  const s = await session('# Title\n\nfirst paragraph here\n\nsecond one\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.type('!');
  await clickAt(page, 5, 3);
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 5, caret: 3 });
  assert.equal(await source(page), '# !Title\n\nfirst paragraph here\n\nsecond one\n');
  await page.keyboard.type('X');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), 'secXond one');
  // pressing another block and dragging selects natively: no session moves there
  const a = await charPoint(page, 3, 2);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 40, a.y, { steps: 4 });
  await page.mouse.up();
  const st = await page.evaluate(() => ({ line: window.__mdLiveEdit.editing.start, sel: String(window.getSelection()).length > 0 }));
  assert.deepEqual(st, { line: 5, sel: true });
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('links in blocks do not act while editing; a press outside every block commits and keeps one block open', async () => {
  const s = await session('para with [a link](https://example.com/x) inside\n\nend\n');
  const { page } = s;
  await enter(page);
  const url = page.url();
  const link = await page.evaluate(() => { const r = document.querySelector('a[href]').getBoundingClientRect(); return { x: r.left + 3, y: r.top + r.height / 2 }; });
  await page.mouse.click(link.x, link.y);
  await idle(page);
  assert.equal(page.url(), url);
  await page.keyboard.type('Z');
  await page.mouse.click(990, 790);
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing && window.__mdLiveEdit.source.includes('Z'));
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), 1);
  // the find bar's field is furniture: pressing it neither commits nor takes its focus
  await page.keyboard.type('Q');
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.getElementById('__md_find_input')?.offsetParent);
  // opening the bar commits the block; a block opened after it keeps its session
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source.includes('Q'));
  await page.evaluate(() => { const M = window.__mdLiveEdit; if (!M.editing) M.ensureEditing(null, null); });
  await clickAt(page, 3, 1);
  await page.click('#__md_find_input');
  await page.keyboard.type('xyz');
  const st = await page.evaluate(() => ({ value: document.getElementById('__md_find_input').value, open: window.__mdLiveEdit.editing?.start, text: window.__mdLiveEdit.editing?.el.textContent }));
  assert.deepEqual(st, { value: 'xyz', open: 3, text: 'end' });
  assert.equal(page.__loads, 1);
  await s.done();
});

// [name, Markdown of one block, whether it is edited as source text]
const KINDS = [
  ['paragraph', 'plain *text*', false],
  ['heading', '## Head', false],
  ['list', '- a\n- b', false],
  ['quote', '> q', false],
  ['code', '```js\nx\n```', false],
  ['table', '| a |\n|---|\n| 1 |', false],
  ['colour block', '<div style="color: red;">red</div>', false],
  ['alert quote', '> [!NOTE]\n> n', true],
  ['footnote reference', 'text[^1]\n\n[^1]: foot', true],
  ['math', '$$\nx^2\n$$', true],
  ['thematic break', '---', true],
  ['html block', '<section>raw</section>', true],
];

test('simple blocks get the rich-text surface, complex ones the source surface: table of cases', async () => {
  const s = await session('x\n');
  const { page } = s;
  const got = await page.evaluate(async (cases) => {
    const M = window.__mdLiveEdit;
    const out = [];
    for (const [name, md] of cases) {
      const r = await fetch('/_edit/render', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ content: md }) });
      const j = await r.json();
      const holder = document.createElement('div');
      holder.appendChild(M.parseChecked(j.html));
      document.body.appendChild(holder);
      const b = [...holder.children].find((c) => c.hasAttribute('data-md-line'));
      out.push([name, M.isComplexBlock(b)]);
      holder.remove();
    }
    return out;
  }, KINDS);
  assert.deepEqual(got, KINDS.map(([n, , c]) => [n, c]));
  await s.done();
});

// ---- selections across blocks ----

test('a selection from paragraph A into paragraph C: Delete joins the rest into one paragraph, one Ctrl+Z brings all three back', async () => {
  const md = '# T\n\nalpha one\n\nbeta\n\ngamma two\n\nomega\n';
  const s = await session(md);
  const { page } = s;
  await enter(page);
  const a = await charPoint(page, 3, 6);
  const c = await charPoint(page, 7, 6);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y, { steps: 8 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => String(window.getSelection())), 'one\n\nbeta\n\ngamma ');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.start), 1);
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source.includes('alpha two'));
  assert.equal(await source(page), '# T\n\nalpha two\n\nomega\n');
  assert.deepEqual((await blocks(page)).map((b) => b.slice(1)), [['1', 'T'], ['3', 'alpha two'], ['5', 'omega']]);
  await page.keyboard.press('Control+z');
  await page.waitForFunction((m) => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source === m, md);
  assert.deepEqual((await blocks(page)).map((b) => b[2]), ['T', 'alpha one', 'beta', 'gamma two', 'omega']);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('copying across a heading, a list and part of a paragraph gives Markdown; a cut also deletes it', async () => {
  const s = await session('para\n\n## Head *x*\n\n- one\n- [x] two\n\nlast words here\n');
  const { page } = s;
  await enter(page);
  const select = () => page.evaluate(() => {
    const M = window.__mdLiveEdit;
    const bs = M.getBlocks();
    const h = bs.find((b) => M.lineOf(b) === 3), p = bs.find((b) => M.lineOf(b) === 8);
    const r = document.createRange();
    r.setStartBefore(h.firstChild);
    r.setEnd(p.firstChild, 4);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  });
  const fire = (type) => page.evaluate((t) => {
    const dt = new DataTransfer();
    const ev = new ClipboardEvent(t, { clipboardData: dt, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return [ev.defaultPrevented, dt.getData('text/plain')];
  }, type);
  await select();
  assert.deepEqual(await fire('copy'), [true, '## Head *x*\n\n- one\n- [x] two\n\nlast']);
  await select();
  assert.deepEqual(await fire('cut'), [true, '## Head *x*\n\n- one\n- [x] two\n\nlast']);
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && !window.__mdLiveEdit.source.includes('Head'));
  assert.equal(await source(page), 'para\n\nwords here\n');
  await s.done();
});

test('a task check box in the rendered page flips and is written at once', async () => {
  const s = await session('intro\n\n- [ ] alpha\n- [ ] beta\n');
  const { page } = s;
  await enter(page);
  const box = await page.evaluate(() => { const r = document.querySelectorAll('li.task-list-item input')[1].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.click(box.x, box.y);
  await page.waitForFunction(() => window.__mdLiveEdit.source.includes('[x] beta') && !window.__mdLiveEdit.committing);
  assert.equal(await source(page), 'intro\n\n- [ ] alpha\n- [x] beta\n');
  assert.equal(await page.evaluate(() => !!window.__mdLiveEdit.editing), true);
  await s.done();
});

// ---- rich-text surface ----

test('typing "## " turns a paragraph into a heading look with a grey prefix; Backspace turns it back', async () => {
  const s = await session('# Top\n\nbody\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 3, 0);
  await page.keyboard.type('## ');
  const look = await page.evaluate(() => {
    const el = window.__mdLiveEdit.editing.el;
    const span = el.querySelector('.md-live-hash');
    return { tag: el.tagName, span: span?.textContent, editable: span?.isContentEditable, size: el.style.fontSize !== '', caret: window.__mdLiveEdit.caretTextOffset(el), md: window.__mdLiveEdit.serializeBlock(el) };
  });
  assert.deepEqual(look, { tag: 'P', span: '## ', editable: false, size: true, caret: 3, md: '## body' });
  await page.keyboard.press('Backspace');
  const back = await page.evaluate(() => {
    const el = window.__mdLiveEdit.editing.el;
    return { span: !!el.querySelector('.md-live-hash'), text: el.textContent, size: el.style.fontSize, caret: window.__mdLiveEdit.caretTextOffset(el) };
  });
  assert.deepEqual(back, { span: false, text: '##body', size: '', caret: 2 });
  // a heading shows its prefix while open; removing the blank makes it a paragraph
  await clickAt(page, 1, 0);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.querySelector('.md-live-hash').getAttribute('data-md-hash')), '# ');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.editing.el.tagName, window.__mdLiveEdit.editing.el.textContent]), ['P', '#Top']);
  await s.done();
});

test('list marks typed into an empty paragraph make a list, a task item or a numbered list', async () => {
  const cases = [['- [ ] ', 'UL', true, '- [ ] item'], ['3. ', 'OL', false, '3. item'], ['- ', 'UL', false, '- item']];
  const s = await session('x\n');
  const { page } = s;
  await enter(page);
  for (const [marks, tag, box, md] of cases) {
    await page.evaluate(() => new Promise((res) => window.__mdLiveEdit.finishEditing(true, res)));
    await page.evaluate(() => { const M = window.__mdLiveEdit; M.openSession(M.tailBlock(), null); });
    await page.keyboard.type(marks);
    await page.keyboard.type('item');
    const got = await page.evaluate(() => {
      const el = window.__mdLiveEdit.editing.el;
      const cb = el.querySelector('li > input[type=checkbox]');
      return { tag: el.tagName, box: !!cb && !cb.checked, start: el.getAttribute('start'), md: window.__mdLiveEdit.serializeBlock(el) };
    });
    assert.deepEqual(got, { tag, box, start: tag === 'OL' ? '3' : null, md }, marks);
  }
  // undo inside the session stays within the list the paragraph became
  await page.waitForFunction(() => window.__mdLiveEdit.editing.undos.length > 1);
  await page.keyboard.press('Control+z');
  const undone = await page.evaluate(() => [window.__mdLiveEdit.editing.el.tagName, window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)]);
  assert.deepEqual(undone, ['UL', '- ']);
  await page.keyboard.press('Control+y');
  await page.evaluate(() => new Promise((res) => window.__mdLiveEdit.finishEditing(true, res)));
  assert.equal(await source(page), 'x\n\n- [ ] item\n\n3. item\n\n- item\n');
  await s.done();
});

test('Ctrl+B with the caret inside a CJK run bolds the whole run and leaves the caret in place', async () => {
  const s = await session('前面 中文词语 后面\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 1, 5);
  await page.keyboard.press('Control+b');
  const got = await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    return { md: M.serializeBlock(M.editing.el), caret: M.caretTextOffset(M.editing.el), collapsed: window.getSelection().isCollapsed };
  });
  assert.deepEqual(got, { md: '前面 **中文词语** 后面', caret: 5, collapsed: true });
  // a selection with blanks at its edges: the blanks end up outside the emphasis
  await page.evaluate(() => {
    const el = window.__mdLiveEdit.editing.el;
    el.textContent = 'aa bb cc';
    const r = document.createRange();
    r.setStart(el.firstChild, 2);
    r.setEnd(el.firstChild, 6);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(r);
  });
  await page.keyboard.press('Control+i');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), 'aa *bb* cc');
  await s.done();
});

test('Esc inside a block commits it and leaves live editing, never the window', async () => {
  const s = await session('one\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.type('A ');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
  assert.equal(await page.evaluate(() => document.querySelector('p').textContent), 'A one');
  await waitUntil('the file on disk', () => s.disk() === 'A one\n').catch(() => {});
  assert.equal(s.disk(), 'A one\n');
  assert.equal(page.isClosed(), false);
  await s.done();
});

// ---- navigation ----

test('ArrowDown on the last line of a wrapped paragraph enters the next block at the same x, and keeps that x', async () => {
  const long = 'word '.repeat(60).trim();
  const s = await session(`${long}\n\nshort line below\n\nanother line here\n`, { viewport: { width: 600, height: 800 } });
  const { page } = s;
  await enter(page);
  await clickAt(page, 1, 4);
  const x0 = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().left);
  for (let i = 0; i < 10; i++) {
    const line = await page.evaluate(() => window.__mdLiveEdit.editing.start);
    if (line !== 1) break;
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
  }
  const first = await where(page);
  const x1 = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().left);
  assert.equal(first.line, 3);
  assert.ok(Math.abs(x1 - x0) < 8, `${x0} ${x1}`);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 5);
  const x2 = await page.evaluate(() => window.getSelection().getRangeAt(0).getBoundingClientRect().left);
  assert.ok(Math.abs(x2 - x0) < 8, `${x0} ${x2}`);
  // and back up
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 3);
  assert.equal(await source(page), `${long}\n\nshort line below\n\nanother line here\n`);
  await s.done();
});

test('ArrowUp in a table\'s first cell goes to the block above; with none above the caret stays in the table', async () => {
  const s = await session('| a | b |\n|---|---|\n| 1 | 2 |\n\nafter\n');
  const { page } = s;
  await enter(page);
  assert.equal((await where(page)).tag, 'TABLE');
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('start'));
  await page.keyboard.press('ArrowUp');
  assert.equal((await where(page)).tag, 'TABLE');
  assert.equal(await page.evaluate(() => !!window.getSelection().anchorNode.parentElement.closest('th, td') || window.getSelection().anchorNode.nodeName === 'TH'), true);
  // the caret moves from cell to cell natively; the last cell leaves the table
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 5);
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('start'));
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.el.tagName === 'TABLE');
  // the caret lands in the last cell
  assert.equal(await page.evaluate(() => window.getSelection().anchorNode.textContent), '2');
  // Ctrl+End and Ctrl+Home go to the last and the first block
  await page.keyboard.press('Control+End');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 5);
  assert.equal((await where(page)).caret, 5);
  await page.keyboard.press('Control+Home');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 1);
  await s.done();
});

// ---- structural keys ----

test('Enter in the middle of a paragraph gives two paragraphs in one undo step; Backspace at the start of the second joins them exactly', async () => {
  const md = '# T\n\nhello world\n\nend\n';
  const s = await session(md);
  const { page } = s;
  await enter(page);
  await clickAt(page, 3, 5);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 5);
  assert.equal(await source(page), '# T\n\nhello\n\nworld\n\nend\n');
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 5, caret: 0 });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.undoStack.length), 1);
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 3);
  assert.equal(await source(page), '# T\n\nhelloworld\n\nend\n');
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 3, caret: 5 });
  // Delete at the end of a paragraph joins the next one
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source.includes('helloworldend'));
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 3, caret: 10 });
  // undo steps back through the merges and the split
  for (const want of ['# T\n\nhelloworld\n\nend\n', '# T\n\nhello\n\nworld\n\nend\n', md]) {
    await page.evaluate(() => window.__mdLiveEdit.finishEditing(false));
    await page.evaluate(() => window.__mdLiveEdit.revertCommit('undo'));
    await page.waitForFunction((m) => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source === m, want);
  }
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Backspace at the start of a paragraph after a heading joins it into the heading with the caret at the join', async () => {
  const s = await session('# Title\n\npara\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 3, 0);
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.el.tagName === 'H1');
  assert.equal(await source(page), '# Titlepara\n');
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'H1', line: 1, caret: 5 });
  await page.keyboard.type('-');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), '# Title-para');
  await s.done();
});

test('Enter after "```js" alone in a paragraph makes an empty JavaScript code block with the caret inside', async () => {
  const s = await session('top\n');
  const { page } = s;
  await enter(page);
  await page.evaluate(() => { const M = window.__mdLiveEdit; M.finishEditing(false); M.openSession(M.tailBlock(), null); });
  await page.keyboard.type('```js');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.el.tagName === 'PRE');
  assert.equal(await source(page), 'top\n\n```js\n```\n');
  await page.keyboard.type('let x;');
  const code = await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el));
  assert.equal(code, '```js\nlet x;\n```');
  await s.done();
});

test('Enter on an empty nested item moves it out one level without a commit; on the last empty item it ends the list', async () => {
  const s = await session('- a\n  - b\n');
  const { page } = s;
  await enter(page);
  await page.evaluate(() => window.__mdLiveEdit.caretToEdge('end'));
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  const out = await page.evaluate(() => ({ md: window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el), undo: window.__mdLiveEdit.undoStack.length, committing: window.__mdLiveEdit.committing }));
  assert.deepEqual(out, { md: '- a\n  - b\n- ', undo: 0, committing: false });
  await page.keyboard.type('c');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.serializeBlock(window.__mdLiveEdit.editing.el)), '- a\n  - b\n- c');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.el.classList.contains('md-live-newp'));
  await page.keyboard.type('after');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source.includes('after'));
  assert.equal(await source(page), '- a\n  - b\n- c\n\nafter\n');
  await s.done();
});

test('Backspace in an emptied paragraph deletes it and the caret lands at the end of the previous block', async () => {
  const s = await session('first block\n\nx\n\nlast\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 3, 0);
  await page.keyboard.press('Delete');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.textContent), '');
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing?.start === 1);
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 1, caret: 11 });
  assert.deepEqual((await blocks(page)).map((b) => b[2]), ['first block', 'last']);
  assert.doesNotMatch(await source(page), /x/);
  await s.done();
});

test('a merge whose render fails keeps both blocks, leaves no history step and says so', async () => {
  const s = await session('one\n\ntwo\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 3, 0);
  await page.route('**/_edit/render', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"boom"}' }));
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent.includes('boom'));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
  assert.equal(await page.evaluate(() => document.getElementById('__md_fav_toast').textContent), 'Render failed: boom');
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.source, window.__mdLiveEdit.undoStack.length]), ['one\n\ntwo\n', 0]);
  assert.deepEqual((await blocks(page)).map((b) => b[2]), ['one', 'two']);
  await s.done();
});

test('block Markdown pasted into a paragraph splits it around the pasted blocks', async () => {
  const s = await session('head tail\n');
  const { page } = s;
  await enter(page);
  await clickAt(page, 1, 5);
  await page.evaluate(() => window.__mdLiveEdit.pasteMarkdownBlocks(window.__mdLiveEdit.editing, '\r\n# Big\r\n\r\n- item\r\n\r\n'));
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.source.includes('Big') && window.__mdLiveEdit.editing);
  assert.equal(await source(page), 'head\n\n# Big\n\n- item\n\ntail\n');
  assert.deepEqual(await where(page), { kind: 'wysiwyg', tag: 'P', line: 7, caret: 0 });
  await s.done();
});
