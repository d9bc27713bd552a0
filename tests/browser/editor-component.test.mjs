// The source editor component in the real preview page: undo steps, snippets, list and
// format keys, pasted files, line metrics and the find overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { launchBrowser, startViewer } from './harness.mjs';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: '# Doc\n\nbody\n' });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

// Loads the served component into the page and builds one editor in a fixed-size host.
async function openEditor(content = '', options = {}) {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  await page.goto(viewer.url);
  await page.evaluate(() => new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = '/_editorjs/editor.js';
    s.onload = resolve;
    s.onerror = () => reject(new Error('editor.js did not load'));
    document.head.appendChild(s);
  }));
  await page.evaluate(([text, opts]) => {
    const st = document.createElement('style');
    st.textContent = '#host{position:fixed;left:0;top:0;width:500px;height:300px;z-index:5;background:#fff}' +
      '#host .md-editor-area{display:flex;height:100%;position:relative}' +
      '#host .md-editor-lines{width:32px;overflow:hidden;padding:8px 0 100vh;font:12px/19.2px monospace}' +
      '#host .md-editor-textarea{flex:1;height:100%;padding:8px;border:0;font:16px/25.6px monospace;box-sizing:border-box;resize:none}';
    document.head.appendChild(st);
    const host = document.createElement('div');
    host.id = 'host';
    document.body.appendChild(host);
    window.__saved = [];
    window.__changes = 0;
    window.__scrolls = [];
    window.__ed = window.QuorelEditor.create(host, {
      content: text,
      snippets: opts.snippets,
      theme: opts.theme,
      onSave: (t) => { window.__saved.push(t); return 'result'; },
      onChange: () => { window.__changes++; },
      onScroll: (line) => { window.__scrolls.push(line); },
    });
  }, [content, options]);
  return page;
}

const value = (page) => page.evaluate(() => window.__ed.getValue());
const caret = (page) => page.evaluate(() => [window.__ed.textarea.selectionStart, window.__ed.textarea.selectionEnd]);
const select = (page, a, b = a) => page.evaluate(([x, y]) => window.__ed.textarea.setSelectionRange(x, y), [a, b]);

test('the component names its version, builds its parts and starts at the top with the caret at 0', async () => {
  const page = await openEditor('a\nb\nc', { theme: 'dark' });
  const info = await page.evaluate(() => ({
    version: window.QuorelEditor.version,
    cls: document.getElementById('host').className,
    theme: document.getElementById('host').getAttribute('data-theme'),
    gutter: [...document.querySelectorAll('#host .md-editor-lines > *')].map((d) => d.textContent),
    spell: document.querySelector('#host .md-editor-textarea').spellcheck,
    focused: document.activeElement === window.__ed.textarea,
  }));
  assert.deepEqual(info, { version: '2026-08-25-req104-shortcuts-align', cls: 'md-editor', theme: 'dark', gutter: ['1', '2', '3'], spell: false, focused: true });
  assert.deepEqual(await caret(page), [0, 0]);
  await page.evaluate(() => window.__ed._applyTheme('light'));
  assert.equal(await page.getAttribute('#host', 'data-theme'), 'light');
  await page.close();
});

test('a typed sentence is one undo step, and typing within a line leaves the gutter alone', async () => {
  const page = await openEditor('start\n');
  await page.evaluate(() => {
    window.__mut = 0;
    new MutationObserver((m) => { window.__mut += m.length; }).observe(document.querySelector('#host .md-editor-lines'), { childList: true, subtree: true, attributes: true });
  });
  await select(page, 5);
  await page.keyboard.type(' and a whole sentence typed here');
  assert.equal(await value(page), 'start and a whole sentence typed here\n');
  assert.equal(await page.evaluate(() => window.__mut), 0);
  assert.ok(await page.evaluate(() => window.__changes) > 10);
  await page.keyboard.press('Control+z');
  assert.equal(await value(page), 'start\n');
  await page.keyboard.press('Control+y');
  assert.equal(await value(page), 'start and a whole sentence typed here\n');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#host .md-editor-lines > *').count(), 3);
  // setValue is an undoable step too, the empty text included.
  await page.evaluate(() => window.__ed.setValue(''));
  assert.equal(await value(page), '');
  await page.keyboard.press('Control+z');
  assert.equal(await value(page), 'start and a whole sentence typed here\n\n');
  await page.close();
});

test('Ctrl+S calls onSave with the text and save returns its result', async () => {
  const page = await openEditor('x');
  await page.keyboard.press('Control+s');
  assert.deepEqual(await page.evaluate(() => window.__saved), ['x']);
  assert.equal(await page.evaluate(() => window.__ed.save()), 'result');
  await page.close();
});

test('Tab expands snippets: the user table, the fall-backs or the registry, else four spaces', async () => {
  const page = await openEditor('', { snippets: { Sig: 'Best, ${1:name}!', pair: '${2:b} and ${1:a}' } });
  const cases = [
    // typed, expected text, expected caret
    ['sig', 'Best, name!', 6],
    ['pair', 'b and a', 6],
    ['link', '[描述](url)', 1],
    ['nothing-here', 'nothing-here    ', 16],
    ['', '    ', 4],
  ];
  for (const [typed, text, at] of cases) {
    await page.evaluate(() => { window.__ed.textarea.value = ''; });
    await page.keyboard.type(typed);
    await page.keyboard.press('Tab');
    assert.equal(await value(page), text, typed);
    assert.deepEqual(await caret(page), [at, at], typed);
  }
  const hasRegistry = await page.evaluate(() => !!(window.QuorelSnippetPlugins && window.QuorelSnippetPlugins.resolve));
  if (hasRegistry) {
    await page.evaluate(() => { window.__ed.textarea.value = ''; });
    await page.keyboard.type('table3x4');
    await page.keyboard.press('Tab');
    // Three rows with the header, and the separator line.
    const lines = (await value(page)).split('\n');
    assert.equal(lines.length, 4);
    assert.equal(lines[0].split('|').length - 2, 4);
    assert.equal(lines[1], '| --- | --- | --- | --- |');
    assert.deepEqual(await caret(page), [2, 2]);
  }
  await page.close();
});

test('Tab with a selection replaces it by four spaces; Shift+Tab outdents the lines and keeps them selected', async () => {
  const page = await openEditor('abc\n    one\n\ttwo\n three');
  await select(page, 0, 3);
  await page.keyboard.press('Tab');
  assert.equal(await value(page), '    \n    one\n\ttwo\n three');
  await select(page, 7, 24);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await value(page), '    \none\ntwo\nthree');
  assert.deepEqual(await caret(page), [5, 18]);
  await page.close();
});

test('Ctrl+L cycles the list kind of the touched lines', async () => {
  const page = await openEditor('');
  const cases = [
    ['> quoted', '- quoted'],
    ['a > b', '- a > b'],
    ['## Head', '- Head'],
    ['- item', '1. item'],
    ['  * item', '  1. item'],
    ['3) item', '- [ ] item'],
    ['- [x] done', 'done'],
    ['one\ntwo\nthree', '- one\n- two\n- three'],
    ['- one\n- two', '1. one\n2. two'],
  ];
  for (const [before, after] of cases) {
    await page.evaluate((t) => { window.__ed.textarea.value = t; window.__ed.textarea.setSelectionRange(0, t.length); }, before);
    await page.keyboard.press('Control+l');
    assert.equal(await value(page), after, before);
    assert.deepEqual(await caret(page), [0, after.length], before);
  }
  await page.close();
});

test('Enter keeps the indentation and continues lists', async () => {
  const page = await openEditor('');
  const cases = [
    ['12. twelve', '12. twelve\n13. '],
    ['  - bullet', '  - bullet\n  - '],
    ['* star', '* star\n* '],
    ['    code', '    code\n    '],
    ['  - ', '  - \n  '],
    ['1. ', '1. \n'],
    ['plain', 'plain\n'],
  ];
  for (const [line, after] of cases) {
    await page.evaluate((t) => { window.__ed.textarea.value = t; window.__ed.textarea.setSelectionRange(t.length, t.length); }, line);
    await page.keyboard.press('Enter');
    assert.equal(await value(page), after, line);
    assert.deepEqual(await caret(page), [after.length, after.length], line);
  }
  await page.close();
});

test('format keys wrap the selection or leave the caret between the markers', async () => {
  const page = await openEditor('');
  const cases = [
    ['Control+b', '**'], ['Control+i', '*'], ['Control+u', '_'], ['Control+Shift+X', '~~'], ['Meta+b', '**'],
  ];
  for (const [key, m] of cases) {
    await page.evaluate(() => { window.__ed.textarea.value = 'a word'; window.__ed.textarea.setSelectionRange(2, 6); });
    await page.keyboard.press(key);
    assert.equal(await value(page), `a ${m}word${m}`, key);
    assert.deepEqual(await caret(page), [2, 6 + 2 * m.length], key);
    await page.evaluate(() => { window.__ed.textarea.value = 'ab'; window.__ed.textarea.setSelectionRange(1, 1); });
    await page.keyboard.press(key);
    assert.equal(await value(page), `a${m}${m}b`, key);
    assert.deepEqual(await caret(page), [1 + m.length, 1 + m.length], key);
  }
  // Alt or a stray Shift is not a format key.
  await page.evaluate(() => { window.__ed.textarea.value = 'ab'; window.__ed.textarea.setSelectionRange(0, 2); });
  await page.keyboard.press('Control+Alt+b');
  await page.keyboard.press('Control+Shift+B');
  assert.equal(await value(page), 'ab');
  await page.close();
});

test('Ctrl+K links a web address, else inserts the link template; Ctrl+T inserts a table', async () => {
  const page = await openEditor('');
  await page.evaluate(() => { window.__ed.textarea.value = 'see\n  https://example.org/x  \nend'; window.__ed.textarea.setSelectionRange(8, 8); });
  await page.keyboard.press('Control+k');
  assert.equal(await value(page), 'see\n[https://example.org/x](https://example.org/x)\nend');
  await page.evaluate(() => { window.__ed.textarea.value = 'go WWW.site.io now'; window.__ed.textarea.setSelectionRange(3, 14); });
  await page.keyboard.press('Control+k');
  assert.equal(await value(page), 'go [WWW.site.io](WWW.site.io) now');
  assert.deepEqual(await caret(page), [3, 29]);
  await page.evaluate(() => { window.__ed.textarea.value = 'plain'; window.__ed.textarea.setSelectionRange(5, 5); });
  await page.keyboard.press('Control+k');
  assert.equal(await value(page), 'plain[描述](url)');
  await page.evaluate(() => { window.__ed.textarea.value = ''; });
  await page.keyboard.press('Control+t');
  const lines = (await value(page)).split('\n');
  assert.equal(lines.length, 3);
  assert.equal(lines[1].replace(/\s/g, ''), '|---|---|');
  await page.evaluate(() => { window.__ed.textarea.value = 'x'; window.__ed.textarea.setSelectionRange(1, 1); window.__ed.insertSnippet('[${1:a}]'); });
  assert.equal(await value(page), 'x[a]');
  assert.deepEqual(await caret(page), [2, 2]);
  await page.close();
});

test('pasted files are uploaded next to the document; too large ones are refused before any request', async () => {
  const page = await openEditor('');
  const requests = [];
  page.on('request', (r) => { if (r.url().includes('/_edit/asset')) requests.push(r.headers()); });
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  await page.evaluate(() => new Promise((resolve) => {
    const big = new File([new Uint8Array(60 * 1024 * 1024)], 'big.bin');
    window.__ed._uploadPastedFiles([big]).then(resolve);
  }));
  assert.equal(requests.length, 0);
  assert.deepEqual(alerts, ['editMode.assetSaveFailed: >50MB']);

  // A real paste event with a picture and a document.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'My Shot.png', { type: 'image/png' }));
    dt.items.add(new File(['%PDF'], 'notes (v1).pdf', { type: 'application/pdf' }));
    window.__ed.textarea.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => window.__ed.getValue().split('\n').length >= 1 && /\.pdf\)/.test(window.__ed.getValue()));
  const text = await value(page);
  assert.match(text, /^!\[My Shot\]\(\.__assets\/img_\d{8}_\d{6}_\d{3}(_\d+)?\.png\)\[notes v1\.pdf\]\(\.__assets\/file_\d{8}_\d{6}_\d{3}(_\d+)?\.pdf\)$/);
  assert.equal(requests.length, 2);
  assert.equal(requests[0]['x-filename'], 'My%20Shot.png');
  assert.equal(requests[0]['x-filetype'], 'image/png');
  assert.equal(requests[0]['content-type'], 'application/octet-stream');
  const assets = join(dirname(viewer.doc), '.__assets');
  assert.ok(existsSync(assets));
  assert.equal(readdirSync(assets).length, 2);
  // A text-only paste is left to the browser.
  const prevented = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'hello');
    const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    window.__ed.textarea.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, false);
  await page.close();
});

test('an upload the server refuses is reported and inserts nothing', async () => {
  const page = await openEditor('keep');
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  // The request leaves without the token: the guard answers 403.
  await page.evaluate(() => { window.__MD_TOKEN = 'wrong'; });
  await page.evaluate(() => window.__ed._uploadPastedFiles([new File(['x'], 'a.txt', { type: 'text/plain' })]));
  assert.equal(alerts.length, 1);
  assert.match(alerts[0], /^editMode\.assetSaveFailed: /);
  assert.equal(await value(page), 'keep');
  await page.close();
});

test('line metrics follow wrapped lines; top line, scrolling and the scroll callback agree', async () => {
  const long = 'word '.repeat(200);
  const lines = ['one', long, 'three'];
  for (let i = 4; i <= 60; i++) lines.push('line ' + i);
  const page = await openEditor(lines.join('\n'));
  const m = await page.evaluate(() => [1, 2, 3, 4].map((l) => window.__ed.getLineTop(l)));
  assert.equal(m[0], 8);
  assert.ok(m[2] - m[1] > 5 * 25.6, `wrapped line height ${m[2] - m[1]}`);
  assert.ok(Math.abs(m[3] - m[2] - 25.6) < 1);
  // Wrapped lines make their gutter rows as tall.
  const rowH = await page.evaluate(() => document.querySelectorAll('#host .md-editor-lines > *')[1].getBoundingClientRect().height);
  assert.ok(Math.abs(rowH - (m[2] - m[1])) < 2, `row ${rowH}`);
  await page.evaluate(() => window.__ed.scrollToLine(20));
  assert.equal(await page.evaluate(() => window.__ed.getTopVisibleLine()), 20);
  await page.waitForFunction(() => window.__scrolls.includes(20));
  assert.ok(Math.abs(await page.evaluate(() => window.__ed.textarea.scrollTop - window.__ed.getLineTop(20))) < 1);
  assert.equal(await page.evaluate(() => document.querySelector('#host .md-editor-lines').scrollTop),
    await page.evaluate(() => window.__ed.textarea.scrollTop));
  await page.evaluate(() => window.__ed.scrollToTop(-50));
  assert.equal(await page.evaluate(() => window.__ed.textarea.scrollTop), 0);
  // Out-of-range lines are clamped.
  assert.equal(await page.evaluate(() => window.__ed.getLineTop(999)), await page.evaluate(() => window.__ed.getLineTop(62)));
  // Within the quiet time after typing the old metrics stand; refreshLineMetrics rebuilds at once.
  await select(page, 0);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__ed.getLineTop(3)), m[2]);
  await page.evaluate(() => window.__ed.refreshLineMetrics());
  assert.ok(Math.abs(await page.evaluate(() => window.__ed.getLineTop(3)) - (m[1] + 25.6)) < 1);
  await page.close();
});

test('the find overlay shows a range while the text area is blurred and goes with the next edit', async () => {
  const page = await openEditor('alpha beta gamma');
  await page.evaluate(() => { window.__ed.textarea.blur(); window.__ed.showFindMatch(6, 10); });
  const shown = await page.evaluate(() => {
    const layer = document.querySelector('#host .md-editor-findlayer');
    return { skip: layer.getAttribute('data-md-find-skip'), display: getComputedStyle(layer).display, hit: layer.querySelector('.md-editor-findhit').textContent, range: window.__ed._findRange };
  });
  assert.deepEqual(shown, { skip: '1', display: 'block', hit: 'beta', range: { start: 6, end: 10 } });
  await page.evaluate(() => window.__ed.showFindMatch(-4, 999));
  assert.deepEqual(await page.evaluate(() => window.__ed._findRange), { start: 0, end: 16 });
  // Document text stays text inside the overlay.
  await page.evaluate(() => { window.__ed.textarea.value = '<b>x</b>'; window.__ed.showFindMatch(0, 3); });
  assert.equal(await page.evaluate(() => document.querySelector('#host .md-editor-findhit').textContent), '<b>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#host .md-editor-findlayer b').length), 0);
  await page.click('#host .md-editor-textarea');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#host .md-editor-findlayer')).display), 'none');
  await page.keyboard.type('y');
  assert.equal(await page.evaluate(() => window.__ed._findRange), null);
  await page.evaluate(() => { window.__ed.textarea.blur(); window.__ed.showFindMatch(0, 1); window.__ed.clearFindMatch(); });
  assert.equal(await page.evaluate(() => window.__ed._findRange), null);
  await page.close();
});

test('undo keys pressed outside an input bring the focus back to the editor; destroy lets go', async () => {
  const page = await openEditor('');
  await page.keyboard.type('typed');
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'other';
    input.style.cssText = 'position:fixed;left:600px;top:10px;z-index:9';
    document.body.appendChild(input);
    window.__ed.textarea.blur();
  });
  await page.keyboard.press('Control+z');
  assert.equal(await value(page), '');
  assert.equal(await page.evaluate(() => document.activeElement === window.__ed.textarea), true);
  // Inside another input the key stays there.
  await page.click('#other');
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'other');
  await page.evaluate(() => window.__ed.destroy());
  assert.equal(await page.evaluate(() => document.getElementById('host').childNodes.length), 0);
  await page.evaluate(() => document.body.focus());
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'other');
  await page.close();
});
