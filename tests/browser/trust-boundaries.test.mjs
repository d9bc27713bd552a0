// What a hostile web page, document or folder may try against the real viewer
// in Chromium: the attack fails, the feature it leans on still works.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, symlinkSync, existsSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, startViewer, servePages } from './harness.mjs';

// 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test("a document's images show, also through a link in its folder; a link to another file shows nothing", async () => {
  const viewer = await startViewer({ markdown: '# Pics\n\n![a](real.png) ![b](alias.png) ![c](leak.png)\n' });
  const docs = dirname(viewer.doc);
  writeFileSync(join(docs, 'real.png'), PNG);
  symlinkSync(join(docs, 'real.png'), join(docs, 'alias.png'));
  writeFileSync(join(docs, 'secret.txt'), 'secret');
  symlinkSync(join(docs, 'secret.txt'), join(docs, 'leak.png'));
  const page = await browser.newPage();
  try {
    await page.goto(viewer.url);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    const widths = await page.evaluate(() => Object.fromEntries([...document.images].map((i) => [i.alt, i.naturalWidth])));
    assert.deepEqual(widths, { a: 1, b: 1, c: 0 });
  } finally {
    await page.context().close();
    await viewer.stop();
  }
});

test('another site can neither frame the page nor probe files through the image route', async () => {
  const viewer = await startViewer({ markdown: '# Framed\n' });
  writeFileSync(join(dirname(viewer.doc), 'here.png'), PNG);
  const origin = viewer.url.replace(/\/$/, '');
  const site = await servePages({
    '/frame.html': { body: `<iframe id="f" src="${origin}/"></iframe>` },
    '/probe.html': {
      body: `<script>window.probe = new Promise((done) => {
        const img = new Image(); img.onload = () => done('loaded'); img.onerror = () => done('refused');
        img.src = '${origin}/_img?src=here.png';
      });</script>`,
    },
  });
  const page = await browser.newPage();
  try {
    // The viewer's key cookie is in this browser, as in a user's: only the headers keep the page out.
    await page.goto(site.url + '/frame.html');
    const frame = await (await page.waitForSelector('#f')).contentFrame();
    await frame.waitForLoadState('load');
    assert.notEqual(await frame.evaluate(() => typeof window.__MD_TOKEN).catch(() => 'blocked'), 'string');
    assert.notEqual(frame.url(), origin + '/');

    await page.goto(site.url + '/probe.html');
    assert.equal(await page.evaluate(() => window.probe), 'refused');

    // The viewer's own page still loads and shows the same picture.
    await page.goto(viewer.url);
    assert.equal(await page.evaluate(() => typeof window.__MD_TOKEN), 'string');
    assert.equal(await page.evaluate(async () => {
      const img = new Image();
      img.src = '/_img?src=here.png';
      await img.decode();
      return img.naturalWidth;
    }), 1);
  } finally {
    await page.context().close();
    await site.close();
    await viewer.stop();
  }
});

test('a page without the key is refused', async () => {
  const viewer = await startViewer({ markdown: '# Keyed\n' });
  const context = await browser.newContext();
  try {
    await context.clearCookies();
    const page = await context.newPage();
    const reply = await page.goto(viewer.url);
    assert.equal(reply.status(), 403);
    assert.equal(await page.evaluate(() => typeof window.__MD_TOKEN), 'undefined');
    const keyed = await page.goto(`${viewer.url}?key=${viewer.token}`);
    assert.equal(keyed.status(), 200);
    // The cookie the keyed load set opens reloads and plain loads.
    assert.equal((await page.goto(viewer.url)).status(), 200);
    assert.equal(await page.evaluate(() => typeof window.__MD_TOKEN), 'string');
  } finally {
    await context.close();
    await viewer.stop();
  }
});

test('the HTML output file runs only its own scripts, not those of the document', async () => {
  const viewer = await startViewer({
    markdown: '# Out\n\n<script>window.__evil = 1</script>\n\n<img src="x" onerror="window.__evil = 2">\n',
    env: { MD_HTML: '1' },
  });
  const out = join(dirname(viewer.doc), 'doc.html');
  try {
    for (let i = 0; i < 200 && !existsSync(out); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(existsSync(out), 'no HTML output');
    assert.match(readFileSync(out, 'utf8'), /<head[^>]*><meta http-equiv="Content-Security-Policy" content="script-src 'sha256-/);
    const page = await browser.newPage();
    await page.goto(pathToFileURL(out).href);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    assert.deepEqual(await page.evaluate(() => [typeof window.__evil, typeof window.__mdUiSettings]), ['undefined', 'object']);
    await page.context().close();
  } finally {
    await viewer.stop();
  }
});

test('a refresh in a document does not navigate the page', async () => {
  const viewer = await startViewer({
    markdown: '# Stay\n\n<meta http-equiv="Refresh" content="0;url=http://127.0.0.1:9/away">\n\n<META HTTP-EQUIV=refresh content=0>\n',
  });
  const page = await browser.newPage();
  try {
    await page.goto(viewer.url);
    await page.waitForLoadState('networkidle');
    assert.equal(page.url(), viewer.url);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('meta[data-md-http-equiv]')].length), 2);
    assert.equal(await page.evaluate(() => document.querySelectorAll('meta[http-equiv]').length), 0);
  } finally {
    await page.context().close();
    await viewer.stop();
  }
});
