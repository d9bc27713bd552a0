// The page's own find bar: what it searches, its marks and counter, its keys, the dual-pane
// preview frame and the live-edit hand-over, in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, pauseClock } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const FILLER = Array.from({ length: 30 }, (_, i) => `Filler ${i + 1}.`).join('\n\n');
const MARKDOWN = [
  '# Find me', '',
  'Alpha has **bold words** and *slanted* ones; ALPHA again.', '',
  'Numbers: 11 and 2.', '',
  // (no language: the highlighter's download dialog stays away)
  '```', 'const alpha = 1;', '```', '',
  FILLER, '',
  'The last alpha.', '',
  Array.from({ length: 20 }, (_, i) => `More text ${i + 1}.`).join('\n\n'), '',
].join('\n');

const W = 1000, H = 700;
let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: { language: 'en' } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

// `clock` stops the page's clock once it has loaded: smooth scrolls then move only by runFor.
// `top` opens the page at its top, not at the place an earlier test left it.
async function open({ init = [], clock = false, top = false } = {}) {
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  if (top) {
    await context.route('**/_position*', (route) => (route.request().method() === 'GET'
      ? route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }) : route.continue()));
  }
  await context.addInitScript(IPC_RECORDER);
  for (const s of init) await context.addInitScript(s);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  if (clock) await pauseClock(page);
  // keep the document's own markup to compare after the marks are gone
  await page.evaluate(() => { window.__article = [...document.body.children].filter((el) => el.hasAttribute('data-md-line')).map((el) => el.outerHTML).join(''); });
  return { page, context, errors };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const articleNow = (page) => page.evaluate(() => [...document.body.children].filter((el) => el.hasAttribute('data-md-line')).map((el) => el.outerHTML).join(''));
const state = (page, doc = 'document') => page.evaluate((which) => {
  const d = which === 'frame' ? document.getElementById('md-edit-preview-frame').contentDocument : document;
  const marks = [...d.querySelectorAll('mark.__md_find')];
  const bar = document.getElementById('__md_find_bar');
  return {
    open: !!bar && bar.classList.contains('__md_find_show'),
    count: document.querySelector('#__md_find_bar .__md_find_cnt')?.textContent ?? null,
    marks: marks.map((m) => m.textContent),
    current: marks.findIndex((m) => m.classList.contains('__md_find_cur')),
  };
}, doc);

async function openBar(page) {
  await page.keyboard.press('Control+f');
  await page.locator('#__md_find_input').waitFor({ state: 'visible' });
  await sleep(320); // past the repeat guard of the opening
}
async function search(page, text) {
  await page.fill('#__md_find_input', text);
  await page.press('#__md_find_input', 'Enter');
}

test('the bar: built on first use, its parts, counter and a search that skips furniture and hidden formula text', async () => {
  const { page, context, errors } = await open();
  assert.equal(await page.evaluate(() => document.getElementById('__md_find_bar')), null);
  // a formula's hidden source copy, a code tool bar, a text area and a skipped element stand in the article
  await page.evaluate(() => {
    const p = document.createElement('p');
    p.setAttribute('data-md-line', '99');
    const k = document.createElement('span');
    k.className = 'katex';
    const ml = document.createElement('span');
    ml.className = 'katex-mathml';
    ml.textContent = 'alpha';
    const vis = document.createElement('span');
    vis.className = 'katex-html';
    vis.textContent = 'x';
    k.append(ml, vis);
    const skip = document.createElement('span');
    skip.setAttribute('data-md-find-skip', '');
    skip.textContent = 'alpha';
    const area = document.createElement('textarea');
    area.textContent = 'alpha';
    p.append(k, skip, area);
    document.querySelector('pre').appendChild(Object.assign(document.createElement('div'), { className: '__code_toolbar', textContent: 'alpha' }));
    document.querySelector('pre').after(p);
  });
  await openBar(page);
  const parts = await page.evaluate(() => {
    const bar = document.getElementById('__md_find_bar');
    const input = document.getElementById('__md_find_input');
    return {
      focused: document.activeElement === input, kids: [...bar.children].map((c) => c.textContent || c.tagName),
      titles: [...bar.querySelectorAll('button')].map((b) => b.getAttribute('title')),
      spell: input.getAttribute('spellcheck'), auto: input.getAttribute('autocomplete'),
      fixed: getComputedStyle(bar).position, z: getComputedStyle(bar).zIndex,
    };
  });
  assert.deepEqual(parts, {
    focused: true, kids: ['INPUT', '0/0', '▲', '▼', '×'], titles: ['Previous', 'Next', 'Close'],
    spell: 'false', auto: 'off', fixed: 'fixed', z: '1000001',
  });
  // typing alone does not search
  await page.fill('#__md_find_input', 'alpha');
  assert.deepEqual((await state(page)).marks, []);
  await page.press('#__md_find_input', 'Enter');
  assert.deepEqual(await state(page), { open: true, count: '1/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 0 });
  // the scripts of the page hold "as" many times; only the article's text counts
  await search(page, 'as');
  assert.deepEqual((await state(page)).marks, ['as', 'as']);
  await search(page, 'zzz');
  assert.deepEqual(await state(page), { open: true, count: '0/0', marks: [], current: -1 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('marks wrap text nodes and unwrap cleanly; a match repeated to the end of a node ends the loop', async () => {
  const { page, context, errors } = await open();
  await openBar(page);
  await search(page, '1');
  const ones = await page.evaluate(() => [...document.querySelectorAll('mark.__md_find')].filter((m) => m.parentNode.textContent.startsWith('Numbers')).length);
  assert.equal(ones, 2);
  await search(page, 'bold w');
  assert.deepEqual((await state(page)).marks, ['bold w']);
  assert.equal(await page.evaluate(() => document.querySelector('mark.__md_find').parentNode.tagName), 'STRONG');
  await page.press('#__md_find_input', 'Escape');
  assert.equal(await articleNow(page), await page.evaluate(() => window.__article));
  assert.equal(await page.evaluate(() => document.querySelector('strong').childNodes.length), 1);
  // Escape in the input closes the bar only: nothing reaches the page's Escape chain
  await sleep(300);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), []);
  assert.equal((await state(page)).open, false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('navigation: Enter, Shift+Enter, arrows, Ctrl+G and the buttons move and wrap; a new query searches anew', async () => {
  const { page, context, errors } = await open();
  await openBar(page);
  await search(page, 'alpha');
  const cur = async () => (await state(page)).count;
  assert.equal(await cur(), '1/4');
  await page.press('#__md_find_input', 'Enter');
  assert.equal(await cur(), '2/4');
  await page.press('#__md_find_input', 'ArrowUp');
  await page.press('#__md_find_input', 'Shift+Enter');
  assert.equal(await cur(), '4/4');
  await page.press('#__md_find_input', 'ArrowDown');
  assert.equal(await cur(), '1/4');
  await page.keyboard.press('Control+g');
  assert.equal(await cur(), '2/4');
  await page.keyboard.press('Control+Shift+g');
  // the first match's scroll ends before the step on: a step to a match already in view does not scroll
  await page.waitForFunction(() => {
    const r = document.querySelector('mark.__md_find_cur').getBoundingClientRect();
    const line = (parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')) || 0) + 64;
    return r.top >= line - 1 && r.bottom <= innerHeight - 80;
  });
  await page.keyboard.press('Control+Shift+g');
  assert.equal(await cur(), '4/4');
  // the last match lies below the fold: it was scrolled to 64 px below the title bar
  await page.waitForFunction(() => Math.round(document.querySelector('mark.__md_find_cur').getBoundingClientRect().top) ===
    (parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')) || 0) + 64).catch(() => {});
  const [top, bar] = await page.evaluate(() => [
    Math.round(document.querySelector('mark.__md_find_cur').getBoundingClientRect().top),
    parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')) || 0,
  ]);
  assert.equal(bar, 32, 'the viewer page has its own title bar');
  assert.equal(top, bar + 64);
  await page.click('#__md_find_bar button[title="Next"]');
  assert.equal(await cur(), '1/4');
  assert.equal(await page.evaluate(() => document.activeElement.id), '__md_find_input');
  await page.click('#__md_find_bar button[title="Previous"]');
  assert.equal(await cur(), '4/4');
  await search(page, 'filler 1');
  assert.equal(await cur(), '1/11');
  await page.click('#__md_find_bar .__md_find_close');
  assert.deepEqual(await state(page), { open: false, count: '0/0', marks: [], current: -1 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a step to a match in view stops the smooth scroll still heading for the match before', async () => {
  const { page, context, errors } = await open({ clock: true, top: true });
  await openBar(page);
  await search(page, 'alpha');
  const view = () => page.evaluate(() => {
    const r = document.querySelector('mark.__md_find_cur').getBoundingClientRect();
    return { y: window.scrollY, inView: r.top >= 0 && r.bottom <= window.innerHeight };
  });
  assert.deepEqual(await view(), { y: 0, inView: true });
  // to the last match, below the fold: its scroll has not begun when the step back comes
  await page.press('#__md_find_input', 'Shift+Enter');
  assert.equal((await state(page)).count, '4/4');
  await page.press('#__md_find_input', 'Enter');
  assert.equal((await state(page)).count, '1/4');
  await page.clock.runFor(2000);
  assert.deepEqual(await view(), { y: 0, inView: true });
  // and the other way: down to the last match, back up, and down again before the scroll up began
  await page.press('#__md_find_input', 'Shift+Enter');
  await page.clock.runFor(2000);
  assert.equal((await view()).inView, true);
  await page.press('#__md_find_input', 'Enter');
  await page.press('#__md_find_input', 'Shift+Enter');
  assert.equal((await state(page)).count, '4/4');
  await page.clock.runFor(2000);
  assert.equal((await view()).inView, true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('losing the focus highlights quietly; clicks on the bar stay on the bar', async () => {
  const { page, context, errors } = await open();
  await openBar(page);
  await page.evaluate(() => {
    window.__docClicks = 0;
    document.addEventListener('click', () => { window.__docClicks++; });
  });
  await page.fill('#__md_find_input', 'last alpha');
  const y0 = await page.evaluate(() => window.scrollY);
  await page.evaluate(() => document.getElementById('__md_find_input').blur());
  assert.deepEqual(await state(page), { open: true, count: '1/1', marks: ['last alpha'], current: 0 });
  await sleep(300);
  assert.equal(await page.evaluate(() => window.scrollY), y0);
  await page.click('#__md_find_bar .__md_find_cnt');
  assert.equal(await page.evaluate(() => window.__docClicks), 0);
  // a blank query removes the marks on the next blur
  await page.fill('#__md_find_input', '  ');
  await page.evaluate(() => document.getElementById('__md_find_input').blur());
  assert.deepEqual((await state(page)).marks, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('F3 keeps its dual-pane meaning by default and moves to the next match once the dual key is another', async () => {
  {
    const { page, context, errors } = await open();
    await openBar(page);
    await search(page, 'alpha');
    const seen = await page.evaluate(() => {
      const rec = [];
      // ahead of the dual-pane module, which would otherwise start editing
      window.addEventListener('keydown', (e) => { if (e.key !== 'F3') return; rec.push(e.defaultPrevented); e.preventDefault(); e.stopPropagation(); }, true);
      window.__f3 = rec;
    });
    void seen;
    await page.press('#__md_find_input', 'F3');
    assert.equal((await state(page)).count, '1/4');
    assert.deepEqual(await page.evaluate(() => window.__f3), [false]);
    assert.deepEqual(errors, []);
    await context.close();
  }
  {
    const init = [() => { if (!localStorage.getItem('quorel-shortcuts')) localStorage.setItem('quorel-shortcuts', JSON.stringify({ dual: 'F6' })); }];
    const { page, context, errors } = await open({ init });
    await openBar(page);
    await search(page, 'alpha');
    await page.press('#__md_find_input', 'F3');
    assert.equal((await state(page)).count, '2/4');
    await page.press('#__md_find_input', 'Shift+F3');
    assert.equal((await state(page)).count, '1/4');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('openings within 300 ms count once; the window message opens the bar', async () => {
  const { page, context, errors } = await open({ clock: true });
  const shown = () => page.evaluate(() => !!document.getElementById('__md_find_bar')?.classList.contains('__md_find_show'));
  // the messages before this one have been handled once it arrives
  const handled = () => page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('message', function seen(e) {
      if (e.data !== '__probe') return;
      window.removeEventListener('message', seen);
      resolve();
    });
    window.postMessage('__probe', location.origin);
  }));
  await page.evaluate(() => window.postMessage('__md_find_open', location.origin));
  await handled();
  assert.equal(await shown(), true);
  await page.clock.runFor(250);
  await page.evaluate(() => {
    document.querySelector('#__md_find_bar .__md_find_close').click();
    window.postMessage('__md_find_open', location.origin);
  });
  await handled();
  assert.equal(await shown(), false);
  await page.clock.runFor(50);
  await page.keyboard.press('Control+f');
  assert.equal((await state(page)).open, true);
  assert.equal(await page.evaluate(() => document.activeElement.id), '__md_find_input');
  assert.deepEqual(errors, []);
  await context.close();
});

test('with a dual-pane preview frame the frame document is searched; Ctrl+F inside the frame opens the top bar', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    f.style.cssText = 'width: 600px; height: 400px';
    f.addEventListener('load', resolve, { once: true });
    document.body.appendChild(f);
  }));
  const frame = page.frames().find((f) => f.url().includes('edit-preview=1'));
  await frame.waitForFunction(() => typeof window.__mdIsUiNode === 'function');
  // the frame builds no bar of its own
  await frame.locator('p').first().click();
  await page.keyboard.press('Control+f');
  await page.locator('#__md_find_input').waitFor({ state: 'visible' });
  assert.equal(await frame.evaluate(() => document.getElementById('__md_find_bar')), null);
  await sleep(320);
  await search(page, 'alpha');
  assert.deepEqual(await state(page, 'frame'), { open: true, count: '1/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 0 });
  assert.deepEqual((await state(page)).marks, []);
  assert.equal(await frame.evaluate(() => !!document.getElementById('__md_find_mark_style')), true);
  await page.press('#__md_find_input', 'Enter');
  assert.equal((await state(page)).count, '2/4');

  // the preview is re-rendered: the quiet re-scan keeps the position
  await page.evaluate(() => new Promise((resolve) => {
    const f = document.getElementById('md-edit-preview-frame');
    f.addEventListener('load', resolve, { once: true });
    f.contentWindow.location.reload();
  }));
  await page.waitForFunction(() => typeof document.getElementById('md-edit-preview-frame').contentWindow.__mdIsUiNode === 'function');
  await page.evaluate(() => window.__mdFindBar.onPreviewRefresh());
  assert.deepEqual(await state(page, 'frame'), { open: true, count: '2/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 1 });

  // replaced again without a re-scan: Enter searches again and continues
  await page.evaluate(() => new Promise((resolve) => {
    const f = document.getElementById('md-edit-preview-frame');
    f.addEventListener('load', resolve, { once: true });
    f.contentWindow.location.reload();
  }));
  await page.waitForFunction(() => typeof document.getElementById('md-edit-preview-frame').contentWindow.__mdIsUiNode === 'function');
  await page.press('#__md_find_input', 'Enter');
  assert.deepEqual(await state(page, 'frame'), { open: true, count: '3/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 2 });

  // in dual-pane editing the editor hears of each match: its block's line and the ordinal within it
  await page.evaluate(() => {
    window.__reveals = [];
    window.__quorelEditModeActive = true;
    window.__mdEditModeFindReveal = (...a) => window.__reveals.push(a);
  });
  await page.press('#__md_find_input', 'Enter');
  await page.press('#__md_find_input', 'Enter');
  await page.press('#__md_find_input', 'Enter');
  const reveals = await page.evaluate(() => window.__reveals);
  assert.deepEqual(reveals.map((r) => [r[1], r[2], r[3], r[4]]), [[0, 'alpha', 3, true], [0, 'alpha', 0, true], [1, 'alpha', 1, true]]);
  assert.equal(reveals[1][0], reveals[2][0]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('live editing: an open block is committed before the bar opens; marks step aside during a session', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => {
    window.__commits = [];
    window.__mdLiveEdit = {
      active: true, editing: { block: 1 },
      finishEditing(commit, onDone) {
        window.__commits.push(commit);
        setTimeout(() => { this.editing = window.__failCommit ? this.editing : null; onDone(); }, 50);
      },
    };
  });
  // a commit that fails keeps the block open and the bar closed
  await page.evaluate(() => { window.__failCommit = true; });
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => window.__commits.length > 0);
  await sleep(400);
  assert.deepEqual(await page.evaluate(() => window.__commits), [true]);
  assert.equal((await state(page)).open, false);
  await page.evaluate(() => { window.__failCommit = false; });
  await page.keyboard.press('Control+f');
  await page.locator('#__md_find_input').waitFor({ state: 'visible' });
  assert.deepEqual(await page.evaluate(() => [window.__commits, window.__mdLiveEdit.editing]), [[true, true], null]);
  await search(page, 'alpha');
  await page.evaluate(() => { window.__mdLiveEdit.editing = { block: 2 }; window.__mdFindBar.clearForEdit(); });
  assert.deepEqual((await state(page)).marks, []);
  assert.equal(await articleNow(page), await page.evaluate(() => window.__article));
  // not while the session still runs
  await page.evaluate(() => window.__mdFindBar.resumeAfterEdit());
  assert.deepEqual((await state(page)).marks, []);
  await page.evaluate(() => { window.__mdLiveEdit.editing = null; window.__mdFindBar.resumeAfterEdit(); });
  assert.deepEqual(await state(page), { open: true, count: '1/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 0 });
  // a block open for editing never takes a mark
  await page.evaluate(() => { document.querySelector('strong').parentNode.contentEditable = 'true'; });
  await search(page, 'alph');
  assert.deepEqual((await state(page)).marks, ['alph', 'alph']);
  assert.equal(await page.evaluate(() => document.querySelector('[contenteditable] mark')), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('__mdIsUiNode tells page furniture from article content', async () => {
  const { page, context, errors } = await open();
  const verdicts = await page.evaluate(() => {
    const el = (tag, attrs = {}) => { const e = document.createElement(tag); for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v); return e; };
    const pane = el('div', { id: 'md-edit-left' });
    const inner = el('p');
    pane.appendChild(inner);
    const cases = [
      el('p'), el('div', { 'data-md-find-skip': '' }), el('script'), el('style'), el('div', { id: '__md_toc_panel' }),
      el('div', { id: 'about-modal' }), el('div', { id: '__mermaid_viewer' }), el('a', { class: 'md-fn-backlink' }),
      el('span', { class: 'x katex-mathml' }), el('div', { class: 'md-live-gap' }), inner, el('h2', { id: 'intro' }),
    ];
    return cases.map((c) => window.__mdIsUiNode(c));
  });
  assert.deepEqual(verdicts, [false, true, true, true, true, true, true, true, true, true, true, false]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('in dual-pane editing the preview frame is searched, the editor follows each match, F3 leaves editing', async () => {
  const { page, context, errors } = await open();
  await page.keyboard.press('F3');
  await page.waitForFunction(() => window.__quorelEditModeActive === true && document.querySelector('#md-edit-left .md-editor-textarea'));
  await page.waitForFunction(() => {
    const f = document.getElementById('md-edit-preview-frame');
    try { return f && f.contentDocument.readyState === 'complete' && typeof f.contentWindow.__mdIsUiNode === 'function'; } catch { return false; }
  });
  await page.waitForTimeout(300);
  await openBar(page);
  await search(page, 'alpha');
  assert.deepEqual(await state(page, 'frame'), { open: true, count: '1/4', marks: ['Alpha', 'ALPHA', 'alpha', 'alpha'], current: 0 });
  const picked = () => page.evaluate(() => {
    const ta = document.querySelector('#md-edit-left .md-editor-textarea');
    return [ta.selectionStart, ta.value.slice(ta.selectionStart, ta.selectionEnd)];
  });
  const text = await page.evaluate(() => document.querySelector('#md-edit-left .md-editor-textarea').value);
  assert.deepEqual(await picked(), [text.indexOf('Alpha'), 'Alpha']);
  await page.press('#__md_find_input', 'Enter');
  assert.deepEqual(await picked(), [text.indexOf('ALPHA'), 'ALPHA']);
  // F3 keeps its editing meaning: the match stays, the mode ends
  await page.press('#__md_find_input', 'F3');
  await page.waitForFunction(() => window.__quorelEditModeActive !== true);
  assert.equal(await page.evaluate(() => document.querySelector('#__md_find_bar .__md_find_cnt').textContent), '2/4');
  assert.deepEqual(errors, []);
  await context.close();
});

test('after an in-place refresh the bar searches again: new matches are marked and stepped through', async () => {
  const { writeFileSync } = await import('node:fs');
  const doc = ['# Doc', '', 'one alpha', '', FILLER, '', 'two alpha', ''].join('\n');
  const own = await startViewer({ markdown: doc, config: { language: 'en' } });
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  try {
    await page.goto(own.url);
    await openBar(page);
    await search(page, 'alpha');
    assert.equal((await state(page)).count, '1/2');
    await page.evaluate(() => { window.__sameDocument = true; });
    // another editor adds a match between the two
    writeFileSync(own.doc, doc.replace('one alpha', 'one alpha\n\nnew alpha here'));
    await page.waitForFunction(() => document.body.textContent.includes('new alpha here'), null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => window.__sameDocument), true, 'refreshed in place, not reloaded');
    await page.waitForFunction(() => document.querySelector('#__md_find_bar .__md_find_cnt').textContent.endsWith('/3'));
    const s = await state(page);
    assert.deepEqual(s.marks, ['alpha', 'alpha', 'alpha']);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    const marked = await page.evaluate(() => document.querySelector('mark.__md_find_cur').parentElement.textContent);
    assert.ok(/alpha/.test(marked));
    assert.equal((await state(page)).marks.length, 3);
  } finally {
    await context.close();
    await own.stop();
  }
});

// A page of its own viewer on `markdown`: `body` gets the page and its errors; both go after.
async function onOwnPage(markdown, body) {
  const own = await startViewer({ markdown, config: { language: 'en' } });
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(own.url);
    await body(page, errors);
  } finally {
    await context.close();
    await own.stop();
  }
}

test('closing with many marks hands the page back at once and unwraps them after; a search meanwhile waits for the unwrapping', async () => {
  await onOwnPage(Array.from({ length: 1500 }, (_, i) => `x **x** x *x* x ${i}`).join('\n\n') + '\n', async (page, errors) => {
    await page.evaluate(() => { window.__article = [...document.body.children].filter((el) => el.hasAttribute('data-md-line')).map((el) => el.outerHTML).join(''); });
    const restored = () => page.waitForFunction(() => !document.querySelector('mark.__md_find') &&
      [...document.body.children].filter((el) => el.hasAttribute('data-md-line')).map((el) => el.outerHTML).join('') === window.__article &&
      [...document.querySelectorAll('strong, em')].every((el) => el.childNodes.length === 1));
    await openBar(page);
    await search(page, 'x');
    await page.waitForFunction(() => document.querySelector('#__md_find_bar .__md_find_cnt').textContent === '1/7500');
    await page.press('#__md_find_input', 'Escape');
    assert.equal((await state(page)).open, false);
    assert.equal((await state(page)).count, '0/0');
    await restored();
    // reopening searches the same text again, also while the last marks are still being taken out
    await openBar(page);
    await page.waitForFunction(() => document.querySelector('#__md_find_bar .__md_find_cnt')?.textContent === '1/7500');
    await page.press('#__md_find_input', 'Escape');
    await page.keyboard.press('Control+f');
    await page.waitForFunction(() => document.querySelector('#__md_find_bar .__md_find_cnt')?.textContent === '1/7500');
    const s = await state(page);
    assert.equal(s.marks.length, 7500);
    assert.ok(s.marks.every((m) => m === 'x'));
    await page.press('#__md_find_input', 'Escape');
    await restored();
    assert.deepEqual(errors, []);
  });
});

test('a search on a large page marks in slices: Esc midway leaves the article as it was, the count ends right, steps wait for their match', async () => {
  const N = 4000, TOTAL = N * 5;
  await onOwnPage(Array.from({ length: N }, (_, i) => `x **x** x *x* x ${i}`).join('\n\n') + '\n', async (page, errors) => {
    const shape = () => page.evaluate(() => ({
      html: [...document.body.children].filter((el) => el.hasAttribute('data-md-line')).map((el) => el.outerHTML).join(''),
      nodes: [...document.querySelectorAll('p, strong, em')].reduce((n, el) => n + el.childNodes.length, 0),
    }));
    const before = await shape();
    const count = () => page.evaluate(() => document.querySelector('#__md_find_bar .__md_find_cnt').textContent);
    const ended = (text) => page.waitForFunction((t) => document.querySelector('#__md_find_bar .__md_find_cnt').textContent === t, text);
    // Esc while the marks are still being made: it is read in the same turn as the count
    await openBar(page);
    await search(page, 'x');
    const seen = await page.evaluate(() => {
      const c = document.querySelector('#__md_find_bar .__md_find_cnt').textContent;
      document.getElementById('__md_find_input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      return c;
    });
    assert.notEqual(seen, `1/${TOTAL}`, 'the search was still marking');
    assert.match(seen, /^1\/\d+$/);
    assert.equal((await state(page)).open, false);
    await page.waitForFunction(() => !document.querySelector('mark.__md_find'));
    assert.deepEqual(await shape(), before);
    // no mark made after the close either
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    assert.equal(await page.evaluate(() => document.querySelectorAll('mark.__md_find').length), 0);

    // Enter twice while marking moves on twice; the count is right at the end
    // (opening searches again for the text the input holds)
    await openBar(page);
    await page.press('#__md_find_input', 'Enter');
    await page.press('#__md_find_input', 'Enter');
    await ended(`3/${TOTAL}`);
    let s = await state(page);
    assert.equal(s.marks.length, TOTAL);
    assert.equal(s.current, 2);
    // and after it
    await page.press('#__md_find_input', 'Enter');
    assert.equal(await count(), `4/${TOTAL}`);
    await page.press('#__md_find_input', 'Shift+Enter');
    await page.press('#__md_find_input', 'Shift+Enter');
    assert.equal(await count(), `2/${TOTAL}`);

    // a new query midway stops the first; a step back from the first match wraps to the last one once it is known
    const zeros = Array.from({ length: N }, (_, i) => String(i)).join('').split('0').length - 1;
    await search(page, 'x');
    await search(page, '0');
    await page.press('#__md_find_input', 'Shift+Enter');
    await ended(`${zeros}/${zeros}`);
    s = await state(page);
    assert.equal(s.current, zeros - 1);
    assert.equal(s.marks.length, zeros);
    assert.ok(s.marks.every((m) => m === '0'));
    await page.press('#__md_find_input', 'Escape');
    await page.waitForFunction(() => !document.querySelector('mark.__md_find'));
    assert.deepEqual(await shape(), before);
    assert.deepEqual(errors, []);
  });
});
