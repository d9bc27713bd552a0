// The colour editor and the title bar of the viewer page: colours picked and typed,
// kept in the marked block of custom.css through the page's own routes, the page
// following at once; the title bar's buttons, drag and double click as page messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const MARKDOWN = '# Title\n\nSome text.\n\n> quoted\n';
const W = 1000, H = 700;
const BEGIN = '/* __quorel_visual_begin */';
const END = '/* __quorel_visual_end */';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: { language: 'en' }, customCss: '' });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

const readCss = () => readFileSync(viewer.customCssPath, 'utf8');

async function waitFor(what, check, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
const waitCss = (expected) => waitFor(`custom.css = ${JSON.stringify(expected)}`, () => readCss() === expected)
  .catch((e) => { assert.equal(readCss(), expected, e.message); });

// Opens the page with `css` as custom.css; `ipc` installs the recording window.ipc.
async function open({ css = '', ipc = true, init = [], colorScheme = 'light', path = '' } = {}) {
  writeFileSync(viewer.customCssPath, css);
  const context = await browser.newContext({ viewport: { width: W, height: H }, colorScheme });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  for (const s of init) await context.addInitScript(s);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  const saves = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/_custom_css/save') saves.push(JSON.parse(r.postData()).css); });
  await page.goto(viewer.url + path);
  // a mark that a reload would wipe
  await page.evaluate(() => { window.__sameLoad = true; });
  return { page, context, errors, saves };
}

async function openStudio(page, opts) {
  await page.evaluate((o) => window.__mdOpenCssStudio(o), opts);
  await page.waitForFunction(() => window.__mdCssStudioOpen() === true);
}
const row = (page, prop) => page.locator(`#__md_css_studio .__md_cs_row[data-prop="${prop}"]`);
async function typeHex(page, prop, text) {
  const field = row(page, prop).locator('.__md_cs_hex');
  await field.fill(text);
  await field.press('Tab');
}
const styleText = (page) => page.evaluate(() => document.getElementById('__md_custom_css').textContent);
const bodyBg = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test('a picked colour is applied at once and saved as a block after the user\'s own rules', async () => {
  const cases = [
    {
      name: 'LF file with trailing blank lines',
      css: '/* mine */\nbody { letter-spacing: 0.01em; }\n\n\n\n',
      mine: '/* mine */\nbody { letter-spacing: 0.01em; }',
      nl: '\n',
    },
    {
      name: 'CR LF file',
      css: 'p  {  margin: 0 }\r\n\r\n\r\n\r\nh1{color:red}\r\n',
      mine: 'p  {  margin: 0 }\r\n\r\n\r\n\r\nh1{color:red}',
      nl: '\r\n',
    },
    { name: 'empty file', css: '', mine: '', nl: '\n' },
  ];
  for (const c of cases) {
    const { page, context, errors, saves } = await open({ css: c.css });
    await openStudio(page);
    await row(page, '--md-bg').locator('.__md_cs_swatch').fill('#123456');
    const n = c.nl;
    const expected = (c.mine ? c.mine + n + n : '') + BEGIN + n + ':root {' + n + '    --md-bg: #123456 !important;' + n + '}' + n + END + n;
    assert.equal(await styleText(page), expected, c.name);
    assert.equal(await bodyBg(page), 'rgb(18, 52, 86)', c.name);
    assert.equal(await row(page, '--md-bg').locator('.__md_cs_hex').inputValue(), '#123456', c.name);
    await waitCss(expected);
    // one save for the change (the browser may tell of the request after the file
    // changed), and a second change does not pile up blocks
    await waitFor('the save request', () => saves.length > 0);
    await page.waitForTimeout(200);
    assert.equal(saves.length, 1, c.name);
    await row(page, '--md-link').locator('.__md_cs_swatch').fill('#00ff00');
    const twice = (c.mine ? c.mine + n + n : '') + BEGIN + n + ':root {' + n + '    --md-bg: #123456 !important;' + n +
      '    --md-link: #00ff00 !important;' + n + '}' + n + END + n;
    await waitCss(twice);
    assert.equal(await page.evaluate(() => window.__sameLoad), true, 'no reload');
    assert.deepEqual(errors, [], c.name);
    await context.close();
  }
});

test('typed colours are checked: short forms expand, anything else is refused', async () => {
  const { page, context, errors } = await open();
  await openStudio(page);
  const cases = [
    { text: 'abc', field: '#aabbcc', stored: '#aabbcc' },
    { text: 'ABCDEF', field: '#abcdef', stored: '#abcdef' },
    { text: ' #1A2 ', field: '#11aa22', stored: '#11aa22' },
    { text: 'red', field: '#11aa22', stored: '#11aa22' },
    { text: '#12345', field: '#11aa22', stored: '#11aa22' },
    { text: '0;}x{', field: '#11aa22', stored: '#11aa22' },
    { text: '#ggg', field: '#11aa22', stored: '#11aa22' },
    { text: '#', field: '', stored: null },
    { text: '123456', field: '#123456', stored: '#123456' },
    { text: '', field: '', stored: null },
  ];
  for (const c of cases) {
    await typeHex(page, '--md-text', c.text);
    const field = await row(page, '--md-text').locator('.__md_cs_hex').inputValue();
    assert.equal(field, c.field, JSON.stringify(c));
    const css = await styleText(page);
    const m = /--md-text: (#[0-9a-f]{6}) !important;/.exec(css);
    assert.equal(m ? m[1] : null, c.stored, JSON.stringify(c));
    if (c.stored) {
      assert.equal(await row(page, '--md-text').locator('.__md_cs_swatch').inputValue(), c.stored);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--md-text').trim()), c.stored);
    }
  }
  // the last state reaches the file: no block at all
  await page.waitForTimeout(600);
  await waitCss('');
  assert.equal(await row(page, '--md-text').locator('.__md_cs_hex').getAttribute('maxlength'), '7');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an existing block is read back, hand-made extras are dropped and clearing removes the block', async () => {
  const mine = '/* mine */\nbody { color: #010203; }';
  const handMade = mine + '\n\n' + BEGIN + '\n' +
    ':root {\n    --md-bg: #FfF !important;\n    --md-text: rgba(0,0,0,.5) !important;\n    --md-link: #abcdef;\n' +
    '    --other: #111111 !important;\n    --md-heading: #A1B2C3 !important;\n}\n' +
    '[data-theme="dark"] {\n    --md-bg: #202020 !important;\n}\n' +
    'body { --md-th-bg: #999999 !important; }\n' + END + '\n';
  const { page, context, errors } = await open({ css: handMade });
  await openStudio(page);
  const fields = () => page.evaluate(() => Array.from(document.querySelectorAll('#__md_css_studio .__md_cs_row')).map((r) => ({
    prop: r.getAttribute('data-prop'),
    value: r.querySelector('.__md_cs_hex').value,
    placeholder: r.querySelector('.__md_cs_hex').getAttribute('placeholder'),
    swatch: r.querySelector('.__md_cs_swatch').value,
    label: r.querySelector('.__md_cs_lbl').textContent,
  })));
  const light = await fields();
  assert.deepEqual(light.map((f) => f.prop), ['--md-bg', '--md-text', '--md-heading', '--md-link', '--md-pre-bg', '--md-code-bg',
    '--md-bq-text', '--md-bq-border', '--md-tbl-border', '--md-th-bg', '--md-tr-alt-bg']);
  assert.deepEqual(light.filter((f) => f.value).map((f) => [f.prop, f.value]), [['--md-bg', '#ffffff'], ['--md-heading', '#a1b2c3']]);
  assert.deepEqual(light[1], { prop: '--md-text', value: '', placeholder: '#333333', swatch: '#333333', label: 'Text' });
  assert.deepEqual(light[10], { prop: '--md-tr-alt-bg', value: '', placeholder: 'None', swatch: '#ffffff', label: 'Alternate row background' });
  assert.equal(await page.locator('#__md_css_studio .__md_cs_tab_active').textContent(), 'Light');

  await page.locator('#__md_css_studio .__md_cs_tab', { hasText: 'Dark' }).click();
  const dark = await fields();
  assert.deepEqual(dark.filter((f) => f.value).map((f) => [f.prop, f.value]), [['--md-bg', '#202020']]);
  assert.equal(dark[1].placeholder, '#d4d4d4');
  assert.equal(dark[0].swatch, '#202020');

  // one change rewrites the block from what was read: the extras are gone
  await row(page, '--md-link').locator('.__md_cs_swatch').fill('#336699');
  await waitCss(mine + '\n\n' + BEGIN + '\n' +
    ':root {\n    --md-bg: #ffffff !important;\n    --md-heading: #a1b2c3 !important;\n}\n' +
    '[data-theme="dark"] {\n    --md-bg: #202020 !important;\n    --md-link: #336699 !important;\n}\n' + END + '\n');

  // ↺ clears one row of the current tab, "Reset All" every value of both
  await row(page, '--md-bg').locator('.__md_cs_clear').click();
  assert.equal(await row(page, '--md-bg').locator('.__md_cs_hex').inputValue(), '');
  assert.equal(await row(page, '--md-bg').locator('.__md_cs_swatch').inputValue(), '#1e1e1e');
  assert.doesNotMatch(await styleText(page), /#202020/);
  await page.locator('#__md_cs_reset').click();
  await waitCss(mine);
  assert.equal(await styleText(page), mine);
  assert.deepEqual((await fields()).filter((f) => f.value), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the dark tab writes the dark rule, which the dark theme follows', async () => {
  const { page, context } = await open({ colorScheme: 'dark' });
  await openStudio(page);
  assert.equal(await bodyBg(page), 'rgb(30, 30, 30)');
  await page.locator('#__md_css_studio .__md_cs_tab', { hasText: 'Dark' }).click();
  await typeHex(page, '--md-bg', '#102030');
  assert.equal(await bodyBg(page), 'rgb(16, 32, 48)');
  await waitCss(BEGIN + '\n[data-theme="dark"] {\n    --md-bg: #102030 !important;\n}\n' + END + '\n');
  // reopening starts on the light tab with the values from the file
  await page.keyboard.press('Escape');
  await openStudio(page);
  assert.equal(await page.locator('#__md_css_studio .__md_cs_tab_active').textContent(), 'Light');
  assert.equal(await row(page, '--md-bg').locator('.__md_cs_hex').inputValue(), '');
  await page.locator('#__md_css_studio .__md_cs_tab', { hasText: 'Dark' }).click();
  assert.equal(await row(page, '--md-bg').locator('.__md_cs_hex').inputValue(), '#102030');
  await context.close();
});

test('closing saves a pending change at once and goes back to the settings panel it came from', async () => {
  const { page, context, errors } = await open({ css: 'a{}' });
  await page.evaluate(() => {
    window.__panelOpened = 0;
    window.__mdOpenSettingsPanel = () => { window.__panelOpened++; };
  });
  await openStudio(page, { fromSettings: true });
  assert.equal(await page.evaluate(() => document.getElementById('__md_css_studio').style.display), 'flex');
  await row(page, '--md-th-bg').locator('.__md_cs_swatch').fill('#abcdef');
  await page.locator('#__md_css_studio .__md_settings_close').click();
  // the save is sent on closing, not 400 ms later
  const expected = 'a{}\n\n' + BEGIN + '\n:root {\n    --md-th-bg: #abcdef !important;\n}\n' + END + '\n';
  await waitCss(expected);
  assert.equal(await page.evaluate(() => window.__mdCssStudioOpen()), false);
  assert.equal(await page.evaluate(() => document.getElementById('__md_css_studio').style.display), 'none');
  assert.equal(await page.evaluate(() => window.__panelOpened), 1);
  // opened from elsewhere, closed with Escape: the panel stays shut
  await openStudio(page);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__mdCssStudioOpen()), false);
  assert.equal(await page.evaluate(() => window.__panelOpened), 1);
  assert.equal(readCss(), expected, 'nothing changed, nothing written');
  assert.deepEqual(errors, []);
  await context.close();
});

test('while the editor is open the server\'s custom-css event is ignored here; afterwards it applies', async () => {
  const { page, context } = await open({ css: 'p{}' });
  const events = viewer.events();
  await events.opened;
  await openStudio(page);
  await row(page, '--md-bg').locator('.__md_cs_swatch').fill('#445566');
  const mine = await styleText(page);
  writeFileSync(viewer.customCssPath, 'body { --md-bg: #000000; }');
  await events.next('custom-css');
  await page.waitForTimeout(300);
  assert.equal(await styleText(page), mine, 'the editor holds the newest text');
  await page.keyboard.press('Escape');
  await waitCss('p{}\n\n' + BEGIN + '\n:root {\n    --md-bg: #445566 !important;\n}\n' + END + '\n');
  writeFileSync(viewer.customCssPath, 'body { --md-bg: #000000 !important; }');
  await page.waitForFunction(() => document.getElementById('__md_custom_css').textContent === 'body { --md-bg: #000000 !important; }');
  assert.equal(await bodyBg(page), 'rgb(0, 0, 0)');
  assert.equal(await page.evaluate(() => window.__sameLoad), true);
  events.close();
  await context.close();
});

test('the editor card is placed once, dragged by its head and kept inside the window', async () => {
  const { page, context } = await open();
  await openStudio(page);
  const box = () => page.evaluate(() => {
    const r = document.getElementById('__md_css_studio').getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  });
  const place = (left, top) => page.evaluate(([l, t]) => {
    const c = document.getElementById('__md_css_studio');
    c.style.left = l + 'px';
    c.style.top = t + 'px';
  }, [left, top]);
  const first = await box();
  assert.equal(first.width, 340);
  assert.equal(first.left, Math.round((W - 340) / 2));
  assert.equal(first.top, Math.max(40, Math.round((H - first.height) / 3)));
  // drags from the head's title to a point in the window
  const drag = async (from, x, y) => {
    const b = await page.locator(from).boundingBox();
    await page.mouse.move(b.x + 5, b.y + 5);
    await page.mouse.down();
    await page.mouse.move(x, y, { steps: 5 });
    await page.mouse.up();
  };
  await drag('#__md_cs_title', 105, 105);
  const title = await page.locator('#__md_cs_title').boundingBox();
  assert.ok(Math.abs(title.x - 100) <= 1 && Math.abs(title.y - 100) <= 1, JSON.stringify(title));
  let b;
  // towards the bottom right: 80 px stay inside across, the top stays 40 px above the bottom
  await drag('#__md_cs_title', W - 1, H - 1);
  b = await box();
  assert.deepEqual([b.left, b.top], [W - 80, H - 40]);
  // towards the top: never above the window
  await place(300, 200);
  await drag('#__md_cs_title', 400, 0);
  assert.equal((await box()).top, 0);
  // a press on a tab or the close button does not drag
  await place(300, 200);
  await drag('#__md_css_studio .__md_cs_tab[data-tab="dark"]', 500, 500);
  await drag('#__md_cs_close', 500, 500);
  assert.deepEqual([(await box()).left, (await box()).top], [300, 200]);
  // a later opening keeps the place
  await page.keyboard.press('Escape');
  await openStudio(page);
  assert.deepEqual([(await box()).left, (await box()).top], [300, 200]);
  await context.close();
});

test('a failed read of custom.css leaves the editor closed', async () => {
  const { page, context, errors } = await open();
  const cssRoute = (url) => url.pathname === '/_custom_css';
  await page.route(cssRoute, (route) => route.fulfill({ status: 500, body: 'no' }));
  await page.evaluate(() => window.__mdOpenCssStudio());
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__mdCssStudioOpen()), false);
  assert.notEqual(await page.evaluate(() => document.getElementById('__md_css_studio')?.style.display), 'flex');
  await page.unroute(cssRoute);
  await openStudio(page);
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- title bar ----

const bar = (page) => page.evaluate(() => {
  const b = document.getElementById('__md_titlebar');
  if (!b) return null;
  const max = document.getElementById('__md_tb_max');
  return {
    title: document.getElementById('__md_tb_title').textContent,
    tooltip: document.getElementById('__md_tb_title').getAttribute('title'),
    maxed: b.classList.contains('__md_tb_maxed'),
    maxClass: max.classList.contains('__md_tb_max') ? 'max' : max.classList.contains('__md_tb_restore') ? 'restore' : '',
    maxTip: max.getAttribute('title'),
    sent: window.__ipcSent.slice(),
  };
});

test('the title bar shows the document, offsets the page and posts its buttons\' messages', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => {
    window.__panelOpened = 0;
    window.__mdOpenSettingsPanel = () => { window.__panelOpened++; };
  });
  const title = viewer.doc + ' - quorel';
  assert.deepEqual(await bar(page), { title, tooltip: title, maxed: false, maxClass: 'max', maxTip: 'Maximize', sent: [] });
  const looks = await page.evaluate(() => ({
    h: getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h').trim(),
    pad: getComputedStyle(document.body).paddingTop,
    barH: document.getElementById('__md_titlebar').getBoundingClientRect().height,
    logo: document.querySelector('#__md_titlebar .__md_tb_logo').naturalWidth,
    tips: ['__md_tb_min', '__md_tb_close', '__md_tb_settings'].map((id) => document.getElementById(id).getAttribute('title')),
    tab: Array.from(document.querySelectorAll('.__md_tb_btn')).map((b) => b.tabIndex),
  }));
  assert.deepEqual(looks, { h: '32px', pad: '72px', barH: 32, logo: 32, tips: ['Minimize', 'Close', 'Settings'], tab: [-1, -1, -1, -1] });

  await page.locator('#__md_tb_min').click();
  await page.locator('#__md_tb_max').click();
  let got = await bar(page);
  assert.deepEqual([got.maxClass, got.maxTip, got.maxed], ['restore', 'Restore', true], 'flips at once');
  // the native side reports the real state
  await page.evaluate(() => window.__mdTitlebarSetMaximized(false));
  got = await bar(page);
  assert.deepEqual([got.maxClass, got.maxTip, got.maxed], ['max', 'Maximize', false]);
  await page.evaluate(() => window.__mdTitlebarSetMaximized(true));
  assert.equal((await bar(page)).maxClass, 'restore');
  await page.locator('#__md_tb_settings').click();
  assert.equal(await page.evaluate(() => window.__panelOpened), 1);
  await page.locator('#__md_tb_close').click();
  assert.deepEqual((await bar(page)).sent, ['titlebar:min', 'titlebar:max', 'titlebar:close']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging the title bar posts one drag message past 3 px; a click posts nothing; a double click toggles', async () => {
  const { page, context } = await open();
  const t = await page.locator('#__md_tb_title').boundingBox();
  const x = t.x + 10, y = t.y + t.height / 2;
  const sent = () => page.evaluate(() => window.__ipcSent.slice());

  // a plain click, and a press that moves 3 px: nothing
  await page.mouse.click(x, y);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 3, y);
  await page.mouse.move(x, y + 3);
  await page.mouse.up();
  assert.deepEqual(await sent(), []);
  // 4 px with the button held: one drag message however far it goes on
  await page.mouse.down();
  await page.mouse.move(x + 4, y);
  await page.mouse.move(x + 40, y + 20);
  await page.mouse.up();
  assert.deepEqual(await sent(), ['titlebar:drag']);
  // a move after the button was released elsewhere ends the watch
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.evaluate(() => {
    document.dispatchEvent(new MouseEvent('mousemove', { screenX: 5000, screenY: 5000, buttons: 0, bubbles: true }));
  });
  await page.mouse.move(x + 30, y);
  await page.mouse.up();
  assert.deepEqual(await sent(), ['titlebar:drag']);
  // a double click in the drag area
  await page.mouse.dblclick(x, y);
  assert.deepEqual(await sent(), ['titlebar:drag', 'titlebar:max']);
  // the press does not select the title's text
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
  await context.close();
});

test('while an editor is on, the title follows the document through /_title', async () => {
  const { page, context } = await open();
  let titleAsked = 0;
  await page.route((url) => url.pathname === '/_title', (route) => {
    titleAsked++;
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ title: '/docs/other.md - quorel', maximized: false }) });
  });
  await page.evaluate(() => {
    // stand-ins for the editor's own handling of the event
    window.__quorelEditModeActive = true;
    window.__quorelEditPreviewEvent = () => {};
  });
  const events = viewer.events();
  await events.opened;
  viewer.writeDoc(MARKDOWN + '\nmore\n');
  await events.next((e) => e === 'reload' || e === 'preview-update');
  await page.waitForFunction(() => document.getElementById('__md_tb_title').textContent === '/docs/other.md - quorel');
  assert.equal(await page.locator('#__md_tb_title').getAttribute('title'), '/docs/other.md - quorel');
  assert.equal(await page.evaluate(() => window.__sameLoad), true);
  assert.ok(titleAsked >= 1);
  events.close();
  await context.close();
});

test('neither module runs without window.ipc or inside a frame', async () => {
  const { page, context } = await open({ ipc: false });
  assert.deepEqual(await page.evaluate(() => ({
    bar: !!document.getElementById('__md_titlebar'),
    studio: typeof window.__mdOpenCssStudio,
    maxFn: typeof window.__mdTitlebarSetMaximized,
    h: getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h').trim(),
  })), { bar: false, studio: 'undefined', maxFn: 'undefined', h: '0px' });
  await context.close();

  const top = await open();
  await top.page.evaluate(() => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    f.onload = resolve;
    document.body.appendChild(f);
  }));
  const frame = top.page.frames().find((f) => f.url().includes('edit-preview=1'));
  assert.deepEqual(await frame.evaluate(() => ({
    ipc: !!window.ipc,
    bar: !!document.getElementById('__md_titlebar'),
    studio: typeof window.__mdOpenCssStudio,
  })), { ipc: true, bar: false, studio: 'undefined' });
  await top.context.close();
});
