// Live editing's core in the real viewer: entering and leaving, the tail and gap blocks,
// serialising edited blocks back to Markdown, swapping re-rendered regions in place,
// saving through /_edit/save to the file on disk, and commit-level undo and redo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { launchBrowser, startViewer, WAIT_MS, waitUntil } from './harness.mjs';

let browser;
// Sessions a failed test left open: their viewers would keep the run alive.
const leftOpen = new Set();
before(async () => { browser = await launchBrowser(); });
after(async () => {
  for (const s of leftOpen) await s.done();
  await browser?.close();
});

// A fresh viewer on `markdown` and a page on it; `done` closes both.
async function session(markdown, { viewport = { width: 1100, height: 800 } } = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  page.__loads = 0;
  page.on('load', () => { page.__loads++; });
  page.__dialogs = [];
  page.on('dialog', (d) => { page.__dialogs.push(d.message()); d.accept(); });
  const saves = [];
  page.on('request', (r) => { if (r.url().endsWith('/_edit/save')) saves.push(JSON.parse(r.postData()).content); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const disk = () => readFileSync(viewer.doc, 'utf8');
  const s = {
    viewer, page, errors, saves, disk,
    async done() { leftOpen.delete(s); await context.close(); await viewer.stop(); },
  };
  leftOpen.add(s);
  return s;
}

async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
}
const leave = (page) => page.evaluate(() => window.__mdLiveEdit.exitMode());
// Closes the open session without a commit and opens the block of `line`.
const openLine = (page, line, where = 'end') => page.evaluate(([l, w]) => {
  const M = window.__mdLiveEdit;
  M.finishEditing(false);
  const b = M.getBlocks().find((x) => M.lineOf(x) === l) || (l === 'tail' ? M.tailBlock() : null);
  if (!b || !M.openSession(b, null)) return false;
  M.caretToEdge(w);
  return true;
}, [line, where]);
// Commits the open session and waits for its render and swap.
const commit = (page) => page.evaluate(() => new Promise((res) => window.__mdLiveEdit.finishEditing(true, res)));
const settle = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing);
const lines = (page) => page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => [b.tagName, Number(b.getAttribute('data-md-line'))]));
const toastText = (page) => page.evaluate(() => document.getElementById('__md_fav_toast')?.textContent ?? '');
const waitDisk = async (s, pred, ms = WAIT_MS) => {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (pred(s.disk())) return s.disk();
    await new Promise((r) => setTimeout(r, 50));
  }
  return s.disk();
};

// ---- state, mode switching and entry ----

test('F2 enters with the first block open and the tail block after the article; F2 untouched leaves without a write or reload', async () => {
  const s = await session('# Title\n\nA paragraph.\n\n- one\n- two\n\n\n');
  const { page } = s;
  await enter(page);
  const on = await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    const tail = document.querySelector('p.md-live-tail');
    return {
      cls: document.documentElement.classList.contains('md-live-edit'),
      editing: M.editing.el.tagName, editable: M.editing.el.isContentEditable, range: [M.editing.start, M.editing.end, M.editing.blanks],
      tailLine: tail.getAttribute('data-md-line'), tailAfterList: tail.previousElementSibling.tagName,
      source: M.source, item: document.getElementById('__md_live_edit_item').style.display,
    };
  });
  assert.equal(on.cls, true);
  assert.equal(on.editing, 'H1');
  assert.equal(on.editable, true);
  // a block's range is its own lines; the blank line after it belongs to no block
  assert.deepEqual(on.range, [1, 1, 0]);
  assert.equal(on.tailLine, '7');
  assert.equal(on.tailAfterList, 'UL');
  assert.equal(on.source, '# Title\n\nA paragraph.\n\n- one\n- two\n\n\n');
  assert.equal(on.item, '');
  assert.equal(await toastText(page), 'Live editing on. Press F2 to exit.');
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
  const off = await page.evaluate(() => ({
    cls: document.documentElement.classList.contains('md-live-edit'),
    phantoms: document.querySelectorAll('.md-live-tail, .md-live-gap').length,
    editable: document.querySelectorAll('[contenteditable]').length,
    h1: document.querySelector('h1').outerHTML,
  }));
  assert.deepEqual(off, { cls: false, phantoms: 0, editable: 0, h1: '<h1 data-md-line="1" data-md-end="1" id="title">Title</h1>' });
  assert.equal(await toastText(page), 'Live editing off. Press F2 to resume.');
  await page.waitForTimeout(300);
  assert.deepEqual(s.saves, []);
  assert.equal(page.__loads, 1);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('an empty document opens the tail block; typing and leaving writes the first line', async () => {
  const s = await session('');
  const { page } = s;
  await enter(page);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.isTail === true && window.__mdLiveEdit.editing.el.classList.contains('md-live-tail')), true);
  await page.keyboard.type('Hello there');
  assert.equal(await leave(page), true);
  assert.equal(s.disk(), 'Hello there\n');
  assert.equal(await page.evaluate(() => document.querySelector('p[data-md-line="1"]')?.textContent), 'Hello there');
  assert.equal(page.__loads, 1);
  await s.done();
});

test('appending through the tail block puts one empty line after the last block', async () => {
  const s = await session('first\n');
  const { page } = s;
  await enter(page);
  assert.equal(await openLine(page, 'tail'), true);
  await page.keyboard.type('second');
  await commit(page);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), 'first\n\nsecond\n');
  assert.deepEqual(await lines(page), [['P', 1], ['P', 3]]);
  assert.equal(await page.evaluate(() => document.querySelector('p.md-live-tail').getAttribute('data-md-line')), '4');
  await leave(page);
  assert.equal(s.disk(), 'first\n\nsecond\n');
  await s.done();
});

test('gap blocks stand between adjacent tables only; text inserted there keeps the tables apart', async () => {
  const t = await session('| a |\n|---|\n| 1 |\n\n| b |\n|---|\n| 2 |\n\npara\n\n| c |\n|---|\n| 3 |\n\nend\n');
  const p = t.page;
  await enter(p);
  const gaps = await p.evaluate(() => [...document.querySelectorAll('p.md-live-gap')].map((g) => [g.previousElementSibling.tagName, g.nextElementSibling.tagName, g.getAttribute('data-md-line'), g.title]));
  assert.deepEqual(gaps, [['TABLE', 'TABLE', '5', 'Click to insert a paragraph']]);
  await p.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    M.openSession(document.querySelector('p.md-live-gap'), null);
  });
  assert.deepEqual(await p.evaluate(() => [window.__mdLiveEdit.editing.isGap, window.__mdLiveEdit.editing.start, window.__mdLiveEdit.editing.end]), [true, 5, 4]);
  await p.keyboard.type('between');
  await commit(p);
  assert.equal(await p.evaluate(() => window.__mdLiveEdit.source),
    '| a |\n|---|\n| 1 |\n\nbetween\n\n| b |\n|---|\n| 2 |\n\npara\n\n| c |\n|---|\n| 3 |\n\nend\n');
  assert.deepEqual(await lines(p), [['TABLE', 1], ['P', 5], ['TABLE', 7], ['P', 11], ['TABLE', 13], ['P', 17]]);
  assert.equal(await p.evaluate(() => document.querySelectorAll('p.md-live-gap').length), 0);
  await t.done();
});

test('entering is refused while the dual-pane mode is on and when the content cannot be loaded', async () => {
  const s = await session('# T\n');
  const { page } = s;
  await page.evaluate(() => { window.__quorelEditModeActive = true; window.__quorelEnterLiveEdit(); });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__quorelLiveEditActive), false);
  await page.evaluate(() => { window.__quorelEditModeActive = false; });
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  await page.route('**/_edit/content*', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"读取文件失败: x"}' }));
  await page.keyboard.press('F2');
  await waitUntil('the failure in the log', () => logs.some((l) => l.includes('[live-edit] load content failed'))).catch(() => {});
  assert.equal(await page.evaluate(() => [window.__quorelLiveEditActive, document.documentElement.classList.contains('md-live-edit')].join()), 'false,false');
  assert.ok(logs.some((l) => l.includes('[live-edit] load content failed')), logs.join('\n'));
  await page.unroute('**/_edit/content*');
  // the reading menu's item toggles the mode
  await page.evaluate(() => document.getElementById('__md_live_edit_item').click());
  await page.waitForFunction(() => window.__quorelLiveEditActive === true);
  await s.done();
});

test('F2 in the dual-pane mode switches to live editing through that mode\'s exit', async () => {
  const s = await session('# T\n\ntext\n');
  const { page } = s;
  await page.keyboard.press('F3');
  await page.waitForFunction(() => window.__quorelEditModeActive === true);
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__quorelEditModeActive === false);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.el.tagName), 'H1');
  await s.done();
});

// ---- serialisation ----

// [name, Markdown, expected serialisation when it differs from the Markdown]
const ROUND_TRIPS = [
  ['heading 1', '# Title'],
  ['heading 3 with emphasis', '### A *b* **c**'],
  ['heading 6', '###### Deep'],
  ['paragraph', 'plain words'],
  ['soft line break kept', 'line one\nline two'],
  ['hard break as backslash', 'one  \ntwo', 'one\\\ntwo'],
  ['bold and italic', 'a **bold** and *it* here'],
  ['underline, strike, highlight', '_u_ ~~s~~ ==m=='],
  ['inline code', 'use `x = 1` now'],
  ['inline code with a backtick', 'tick ``a`b`` end'],
  ['link with bold inside', '[**bold** link](https://example.com/x)'],
  ['relative image', '![alt text](img/pic.png)'],
  ['image with a blank', '![p](my%20pic.png)', '![p](<my pic.png>)'],
  ['image in angle brackets', '![p](<my pic.png>)'],
  ['remote image', '![r](https://example.com/a.png)'],
  ['bullet list', '- one\n- two'],
  ['nested list', '- a\n  - b\n  - c\n- d'],
  ['ordered list from 3', '3. x\n4. y'],
  ['task list', '- [x] done\n- [ ] open'],
  ['star bullets become dashes', '* a\n* b', '- a\n- b'],
  ['table with alignment', '| a | b | c |\n| :---: | ---: | --- |\n| 1 | 2 | 3 |'],
  ['table with left column', '| h |\n| :--- |\n| v |'],
  ['table cell with a pipe', '| a |\n| --- |\n| x \\| y |'],
  ['fenced code with language', '```rust\nfn main() {}\n```'],
  ['fenced code without language', '```\nplain\n  indented\n```'],
  ['code holding a fence', '````\n```\ninner\n```\n````'],
  ['quote', '> quoted'],
  ['quote with two paragraphs', '> q\n>\n> r'],
  ['nested quote', '> outer\n>\n> > inner'],
  ['quote holding a list', '> - a\n> - b'],
];

test('serialising rendered blocks gives their Markdown back: table of cases', async () => {
  const s = await session('# x\n');
  const { page } = s;
  const results = await page.evaluate(async (cases) => {
    const M = window.__mdLiveEdit;
    const out = [];
    for (const [name, md, want] of cases) {
      const r = await fetch('/_edit/render', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ content: md }) });
      const j = await r.json();
      const holder = document.createElement('div');
      holder.appendChild(M.parseChecked(j.html));
      document.body.appendChild(holder);
      const blocks = [...holder.children].filter((c) => c.hasAttribute('data-md-line'));
      const got = blocks.map((b) => M.trimBlankTail(M.serializeBlock(b))).join('\n\n');
      holder.remove();
      out.push([name, got, want ?? md, blocks.length]);
    }
    return out;
  }, ROUND_TRIPS);
  for (const [name, got, want, n] of results) {
    assert.equal(n, 1, `${name}: one block`);
    assert.equal(got, want, name);
  }
  await s.done();
});

test('serialising what rich-text editing produces: breaks, containers, guessed languages, toolbars, table tools', async () => {
  const s = await session('# x\n');
  const { page } = s;
  const got = await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    const make = (html) => {
      const t = document.createElement('template');
      t.innerHTML = html;
      const el = t.content.firstElementChild;
      document.body.appendChild(el);
      const text = M.serializeBlock(el);
      el.remove();
      return text;
    };
    const cb = (() => {
      const t = document.createElement('template');
      t.innerHTML = '<ul><li class="task-list-item"><input type="checkbox"> task</li></ul>';
      const ul = t.content.firstElementChild;
      document.body.appendChild(ul);
      ul.querySelector('input').checked = true; // the live state counts, not the attribute
      const text = M.serializeBlock(ul);
      ul.remove();
      return text;
    })();
    return {
      shiftEnter: make('<p>a<br>b</p>'),
      trailingBreak: make('<p>a<br></p>'),
      divLines: (() => {
        const p = document.createElement('p');
        p.innerHTML = 'first<div>second</div><div>third<br></div><p>fourth</p>';
        return M.serializeBlock(p);
      })(),
      divLines2: make('<div class="x"></div>') === '' ? 'skip' : 'x',
      bAndI: make('<p><b>bold</b> <i>it</i>\u00a0x</p>'),
      heading: make('<h2><span class="md-live-hash">## </span>Kept</h2>'),
      headingNoPrefix: make('<h2>Plain</h2>'),
      guessed: make('<pre><code class="hljs language-python">print(1)\n</code></pre>'),
      toolbar: make('<pre><code class="language-rust hljs">let x = 1;</code><div class="__code_toolbar"><span>rust</span></div></pre>'),
      codeDivs: make('<pre><code>one<div>two</div><div>three</div></code></pre>'),
      emptyCode: make('<pre><code>  \n</code></pre>'),
      centredHead: make('<table><thead><tr><th><span style="text-align: center;">H</span></th><th style="text-align: right;">R</th></tr></thead><tbody><tr><td>1</td><td>2<br></td></tr></tbody></table>'),
      emptyTable: make('<table><thead><tr><th><br></th></tr></thead><tbody><tr><td><br></td></tr></tbody></table>'),
      loneQuote: make('<blockquote></blockquote>'),
      colour: make('<div style="color: red;">red<br>two</div>'),
      emptyColour: make('<div style="color: red;"> <br></div>'),
      markWithClass: make('<p><mark class="c">x</mark></p>'),
      styledSpan: make('<p><span style="color: blue;">b</span><span>plain</span><sub>2</sub></p>'),
      fetchImg: make('<p><img src="/_img?src=dir%2Fmy%20pic.png" alt="a"></p>'),
      badFetchImg: make('<p><img src="/_img?src=%E0%A4%A" alt="a"></p>'),
      task: cb,
      looseBreak: make('<ol start="2"><li>a<br>b</li><li><p>c</p><p>d</p></li></ol>'),
    };
  });
  assert.deepEqual(got, {
    shiftEnter: 'a\\\nb',
    trailingBreak: 'a',
    divLines: 'first\nsecond\nthird\nfourth',
    divLines2: 'skip',
    bAndI: '**bold** *it* x',
    heading: '## Kept',
    headingNoPrefix: '## Plain',
    guessed: '```\nprint(1)\n```',
    toolbar: '```rust\nlet x = 1;\n```',
    codeDivs: '```\none\ntwo\nthree\n```',
    emptyCode: '',
    centredHead: '| [H]{style="text-align:center"} | R |\n| --- | ---: |\n| 1 | 2 |',
    emptyTable: '',
    loneQuote: '>',
    colour: '<div style="color: red;">red<br>two</div>',
    emptyColour: '',
    markWithClass: '<mark class="c">x</mark>',
    styledSpan: '<span style="color: blue;">b</span>plain<sub>2</sub>',
    fetchImg: '![a](<dir/my pic.png>)',
    badFetchImg: '![a](%E0%A4%A)',
    task: '- [x] task',
    // lines of an item sit under its text, past the marker
    looseBreak: '2. a\\\n   b\n3. c\n   d',
  });
  await s.done();
});

test('alerts and other complex blocks are edited as source; left untouched they keep their exact text', async () => {
  const md = '> [!NOTE]\n> Watch   this\n\ntext[^1]\n\n[^1]: foot\n';
  const s = await session(md);
  const { page } = s;
  await enter(page);
  const surf = await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    return [M.editing.kind, M.editing.ta.value, !!document.querySelector('.md-live-surface textarea')];
  });
  assert.deepEqual(surf, ['source', '> [!NOTE]\n> Watch   this', true]);
  await commit(page);
  assert.equal(await page.evaluate(() => document.querySelector('blockquote.alert') !== null && !document.querySelector('.md-live-surface')), true);
  await openLine(page, 4);
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.editing.kind, window.__mdLiveEdit.editing.ta.value]), ['source', 'text[^1]']);
  await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.value = ta.value.replace('text[^1]', 'text[^1] more'); ta.dispatchEvent(new Event('input')); });
  await commit(page);
  assert.equal(await page.evaluate(() => document.querySelector('p[data-md-line="4"]').textContent), 'text[1] more');
  await leave(page);
  assert.equal(s.disk(), '> [!NOTE]\n> Watch   this\n\ntext[^1] more\n\n[^1]: foot\n');
  await s.done();
});

// ---- region swap ----

// Marks every block element, so that a test can tell which ones the swap replaced.
const tagBlocks = (page) => page.evaluate(() => {
  window.__mdLiveEdit.getBlocks().forEach((b) => { b.__kept = b.textContent.trim().slice(0, 12); });
});
const keptBlocks = (page) => page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => [b.getAttribute('data-md-line'), b.__kept ?? 'new:' + b.textContent.trim().slice(0, 12)]));

test('a commit replaces only the edited block and renumbers the later ones by the line delta', async () => {
  const s = await session('# Head\n\nalpha\n\nbeta\n\ngamma\n');
  const { page } = s;
  let hooks = 0;
  await page.exposeFunction('__countHook', () => { hooks++; });
  await page.evaluate(() => window.__mdReprocess.push((nodes) => { window.__countHook(); window.__lastNodes = nodes.map((n) => n.tagName).join(); }));
  await enter(page);
  await tagBlocks(page);
  await openLine(page, 3);
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('two');
  await commit(page);
  assert.deepEqual(await keptBlocks(page), [['1', 'Head'], ['3', 'new:alpha\ntwo'], ['6', 'beta'], ['8', 'gamma']]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), '# Head\n\nalpha\\\ntwo\n\nbeta\n\ngamma\n');
  assert.equal(await page.evaluate(() => window.__lastNodes), 'P');
  assert.equal(hooks, 1);
  // an empty commit deletes the block (its trailing blank line stays) and moves the later ones up
  await openLine(page, 6);
  await page.evaluate(() => { const M = window.__mdLiveEdit; M.editing.el.textContent = ''; M.editing.touched = true; });
  await commit(page);
  assert.deepEqual(await keptBlocks(page), [['1', 'Head'], ['3', 'new:alpha\ntwo'], ['7', 'gamma']]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), '# Head\n\nalpha\\\ntwo\n\n\ngamma\n');
  await s.done();
});

// [tag, first line, last line] of every block's source range.
const ranges = (page) => page.evaluate(() => window.__mdLiveEdit.getBlocks().map((b) => {
  const r = window.__mdLiveEdit.computeRange(b);
  return [b.tagName, r.start, r.end];
}));

test('a block\'s range is exactly its lines: definitions and comments after a paragraph survive its edit', async () => {
  const doc = 'Edit me.\n<!-- keep this comment -->\n[ref]: https://example.com/\n[^n]: The footnote.\n\n' +
    'Second paragraph with [ref] and a note[^n].\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  assert.deepEqual(await ranges(page), [['P', 1, 1], ['P', 6, 6]]);
  await openLine(page, 1);
  await page.keyboard.type(' Really.');
  // the autosave of the open session writes only the paragraph's own line
  const want = doc.replace('Edit me.', 'Edit me. Really.');
  assert.equal(await waitDisk(s, (d) => d.includes('Really.')), want);
  await commit(page);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), want);
  assert.deepEqual(await ranges(page), [['P', 1, 1], ['P', 6, 6]]);
  assert.equal(await page.evaluate(() => document.querySelector('.md-footnotes')?.textContent.includes('The footnote.')), true);
  assert.equal(await page.evaluate(() => document.querySelector('a[href="https://example.com/"]')?.textContent), 'ref');
  await leave(page);
  assert.equal(await waitDisk(s, (d) => d === want), want);
  await s.done();
});

test('a setext heading under text and a fence inside a list item are blocks of their own lines and stay when a neighbour is edited', async () => {
  const doc = 'Title\n-----\ntext\n\n- item\n\n  ```\n  code\n  ```\n[x]: /y\n\nafter\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  assert.deepEqual(await ranges(page), [['H2', 1, 2], ['P', 3, 3], ['UL', 5, 9], ['P', 12, 12]]);
  await openLine(page, 12);
  await page.keyboard.type(' all');
  await commit(page);
  await settle(page);
  const want = doc.replace('after', 'after all');
  assert.equal(await waitDisk(s, (d) => d === want), want);
  // the paragraph under the heading, edited, leaves the underline and the list alone
  await openLine(page, 3);
  await page.keyboard.type('!');
  await commit(page);
  await settle(page);
  const want2 = want.replace('text\n', 'text!\n');
  assert.equal(await waitDisk(s, (d) => d === want2), want2);
  await s.done();
});

test('a paragraph that opens an unclosed fence swallows the following blocks without stale copies', async () => {
  const s = await session('one\n\ntwo\n\nthree\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 1);
  // typed into the rich text, backticks are text; as Markdown (a paste, a snippet) they open a fence
  await page.evaluate(() => new Promise((res) => {
    const M = window.__mdLiveEdit;
    M.editing.el.textContent = '```';
    M.editing.touched = true;
    M.finishEditing(true, res, '```');
  }));
  const after = await page.evaluate(() => ({
    blocks: window.__mdLiveEdit.getBlocks().map((b) => [b.tagName, b.getAttribute('data-md-line')]),
    ps: [...document.querySelectorAll('body > p:not(.md-live-tail)')].map((p) => p.textContent),
    code: document.querySelector('pre code')?.textContent,
  }));
  assert.deepEqual(after.blocks, [['PRE', '1']]);
  assert.deepEqual(after.ps, []);
  assert.equal(after.code, '\ntwo\n\nthree\n');
  await s.done();
});

test('a code block keeps its line-number and wrap state through an edit; a new footnote shows at once', async () => {
  const s = await session('```js\nlet a = 1;\n```\n\ntext\n');
  const { page } = s;
  await enter(page);
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    const pre = document.querySelector('pre');
    pre.classList.add('__code_lineno', '__code_lineno_touched', 'other');
    M.openSession(pre, null);
    M.editing.el.querySelector('code').textContent = 'let a = 2;\n';
    M.editing.touched = true;
  });
  await commit(page);
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('pre').classList]), ['__code_lineno', '__code_lineno_touched']);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), '```js\nlet a = 2;\n```\n\ntext\n');
  await openLine(page, 5);
  await page.keyboard.type('[^n]');
  await page.evaluate(() => new Promise((res) => window.__mdLiveEdit.finishEditing(true, res, 'text[^n]\n\n[^n]: a note')));
  const fn = await page.evaluate(() => [...document.querySelectorAll('.md-footnotes')].map((f) => f.textContent));
  assert.equal(fn.length, 1);
  assert.match(fn[0], /a note/);
  // the paragraph's source is its own line: the definition after it stays in the file
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    M.openSession(M.getBlocks().find((b) => M.lineOf(b) === 5), null);
  });
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.kind), 'source');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.ta.value), 'text[^n]');
  await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.value = 'plain'; });
  await commit(page);
  const src = await page.evaluate(() => window.__mdLiveEdit.source);
  assert.ok(src.includes('plain\n') && src.includes('[^n]: a note'), src);
  await s.done();
});

test('rendered HTML is checked before it enters the page: no scripts, no inline handlers', async () => {
  const s = await session('para\n');
  const { page } = s;
  await enter(page);
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    M.openSession(M.getBlocks()[0], null);
    M.editing.el.textContent = 'x';
    M.editing.touched = true;
  });
  await page.route('**/_edit/render', (r) => r.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ ok: true, html: '<p data-md-line="1" onclick="window.__pwned=1">x<img src="x.png" onerror="window.__pwned=2"><script src="/_img?src=a.js"></script></p>' }),
  }));
  await commit(page);
  const p = await page.evaluate(() => ({ html: document.querySelector('p[data-md-line="1"]').outerHTML, pwned: window.__pwned ?? null }));
  assert.equal(p.pwned, null);
  assert.doesNotMatch(p.html, /onclick|onerror|script/);
  await s.done();
});

// ---- saving ----

test('typing in an open block writes the file a second after each pause, with the typed text, without closing the block', async () => {
  const s = await session('# T\n\nbody\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 3);
  await page.keyboard.type(' more');
  const first = await waitDisk(s, (d) => d.includes('body more'));
  assert.equal(first, '# T\n\nbody more\n');
  assert.equal(await page.evaluate(() => !!window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.el.isContentEditable), true);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), '# T\n\nbody\n');
  // a change during the write is written by the next timer
  await page.keyboard.type(' again');
  assert.equal(await waitDisk(s, (d) => d.includes('again')), '# T\n\nbody more again\n');
  await page.waitForTimeout(1300);
  const n = s.saves.length;
  // the watcher's echo of our own writes does not stop autosaving
  await page.keyboard.type('!');
  assert.equal(await waitDisk(s, (d) => d.includes('again!')), '# T\n\nbody more again!\n');
  // (the browser may tell of the request after the file changed)
  await waitUntil('the save request', () => s.saves.length >= n + 1);
  assert.equal(s.saves.length, n + 1);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.externalChanged), false);
  assert.equal(page.__loads, 1);
  await s.done();
});

test('a block opened and left without typing is never written, even when its rendering is lossy', async () => {
  const s = await session('<div align="center">raw <b>html</b></div>\n\nA  *b*   c\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 3);
  await page.waitForTimeout(200);
  await openLine(page, 1);
  await page.waitForTimeout(1300);
  assert.equal(await leave(page), true);
  await page.waitForTimeout(300);
  assert.deepEqual(s.saves, []);
  assert.equal(s.disk(), '<div align="center">raw <b>html</b></div>\n\nA  *b*   c\n');
  await s.done();
});

test('an outside change with nothing unsaved: the page follows the file and typing saves onto it', async () => {
  const s = await session('one\n');
  const { page } = s;
  await enter(page);
  s.viewer.writeDoc('changed elsewhere\n');
  await page.waitForFunction(() => window.__mdLiveEdit.source === 'changed elsewhere\n' &&
    document.querySelector('p[data-md-line="1"]')?.textContent === 'changed elsewhere');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  await page.keyboard.type('X');
  assert.match(await waitDisk(s, (d) => d !== 'changed elsewhere\n'), /^(Xchanged elsewhere|changed elsewhereX)\n$/);
  assert.deepEqual(page.__dialogs, []);
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict')), false);
  await s.done();
});

test('a failed save keeps the text and the unsaved flag, says so, and keeps the mode on when leaving', async () => {
  const s = await session('one\n');
  const { page } = s;
  await enter(page);
  await page.route('**/_edit/save', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"保存失败: disk full"}' }));
  await page.keyboard.type('typed ');
  assert.equal(await leave(page), false);
  const st = await page.evaluate(() => ({
    active: window.__quorelLiveEditActive, dirty: window.__mdLiveEdit.dirty, source: window.__mdLiveEdit.source,
    editing: !!window.__mdLiveEdit.editing, text: document.querySelector('p[data-md-line="1"]').textContent,
  }));
  assert.deepEqual(st, { active: true, dirty: true, source: 'typed one\n', editing: true, text: 'typed one' });
  assert.equal(await toastText(page), 'Save failed: 保存失败: disk full');
  assert.equal(s.disk(), 'one\n');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.flushSave()), false);
  await page.unroute('**/_edit/save');
  assert.equal(await leave(page), true);
  assert.equal(s.disk(), 'typed one\n');
  await s.done();
});

test('closing the page sends the last text through the token-carrying fetch', async () => {
  const s = await session('one\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.type('last ');
  await page.close({ runBeforeUnload: true });
  assert.equal(await waitDisk(s, (d) => d.startsWith('last')), 'last one\n');
  await s.done();
});

test('closing the page with a text over the keepalive limit still sends it', async () => {
  const big = 'x'.repeat(70000) + '\n';
  const s = await session('one\n\n' + big);
  const { page } = s;
  await enter(page);
  await page.keyboard.type('last ');
  await page.close({ runBeforeUnload: true });
  assert.equal(await waitDisk(s, (d) => d.startsWith('last')), 'last one\n\n' + big);
  await s.done();
});

// ---- commit, cancel, undo and redo ----

test('commit-level undo and redo re-render the region in place and the file follows', async () => {
  const s = await session('# T\n\nalpha\n\nbeta\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 3);
  await page.keyboard.type(' one');
  await commit(page);
  await openLine(page, 5);
  await page.keyboard.type(' two');
  await commit(page);
  await page.evaluate(() => window.__mdLiveEdit.finishEditing(false));
  await tagBlocks(page);
  const state = () => page.evaluate(() => [window.__mdLiveEdit.source, window.__mdLiveEdit.undoStack.length, window.__mdLiveEdit.redoStack.length]);
  assert.deepEqual(await state(), ['# T\n\nalpha one\n\nbeta two\n', 2, 0]);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.revertCommit('undo')), true);
  await settle(page);
  assert.deepEqual(await state(), ['# T\n\nalpha one\n\nbeta\n', 1, 1]);
  assert.deepEqual(await keptBlocks(page), [['1', 'T'], ['3', 'alpha one'], ['5', 'new:beta']]);
  await page.evaluate(() => window.__mdLiveEdit.revertCommit('undo'));
  await settle(page);
  assert.deepEqual(await state(), ['# T\n\nalpha\n\nbeta\n', 0, 2]);
  assert.equal(await waitDisk(s, (d) => d === '# T\n\nalpha\n\nbeta\n'), '# T\n\nalpha\n\nbeta\n');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.revertCommit('undo')), false);
  await page.evaluate(() => window.__mdLiveEdit.revertCommit('redo'));
  await settle(page);
  assert.deepEqual(await state(), ['# T\n\nalpha one\n\nbeta\n', 1, 1]);
  // a new commit clears the redo history
  await openLine(page, 1);
  await page.keyboard.type('!');
  await commit(page);
  assert.deepEqual(await state(), ['# T!\n\nalpha one\n\nbeta\n', 2, 0]);
  // a step whose lines changed since is dropped
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    M.undoStack.push({ start: 3, oldLines: ['zzz'], newLines: ['not there'] });
  });
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  await page.evaluate(() => window.__mdLiveEdit.revertCommit('undo'));
  await waitUntil('the skip in the log', () => logs.some((l) => l.includes('[live-edit] revert skipped: stale entry'))).catch(() => {});
  assert.ok(logs.some((l) => l.includes('[live-edit] revert skipped: stale entry')));
  assert.deepEqual(await state(), ['# T!\n\nalpha one\n\nbeta\n', 2, 0]);
  assert.equal(page.__loads, 1);
  await s.done();
});

test('undo of an append removes the appended blocks; undo across blocks from a session', async () => {
  const s = await session('first\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 'tail');
  await page.evaluate(() => {
    const M = window.__mdLiveEdit;
    M.editing.touched = true;
  });
  // a touched but still empty tail block commits nothing
  await commit(page);
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.source, window.__mdLiveEdit.undoStack.length]), ['first\n', 0]);
  await page.evaluate(() => new Promise((res) => {
    const M = window.__mdLiveEdit;
    M.openSession(M.tailBlock(), null);
    M.editing.touched = true;
    M.finishEditing(true, res, 'two\n\nthree');
  }));
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), 'first\n\ntwo\n\nthree\n');
  await openLine(page, 1);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.undoAcrossBlocks('undo')), true);
  await page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
  const after = await page.evaluate(() => ({
    source: window.__mdLiveEdit.source,
    blocks: window.__mdLiveEdit.getBlocks().map((b) => b.textContent),
    open: window.__mdLiveEdit.editing.isTail === true,
  }));
  // the restored region is empty, so the tail block is the one opened
  assert.deepEqual(after, { source: 'first\n', blocks: ['first'], open: true });
  await s.done();
});

test('session snapshots undo and redo typing inside the block; the first of 101 commits can no longer be undone', async () => {
  const s = await session('a\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 1);
  await page.keyboard.type('b');
  await page.waitForTimeout(400);
  await page.keyboard.type('c');
  const text = () => page.evaluate(() => window.__mdLiveEdit.editing.el.textContent);
  assert.equal(await text(), 'abc');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.sessionUndo()), true);
  assert.equal(await text(), 'ab');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.sessionUndo()), true);
  assert.equal(await text(), 'a');
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.sessionUndo()), false);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.sessionRedo()), true);
  assert.equal(await text(), 'ab');
  await commit(page);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), 'ab\n');
  const depth = await page.evaluate(async () => {
    const M = window.__mdLiveEdit;
    for (let i = 0; i < 101; i++) {
      await new Promise((res) => {
        M.openSession(M.getBlocks()[0], null);
        M.editing.touched = true;
        M.finishEditing(true, res, 'v' + i);
      });
    }
    return [M.undoStack.length, M.undoStack[0].oldLines.join(), M.source];
  });
  // the step ab -> v0 is gone; the oldest left is v0 -> v1
  assert.deepEqual(depth, [100, 'v0', 'v100\n']);
  await s.done();
});

test('a render failure keeps the typed text in the open session and leaves no history step', async () => {
  const s = await session('one\n\ntwo\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.type('typed ');
  await page.route('**/_edit/render', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"渲染失败: boom"}' }));
  await commit(page);
  const st = await page.evaluate(() => ({
    open: window.__mdLiveEdit.editing?.el.textContent, editable: window.__mdLiveEdit.editing?.el.isContentEditable,
    undo: window.__mdLiveEdit.undoStack.length, source: window.__mdLiveEdit.source, opacity: document.querySelector('p').style.opacity,
  }));
  assert.deepEqual(st, { open: 'typed one', editable: true, undo: 0, source: 'one\n\ntwo\n', opacity: '' });
  assert.equal(await toastText(page), 'Render failed: 渲染失败: boom');
  // leaving with that text saves it and keeps the mode on
  assert.equal(await leave(page), false);
  assert.equal(s.disk(), 'typed one\n\ntwo\n');
  assert.equal(await page.evaluate(() => [window.__quorelLiveEditActive, window.__mdLiveEdit.editing?.el.textContent].join()), 'true,typed one');
  await page.unroute('**/_edit/render');
  await commit(page);
  assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), 'typed one\n\ntwo\n');
  assert.equal(await leave(page), true);
  await s.done();
});

test('a CRLF document opened and left unchanged keeps its CRLF lines; a changed quote keeps the rest', async () => {
  const s = await session('# T\r\n\r\n> q\r\n>\r\n\r\npara\r\n');
  const { page } = s;
  await enter(page);
  await openLine(page, 3);
  await page.evaluate(() => { window.__mdLiveEdit.editing.touched = true; });
  await commit(page);
  await openLine(page, 6);
  await page.keyboard.type('!');
  assert.equal(await leave(page), true);
  // the edited line keeps its carriage return too
  assert.equal(s.disk(), '# T\r\n\r\n> q\r\n>\r\n\r\npara!\r\n');
  await s.done();
});
