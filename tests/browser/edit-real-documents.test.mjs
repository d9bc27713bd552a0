// Live editing on real documents found on this machine (the Debian package
// documentation and the READMEs of the installed npm packages, with CR LF and
// byte-order-mark variants made from them), driven with the mouse and real
// keys: a character typed and deleted again in every block leaves the file
// byte for byte as it was, and one replaced word changes only its own line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer } from './harness.mjs';
import { seedHighlight, seedKatex, seedMermaid } from './page-libraries.mjs';

const MIN_BYTES = 800;
const MAX_BYTES = 12000;
const MAX_BLOCKS = 80;

// Markdown files under `root`, `depth` folders deep at most, symbolic links followed.
function markdownFiles(root, depth, wanted) {
  const out = [];
  const walk = (dir, d) => {
    let entries;
    try { entries = readdirSync(dir); } catch { return; }
    for (const name of entries.sort()) {
      const p = join(dir, name);
      let st;
      try { st = statSync(p); } catch { continue; }
      if (st.isDirectory()) { if (d < depth) walk(p, d + 1); continue; }
      if (st.isFile() && wanted(name) && st.size >= MIN_BYTES && st.size <= MAX_BYTES) out.push(p);
    }
  };
  walk(root, 0);
  return out;
}

// Plain UTF-8 text with LF line ends and a few blocks: the variants are made here.
function usable(path) {
  const bytes = readFileSync(path);
  let text;
  try { text = new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch { return null; }
  if (text.includes('\r') || text.charCodeAt(0) === 0xfeff || text.includes('\0')) return null;
  if (text.split(/\n\s*\n/).length < 4) return null;
  return text;
}

// Every k-th of the usable files, `count` of them.
function spread(paths, count) {
  const ok = paths.map((p) => [p, usable(p)]).filter(([, t]) => t !== null);
  if (ok.length <= count) return ok;
  const step = ok.length / count;
  return Array.from({ length: count }, (_, i) => ok[Math.floor(i * step)]);
}

function discover() {
  const docs = spread(markdownFiles('/usr/share/doc', 4, (n) => n.endsWith('.md')), 9);
  const readmes = spread(markdownFiles(join(process.cwd(), 'node_modules'), 3, (n) => n === 'README.md'), 6);
  const picked = [...docs, ...readmes].map(([path, text]) => ({ name: path, text }));
  const variants = [];
  if (picked[0]) variants.push({ name: picked[0].name + ' (CR LF, byte-order mark)', text: '\ufeff' + picked[0].text.replace(/\n/g, '\r\n') });
  if (picked[1]) variants.push({ name: picked[1].name + ' (CR LF)', text: picked[1].text.replace(/\n/g, '\r\n') });
  if (picked[docs.length]) variants.push({ name: picked[docs.length].name + ' (byte-order mark)', text: '\ufeff' + picked[docs.length].text });
  return [...picked, ...variants];
}

let browser;
const documents = discover();
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(markdown) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  // the page libraries are there, as on a machine that has used them once
  seedHighlight(viewer);
  seedKatex(viewer);
  seedMermaid(viewer);
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
  const saves = [];
  page.on('request', (r) => { if (r.url().endsWith('/_edit/save')) saves.push(JSON.parse(r.postData()).content); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const disk = () => readFileSync(viewer.doc);
  return { viewer, page, errors, saves, disk, async done() { await context.close(); await viewer.stop(); } };
}

async function enter(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
}
// F2 again; resolves once the exit's commit and save have settled.
async function leave(page) {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false && !window.__mdLiveEdit.committing && !window.__mdLiveEdit.dirty);
}

// The viewport point of the first visible character of block i (scrolled into view), or null.
const blockPoint = (page, i) => page.evaluate((i) => {
  const M = window.__mdLiveEdit;
  const b = M.getBlocks()[i];
  if (!b) return null;
  b.scrollIntoView({ block: 'center', behavior: 'instant' });
  const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
  let t;
  while ((t = walk.nextNode())) {
    if (!t.data.trim() || t.parentElement.closest('.__code_toolbar, a, .katex, svg, .md-live-hash, [data-md-find-skip]')) continue;
    const k = t.data.search(/\S/);
    const r = document.createRange();
    r.setStart(t, k);
    r.setEnd(t, k + 1);
    const q = r.getBoundingClientRect();
    if (q.width > 0 && q.height > 0 && q.top >= 0 && q.bottom <= window.innerHeight) return { x: q.right - 0.5, y: q.top + q.height / 2, line: M.lineOf(b) };
  }
  const q = b.getBoundingClientRect();
  if (q.width === 0 || q.height === 0) return { line: M.lineOf(b) };
  return { x: q.left + 4, y: q.top + Math.min(8, q.height / 2), line: M.lineOf(b) };
}, i);

const openAt = (page, line) => page.waitForFunction((l) => {
  const M = window.__mdLiveEdit;
  return M.editing && !M.committing && M.editing.start === l;
}, line, { timeout: 3000 }).then(() => true, () => false);

// Opens block i with a click, else (a block the mouse cannot reach) as the click would.
async function openBlock(page, i) {
  const pt = await blockPoint(page, i);
  if (!pt) return null;
  if (pt.x !== undefined) {
    await page.mouse.click(pt.x, pt.y);
    if (await openAt(page, pt.line)) return pt.line;
  }
  const ok = await page.evaluate((l) => {
    const M = window.__mdLiveEdit;
    M.finishEditing(false);
    const b = M.getBlocks().find((x) => M.lineOf(x) === l);
    return !!(b && M.openSession(b, null));
  }, pt.line);
  return ok && (await openAt(page, pt.line)) ? pt.line : null;
}

test('documents for the run: at least 15 from this machine, CR LF and byte-order-mark ones among them', () => {
  assert.ok(documents.length >= 15, `only ${documents.length} usable documents found`);
  assert.ok(documents.some((d) => d.text.includes('\r\n')));
  assert.ok(documents.some((d) => d.text.startsWith('\ufeff')));
});

for (const doc of documents) {
  test(`${doc.name}: x and Backspace in every block leave the file byte for byte; one replaced word changes only its line`, async () => {
    const bytes = Buffer.from(doc.text, 'utf8');
    const s = await open(doc.text);
    const { page } = s;
    await enter(page);
    const count = Math.min(MAX_BLOCKS, await page.evaluate(() => window.__mdLiveEdit.getBlocks().length));
    assert.ok(count > 0);
    let edited = 0;
    for (let i = 0; i < count; i++) {
      const line = await openBlock(page, i);
      if (line === null) continue;
      await page.keyboard.press('x');
      const typed = await page.evaluate(() => {
        const e = window.__mdLiveEdit.editing;
        return e.kind === 'source' ? e.ta.value.includes('x') : e.touched === true;
      });
      await page.keyboard.press('Backspace');
      if (typed) edited++;
    }
    // a block holding only an image or a rule takes no typed character in place
    assert.ok(edited >= Math.ceil(count * 0.8), `typed into ${edited} of ${count} blocks`);
    await leave(page);
    assert.ok(s.disk().equals(bytes), 'the file changed after no-op edits');
    assert.deepEqual(s.saves, []);

    // one word of a paragraph replaced
    await enter(page);
    const target = await page.evaluate(() => {
      const M = window.__mdLiveEdit;
      const lines = M.srcLines();
      for (const b of M.getBlocks()) {
        if (b.tagName !== 'P' || b.closest('li, blockquote, table')) continue;
        const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
        let t;
        while ((t = walk.nextNode())) {
          if (t.parentElement !== b) continue;
          const m = /(^|[\s(])([A-Za-z]{5,})(?=[\s.,;:)]|$)/.exec(t.data);
          if (!m) continue;
          const word = m[2];
          const r = M.computeRange(b);
          const own = lines.slice(r.start - 1, r.end).filter((l) => new RegExp('\\b' + word + '\\b').test(l));
          if (own.length !== 1) continue;
          b.scrollIntoView({ block: 'center', behavior: 'instant' });
          const k = m.index + m[1].length;
          const rg = document.createRange();
          rg.setStart(t, k);
          rg.setEnd(t, k + word.length);
          const q = rg.getBoundingClientRect();
          if (q.width === 0 || q.top < 0 || q.bottom > window.innerHeight) continue;
          return { word, x: q.left + q.width / 2, y: q.top + q.height / 2, line: r.start };
        }
      }
      return null;
    });
    if (target) {
      await page.mouse.click(target.x, target.y);
      assert.ok(await openAt(page, target.line), 'the paragraph opened');
      await page.mouse.dblclick(target.x, target.y);
      assert.equal(await page.evaluate(() => window.getSelection().toString().trim()), target.word);
      await page.keyboard.type('Zebra');
      await leave(page);
      const before = doc.text.split('\n');
      const now = s.disk().toString('utf8').split('\n');
      assert.equal(now.length, before.length);
      const changed = before.map((l, i) => i).filter((i) => before[i] !== now[i]);
      assert.equal(changed.length, 1, `lines ${changed.map((i) => i + 1)} changed`);
      const [at] = changed;
      const old = before[at];
      const ok = [...old.matchAll(new RegExp('\\b' + target.word + '\\b', 'g'))]
        .some((m) => old.slice(0, m.index) + 'Zebra' + old.slice(m.index + target.word.length) === now[at]);
      assert.ok(ok, `${JSON.stringify(old)} became ${JSON.stringify(now[at])}`);
    } else {
      await leave(page);
    }
    assert.deepEqual(s.errors, []);
    await s.done();
  });
}
