// Pages written by the program's HTML export: a real viewer on a document,
// POST /_export_html answered by the scripted Save As dialog, and the written
// file opened through a file:// URL.
import { mkdtempSync, rmSync, writeFileSync, readFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startViewer } from './harness.mjs';

// Exports the document once. `prefs` is the request body (null: none);
// `files` are written beside the document first (name -> text, or { copy: path }).
export async function exportPage({ markdown = '# Doc\n', config, prefs = null, files = {}, seed = null } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-export-'));
  const script = join(dir, 'answers.txt');
  const target = join(dir, 'exported.html');
  writeFileSync(script, `${target}\n`);
  const viewer = await startViewer({ markdown, config, env: { QUOREL_TEST_DIALOG_SCRIPT: script } });
  try {
    if (seed) seed(viewer);
    for (const [name, content] of Object.entries(files)) {
      const path = join(dirname(viewer.doc), name);
      if (content && typeof content === 'object' && content.copy) copyFileSync(content.copy, path);
      else writeFileSync(path, content);
    }
    const reply = await fetch(`${viewer.url}_export_html`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quorel-token': viewer.token },
      body: prefs === null ? '' : JSON.stringify(prefs),
    });
    const json = await reply.json();
    if (reply.status !== 200 || json.ok !== true || json.path !== target) {
      throw new Error(`export failed: ${reply.status} ${JSON.stringify(json)}`);
    }
    return {
      file: target,
      url: pathToFileURL(target).href,
      reply: json,
      html: readFileSync(target, 'utf8'),
      cleanup: () => rmSync(dir, { recursive: true, force: true }),
    };
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  } finally {
    await viewer.stop();
  }
}

// Opens an exported page in a fresh context without any network: every
// request that is not the file itself is recorded and refused.
export async function openExported(browser, exported, { colorScheme = 'light', init = [] } = {}) {
  const context = await browser.newContext({ colorScheme });
  for (const s of init) {
    if (Array.isArray(s)) await context.addInitScript(s[0], s[1]);
    else await context.addInitScript(s);
  }
  const requests = [];
  await context.route((url) => url.protocol !== 'file:', (route) => {
    requests.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(exported.url);
  return { page, context, errors, requests };
}
