// The table-of-contents panel (outline, tabs, width, show and hide) and its library tabs
// (history, favourites, folder view), in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { join, dirname, basename } from 'node:path';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { exportPage, openExported } from './exported-page.mjs';

const filler = (n) => Array.from({ length: n }, (_, i) => `Line ${i} of filler text that takes some room.`).join('\n\n');

const OUTLINE = [
  '### Lead', filler(3),
  '# One', filler(3),
  '## One A', filler(3),
  '### One A i', filler(3),
  '## One B', filler(3),
  '# Two', filler(3),
  '### Two deep', filler(30),
  '',
].join('\n\n');

const CONFIG = { language: 'en' };

let browser, outline, single, library, files;
before(async () => {
  browser = await launchBrowser();
  [outline, single, library, files] = await Promise.all([
    startViewer({ markdown: OUTLINE, config: CONFIG }),
    startViewer({ markdown: '# Only heading\n\ntext\n', config: CONFIG }),
    startViewer({ markdown: '# Library\n', config: CONFIG, env: { TZ: 'UTC' } }),
    startViewer({ markdown: '# Files\n', config: CONFIG }),
  ]);
});
after(async () => {
  await browser?.close();
  for (const v of [outline, single, library, files]) await v?.stop();
});

// Opens the page in a fresh profile whose local storage starts with `storage`; records the
// settings patches the page sends and, with `ipc`, the page messages.
async function open(viewer, { storage = {}, ipc = false, width = 1200, height = 800, path = '', config = CONFIG } = {}) {
  viewer.writeConfig(config);
  const context = await browser.newContext({ viewport: { width, height }, timezoneId: 'UTC' });
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  if (ipc) await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  const posted = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/_ui/settings') posted.push(JSON.parse(r.postData())); });
  await page.goto(viewer.url + path);
  if (!path.includes('edit-preview')) await page.waitForSelector('#__md_toc_panel');
  return { page, context, errors, posted };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function settled(posted, count) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && posted.length < count;) await pause(20);
  await pause(150);
  return posted;
}

// The lists of the outline have slid open or shut.
const slid = (page) => page.waitForFunction(() => !document.querySelector('#__md_toc_panel .__md_toc_slide'));
// The outline rows: text, indent, arrow, whether shown and the parent row's text.
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#__md_toc_view_toc .__md_toc_row')].map((r) => {
  const parentLi = r.parentElement.parentElement.closest('li');
  const link = r.querySelector('.__md_toc_link');
  return {
    text: link.textContent,
    pad: link.style.paddingLeft,
    arrow: r.querySelector('.__md_toc_arrow').textContent,
    shown: r.getClientRects().length > 0,
    parent: parentLi ? parentLi.querySelector('.__md_toc_link').textContent : null,
    idMatches: document.getElementById(r.getAttribute('data-md-toc-id'))?.textContent === link.textContent,
    current: link.classList.contains('__md_toc_cur'),
  };
}));
const rowOf = (page, text) => page.locator('#__md_toc_view_toc .__md_toc_row', { hasText: new RegExp(`^[▾▸]?${text}$`) });
const heading = (page, text) => page.evaluate((t) => {
  const h = [...document.querySelectorAll('h1,h2,h3')].find((e) => e.textContent === t);
  return Math.round(h.getBoundingClientRect().top);
}, text);
const scrollHeadingTo = (page, text, top) => page.evaluate(({ t, top }) => {
  const h = [...document.querySelectorAll('h1,h2,h3')].find((e) => e.textContent === t);
  window.scrollBy(0, h.getBoundingClientRect().top - top);
}, { t: text, top });

test('the outline is a tree of the headings: an h3 before the first h1 is a root, an h3 after an h1 its child', async () => {
  const { page, context, errors } = await open(outline);
  assert.deepEqual((await rows(page)).map(({ text, pad, arrow, parent, idMatches }) => ({ text, pad, arrow, parent, idMatches })), [
    { text: 'Lead', pad: '6px', arrow: '', parent: null, idMatches: true },
    { text: 'One', pad: '6px', arrow: '▾', parent: null, idMatches: true },
    { text: 'One A', pad: '18px', arrow: '▾', parent: 'One', idMatches: true },
    { text: 'One A i', pad: '30px', arrow: '', parent: 'One A', idMatches: true },
    { text: 'One B', pad: '18px', arrow: '', parent: 'One', idMatches: true },
    { text: 'Two', pad: '6px', arrow: '▾', parent: null, idMatches: true },
    { text: 'Two deep', pad: '18px', arrow: '', parent: 'Two', idMatches: true },
  ]);
  const look = await page.evaluate(() => {
    const p = document.getElementById('__md_toc_panel');
    const cs = getComputedStyle(p);
    const font = (t) => {
      const l = [...p.querySelectorAll('.__md_toc_link')].find((a) => a.textContent === t);
      const s = getComputedStyle(l);
      return `${s.fontSize} ${s.fontWeight}`;
    };
    return {
      width: p.getBoundingClientRect().width, zIndex: cs.zIndex, select: cs.userSelect,
      bodyPad: getComputedStyle(document.body).paddingLeft,
      tabs: [...p.querySelectorAll('.__md_toc_tab')].map((t) => t.textContent),
      active: p.querySelector('.__md_toc_tab_active').textContent,
      fonts: [font('One'), font('One A'), font('One A i')],
      toggle: document.getElementById('__md_toc_toggle').textContent,
      toggleLeft: document.getElementById('__md_toc_toggle').getBoundingClientRect().left,
    };
  });
  assert.deepEqual(look, {
    width: 260, zIndex: '999997', select: 'none', bodyPad: '280px',
    tabs: ['Contents', 'History', 'Favorites', 'Files'], active: 'Contents',
    fonts: ['14px 700', '13px 600', '12px 400'], toggle: '‹', toggleLeft: 258,
  });
  // the whole panel scales with the outline font scale
  await page.evaluate(() => document.documentElement.style.setProperty('--md-toc-fs-scale', '1.5'));
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.__md_toc_l1')).fontSize), '21px');
  assert.deepEqual(errors, []);
  await context.close();
});

test('headings without an id get one; a click on a row scrolls the heading below the top', async () => {
  const md = '# !!!\n\ntext\n\n## Second\n\n' + filler(40) + '\n';
  const viewer = await startViewer({ markdown: md, config: CONFIG });
  try {
    const { page, context } = await open(viewer);
    assert.equal(await page.evaluate(() => document.querySelector('h1').id), '__toc_h_0');
    await rowOf(page, 'Second').locator('a').click();
    await page.waitForFunction(() => Math.abs(document.querySelector('h2').getBoundingClientRect().top - 64) <= 1);
    assert.equal(new URL(page.url()).hash, '');
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('one heading shows the empty text in the contents tab; the other tabs still work', async () => {
  const { page, context } = await open(single);
  assert.equal(await page.textContent('#__md_toc_view_toc'), 'No outline');
  await page.click('.__md_toc_tab[data-md-tab="history"]');
  await page.waitForSelector('#__md_toc_view_history .__md_frow');
  assert.equal(await page.textContent('#__md_toc_view_history .__md_shead'), 'This session');
  await context.close();
});

test('the enabled tabs follow the settings; a stored tab that is off gives the contents tab', async () => {
  const config = { language: 'en', ui: { history_enabled: false, files_enabled: false } };
  const { page, context, posted } = await open(outline, { config, storage: { 'quorel-toc-tab': 'files' } });
  assert.deepEqual(await page.$$eval('.__md_toc_tab', (t) => t.map((e) => e.getAttribute('data-md-tab'))), ['toc', 'fav']);
  assert.equal(await page.textContent('.__md_toc_tab_active'), 'Contents');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-toc-tab')), 'files', 'the start-up selection stores nothing');
  assert.equal(await page.evaluate(() => typeof window.__mdOpenFavorites), 'function');
  await page.click('.__md_toc_tab[data-md-tab="fav"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-toc-tab')), 'fav');
  await page.click('.__md_toc_tab[data-md-tab="fav"]');
  assert.deepEqual(await settled(posted, 1), [{ toc_tab: 'fav' }]);
  await context.close();

  const off = await open(outline, { config: { language: 'en', ui: { favorites_enabled: false } }, storage: { 'quorel-toc-tab': 'history' } });
  assert.equal(await off.page.evaluate(() => typeof window.__mdOpenFavorites), 'undefined');
  assert.equal(await off.page.textContent('.__md_toc_tab_active'), 'History');
  assert.deepEqual(await settled(off.posted, 0), [], 'the start-up tab is not written back');
  await off.context.close();
});

test('collapsing slides the list shut, the state is stored per document and comes back on reload', async () => {
  const { page, context } = await open(outline);
  // the heights the sliding list is given, however soon its slide ends
  await page.evaluate(() => {
    window.__slideHeights = [];
    const note = () => {
      const l = document.querySelector('[data-md-toc-id] + ul.__md_toc_slide');
      if (l) window.__slideHeights.push(l.style.height);
    };
    new MutationObserver(note).observe(document.getElementById('__md_toc_panel'),
      { subtree: true, attributes: true, attributeFilter: ['class', 'style'] });
  });
  await rowOf(page, 'One').locator('.__md_toc_arrow').click();
  await page.waitForFunction(() => window.__slideHeights.length > 0);
  assert.equal(await page.evaluate(() => window.__slideHeights.at(-1)), '0px');
  await page.waitForFunction(() => !document.querySelector('.__md_toc_slide'));
  let r = await rows(page);
  assert.deepEqual(r.filter((x) => x.shown).map((x) => x.text), ['Lead', 'One', 'Two', 'Two deep']);
  assert.equal(r[1].arrow, '▸');
  const key = `quorel-toc-collapsed:${outline.doc}`;
  const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
  assert.equal(stored.length, 1);

  await page.reload();
  await page.waitForSelector('#__md_toc_panel');
  await page.waitForFunction(() => [...document.querySelectorAll('.__md_toc_arrow')].some((a) => a.textContent === '▸'));
  r = await rows(page);
  assert.deepEqual(r.filter((x) => x.shown).map((x) => x.text), ['Lead', 'One', 'Two', 'Two deep']);

  // another document (the server names another path) starts fully expanded
  await page.route('**/_mdlink/current', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ current_path: '/elsewhere/other.md' }) }));
  await page.reload();
  await page.waitForSelector('#__md_toc_panel');
  await pause(300);
  assert.equal((await rows(page)).every((x) => x.shown), true);
  await context.close();
});

test('collapsing during an expansion ends the expansion first and then collapses with a slide', async () => {
  const { page, context } = await open(outline);
  const arrow = rowOf(page, 'One').locator('.__md_toc_arrow');
  await arrow.click();
  await page.waitForFunction(() => !document.querySelector('.__md_toc_slide'));
  const seen = await page.evaluate(() => {
    const arrowEl = [...document.querySelectorAll('.__md_toc_row')].find((r) => r.textContent === '▸One').querySelector('.__md_toc_arrow');
    const list = arrowEl.closest('li').querySelector('ul');
    arrowEl.click();                      // expand: starts at 0
    const opening = list.style.height;
    const full = list.scrollHeight;
    arrowEl.click();                      // collapse at once: starts from the full height
    return { opening, full, closing: list.style.height, sliding: list.classList.contains('__md_toc_slide') };
  });
  assert.equal(seen.opening, `${seen.full}px`);
  assert.equal(seen.closing, '0px');
  assert.equal(seen.sliding, true);
  await page.waitForFunction(() => !document.querySelector('.__md_toc_slide'));
  assert.deepEqual((await rows(page)).filter((x) => x.shown).map((x) => x.text), ['Lead', 'One', 'Two', 'Two deep']);
  await context.close();
});

test('the current heading follows the scroll and is never one inside a collapsed subtree', async () => {
  const { page, context } = await open(outline, { height: 600 });
  const current = async () => (await rows(page)).filter((x) => x.current).map((x) => x.text);
  await scrollHeadingTo(page, 'One A i', 50);
  await page.waitForFunction(() => document.querySelector('.__md_toc_cur')?.textContent === 'One A i');
  assert.deepEqual(await current(), ['One A i']);
  await rowOf(page, 'One A').locator('.__md_toc_arrow').click();
  assert.deepEqual(await current(), ['One A']);
  await scrollHeadingTo(page, 'Two', 119);
  await page.waitForFunction(() => document.querySelector('.__md_toc_cur')?.textContent === 'Two');
  await scrollHeadingTo(page, 'Two', 125);
  await page.waitForFunction(() => document.querySelector('.__md_toc_cur')?.textContent === 'One B');
  const colours = await page.evaluate(() => [...document.querySelectorAll('.__md_toc_link')].map((a) => getComputedStyle(a).color));
  assert.equal(new Set(colours).size, 2, 'the current link in the link colour, the others in the text colour');
  await context.close();
});

test('expand all and collapse all under an h1 appear after a second of hover and set the whole subtree', async () => {
  const { page, context } = await open(outline);
  const row = rowOf(page, 'One');
  const acts = row.locator('.__md_toc_h1acts');
  await row.hover();
  await pause(500);
  assert.equal(await acts.evaluate((e) => getComputedStyle(e).pointerEvents), 'none');
  await page.waitForFunction(() => document.querySelector('.__md_toc_h1acts_show'));
  assert.deepEqual(await row.locator('.__md_toc_h1act').evaluateAll((l) => l.map((e) => [e.getAttribute('aria-label'), e.getAttribute('title')])),
    [['Expand all', null], ['Collapse all', null]]);
  await row.locator('.__md_toc_h1act').nth(1).click();
  await slid(page);
  let r = await rows(page);
  assert.deepEqual(r.filter((x) => x.arrow).map((x) => `${x.text}${x.arrow}`), ['One▸', 'One A▸', 'Two▾']);
  assert.deepEqual(r.filter((x) => x.shown).map((x) => x.text), ['Lead', 'One', 'Two', 'Two deep']);
  assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `quorel-toc-collapsed:${outline.doc}`)).length, 2);
  await row.locator('.__md_toc_h1act').nth(0).click();
  await slid(page);
  r = await rows(page);
  assert.equal(r.every((x) => x.shown), true);
  assert.deepEqual(r.filter((x) => x.arrow).map((x) => x.arrow), ['▾', '▾', '▾']);
  // leaving the row hides the strip at once
  await page.mouse.move(900, 400);
  assert.equal(await acts.evaluate((e) => e.classList.contains('__md_toc_h1acts_show')), false);
  await context.close();
});

test('the article stands where the panel leaves it from the first layout: it does not move when the panel comes', async () => {
  const cases = [
    { storage: {}, pad: '280px' },
    { storage: { 'quorel-toc-width': '400' }, pad: '420px' },
    { storage: { 'quorel-toc-visible': '0' }, pad: '20px' },
  ];
  for (const c of cases) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 800 } });
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      // where the article stands before the page's own scripts run at the end of its parsing
      document.addEventListener('DOMContentLoaded', () => {
        window.__before = { left: document.querySelector('h1').getBoundingClientRect().left, panel: !!document.getElementById('__md_toc_panel') };
      });
    }, c.storage);
    const page = await context.newPage();
    await page.goto(outline.url);
    await page.waitForSelector('#__md_toc_panel');
    const s = await page.evaluate(() => ({
      before: window.__before, left: document.querySelector('h1').getBoundingClientRect().left,
      pad: getComputedStyle(document.body).paddingLeft, room: !!document.getElementById('__md_toc_room'),
    }));
    assert.equal(s.before.panel, false, JSON.stringify(c));
    assert.equal(s.left, s.before.left, `the article moved: ${JSON.stringify(c)}`);
    assert.equal(s.pad, c.pad);
    assert.equal(s.room, false, 'the panel holds the room itself once it is in');
    await context.close();
  }
});

test('the width handle stays within 120 to 500 px and writes the width at the end of the drag', async () => {
  const { page, context, posted } = await open(outline);
  const drag = async (dx) => {
    const box = await page.locator('.__md_toc_resizer').boundingBox();
    // near the top: the toggle lies over the handle's middle
    const x = box.x + box.width / 2, y = box.y + 20;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y);
    await page.mouse.move(x + dx, y);
    const during = await page.evaluate(() => document.body.style.cursor);
    await page.mouse.up();
    return during;
  };
  const state = () => page.evaluate(() => ({
    width: document.getElementById('__md_toc_panel').getBoundingClientRect().width,
    pad: document.body.style.paddingLeft,
    toggle: document.getElementById('__md_toc_toggle').style.left,
    stored: localStorage.getItem('quorel-toc-width'),
    transition: document.getElementById('__md_toc_panel').style.transition,
  }));
  assert.equal(await drag(-1000), 'col-resize');
  assert.deepEqual(await state(), { width: 120, pad: '140px', toggle: '118px', stored: '120', transition: '' });
  await drag(2000);
  assert.deepEqual(await state(), { width: 500, pad: '520px', toggle: '498px', stored: '500', transition: '' });
  await drag(-100);
  assert.equal((await state()).width, 400);
  assert.deepEqual(await settled(posted, 3), [{ toc_width: 120 }, { toc_width: 500 }, { toc_width: 400 }]);
  await context.close();

  for (const [stored, width] of [['abc', 260], ['300', 300], ['9999', 500]]) {
    const o = await open(outline, { storage: { 'quorel-toc-width': stored } });
    assert.equal(await o.page.evaluate(() => document.getElementById('__md_toc_panel').getBoundingClientRect().width), width, `stored ${stored}`);
    await o.context.close();
  }
});

test('hiding and showing slides the panel, keeps the reading position and writes the choice', async () => {
  const { page, context, posted } = await open(outline, { width: 700, height: 600 });
  await scrollHeadingTo(page, 'One B', 30);
  await page.waitForFunction(() => document.querySelector('.__md_toc_cur')?.textContent === 'One B');
  await page.click('#__md_toc_toggle');
  assert.ok(Math.abs((await heading(page, 'One B')) - 30) <= 1, 'the heading stays where it was');
  const hidden = await page.evaluate(() => ({
    transform: document.getElementById('__md_toc_panel').style.transform,
    pad: getComputedStyle(document.body).paddingLeft,
    toggle: document.getElementById('__md_toc_toggle').style.left,
    glyph: document.getElementById('__md_toc_toggle').textContent,
    stored: localStorage.getItem('quorel-toc-visible'),
  }));
  assert.deepEqual(hidden, { transform: 'translateX(-280px)', pad: '20px', toggle: '0px', glyph: '‹', stored: '0' });
  await page.waitForFunction(() => document.getElementById('__md_toc_toggle').textContent === '›');
  assert.equal(await page.getAttribute('#__md_toc_toggle', 'title'), 'Show panel');
  await page.click('#__md_toc_toggle');
  assert.ok(Math.abs((await heading(page, 'One B')) - 30) <= 1);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).paddingLeft), '280px');
  assert.deepEqual(await settled(posted, 2), [{ toc_visible: false }, { toc_visible: true }]);
  await context.close();
});

test('a stored hidden panel starts hidden without a slide and without a write', async () => {
  const { page, context, posted } = await open(outline, { storage: { 'quorel-toc-visible': '0' } });
  const s = await page.evaluate(() => ({
    right: document.getElementById('__md_toc_panel').getBoundingClientRect().right,
    transition: document.getElementById('__md_toc_panel').style.transition,
    glyph: document.getElementById('__md_toc_toggle').textContent,
  }));
  assert.deepEqual(s, { right: -20, transition: '', glyph: '›' });
  assert.deepEqual(await settled(posted, 0), []);
  await context.close();
});

test('the dual-pane preview frame has no panel and no toggle', async () => {
  const { page, context } = await open(outline, { path: '?edit-preview=1' });
  await page.waitForLoadState('load');
  await pause(200);
  assert.equal(await page.evaluate(() => !!document.getElementById('__md_toc_panel') || !!document.getElementById('__md_toc_toggle')), false);
  await context.close();
});

test('a re-process call rebuilds the outline and keeps the panel, its width and the collapse state', async () => {
  const { page, context } = await open(outline, { storage: { 'quorel-toc-width': '300' } });
  await rowOf(page, 'Two').locator('.__md_toc_arrow').click();
  await page.evaluate(() => {
    const h = document.createElement('h2');
    h.textContent = 'Added later';
    document.querySelector('h1').after(h);
    for (const f of window.__mdReprocess) f([h]);
  });
  const r = await rows(page);
  assert.deepEqual(r.map((x) => x.text), ['Lead', 'One', 'Added later', 'One A', 'One A i', 'One B', 'Two', 'Two deep']);
  assert.equal(r.find((x) => x.text === 'Two').arrow, '▸');
  assert.equal(await page.evaluate(() => document.getElementById('__md_toc_panel').getBoundingClientRect().width), 300);
  await context.close();
});

test('after an in-place switch the outline takes the new document\'s collapse state, not the old one\'s', async () => {
  const { page, context } = await open(outline);
  await rowOf(page, 'One').locator('.__md_toc_arrow').click();
  const mine = `quorel-toc-collapsed:${outline.doc}`;
  const before = await page.evaluate((k) => localStorage.getItem(k), mine);
  await page.evaluate(() => localStorage.setItem('quorel-toc-collapsed:/elsewhere/other.md', JSON.stringify([document.querySelectorAll('h1')[1].id])));
  await page.route('**/_mdlink/current', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ current_path: '/elsewhere/other.md' }) }));
  await page.evaluate(() => { for (const f of window.__mdReprocess) f([]); });
  await page.waitForFunction(() => [...document.querySelectorAll('.__md_toc_row')].find((r) => r.textContent.endsWith('Two'))?.querySelector('.__md_toc_arrow').textContent === '▸');
  assert.deepEqual((await rows(page)).filter((x) => x.arrow).map((x) => `${x.text}${x.arrow}`), ['One▾', 'One A▾', 'Two▸']);
  await rowOf(page, 'One A').locator('.__md_toc_arrow').click();
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), mine), before, 'the first document\'s state is left alone');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorel-toc-collapsed:/elsewhere/other.md'))).length, 2);
  await context.close();
});

test('a wheel turn over the outline scrolls the outline only, and the scrolled area fades at its top', async () => {
  const { page, context } = await open(outline, { height: 220 });
  const turn = (ctrlKey) => page.evaluate((ctrl) => {
    const inner = document.getElementById('__md_toc_inner');
    const e = new WheelEvent('wheel', { deltaY: 60, ctrlKey: ctrl, bubbles: true, cancelable: true });
    inner.querySelector('.__md_toc_link').dispatchEvent(e);
    return new Promise((r) => requestAnimationFrame(() => r({
      prevented: e.defaultPrevented, area: inner.scrollTop, page: window.scrollY,
      faded: inner.classList.contains('__md_toc_faded'),
    })));
  }, ctrlKey);
  const before = await page.evaluate(() => document.getElementById('__md_toc_inner').scrollTop);
  assert.equal(before, 0);
  // (the page may stand where an earlier visit left it)
  const pageBefore = await page.evaluate(() => window.scrollY);
  const s = await turn(false);
  assert.equal(s.prevented, true);
  assert.ok(s.area > 4, `the area scrolled: ${s.area}`);
  assert.equal(s.page, pageBefore);
  assert.equal(s.faded, true);
  // with Ctrl the page zoom takes the wheel and the area stays
  const z = await turn(true);
  assert.equal(z.area, s.area);
  await context.close();
});

// ---- library tabs ----

const libraryFile = (viewer) => join(dirname(viewer.configPath), 'library.json');
const writeLibrary = (viewer, data) => writeFileSync(libraryFile(viewer), JSON.stringify({ version: 1, history: [], favorites: [], positions: {}, ...data }));
const readLibrary = (viewer) => JSON.parse(readFileSync(libraryFile(viewer), 'utf8'));

function dayTimes() {
  const now = Date.now();
  const midnight = Math.floor(now / 86400000) * 86400000;
  const s = (ms) => Math.floor(ms / 1000);
  const threeAgo = new Date(midnight - 3 * 86400000);
  return {
    today: s(Math.min(midnight + 5 * 60000, now - 1000)),
    yesterday: s(midnight - 5 * 60000),
    threeAgo: s(midnight - 3 * 86400000 + 3600000),
    label: `${threeAgo.getUTCMonth() + 1}/${threeAgo.getUTCDate()}`,
    yesterdayKey: new Date(midnight - 86400000).toISOString().slice(0, 10),
  };
}

const historyView = (page) => page.evaluate(() => [...document.querySelectorAll('#__md_toc_view_history > *')].map((e) => {
  if (e.classList.contains('__md_shead')) return `[${e.textContent}]`;
  if (e.classList.contains('__md_ghead')) return `<${e.querySelector('.__md_ghead_label').textContent}>`;
  if (e.classList.contains('__md_frow')) return e.querySelector('.__md_frow_name').textContent + (e.querySelector('.__md_frow_tag') ? ' (current)' : '');
  return e.textContent;
}));

test('the history lists this session newest first, then older openings grouped by local day', async () => {
  const d = dayTimes();
  const docs = join(dirname(library.doc));
  writeLibrary(library, {
    history: [
      { path: library.doc.toUpperCase(), last_open: d.today },
      { path: join(docs, 'today.md'), last_open: d.today },
      { path: join(docs, 'yesterday.md'), last_open: d.yesterday },
      { path: join(docs, 'old.md'), last_open: d.threeAgo },
      { path: 'C:\\notes\\win.md', last_open: d.threeAgo - 10 },
    ],
  });
  const { page, context } = await open(library, { ipc: true, storage: { 'quorel-toc-tab': 'history' } });
  await page.waitForSelector('#__md_toc_view_history .__md_ghead');
  assert.deepEqual(await historyView(page), [
    '[This session]', 'doc.md (current)',
    '<Today>', 'today.md',
    '<Yesterday>', 'yesterday.md',
    `<${d.label}>`, 'old.md', 'win.md',
  ]);
  assert.equal(await page.getAttribute('#__md_toc_view_history .__md_frow:nth-of-type(2) .__md_frow_rm', 'title'), 'Remove from history');
  // a click on the open document does nothing, one on another row switches the window
  await page.click('#__md_toc_view_history .__md_frow_cur');
  await page.click('#__md_toc_view_history .__md_frow:has-text("yesterday.md")');
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), [`switch:${join(docs, 'yesterday.md')}`]);

  // removing one entry, then clearing a whole day
  await page.hover('#__md_toc_view_history .__md_frow:has-text("old.md")');
  await page.click('#__md_toc_view_history .__md_frow:has-text("old.md") .__md_frow_rm');
  await page.waitForFunction(() => !document.querySelector('#__md_toc_view_history [data-md-path$="old.md"]'));
  assert.equal(readLibrary(library).history.some((e) => e.path.endsWith('old.md')), false);
  await page.hover(`#__md_toc_view_history .__md_ghead[data-md-day="${d.yesterdayKey}"]`);
  await page.click(`#__md_toc_view_history .__md_ghead[data-md-day="${d.yesterdayKey}"] .__md_ghead_clr`);
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Cleared 1 entries');
  assert.deepEqual(await historyView(page), ['[This session]', 'doc.md (current)', '<Today>', 'today.md', `<${d.label}>`, 'win.md']);
  await context.close();
});

test('clearing today takes this session\'s openings of that day as well and the toast gives the server\'s count', async () => {
  const viewer = await startViewer({ markdown: '# Doc\n', config: CONFIG, env: { TZ: 'UTC' } });
  try {
    const d = dayTimes();
    writeLibrary(viewer, { history: [{ path: '/x/today.md', last_open: d.today }] });
    const { page, context } = await open(viewer, { storage: { 'quorel-toc-tab': 'history' } });
    await page.waitForSelector('#__md_toc_view_history .__md_ghead');
    const key = new Date(d.today * 1000).toISOString().slice(0, 10);
    await page.hover(`.__md_ghead[data-md-day="${key}"]`);
    await page.click(`.__md_ghead[data-md-day="${key}"] .__md_ghead_clr`);
    await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Cleared 2 entries');
    assert.deepEqual(await historyView(page), ['No history yet']);
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('favourites are newest first; removing the open document tells the document actions', async () => {
  const docs = dirname(library.doc);
  writeLibrary(library, {
    favorites: [
      { path: join(docs, 'first.md'), added_at: 100 },
      { path: library.doc.toUpperCase(), added_at: 150 },
      { path: join(docs, 'last.md'), added_at: 200 },
    ],
  });
  const { page, context } = await open(library, { storage: { 'quorel-toc-tab': 'fav' } });
  await page.waitForSelector('#__md_toc_view_fav .__md_frow');
  const names = () => page.$$eval('#__md_toc_view_fav .__md_frow', (l) => l.map((e) => e.querySelector('.__md_frow_name').textContent + (e.querySelector('.__md_frow_tag') ? ' (current)' : '')));
  assert.deepEqual(await names(), ['last.md', `${basename(library.doc).toUpperCase()} (current)`, 'first.md']);
  assert.equal(await page.getAttribute('#__md_toc_view_fav .__md_frow_rm', 'title'), 'Remove from Favorites');
  await page.evaluate(() => {
    window.__favCalls = [];
    const prev = window.__mdFavoriteChanged;
    window.__mdFavoriteChanged = (f) => { window.__favCalls.push(f); if (typeof prev === 'function') prev(f); };
  });
  const row = page.locator('#__md_toc_view_fav .__md_frow', { hasText: 'Current' });
  await row.hover();
  await row.locator('.__md_frow_rm').click();
  await page.waitForFunction(() => window.__favCalls.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__favCalls), [false]);
  assert.deepEqual(await names(), ['last.md', 'first.md']);
  assert.deepEqual(readLibrary(library).favorites.map((f) => basename(f.path)), ['first.md', 'last.md']);
  await context.close();
});

test('a favourite removed meanwhile by another window is not put back by a stale list', async () => {
  writeLibrary(library, { favorites: [{ path: '/x/gone.md', added_at: 10 }] });
  const { page, context } = await open(library, { storage: { 'quorel-toc-tab': 'fav' } });
  await page.waitForSelector('#__md_toc_view_fav .__md_frow');
  writeLibrary(library, { favorites: [] });
  await page.hover('#__md_toc_view_fav .__md_frow');
  await page.click('#__md_toc_view_fav .__md_frow_rm');
  await page.waitForFunction(() => !document.querySelector('#__md_toc_view_fav .__md_frow'));
  await pause(300);
  assert.deepEqual(readLibrary(library).favorites, []);
  await context.close();
});

test('a new favourite opens the hidden panel on the favourites tab and flashes its row', async () => {
  writeLibrary(library, { favorites: [{ path: '/x/older.md', added_at: 10 }] });
  const { page, context } = await open(library, { storage: { 'quorel-toc-visible': '0' } });
  const r = await library.post('/_favorite', {});
  assert.equal(r.json.is_favorite, true);
  await page.evaluate(() => { window.__mdLibraryChanged(true); window.__mdOpenFavorites(); });
  await page.waitForSelector('#__md_toc_view_fav .__md_frow.__md_flash_new');
  const s = await page.evaluate(() => ({
    flashed: document.querySelector('.__md_flash_new .__md_frow_name').textContent,
    tab: document.querySelector('.__md_toc_tab_active').getAttribute('data-md-tab'),
    shown: document.getElementById('__md_toc_panel').style.transform,
    visible: localStorage.getItem('quorel-toc-visible'),
  }));
  assert.deepEqual(s, { flashed: basename(library.doc), tab: 'fav', shown: '', visible: '1' });
  await context.close();
});

// ---- folder view ----

function makeTree(viewer) {
  const docs = dirname(viewer.doc);
  for (const d of ['sub/inner', '.git', 'node_modules', 'Target']) mkdirSync(join(docs, d), { recursive: true });
  for (const f of ['a.md', 'B.markdown', 'notes.txt', 'sub/note.md', 'sub/inner/deep.md']) writeFileSync(join(docs, f), '# x\n');
  return docs;
}

const tree = (page) => page.evaluate(() => [...document.querySelectorAll('#__md_ftree_body .__md_frow')]
  .filter((r) => r.getClientRects().length)
  .map((r) => `${r.style.paddingLeft} ${r.querySelector('.__md_ftree_arrow').textContent}${r.querySelector('.__md_frow_name').textContent}${r.classList.contains('__md_fcur') ? ' *' : ''}`));

test('the folder view lists the open document\'s folder, expands folders lazily and switches on a click', async () => {
  const docs = makeTree(files);
  const { page, context } = await open(files, { ipc: true, storage: { 'quorel-toc-tab': 'files' } });
  await page.waitForSelector('#__md_ftree_body .__md_frow');
  assert.deepEqual(await tree(page), ['6px ▸sub', '6px a.md', '6px B.markdown', '6px doc.md *']);
  assert.equal(await page.textContent('#__md_ftree_crumb'), basename(docs));
  assert.equal(await page.getAttribute('#__md_ftree_crumb', 'title'), docs);
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  await page.waitForFunction(() => document.querySelectorAll('#__md_ftree_body .__md_frow').length === 6);
  assert.deepEqual(await tree(page), ['6px ▾sub', '18px ▸inner', '18px note.md', '6px a.md', '6px B.markdown', '6px doc.md *']);
  await page.click('#__md_ftree_body .__md_frow:has-text("note.md")');
  await page.click('#__md_ftree_body .__md_fcur');
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), [`switch:${join(docs, 'sub', 'note.md')}`, `switch:${files.doc}`]);

  // collapsing forgets the listing: a file added meanwhile shows on the next expansion
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  writeFileSync(join(docs, 'sub', 'added.md'), '# y\n');
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  await page.waitForFunction(() => document.querySelectorAll('#__md_ftree_body .__md_frow').length === 7);
  assert.deepEqual((await tree(page)).slice(0, 4), ['6px ▾sub', '18px ▸inner', '18px added.md', '18px note.md']);
  await context.close();
});

test('a folder collapsed while its listing loads stays collapsed and empty', async () => {
  makeTree(files);
  const { page, context } = await open(files, { storage: { 'quorel-toc-tab': 'files' } });
  await page.waitForSelector('#__md_ftree_body .__md_frow');
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(/\/_files\?dir=/, async (route) => { await held; await route.continue(); });
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  const answered = page.waitForResponse(/\/_files\?dir=/);
  release();
  await answered;
  await pause(200);
  const s = await page.evaluate(() => {
    const kids = document.querySelector('#__md_ftree_body .__md_ftree_kids');
    return { display: kids.style.display, children: kids.childElementCount };
  });
  assert.deepEqual(s, { display: 'none', children: 0 });
  assert.deepEqual(await tree(page), ['6px ▸sub', '6px a.md', '6px B.markdown', '6px doc.md *']);
  await context.close();
});

test('going up reveals the open document below the new root; at the file-system root up is off; locate comes back', async () => {
  const docs = makeTree(files);
  const { page, context } = await open(files, { storage: { 'quorel-toc-tab': 'files' } });
  await page.waitForSelector('#__md_ftree_body .__md_frow');
  await page.click('#__md_ftree_up');
  await page.waitForFunction((name) => document.getElementById('__md_ftree_crumb').textContent === name, basename(dirname(docs)));
  await page.waitForSelector('#__md_ftree_body .__md_fcur');
  const t = await tree(page);
  assert.ok(t.includes(`6px ▾${basename(docs)}`), t.join('|'));
  assert.ok(t.includes('18px doc.md *'), t.join('|'));
  for (let i = 0; i < 20 && !(await page.evaluate(() => document.getElementById('__md_ftree_up').disabled)); i++) {
    const before = await page.textContent('#__md_ftree_crumb');
    await page.click('#__md_ftree_up');
    await page.waitForFunction((b) => document.getElementById('__md_ftree_crumb').textContent !== b || document.getElementById('__md_ftree_up').disabled, before);
  }
  assert.equal(await page.evaluate(() => document.getElementById('__md_ftree_up').disabled), true);
  assert.equal(await page.getAttribute('#__md_ftree_crumb', 'title'), '/');
  await page.click('#__md_ftree_locate');
  await page.waitForFunction((name) => document.getElementById('__md_ftree_crumb').textContent === name, basename(docs));
  await page.waitForSelector('#__md_ftree_body .__md_fcur.__md_flash_new');
  assert.equal(await page.getAttribute('#__md_ftree_locate', 'title'), 'Locate current file');
  await context.close();
});

test('after an in-place switch the tree is rooted anew; a re-rendering of the same document keeps it', async () => {
  makeTree(files);
  const { page, context } = await open(files, { storage: { 'quorel-toc-tab': 'files' } });
  await page.waitForSelector('#__md_ftree_body .__md_frow');
  await page.click('#__md_ftree_body .__md_frow:has-text("sub")');
  await page.waitForFunction(() => document.querySelector('#__md_ftree_body .__md_ftree_arrow').textContent === '▾' && document.querySelectorAll('#__md_ftree_body .__md_frow').length > 4);
  const rerun = () => page.evaluate(() => { for (const f of window.__mdReprocess) f([]); });
  await rerun();
  await pause(300);
  assert.equal(await page.textContent('#__md_ftree_body .__md_ftree_arrow'), '▾', 'same document: the expanded folder stays');
  // the server now names another document (what a switch leaves behind)
  await page.route('**/_mdlink/current', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ current_path: join(dirname(files.doc), 'a.md') }) }));
  await rerun();
  await page.waitForFunction(() => document.querySelector('#__md_ftree_body .__md_ftree_arrow').textContent === '▸');
  await context.close();
});

test('the folder view shows the failure text when the folder cannot be read', async () => {
  const { page, context } = await open(files);
  await page.route(/\/_files/, (route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"not a directory"}' }));
  await page.click('.__md_toc_tab[data-md-tab="files"]');
  await page.waitForFunction(() => document.getElementById('__md_ftree_body').textContent === 'Could not read the folder');
  assert.equal(await page.textContent('#__md_ftree_crumb'), '');
  await context.close();
});

test('an exported page has the contents tab only and asks no server', async () => {
  const exp = await exportPage({ markdown: '# First\n\ntext\n\n## Second\n\ntext\n', prefs: { theme: 'light' } });
  try {
    const { page, context, errors, requests } = await openExported(browser, exp);
    await page.waitForSelector('#__md_toc_panel');
    const s = await page.evaluate(() => ({
      tabs: [...document.querySelectorAll('.__md_toc_tab')].map((t) => t.getAttribute('data-md-tab')),
      rows: [...document.querySelectorAll('.__md_toc_row')].map((r) => r.textContent),
      library: typeof window.__mdLibraryChanged, favourites: typeof window.__mdOpenFavorites,
    }));
    assert.deepEqual(s, { tabs: ['toc'], rows: ['▾First', 'Second'], library: 'undefined', favourites: 'undefined' });
    await page.click('#__md_toc_toggle');
    assert.equal(await page.evaluate(() => localStorage.getItem('quorel-toc-visible')), '0');
    await pause(200);
    assert.deepEqual(requests, []);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exp.cleanup();
  }
});

test('the English outline tabs show their whole labels at the default panel width', async () => {
  const b = await launchBrowser();
  const v = await startViewer({ markdown: '# A\n\n## B\n', config: { language: 'en', ui: { toc_visible: true } } });
  try {
    const context = await b.newContext({ viewport: { width: 1100, height: 700 } });
    const page = await context.newPage();
    await page.goto(v.url);
    await page.waitForSelector('#__md_toc_panel .__md_toc_tab');
    const tabs = await page.$$eval('#__md_toc_panel .__md_toc_tab', (list) => list
      .filter((t) => getComputedStyle(t).display !== 'none')
      .map((t) => ({ text: t.textContent, cut: t.scrollWidth > t.clientWidth })));
    assert.deepEqual(tabs.map((t) => t.text), ['Contents', 'History', 'Favorites', 'Files']);
    assert.deepEqual(tabs.filter((t) => t.cut).map((t) => t.text), [], 'no label is cut');
    await context.close();
  } finally {
    await v.stop();
    await b.close();
  }
});
