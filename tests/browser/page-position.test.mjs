// Reading position, the fading scroll bars with the window's own scroll bar, and the
// word counter, in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { launchBrowser, startViewer, WAIT_MS, pauseClock } from './harness.mjs';

const filler = (n) => Array.from({ length: n }, (_, i) => `Line ${i} of filler text that takes some room.`).join('\n\n');
const CONFIG = { language: 'en' };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A tall picture that the page only knows the size of once it has loaded.
const TALL_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="3000"><rect width="400" height="3000" fill="#ccc"/></svg>';

let browser, long, short;
before(async () => {
  browser = await launchBrowser();
  [long, short] = await Promise.all([
    startViewer({ markdown: `# Top\n\n${filler(120)}\n\n## Target\n\n${filler(40)}\n`, config: CONFIG }),
    startViewer({ markdown: '# Short\n\nOne line.\n', config: CONFIG }),
  ]);
});
after(async () => {
  await browser?.close();
  for (const v of [long, short]) await v?.stop();
});

// Opens the page in a fresh profile; records the bodies of POST /_position and
// /_ui/settings. `storage` seeds local storage, `session` session storage;
// `clock` stops the page's clock once it has loaded.
async function open(viewer, { storage = {}, session = {}, config = CONFIG, width = 1000, height = 700, context: given, hold, clock = false } = {}) {
  viewer.writeConfig(config);
  const context = given ?? await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(({ storage, session }) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  }, { storage, session });
  if (hold) await context.route(hold.match, hold.handler);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  const reports = [];
  const patches = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() !== 'POST') return;
    if (path === '/_position') reports.push({ ...JSON.parse(r.postData()), token: r.headers()['x-quorel-token'] ?? null });
    if (path === '/_ui/settings') patches.push(JSON.parse(r.postData()));
  });
  if (clock) await page.clock.install();
  await page.goto(viewer.url);
  await page.waitForLoadState('load');
  if (clock) {
    await pauseClock(page);
    await page.clock.runFor(20); // lets the page's start-up timers run
  }
  return { page, context, errors, reports, patches };
}

const storedPosition = async (viewer) => (await fetch(`${viewer.url}_position`)).json();
const libraryFile = (viewer) => join(dirname(viewer.configPath), 'library.json');
const scrollY = (page) => page.evaluate(() => window.scrollY);
const scrollable = (page) => page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
async function waitFor(what, fn, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

// ---- reading position ----

test('a scrolled place is reported with the page\'s own path and comes back after a reload', async () => {
  const { page, context, errors, reports } = await open(long);
  await page.evaluate(() => window.scrollTo(0, 1500));
  await waitFor('a report', () => reports.length > 0);
  const max = await scrollable(page);
  assert.deepEqual(reports[0], { y: 1500, ratio: 1500 / max, flush: false, path: long.doc, token: long.token });
  await waitFor('the stored place', async () => (await storedPosition(long))?.y === 1500);

  // leaving the page reports at once, flushed, without waiting for the timer: the
  // report goes straight into library.json (the browser does not tell of requests
  // sent by a page on its way out, so the file is the witness)
  await Promise.all([
    page.waitForEvent('load'),
    page.evaluate(() => { window.scrollTo(0, 2100); window.location.reload(); }),
  ]);
  // (read before the new page's own timer could report anything)
  const stored = JSON.parse(readFileSync(libraryFile(long), 'utf8')).positions[long.doc];
  assert.equal(stored.y, 2100);
  await waitFor('the restored place', async () => (await scrollY(page)) === 2100);
  assert.equal(await page.evaluate(() => history.scrollRestoration), 'manual');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a new start of the program restores the place kept in library.json', async () => {
  const first = await startViewer({ markdown: `# Doc\n\n${filler(150)}\n`, config: CONFIG });
  let entry;
  try {
    const { page, context } = await open(first);
    const max = await scrollable(page);
    await page.evaluate((y) => window.scrollTo(0, y), Math.round(max * 0.5));
    await page.goto('about:blank');
    entry = await waitFor('the written place', () => {
      if (!existsSync(libraryFile(first))) return null;
      return JSON.parse(readFileSync(libraryFile(first), 'utf8')).positions?.[first.doc] ?? null;
    });
    await context.close();
  } finally {
    await first.stop();
  }
  assert.ok(Math.abs(entry.ratio - 0.5) < 0.01, JSON.stringify(entry));
  // the second run has its own folders: its library.json carries the same record for its document
  const second = await startViewer({ markdown: `# Doc\n\n${filler(150)}\n`, config: CONFIG });
  try {
    writeFileSync(libraryFile(second), JSON.stringify({ version: 1, history: [], favorites: [], positions: { [second.doc]: entry } }));
    const { page, context } = await open(second);
    await waitFor('the restored place', async () => (await scrollY(page)) === entry.y);
    await context.close();
  } finally {
    await second.stop();
  }
});

test('a page whose pictures load late ends at the stored fraction of its final height', async () => {
  const viewer = await startViewer({ markdown: `# Pictures\n\n${filler(30)}\n\n![tall](tall.svg)\n\n${filler(30)}\n`, config: CONFIG });
  try {
    writeFileSync(join(dirname(viewer.doc), 'tall.svg'), TALL_SVG);
    await viewer.post('/_position', { path: viewer.doc, y: 900, ratio: 0.4 });
    const hold = { match: (u) => u.pathname === '/_img', handler: async (route) => { await pause(700); await route.continue(); } };
    const { page, context, errors } = await open(viewer, { hold });
    const max = await scrollable(page);
    assert.ok(max > 3000, `the picture counts: ${max}`);
    await waitFor('the place by ratio', async () => (await scrollY(page)) === Math.round(0.4 * max));
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('an anchor pending from a link wins over the stored place', async () => {
  await long.post('/_position', { path: long.doc, y: 300, ratio: 0.05 });
  const { page, context } = await open(long, { session: { __md_pending_anchor: 'target' } });
  await waitFor('the anchor at the top', () => page.evaluate(() => Math.abs(document.getElementById('target').getBoundingClientRect().top - 24) <= 1));
  await pause(300);
  assert.ok(Math.abs(await page.evaluate(() => document.getElementById('target').getBoundingClientRect().top) - 24) <= 1);
  // leaving reports the place: it lands before the next test sets its own
  const y = await scrollY(page);
  await page.goto('about:blank');
  await waitFor('the place reported on leaving', async () => (await storedPosition(long))?.y === y);
  await context.close();
});

test('a page left before its place came back does not overwrite the place', async () => {
  await long.post('/_position', { path: long.doc, y: 1234, ratio: 0.2, flush: true });
  let held = 0;
  const hold = {
    match: (u) => u.pathname === '/_position',
    handler: (route) => { if (route.request().method() === 'GET') { held++; return; } return route.continue(); },
  };
  const { page, context, reports } = await open(long, { hold });
  await waitFor('the held request', () => held > 0);
  await page.goto('about:blank');
  await pause(300);
  assert.deepEqual(reports, []);
  assert.deepEqual(await storedPosition(long), { y: 1234, ratio: 0.2 });
  await context.close();
});

test('a reader who acts before the stored place arrives keeps the page where they put it', async () => {
  await long.post('/_position', { path: long.doc, y: 1234, ratio: 0.2, flush: true });
  for (const act of ['key', 'wheel']) {
    let release, asked;
    const held = new Promise((r) => { release = r; });
    const lookup = new Promise((r) => { asked = r; });
    const hold = {
      match: (u) => u.pathname === '/_position',
      handler: async (route) => {
        if (route.request().method() !== 'GET') return route.continue();
        asked();
        await held;
        return route.continue();
      },
    };
    const { page, context } = await open(long, { hold });
    await lookup;
    if (act === 'key') await page.keyboard.press('End');
    else await page.mouse.wheel(0, 400);
    const y = act === 'key' ? await scrollable(page) : 400;
    await waitFor('the page moved by the reader', async () => await scrollY(page) === y);
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/_position' && r.request().method() === 'GET');
    release();
    await answered;
    // the answer's promise chain has run once a task queued after it has
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    await page.waitForLoadState('load');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await scrollY(page), y, act);
    await context.close();
  }
});

test('a document never reported stays at the top and a failed lookup does nothing', async () => {
  assert.equal(await storedPosition(short), null);
  const { page, context, errors } = await open(short);
  await pause(200);
  assert.equal(await scrollY(page), 0);
  await context.close();
  const failing = { match: (u) => u.pathname === '/_position', handler: (route) => route.abort() };
  const again = await open(long, { hold: failing });
  await pause(200);
  assert.equal(await scrollY(again.page), 0);
  assert.deepEqual([...errors, ...again.errors], []);
  await again.context.close();
});

// ---- scroll bars ----

// Records every text of the thumb rule, with its time.
const RULE_RECORDER = () => {
  window.__rules = [];
  const hook = () => {
    const el = document.getElementById('__md_sb_dyn');
    if (!el) return false;
    new MutationObserver(() => window.__rules.push({ t: performance.now(), text: el.textContent }))
      .observe(el, { childList: true, characterData: true, subtree: true });
    return true;
  };
  // (the timer functions of this moment: a page clock installed later replaces them)
  const [set, clear] = [setInterval, clearInterval];
  const iv = set(() => { if (hook()) clear(iv); }, 5);
};
// The stored place stays out of the way of these tests.
const NO_PLACE = {
  match: (u) => u.pathname === '/_position',
  handler: (route) => (route.request().method() === 'GET'
    ? route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }) : route.continue()),
};
const rules = (page) => page.evaluate(() => window.__rules.map((r) => r.text));

test('thumbs show on a scroll and fade out in eight steps two seconds later', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(RULE_RECORDER);
  const { page, errors } = await open(long, { context, hold: NO_PLACE, clock: true });
  await page.evaluate(() => { window.__rules.length = 0; window.scrollBy(0, 200); });
  await page.waitForFunction(() => window.__rules.length > 0);
  assert.equal((await rules(page))[0], '::-webkit-scrollbar-thumb { background: var(--md-scrollbar-thumb); }');
  // scrolling inside an element counts too (captured): the hide timer restarts
  await page.clock.runFor(1500);
  await page.evaluate(() => new Promise((resolve) => {
    const box = document.createElement('div');
    box.id = 'box';
    // fixed: the box moves nothing, so the window itself does not scroll
    box.style.cssText = 'position:fixed;top:0;left:0;width:200px;height:50px;overflow:auto';
    box.innerHTML = '<div style="height:500px">x</div>';
    document.body.insertBefore(box, document.body.firstChild);
    box.addEventListener('scroll', resolve, { once: true });
    box.scrollTop = 100;
  }));
  await page.clock.runFor(1000);
  assert.equal((await rules(page)).length, 1, 'still shown 2.5 s after the first scroll');
  await page.clock.runFor(3000);
  await page.waitForFunction(() => window.__rules.length >= 9);
  const all = await page.evaluate(() => window.__rules);
  const fade = all.slice(1).map((r) => r.text);
  assert.deepEqual(fade, [
    ...[7, 6, 5, 4, 3, 2, 1].map((k) => `::-webkit-scrollbar-thumb { background: rgba(0, 0, 0, ${(0.18 * k / 8).toFixed(3)}); }`),
    '',
  ]);
  const span = all[all.length - 1].t - all[1].t;
  assert.ok(span > 400 && span < 900, `fade lasted ${span} ms`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the pointer over the outline panel keeps the thumbs; leaving it lets them fade', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(RULE_RECORDER);
  const { page } = await open(long, { context, hold: NO_PLACE, clock: true });
  await page.waitForSelector('#__md_toc_panel');
  await page.mouse.move(600, 400);
  await page.evaluate(() => { window.__rules.length = 0; });
  const box = await page.locator('#__md_toc_panel').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 80);
  await page.waitForFunction(() => window.__rules.length > 0);
  await page.evaluate(() => new Promise((resolve) => { addEventListener('scroll', resolve, { once: true }); window.scrollBy(0, 100); }));
  await page.clock.runFor(2600);
  assert.deepEqual(await rules(page), ['::-webkit-scrollbar-thumb { background: var(--md-scrollbar-thumb); }']);
  await page.mouse.move(600, 400);
  await page.clock.runFor(1500);
  assert.equal((await rules(page)).length, 1, 'the hide delay starts on leaving');
  await page.clock.runFor(1200);
  await page.waitForFunction(() => window.__rules.length >= 9 && window.__rules[window.__rules.length - 1].text === '');
  await context.close();
});

test('while the user types nothing changes; the thumbs catch up within a quarter second of the pause', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(RULE_RECORDER);
  const { page } = await open(long, { context, hold: NO_PLACE, clock: true });
  await page.waitForSelector('#__md_toc_inner', { state: 'attached' });
  await page.evaluate(() => {
    const ta = document.createElement('textarea');
    ta.id = 'ed';
    ta.style.cssText = 'position:fixed;top:100px;left:400px;width:300px;height:60px';
    document.body.appendChild(ta);
    // the module's own writes: its style elements and the outline's overflow
    window.__domWrites = 0;
    const count = (list) => { window.__domWrites += list.length; };
    new MutationObserver(count).observe(document.head, { childList: true, characterData: true, subtree: true });
    new MutationObserver(count).observe(document.getElementById('__md_toc_inner'), { attributes: true, attributeFilter: ['style'] });
    window.__rules.length = 0;
  });
  await page.focus('#ed');
  // type and scroll together for two seconds of the page's time
  for (let i = 0; i < 20; i++) {
    await page.keyboard.type('ab ');
    await page.evaluate(() => new Promise((resolve) => { addEventListener('scroll', resolve, { once: true }); window.scrollBy(0, 30); }));
    await page.clock.runFor(100);
  }
  assert.equal(await page.evaluate(() => window.__domWrites), 0, 'no page change while typing');
  assert.equal(await page.evaluate(() => document.getElementById('ed').value.length) > 0, true);
  // the last key was 100 ms ago; the thumbs wait for 1.2 s without one and a poll
  await page.clock.runFor(800);
  assert.equal((await rules(page)).length, 0, 'still waiting 0.9 s after the last key');
  await page.clock.runFor(900);
  assert.ok((await rules(page)).length > 0, 'caught up within 1.8 s of the last key');
  assert.equal((await rules(page))[0], '::-webkit-scrollbar-thumb { background: var(--md-scrollbar-thumb); }');
  await context.close();
});

test('with the custom title bar the window draws its own scroll bar below it', async () => {
  const { page, context, errors } = await open(long, { width: 1000, height: 700, clock: true });
  assert.equal(await page.locator('#__md_vsb').count(), 0, 'no own bar without a title bar');
  await page.evaluate(() => document.documentElement.style.setProperty('--md-titlebar-h', '32px'));
  await page.waitForSelector('#__md_vsb', { state: 'attached' });
  const look = await page.evaluate(() => {
    const track = document.getElementById('__md_vsb');
    const thumb = document.getElementById('__md_vsb_thumb');
    const r = track.getBoundingClientRect();
    const cs = getComputedStyle(track);
    return {
      top: r.top, bottom: r.bottom, right: r.right, width: r.width, z: cs.zIndex, pointer: cs.pointerEvents,
      thumbPointer: getComputedStyle(thumb).pointerEvents, radius: getComputedStyle(thumb).borderTopLeftRadius,
      nativeBar: window.innerWidth - document.documentElement.clientWidth,
      thumbHeight: thumb.getBoundingClientRect().height,
      expected: Math.max(24, Math.round(r.height * window.innerHeight / document.documentElement.scrollHeight)),
      on: thumb.classList.contains('__md_vsb_on'),
    };
  });
  assert.deepEqual({ ...look, thumbHeight: undefined, expected: undefined }, {
    top: 32, bottom: 700, right: 1000, width: 7, z: '999996', pointer: 'none', thumbPointer: 'auto', radius: '4px',
    nativeBar: 0, thumbHeight: undefined, expected: undefined, on: false,
  });
  assert.equal(look.thumbHeight, look.expected);

  // a scroll shows the thumb at the matching place; two seconds later it goes
  const geo = await page.evaluate(async () => {
    await new Promise((resolve) => {
      addEventListener('scroll', resolve, { once: true });
      window.scrollTo(0, (document.documentElement.scrollHeight - innerHeight) / 2);
    });
    const thumb = document.getElementById('__md_vsb_thumb');
    const track = document.getElementById('__md_vsb').getBoundingClientRect();
    const t = thumb.getBoundingClientRect();
    return { on: thumb.classList.contains('__md_vsb_on'), offset: t.top - track.top, free: track.height - t.height };
  });
  assert.equal(geo.on, true);
  assert.ok(Math.abs(geo.offset - geo.free / 2) <= 1, JSON.stringify(geo));
  await page.clock.runFor(2100);
  await page.waitForFunction(() => !document.getElementById('__md_vsb_thumb').classList.contains('__md_vsb_on'));

  // dragging the thumb by 100 px scrolls by 100 x scrollable / (track - thumb)
  const before = await page.evaluate(() => {
    const t = document.getElementById('__md_vsb_thumb').getBoundingClientRect();
    const track = document.getElementById('__md_vsb').getBoundingClientRect();
    return { x: t.left + 3, y: t.top + t.height / 2, scroll: window.scrollY, per: (document.documentElement.scrollHeight - innerHeight) / (track.height - t.height) };
  });
  await page.mouse.move(before.x, before.y);
  await page.mouse.down();
  await page.mouse.move(before.x, before.y + 100, { steps: 5 });
  assert.ok(Math.abs(await scrollY(page) - (before.scroll + 100 * before.per)) <= 2);
  await page.clock.runFor(2300);
  assert.equal(await page.evaluate(() => document.getElementById('__md_vsb_thumb').classList.contains('__md_vsb_on')), true, 'kept while dragged');
  await page.mouse.up();
  await page.clock.runFor(1500);
  assert.equal(await page.evaluate(() => document.getElementById('__md_vsb_thumb').classList.contains('__md_vsb_on')), true, 'two more seconds after the release');
  await page.clock.runFor(600);
  await page.waitForFunction(() => !document.getElementById('__md_vsb_thumb').classList.contains('__md_vsb_on'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a document that fits the window hides the own scroll bar; so does print', async () => {
  const { page, context } = await open(short, { width: 1000, height: 2400 });
  await page.evaluate(() => document.documentElement.style.setProperty('--md-titlebar-h', '32px'));
  await page.waitForSelector('#__md_vsb', { state: 'attached' });
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__md_vsb')).visibility), 'hidden');
  // the body growing brings it back
  await page.evaluate(() => { const d = document.createElement('div'); d.style.height = '6000px'; document.body.insertBefore(d, document.body.firstChild); });
  await page.waitForFunction(() => getComputedStyle(document.getElementById('__md_vsb')).visibility === 'visible');
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('__md_vsb')).display), 'none');
  await context.close();
});

// ---- word count ----

const WORD_CASES = [
  ['四个汉字 well-known, don\'t', 6],
  ['Markdown三个字', 4],
  ['rock\u2019n\u2019roll and \'quoted\' words', 4],
  ['3.14 or 2,000', 5],
  ['ひらがなカタカナ', 8],
  ['한국어 텍스트', 6],
  ['nai\u0308ve cafe\u0301', 2],
  ['Привет, мир', 2],
  ['a - b -- c', 3],
  ['— … !!! ()', 0],
  ['表\uF900 𠀀x', 3],
];

test('word counts of Chinese and English text, by selection', async () => {
  const md = WORD_CASES.map(([text]) => text).join('\n\n') + '\n';
  const viewer = await startViewer({ markdown: md, config: { ...CONFIG, ui: { wordcount_enabled: true } } });
  try {
    const { page, context, errors } = await open(viewer, { config: { ...CONFIG, ui: { wordcount_enabled: true } } });
    await page.waitForSelector('#__md_wordcount');
    const got = [];
    for (let i = 0; i < WORD_CASES.length; i++) {
      // the count follows the selection on its selectionchange event
      const text = await page.evaluate((i) => new Promise((resolve) => {
        const sel = getSelection();
        sel.removeAllRanges();
        const r = document.createRange();
        r.selectNodeContents(document.querySelectorAll('body > p')[i]);
        const counter = document.getElementById('__md_wordcount');
        const changed = () => {
          if (counter.getAttribute('data-mode') !== 'sel') return;
          document.removeEventListener('selectionchange', changed);
          resolve(counter.textContent);
        };
        document.addEventListener('selectionchange', changed);
        sel.addRange(r);
      }), i);
      got.push([WORD_CASES[i][0], text]);
    }
    assert.deepEqual(got, WORD_CASES.map(([t, n]) => [t, `${n} words selected`]));
    assert.equal(await page.evaluate(() => document.getElementById('__md_wordcount').getAttribute('data-mode')), 'sel');
    // the document's count is the cases added up; a blank selection counts the document
    const total = WORD_CASES.reduce((s, [, n]) => s + n, 0);
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.waitForFunction((t) => document.getElementById('__md_wordcount').textContent === `${t} words`, total);
    assert.equal(await page.evaluate(() => document.getElementById('__md_wordcount').getAttribute('data-mode')), 'doc');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('the document count skips furniture and hidden parts, splits blocks and follows changes', async () => {
  const words = Array.from({ length: 12345 }, () => 'w').join(' ');
  const viewer = await startViewer({ markdown: `${words}\n\n\`\`\`\ncode counts\n\`\`\`\n`, config: CONFIG });
  try {
    const { page, context } = await open(viewer, { storage: { 'quorel-wordcount': '1' } });
    const count = () => page.evaluate(() => document.getElementById('__md_wordcount')?.textContent ?? null);
    await waitFor('the count', async () => (await count()) === '12,347 words');
    const look = await page.evaluate(() => {
      const c = document.getElementById('__md_wordcount');
      const cs = getComputedStyle(c);
      return { position: cs.position, z: cs.zIndex, pointer: cs.pointerEvents, inBody: c.parentNode === document.body };
    });
    assert.deepEqual(look, { position: 'fixed', z: '999990', pointer: 'none', inBody: true });
    // list items without blanks between them are separate words; hidden text and furniture count nothing
    await page.evaluate(() => {
      const ul = document.createElement('ul');
      ul.innerHTML = '<li>alpha</li><li>beta</li>';
      document.body.insertBefore(ul, document.body.firstChild);
      const hidden = document.createElement('p');
      hidden.hidden = true;
      hidden.textContent = 'not counted at all';
      document.body.insertBefore(hidden, document.body.firstChild);
      const none = document.createElement('p');
      none.style.display = 'none';
      none.textContent = 'nor this';
      document.body.insertBefore(none, document.body.firstChild);
      const ui = document.createElement('div');
      ui.id = '__md_test_panel';
      ui.textContent = 'panel words';
      document.body.appendChild(ui);
    });
    await waitFor('the new count', async () => (await count()) === '12,349 words');
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('the counter is off by default and its setter stores, persists and reaches the preview frame', async () => {
  const { page, context, patches } = await open(short);
  assert.equal(await page.locator('#__md_wordcount').count(), 0);
  assert.equal(await page.evaluate(() => window.__mdWordcountEnabled()), false);
  // a stand-in for the dual-pane editor's preview frame
  await page.evaluate(() => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    f.addEventListener('load', resolve);
    document.body.appendChild(f);
  }));
  const frame = page.frameLocator('#md-edit-preview-frame');
  assert.equal(await frame.locator('#__md_wordcount').count(), 0);
  await page.evaluate(() => window.__mdSetWordcountEnabled(true));
  assert.equal(await page.evaluate(() => window.__mdWordcountEnabled()), true);
  assert.equal(await frame.locator('#__md_wordcount').textContent(), '3 words');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-wordcount')), '1');
  await waitFor('the settings file', async () => viewerConfig(short)?.ui?.wordcount_enabled === true);
  assert.deepEqual(patches, [{ wordcount_enabled: true }]);
  await page.evaluate(() => window.__mdSetWordcountEnabled(false));
  assert.equal(await page.locator('#__md_wordcount').count(), 0);
  assert.equal(await frame.locator('#__md_wordcount').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-wordcount')), '0');
  assert.deepEqual(patches, [{ wordcount_enabled: true }, { wordcount_enabled: false }]);
  await context.close();
});

function viewerConfig(viewer) {
  try { return viewer.readConfig(); } catch { return null; }
}

test('in Chinese the counter uses the Chinese texts', async () => {
  const config = { language: 'zh-CN', ui: { wordcount_enabled: true } };
  const viewer = await startViewer({ markdown: '四个汉字 well-known, don\'t\n', config });
  try {
    const { page, context } = await open(viewer, { config });
    await page.waitForFunction(() => document.getElementById('__md_wordcount')?.textContent === '6 字');
    await page.evaluate(() => {
      const r = document.createRange();
      r.selectNodeContents(document.querySelector('p'));
      getSelection().addRange(r);
    });
    await page.waitForFunction(() => document.getElementById('__md_wordcount').textContent === '已选 6 字');
    await context.close();
  } finally {
    await viewer.stop();
  }
});
