// The page kit (the shared download dialog and zoom viewer) and its users: a page
// served without the kit still works, it only offers no downloads and opens no viewers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { deflateSync } from 'node:zlib';
import { launchBrowser, startViewer } from './harness.mjs';
import { seedMermaid } from './page-libraries.mjs';

const CONFIG = { language: 'en' };
const MARKDOWN = [
  '# Kit', '',
  'Inline $x^2$.', '',
  '```js', 'const a = 1;', '```', '',
  '```mermaid', 'graph TD', '  A-->B', '```', '',
  '![big picture](big.png)', '',
].join('\n');
// Only what the viewers show (no dialog to cover the badge).
const PICTURES = ['# Pictures', '', '```mermaid', 'graph TD', '  A-->B', '```', '', '![big picture](big.png)', ''].join('\n');

// A grey PNG.
function png(w, h) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 0;
  const row = Buffer.alloc(1 + w, 128);
  row[0] = 0;
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const KIT = /\r\n<script>\r\n\/\* page-kit\.js[\s\S]*?<\/script>\r\n/;

// The viewer's page, with or without the kit's script element; collects page errors.
async function open(viewer, { kit }) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text()); });
  let stripped = false;
  await page.route(viewer.url, async (route) => {
    const response = await route.fetch();
    let body = await response.text();
    if (!kit) {
      stripped = KIT.test(body);
      body = body.replace(KIT, '');
    }
    await route.fulfill({ response, body });
  });
  await page.goto(viewer.url);
  if (!kit) assert.ok(stripped, 'the page held the kit');
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  return { page, context, errors };
}

const DIALOGS = ['__highlight_dialog', '__katex_dialog', '__mermaid_dialog', '__md_markmap_dialog'];
const dialogsShown = (page) => page.evaluate((ids) => ids.filter((id) => document.getElementById(id)), DIALOGS);

// Hovers the element and clicks the media badge that appears over it.
async function clickBadge(page, selector) {
  await page.evaluate((s) => document.querySelector(s).scrollIntoView({ block: 'center' }), selector);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const r = await page.evaluate((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, selector);
  await page.mouse.move(r.x, r.y, { steps: 2 });
  await page.waitForFunction(() => {
    const b = document.getElementById('__md_media_badge');
    return !!(b && b.style.display !== 'none');
  });
  await page.click('#__md_media_badge');
}

test('without the kit: no download dialogs, the sources and code tool bars stay, the library requests fail quietly', async () => {
  const viewer = await startViewer({ markdown: MARKDOWN, config: CONFIG });
  try {
    writeFileSync(join(dirname(viewer.doc), 'big.png'), png(600, 400));
    // with the kit, the page offers each library it lacks
    const withKit = await open(viewer, { kit: true });
    await withKit.page.waitForFunction((ids) => ids.slice(0, 3).every((id) => document.getElementById(id)), DIALOGS);
    assert.deepEqual(withKit.errors, []);
    await withKit.context.close();

    const { page, context, errors } = await open(viewer, { kit: false });
    assert.equal(await page.evaluate(() => window.__mdPageKit), undefined);
    // a full status round trip after the start-up ones
    const ensured = await page.evaluate(() => window.__mdEnsureMermaid().then(() => 'loaded', (e) => String(e && e.message)));
    assert.equal(ensured, 'not loaded');
    await page.evaluate(() => window.__mdOpenMindmap());
    assert.deepEqual(await dialogsShown(page), []);
    assert.equal(await page.locator('pre > .__code_toolbar').count(), 1);
    assert.match(await page.textContent('pre.mermaid'), /A-->B/);
    assert.equal(await page.textContent('x-equation'), 'x^2');
    // nor an image viewer
    await clickBadge(page, 'img[alt="big picture"]');
    assert.equal(await page.$('#__md_img_viewer'), null);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await viewer.stop();
  }
});

test('without the kit: the media badge opens no viewer; with it, both viewers open and close', async () => {
  const viewer = await startViewer({ markdown: PICTURES, config: CONFIG });
  try {
    seedMermaid(viewer);
    writeFileSync(join(dirname(viewer.doc), 'big.png'), png(600, 400));
    for (const kit of [false, true]) {
      const { page, context, errors } = await open(viewer, { kit });
      await page.waitForSelector('pre.mermaid svg');
      for (const [selector, layer] of [['img[alt="big picture"]', '#__md_img_viewer'], ['pre.mermaid', '#__mermaid_viewer']]) {
        await clickBadge(page, selector);
        if (kit) {
          await page.waitForSelector(layer);
          assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
          await page.keyboard.press('Escape');
          await page.waitForFunction((s) => !document.querySelector(s), layer);
          assert.equal(await page.evaluate(() => document.body.style.overflow), '');
        } else {
          assert.equal(await page.$(layer), null, layer);
        }
      }
      assert.deepEqual(errors, [], `kit ${kit}`);
      await context.close();
    }
  } finally {
    await viewer.stop();
  }
});
