// The composed preview page in Chromium, served by the real viewer router:
// a document's own scripts never run, the program's own do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, isolatedEnv, servePages, addViewerKey } from './harness.mjs';

function hostBin() {
  const bin = join(process.env.QUOREL_BUILD_DIR ?? '', 'tests/page/quorel_page_host');
  if (!existsSync(bin)) throw new Error('QUOREL_BUILD_DIR does not hold tests/page/quorel_page_host');
  return bin;
}

const EVIL_DOC = `<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<title>doc</title>
</head>
<body>
<p data-md-line="1" id="styled" style="color: rgb(1, 2, 3)">Styled text</p>
<script>fetch('/_evil/script'); window.__evilScript = 1; alert('script');</script>
<img src="x" onerror="fetch('/_evil/onerror'); window.__evilImg = 1">
<svg id="pic" width="20" height="20" onload="fetch('/_evil/svg'); window.__evilSvg = 1"><circle cx="10" cy="10" r="8"/></svg>
<a id="jslink" href="javascript:fetch('/_evil/link');window.__evilLink=1;void 0">link</a>
<iframe srcdoc="<script>parent.fetch('/_evil/srcdoc')</script>"></iframe>
<object data="/pic.svg" type="image/svg+xml"></object>
</body>
</html>
`;

const EVIL_SVG = `<svg xmlns="http://www.w3.org/2000/svg"><script>fetch('/_evil/svgfile')</script><circle r="4"/></svg>`;

const EVIL_MARKDOWN = `# Notes

Some *text* and a picture: ![pic](img/a%20b.png)

<script>fetch('/_evil/md-script')</script>

<img src="x" onerror="fetch('/_evil/md-onerror')">

<svg width="10" height="10" onload="fetch('/_evil/md-svg')"><rect width="10" height="10"/></svg>

[a link](javascript:fetch('/_evil/md-link'))
`;

// 1x1 transparent PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

// Starts the page host over a document folder; resolves once it listens.
// With markdown, the host renders the document itself.
async function startHost({ markdown } = {}) {
  const iso = isolatedEnv();
  const docs = join(iso.root, 'docs');
  mkdirSync(docs, { recursive: true });
  mkdirSync(join(docs, 'img'), { recursive: true });
  writeFileSync(join(docs, 'notes.md'), markdown ?? '# notes\n');
  writeFileSync(join(docs, 'pic.svg'), EVIL_SVG);
  writeFileSync(join(docs, 'img', 'a b.png'), PNG);
  writeFileSync(join(iso.root, 'doc.html'), EVIL_DOC);
  const args = ['--doc', join(docs, 'notes.md')];
  if (markdown === undefined) args.push('--html', join(iso.root, 'doc.html'));
  // a Chinese system: each page takes the settings' or the system's language
  const child = spawn(hostBin(), args,
    { env: { ...iso.env, LANGUAGE: 'zh_CN' }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`page host exited with ${code}`)));
  });
  const [, port, token] = first.split(' ');
  await addViewerKey(Number(port), token);
  const close = async () => {
    child.stdin.end();
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    iso.cleanup();
  };
  return { url: `http://127.0.0.1:${port}`, token, close };
}

let browser, host;
before(async () => {
  browser = await launchBrowser();
  host = await startHost();
});
after(async () => {
  await browser?.close();
  await host?.close();
});

async function openPage(path, server = host) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const requests = [];
  const dialogs = [];
  page.on('request', (r) => requests.push({ url: r.url(), headers: r.headers() }));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(e.effectiveDirective || e.violatedDirective);
    });
  });
  await page.goto(server.url + path);
  await page.waitForLoadState('load');
  return { context, page, requests, dialogs };
}

test('document scripts, handlers and javascript: links do not run; its markup still shows', async () => {
  const { context, page, requests, dialogs } = await openPage('/');
  await page.click('#jslink');
  await page.waitForTimeout(500);

  const evil = requests.filter((r) => r.url.includes('/_evil/'));
  assert.deepEqual(evil, [], 'no request from a document script');
  assert.deepEqual(dialogs, []);
  const state = await page.evaluate(() => ({
    script: window.__evilScript, img: window.__evilImg, svg: window.__evilSvg, link: window.__evilLink,
    violations: window.__violations,
    color: getComputedStyle(document.getElementById('styled')).color,
    circle: document.querySelector('#pic circle') !== null,
  }));
  assert.equal(state.script, undefined);
  assert.equal(state.img, undefined);
  assert.equal(state.svg, undefined);
  assert.equal(state.link, undefined);
  assert.ok(state.violations.length >= 4, `violations reported: ${state.violations}`);
  assert.ok(state.violations.every((d) => d.startsWith('script-src') || d.startsWith('object-src')), String(state.violations));
  assert.equal(state.color, 'rgb(1, 2, 3)', 'document styles still apply');
  assert.ok(state.circle, 'inline SVG still displays');
  await context.close();
});

test('the program\'s own scripts run', async () => {
  const { context, page } = await openPage('/');
  const globals = await page.evaluate(() => ({
    token: window.__MD_TOKEN,
    t: typeof window.__t,
    applyI18n: typeof window.__applyI18n,
    lang: window.__lang,
    version: window.__mdEditorJsVersion,
    docPath: window.__mdDocPath,
    intl: window.__mdIsIntl,
    persist: typeof window.__mdUiPersist,
    theme: document.documentElement.getAttribute('data-theme') !== undefined,
  }));
  assert.equal(globals.token, host.token);
  assert.equal(globals.t, 'function');
  assert.equal(globals.applyI18n, 'function');
  assert.equal(globals.lang, 'zh-CN');
  assert.equal(globals.version, '1.0.153');
  assert.match(globals.docPath, /notes\.md$/);
  assert.equal(globals.intl, false);
  assert.equal(globals.persist, 'function');
  await context.close();
});

test('the fetch wrapper adds the token to same-origin string requests only', async () => {
  const other = await servePages({ '/x': { body: 'x', type: 'text/plain' } });
  const { context, page, requests } = await openPage('/');
  const cases = [
    { name: 'plain object', call: () => fetch('/_title?c=1', { headers: { a: 'b', 'X-Quorel-Token': 'stale' } }), token: true, a: 'b' },
    { name: 'no init', call: () => fetch('/_title?c=2'), token: true },
    { name: 'headers object', call: () => fetch('/_title?c=3', { headers: new Headers({ a: 'b' }) }), token: true, a: 'b' },
    { name: 'array of pairs', call: () => fetch('/_title?c=4', { headers: [['a', 'b'], ['x-quorel-token', 'stale']] }), token: true, a: 'b' },
    { name: 'request object', call: () => fetch(new Request('/_title?c=5')), token: false },
    { name: 'cross origin', call: (url) => fetch(url + '/x?c=6', { mode: 'no-cors' }), token: false },
  ];
  for (const [i, c] of cases.entries()) {
    await page.evaluate(`(${c.call})(${JSON.stringify(other.url)}).then(() => {}, () => {})`);
    const req = requests.find((r) => r.url.includes(`c=${i + 1}`));
    assert.ok(req, c.name);
    assert.equal(req.headers['x-quorel-token'], c.token ? host.token : undefined, c.name);
    if (c.a) assert.equal(req.headers.a, c.a, c.name);
  }
  await context.close();
  await other.close();
});

test('SVG files beside the document cannot run script', async () => {
  for (const path of ['/pic.svg', '/_img?src=pic.svg']) {
    const { context, page, requests } = await openPage(path);
    await page.waitForTimeout(300);
    assert.deepEqual(requests.filter((r) => r.url.includes('/_evil/')), [], path);
    await context.close();
  }
});

test('a rendered Markdown document with raw HTML: its scripts stay inert, its picture shows', async () => {
  const md = await startHost({ markdown: EVIL_MARKDOWN });
  try {
    const { context, page, requests, dialogs } = await openPage('/', md);
    const link = await page.$('a[href^="javascript:"]');
    if (link) await link.click();
    await page.waitForTimeout(500);
    assert.deepEqual(requests.filter((r) => r.url.includes('/_evil/')), []);
    assert.deepEqual(dialogs, []);
    const state = await page.evaluate(() => ({
      heading: document.querySelector('h1')?.textContent,
      line: document.querySelector('h1')?.getAttribute('data-md-line'),
      picture: (() => { const i = document.querySelector('img[alt="pic"]'); return i && { src: i.getAttribute('src'), w: i.naturalWidth }; })(),
      token: window.__MD_TOKEN,
      violations: window.__violations.length,
    }));
    assert.equal(state.heading, 'Notes');
    assert.equal(state.line, '1');
    assert.deepEqual(state.picture, { src: '/_img?src=img%2Fa%20b.png', w: 1 });
    assert.equal(state.token, md.token);
    assert.ok(state.violations >= 3, String(state.violations));
    await context.close();
  } finally {
    await md.close();
  }
});
