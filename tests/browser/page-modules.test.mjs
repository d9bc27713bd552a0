// The stored form of the page modules: framing, line ends and the texts the page splice relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiFile } from './page-fixture.mjs';

const FRAMED = {
  'global.css': 'style', 'scripts/theme.js': 'script', 'scripts/color-scheme.js': 'script',
  'scripts/corner-style.js': 'script', 'scripts/live-reload.js': 'script', 'scripts/live-reload-head.js': 'script',
};
const BARE = ['scripts/ui-settings-seed.js', 'scripts/shortcut-seed.js', 'scripts/export-ui-settings-force.js',
  'scripts/i18n-runtime.js', 'scripts/theme-resync.js'];

test('modules are stored framed or bare, with CR LF line ends and a naming comment', () => {
  const all = [...Object.entries(FRAMED), ...BARE.map((f) => [f, null])];
  for (const [name, tag] of all) {
    const text = uiFile(name);
    assert.doesNotMatch(text, /(^|[^\r])\n/, `${name}: bare line feed`);
    let body = text;
    if (tag) {
      const head = `\r\n<${tag}>\r\n`, tail = `</${tag}>\r\n`;
      assert.ok(text.startsWith(head) && text.endsWith(tail), `${name}: framing`);
      body = text.slice(head.length, -tail.length);
    }
    assert.ok(body.startsWith('/* '), `${name}: naming comment first`);
    for (const marker of ['</body>', '</head>']) assert.ok(!text.includes(marker), `${name}: holds ${marker}`);
    assert.doesNotMatch(body, new RegExp(`</${tag ?? 'script'}`, 'i'), `${name}: closes its element early`);
    if (tag !== 'style') {
      assert.doesNotMatch(body, /javascript:|\beval\(|new Function|\son[a-z]+\s*=\s*["']/i, `${name}: needs a lax script policy`);
    }
  }
  assert.doesNotMatch(uiFile('scripts/i18n-runtime.js'), /innerHTML|insertAdjacentHTML|outerHTML/);
});

test('the custom CSS templates are comments only, in both languages', () => {
  const cases = [
    ['custom-css-template.en.css', '/* quorel custom color-scheme CSS', ['page background', 'table stripe (even rows); set a color to enable', 'TOC hover']],
    ['custom-css-template.zh-CN.css', '/* quorel 自定义配色 CSS', ['页面背景', '表格交错行背景（需求 162，设置颜色即开启斑马纹）', '目录悬停']],
  ];
  for (const [name, title, labels] of cases) {
    const text = uiFile(name);
    assert.ok(text.startsWith(title + '\n'), `${name}: title line`);
    assert.equal(text.replace(/\/\*[\s\S]*?\*\//g, '').trim(), '', `${name}: only comments`);
    for (const s of [...labels, '[data-theme="dark"]', '!important', '--md-heading: #E63946 !important;',
      '--md-bg: #fdf6ec;', '--md-heading: #b45309;', '--md-bg: #1a1a2e;', '--md-heading: #82aaff;',
      'body { letter-spacing: 0.02em; }']) {
      assert.ok(text.includes(s), `${name}: ${s}`);
    }
    for (const v of ['--md-bg', '--md-text', '--md-heading', '--md-link', '--md-link-hover', '--md-bq-border', '--md-bq-text',
      '--md-pre-bg', '--md-code-bg', '--md-tbl-border', '--md-th-bg', '--md-tr-alt-bg', '--toc-bg', '--toc-border', '--toc-text', '--toc-hover']) {
      assert.match(text, new RegExp(`\\*\\s+${v}: `), `${name}: lists ${v}`);
    }
  }
});
