import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePages } from './harness.mjs';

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
