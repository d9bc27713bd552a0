// The page libraries (KaTeX, highlight.js, mermaid, markmap) from the test packages:
// put into a viewer's per-user cache the way its downloads leave them, served
// by a local HTTPS stand-in for the download hosts, or by routes in the place
// of an exported page's static mirror.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, writeFileSync, readdirSync, copyFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const pkgDir = (name) => dirname(require.resolve(`${name}/package.json`));
// For packages whose exports hide package.json: the first node_modules folder holding it.
function pkgRoot(name) {
  for (const base of require.resolve.paths(name) ?? []) {
    if (existsSync(join(base, name, 'package.json'))) return join(base, name);
  }
  throw new Error(`test package ${name} is not installed`);
}

export const KATEX_DIR = join(pkgDir('katex'), 'dist');
export const HLJS_DIR = pkgDir('@highlightjs/cdn-assets');
export const MERMAID_FILE = join(pkgDir('mermaid'), 'dist', 'mermaid.min.js');
// The markmap cache's files by the names the download saves them under.
export const MARKMAP_FILES = {
  'd3.min.js': join(pkgRoot('d3'), 'dist', 'd3.min.js'),
  'markmap-view.min.js': join(pkgRoot('markmap-view'), 'dist', 'browser', 'index.js'),
  'markmap-lib.min.js': join(pkgRoot('markmap-lib'), 'dist', 'browser', 'index.iife.js'),
};

const read = (p) => readFileSync(p);

// The KaTeX stylesheet as the download saves it: fonts from the server, woff2 only.
export function rewrittenKatexCss() {
  return readFileSync(join(KATEX_DIR, 'katex.min.css'), 'utf8')
    .split('url(fonts/').join('url(/_static/katex/fonts/')
    .split('?#iefix').join('')
    .replace(/,url\(\/_static\/katex\/fonts\/[^)]+\)\s*format\("(?:woff|truetype)"\)/g, '');
}

// The viewer's page-library cache folder (the local data folder).
const cacheDir = (viewer) => join(viewer.root, 'local', 'quorel');

export function seedKatex(viewer) {
  const dir = join(cacheDir(viewer), 'katex');
  mkdirSync(join(dir, 'fonts'), { recursive: true });
  copyFileSync(join(KATEX_DIR, 'katex.min.js'), join(dir, 'katex.min.js'));
  writeFileSync(join(dir, 'katex.min.css'), rewrittenKatexCss());
  for (const f of readdirSync(join(KATEX_DIR, 'fonts'))) {
    if (f.endsWith('.woff2')) copyFileSync(join(KATEX_DIR, 'fonts', f), join(dir, 'fonts', f));
  }
}

export function seedHighlight(viewer) {
  const dir = join(cacheDir(viewer), 'highlight');
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(HLJS_DIR, 'highlight.min.js'), join(dir, 'highlight.min.js'));
  copyFileSync(join(HLJS_DIR, 'styles', 'github.min.css'), join(dir, 'github.min.css'));
  copyFileSync(join(HLJS_DIR, 'styles', 'github-dark.min.css'), join(dir, 'github-dark.min.css'));
}

export function seedMermaid(viewer) {
  mkdirSync(cacheDir(viewer), { recursive: true });
  copyFileSync(MERMAID_FILE, join(cacheDir(viewer), 'mermaid.min.js'));
}

export function seedMarkmap(viewer) {
  const dir = join(cacheDir(viewer), 'markmap');
  mkdirSync(dir, { recursive: true });
  for (const [name, file] of Object.entries(MARKMAP_FILES)) copyFileSync(file, join(dir, name));
}

// Download-host paths of the libraries and the files they give.
function hostFiles() {
  const files = {
    '/npm/mermaid@11.12.0/dist/mermaid.min.js': MERMAID_FILE,
    '/gh/highlightjs/cdn-release@11.9.0/build/highlight.min.js': join(HLJS_DIR, 'highlight.min.js'),
    '/gh/highlightjs/cdn-release@11.9.0/build/styles/github.min.css': join(HLJS_DIR, 'styles', 'github.min.css'),
    '/gh/highlightjs/cdn-release@11.9.0/build/styles/github-dark.min.css': join(HLJS_DIR, 'styles', 'github-dark.min.css'),
    '/ajax/libs/KaTeX/0.16.9/katex.min.js': join(KATEX_DIR, 'katex.min.js'),
    '/ajax/libs/KaTeX/0.16.9/katex.min.css': join(KATEX_DIR, 'katex.min.css'),
    '/npm/d3@7.9.0/dist/d3.min.js': MARKMAP_FILES['d3.min.js'],
    '/npm/markmap-view@0.18.12/dist/browser/index.js': MARKMAP_FILES['markmap-view.min.js'],
    '/npm/markmap-lib@0.18.12/dist/browser/index.iife.js': MARKMAP_FILES['markmap-lib.min.js'],
  };
  for (const f of readdirSync(join(KATEX_DIR, 'fonts'))) files[`/ajax/libs/KaTeX/0.16.9/fonts/${f}`] = join(KATEX_DIR, 'fonts', f);
  return files;
}

// A local HTTPS server in the place of every download host, with a throw-away
// certificate for 127.0.0.1; `env` points a viewer at it.
export async function startLibraryHost() {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-libhost-'));
  const key = join(dir, 'key.pem'), cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const files = hostFiles();
  const requested = [];
  const server = https.createServer({ key: read(key), cert: read(cert) }, (req, res) => {
    const path = req.url.split('?')[0];
    requested.push(path);
    const file = files[path];
    if (!file) { res.writeHead(404).end(); return; }
    res.writeHead(200).end(read(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    requested,
    env: {
      QUOREL_CDN1_BASE: base, QUOREL_CDN2_BASE: base, QUOREL_CDN3_BASE: base, QUOREL_PAGE_LIBRARY_BASE: base,
      QUOREL_CA_FILE: cert,
    },
    close: async () => {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Download hosts that refuse every connection.
export const UNREACHABLE_HOSTS = {
  QUOREL_CDN1_BASE: 'https://127.0.0.1:9', QUOREL_CDN2_BASE: 'https://127.0.0.1:9',
  QUOREL_CDN3_BASE: 'https://127.0.0.1:9', QUOREL_PAGE_LIBRARY_BASE: 'https://127.0.0.1:9',
};

// Files of an exported page's static mirror, by path after the mirror's base.
export const MIRROR_FILES = {
  '/static/mermaid.min.js': MERMAID_FILE,
  '/static/katex/katex.min.js': join(KATEX_DIR, 'katex.min.js'),
  '/static/katex/katex.min.css': join(KATEX_DIR, 'katex.min.css'),
  '/static/highlight.min.js': join(HLJS_DIR, 'highlight.min.js'),
  '/static/github.min.css': join(HLJS_DIR, 'styles', 'github.min.css'),
  '/static/github-dark.min.css': join(HLJS_DIR, 'styles', 'github-dark.min.css'),
};

// Opens an exported page with its mirror's library files answered from the
// test packages (with `libraries` false: refused); every other request is refused.
export async function openExportedWithMirror(browser, exported, { libraries = true, colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ colorScheme });
  const requests = [];
  await context.route((url) => url.protocol !== 'file:', (route) => {
    const url = new URL(route.request().url());
    requests.push(url.href);
    const file = libraries ? MIRROR_FILES[url.pathname] : null;
    if (!file) return route.abort();
    const type = file.endsWith('.css') ? 'text/css' : 'application/javascript';
    return route.fulfill({ status: 200, contentType: type, body: read(file) });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(exported.url);
  return { page, context, errors, requests };
}
