// Live editing driven only by real input: keys, mouse and the clipboard, through every
// module of the editor at once, with the file on disk checked after each path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function session(markdown, { config = {} } = {}) {
  const viewer = await startViewer({ markdown, config: { language: 'en', ...config } });
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(viewer.url).origin });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|\[live-edit\].*error/i.test(m.text())) errors.push(m.text()); });
  page.on('dialog', (d) => d.accept());
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const disk = () => readFileSync(viewer.doc, 'utf8');
  return {
    page, errors, disk,
    // waits until the file on disk satisfies `pred`
    async diskWhen(pred, ms = WAIT_MS) {
      const until = Date.now() + ms;
      while (Date.now() < until) {
        if (pred(disk())) return disk();
        await new Promise((r) => setTimeout(r, 50));
      }
      return disk();
    },
    async done() { await context.close(); await viewer.stop(); },
  };
}

const enter = async (page) => {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
};
// Esc leaves the mode; the exit save then reaches the disk.
const escLeave = async (page) => {
  // an open library download dialog (the formula's) is the top layer: Esc cancels it first
  if (await page.evaluate(() => !!document.querySelector('.__md_dl_dialog'))) {
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.__md_dl_dialog') && window.__quorelLiveEditActive === true);
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
};
const idle = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing && window.__mdLiveEdit.editing);
const openTag = (page) => page.evaluate(() => {
  const e = window.__mdLiveEdit.editing;
  return e ? [e.kind, (e.el || e.blockEl).tagName, e.start] : null;
});
// Clicks the end of the first text of `selector`'s element.
async function clickEnd(page, selector, options) {
  const box = await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const r = document.createRange();
    r.selectNodeContents(el);
    const rects = r.getClientRects();
    const last = rects[rects.length - 1];
    return { x: last.right - 2, y: last.top + last.height / 2 };
  }, selector);
  await page.mouse.click(box.x, box.y, options);
}
const writeClipboard = (page, text) => page.evaluate((t) => navigator.clipboard.writeText(t), text);

test('F2 enters; a click into a paragraph and typing; Esc leaves and the file holds the text', async () => {
  const s = await session('# Title\n\nFirst para.\n\nSecond para.\n');
  const { page } = s;
  await enter(page);
  assert.deepEqual(await openTag(page), ['wysiwyg', 'H1', 1]);
  await clickEnd(page, 'p[data-md-line="5"]');
  await idle(page);
  assert.deepEqual(await openTag(page), ['wysiwyg', 'P', 5]);
  await page.keyboard.press('End');
  await page.keyboard.type(' More');
  await escLeave(page);
  assert.equal(await s.diskWhen((d) => d.includes('More')), '# Title\n\nFirst para.\n\nSecond para. More\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('ArrowUp/ArrowDown and Ctrl+Home/Ctrl+End move between rich-text and source blocks', async () => {
  const s = await session('Top line.\n\n$$\nx^2\n$$\n\nBottom line.\n');
  const { page } = s;
  await enter(page);
  assert.deepEqual(await openTag(page), ['wysiwyg', 'P', 1]);
  await page.keyboard.press('ArrowDown');
  await idle(page);
  assert.equal((await openTag(page))[0], 'source');
  assert.equal((await openTag(page))[2], 3);
  // from the source surface: down through its lines, then out into the paragraph
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 7 && !window.__mdLiveEdit.committing);
  assert.deepEqual(await openTag(page), ['wysiwyg', 'P', 7]);
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 3 && !window.__mdLiveEdit.committing);
  assert.equal((await openTag(page))[0], 'source');
  // Ctrl+Home from the source surface, Ctrl+End from the rich-text surface
  await page.keyboard.press('Control+Home');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 1 && !window.__mdLiveEdit.committing);
  await page.keyboard.type('A ');
  await page.keyboard.press('Control+End');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 7 && !window.__mdLiveEdit.committing);
  await page.keyboard.type(' Z');
  await page.keyboard.press('Control+Home');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 1 && !window.__mdLiveEdit.committing);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.kind === 'source' && !window.__mdLiveEdit.committing);
  await page.keyboard.press('Control+End');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 7 && !window.__mdLiveEdit.committing);
  await escLeave(page);
  assert.equal(await s.diskWhen((d) => d.includes(' Z')), 'A Top line.\n\n$$\nx^2\n$$\n\nBottom line. Z\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Enter splits a paragraph and Backspace at the start of the second joins it back', async () => {
  const s = await session('Alpha beta.\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('Home');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 3 && !window.__mdLiveEdit.committing);
  assert.equal(await s.diskWhen((d) => d === 'Alpha\n\nbeta.\n'), 'Alpha\n\nbeta.\n');
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 1 && !window.__mdLiveEdit.committing
    && window.__mdLiveEdit.source === 'Alphabeta.\n');
  await page.keyboard.type(' ');
  await escLeave(page);
  assert.equal(await s.diskWhen((d) => d === 'Alpha beta.\n'), 'Alpha beta.\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Tab expands a snippet in the rich-text surface and in a math block\'s source surface', async () => {
  const s = await session('Intro.\n\n$$\nx\n$$\n\nEnd.\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.isGap && !window.__mdLiveEdit.committing);
  await page.keyboard.type('note');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => /\[!NOTE\]/.test(window.__mdLiveEdit.source) && window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.kind === 'source' && !window.__mdLiveEdit.committing);
  // into the math block's surface, a snippet on a line of its own
  await page.keyboard.press('Control+End');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && /End/.test(window.__mdLiveEdit.editing.el?.textContent || '') && !window.__mdLiveEdit.committing);
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.kind === 'source' && window.__mdLiveEdit.editing.start > 1 && !window.__mdLiveEdit.committing);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('tip');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => /\[!TIP\]/.test(window.__mdLiveEdit.source) && !window.__mdLiveEdit.committing);
  // the snippet's own block, the alert, is open as source; while the page's math download
  // offer is up it keeps Esc for itself, so the offer is declined first
  assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.editing.kind, window.__mdLiveEdit.editing.start]), ['source', 8]);
  await page.evaluate(() => document.getElementById('__katex_cancel')?.click());
  await escLeave(page);
  const d = await s.diskWhen((x) => /\[!TIP\]/.test(x));
  assert.match(d, /^Intro\.\n\n> \[!NOTE\]\n> .+\n\n\$\$\nx\n> \[!TIP\]\n> .+\n\$\$\n\nEnd\.\n$/);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Ctrl+T inserts a table and Ctrl+K a link', async () => {
  const s = await session('Para one.\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('End');
  await page.keyboard.press('Control+t');
  await page.waitForFunction(() => /\| --- \|/.test(window.__mdLiveEdit.source) && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  assert.match(await s.diskWhen((d) => d.includes('| --- |')), /^Para one\.\n\n\| .+\|\n\| --- \| --- \|\n\| .+\|\n$/);
  await page.keyboard.press('Control+Home');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 1 && !window.__mdLiveEdit.committing);
  await page.keyboard.press('End');
  await page.keyboard.type(' ');
  await page.keyboard.press('Control+k');
  await escLeave(page);
  const d = await s.diskWhen((x) => x.includes(']('));
  assert.match(d, /^Para one\. \[.+\]\(url\)\n\n\| /);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('pasting block Markdown makes blocks; pasting plain lines keeps one paragraph', async () => {
  const s = await session('Start here.\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('End');
  await writeClipboard(page, '## Pasted\n\n- a\n- b');
  await page.keyboard.press('Control+v');
  await page.waitForFunction(() => /## Pasted/.test(window.__mdLiveEdit.source) && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  assert.equal(await s.diskWhen((d) => d.includes('## Pasted')), 'Start here.\n\n## Pasted\n\n- a\n- b\n');
  await page.keyboard.press('Control+Home');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 1 && !window.__mdLiveEdit.committing);
  await page.keyboard.press('End');
  await writeClipboard(page, ' one\ntwo -- "q"');
  await page.keyboard.press('Control+v');
  await escLeave(page);
  assert.equal(await s.diskWhen((d) => d.includes('"q"')), 'Start here. one\ntwo -- "q"\n\n## Pasted\n\n- a\n- b\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('right-click menu: Paragraph > Heading 2 and Insert > Horizontal Rule', async () => {
  const s = await session('Make me a heading.\n\nLast.\n');
  const { page } = s;
  await enter(page);
  const p = await page.evaluate(() => { const r = document.querySelector('p[data-md-line="1"]').getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2 }; });
  await page.mouse.click(p.x, p.y, { button: 'right' });
  await page.waitForSelector('[data-le-item="paragraph"]', { state: 'visible' });
  await page.hover('[data-le-item="paragraph"]');
  await page.waitForSelector('[data-le-item="h2"]', { state: 'visible' });
  await page.click('[data-le-item="h2"]');
  await s.diskWhen((d) => d.startsWith('## '));
  await page.waitForFunction(() => window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  assert.equal(s.disk(), '## Make me a heading.\n\nLast.\n');
  await clickEnd(page, 'p[data-md-line="3"]');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 3 && !window.__mdLiveEdit.committing);
  // a rule after the paragraph's text stays a rule, not a heading underline
  await clickEnd(page, 'p[data-md-line="3"]', { button: 'right' });
  await page.waitForSelector('[data-le-item="insert"]', { state: 'visible' });
  await page.hover('[data-le-item="insert"]');
  await page.waitForSelector('[data-le-item="hr"]', { state: 'visible' });
  await page.click('[data-le-item="hr"]');
  await escLeave(page);
  assert.match(await s.diskWhen((d) => d.includes('---')), /^## Make me a heading\.\n\nLast\.\n\n---\n+$/);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('toolbar: bold on a selection, a bullet list and a code block', async () => {
  const s = await session('Plain words here.\n\nNext.\n');
  const { page } = s;
  await enter(page);
  await page.waitForSelector('#__md_le_toolbar', { state: 'visible' });
  await page.keyboard.press('Home');
  await page.keyboard.press('Control+Shift+ArrowRight');
  await page.click('[data-le-tb="bold"]');
  await page.click('[data-le-tb="ul"]');
  await page.waitForFunction(() => /^- /.test(window.__mdLiveEdit.source) && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  await clickEnd(page, 'p[data-md-line="3"]');
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.start === 3 && !window.__mdLiveEdit.committing);
  await page.click('[data-le-tb="codeBlock"]');
  await page.waitForFunction(() => /```/.test(window.__mdLiveEdit.source) && !window.__mdLiveEdit.committing);
  // the new code block is the open one
  await page.waitForFunction(() => window.__mdLiveEdit.editing && window.__mdLiveEdit.editing.el?.tagName === 'PRE');
  await escLeave(page);
  const d = await s.diskWhen((x) => x.includes('```'));
  assert.match(d, /^- \*\*Plain\*\* words here\.\n\nNext\.\n\n?```[a-z]*\n\n?```\n$/);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('a click on a mermaid block opens its source; typing there and Esc saves it; Delete merges paragraphs', async () => {
  const s = await session('One.\n\nTwo.\n\n```mermaid\ngraph TD\n  A-->B\n```\n');
  const { page } = s;
  // without the diagram library the page offers its download: decline it first
  await page.waitForSelector('#__mermaid_dialog', { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#__mermaid_dialog', { state: 'hidden' });
  await enter(page);
  await page.keyboard.press('End');
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => window.__mdLiveEdit.source === 'One.Two.\n\n```mermaid\ngraph TD\n  A-->B\n```\n' && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  await s.diskWhen((d) => d.startsWith('One.Two.'));
  const box = await page.evaluate(() => { const r = document.querySelector('[data-md-line="3"]').getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
  await page.mouse.click(box.x, box.y);
  await page.waitForFunction(() => window.__mdLiveEdit.editing?.kind === 'source' && !window.__mdLiveEdit.committing);
  await page.keyboard.press('Control+End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('  B-->C');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
  assert.equal(await s.diskWhen((d) => d.includes('B-->C')), 'One.Two.\n\n```mermaid\ngraph TD\n  A-->B\n  B-->C\n```\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('the menu\'s Paste puts clipboard Markdown in as blocks', async () => {
  const s = await session('Here.\n');
  const { page } = s;
  await enter(page);
  await page.keyboard.press('End');
  await writeClipboard(page, '> quoted\n\nafter');
  await clickEnd(page, 'p[data-md-line="1"]', { button: 'right' });
  await page.waitForSelector('[data-le-item="paste"]', { state: 'visible' });
  await page.click('[data-le-item="paste"]');
  await page.waitForFunction(() => /> quoted/.test(window.__mdLiveEdit.source) && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
  await escLeave(page);
  assert.equal(await s.diskWhen((d) => d.includes('after')), 'Here.\n\n> quoted\n\nafter\n');
  assert.deepEqual(s.errors, []);
  await s.done();
});
