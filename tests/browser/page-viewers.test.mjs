// The table viewer (corner badge, full-window copy, moving, resizing, CSV export) and the
// media viewer (badges on diagrams and images, the image viewer's zoom and pan, links to
// image files), in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { deflateSync } from 'node:zlib';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { seedMermaid } from './page-libraries.mjs';
import { exportPage, openExported } from './exported-page.mjs';

// ---- fixtures ----

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// A PNG of one colour.
function png(w, h, rgb = [40, 120, 200]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2; // 8-bit RGB
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}
const SMALL_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 40 30"><rect width="40" height="30" fill="#2a7"/></svg>';

const FILLER = Array.from({ length: 12 }, (_, i) => `Filler paragraph ${i + 1}.`).join('\n\n');
const MARKDOWN = [
  '# Viewers', '',
  'Intro text.', '',
  '| Name | City, State | Note |',
  '|---|---|---|',
  '| Ann | Paris, FR | says "hi" |',
  '| Bob<br>Jr | Rome | line<br>break |',
  '', FILLER, '',
  'An icon ![icon](icon.png) in a line.', '',
  '![big picture](big.png)', '',
  'Links: [small svg](small.svg), [small png](small.png), [gone](gone.png).', '',
  '```mermaid', 'graph TD', '  A[Start] --> B[End]', '```', '',
  FILLER, '',
].join('\n');
const CSV_EXPECTED = '\uFEFFName,"City, State",Note\r\nAnn,"Paris, FR","says ""hi"""\r\nBob Jr,Rome,line break';

const W = 1000, H = 700;
let browser, viewer, answersDir;
before(async () => {
  browser = await launchBrowser();
  answersDir = mkdtempSync(join(tmpdir(), 'quorel-viewers-'));
  // the Save As dialogs in turn: a file, cancelled, a folder that does not exist
  writeFileSync(join(answersDir, 'answers.txt'),
    `${join(answersDir, 'table.csv')}\ncancel\n${join(answersDir, 'no', 'such', 'table.csv')}\n`);
  viewer = await startViewer({
    markdown: MARKDOWN, config: { language: 'en' },
    env: { QUOREL_TEST_DIALOG_SCRIPT: join(answersDir, 'answers.txt') },
  });
  const dir = dirname(viewer.doc);
  writeFileSync(join(dir, 'icon.png'), png(16, 16));
  writeFileSync(join(dir, 'big.png'), png(1600, 1200));
  writeFileSync(join(dir, 'small.png'), png(40, 30));
  writeFileSync(join(dir, 'small.svg'), SMALL_SVG);
  seedMermaid(viewer);
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
  if (answersDir) rmSync(answersDir, { recursive: true, force: true });
});

async function open({ theme } = {}) {
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  await context.addInitScript(IPC_RECORDER);
  if (theme) await context.addInitScript((v) => { localStorage.setItem('quorel-theme', v); }, theme);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  return { page, context, errors };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Brings an element to the middle of the window and lets the scroll settle (a scroll hides the badges).
async function centre(page, selector) {
  await page.evaluate((s) => document.querySelector(s).scrollIntoView({ block: 'center' }), selector);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
const rect = (page, selector, index = 0) => page.evaluate(({ s, i }) => {
  const e = document.querySelectorAll(s)[i];
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}, { s: selector, i: index });
// The first table's top-right cell and the table, in view.
async function tableCorner(page, index = 0) {
  await centre(page, index ? `table:nth-of-type(${index + 1})` : 'table');
  await page.mouse.move(1, H - 1);
  return page.evaluate((i) => {
    const table = document.querySelectorAll('table')[i];
    const cells = table.rows[0].cells;
    const c = cells[cells.length - 1].getBoundingClientRect();
    const f = cells[0].getBoundingClientRect();
    const tr = table.getBoundingClientRect();
    return { cell: { left: c.left, right: c.right, top: c.top, bottom: c.bottom }, first: { left: f.left, top: f.top, bottom: f.bottom },
      table: { left: tr.left, right: tr.right, top: tr.top, bottom: tr.bottom } };
  }, index);
}
const badgeOf = (page, selector) => page.evaluate((s) => {
  const b = document.querySelector(s);
  if (!b || b.style.display === 'none') return null;
  const r = b.getBoundingClientRect();
  const cs = getComputedStyle(b);
  return { left: r.left, top: r.top, width: r.width, height: r.height, title: b.title, label: b.getAttribute('aria-label'),
    text: b.textContent, icon: b.querySelectorAll('svg path').length, zIndex: cs.zIndex, position: cs.position, inBody: b.parentNode === document.body };
}, selector);
const tableBadge = (page) => badgeOf(page, '.__md_tbl_view_badge');
const mediaBadge = (page) => badgeOf(page, '#__md_media_badge');

async function openTableViewer(page) {
  const { cell } = await tableCorner(page);
  await page.mouse.move(cell.right - 4, cell.top + 4);
  const b = await tableBadge(page);
  assert.ok(b, 'the badge shows over the corner');
  await page.mouse.move(b.left + 12, b.top + 11, { steps: 3 });
  await page.mouse.click(b.left + 12, b.top + 11);
  await page.waitForSelector('#__md_tbl_viewer');
}

// ---- table badge ----

test('the table badge: only the top-right cell and the band above it show it, it stays on the way to it, and it sits above the corner', async () => {
  const { page, context, errors } = await open();
  const { cell, first, table } = await tableCorner(page);

  await page.mouse.move((table.left + table.right) / 2, (table.top + table.bottom) / 2);
  assert.equal(await tableBadge(page), null, 'the middle of the table');
  await page.mouse.move(first.left + 4, first.top + 4);
  assert.equal(await tableBadge(page), null, 'the first header cell');

  await page.mouse.move(cell.right - 4, cell.bottom - 4);
  const b = await tableBadge(page);
  assert.ok(b);
  assert.deepEqual({ left: Math.round(b.left), top: Math.round(b.top), w: b.width, h: b.height },
    { left: Math.round(table.right - 30), top: Math.round(Math.max(2, table.top - 26)), w: 24, h: 22 });
  assert.deepEqual({ title: b.title, label: b.label, text: b.text, icon: b.icon, z: b.zIndex, pos: b.position, inBody: b.inBody },
    { title: 'View table full screen', label: 'View table full screen', text: '', icon: 1, z: '999985', pos: 'fixed', inBody: true });
  // the badge lies above the corner, not on the cell's text
  assert.ok(b.top + b.height <= cell.top + 2);

  // travelling to the badge keeps it; the article is untouched
  await page.mouse.move(b.left + 12, b.top + 11, { steps: 6 });
  assert.ok(await tableBadge(page));
  assert.equal(await page.evaluate(() => document.querySelector('table').querySelector('.__md_tbl_view_badge')), null);

  await page.mouse.move(cell.left + 3, H - 5);
  assert.equal(await tableBadge(page), null, 'far away');
  await page.mouse.move(cell.left + 3, cell.top - 20);
  assert.ok(await tableBadge(page), 'the band above the corner cell');
  await page.mouse.move(cell.left + 3, cell.top - 32);
  assert.equal(await tableBadge(page), null, 'above the band');
  assert.deepEqual(errors, []);
  await context.close();
});

test('no table badge while live editing or while badges are switched off; a table whose first row has no cells gets none', async () => {
  const { page, context, errors } = await open();
  const { cell } = await tableCorner(page);
  const onCorner = async () => {
    await page.mouse.move(1, H - 1);
    await page.mouse.move(cell.right - 4, cell.top + 4);
    return !!(await tableBadge(page));
  };

  await page.evaluate(() => { window.__quorelLiveEditActive = true; });
  assert.equal(await onCorner(), false, 'live editing');
  await page.evaluate(() => { window.__quorelLiveEditActive = false; });
  assert.equal(await onCorner(), true);

  // switching off hides a shown badge at once
  await page.evaluate(() => window.__mdTblViewBadgesEnabled(false));
  assert.equal(await tableBadge(page), null);
  assert.equal(await onCorner(), false, 'switched off');
  await page.evaluate(() => window.__mdTblViewBadgesEnabled(true));
  assert.equal(await onCorner(), true, 'switched on again');

  // a table with an empty first row, placed where the pointer goes
  await page.evaluate(() => {
    const t = document.createElement('table');
    t.id = 'odd';
    t.appendChild(document.createElement('tr'));
    const r = t.insertRow();
    r.insertCell().textContent = 'x';
    t.style.cssText = 'position:fixed;left:10px;top:300px;width:200px';
    document.body.insertBefore(t, document.body.firstChild);
  });
  const odd = await rect(page, '#odd');
  await page.mouse.move(odd.right - 3, odd.top + 3);
  await page.mouse.move(odd.right - 3, odd.top - 10);
  assert.equal(await tableBadge(page), null);
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- table viewer ----

test('the table viewer: a full-width copy of the table with export, close and hint; cells do not wrap; the article is untouched', async () => {
  const { page, context, errors } = await open();
  const before = await page.evaluate(() => document.querySelector('table').outerHTML);
  await openTableViewer(page);
  const look = await page.evaluate(() => {
    const v = document.getElementById('__md_tbl_viewer');
    const copy = v.querySelector('table');
    const frame = copy.closest('.__md_tv_frame');
    const cs = getComputedStyle(v);
    const cell = copy.querySelector('td');
    const corner = copy.rows[0].cells[0];
    const bar = [...v.querySelectorAll('button')].map((b) => ({ text: b.textContent, title: b.title }));
    return {
      z: cs.zIndex, overlay: cs.backgroundColor, barButtons: bar,
      hint: v.textContent.includes('Drag the bottom-right corner to resize; press Esc to close'),
      rows: [...copy.rows].map((r) => [...r.cells].map((c) => c.textContent)),
      wrap: getComputedStyle(cell).whiteSpace, articleWrap: getComputedStyle(document.querySelector('body > table td')).whiteSpace,
      corner: getComputedStyle(corner).borderTopLeftRadius,
      tableBg: getComputedStyle(copy).backgroundColor, margin: getComputedStyle(copy).marginTop,
      widthMatch: Math.abs(copy.getBoundingClientRect().width - frame.getBoundingClientRect().width) < 1,
      frameLeft: frame.offsetLeft, frameTop: frame.offsetTop,
      frameWidth: frame.getBoundingClientRect().width, areaWidth: frame.parentElement.clientWidth,
      grip: v.querySelector('.__md_tv_grip')?.title,
      bodyOverflow: document.body.style.overflow,
      badgeShown: (() => { const b = document.querySelector('.__md_tbl_view_badge'); return !!b && b.style.display !== 'none'; })(),
    };
  });
  assert.deepEqual(look, {
    z: '1000002', overlay: 'rgba(248, 250, 252, 0.94)',
    barButtons: [{ text: 'Export CSV', title: 'Export CSV' }, { text: '×', title: 'Close' }],
    hint: true,
    rows: [['Name', 'City, State', 'Note'], ['Ann', 'Paris, FR', 'says "hi"'], ['BobJr', 'Rome', 'linebreak']],
    wrap: 'nowrap', articleWrap: 'normal', corner: '12px', tableBg: 'rgb(255, 255, 255)', margin: '0px',
    widthMatch: true, frameLeft: 32, frameTop: 12, frameWidth: look.areaWidth - 64, areaWidth: look.areaWidth,
    grip: 'Drag to resize', bodyOverflow: 'hidden', badgeShown: false,
  });
  assert.equal(await page.evaluate(() => document.querySelector('body > table').outerHTML), before);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the table viewer in the dark theme takes the dark overlay and table colours', async () => {
  const { page, context } = await open({ theme: 'dark' });
  await openTableViewer(page);
  const look = await page.evaluate(() => {
    const v = document.getElementById('__md_tbl_viewer');
    const copy = v.querySelector('table');
    return { overlay: getComputedStyle(v).backgroundColor, bg: getComputedStyle(copy).backgroundColor, text: getComputedStyle(copy).color };
  });
  assert.deepEqual(look, { overlay: 'rgba(15, 18, 24, 0.92)', bg: 'rgb(30, 30, 30)', text: 'rgb(212, 212, 212)' });
  await context.close();
});

test('the copy moves by its header row (never past the top left) and resizes by its grip (never below its natural size)', async () => {
  const { page, context, errors } = await open();
  await openTableViewer(page);
  const frame = () => rect(page, '#__md_tbl_viewer .__md_tv_frame');
  const start = await frame();
  const head = await rect(page, '#__md_tbl_viewer thead th', 1);

  // drag by the header row
  await page.mouse.move(head.left + 5, head.top + 5);
  await page.mouse.down();
  await page.mouse.move(head.left + 85, head.top + 65, { steps: 5 });
  await page.mouse.up();
  const moved = await frame();
  assert.deepEqual([Math.round(moved.left - start.left), Math.round(moved.top - start.top)], [80, 60]);
  // dragged far up and left: it stops at the scroll area's corner
  await page.mouse.move(head.left + 85, head.top + 65);
  await page.mouse.down();
  await page.mouse.move(head.left - 400, head.top - 400, { steps: 5 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => {
    const f = document.querySelector('#__md_tbl_viewer .__md_tv_frame');
    return [f.style.left, f.style.top];
  }), ['0px', '0px']);

  // a press in the body does not move it (text selection stays possible)
  const body = await rect(page, '#__md_tbl_viewer tbody td', 0);
  const f0 = await frame();
  await page.mouse.move(body.left + 5, body.top + 5);
  await page.mouse.down();
  await page.mouse.move(body.left + 60, body.top + 5, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await frame(), f0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#__md_tbl_viewer tbody td')).userSelect), 'auto');

  // grow by the grip
  const grip = await rect(page, '#__md_tbl_viewer .__md_tv_grip');
  const f1 = await frame();
  await page.mouse.move(grip.left + 11, grip.top + 11);
  await page.mouse.down();
  await page.mouse.move(grip.left + 11 - 50, grip.top + 11 + 120, { steps: 5 });
  await page.mouse.up();
  const grown = await frame();
  assert.deepEqual([Math.round(grown.width), Math.round(grown.height)], [Math.round(f1.width - 50), Math.round(f1.height + 120)]);
  const copyHeight = (await rect(page, '#__md_tbl_viewer .__md_tv_box')).height;
  assert.equal(Math.round(copyHeight), Math.round(grown.height), 'the copy follows the frame');

  // shrink far: the smallest natural size of the table, at least 240 x 140
  const natural = await page.evaluate(() => {
    const t = document.querySelector('#__md_tbl_viewer table');
    const w = t.style.width, h = t.style.height;
    t.style.width = '1px'; t.style.height = '1px';
    const out = { w: t.offsetWidth, h: t.offsetHeight };
    t.style.width = w; t.style.height = h;
    return out;
  });
  const g2 = await rect(page, '#__md_tbl_viewer .__md_tv_grip');
  await page.mouse.move(g2.left + 11, g2.top + 11);
  await page.mouse.down();
  await page.mouse.move(5, 5, { steps: 5 });
  await page.mouse.up();
  const small = await frame();
  assert.deepEqual([Math.round(small.width), Math.round(small.height)],
    [Math.max(240, natural.w), Math.max(140, natural.h)]);
  assert.ok(small.width >= 240 && small.height >= 140);
  assert.ok(await page.evaluate(() => !!document.getElementById('__md_tbl_viewer')), 'still open');
  assert.deepEqual(errors, []);
  await context.close();
});

test('closing the table viewer: Escape (not quitting; a second Escape quits), the close button and a click on the bare overlay', async () => {
  const { page, context, errors } = await open();
  const overflow = () => page.evaluate(() => document.body.style.overflow);
  const before = await overflow();
  await openTableViewer(page);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('__md_tbl_viewer')), null);
  await sleep(250);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), []);
  assert.equal(await overflow(), before);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__ipcSent.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), ['exit']);
  await context.close();

  const second = await open();
  await openTableViewer(second.page);
  await second.page.click('#__md_tbl_viewer .__md_tv_close');
  assert.equal(await second.page.evaluate(() => document.getElementById('__md_tbl_viewer')), null);
  // the bare overlay below the copy closes; a click on the copy does not
  await openTableViewer(second.page);
  const cell = await rect(second.page, '#__md_tbl_viewer tbody td', 0);
  await second.page.mouse.click(cell.left + 5, cell.top + 5);
  assert.ok(await second.page.evaluate(() => !!document.getElementById('__md_tbl_viewer')));
  await second.page.mouse.click(W / 2, H - 60);
  assert.equal(await second.page.evaluate(() => document.getElementById('__md_tbl_viewer')), null);
  assert.deepEqual([...errors, ...second.errors], []);
  await second.context.close();
});

test('CSV export of the source table through the real route: the file on disk, cancelled, and a write failure', async () => {
  const { page, context, errors } = await open();
  await openTableViewer(page);
  const toast = () => page.evaluate(() => {
    const t = document.getElementById('__md_fav_toast');
    return t ? { text: t.textContent, border: t.style.borderColor } : null;
  });
  const exportOnce = async () => {
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/_export_csv');
    await page.click('#__md_tbl_viewer .__md_tv_export');
    const r = await reply;
    const body = await r.json();
    await sleep(100);
    return body;
  };
  const request = page.waitForRequest((r) => new URL(r.url()).pathname === '/_export_csv');
  const saved = await exportOnce();
  const target = join(answersDir, 'table.csv');
  assert.deepEqual(saved, { ok: true, path: target });
  assert.deepEqual(JSON.parse((await request).postData()), {
    rows: [['Name', 'City, State', 'Note'], ['Ann', 'Paris, FR', 'says "hi"'], ['Bob Jr', 'Rome', 'line break']],
  });
  assert.equal(readFileSync(target, 'utf8'), CSV_EXPECTED);
  assert.deepEqual(await toast(), { text: `CSV exported — ${target}`, border: 'rgb(26, 127, 55)' });

  // cancelled: no new toast
  await page.evaluate(() => { document.getElementById('__md_fav_toast').textContent = 'unchanged'; });
  assert.deepEqual(await exportOnce(), { ok: true, cancelled: true });
  assert.equal((await toast()).text, 'unchanged');

  // a folder that does not exist: the failure toast with the route's error
  const failed = await exportOnce();
  assert.equal(failed.ok, false);
  assert.match(failed.error, /^写入文件失败: /);
  assert.deepEqual(await toast(), { text: failed.error, border: 'rgb(207, 34, 46)' });
  assert.equal(existsSync(join(answersDir, 'no')), false);

  // the route out of reach: "CSV: " and the network error
  await page.route('**/_export_csv', (route) => route.abort());
  await page.click('#__md_tbl_viewer .__md_tv_export');
  await page.waitForFunction(() => /^CSV: /.test(document.getElementById('__md_fav_toast').textContent));
  assert.equal((await toast()).border, 'rgb(207, 34, 46)');
  assert.ok(await page.evaluate(() => !!document.getElementById('__md_tbl_viewer')), 'the viewer stays open');
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- media badge and image viewer ----

test('the media badge: a large image gets it inside its top-right corner, an icon-sized one none; a diagram gets the diagram viewer', async () => {
  const { page, context, errors } = await open();
  await centre(page, 'img[alt="big picture"]');
  const icon = await rect(page, 'img[alt="icon"]');
  await page.mouse.move(icon.left + 5, icon.top + 5);
  assert.equal(await mediaBadge(page), null, 'icon-sized image');

  const big = await rect(page, 'img[alt="big picture"]');
  await page.mouse.move(big.left + big.width / 2, big.top + big.height / 2);
  const b = await mediaBadge(page);
  assert.deepEqual({ ...b, left: Math.round(b.left), top: Math.round(b.top) }, {
    left: Math.round(big.right - 30), top: Math.round(Math.max(2, big.top + 6)), width: 24, height: 22,
    title: 'View image', label: 'View image', text: '', icon: 1, zIndex: '999985', position: 'fixed', inBody: true,
  });
  await page.mouse.move(b.left + 12, b.top + 11, { steps: 4 });
  assert.ok(await mediaBadge(page), 'kept on the way to it');
  await page.mouse.move(5, big.top + 5);
  assert.equal(await mediaBadge(page), null, 'off the image');

  // live editing hides every badge
  await page.evaluate(() => { window.__quorelLiveEditActive = true; });
  await page.mouse.move(big.left + 50, big.top + 50);
  assert.equal(await mediaBadge(page), null);
  await page.evaluate(() => { window.__quorelLiveEditActive = false; });

  // a drawn diagram: the badge opens the diagram viewer
  await page.waitForSelector('.mermaid svg');
  await centre(page, '.mermaid');
  await page.mouse.move(1, 1);
  const host = await rect(page, '.mermaid');
  await page.mouse.move(host.left + host.width / 2, host.top + host.height / 2);
  const d = await mediaBadge(page);
  assert.equal(d.title, 'View diagram full screen');
  assert.equal(Math.round(d.left), Math.round(host.right - 30));
  await page.mouse.click(d.left + 12, d.top + 11);
  await page.waitForSelector('#__mermaid_viewer');
  assert.equal(await mediaBadge(page), null, 'hidden on opening');
  await page.mouse.move(W / 2, H / 2);
  await page.mouse.move(W / 2 + 10, H / 2);
  assert.equal(await mediaBadge(page), null, 'none while a viewer is open');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('__mermaid_viewer')), null);
  assert.deepEqual(errors, []);
  await context.close();
});

async function openBigImage(page, alt = 'big picture') {
  await centre(page, `img[alt="${alt}"]`);
  const big = await rect(page, `img[alt="${alt}"]`);
  await page.mouse.move(big.left + 40, big.top + 40);
  const b = await mediaBadge(page);
  await page.mouse.click(b.left + 12, b.top + 11);
  await page.waitForSelector('#__md_img_viewer');
}
const ivState = (page) => page.evaluate(() => {
  const v = document.getElementById('__md_img_viewer');
  if (!v) return null;
  const img = v.querySelector('img');
  const card = img.parentElement.getBoundingClientRect();
  const r = img.getBoundingClientRect();
  return { scale: v.querySelector('.__md_iv_scale').textContent, img: { left: r.left, top: r.top, width: r.width, height: r.height },
    card: { left: card.left, top: card.top, width: card.width, height: card.height }, alt: img.alt, src: img.getAttribute('src') };
});

test('the image viewer: fitted and centred, wheel and key zoom, double click between fit and 100 %, drag to pan', async () => {
  const { page, context, errors } = await open();
  await openBigImage(page);
  const fitScale = Math.min((W - 64 - 24) / 1600, (H - 64 - 24) / 1200);
  let s = await ivState(page);
  assert.equal(s.scale, `${Math.round(fitScale * 100)}%`);
  assert.equal(s.alt, 'big picture');
  assert.match(s.src, /\/_img\?src=big\.png$/);
  assert.ok(Math.abs(s.img.width - 1600 * fitScale) < 1);
  assert.ok(Math.abs(s.card.left + s.card.width / 2 - W / 2) < 1 && Math.abs(s.card.top + s.card.height / 2 - H / 2) < 1, 'centred');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#__md_img_viewer .__md_iv_card')).paddingTop), '12px');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#__md_img_viewer button')].map((b) => b.title)),
    ['Zoom out', 'Zoom in', 'Fit to window', 'Close']);

  // the wheel zooms about the pointer: the picture's point under it stays
  const px = s.img.left + s.img.width * 0.25, py = s.img.top + s.img.height * 0.75;
  await page.mouse.move(px, py);
  await page.mouse.wheel(0, -100);
  await waitUntil('the wheel zoom', async () => (await ivState(page)).scale !== s.scale).catch(() => {});
  const z = await ivState(page);
  assert.equal(z.scale, `${Math.round(fitScale * 125)}%`);
  assert.ok(Math.abs((px - z.img.left) / z.img.width - 0.25) < 0.005 && Math.abs((py - z.img.top) / z.img.height - 0.75) < 0.005);

  // keys: + and - about the centre, 0 fits
  await page.keyboard.press('+');
  assert.equal((await ivState(page)).scale, `${Math.round(fitScale * 125 * 1.25)}%`);
  await page.keyboard.press('-');
  await page.keyboard.press('0');
  assert.equal((await ivState(page)).scale, `${Math.round(fitScale * 100)}%`);

  // double click: 100 % about the pointer, then fit again
  s = await ivState(page);
  await page.mouse.dblclick(s.img.left + s.img.width / 2, s.img.top + s.img.height / 2);
  assert.equal((await ivState(page)).scale, '100%');
  await page.mouse.dblclick(W / 2, H / 2);
  assert.equal((await ivState(page)).scale, `${Math.round(fitScale * 100)}%`);

  // drag pans; a drag that ends on the overlay does not close
  s = await ivState(page);
  await page.mouse.move(s.img.left + 30, s.img.top + 30);
  await page.mouse.down();
  await page.mouse.move(s.img.left + 90, s.img.top + 70, { steps: 5 });
  await page.mouse.up();
  const p = await ivState(page);
  assert.deepEqual([Math.round(p.card.left - s.card.left), Math.round(p.card.top - s.card.top)], [60, 40]);
  await page.mouse.move(10, H / 2);
  await page.mouse.down();
  await page.mouse.move(40, H / 2, { steps: 4 });
  await page.mouse.up();
  assert.ok(await ivState(page), 'a drag from the overlay keeps it open');

  // a smaller window fits again once the resizing settles
  await page.setViewportSize({ width: 600, height: 500 });
  const refitted = `${Math.round(Math.min((600 - 88) / 1600, (500 - 88) / 1200) * 100)}%`;
  await waitUntil('the fit to the smaller window', async () => (await ivState(page)).scale === refitted).catch(() => {});
  assert.equal((await ivState(page)).scale, refitted);
  assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the image viewer closes by Escape without quitting (the next Escape quits), by its button and by a click on the overlay', async () => {
  const { page, context, errors } = await open();
  await openBigImage(page);
  await page.keyboard.press('Escape');
  assert.equal(await ivState(page), null);
  assert.equal(await page.evaluate(() => document.body.style.overflow), '');
  await sleep(250);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), []);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__ipcSent.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), ['exit']);
  await context.close();

  const second = await open();
  await openBigImage(second.page);
  await second.page.click('#__md_img_viewer .__md_iv_close');
  assert.equal(await ivState(second.page), null);
  await openBigImage(second.page);
  await second.page.mouse.click(10, H / 2);
  assert.equal(await ivState(second.page), null);
  // a right click inside a viewer shows no context menu
  await openBigImage(second.page);
  await second.page.mouse.click(W / 2, H / 2, { button: 'right' });
  assert.equal(await second.page.evaluate(() => {
    const m = document.getElementById('__md_ctx_menu');
    return !!m && getComputedStyle(m).display !== 'none';
  }), false);
  assert.deepEqual([...errors, ...second.errors], []);
  await second.context.close();
});

test('links to image files: a small SVG is enlarged to fit, a small PNG stays at 100 %, a missing file gives the not-found toast', async () => {
  const { page, context, errors } = await open();
  const cases = [
    { link: 'small svg', scale: '800%', caption: 'small svg' },
    { link: 'small png', scale: '100%', caption: 'small png' },
  ];
  for (const c of cases) {
    await page.click(`a:text-is("${c.link}")`);
    await page.waitForSelector('#__md_img_viewer');
    const s = await ivState(page);
    assert.deepEqual({ scale: s.scale, alt: s.alt }, { scale: c.scale, alt: c.caption }, c.link);
    await page.keyboard.press('Escape');
    assert.equal(await ivState(page), null);
  }
  await page.click('a:text-is("gone")');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.classList.contains('__md_fav_toast_show'));
  assert.equal(await page.evaluate(() => document.getElementById('__md_fav_toast').textContent), 'Link target not found');
  assert.equal(await ivState(page), null);
  // the page never navigated away
  assert.equal(page.url(), viewer.url);
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- exported page ----

test('in an exported page the table viewer has no export button, and an inlined image opens in the image viewer', async () => {
  const exported = await exportPage({
    markdown: '# Export\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n![pic](pic.png)\n',
    config: { language: 'en' },
    files: { 'pic.png': { copy: join(dirname(viewer.doc), 'big.png') } },
  });
  try {
    const { page, context, errors } = await openExported(browser, exported);
    await page.setViewportSize({ width: W, height: H });
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await openTableViewer(page);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#__md_tbl_viewer button')].map((b) => b.textContent)), ['×']);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('__md_tbl_viewer')), null);

    await openBigImage(page, 'pic');
    const s = await ivState(page);
    assert.match(s.src, /^data:image\/png;base64,/);
    assert.equal(s.scale, `${Math.round(Math.min((W - 88) / 1600, (H - 88) / 1200) * 100)}%`);
    await page.keyboard.press('Escape');
    assert.equal(await ivState(page), null);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    exported.cleanup();
  }
});
