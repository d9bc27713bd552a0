// The page's foundation modules inside the page the program assembles and serves itself
// (viewer router of the page host, with its real script policy and token guard).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, isolatedEnv, addViewerKey } from './harness.mjs';

const host = process.env.QUOREL_PAGE_HOST ||
  (process.env.QUOREL_BUILD_DIR ? join(process.env.QUOREL_BUILD_DIR, 'tests', 'page', 'quorel_page_host') : '');
const available = !!host && existsSync(host);

let browser, env, child, url, token;
before(async () => {
  if (!available) return;
  env = isolatedEnv();
  const docDir = join(env.root, 'docs');
  mkdirSync(docDir, { recursive: true });
  writeFileSync(join(docDir, 'doc.md'), '# Title\n\ntext\n');
  const html = '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>doc</title></head><body>' +
    '<h1 data-md-line="1">Title</h1><p data-md-line="3">text</p></body></html>';
  writeFileSync(join(env.root, 'doc.html'), html);
  child = spawn(host, ['--doc', join(docDir, 'doc.md'), '--html', join(env.root, 'doc.html')], { env: env.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening (\d+) (\S+)/.exec(out);
      if (m) resolve(m);
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`page host exited with ${code}`)));
  });
  url = `http://127.0.0.1:${line[1]}/`;
  token = line[2];
  await addViewerKey(Number(line[1]), token);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  child?.stdin.end();
  child?.kill();
  env?.cleanup();
});

test('the head modules, stylesheet and event client run under the served page policy', { skip: !available && 'page host not built (QUOREL_BUILD_DIR)' }, async () => {
  const context = await browser.newContext({ colorScheme: 'dark' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text()); });
  await page.goto(url);
  const got = await page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    corner: document.documentElement.getAttribute('data-corner'),
    globals: ['__t', '__applyI18n', '__mdUiPersist', '__toggleTheme', '__setThemeMode', '__mdApplyColorScheme', '__mdSetCornerStyle']
      .filter((n) => typeof window[n] !== 'function'),
    schemes: window.__mdColorSchemes?.length,
    bg: getComputedStyle(document.body).backgroundColor,
    client: [...document.scripts].some((s) => s.textContent.includes('live-reload.js')),
    token: window.__MD_TOKEN,
  }));
  assert.deepEqual(got, { theme: 'dark', corner: 'rounded', globals: [], schemes: 11, bg: 'rgb(30, 30, 30)', client: true, token });
  // the page's own POSTs carry the token through to the guard
  const status = await page.evaluate(() => fetch('/_ui/settings', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' }).then((r) => r.status));
  assert.notEqual(status, 403);
  assert.deepEqual(problems, []);
  await context.close();
});
