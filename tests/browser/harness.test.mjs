import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePages, pauseClock } from './harness.mjs';

test('chromium loads a served page and runs its script', async () => {
  const server = await servePages({
    '/': { body: '<!doctype html><title>harness</title><p id="t">static</p><script src="/a.js"></script>' },
    '/a.js': { type: 'text/javascript', body: "document.getElementById('t').textContent = 'scripted';" },
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    assert.equal(await page.title(), 'harness');
    assert.equal(await page.textContent('#t'), 'scripted');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a stopped page clock runs only when told, also across a reload', async () => {
  const server = await servePages({
    '/': { body: '<!doctype html><script src="/t.js"></script>' },
    '/t.js': { type: 'text/javascript', body: 'window.fired = 0; setTimeout(() => { window.fired = 1; }, 3000);' },
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.clock.install();
    await page.goto(server.url + '/');
    await pauseClock(page);
    const start = await page.evaluate(() => Date.now());
    await page.reload();
    assert.equal(await page.evaluate(() => Date.now()), start, 'no time passed');
    await page.clock.runFor(2900);
    assert.equal(await page.evaluate(() => window.fired), 0);
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => window.fired), 1);
  } finally {
    await browser.close();
    await server.close();
  }
});
