// Shared pieces of the browser tests: Chromium through playwright-core, the
// built quorel binary, and small HTTP servers.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, writeFileSync, readFileSync, realpathSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';

// Chromium from the CHROMIUM setting, else the first one on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('no chromium found on PATH (set CHROMIUM)');
}

// How much slower than usual this machine may be: QUOREL_TEST_TIME_SCALE (default 1)
// stretches every time-out of the browser tests, so a busy machine passes with more time.
export const TIME_SCALE = (() => {
  const f = Number(process.env.QUOREL_TEST_TIME_SCALE);
  return Number.isFinite(f) && f > 0 ? f : 1;
})();
export const scaled = (ms) => Math.ceil(ms * TIME_SCALE);
// How long a wait for an event (a DOM state, a reply, a file) may take before the test fails.
export const WAIT_MS = scaled(30000);

// Polls `fn` until it gives a true value, which it resolves with.
export async function waitUntil(what, fn, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Stops a page's clock (set up with page.clock.install()) about where it is: from
// then on its time moves only by page.clock.runFor and the like, also across
// reloads, so that a time-bound behaviour does not depend on how busy the machine is.
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  for (let ahead = 50; ; ahead *= 4) {
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (e) {
      // the clock ran past the time before it stopped
      if (ahead > 60000) throw e;
    }
  }
}

// The page of a viewer opens only with its key; every browser context of these
// tests holds the key cookies of the running viewers, as the window's web view
// does after its keyed first load.
const viewerKeys = new Map(); // port -> token
const keyedContexts = new Set();
const keyCookie = (port, token) => ({
  name: `quorel_key_${port}`, value: token, domain: '127.0.0.1', path: '/', httpOnly: true, sameSite: 'Strict',
});
async function keyContext(context) {
  if (!keyedContexts.has(context)) {
    keyedContexts.add(context);
    context.on('close', () => keyedContexts.delete(context));
  }
  const cookies = [...viewerKeys].map(([port, token]) => keyCookie(port, token));
  if (cookies.length) await context.addCookies(cookies);
  return context;
}
// For servers started by a test itself (the page host): their pages open too.
export async function addViewerKey(port, token) {
  viewerKeys.set(port, token);
  await Promise.all([...keyedContexts].map((c) => c.addCookies([keyCookie(port, token)]).catch(() => {})));
}

export async function launchBrowser() {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath(), args, timeout: scaled(60000) });
  const withTimeouts = (context) => {
    context.setDefaultTimeout(WAIT_MS);
    context.setDefaultNavigationTimeout(WAIT_MS);
    return context;
  };
  // Every context (and so every page) of the browser waits WAIT_MS by default.
  const newContext = browser.newContext.bind(browser);
  const newPage = browser.newPage.bind(browser);
  browser.newContext = async (options) => keyContext(withTimeouts(await newContext(options)));
  browser.newPage = async (options) => {
    const page = await newPage(options);
    await keyContext(withTimeouts(page.context()));
    return page;
  };
  return browser;
}

export function quorelBin() {
  const bin = process.env.QUOREL_BIN;
  if (!bin || !existsSync(bin)) throw new Error('QUOREL_BIN does not name the built binary');
  return bin;
}

// A temporary folder tree standing in for the user's folders.
export function isolatedEnv() {
  const root = mkdtempSync(join(tmpdir(), 'quorel-browser-'));
  const env = {
    ...process.env,
    APPDATA: join(root, 'roaming'),
    LOCALAPPDATA: join(root, 'local'),
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'home/.config'),
    XDG_DATA_HOME: join(root, 'home/.local/share'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    XDG_CONFIG_DIRS: join(root, 'xdg'),
    XDG_CURRENT_DESKTOP: '',
    QUOREL_REGISTRY_FILE: join(root, 'registry.json'),
    // The start-up update check finds nothing listening here.
    QUOREL_UPDATE_FEED: 'https://127.0.0.1:9/api/latest.json',
  };
  for (const k of ['USERPROFILE', 'PORT', 'MD_HTML', 'MD_HTML_OUTPUT', 'MD_EDITOR', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[k];
  return { root, env, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// Runs quorel to completion and gives its exit code and output.
export function runQuorel(args, { env = process.env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(quorelBin(), args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out, err }));
  });
}

// Serves fixed pages on 127.0.0.1 and an ephemeral port.
export async function servePages(pages) {
  const server = http.createServer((req, res) => {
    const page = pages[req.url.split('?')[0]];
    if (!page) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': page.type ?? 'text/html; charset=utf-8' }).end(page.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// The texts of a viewer's /_events stream, read from here.
export function eventStream(port) {
  const texts = [];
  let waiters = [];
  let buf = '';
  let seen = 0;
  const notify = () => { const w = waiters; waiters = []; for (const f of w) f(); };
  const req = http.get({ host: '127.0.0.1', port, path: '/_events' }, (res) => {
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      buf += chunk;
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        for (const line of buf.slice(0, i).split('\n')) if (line.startsWith('data: ')) texts.push(line.slice(6));
        buf = buf.slice(i + 2);
      }
      notify();
    });
  });
  req.on('error', () => {});
  // Resolves with the first text after the last one taken that passes `match`
  // (a prefix or a function); the texts before it are taken too.
  function next(match, what = String(match), ms = WAIT_MS) {
    const ok = typeof match === 'function' ? match : (t) => t.startsWith(match);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no event ${what}; got ${JSON.stringify(texts.slice(seen))}`)), ms);
      const check = () => {
        while (seen < texts.length) {
          const t = texts[seen++];
          if (ok(t)) { clearTimeout(timer); resolve(t); return; }
        }
        waiters.push(check);
      };
      check();
    });
  }
  return { texts, next, opened: next('connected', 'connected'), close: () => req.destroy() };
}

// Starts the real viewer without a display on a Markdown document inside an
// isolated per-user root (optionally with a config.json and a custom.css
// written first), waits for the URL of its banner and reads the token from
// its live-session file. Links and files it opens are only logged.
// A viewer that a failed test never stopped must not keep the test file running:
// it holds the event loop no longer, and goes when the file's process ends.
const running = new Set();
process.on('exit', () => { for (const c of running) { try { c.kill('SIGKILL'); } catch { /* gone */ } } });
function keepFromHanging(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  child.unref();
  child.stdout?.unref?.();
  child.stderr?.unref?.();
}

export async function startViewer({ markdown = '# Doc\n', config, customCss, env: extra = {} } = {}) {
  const iso = isolatedEnv();
  const docDir = join(iso.root, 'docs');
  mkdirSync(docDir, { recursive: true });
  const doc = join(docDir, 'doc.md');
  writeFileSync(doc, markdown);
  const configDir = join(iso.root, 'roaming', 'quorel');
  mkdirSync(configDir, { recursive: true });
  const configPath = join(configDir, 'config.json');
  const customCssPath = join(configDir, 'custom.css');
  if (config) writeFileSync(configPath, JSON.stringify(config));
  if (customCss !== undefined) writeFileSync(customCssPath, customCss);
  const env = { ...iso.env, PORT: '0', LANG: 'C', LC_ALL: 'C', QUOREL_SHELL_OPEN_LOG: join(iso.root, 'opened.log'), ...extra };
  delete env.LANGUAGE;
  const child = spawn(quorelBin(), [doc], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  keepFromHanging(child);
  let out = '', err = '';
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner from the viewer: ${out} ${err}`)), WAIT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/\?key=[0-9a-f]+\n/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.stderr.on('data', (d) => { err += d; });
    exited.then((code) => { clearTimeout(timer); reject(new Error(`the viewer exited with ${code}: ${err}`)); });
  });
  const live = JSON.parse(readFileSync(join(iso.root, 'local', 'quorel', 'live', `${port}.json`), 'utf8'));
  const base = `http://127.0.0.1:${port}`;
  await addViewerKey(port, live.token);
  return {
    url: `${base}/`, port, token: live.token, root: iso.root, doc: realpathSync(doc), configPath, customCssPath,
    readConfig: () => JSON.parse(readFileSync(configPath, 'utf8')),
    // Replaces config.json in one step: the viewer reads it on every request and
    // must never see it half written.
    writeConfig(config) {
      writeFileSync(`${configPath}.test-tmp`, JSON.stringify(config));
      renameSync(`${configPath}.test-tmp`, configPath);
    },
    writeDoc: (text) => writeFileSync(doc, text),
    // A token-carrying JSON post from outside the page; gives status and parsed body.
    async post(path, body = {}) {
      const r = await fetch(base + path, {
        method: 'POST', headers: { 'content-type': 'application/json', 'x-quorel-token': live.token }, body: JSON.stringify(body),
      });
      const text = await r.text();
      let json = null;
      try { json = JSON.parse(text); } catch { /* not JSON */ }
      return { status: r.status, json, text };
    },
    events: () => eventStream(port),
    output: () => ({ out, err }),
    async stop() {
      child.ref(); // held again until it is gone
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      viewerKeys.delete(port);
      iso.cleanup();
    },
  };
}
