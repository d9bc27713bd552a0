// The snippet registry in the page the real viewer serves, with the user's table from
// /_edit/config, and the editors' save as the page sends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer } from './harness.mjs';
import { moduleFile } from './page-fixture.mjs';

const USER_TABLE = { Table: '| mine |', sig: 'lower', Sig: 'upper', note: '> ${1:注意}' };

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ config: { editor_mode: { snippets: USER_TABLE, split_width: 300 } } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function openPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  await page.waitForFunction(() => !!window.QuorelSnippetPlugins);
  return { page, done: async () => { await context.close(); assert.deepEqual(errors, []); } };
}

const table = (rows, cols) => {
  let n = 0;
  const row = (cell) => '| ' + Array.from({ length: cols }, (_, k) => cell(k + 1)).join(' | ') + ' |';
  const lines = [row((k) => `\${${++n}:标题${k}}`), row(() => '---')];
  for (let r = 1; r < rows; r++) lines.push(row(() => `\${${++n}:内容}`));
  return lines.join('\n');
};

test('the module is a framed script with CR LF line ends and its naming comment', () => {
  const text = moduleFile('snippet-plugins.js');
  assert.ok(text.startsWith('\r\n<script>\r\n/* snippet-plugins.js: ') && text.endsWith('\r\n</script>\r\n'));
  assert.doesNotMatch(text, /(^|[^\r])\n/);
  assert.doesNotMatch(text.slice(10, -12), /<\/script|<\/body>|<\/head>/i);
});

test('built-in snippets resolve by lower-cased trigger, and table sizes stay within 1..20', async () => {
  const { page, done } = await openPage();
  const triggers = ['h1', 'H3', 'h6', 'h7', 'table', 'table3x4', 'table1x1', 'table20x20', 'table0x3', 'table21x2', 'table3x0',
    'code', 'python', 'TS', 'go', 'link', 'line', 'red', 'blue', 'green', 'purple', 'foo', ''];
  const got = await page.evaluate((ts) => Object.fromEntries(ts.map((t) => [t, window.QuorelSnippetPlugins.resolve(t)])), triggers);
  const want = {
    h1: { trigger: 'h1', template: '# ${1:标题}', kind: 'block' },
    H3: { trigger: 'h3', template: '### ${1:标题}', kind: 'block' },
    h6: { trigger: 'h6', template: '###### ${1:标题}', kind: 'block' },
    h7: null,
    table: { trigger: 'table', template: table(2, 2), kind: 'table' },
    table3x4: { trigger: 'table3x4', template: table(3, 4), kind: 'table' },
    table1x1: { trigger: 'table1x1', template: '| ${1:标题1} |\n| --- |', kind: 'table' },
    table20x20: { trigger: 'table20x20', template: table(20, 20), kind: 'table' },
    table0x3: null,
    table21x2: null,
    table3x0: null,
    code: { trigger: 'code', template: '```\n${1}\n```', kind: 'block' },
    python: { trigger: 'python', template: '```python\n${1}\n```', kind: 'block' },
    TS: { trigger: 'ts', template: '```ts\n${1}\n```', kind: 'block' },
    go: { trigger: 'go', template: '```go\n${1}\n```', kind: 'block' },
    link: { trigger: 'link', template: '[${1:描述}](${2:url})', kind: 'inline' },
    line: { trigger: 'line', template: '---', kind: 'block' },
    red: { trigger: 'red', template: '<div style="color:#ef4444">${1:文本}</div>', kind: 'block' },
    blue: { trigger: 'blue', template: '<div style="color:#3b82f6">${1:文本}</div>', kind: 'block' },
    green: { trigger: 'green', template: '<div style="color:#22c55e">${1:文本}</div>', kind: 'block' },
    purple: null,
    foo: null,
    '': null,
  };
  assert.deepEqual(got, want);
  const big = want.table20x20.template.split('\n');
  assert.equal(big.length, 21);
  assert.ok(big.every((l) => l.split(' | ').length === 20));
  assert.ok(big[20].endsWith('${400:内容} |'));
  // An empty code block stays empty once its placeholders are filled in.
  assert.equal(await page.evaluate(() => window.QuorelSnippetPlugins.parse(window.QuorelSnippetPlugins.resolve('code').template).text), '```\n\n```');
  await done();
});

test('the user\'s table from /_edit/config wins, exact key first, then any letter case', async () => {
  const { page, done } = await openPage();
  const got = await page.evaluate(async () => {
    const custom = (await (await fetch('/_edit/config')).json()).snippets;
    const P = window.QuorelSnippetPlugins;
    const r = (t, c = custom) => P.resolve(t, c);
    return {
      table: r('table'), TABLE: r('TABLE'), sig: r('sig'), Sig: r('Sig'), note: r('NOTE'), link: r('link'),
      object: r('x', { X: { template: 'obj', kind: 'inline', extra: 1 } }),
      autoTable: r('table2x5', { table2x5: 'mine' }),
      notText: r('h1', { h1: 5 }),
      extra: P.resolve('h2', null, { source: true }),
    };
  });
  assert.deepEqual(got, {
    table: { trigger: 'table', template: '| mine |', kind: 'table' },
    TABLE: { trigger: 'TABLE', template: '| mine |', kind: 'table' },
    sig: { trigger: 'sig', template: 'lower', kind: 'auto' },
    Sig: { trigger: 'Sig', template: 'upper', kind: 'auto' },
    note: { trigger: 'NOTE', template: '> ${1:注意}', kind: 'auto' },
    link: { trigger: 'link', template: '[${1:描述}](${2:url})', kind: 'inline' },
    object: { trigger: 'x', template: 'obj', kind: 'inline', extra: 1 },
    autoTable: { trigger: 'table2x5', template: 'mine', kind: 'table' },
    notText: null,
    extra: { trigger: 'h2', template: '## ${1:标题}', kind: 'block', source: true },
  });
  await done();
});

test('templates parse into their text and one stop per index, in index order', async () => {
  const { page, done } = await openPage();
  const cases = [
    ['${2:b} and ${1:a}', { text: 'b and a', stops: [{ index: 1, default: 'a', pos: 6, end: 7 }, { index: 2, default: 'b', pos: 0, end: 1 }] }],
    ['${1:x}-${1:y}', { text: 'x-y', stops: [{ index: 1, default: 'x', pos: 0, end: 1 }] }],
    ['a${1}b${10:}c', { text: 'abc', stops: [{ index: 1, default: '', pos: 1, end: 1 }, { index: 10, default: '', pos: 2, end: 2 }] }],
    ['${1:中文}!', { text: '中文!', stops: [{ index: 1, default: '中文', pos: 0, end: 2 }] }],
    ['${x} $1 ${1 ${:a}', { text: '${x} $1 ${1 ${:a}', stops: [] }],
    ['${3:a:b}', { text: 'a:b', stops: [{ index: 3, default: 'a:b', pos: 0, end: 3 }] }],
    [undefined, { text: '', stops: [] }],
  ];
  const got = await page.evaluate((cs) => cs.map(([t]) => window.QuorelSnippetPlugins.parse(t)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
  await done();
});

test('plug-ins registered later are tried first; incomplete ones are ignored', async () => {
  const { page, done } = await openPage();
  const got = await page.evaluate(() => {
    const P = window.QuorelSnippetPlugins;
    P.register({ match: 'link', create: () => 'first' });
    P.register({ match: 'link', create: () => ({ template: 'second', kind: 'inline' }) });
    P.register({ match: /^row(\d)$/, create: (m, t) => `${m[1]}:${t}` });
    P.register({ match: (t) => t.startsWith('say') && t.slice(3), create: (m) => `said ${m}` });
    P.register({ match: 'nothing', create: () => 42 });
    P.register({ match: 'h1' });
    P.register({ create: () => 'no match' });
    P.register({ match: 'line', create: 'not a function' });
    return ['link', 'ROW7', 'sayHi', 'nothing', 'h1', 'line'].map((t) => P.resolve(t));
  });
  assert.deepEqual(got, [
    { trigger: 'link', template: 'second', kind: 'inline' },
    { trigger: 'row7', template: '7:row7', kind: 'auto' },
    { trigger: 'sayhi', template: 'said hi', kind: 'auto' },
    null,
    { trigger: 'h1', template: '# ${1:标题}', kind: 'block' },
    { trigger: 'line', template: '---', kind: 'block' },
  ]);
  await done();
});

test('table templates default to 2 by 2 and clamp both sizes', async () => {
  const { page, done } = await openPage();
  const got = await page.evaluate(() => {
    const T = window.QuorelSnippetPlugins.tableTemplate;
    return [T(), T(0, 99), T(3, 'x'), T(-5, 1)];
  });
  assert.deepEqual(got, [table(2, 2), table(1, 20), table(3, 2), table(1, 1)]);
  assert.equal(got[0], '| ${1:标题1} | ${2:标题2} |\n| --- | --- |\n| ${3:内容} | ${4:内容} |');
  await done();
});

test('a save from the page, the closing one with keepalive too, passes the guard and writes the document', async () => {
  const { page, done } = await openPage();
  const got = await page.evaluate(async () => {
    window.__mdSuppressReloadUntil = Date.now() + 10000;
    const post = (content, extra = {}) => fetch('/_edit/save', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ content }), ...extra,
    }).then(async (r) => [r.status, await r.json()]);
    const plain = await post('# plain\n');
    const closing = await post('# closing\r\n', { keepalive: true });
    const content = await (await fetch('/_edit/content')).json();
    return { plain, closing, content };
  });
  assert.deepEqual(got.plain, [200, { ok: true, hash: got.plain[1].hash }]);
  assert.deepEqual(got.closing, [200, { ok: true, hash: got.closing[1].hash }]);
  assert.match(got.closing[1].hash, /^[0-9a-f]{64}$/);
  assert.equal(got.content.hash, got.closing[1].hash);
  assert.equal(got.content.content, '# closing\r\n');
  assert.equal(readFileSync(viewer.doc, 'utf8'), '# closing\r\n');
  await done();
});
