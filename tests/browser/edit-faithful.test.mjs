// Both editors write exactly what the user changed, driven with real keys and
// the file on disk as the judge: code blocks split by Enter, fences opened by
// typing, lines that belong to no block, escaping of typed text, list indents,
// titles and info strings, line ends and the byte-order mark, another program's
// write at every moment of the autosave cycle, unreadable, read-only and large
// documents, list indenting, undo, wrapped line numbers, table alignment rows
// and the format toolbar's place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { launchBrowser, startViewer, waitUntil, WAIT_MS } from './harness.mjs';
import { seedHighlight } from './page-libraries.mjs';

let browser;
const leftOpen = new Set();
before(async () => { browser = await launchBrowser(); });
after(async () => {
  for (const s of leftOpen) await s.done();
  await browser?.close();
});

// `deaf`: the page hears no viewer events (the test hands them over itself).
async function session(markdown, { deaf = false } = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  seedHighlight(viewer);
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  if (deaf) await context.route((url) => url.pathname === '/_events', () => {});
  // every text the toast shows, in order (it hides itself 3 s later)
  await context.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const el = document.getElementById('__md_fav_toast');
      if (el && el.textContent !== window.__toasts[window.__toasts.length - 1]) window.__toasts.push(el.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.__dialogs = [];
  page.on('dialog', (d) => { page.__dialogs.push(d.message()); d.accept(); });
  const saves = [];
  page.on('request', (r) => { if (r.url().endsWith('/_edit/save')) saves.push(JSON.parse(r.postData()).content); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const s = {
    viewer, page, errors, saves,
    disk: () => readFileSync(viewer.doc, 'utf8'),
    // the file once `pred` holds for it (the watcher and the saves are asynchronous)
    async diskWhen(pred, ms = WAIT_MS) {
      const until = Date.now() + ms;
      while (Date.now() < until) {
        const d = readFileSync(viewer.doc, 'utf8');
        if (pred(d)) return d;
        await page.waitForTimeout(40);
      }
      return readFileSync(viewer.doc, 'utf8');
    },
    async done() { leftOpen.delete(s); await context.close(); await viewer.stop(); },
  };
  leftOpen.add(s);
  return s;
}

const idle = (page) => page.waitForFunction(() => window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
}
async function leave(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false && !window.__mdLiveEdit.committing && !window.__mdLiveEdit.dirty);
}
// Clicks into the text `text` of the page (after its `at`-th character) and waits for its block to open.
async function clickText(page, text, at = text.length) {
  const pt = await page.evaluate(([t, k]) => {
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let n;
    while ((n = walk.nextNode())) {
      const i = n.data.indexOf(t);
      if (i < 0 || !n.parentElement.closest('[data-md-line]')) continue;
      n.parentElement.scrollIntoView({ block: 'center', behavior: 'instant' });
      const r = document.createRange();
      const off = i + k;
      if (off > 0) { r.setStart(n, off - 1); r.setEnd(n, off); } else { r.setStart(n, 0); r.setEnd(n, 1); }
      const q = r.getBoundingClientRect();
      return { x: off > 0 ? q.right - 0.5 : q.left + 0.5, y: q.top + q.height / 2 };
    }
    return null;
  }, [text, at]);
  assert.ok(pt, `no text ${text}`);
  await page.mouse.click(pt.x, pt.y);
  await page.waitForFunction((t) => {
    const s = window.__mdLiveEdit.editing;
    if (!s || window.__mdLiveEdit.committing) return false;
    return s.kind === 'source' ? s.ta.value.includes(t) : (s.el.textContent || '').includes(t);
  }, text);
}

// ---- code blocks ----

test('Enter inside a code block keeps everything after the caret: fenced with and without a language, indented', async () => {
  const doc = 'Intro.\n\n```js\nlet alpha = 1;\n```\n\n```\nplain gamma text\n```\n\n    indented delta code\n\nEnd.\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  for (const [word, after] of [['alpha', ' = 1;'], ['gamma', ' text'], ['delta', ' code']]) {
    await clickText(page, word);
    await page.keyboard.press('Enter');
    await page.keyboard.type('more');
    await page.keyboard.press('Control+End');
    await idle(page);
    assert.ok(after);
  }
  await leave(page);
  assert.equal(s.disk(), 'Intro.\n\n```js\nlet alpha\nmore = 1;\n```\n\n```\nplain gamma\nmore text\n```\n\n    indented delta\n    more code\n\nEnd.\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('a fence typed in a paragraph and Enter opens a code block that takes what is typed', async () => {
  const s = await session('Intro.\n\nEnd.\n');
  const { page } = s;
  await enter(page);
  await clickText(page, 'End.');
  await page.keyboard.press('Enter');
  await idle(page);
  await page.keyboard.type('```js');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__mdLiveEdit.editing?.el?.tagName === 'PRE' && !window.__mdLiveEdit.committing);
  await page.keyboard.type('hello');
  await idle(page);
  await page.keyboard.press('Enter');
  await page.keyboard.type('world');
  await leave(page);
  assert.equal(s.disk(), 'Intro.\n\nEnd.\n\n```js\nhello\nworld\n```\n');
  await s.done();
});

// ---- lines of no block, escaping, indents, titles, info strings ----

test('editing a block keeps the definitions, comments and syntax around and inside it', async () => {
  const doc = [
    'A paragraph with a [reference link][ref] here.', '',
    '[ref]: http://example.com/ref  "Ref Title"', '',
    'A note[^n].', '',
    '[^n]: The note.', '',
    '<!-- a comment -->', '',
    '* star one', '* star two', '',
    'Setext Title', '============', '',
    '| Left | Right |', '|:-----|------:|', '| a    |     b |', '',
    'An ![img](pic.png "Picture title") and a [link](http://x.y "t").', '',
    '```python3 {.numbered}', 'print(1)', '```', '',
  ].join('\n');
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  // a word typed at the end of a word of each block
  const edits = [['paragraph', 'Z'], ['two', 'Z'], ['Setext', 'Z'], ['Left', 'Z'], ['An', 'Z'], ['print', 'Z']];
  let want = doc;
  for (const [word, add] of edits) {
    await clickText(page, word);
    await page.keyboard.type(add);
    await page.keyboard.press('Control+Home');
    await idle(page);
    want = want.replace(word, word + add);
  }
  await leave(page);
  assert.equal(s.disk(), want);
  await s.done();
});

test('typed text is text: emphasis marks, a heading mark, entities and angle brackets are escaped', async () => {
  const s = await session('Start.\n');
  const { page } = s;
  await enter(page);
  await clickText(page, 'Start.');
  await page.keyboard.press('Enter');
  await idle(page);
  await page.keyboard.type('\\# 2*3*4 &lt;div&gt; a_b _c_ [x](y) `z`');
  await leave(page);
  assert.equal(s.disk(), 'Start.\n\n\\\\# 2\\*3\\*4 \\&lt;div\\&gt; a_b \\_c\\_ \\[x\\](y) \\`z\\`\n');
  // and the page shows exactly what was typed
  const shown = await page.evaluate(() => document.querySelector('[data-md-line="3"]').textContent);
  assert.equal(shown, '\\# 2*3*4 &lt;div&gt; a_b _c_ [x](y) `z`');
  await s.done();
});

test('Tab in a list item indents it under the item before, past that item\'s marker', async () => {
  const s = await session('- one\n- two\n\n1. first\n2. second\n');
  const { page } = s;
  await enter(page);
  await clickText(page, 'two', 0);
  await page.keyboard.press('Tab');
  await clickText(page, 'second', 0);
  await page.keyboard.press('Tab');
  await leave(page);
  assert.equal(s.disk(), '- one\n  - two\n\n1. first\n   1. second\n');
  await s.done();
});

// ---- line ends and the byte-order mark ----

test('a CR LF file with a byte-order mark keeps both through live editing and the dual pane, and F3 F3 writes nothing', async () => {
  const doc = '\ufeff# Title\r\n\r\nfirst line here\r\n\r\nsecond line here\r\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  await clickText(page, 'first line here');
  await page.keyboard.type(' x');
  await leave(page);
  assert.equal(s.disk(), doc.replace('first line here', 'first line here x'));
  // the dual pane: in and out without typing writes nothing
  await page.keyboard.press('F3');
  await page.waitForSelector('#md-edit-left .md-editor-textarea');
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-textarea').value.includes('second'));
  const before = s.saves.length;
  await page.keyboard.press('F3');
  await page.waitForFunction(() => window.__quorelEditModeActive === false);
  assert.equal(s.saves.length, before);
  await page.waitForLoadState();
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  // typing there keeps the line ends and the mark
  await page.keyboard.press('F3');
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-textarea')?.value.includes('second'));
  await page.evaluate(() => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    const at = ta.value.indexOf('second line here') + 'second line here'.length;
    ta.focus();
    ta.setSelectionRange(at, at);
  });
  await page.keyboard.type(' y');
  await page.waitForFunction(() => window.__quorelEditModeDirty() === false);
  assert.equal(s.disk(), doc.replace('first line here', 'first line here x').replace('second line here', 'second line here y'));
  await s.done();
});

// ---- another program's write ----

test('live editing and another program\'s write before, during and after the autosave delay: nothing is lost', async () => {
  const s = await session('alpha\n\nbeta\n');
  const { page } = s;
  await enter(page);
  // before: nothing unsaved, the page follows the file, typing saves onto it
  s.viewer.writeDoc('alpha\n\nbeta outside\n');
  await page.waitForFunction(() => window.__mdLiveEdit.source === 'alpha\n\nbeta outside\n');
  await idle(page);
  await clickText(page, 'beta outside');
  await page.keyboard.type(' mine');
  assert.equal(await s.diskWhen((d) => d.includes('mine')), 'alpha\n\nbeta outside mine\n');
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict')), false);
  // during: typed, then written outside before the autosave: the user is asked at once
  await page.keyboard.type(' two');
  s.viewer.writeDoc('alpha theirs\n\nbeta outside mine\n');
  await page.waitForSelector('#__md_conflict');
  await page.click('#__md_conflict_both');
  const both = await page.evaluate(() => [document.getElementById('__md_conflict_mine').value, document.getElementById('__md_conflict_file').value]);
  assert.deepEqual(both, ['alpha\n\nbeta outside mine two\n', 'alpha theirs\n\nbeta outside mine\n']);
  await page.waitForTimeout(1300);
  assert.equal(s.disk(), 'alpha theirs\n\nbeta outside mine\n');
  await page.click('#__md_conflict_mine_btn');
  assert.equal(await s.diskWhen((d) => d.includes('two')), 'alpha\n\nbeta outside mine two\n');
  // during again, and the file's version taken: the page shows it and the file keeps it
  await idle(page);
  await page.keyboard.type(' three');
  s.viewer.writeDoc('alpha from file\n\nbeta\n');
  await page.waitForSelector('#__md_conflict');
  await page.click('#__md_conflict_file_btn');
  await page.waitForFunction(() => window.__mdLiveEdit.source === 'alpha from file\n\nbeta\n' && document.querySelector('p[data-md-line="1"]')?.textContent === 'alpha from file');
  await page.waitForTimeout(1300);
  assert.equal(s.disk(), 'alpha from file\n\nbeta\n');
  // after: the save landed, then another write: followed without a question
  // (the swap to the file's text may leave no block open until the click below)
  await page.waitForFunction(() => !window.__mdLiveEdit.committing);
  await clickText(page, 'beta');
  await idle(page);
  await page.keyboard.type(' four');
  assert.equal(await s.diskWhen((d) => d.includes('four')), 'alpha from file\n\nbeta four\n');
  s.viewer.writeDoc('alpha last\n\nbeta four\n');
  await page.waitForFunction(() => window.__mdLiveEdit.source === 'alpha last\n\nbeta four\n');
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict')), false);
  await leave(page);
  assert.equal(s.disk(), 'alpha last\n\nbeta four\n');
  assert.deepEqual(page.__dialogs, []);
  await s.done();
});

test('live editing: a refused save and a late event of the outside write ask once; keeping mine writes it once', async () => {
  const s = await session('alpha\n\nbeta\n', { deaf: true });
  const { page } = s;
  const sent = [], answers = [];
  page.on('request', (r) => { if (r.url().endsWith('/_edit/save')) sent.push(r); });
  page.on('response', (r) => { if (r.url().endsWith('/_edit/save')) answers.push(r.status()); });
  await enter(page);
  s.viewer.writeDoc('alpha theirs\n\nbeta\n');
  await clickText(page, 'beta');
  await page.keyboard.type(' mine');
  // the autosave is refused: the question opens
  await page.waitForSelector('#__md_conflict');
  await page.waitForFunction(() => document.getElementById('__md_conflict_file').value === 'alpha theirs\n\nbeta\n');
  // the watcher's event comes late, after one more write: the question shows that one
  s.viewer.writeDoc('alpha theirs again\n\nbeta\n');
  await page.evaluate(() => window.__mdLiveEditExternalChange());
  await page.waitForFunction(() => document.getElementById('__md_conflict_file').value === 'alpha theirs again\n\nbeta\n');
  assert.deepEqual(answers, [409]);
  await page.click('#__md_conflict_mine_btn');
  assert.equal(await s.diskWhen((d) => d.includes('mine')), 'alpha\n\nbeta mine\n');
  await waitUntil('the answers to the saves', () => answers.length === sent.length);
  assert.deepEqual(answers, [409, 200]);
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_conflict')), false);
  await leave(page);
  assert.equal(s.disk(), 'alpha\n\nbeta mine\n');
  assert.deepEqual(page.__dialogs, []);
  await s.done();
});

test('dual pane: another program\'s write during the autosave delay asks; Esc with the question open keeps the editor', async () => {
  const s = await session('one\n\ntwo\n');
  const { page } = s;
  await page.keyboard.press('F3');
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-textarea')?.value === 'one\n\ntwo\n');
  await page.focus('#md-edit-left .md-editor-textarea');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('three');
  s.viewer.writeDoc('one outside\n\ntwo\n');
  await page.waitForSelector('#__md_conflict');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__quorelEditModeActive && !!document.getElementById('__md_conflict')), true);
  await page.click('#__md_conflict_mine_btn');
  assert.equal(await s.diskWhen((d) => d.includes('three')), 'one\n\ntwo\nthree');
  await s.done();
});

// ---- unreadable, read-only and large documents ----

// The document goes before F3 (the page has shown the reload its deletion causes) or
// while the editor is still loading (the reload then must not drop the editor).
for (const when of ['before F3', 'while the editor loads']) {
  test(`dual pane on a document that cannot be read says so and never saves over it: gone ${when}`, async () => {
    const s = await session('# gone\n');
    const { page } = s;
    const events = s.viewer.events();
    await events.opened;
    if (when === 'before F3') {
      const reloaded = page.waitForEvent('load');
      rmSync(s.viewer.doc);
      await events.next('reload');
      await reloaded;
      await page.waitForFunction(() => typeof window.__quorelToggleEditMode === 'function');
      await page.keyboard.press('F3');
    } else {
      let release;
      const held = new Promise((r) => { release = r; });
      let asked;
      const editorAsked = new Promise((r) => { asked = r; });
      await page.route('**/_editorjs/**', async (route) => { asked(); await held; await route.continue(); });
      // counts the changes the page hands to the loading editor instead of reloading
      await page.evaluate(() => {
        const pass = window.__quorelEditPreviewEvent;
        window.__changesSeen = 0;
        window.__quorelEditPreviewEvent = (...a) => { window.__changesSeen++; return pass(...a); };
      });
      let loads = 0;
      page.on('load', () => { loads++; });
      await page.keyboard.press('F3');
      await editorAsked;
      rmSync(s.viewer.doc);
      await events.next('reload');
      await page.waitForFunction(() => window.__changesSeen > 0);
      release();
      await page.waitForSelector('#md-edit-left .md-editor-textarea');
      assert.equal(loads, 0);
    }
    events.close();
    await page.waitForSelector('#md-edit-left .md-editor-textarea');
    await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-textarea').readOnly === true);
    assert.ok((await page.evaluate(() => window.__toasts)).some((m) => /could not be read/.test(m)));
    await page.focus('#md-edit-left .md-editor-textarea');
    await page.keyboard.type('typed');
    await page.keyboard.press('Control+s');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__quorelEditModeActive === false);
    assert.equal(existsSync(s.viewer.doc), false);
    assert.deepEqual(s.saves, []);
    await s.done();
  });
}

test('a save that fails on leaving says so in one language and the caret stays where it was', async () => {
  const s = await session('first block\n\nsecond block\n\nthird block\n');
  const { page } = s;
  await enter(page);
  await clickText(page, 'second', 3);
  await page.keyboard.type('X');
  // the document became a folder: the write fails
  rmSync(s.viewer.doc);
  mkdirSync(s.viewer.doc);
  await page.keyboard.press('F2');
  await page.waitForFunction(() => (document.getElementById('__md_fav_toast')?.textContent ?? '').startsWith('Save failed'));
  assert.equal(await page.evaluate(() => document.getElementById('__md_fav_toast').textContent), 'Save failed: Is a directory');
  await idle(page);
  await page.keyboard.type('Y');
  const st = await page.evaluate(() => [window.__quorelLiveEditActive, window.__mdLiveEdit.editing.start, window.__mdLiveEdit.editing.el.textContent]);
  assert.deepEqual(st, [true, 3, 'secXYond block']);
  rmSync(s.viewer.doc, { recursive: true });
  await leave(page);
  assert.equal(s.disk(), 'first block\n\nsecXYond block\n\nthird block\n');
  await s.done();
});

test('a document over 2 MiB is edited, rendered and saved', async () => {
  let doc = '# Big\n\nfirst paragraph\n\n';
  const para = 'Long paragraph text that makes the document large enough. '.repeat(60) + '\n\n';
  while (doc.length < (2 << 20) + 65536) doc += para;
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  await clickText(page, 'first paragraph');
  await page.keyboard.type(' live');
  await leave(page);
  assert.equal(s.disk(), doc.replace('first paragraph', 'first paragraph live'));
  await s.done();
});

// ---- undo, line numbers, tables, toolbar ----

test('dual pane: Ctrl+Z undoes typing; line numbers stand beside their wrapped lines', async () => {
  const long = 'word '.repeat(120).trim();
  const s = await session(`# T\n\n${long}\n\nlast\n`);
  const { page } = s;
  await page.keyboard.press('F3');
  await page.waitForFunction(() => document.querySelector('#md-edit-left .md-editor-textarea')?.value.includes('last'));
  await page.focus('#md-edit-left .md-editor-textarea');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' typed');
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => document.querySelector('#md-edit-left .md-editor-textarea').value), `# T\n\n${long}\n\nlast\n`);
  // the number of the line after the wrapped one sits at that line's top
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('#md-edit-left .md-editor-lines > div');
    return rows.length >= 5 && rows[2].getBoundingClientRect().height > rows[0].getBoundingClientRect().height * 2;
  });
  await s.done();
});

test('editing one table cell keeps the alignment row and the other rows as written; the toolbar covers neither the title bar nor the text', async () => {
  const doc = 'Intro text.\n\n| Left | Right |\n|:-----|------:|\n| a    |     b |\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  const box = await page.evaluate(() => {
    const tb = document.getElementById('__md_le_toolbar').getBoundingClientRect();
    const first = document.querySelector('[data-md-line="1"]').getBoundingClientRect();
    const bar = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')) || 0;
    return { tbTop: tb.top, tbBottom: tb.bottom, first: first.top, bar };
  });
  assert.ok(box.tbTop >= box.bar && box.tbBottom <= box.first, JSON.stringify(box));
  await clickText(page, 'b', 1);
  await page.keyboard.type('c');
  await leave(page);
  assert.equal(s.disk(), doc.replace('|     b |', '|     bc |'));
  await s.done();
});
