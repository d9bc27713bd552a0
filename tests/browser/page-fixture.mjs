// STAND-IN FOR THE PROGRAM. This server assembles the preview page from the ui/ files the way
// the program's page route does (head pieces, stylesheet, event client, tail, page globals,
// token script, custom CSS) and implements the few routes the page's foundation scripts call,
// recording what they receive. The page tests run against the real viewer (startViewer in
// harness.mjs); this remains for what the program cannot serve yet: events it never sends in
// that form or not yet ("preview-update" after an in-page save, a burst, a cursor text that is
// no number), a page without a body end, and the article swap's exact body structure (see
// page-live.test.mjs).
import http from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WAIT_MS } from './harness.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CRLF = '\r\n';

export function uiFile(name) {
  return readFileSync(join(top, 'ui', 'preview', name), 'utf8');
}
export const moduleFile = (name) => uiFile(join('scripts', name));

function localeTable(lang) {
  try {
    const t = JSON.parse(readFileSync(join(top, 'locales', `${lang}.json`), 'utf8'));
    return t && typeof t === 'object' ? t : {};
  } catch {
    return {};
  }
}

const wrap = (body) => `${CRLF}<script>${CRLF}${body}</script>${CRLF}`;

// Token script with the page's fetch wrapper.
function tokenScript(token) {
  return `<script>window.__MD_TOKEN='${token}';(function(){var prev=window.fetch;` +
    `window.fetch=function(input,init){if(typeof input!=='string')return prev.apply(this,arguments);` +
    `var same=true;try{same=new URL(input,location.href).origin===location.origin}catch(e){}` +
    `if(!same)return prev.apply(this,arguments);init=init||{};var h=init.headers;` +
    `if(h&&typeof h.set==='function'){h.set('x-quorel-token',window.__MD_TOKEN)}` +
    `else if(Array.isArray(h)){init.headers=h.concat([['x-quorel-token',window.__MD_TOKEN]])}` +
    `else{var o={};if(h){for(var k in h){if(Object.prototype.hasOwnProperty.call(h,k))o[k]=h[k]}}` +
    `o['x-quorel-token']=window.__MD_TOKEN;init.headers=o}return prev.call(this,input,init)}})();</script>`;
}

// The program's order of pieces around a rendered document.
export function composePage({ html, uiSettings = {}, lang = 'en', i18n, liveReload = true, tail = '' }) {
  const settingsJson = JSON.stringify(uiSettings).replaceAll('<', '\\u003c');
  const table = JSON.stringify(i18n ?? localeTable(lang));
  const i18nScript = `${CRLF}<script>${CRLF}window.__i18n=${table};window.__lang="${lang}";${CRLF}</script>${CRLF}`;
  const looks = moduleFile('theme.js') + moduleFile('color-scheme.js') + moduleFile('corner-style.js');
  const head = `${CRLF}<script>${CRLF}window.__mdUiSettings=${settingsJson};${CRLF}` +
    `${moduleFile('ui-settings-seed.js')}${CRLF}${moduleFile('shortcut-seed.js')}${CRLF}</script>${CRLF}` +
    i18nScript + wrap(moduleFile('i18n-runtime.js')) + looks +
    `${CRLF}<script>${CRLF}window.__mdEditorJsUrl='/_editorjs/editor.js';window.__mdEditorJsVersion='1.0.153';${CRLF}</script>${CRLF}`;
  const style = uiFile('global.css');
  const client = liveReload;
  if (html.includes('</body>')) {
    const out = html.replaceAll('</body>', (client ? moduleFile('live-reload.js') : '') + tail + '</body>');
    return out.replaceAll('</head>', head + style + '</head>');
  }
  if (html.includes('</head>')) {
    return html.replaceAll('</head>', head + style + (client ? moduleFile('live-reload-head.js') : '') + '</head>') + tail;
  }
  return `<!DOCTYPE html><html><head><meta charset="UTF-8">${head}${style}</head><body>${html}${tail}</body></html>`;
}

// Hash of an inline script as the browser computes it (the parser turns CR LF into LF).
function scriptHashes(page) {
  const out = [];
  for (const m of page.matchAll(/<script>([\s\S]*?)<\/script>/g)) {
    const text = m[1].replace(/\r\n?/g, '\n');
    out.push(`'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`);
  }
  return out;
}

export function documentHtml(article, title = 'fixture') {
  return `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>${title}</title></head><body>${article}</body></html>`;
}

// Starts the stand-in server. `article` is the rendered document's body; `rawHtml` replaces
// the whole rendered document (for pages without a head or body end).
export async function startFixture(opts = {}) {
  const state = {
    article: opts.article ?? '<p data-md-line="1">Hello</p>',
    rawHtml: opts.rawHtml ?? null,
    lang: opts.lang ?? 'en',
    customCss: opts.customCss ?? '',
    uiSettings: opts.uiSettings ?? {},
    refuseEvents: false,
    previewFails: false,
  };
  const token = randomBytes(32).toString('hex');
  const received = { settings: [], nav: [], select: [], lang: [], denied: [] };
  const streams = new Set();
  let pageLoads = 0;
  let eventConnections = 0;
  const waiters = [];
  const notify = () => { for (const w of waiters.splice(0)) w(); };

  function page() {
    const html = state.rawHtml ?? documentHtml(state.article);
    let out = composePage({ html, uiSettings: state.uiSettings, lang: state.lang, i18n: opts.i18n?.[state.lang] ?? opts.i18n?.all, liveReload: opts.liveReload ?? true, tail: opts.tail ?? '' });
    if (out.includes('</head>')) {
      const globals = "<script>window.__mdTitle='fixture - quorel';window.__mdMaximized=false;window.__mdIsMac=false;" +
        "window.__mdDocPath='/tmp/fixture.md';window.__mdLiveCapable=true;try{history.scrollRestoration='manual'}catch(e){};</script>";
      const css = `<style id="__md_custom_css">${state.customCss.replaceAll('</', '<\\/')}</style>`;
      const i = out.indexOf('</head>');
      out = out.slice(0, i) + globals + tokenScript(token) + css + out.slice(i);
      out = out.replaceAll('</body>', '<script>window.__mdIsWindows=true;window.__mdIsIntl=false;</script></body>');
    }
    return out;
  }

  async function readBody(req) {
    let body = '';
    for await (const chunk of req) body += chunk;
    return body;
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const json = (obj, status = 200) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(obj));
    if (req.method === 'POST' && req.headers['x-quorel-token'] !== token) {
      received.denied.push(url.pathname);
      notify();
      res.writeHead(403, { 'content-type': 'text/plain' }).end('invalid token');
      return;
    }
    const route = `${req.method} ${url.pathname}`;
    if (route === 'GET /') {
      pageLoads++;
      const body = page();
      const csp = `script-src 'self' ${scriptHashes(body).join(' ')}`;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp }).end(body);
      notify();
    } else if (route === 'GET /_events') {
      if (state.refuseEvents) {
        req.socket.destroy();
        return;
      }
      eventConnections++;
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
      res.write('data: connected\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      notify();
    } else if (route === 'GET /_preview/html') {
      if (state.previewFails) res.writeHead(500).end('boom');
      else json({ html: state.article });
    } else if (route === 'GET /_custom_css') {
      res.writeHead(200, { 'content-type': 'text/css; charset=utf-8' }).end(state.customCss);
    } else if (route === 'POST /_ui/settings') {
      received.settings.push(JSON.parse(await readBody(req)));
      json({ ok: true });
      notify();
    } else if (route === 'POST /_live/nav') {
      received.nav.push(JSON.parse(await readBody(req)));
      json({ ok: true });
      notify();
    } else if (route === 'POST /_live/select') {
      received.select.push(JSON.parse(await readBody(req)));
      json({ ok: true });
      notify();
    } else if (route === 'POST /api/lang') {
      const body = JSON.parse(await readBody(req));
      received.lang.push(body);
      if (body.lang === 'zh-CN' || body.lang === 'en') state.lang = body.lang;
      json({ follow_system: false, lang: state.lang, ok: true });
      push(`lang-changed:${state.lang}`);
      notify();
    } else {
      res.writeHead(404).end();
    }
  });

  function push(msg) {
    for (const res of streams) res.write(`data: ${msg}\n\n`);
  }

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  // Resolves when cond() holds, checked after each request the server sees.
  function until(cond, what = 'condition', ms = WAIT_MS) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
      const check = () => {
        if (cond()) { clearTimeout(timer); resolve(); } else waiters.push(check);
      };
      check();
    });
  }

  return {
    url: `http://127.0.0.1:${port}/`,
    token,
    state,
    received,
    push,
    get pageLoads() { return pageLoads; },
    get eventConnections() { return eventConnections; },
    get openStreams() { return streams.size; },
    until,
    // Waits until a page is connected to the event stream.
    connected(n = 1) { return until(() => streams.size >= n, 'event stream'); },
    dropStreams() { for (const res of streams) res.destroy(); streams.clear(); },
    close() {
      for (const res of streams) res.destroy();
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}

// In-page stand-in for the web view's message channel: messages land in window.__ipcSent.
export const IPC_RECORDER = () => {
  window.__ipcSent = [];
  window.ipc = { postMessage: (m) => { window.__ipcSent.push(m); } };
};

// Opens the fixture's page in a fresh context; returns the page and its context.
export async function openPage(browser, fx, { colorScheme = 'light', init = [], path = '' } = {}) {
  const context = await browser.newContext({ colorScheme });
  for (const script of init) await context.addInitScript(script);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(fx.url + path);
  return { page, context, errors };
}
