// Print rules of the viewer page, checked with Chromium's print layout and page.pdf:
// a tall diagram fits one page and is not cut, table rows stay whole, headings stay
// with what follows, effects that a PDF can only keep as pictures are off, and the
// file grows with the content, not with the page furniture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { seedMermaid } from './page-libraries.mjs';

// A4 with 1 cm margins, in CSS pixels
const PAGE = { width: Math.floor((210 - 20) / 25.4 * 96), height: Math.floor((297 - 20) / 25.4 * 96) };

const TALL_DIAGRAM = ['```mermaid', 'graph TD', ...Array.from({ length: 24 }, (_, i) => `  N${i}[Step ${i}] --> N${i + 1}[Step ${i + 1}]`), '```'];
const table = (rows) => ['| # | What | Notes |', '| - | - | - |',
  ...Array.from({ length: rows }, (_, i) => `| ${i} | row ${i} | first line<br>second line<br>third line |`)];
const doc = (rows) => ['# Report', '', 'A short opening.', '', '## The diagram', '', ...TALL_DIAGRAM, '',
  '## The table', '', ...table(rows), '', '## Closing', '', 'The end.', ''].join('\n');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function printable(markdown) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  seedMermaid(viewer);
  const context = await browser.newContext({ viewport: { width: PAGE.width, height: PAGE.height } });
  await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  await page.goto(viewer.url);
  await page.waitForSelector('.mermaid svg', { timeout: 30000 });
  await page.emulateMedia({ media: 'print' });
  return { viewer, context, page, async done() { await context.close(); await viewer.stop(); } };
}

const pdfPages = (buf) => (buf.toString('latin1').match(/\/Type\s*\/Page(?![s\w])/g) || []).length;

test('print layout: the tall diagram fits a page and keeps whole, rows and headings do not break', async () => {
  const p = await printable(doc(60));
  try {
    const got = await p.page.evaluate(() => {
      const svg = document.querySelector('.mermaid svg');
      const r = svg.getBoundingClientRect();
      const style = (el) => getComputedStyle(el);
      return {
        diagram: { height: r.height, width: r.width, pageWidth: document.documentElement.clientWidth, own: parseFloat(svg.style.maxWidth) },
        svgBreak: style(svg).breakInside,
        boxBreak: style(svg.closest('.mermaid')).breakInside,
        rowBreak: style(document.querySelector('tbody tr')).breakInside,
        headingBreak: [...document.querySelectorAll('h1, h2')].map((h) => style(h).breakAfter),
        headRepeats: style(document.querySelector('thead')).display,
        filters: [...document.querySelectorAll('.mermaid .node')].filter((n) => style(n).filter !== 'none').length,
        bottomPad: parseFloat(style(document.body).paddingBottom),
      };
    });
    assert.ok(got.diagram.height <= 0.9 * 1123 + 1, `the diagram is ${got.diagram.height} px tall`);
    assert.ok(got.diagram.width <= got.diagram.pageWidth, 'within the page width');
    assert.ok(!(got.diagram.width > got.diagram.own + 1), `not blown up past its own width ${got.diagram.own}: ${got.diagram.width}`);
    assert.deepEqual([got.svgBreak, got.boxBreak, got.rowBreak], ['avoid', 'avoid', 'avoid']);
    assert.ok(got.headingBreak.every((b) => b === 'avoid'), String(got.headingBreak));
    assert.equal(got.headRepeats, 'table-header-group');
    assert.equal(got.filters, 0, 'no drop shadows to rasterise');
    assert.equal(got.bottomPad, 0, 'no blank page at the end');
  } finally {
    await p.done();
  }
});

test('the PDF has pages and bytes in proportion to the content', async () => {
  const margin = { top: '1cm', bottom: '1cm', left: '1cm', right: '1cm' };
  const short = await printable('# Short\n\nOne paragraph of text.\n\n```mermaid\ngraph TD\n  A --> B\n```\n');
  let small;
  try {
    small = await short.page.pdf({ format: 'A4', margin, printBackground: true });
  } finally {
    await short.done();
  }
  assert.equal(pdfPages(small), 1, 'a short document prints on one page');
  assert.ok(small.length < 400 * 1024, `a short document makes ${small.length} bytes`);

  const sizes = [];
  for (const rows of [40, 400]) {
    const p = await printable(doc(rows));
    try {
      const pdf = await p.page.pdf({ format: 'A4', margin, printBackground: true });
      sizes.push({ rows, bytes: pdf.length, pages: pdfPages(pdf) });
    } finally {
      await p.done();
    }
  }
  const [a, b] = sizes;
  assert.ok(b.pages > a.pages, JSON.stringify(sizes));
  // ten times the rows: at most fifteen times the bytes
  assert.ok(b.bytes <= 15 * a.bytes, JSON.stringify(sizes));
  assert.ok(a.bytes / a.pages < 300 * 1024, `${Math.round(a.bytes / a.pages)} bytes a page`);
});
