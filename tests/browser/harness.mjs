// Shared pieces of the browser tests: Chromium through playwright-core, the
// built quorel binary, and small HTTP servers.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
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

export async function launchBrowser() {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), args });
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
    QUOREL_REGISTRY_FILE: join(root, 'registry.json'),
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
