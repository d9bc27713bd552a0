// The page stylesheet in both themes, in print, and with the user's overrides.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';

export const SAMPLE = [
  '<h1 data-md-line="1">Heading one</h1>',
  '<p data-md-line="3">Text with <a href="#h2" id="a1">a link</a>, <code id="c1">inline code</code>, <mark id="m1">marked</mark> and a note<sup class="md-fn-ref"><a href="#md-fn-1" id="md-fnref-1">[1]</a></sup>.</p>',
  '<h2 data-md-line="5" id="h2">Heading two</h2>',
  '<ul data-md-line="7"><li>first</li><li>second</li></ul>',
  '<ul data-md-line="10"><li class="task-list-item" id="done"><input type="checkbox" class="task-list-item-checkbox" disabled checked> done</li>' +
    '<li class="task-list-item" id="todo"><input type="checkbox" class="task-list-item-checkbox" disabled> open</li></ul>',
  '<table data-md-line="13"><thead><tr><th>Name</th><th align="right">Size</th></tr></thead>' +
    '<tbody><tr><td>alpha</td><td align="right">1</td></tr><tr><td>beta</td><td align="right">2</td></tr><tr><td></td><td align="right">3</td></tr></tbody></table>',
  '<pre data-md-line="19"><code class="language-js">const x = 1;\nconsole.log(x);</code><div class="__code_toolbar"><button class="__code_copy">c</button><button class="__code_wrap">w</button><button class="__code_lineno_btn">n</button><span class="__hljs_lang">js</span></div></pre>',
  '<blockquote data-md-line="23"><p>A quoted line.</p></blockquote>',
  '<blockquote class="alert alert-note" data-md-line="25"><p>Useful information.</p></blockquote>',
  '<blockquote class="alert alert-warning" data-md-line="28"><p>Careful here.</p></blockquote>',
  '<section class="md-footnotes"><hr><div class="md-fn-item" id="md-fn-1"><sup class="md-fn-num">1</sup> The footnote.<a href="#md-fnref-1" class="md-fn-backlink" aria-label="返回引用位置">↩</a></div></section>',
].join('\n');

// The sample as a Markdown document of raw HTML blocks; the renderer adds the line markers.
const MARKDOWN = SAMPLE.replace(/ data-md-line="\d+"/g, '').split('\n<').join('\n\n<') + '\n';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open(colorScheme, customCss = '') {
  writeFileSync(viewer.customCssPath, customCss);
  const context = await browser.newContext({ colorScheme, viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  await page.goto(viewer.url);
  return { page, context };
}

const styles = (page) => page.evaluate(() => {
  const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
  return {
    bodyBg: cs('body').backgroundColor, bodyText: cs('body').color, bodyFont: cs('body').fontSize,
    h1: cs('h1').color, link: cs('#a1').color, linkLine: cs('#a1').textDecorationLine,
    preBg: cs('pre').backgroundColor, preBorder: cs('pre').borderTopColor, preRadius: cs('pre').borderTopLeftRadius,
    preFont: cs('pre').fontSize, codeBg: cs('#c1').backgroundColor, mark: cs('#m1').backgroundColor,
    bqBar: cs('blockquote:not(.alert)').borderLeftColor, bqText: cs('blockquote:not(.alert)').color,
    thBg: cs('th').backgroundColor, tdGrid: cs('td').borderTopColor, thRadius: cs('thead th').borderTopLeftRadius,
    noteBar: cs('.alert-note').borderLeftColor, noteBg: cs('.alert-note').backgroundColor,
    noteTitle: cs('.alert-note', '::before').content, noteTitleColor: cs('.alert-note', '::before').color,
    warnBar: cs('.alert-warning').borderLeftColor,
    fnText: cs('.md-footnotes').color, fnSize: cs('.md-footnotes').fontSize, fnRule: cs('.md-footnotes hr').borderTopColor,
    done: cs('#done').textDecorationLine, todo: cs('#todo').textDecorationLine, bullet: cs('#done').listStyleType,
  };
});

test('light and dark themes show the page colours', async () => {
  const want = {
    light: {
      bodyBg: 'rgb(255, 255, 255)', bodyText: 'rgb(51, 51, 51)', h1: 'rgb(51, 51, 51)', link: 'rgb(37, 99, 235)',
      preBg: 'rgb(245, 245, 245)', preBorder: 'rgb(224, 224, 224)', codeBg: 'rgb(240, 240, 240)', mark: 'rgb(253, 230, 138)',
      bqBar: 'rgb(221, 221, 221)', bqText: 'rgb(102, 102, 102)', thBg: 'rgb(245, 245, 245)', tdGrid: 'rgb(221, 221, 221)',
      noteBar: 'rgb(9, 105, 218)', noteBg: 'rgb(233, 245, 254)', noteTitleColor: 'rgb(9, 105, 218)', warnBar: 'rgb(154, 103, 0)',
      fnText: 'rgb(102, 102, 102)', fnRule: 'rgb(221, 221, 221)',
    },
    dark: {
      bodyBg: 'rgb(30, 30, 30)', bodyText: 'rgb(212, 212, 212)', h1: 'rgb(212, 212, 212)', link: 'rgb(96, 165, 250)',
      preBg: 'rgb(45, 45, 45)', preBorder: 'rgb(58, 58, 58)', codeBg: 'rgb(58, 58, 58)', mark: 'rgba(250, 204, 21, 0.35)',
      bqBar: 'rgb(85, 85, 85)', bqText: 'rgb(170, 170, 170)', thBg: 'rgb(45, 45, 45)', tdGrid: 'rgb(85, 85, 85)',
      noteBar: 'rgb(31, 111, 235)', noteBg: 'rgba(56, 139, 253, 0.12)', noteTitleColor: 'rgb(108, 182, 255)', warnBar: 'rgb(210, 153, 34)',
      fnText: 'rgb(170, 170, 170)', fnRule: 'rgb(85, 85, 85)',
    },
  };
  const same = {
    bodyFont: '16px', linkLine: 'none', preRadius: '8px', preFont: '14px', thRadius: '8px', noteTitle: '"Note"',
    fnSize: '13.6px', done: 'line-through', todo: 'none', bullet: 'none',
  };
  for (const theme of ['light', 'dark']) {
    const { page, context } = await open(theme);
    assert.deepEqual(await styles(page), { ...want[theme], ...same }, theme);
    await context.close();
  }
});

test('printing a dark page gives dark text on white with grey code and no furniture', async () => {
  const { page, context } = await open('dark');
  await page.evaluate(() => {
    for (const id of ['__md_titlebar', '__md_wordcount', '__md_fav_toast']) {
      const el = document.createElement('div');
      el.id = id;
      el.textContent = id;
      document.body.appendChild(el);
    }
  });
  await page.emulateMedia({ media: 'print' });
  const got = await page.evaluate(() => {
    const cs = (s) => getComputedStyle(document.querySelector(s));
    return {
      bg: cs('body').backgroundColor, text: cs('p').color, h1: cs('h1').color, link: cs('#a1').color,
      preBg: cs('pre').backgroundColor, preText: cs('pre').color, thBg: cs('th').backgroundColor,
      hidden: ['#__md_titlebar', '#__md_wordcount', '#__md_fav_toast'].map((s) => cs(s).display),
      padBottom: cs('body').paddingBottom,
    };
  });
  assert.deepEqual(got, {
    bg: 'rgb(255, 255, 255)', text: 'rgb(31, 35, 40)', h1: 'rgb(31, 35, 40)', link: 'rgb(31, 35, 40)',
    preBg: 'rgb(245, 245, 245)', preText: 'rgb(31, 35, 40)', thBg: 'rgb(245, 245, 245)',
    hidden: ['none', 'none', 'none'], padBottom: '0px',
  });
  await context.close();
});

test('custom CSS can stripe even body rows only and narrow the column', async () => {
  const { page, context } = await open('light', ':root { --md-tr-alt-bg: rgb(1, 2, 3); --md-mw: 260px; }');
  await page.evaluate(() => {
    const p = document.createElement('table');
    p.id = 'long';
    p.innerHTML = `<tbody><tr><td>${'unbroken'.repeat(30)}</td><td>b</td></tr></tbody>`;
    document.querySelector('h1').after(p);
  });
  const got = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('table:not(#long) tbody tr')].map((r) => getComputedStyle(r).backgroundColor);
    const body = document.body.getBoundingClientRect();
    const long = document.getElementById('long').getBoundingClientRect();
    return { rows, th: getComputedStyle(document.querySelector('th')).backgroundColor, inside: long.right <= body.right - 20 + 0.5 };
  });
  assert.deepEqual(got, { rows: ['rgba(0, 0, 0, 0)', 'rgb(1, 2, 3)', 'rgba(0, 0, 0, 0)'], th: 'rgb(245, 245, 245)', inside: true });
  await context.close();
});

test('code tool bar buttons show only while the block is hovered; the language label always', async () => {
  const { page, context } = await open('light');
  // The highlighter is not in this viewer's cache: its download dialog comes first.
  await page.click('#__highlight_cancel');
  const state = () => page.evaluate(() => ['.__code_copy', '.__code_wrap', '.__hljs_lang'].map((s) => {
    const cs = getComputedStyle(document.querySelector(s));
    return [cs.opacity, cs.pointerEvents];
  }));
  await page.mouse.move(5, 5);
  assert.deepEqual(await state(), [['0', 'none'], ['0', 'none'], ['0.6', 'auto']]);
  await page.hover('pre');
  const hovered = [['0.4', 'auto'], ['0.4', 'auto'], ['0.6', 'auto']];
  await waitUntil('the hover look', async () => JSON.stringify(await state()) === JSON.stringify(hovered)).catch(() => {});
  assert.deepEqual(await state(), hovered);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('pre')).paddingTop), '36px');
  await context.close();
});

test('every alert kind draws its icon in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, context } = await open(theme);
    const got = await page.evaluate(async () => {
      const out = {};
      for (const kind of ['note', 'tip', 'important', 'warning', 'caution']) {
        const q = document.createElement('blockquote');
        q.className = `alert alert-${kind}`;
        q.innerHTML = '<p>x</p>';
        document.body.prepend(q);
        const bg = getComputedStyle(q, '::before').backgroundImage;
        const m = /^url\("(.*)"\)$/.exec(bg);
        const img = new Image();
        img.src = m ? m[1] : '';
        out[kind] = await img.decode().then(() => 'drawn', () => 'broken');
        q.remove();
      }
      return out;
    });
    assert.deepEqual(got, { note: 'drawn', tip: 'drawn', important: 'drawn', warning: 'drawn', caution: 'drawn' }, theme);
    await context.close();
  }
});

test('a document written in Markdown shows the page colours in both themes', async () => {
  // The renderer's own markup, not a hand-written sample: the rules must match what it writes.
  const markdown = [
    '# Title', '', 'Text[^1] with [a link](#x), `code` and ==mark==.', '', '## Lists', '',
    '- one', '- [x] done', '- [ ] open', '', '| a | b |', '|---|--:|', '| 1 | 2 |', '',
    '```js', 'x = 1;', '```', '', '> A quoted line.', '', '> [!NOTE]', '> Useful.', '',
    '> [!WARNING]', '> Careful.', '', '[^1]: The note.', '',
  ].join('\n');
  const own = await startViewer({ markdown });
  try {
    const want = {
      light: { body: 'rgb(255, 255, 255)', text: 'rgb(51, 51, 51)', pre: 'rgb(245, 245, 245)', th: 'rgb(245, 245, 245)', note: 'rgb(9, 105, 218)', fn: 'rgb(102, 102, 102)' },
      dark: { body: 'rgb(30, 30, 30)', text: 'rgb(212, 212, 212)', pre: 'rgb(45, 45, 45)', th: 'rgb(45, 45, 45)', note: 'rgb(31, 111, 235)', fn: 'rgb(170, 170, 170)' },
    };
    for (const theme of ['light', 'dark']) {
      const context = await browser.newContext({ colorScheme: theme, viewport: { width: 1000, height: 1100 } });
      const page = await context.newPage();
      await page.goto(own.url);
      const got = await page.evaluate(() => {
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          body: cs('body').backgroundColor, text: cs('h1').color, pre: cs('pre').backgroundColor,
          th: cs('th').backgroundColor, note: cs('.alert-note').borderLeftColor, fn: cs('.md-footnotes').color,
        };
      });
      assert.deepEqual(got, want[theme], theme);
      if (process.env.QUOREL_BUILD_DIR) {
        await page.screenshot({ path: join(process.env.QUOREL_BUILD_DIR, `page-${theme}.png`), fullPage: true });
      }
      await context.close();
    }
  } finally {
    await own.stop();
  }
});
