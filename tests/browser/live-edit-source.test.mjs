// Live editing's source surface (complex blocks edited as their Markdown text under a
// decorated copy) and the visual diagram editor it offers for mermaid blocks, with a
// stand-in visimer engine served from the viewer's cache or a local download host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { seedMermaid, seedKatex } from './page-libraries.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const CONFIG = { language: 'en' };

// A fresh viewer on `markdown` and a page on it, live editing not yet on.
async function session(markdown, { env = {}, seed = () => {} } = {}) {
  const viewer = await startViewer({ markdown, config: CONFIG, env });
  seed(viewer);
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  return {
    viewer, page, errors,
    disk: () => readFileSync(viewer.doc, 'utf8'),
    async done() { await context.close(); await viewer.stop(); },
  };
}

async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
}
// Closes the open session without a commit and opens the block of `line`.
const openLine = (page, line) => page.evaluate((l) => {
  const M = window.__mdLiveEdit;
  M.finishEditing(false);
  const b = M.getBlocks().find((x) => M.lineOf(x) === l);
  return !!b && M.openSession(b, null);
}, line);
const settle = (page) => page.waitForFunction(() => !window.__mdLiveEdit.committing);
const toastText = (page) => page.evaluate(() => document.getElementById('__md_fav_toast')?.textContent ?? '');
const taValue = (page) => page.evaluate(() => window.__mdLiveEdit.editing?.ta?.value ?? null);
// Sets the text area's text with the caret at "|" (removed), or selects between two "|".
const setText = (page, marked) => page.evaluate((m) => {
  const ta = window.__mdLiveEdit.editing.ta;
  const a = m.indexOf('|');
  const b = m.indexOf('|', a + 1);
  ta.value = m.replace(/\|/g, '');
  ta.focus();
  ta.setSelectionRange(a, b < 0 ? a : b - 1);
  ta.dispatchEvent(new Event('input'));
}, marked);
// The text area's text with the caret shown as "|".
const marked = (page) => page.evaluate(() => {
  const ta = window.__mdLiveEdit.editing.ta;
  return ta.value.slice(0, ta.selectionStart) + '|' + ta.value.slice(ta.selectionEnd);
});
const waitDisk = async (s, pred) => {
  await waitUntil('the file on disk', () => pred(s.disk())).catch(() => {});
  return s.disk();
};

// The upload and link tools live in their own module; without it the keys and pastes
// that go through them are left out here.
const hasTools = (page) => page.evaluate(() => window.__mdLiveEdit.has('uploadPastedFiles') && window.__mdLiveEdit.has('insertLinkSource'));

// ---- the source surface ----

test('a math block opens as its source in place with the block\'s font; typing and Ctrl+Enter re-render it', async () => {
  const s = await session('# Math\n\nBefore.\n\n$$\nE = mc^2\n$$\n\nAfter.\n', { seed: seedKatex });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelector('x-equation .katex'));
    const before = await page.evaluate(() => {
      const b = document.querySelector('[data-md-line="5"]');
      const cs = getComputedStyle(b);
      const r = b.getBoundingClientRect();
      return { top: r.top, left: r.left, font: [cs.fontFamily, cs.fontSize, cs.lineHeight], color: cs.color };
    });
    await enter(page);
    // a real click on the rendered formula opens it
    await page.click('[data-md-line="5"]');
    await page.waitForFunction(() => window.__mdLiveEdit.editing?.kind === 'source');
    const open = await page.evaluate(() => {
      const M = window.__mdLiveEdit;
      const { ta, backdrop, surface } = M.editing;
      const r = surface.getBoundingClientRect();
      const tcs = getComputedStyle(ta), bcs = getComputedStyle(backdrop);
      return {
        value: ta.value, focused: document.activeElement === ta, caret: ta.selectionStart,
        top: r.top, left: r.left,
        taFont: [tcs.fontFamily, tcs.fontSize, tcs.lineHeight], bdFont: [bcs.fontFamily, bcs.fontSize, bcs.lineHeight],
        taColor: tcs.color, caretColor: tcs.caretColor, bdColor: bcs.color, hidden: backdrop.getAttribute('aria-hidden'),
        spell: ta.getAttribute('spellcheck'), mark: ta.getAttribute('data-md-live'),
        styleEl: !!document.getElementById('md-live-edit-style'),
        sameHeight: Math.abs(ta.getBoundingClientRect().height - backdrop.getBoundingClientRect().height) <= 2,
      };
    });
    assert.equal(open.value, '$$\nE = mc^2\n$$');
    assert.equal(open.focused, true);
    assert.equal(Math.abs(open.top - before.top) <= 1 && Math.abs(open.left - before.left) <= 1, true, `surface at ${open.top},${open.left}, block was at ${before.top},${before.left}`);
    assert.deepEqual(open.taFont, before.font);
    assert.deepEqual(open.bdFont, before.font);
    assert.equal(open.taColor, 'rgba(0, 0, 0, 0)');
    assert.equal(open.caretColor, before.color);
    assert.equal(open.bdColor, before.color);
    assert.deepEqual([open.hidden, open.spell, open.mark, open.styleEl, open.sameHeight], ['true', 'false', '1', true, true]);
    // the caret to the end of the formula's line, then type
    await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.setSelectionRange(11, 11); });
    await page.keyboard.type(' x');
    assert.equal(await taValue(page), '$$\nE = mc^2 x\n$$');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.backdrop.textContent), '$$\nE = mc^2 x\n$$\n');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => !document.querySelector('.md-live-surface') && !window.__mdLiveEdit.committing);
    const after = await page.evaluate(() => ({
      source: window.__mdLiveEdit.source,
      eq: document.querySelector('[data-md-line="5"]')?.tagName,
      tex: document.querySelector('[data-md-line="5"] annotation')?.textContent ?? document.querySelector('[data-md-line="5"]')?.textContent,
      open: !!window.__mdLiveEdit.editing,
    }));
    assert.equal(after.source, '# Math\n\nBefore.\n\n$$\nE = mc^2 x\n$$\n\nAfter.\n');
    assert.match(after.tex, /mc\^?2\s*x/);
    assert.equal(after.open, true, 'a session stays open after the commit');
    assert.equal(await waitDisk(s, (d) => d.includes('mc^2 x')), '# Math\n\nBefore.\n\n$$\nE = mc^2 x\n$$\n\nAfter.\n');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
  }
});

test('the backdrop greys marks and shows inline formatting, as text only: table of cases', async () => {
  const s = await session('<div>raw</div>\n\n---\n');
  const { page } = s;
  try {
    await enter(page);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.kind), 'source');
    const cases = [
      ['# Title **b**', [['tok', '# '], ['', 'Title '], ['tok', '**'], ['bd', 'b'], ['tok', '**']]],
      ['- [x] item `c` here', [['tok', '- [x] '], ['', 'item '], ['tok', '`'], ['ic', 'c'], ['tok', '`'], ['', ' here']]],
      ['3) ~~gone~~ ==hot==', [['tok', '3) '], ['tok', '~~'], ['st', 'gone'], ['tok', '~~'], ['', ' '], ['tok', '=='], ['hl', 'hot'], ['tok', '==']]],
      ['> see [site](http://x) ![alt](a.png)', [['tok', '> '], ['', 'see '], ['tok', '['], ['lk', 'site'], ['tok', '](http://x)'], ['', ' '], ['tok', '!['], ['lk', 'alt'], ['tok', '](a.png)']]],
      ['__strong ~~both~~__', [['tok', '__'], ['bd', 'strong ~~both~~'], ['tok', '__']]],
      ['`**not bold**` and ==== b', [['tok', '`'], ['ic', '**not bold**'], ['tok', '`'], ['', ' and ==== b']]],
      ['*starred', [['', '*starred']]],
      ['<img src=x onerror="window.__pwned=1"> & more', [['', '<img src=x onerror="window.__pwned=1"> & more']]],
    ];
    for (const [text, want] of cases) {
      await setText(page, text + '|');
      // the backdrop's outer level: decorated spans by class, plain text as ''
      const got = await page.evaluate(() => {
        const bd = window.__mdLiveEdit.editing.backdrop;
        return {
          parts: [...bd.childNodes].filter((c) => !(c.nodeType === 3 && c.data === '\n'))
            .map((c) => [c.nodeType === 3 ? '' : c.className, c.textContent]),
          text: bd.textContent, elements: bd.querySelectorAll(':not(span)').length,
        };
      });
      assert.deepEqual(got.parts, want, text);
      assert.equal(got.text, text + '\n', text);
      assert.equal(got.elements, 0, text);
    }
    // the nested rule: strike inside strong
    await setText(page, '**a ~~b~~**|');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.backdrop.querySelector('.bd .st')?.textContent), 'b');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // a thematic break opens as a plain surface, without the code frame
    await openLine(page, 3);
    const hr = await page.evaluate(() => {
      const M = window.__mdLiveEdit;
      return [M.editing.ta.value, M.editing.surface.classList.contains('md-live-plain'), getComputedStyle(M.editing.backdrop).paddingLeft];
    });
    assert.deepEqual(hr, ['---', true, '0px']);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.escapeHtml('<a href="x">&amp;</a>')), '&lt;a href="x"&gt;&amp;amp;&lt;/a&gt;');
  } finally {
    await s.done();
  }
});

test('list continuation, smart Backspace and Tab in the text area: table of cases', async () => {
  const s = await session('<div>raw</div>\n');
  const { page } = s;
  try {
    await enter(page);
    const cases = [
      ['1) a\n2) b\n3) c|', 'Enter', '1) a\n2) b\n3) c\n4) |'],
      ['9. nine|', 'Enter', '9. nine\n10. |'],
      ['- [x] |', 'Enter', '|'],
      ['- [x] done|', 'Enter', '- [x] done\n- [ ] |'],
      ['  * item|', 'Enter', '  * item\n  * |'],
      ['- ite|m', 'Enter', '- ite\n- |m'],
      ['plain|', 'Enter', 'plain\n|'],
      ['x\n    |y', 'Backspace', 'x\n  |y'],
      ['\t  |', 'Backspace', '|'],
      [' |', 'Backspace', '|'],
      ['  - |', 'Backspace', '  |'],
      ['  - [ ] |', 'Backspace', '  |'],
      ['- item|', 'Backspace', '- ite|'],
      ['a\n|b', 'Backspace', 'a|b'],
      ['x|', 'Tab', '  x|'],
      ['a\nb|c', 'Tab', 'a\n  b|c'],
      ['  x|', 'Shift+Tab', 'x|'],
      ['\tx|', 'Shift+Tab', 'x|'],
      [' x|', 'Shift+Tab', ' x|'],
    ];
    for (const [from, key, want] of cases) {
      await setText(page, from);
      await page.keyboard.press(key);
      assert.equal(await marked(page), want, `${JSON.stringify(from)} + ${key}`);
    }
    // the backdrop follows every change
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.backdrop.textContent), ' x\n');
    // Ctrl+T puts the table snippet in place of the selection, Ctrl+K a link around an address
    if (await hasTools(page)) {
      await setText(page, 'see |https://example.com|');
      await page.keyboard.press('Control+k');
      assert.equal(await taValue(page), 'see [https://example.com](https://example.com)');
    }
    await setText(page, 'A|old|B');
    await page.keyboard.press('Control+t');
    assert.equal(await taValue(page), 'A| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |B');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.kind), 'source');
  } finally {
    await s.done();
  }
});

test('Ctrl+Z in the text area undoes the typing and a Ctrl+B wrap; the wrap keys use their marks', async () => {
  const s = await session('<div>raw</div>\n');
  const { page } = s;
  try {
    await enter(page);
    await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; ta.setSelectionRange(ta.value.length, ta.value.length); });
    await page.keyboard.type(' word');
    assert.equal(await taValue(page), '<div>raw</div> word');
    await page.evaluate(() => window.__mdLiveEdit.editing.ta.setSelectionRange(15, 19));
    await page.keyboard.press('Control+b');
    assert.deepEqual(await page.evaluate(() => { const ta = window.__mdLiveEdit.editing.ta; return [ta.value, ta.selectionStart, ta.selectionEnd]; }),
      ['<div>raw</div> **word**', 17, 21]);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.backdrop.querySelector('.bd')?.textContent), 'word');
    await page.keyboard.press('Control+z');
    assert.equal(await taValue(page), '<div>raw</div> word');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.backdrop.querySelector('.bd')), null);
    for (let i = 0; i < 5 && (await taValue(page)) !== '<div>raw</div>'; i++) await page.keyboard.press('Control+z');
    assert.equal(await taValue(page), '<div>raw</div>');
    await page.keyboard.press('Control+Shift+z');
    assert.notEqual(await taValue(page), '<div>raw</div>');
    // the other marks, and a wrap without a selection leaves the caret between them
    for (const [key, want] of [['Control+i', '*w*'], ['Control+u', '_w_'], ['Control+Shift+x', '~~w~~']]) {
      await setText(page, '|w|');
      await page.keyboard.press(key);
      assert.equal(await taValue(page), want, key);
    }
    await setText(page, 'a|');
    await page.keyboard.press('Control+b');
    assert.equal(await marked(page), 'a**|**');
    // the commit-level history was not touched by any of it
    assert.deepEqual(await page.evaluate(() => [window.__mdLiveEdit.undoStack.length, window.__mdLiveEdit.source]), [0, '<div>raw</div>\n']);
  } finally {
    await s.done();
  }
});

test('"## " at the start gives both layers the level-2 heading font; taking it out gives the block\'s back', async () => {
  const s = await session('## Second\n\ntext[^1] here\n\n[^1]: note\n');
  const { page } = s;
  try {
    await enter(page);
    assert.equal(await openLine(page, 3), true);
    const fonts = () => page.evaluate(() => {
      const { ta, backdrop } = window.__mdLiveEdit.editing;
      const f = (e) => { const c = getComputedStyle(e); return [c.fontFamily, c.fontSize, c.fontWeight, c.lineHeight, c.letterSpacing]; };
      return { ta: f(ta), bd: f(backdrop), h2: f(document.querySelector('h2')), block: f(document.querySelector('p') || document.body) };
    });
    const base = await fonts();
    assert.notDeepEqual(base.ta, base.h2);
    await page.evaluate(() => window.__mdLiveEdit.editing.ta.setSelectionRange(0, 0));
    await page.keyboard.type('## ');
    let f = await fonts();
    assert.deepEqual(f.ta, f.h2);
    assert.deepEqual(f.bd, f.h2);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.headingLevel), 2);
    await page.keyboard.press('Backspace');
    f = await fonts();
    assert.deepEqual(f.ta, base.ta);
    assert.deepEqual(f.bd, base.bd);
    // without a heading of that level on the page the size comes from a hidden probe that goes away
    const h4 = await page.evaluate(() => {
      const st = window.__mdLiveEdit.measureHeadingStyle(4);
      return [typeof st.fontSize, parseFloat(st.fontSize) > 0, document.querySelectorAll('h4').length];
    });
    assert.deepEqual(h4, ['string', true, 0]);
  } finally {
    await s.done();
  }
});

test('a pasted file is uploaded next to the document and its Markdown inserted; Esc commits and leaves live editing', async () => {
  const s = await session('<div>raw</div>\n');
  const { page } = s;
  try {
    await enter(page);
    await setText(page, 'pic: |');
    let value = 'pic: x';
    if (await hasTools(page)) {
      await page.evaluate(() => {
        const dt = new DataTransfer();
        const bytes = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
        dt.items.add(new File([bytes], 'dot.png', { type: 'image/png' }));
        window.__pasteTaken = !window.__mdLiveEdit.editing.ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      });
      assert.equal(await page.evaluate(() => window.__pasteTaken), true);
      await page.waitForFunction(() => /!\[[^\]]*\]\([^)]+\)/.test(window.__mdLiveEdit.editing.ta.value));
      value = await taValue(page);
      const rel = /\]\(([^)]+)\)/.exec(value)[1];
      assert.match(value, /^pic: !\[[^\]]*\]\([^)]+\.png\)$/);
      assert.equal(existsSync(join(dirname(s.viewer.doc), rel)), true, rel);
    } else {
      await page.keyboard.type('x');
    }
    // a text paste stays native
    assert.equal(await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'words');
      return window.__mdLiveEdit.editing.ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__quorelLiveEditActive === false);
    assert.equal(await waitDisk(s, (d) => d.startsWith('pic:')), value + '\n');
    assert.equal(await page.evaluate(() => document.querySelector('.md-live-surface')), null);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
  }
});

// ---- visual diagram editing ----

// A stand-in for the visimer engine with the interface the page uses: the editor holds
// the diagram text; the canvas lists the [labels] of the text, a double click edits one
// in an input (Enter keeps, Escape drops) and it records what it was created with.
// Its two files are fixtures whose digests the test build pins.
const VISIMER_FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'visimer');
const CORE_JS = readFileSync(join(VISIMER_FIXTURES, 'core.js'), 'utf8');
const PUBLISHED_DOM_JS = readFileSync(join(VISIMER_FIXTURES, 'dom.js'), 'utf8');
const CACHED_DOM_JS = PUBLISHED_DOM_JS.split('from "@visimer/core"').join('from "./core.js"');

function seedVisimer(viewer) {
  const dir = join(viewer.root, 'local', 'quorel', 'visimer');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'core.js'), CORE_JS);
  writeFileSync(join(dir, 'dom.js'), CACHED_DOM_JS);
}
const seedAll = (viewer) => { seedMermaid(viewer); seedVisimer(viewer); };

// A local HTTPS stand-in for the download hosts with the published visimer files;
// while `failing` is set it answers 404 to everything.
async function visimerHost() {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-visimer-host-'));
  const key = join(dir, 'key.pem'), cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const files = {
    '/npm/@visimer/core@1.1.2/dist/index.js': CORE_JS,
    '/npm/@visimer/dom@1.1.2/dist/index.js': PUBLISHED_DOM_JS,
  };
  const host = { failing: false, requested: [] };
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const path = req.url.split('?')[0];
    host.requested.push(path);
    if (host.failing || !files[path]) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'application/javascript' }).end(files[path]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  host.env = { QUOREL_CDN1_BASE: base, QUOREL_CDN2_BASE: base, QUOREL_CDN3_BASE: base, QUOREL_PAGE_LIBRARY_BASE: base, QUOREL_CA_FILE: cert };
  host.close = async () => {
    server.closeAllConnections?.();
    await new Promise((r) => server.close(r));
    rmSync(dir, { recursive: true, force: true });
  };
  return host;
}

const DIAGRAM = '~~~ mermaid \ngraph TD\nA[One] --> B[Two]\n~~~';
const DIAGRAM_DOC = `# Diagram\n\n${DIAGRAM}\n\npara\n\n---\n\n\`\`\`mermaid\ngraph TD\nX --> Y\n`;
const visOpen = (page) => page.waitForFunction(() => document.getElementById('__md_mermaid_vis') && window.__visimer?.views > 0);
const visState = (page) => page.evaluate(() => ({
  overlay: !!document.getElementById('__md_mermaid_vis'), flag: window.__mdMermaidVisOpen === true,
  live: window.__quorelLiveEditActive === true, code: window.__mdLiveEdit.viseditEditor?.code ?? null,
}));

test('the button comes with a single fenced mermaid block, "~~~" included, and not with an unclosed fence or other blocks', async () => {
  const s = await session(DIAGRAM_DOC, { seed: seedMermaid });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelectorAll('pre.mermaid').length === 2);
    await enter(page);
    assert.equal(await openLine(page, 3), true);
    const btn = await page.evaluate(() => {
      const b = document.getElementById('__md_visedit_btn');
      const M = window.__mdLiveEdit;
      const cs = b && getComputedStyle(b);
      return b && [b.parentNode === M.editing.surface, b.textContent, b.hasAttribute('data-md-find-skip'), cs.position, cs.top, cs.right, M.editing.ta.value];
    });
    assert.deepEqual(btn, [true, 'Visual Edit', true, 'absolute', '6px', '8px', DIAGRAM]);
    // pressing it leaves the focus and the caret in the text area
    await page.evaluate(() => window.__mdLiveEdit.editing.ta.setSelectionRange(5, 5));
    const box = await page.locator('#__md_visedit_btn').boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    assert.deepEqual(await page.evaluate(() => [document.activeElement === window.__mdLiveEdit.editing.ta, window.__mdLiveEdit.editing.ta.selectionStart]), [true, 5]);
    // released elsewhere: no click
    await page.mouse.move(box.x - 200, box.y + 5);
    await page.mouse.up();
    // no longer a fence when clicked: said so, and nothing opens
    await page.evaluate(() => { window.__mdLiveEdit.editing.ta.value = 'graph TD\nA --> B'; });
    await page.click('#__md_visedit_btn');
    await page.waitForFunction(() => /fence/.test(document.getElementById('__md_fav_toast')?.textContent ?? ''));
    assert.equal(await toastText(page), "Cannot read this diagram's code fence");
    assert.equal(await page.evaluate(() => document.getElementById('__md_mermaid_vis')), null);
    for (const line of [12, 10]) {
      assert.equal(await openLine(page, line), true);
      assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing.kind === 'source' && !document.getElementById('__md_visedit_btn')), true, `line ${line}`);
    }
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.viseditParseFence('```mermaid\na\n```\nmore\n```')), null);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.viseditParseFence('````mermaid\na\n```')), null);
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.viseditParseFence('~~~MerMaid\na\n~~~')?.code), 'a');
    assert.deepEqual(await page.evaluate(() => window.__mdLiveEdit.viseditParseFence('```mermaid  \na\nb\n````\n\n')), { open: '```mermaid  ', close: '````', code: 'a\nb' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
  }
});

test('with the engine cached the overlay opens on the diagram with the page\'s mermaid; closing it unchanged keeps the surface as it was', async () => {
  const s = await session(DIAGRAM_DOC, { seed: seedAll });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelector('pre.mermaid svg'));
    await enter(page);
    await openLine(page, 3);
    const ta = await page.evaluate(() => { window.__ta = window.__mdLiveEdit.editing.ta; return true; });
    assert.equal(ta, true);
    await page.click('#__md_visedit_btn');
    await visOpen(page);
    const open = await page.evaluate(() => {
      const o = document.getElementById('__md_mermaid_vis');
      const cs = getComputedStyle(o);
      return {
        rec: window.__visimer, flag: window.__mdMermaidVisOpen, z: cs.zIndex, pos: cs.position,
        title: o.querySelector('.__md_vis_title').textContent, close: [o.querySelector('.__md_vis_close').textContent, o.querySelector('.__md_vis_close').title],
        hint: o.querySelector('.__md_vis_hint').textContent, scroll: getComputedStyle(document.documentElement).overflow,
      };
    });
    assert.equal(open.rec.code, 'graph TD\nA[One] --> B[Two]');
    assert.deepEqual(open.rec.opts, { ownEditor: true, stage: '__md_vis_stage', pageMermaid: true, theme: 'base', panZoom: true, accent: '#3B82F6' });
    assert.deepEqual([open.flag, open.z, open.pos, open.scroll], [true, '1000002', 'fixed', 'hidden']);
    assert.equal(open.title, 'Visual Diagram Editor');
    assert.deepEqual(open.close, ['×', 'Esc']);
    assert.match(open.hint, /Double-click a node/);
    // keys belong to the canvas: Ctrl+S and undo do nothing to the session
    await page.keyboard.press('Control+z');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.editing?.ta === window.__ta), true);
    await page.click('#__md_mermaid_vis .__md_vis_close');
    const after = await page.evaluate(() => ({
      overlay: !!document.getElementById('__md_mermaid_vis'), flag: window.__mdMermaidVisOpen, destroyed: window.__visimer.destroyed,
      same: window.__mdLiveEdit.editing?.ta === window.__ta && window.__ta.isConnected, value: window.__ta.value,
      focused: document.activeElement === window.__ta, scroll: document.documentElement.style.overflow, body: document.body.style.overflow,
      source: window.__mdLiveEdit.source, editor: window.__mdLiveEdit.viseditEditor,
    }));
    assert.deepEqual(after, { overlay: false, flag: false, destroyed: 1, same: true, value: DIAGRAM, focused: true, scroll: '', body: '', source: DIAGRAM_DOC, editor: null });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
  }
});

test('Esc during a label edit drops that edit and keeps the overlay; the next Esc closes it and commits the diagram with its own fences', async () => {
  const s = await session(DIAGRAM_DOC, { seed: seedAll });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelector('pre.mermaid svg'));
    await enter(page);
    await openLine(page, 3);
    await page.click('#__md_visedit_btn');
    await visOpen(page);
    await page.dblclick('.stub-node >> nth=0');
    await page.keyboard.type('Dropped');
    await page.keyboard.press('Escape');
    assert.deepEqual(await visState(page), { overlay: true, flag: true, live: true, code: 'graph TD\nA[One] --> B[Two]' });
    assert.equal(await page.evaluate(() => document.querySelector('.stub-input')), null);
    await page.dblclick('.stub-node >> nth=0');
    await page.keyboard.type('Begin');
    await page.keyboard.press('Enter');
    assert.equal((await visState(page)).code, 'graph TD\nA[Begin] --> B[Two]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('__md_mermaid_vis'));
    await page.waitForFunction(() => !document.querySelector('.md-live-surface') && !window.__mdLiveEdit.committing);
    const want = DIAGRAM_DOC.replace('A[One]', 'A[Begin]');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), want);
    assert.equal(await page.evaluate(() => [window.__quorelLiveEditActive, window.__mdMermaidVisOpen, !!window.__mdLiveEdit.editing].join()), 'true,false,true');
    await page.waitForFunction(() => /Begin/.test(document.querySelector('pre.mermaid[data-md-line="3"]')?.getAttribute('data-source') ?? ''));
    assert.equal(await waitDisk(s, (d) => d.includes('Begin')), want);
    // the close button keeps a label edit still in progress
    await openLine(page, 3);
    await page.click('#__md_visedit_btn');
    await page.waitForFunction(() => document.getElementById('__md_mermaid_vis') && window.__visimer.views === 2);
    await page.dblclick('.stub-node >> nth=1');
    await page.keyboard.type('Kept');
    await page.click('#__md_mermaid_vis .__md_vis_close');
    await page.waitForFunction((w) => window.__mdLiveEdit.source === w && !window.__mdLiveEdit.committing, want.replace('B[Two]', 'B[Kept]'));
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
  }
});

test('a block closed while the overlay is open keeps nothing and says so', async () => {
  const s = await session(DIAGRAM_DOC, { seed: seedAll });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelector('pre.mermaid svg'));
    await enter(page);
    await openLine(page, 3);
    await page.click('#__md_visedit_btn');
    await visOpen(page);
    await page.evaluate(() => window.__mdLiveEdit.finishEditing(false));
    await page.dblclick('.stub-node >> nth=0');
    await page.keyboard.type('Lost');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('__md_mermaid_vis'));
    assert.equal(await toastText(page), 'The block was closed; your changes were not applied');
    assert.equal(await page.evaluate(() => window.__mdLiveEdit.source), DIAGRAM_DOC);
    assert.equal(await page.evaluate(() => window.__mdMermaidVisOpen), false);
  } finally {
    await s.done();
  }
});

test('without the engine cached a dialog asks first: cancel is silent, a failed download offers a retry, a download opens the overlay', async () => {
  const host = await visimerHost();
  const s = await session(DIAGRAM_DOC, { seed: seedMermaid, env: host.env });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelector('pre.mermaid svg'));
    await enter(page);
    await openLine(page, 3);
    await page.click('#__md_visedit_btn');
    await page.waitForSelector('#__md_visimer_dialog');
    const dlg = await page.evaluate(() => {
      const d = document.getElementById('__md_visimer_dialog');
      return {
        z: getComputedStyle(d).zIndex, text: d.textContent, progress: document.getElementById('__md_visimer_progress').hidden,
        buttons: [document.getElementById('__md_visimer_cancel').textContent, document.getElementById('__md_visimer_ok').textContent],
      };
    });
    assert.equal(dlg.z, '1000003');
    assert.match(dlg.text, /Download the visual editor.*one-time download.*visimer/);
    assert.deepEqual([dlg.progress, dlg.buttons], [true, ['Cancel', 'Download']]);
    await page.click('#__md_visimer_cancel');
    await page.waitForFunction(() => !document.getElementById('__md_visimer_dialog'));
    assert.notEqual(await toastText(page), 'The visual editor could not be loaded');
    assert.equal(await page.evaluate(() => !document.getElementById('__md_mermaid_vis') && window.__mdLiveEdit.editing?.kind === 'source'), true);
    // Esc cancels the dialog the same way and keeps live editing on
    await page.click('#__md_visedit_btn');
    await page.waitForSelector('#__md_visimer_dialog');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('__md_visimer_dialog'));
    assert.equal(await page.evaluate(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing?.kind === 'source'), true);
    assert.notEqual(await toastText(page), 'The visual editor could not be loaded');
    // every host fails: the reason in the dialog and a retry
    host.failing = true;
    await page.click('#__md_visedit_btn');
    await page.click('#__md_visimer_ok');
    await page.waitForFunction(() => document.getElementById('__md_visimer_ok').textContent === 'Retry');
    const failed = await page.evaluate(() => [document.getElementById('__md_visimer_status').textContent, document.getElementById('__md_visimer_ok').disabled,
      document.getElementById('__md_visimer_bar').style.width]);
    assert.match(failed[0], /^Download failed: 下载 core\.js 失败: .*HTTP 404/);
    assert.deepEqual(failed.slice(1), [false, '0%']);
    host.failing = false;
    await page.click('#__md_visimer_ok');
    await visOpen(page);
    assert.equal(await page.evaluate(() => document.getElementById('__md_visimer_dialog')), null);
    const cache = join(s.viewer.root, 'local', 'quorel', 'visimer');
    assert.match(readFileSync(join(cache, 'dom.js'), 'utf8'), /from "\.\/core\.js"/);
    assert.equal((await (await fetch(`${s.viewer.url}_visimer/status`)).json()).cached, true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('__md_mermaid_vis'));
    assert.equal(await page.evaluate(() => window.__quorelLiveEditActive), true);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.done();
    await host.close();
  }
});

test('an engine whose canvas cannot be built says so, leaves no overlay behind and keeps the surface open', async () => {
  // The stand-in's canvas throws while the page sets __visimerFail (the cache holds
  // only pinned files, so the engine itself has to fail).
  const s = await session(DIAGRAM_DOC, { seed: seedAll });
  const { page } = s;
  await page.evaluate(() => { window.__visimerFail = true; });
  const logged = [];
  page.on('console', (m) => { if (m.text().startsWith('[visedit]')) logged.push(m.text()); });
  try {
    await page.waitForFunction(() => document.querySelector('pre.mermaid svg'));
    await enter(page);
    await openLine(page, 3);
    await page.click('#__md_visedit_btn');
    await page.waitForFunction(() => /could not be loaded/.test(document.getElementById('__md_fav_toast')?.textContent ?? ''));
    const st = await page.evaluate(() => ({
      overlay: !!document.getElementById('__md_mermaid_vis'), flag: window.__mdMermaidVisOpen, scroll: document.documentElement.style.overflow,
      open: window.__mdLiveEdit.editing?.kind === 'source' && !!document.getElementById('__md_visedit_btn'),
    }));
    assert.deepEqual(st, { overlay: false, flag: false, scroll: '', open: true });
    assert.match(logged.join('\n'), /\[visedit\] engine error:/);
  } finally {
    await s.done();
  }
});
