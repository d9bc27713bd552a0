// The settings panel of the viewer page: opening, closing and navigation, each section's controls
// reaching the page and config.json through the real routes, the key recorder, the integration
// dialog, the reopen after a reload and the language switch, against the real viewer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const LONG = Array.from({ length: 80 }, (_, i) => `Paragraph ${i + 1} of the article.`).join('\n\n');
const MARKDOWN = `# Title\n\nfirst line\nsecond line\n\n${LONG}\n`;
const CONFIG = { language: 'en' };
const W = 1000, H = 700;

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: CONFIG });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open({ ipc = true, target = viewer, config = CONFIG, path = '' } = {}) {
  if (config) target.writeConfig(config);
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(target.url + path);
  return { page, context, errors };
}

async function until(check, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try { last = await check(); } catch (e) { last = `(${e.message})`; } // a page between two loads
    if (last && !(typeof last === 'string' && last.startsWith('('))) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
const configUi = (target = viewer) => { try { return target.readConfig().ui ?? {}; } catch { return {}; } };
const untilConfig = (pred, what, target = viewer) => until(() => pred(configUi(target)), what);

const panelState = (page) => page.evaluate(() => {
  const m = document.getElementById('__md_settings_modal');
  if (!m) return null;
  const c = document.getElementById('__md_settings_content');
  const nav = [...document.querySelectorAll('.__md_settings_nav_item')];
  return {
    shown: m.classList.contains('__md_settings_show') && getComputedStyle(m).display === 'flex',
    open: window.__mdSettingsPanelOpen(),
    nav: nav.map((b) => b.textContent),
    active: nav.filter((b) => b.classList.contains('__md_settings_nav_active')).map((b) => b.textContent),
    scrollTop: c.scrollTop,
    transform: document.getElementById('__md_settings_panel').style.transform,
  };
});
const sectionTop = (page, id) => page.evaluate((id) => {
  const c = document.getElementById('__md_settings_content');
  return document.getElementById(id).getBoundingClientRect().top - c.getBoundingClientRect().top + c.scrollTop;
}, id);
const toastText = (page) => page.evaluate(() => {
  const el = document.getElementById('__md_fav_toast');
  return el && el.classList.contains('__md_fav_toast_show') ? { text: el.textContent, ok: el.style.borderColor === 'rgb(26, 127, 55)' } : null;
});
// The row of a section whose label reads `label`.
const rowOf = (page, label) => page.locator('#__md_settings_content .__md_sp_row', {
  has: page.locator('.__md_sp_lbl', { hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }),
});

test('the panel opens and closes by its button, the overlay and Escape, and exists only in the viewer page', async () => {
  const { page, context, errors } = await open();
  assert.equal(await page.evaluate(() => document.getElementById('__md_settings_modal')), null, 'built on first use');
  await page.evaluate(() => window.__mdOpenSettingsPanel());
  let s = await panelState(page);
  assert.equal(s.shown, true);
  assert.equal(s.open, true);
  assert.deepEqual(s.nav, ['Appearance', 'Typography', 'General', 'Shortcuts', 'Feedback']);
  assert.deepEqual(s.active, ['Appearance']);
  const look = await page.evaluate(() => {
    const head = document.getElementById('__md_settings_head');
    const close = head.querySelector('.__md_settings_close');
    const r = document.getElementById('__md_settings_panel').getBoundingClientRect();
    return {
      title: head.firstChild.textContent, close: close.textContent, tip: close.title, width: r.width, height: r.height,
      z: getComputedStyle(document.getElementById('__md_settings_modal')).zIndex,
      sections: [...document.querySelectorAll('.__md_sp_section')].map((s) => [s.id, s.querySelector('.__md_sp_section_title').textContent]),
    };
  });
  assert.deepEqual(look.sections, [
    ['__md_sp_appearance', 'Appearance'], ['__md_sp_typography', 'Typography'],
    ['__md_sp_general', 'General'], ['__md_sp_shortcuts', 'Shortcuts'],
  ]);
  assert.deepEqual([look.title, look.close, look.tip, look.width, look.z], ['Settings', '✕', 'Close', 620, '1000002']);
  assert.ok(look.height <= H * 0.8 + 0.5);

  await page.click('#__md_settings_head .__md_settings_close');
  s = await panelState(page);
  assert.deepEqual([s.shown, s.open], [false, false]);

  await page.evaluate(() => window.__mdOpenSettingsPanel());
  await page.mouse.click(10, H - 10); // on the overlay, outside the panel
  assert.equal((await panelState(page)).open, false);

  await page.evaluate(() => window.__mdOpenSettingsPanel());
  await page.keyboard.press('Escape');
  assert.equal((await panelState(page)).open, false, 'Escape closes the panel');
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), [], 'and does not quit with it');

  // the context menu's typography item
  await page.mouse.click(300, 200, { button: 'right' });
  await page.locator('#__md_ctx_menu .__md_ctx_item', { hasText: 'Typography Settings' }).click();
  assert.equal((await panelState(page)).open, true);
  await page.evaluate(() => window.__mdCloseSettingsPanel());

  // the feedback button is an action: the panel stays open behind it
  await page.evaluate(() => { window.__fb = 0; window.__mdShowFeedback = () => { window.__fb++; }; window.__mdOpenSettingsPanel(); });
  await page.click('#__md_sp_nav_feedback');
  assert.equal(await page.evaluate(() => window.__fb), 1);
  assert.equal((await panelState(page)).open, true);
  assert.deepEqual(errors, []);
  await context.close();

  // no panel without window.ipc, nor inside the dual-pane preview frame
  const bare = await open({ ipc: false, config: null });
  assert.equal(await bare.page.evaluate(() => typeof window.__mdOpenSettingsPanel), 'undefined');
  await bare.context.close();
  const framed = await open();
  await framed.page.evaluate(() => {
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    document.body.appendChild(f);
  });
  await framed.page.frameLocator('#md-edit-preview-frame').locator('#__md_ctx_menu').waitFor({ state: 'attached' });
  const inner = framed.page.frames().find((f) => f.url().includes('edit-preview=1'));
  assert.equal(await inner.evaluate(() => typeof window.__mdOpenSettingsPanel), 'undefined');
  await framed.context.close();
});

test('navigation scrolls to a section, follows the scrolling, and reopening starts at the top', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_typography'));
  const typoTop = await sectionTop(page, '__md_sp_typography');
  await until(async () => Math.abs((await panelState(page)).scrollTop - (typoTop - 8)) < 1, 'the scroll to typography');
  assert.deepEqual((await panelState(page)).active, ['Typography']);

  // opening again while open keeps the position
  await page.evaluate(() => window.__mdOpenSettingsPanel());
  await new Promise((r) => setTimeout(r, 100));
  let s = await panelState(page);
  assert.ok(Math.abs(s.scrollTop - (typoTop - 8)) < 1);
  assert.deepEqual(s.active, ['Typography']);

  // a navigation click scrolls smoothly to the shortcuts section
  await page.click('.__md_settings_nav_item:has-text("Shortcuts")');
  assert.deepEqual((await panelState(page)).active, ['Shortcuts']);
  const scTop = await sectionTop(page, '__md_sp_shortcuts');
  await until(async () => Math.abs((await panelState(page)).scrollTop - (scTop - 8)) < 1, 'the scroll to shortcuts');
  assert.deepEqual((await panelState(page)).active, ['Shortcuts'], 'the highlight waits for the end of the scroll');

  // scrolling by hand moves the highlight: the line is the offset + 8 px
  const genTop = await sectionTop(page, '__md_sp_general');
  await page.evaluate((y) => { document.getElementById('__md_settings_content').scrollTop = y; }, genTop - 8);
  await until(async () => (await panelState(page)).active[0] === 'General', 'the general highlight');
  await page.evaluate((y) => { document.getElementById('__md_settings_content').scrollTop = y; }, genTop - 20);
  await until(async () => (await panelState(page)).active[0] === 'Typography', 'the typography highlight');

  // a scroll made while a click's scroll runs (the bar dragged) ends it: the reader's place stays
  await page.click('.__md_settings_nav_item:has-text("Shortcuts")');
  await page.evaluate((y) => { document.getElementById('__md_settings_content').scrollTop = y; }, genTop - 8);
  await until(async () => (await panelState(page)).active[0] === 'General', 'the highlight of the place scrolled to');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(Math.abs((await panelState(page)).scrollTop - (genTop - 8)) < 1, 'the click\'s scroll does not take it back');

  // the wheel over the content scrolls it and not the article behind
  await page.evaluate(() => { document.getElementById('__md_settings_content').scrollTop = 0; });
  const box = await page.locator('#__md_settings_content').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 100);
  await page.mouse.wheel(0, 120);
  await until(async () => (await panelState(page)).scrollTop > 0, 'the content scroll');
  assert.equal(await page.evaluate(() => window.scrollY), 0);

  // closing and reopening: back at the top with the first section current
  await page.evaluate(() => { window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel(); });
  s = await panelState(page);
  assert.equal(s.scrollTop, 0);
  assert.deepEqual(s.active, ['Appearance']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging the head moves the panel within the window; reopening puts it back', async () => {
  const { page, context } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel());
  const rect = () => page.evaluate(() => {
    const r = document.getElementById('__md_settings_panel').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right };
  });
  const start = await rect();
  const head = await page.locator('#__md_settings_head').boundingBox();
  const hx = head.x + 60, hy = head.y + head.height / 2;
  await page.mouse.move(hx, hy);
  await page.mouse.down();
  await page.mouse.move(hx + 50, hy + 30, { steps: 3 });
  let r = await rect();
  assert.deepEqual([Math.round(r.left - start.left), Math.round(r.top - start.top)], [50, 30]);
  // far to the left and up: 80 px stay inside, the top stays in the window
  await page.mouse.move(hx - 3000, hy - 3000, { steps: 3 });
  r = await rect();
  assert.equal(Math.round(r.right), 80);
  assert.equal(Math.round(r.top), 0);
  // far to the right and down
  await page.mouse.move(hx + 3000, hy + 3000, { steps: 3 });
  r = await rect();
  assert.equal(Math.round(r.left), W - 80);
  assert.equal(Math.round(r.top), H - 40);
  await page.mouse.up();
  await page.evaluate(() => { window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel(); });
  r = await rect();
  assert.deepEqual([Math.round(r.left), Math.round(r.top)], [Math.round(start.left), Math.round(start.top)]);
  assert.equal((await panelState(page)).transform, '');
  await context.close();
});

test('appearance: theme, colour scheme, corners and custom CSS take effect and reach config.json', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel());
  const schemeRow = rowOf(page, 'Color Scheme');
  const theme = () => page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    checked: document.querySelector('input[name="__md_sp_theme"]:checked')?.value,
    schemeOff: [...document.querySelectorAll('#__md_sp_appearance .__md_sp_row')].find((r) => r.querySelector('select') &&
      r.querySelector('.__md_sp_lbl').textContent === 'Color Scheme').classList.contains('__md_sp_disabled'),
  }));
  assert.deepEqual(await theme(), { theme: 'light', checked: 'system', schemeOff: false });

  await rowOf(page, 'Dark').click();
  assert.deepEqual(await theme(), { theme: 'dark', checked: 'dark', schemeOff: true }, 'the scheme row is off at once');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-theme')), 'dark');
  await rowOf(page, 'Light').click();
  assert.deepEqual(await theme(), { theme: 'light', checked: 'light', schemeOff: false });
  // a theme change made elsewhere while the panel is open
  await page.evaluate(() => window.__setThemeMode('dark'));
  await until(async () => (await theme()).schemeOff, 'the refresh on data-theme');
  assert.equal((await theme()).checked, 'dark');
  await page.evaluate(() => window.__setThemeMode('light'));

  const schemes = await page.evaluate(() => window.__mdColorSchemes.map((s) => s.id));
  const pick = schemes.find((id) => id !== '');
  await schemeRow.locator('select').selectOption(pick);
  assert.equal(await page.evaluate(() => localStorage.getItem('quorel-color-scheme')), pick);
  assert.equal(await page.evaluate(() => window.__mdGetColorScheme()), pick);
  await untilConfig((ui) => ui.color_scheme === pick, 'color_scheme in config.json');

  await rowOf(page, 'Corners').locator('select').selectOption('sharp');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-corner')), 'sharp');
  await untilConfig((ui) => ui.corner_style === 'sharp', 'corner_style in config.json');

  // reopening shows the current state
  await page.evaluate(() => { window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel(); });
  assert.equal(await schemeRow.locator('select').inputValue(), pick);
  assert.equal(await rowOf(page, 'Corners').locator('select').inputValue(), 'sharp');

  // the CSS file: created from the template and opened; the button is back when the request ends
  assert.equal(existsSync(viewer.customCssPath), false);
  await page.click('#__md_sp_custom_css');
  await until(() => existsSync(viewer.customCssPath), 'custom.css');
  await until(() => page.evaluate(() => !document.getElementById('__md_sp_custom_css').disabled), 'the button enabled again');
  assert.match(readFileSync(join(viewer.root, 'opened.log'), 'utf8'), /custom\.css/);

  // the visual editor: the panel closes and the editor opens marked as from the settings
  await page.evaluate(() => { window.__studio = []; window.__mdOpenCssStudio = (o) => { window.__studio.push(o); }; });
  await page.click('#__md_sp_css_visual');
  assert.deepEqual(await page.evaluate(() => window.__studio), [{ fromSettings: true }]);
  assert.equal((await panelState(page)).open, false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('typography: fonts, steppers, swap panes and code defaults change the page and config.json', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_typography'));
  const values = () => page.evaluate(() => [...document.querySelectorAll('#__md_sp_typography .__md_sp_stepper')].map((s) => [
    s.closest('.__md_sp_row').querySelector('.__md_sp_lbl').textContent, s.querySelector('.__md_sp_val').textContent,
  ]));
  const start = await values();
  assert.deepEqual(start.map((v) => v[0]), ['Font size', 'Column width', 'Outline gap', 'Outline font size']);
  assert.equal(start[0][1], '100%');
  assert.match(start[1][1], /^\d+px$/);
  assert.match(start[2][1], /^\d+px$/);
  assert.equal(start[3][1], '100%');

  const stepper = (i) => page.locator('#__md_sp_typography .__md_sp_stepper').nth(i);
  await stepper(0).locator('button', { hasText: '+' }).click();
  assert.equal((await values())[0][1], '110%');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--md-fs').trim()), '17.6px');
  await untilConfig((ui) => Math.abs(ui.zoom_fs - 1.1) < 1e-9, 'zoom_fs');
  await stepper(0).locator('button', { hasText: '−' }).click();
  await stepper(0).locator('button', { hasText: '−' }).click();
  assert.equal((await values())[0][1], '90%');

  await stepper(1).locator('button', { hasText: '−' }).click();
  const mw = await page.evaluate(() => Math.round(parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-mw'))));
  assert.equal((await values())[1][1], `${mw}px`);
  await untilConfig((ui) => typeof ui.zoom_mw === 'number', 'zoom_mw');

  await stepper(3).locator('button', { hasText: '+' }).click();
  assert.equal((await values())[3][1], '110%');
  await untilConfig((ui) => Math.abs(ui.toc_fs - 1.1) < 1e-9, 'toc_fs');
  await stepper(2).locator('button', { hasText: '+' }).click();
  assert.equal((await values())[2][1], `${await page.evaluate(() => window.__mdTocGapVisible())}px`);

  // fonts: the font dialog for the body or the code font
  await page.evaluate(() => { window.__fonts = []; window.__openFontSettings = (m) => { window.__fonts.push(m); }; });
  await page.click('#__md_sp_body_font');
  await page.click('#__md_sp_code_font');
  assert.deepEqual(await page.evaluate(() => window.__fonts), ['body', 'code']);

  // swap panes, with the dual-pane module and without it
  const swap = rowOf(page, 'Swap Panes').locator('input');
  assert.equal(await swap.isChecked(), false);
  await page.evaluate(() => { window.__swapCalls = []; const real = window.__quorelSetSwapPanes; window.__quorelSetSwapPanes = (v) => { window.__swapCalls.push(v); if (real) real(v); }; });
  await rowOf(page, 'Swap Panes').click();
  assert.deepEqual(await page.evaluate(() => [window.__swapCalls, localStorage.getItem('mdEditSwapped')]), [[true], '1']);
  await untilConfig((ui) => ui.edit_swapped === true, 'edit_swapped');
  await page.evaluate(() => { delete window.__quorelSetSwapPanes; });
  await rowOf(page, 'Swap Panes').click();
  assert.equal(await page.evaluate(() => localStorage.getItem('mdEditSwapped')), null);
  await untilConfig((ui) => ui.edit_swapped === false, 'edit_swapped off');

  // code defaults: each box sends only its own value
  await page.evaluate(() => {
    window.__codeCalls = [];
    const real = window.__mdSetCodeDefaults;
    const shown = (v) => (v === undefined ? 'absent' : v);
    window.__mdSetCodeDefaults = (a, b) => { window.__codeCalls.push([shown(a), shown(b)]); real(a, b); };
  });
  await rowOf(page, 'Code line numbers').click();
  await rowOf(page, 'Wrap code').click();
  assert.deepEqual(await page.evaluate(() => window.__codeCalls), [[true, 'absent'], ['absent', true]]);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('quorel-code-lineno'), localStorage.getItem('quorel-code-wrap')]), ['1', '1']);
  await untilConfig((ui) => ui.code_lineno === true && ui.code_wrap === true, 'code defaults');
  await page.evaluate(() => { window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel(); });
  assert.equal(await rowOf(page, 'Code line numbers').locator('input').isChecked(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the single-newline switch re-renders the article with the panel open; a failed request unticks it', async () => {
  const { page, context, errors } = await open({ config: { ...CONFIG, hard_soft_breaks: false } });
  await page.evaluate(() => { window.__mdOpenSettingsPanel('__md_sp_typography'); window.__marker = 1; });
  const row = rowOf(page, 'Single newline as line break');
  const box = row.locator('input');
  await until(async () => (await row.locator('.__md_sp_hint').textContent()).startsWith('Standard Markdown'), 'the off hint');
  assert.equal(await box.isChecked(), false);
  const brs = () => page.evaluate(() => [...document.querySelectorAll('p')].find((p) => p.textContent.includes('first line'))?.querySelectorAll('br').length);
  assert.equal(await brs(), 0);

  await row.click();
  await until(async () => (await brs()) === 1, 'the re-rendered article');
  assert.equal(await page.evaluate(() => window.__marker), 1, 'no reload');
  assert.equal((await panelState(page)).open, true);
  assert.equal(await box.isChecked(), true);
  assert.equal(await row.locator('.__md_sp_hint').textContent(), 'Every newline in the source starts a new line');
  assert.equal(viewer.readConfig().hard_soft_breaks, true);

  // a refused request or a network error puts the box back
  for (const fail of [
    (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"disk full"}' }),
    (route) => route.abort(),
  ]) {
    await page.route('**/_linebreak', (route) => (route.request().method() === 'POST' ? fail(route) : route.continue()));
    await row.click();
    await until(async () => !(await box.isDisabled()) && (await box.isChecked()), 'the box back on');
    assert.equal(viewer.readConfig().hard_soft_breaks, true);
    await page.unroute('**/_linebreak');
  }
  assert.deepEqual(errors, []);
  await context.close();
  viewer.writeConfig(CONFIG);
});

test('general: feature switches, word counter, integration dialog and application icon', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_general'));
  const history = rowOf(page, 'History');
  await until(() => history.locator('input').isChecked(), 'the status');
  assert.equal(await rowOf(page, 'Language').locator('select').inputValue(), 'en');

  await history.click();
  await until(async () => (await toastText(page))?.text === 'Saved. Applies to newly opened windows.', 'the success toast');
  assert.equal((await toastText(page)).ok, true);
  assert.equal(await history.locator('input').isChecked(), false);
  await untilConfig((ui) => ui.history_enabled === false, 'history_enabled');

  // reopening reads the status again
  await page.evaluate(() => { window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel(); });
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await history.locator('input').isChecked(), false);

  // failures keep the old value and show the service's text
  const files = rowOf(page, 'File Browser');
  for (const [reply, text] of [
    [{ status: 200, body: '{"message":"Failed: denied","ok":false}' }, 'Failed: denied'],
    [{ status: 500, body: '{"error":"no access","ok":false}' }, 'no access'],
    [null, /^Operation failed: /],
  ]) {
    await page.route('**/_settings/action', (route) => (reply ? route.fulfill({ contentType: 'application/json', ...reply }) : route.abort()));
    await page.evaluate(() => document.getElementById('__md_fav_toast')?.classList.remove('__md_fav_toast_show'));
    await files.click();
    const toast = await until(() => toastText(page), 'the failure toast');
    if (typeof text === 'string') assert.equal(toast.text, text); else assert.match(toast.text, text);
    assert.equal(toast.ok, false);
    await until(async () => !(await files.locator('input').isDisabled()), 'the box enabled');
    assert.equal(await files.locator('input').isChecked(), true);
    await page.unroute('**/_settings/action');
  }
  assert.notEqual(configUi().files_enabled, false);

  // word counter: through its module; without it the box stays as it was
  await page.evaluate(() => {
    window.__wc = [];
    window.__mdSetWordcountEnabled = (v) => { window.__wc.push(v); };
    window.__mdWordcountEnabled = () => true;
    window.__mdCloseSettingsPanel(); window.__mdOpenSettingsPanel();
  });
  const wc = rowOf(page, 'Word Count');
  assert.equal(await wc.locator('input').isChecked(), true);
  await wc.click();
  assert.deepEqual(await page.evaluate(() => window.__wc), [false]);
  await page.evaluate(() => { delete window.__mdSetWordcountEnabled; });
  await wc.click();
  assert.equal(await wc.locator('input').isChecked(), false);

  // the integration dialog
  await page.click('#__md_sp_integration');
  const itg = () => page.evaluate(() => {
    const m = document.getElementById('__md_integration_modal');
    const b = (id) => document.getElementById(id);
    return {
      shown: m.style.display, ctx: b('__md_itg_badge_ctx').textContent, def: b('__md_itg_badge_default').textContent,
      ctxOk: b('__md_itg_badge_ctx').classList.contains('__md_itg_ok'),
      install: b('__md_itg_btn_ctx_install').disabled, uninstall: b('__md_itg_btn_ctx_uninstall').disabled,
      setDefault: b('__md_itg_btn_default').disabled,
    };
  });
  await until(async () => (await itg()).ctx !== 'Checking...', 'the integration status');
  assert.deepEqual(await itg(), { shown: 'flex', ctx: 'Not installed', def: 'Not set', ctxOk: false, install: false, uninstall: true, setDefault: false });
  await page.click('#__md_itg_btn_ctx_install');
  await until(async () => (await itg()).ctx === 'Installed', 'the installed badge');
  // the entry is the only Markdown application now, so the desktop picks it as the default
  assert.deepEqual(await itg(), { shown: 'flex', ctx: 'Installed', def: 'Set', ctxOk: true, install: true, uninstall: false, setDefault: true });
  assert.deepEqual(await toastText(page), { text: 'Context menu added', ok: true });
  await page.click('#__md_itg_btn_ctx_uninstall');
  await until(async () => (await itg()).ctx === 'Not installed', 'the uninstalled badge');
  // Escape closes the dialog first, the panel stays open
  await page.keyboard.press('Escape');
  assert.equal((await itg()).shown, 'none');
  assert.equal((await panelState(page)).open, true);

  // the application icon
  await page.click('#__md_app_icon_pick');
  assert.equal(await page.evaluate(() => document.getElementById('__md_app_icon_reset').disabled), true);
  await page.evaluate(() => window.__mdAppIconUpdated(false, 'bad <b>image</b>'));
  assert.deepEqual(await toastText(page), { text: 'Cannot use this image: bad <b>image</b>', ok: false });
  const before = await page.evaluate(() => document.getElementById('st-app-icon').src);
  await new Promise((r) => setTimeout(r, 5));
  await page.evaluate(() => window.__mdAppIconUpdated(true));
  assert.deepEqual(await toastText(page), { text: 'Icon updated', ok: true });
  await until(async () => (await page.evaluate(() => document.getElementById('st-app-icon').src)) !== before, 'the new thumbnail');
  assert.match(await page.evaluate(() => document.getElementById('st-app-icon').src), /\/_app_icon\?t=\d+$/);
  assert.equal(await page.evaluate(() => document.getElementById('__md_app_icon_reset').disabled), true, 'no custom icon');
  await page.click('#__md_app_icon_reset', { force: true }).catch(() => {});
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), ['pick-app-icon']);
  assert.deepEqual(errors, []);
  await context.close();
  viewer.writeConfig(CONFIG);
});

test('shortcuts: recording, conflicts, Backspace to reset, and the key taken from every other handler', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_shortcuts'));
  const caps = () => page.evaluate(() => [...document.querySelectorAll('#__md_sp_shortcuts .__md_sp_kbd_btn')].map((b) => [
    b.closest('.__md_sp_row').querySelector('.__md_sp_lbl').textContent, b.textContent, b.classList.contains('__md_sp_kbd_rec'),
  ]));
  assert.deepEqual(await caps(), [['Live Edit', 'F2', false], ['Side-by-Side Edit', 'F3', false], ['Open in External Editor', 'F4', false]]);
  const refs = await page.evaluate(() => [...document.querySelectorAll('#__md_sp_shortcuts span.__md_sp_kbd')].map((k) => [
    k.closest('.__md_sp_row').querySelector('.__md_sp_lbl').textContent, [...k.querySelectorAll('kbd')].map((x) => x.textContent).join(' '),
  ]));
  assert.deepEqual(refs, [
    ['Find', 'Ctrl F'], ['Open File', 'Ctrl O'], ['Font size', 'Ctrl ↑ Ctrl ↓'], ['Column width', 'Alt ↑ Alt ↓'],
    ['Zoom text', 'Ctrl Wheel'], ['Adjust column width', 'Alt Wheel'], ['Close dialog or quit', 'Esc'],
  ]);
  const cap = (i) => page.locator('#__md_sp_shortcuts .__md_sp_kbd_btn').nth(i);
  const stored = () => page.evaluate(() => localStorage.getItem('quorel-shortcuts'));
  const errShown = () => page.evaluate(() => document.querySelector('.__md_sp_scerr').classList.contains('__md_sp_scerr_show'));

  // F3 for live edit while dual edit has it: refused
  await cap(0).click();
  assert.deepEqual((await caps())[0], ['Live Edit', 'Press the new shortcut...', true]);
  await page.keyboard.press('F3');
  assert.equal(await errShown(), true);
  assert.equal(await page.evaluate(() => document.querySelector('.__md_sp_scerr').textContent), 'This shortcut is already in use');
  assert.deepEqual((await caps())[0], ['Live Edit', 'F2', false]);
  assert.equal(await stored(), null);
  await until(async () => !(await errShown()), 'the error line hidden');

  // Escape while recording ends it and leaves the panel open
  await cap(0).click();
  await page.keyboard.press('Escape');
  assert.equal((await panelState(page)).open, true);
  assert.deepEqual((await caps())[0], ['Live Edit', 'F2', false]);

  // F2 while recording the dual key neither starts live editing nor is taken (live has it)
  await cap(1).click();
  await page.keyboard.press('F2');
  assert.notEqual(await page.evaluate(() => window.__quorelLiveEditActive), true);
  assert.equal(await errShown(), true);

  // a lone modifier waits for the key; the text lists the modifiers in their order
  await cap(0).click();
  await page.keyboard.down('Shift');
  await page.keyboard.down('Control');
  assert.equal((await caps())[0][2], true, 'still recording');
  await page.keyboard.press('k');
  await page.keyboard.up('Control');
  await page.keyboard.up('Shift');
  assert.deepEqual((await caps())[0], ['Live Edit', 'Ctrl+Shift+K', false]);
  assert.deepEqual(JSON.parse(await stored()), { live: 'Ctrl+Shift+K' });
  assert.equal(await page.evaluate(() => window.__mdShortcutStr('live')), 'Ctrl+Shift+K');
  await untilConfig((ui) => ui.shortcut_live_edit === 'Ctrl+Shift+K', 'shortcut_live_edit');

  // the external key
  await cap(2).click();
  await page.keyboard.press('Alt+x');
  assert.equal(await page.evaluate(() => window.__mdShortcutStr('external')), 'Alt+X');
  await untilConfig((ui) => ui.shortcut_external_edit === 'Alt+X', 'shortcut_external_edit');

  // losing the focus ends recording
  await cap(1).click();
  await page.click('#__md_sp_shortcuts .__md_sp_section_title');
  assert.deepEqual((await caps())[1], ['Side-by-Side Edit', 'F3', false]);

  // Backspace resets to the default, and the reset outlives a reload
  await cap(0).click();
  await page.keyboard.press('Backspace');
  assert.deepEqual((await caps())[0], ['Live Edit', 'F2', false]);
  assert.deepEqual(JSON.parse(await stored()), { external: 'Alt+X' });
  await untilConfig((ui) => ui.shortcut_live_edit === '', 'the reset in config.json');
  await page.reload();
  assert.equal(await page.evaluate(() => window.__mdShortcutStr('live')), 'F2');
  assert.equal(await page.evaluate(() => window.__mdShortcutStr('external')), 'Alt+X');
  await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_shortcuts'));
  // a reset onto a key another action holds is refused too
  await cap(2).click();
  await page.keyboard.press('F3');
  assert.equal(await errShown(), true);
  await cap(1).click();
  await page.keyboard.press('F5');
  await cap(0).click();
  await page.keyboard.press('F3');
  assert.deepEqual((await caps()).map((c) => c[1]), ['F3', 'F5', 'Alt+X']);
  await page.evaluate(() => document.querySelector('.__md_sp_scerr').classList.remove('__md_sp_scerr_show'));
  await cap(1).click();
  await page.keyboard.press('Backspace');
  assert.equal(await errShown(), true, 'F3 is taken by live edit');
  assert.deepEqual((await caps()).map((c) => c[1]), ['F3', 'F5', 'Alt+X']);
  assert.deepEqual(errors, []);
  await context.close();
  viewer.writeConfig(CONFIG);
});

test('the panel reopens after a reload made while it was open, and only then', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => sessionStorage.setItem('__md_sp_reopen', '1'));
  await page.reload();
  await until(async () => (await panelState(page))?.open, 'the reopened panel');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_sp_reopen')), null);
  // the word counter's state and the status were read after the other modules had run
  assert.equal(await rowOf(page, 'Font size').locator('.__md_sp_val').textContent(), '100%');
  await page.reload();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await panelState(page), null, 'a plain reload leaves it closed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the language switch reloads the page in the new language with the panel open', async () => {
  const own = await startViewer({ markdown: MARKDOWN, config: CONFIG });
  try {
    const { page, context, errors } = await open({ target: own });
    await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_general'));
    const lang = rowOf(page, 'Language').locator('select');
    await until(async () => (await lang.inputValue()) === 'en', 'the status');
    assert.deepEqual(await lang.evaluate((s) => [...s.options].map((o) => [o.value, o.textContent])),
      [['', 'Follow System'], ['zh-CN', '中文'], ['en', 'English']]);
    await Promise.all([page.waitForEvent('load'), lang.selectOption('zh-CN')]);
    await until(async () => (await panelState(page))?.open, 'the reopened panel');
    assert.equal(await page.evaluate(() => window.__lang), 'zh-CN');
    assert.equal(await page.evaluate(() => document.querySelector('#__md_settings_head span').textContent), '设置');
    assert.equal(own.readConfig().language, 'zh-CN');
    // back to following the system
    await page.evaluate(() => window.__mdOpenSettingsPanel('__md_sp_general'));
    const sel = page.locator('#__md_sp_general select').first();
    await until(async () => (await sel.inputValue()) === 'zh-CN', 'the status in Chinese');
    await Promise.all([page.waitForEvent('load'), sel.selectOption('')]);
    await until(() => own.readConfig().language === null, 'language null');
    // a network error: a failure toast, no reload
    await page.waitForLoadState('load');
    await until(async () => (await panelState(page))?.open, 'the panel after the second reload');
    await page.route('**/api/lang', (route) => route.abort());
    await page.evaluate(() => { window.__marker = 1; });
    await page.locator('#__md_sp_general select').first().selectOption('en');
    const toast = await until(() => toastText(page), 'the failure toast');
    assert.equal(toast.ok, false);
    assert.equal(await page.evaluate(() => window.__marker), 1);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await own.stop();
  }
});
