// Document actions in the page the real viewer serves: print title, PDF and HTML export,
// the favourite row, the external-editor dialog and the font dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync, statSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { exportPage, openExported } from './exported-page.mjs';

const MARKDOWN = '# Title\n\nBody text.\n';

let browser, viewer, dir, target;
before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(join(tmpdir(), 'quorel-actions-'));
  target = join(dir, 'out.html');
  // the Save As answers of the HTML export tests, in turn
  const script = join(dir, 'answers.txt');
  writeFileSync(script, `${target}\ncancel\n${join(dir, 'missing', 'x.html')}\n`);
  viewer = await startViewer({
    markdown: MARKDOWN,
    config: { language: 'en', editor: 'myedit --line {line} "{file}"' },
    env: { QUOREL_TEST_DIALOG_SCRIPT: script },
  });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Opens the page; window.print is recorded with the title in force at that moment.
async function open({ ipc = true, init = [], clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  await context.addInitScript(() => {
    window.__printed = [];
    window.print = () => { window.__printed.push(document.title); };
  });
  for (const s of init) await context.addInitScript(s);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.goto(viewer.url);
  return { page, context, errors, dialogs };
}

const toastText = (page) => page.evaluate(() => {
  const el = document.getElementById('__md_fav_toast');
  return el && el.classList.contains('__md_fav_toast_show') ? { text: el.textContent, border: el.style.borderColor } : null;
});
const act = (page, name) => page.evaluate((n) => window.__mdShellActions[n](), name);

test('print and PDF export take the document stem as the title and give the old one back', async () => {
  const { page, context, errors } = await open({ clock: true });
  const original = await page.evaluate(() => document.title);
  await act(page, 'print');
  assert.deepEqual(await page.evaluate(() => window.__printed.splice(0)), ['doc'], 'from the title bar of the real page');
  assert.equal(await page.evaluate(() => document.title), 'doc');
  await page.clock.runFor(2100);
  assert.equal(await page.evaluate(() => document.title), original);

  const cases = [
    ['C:\\docs\\report.final.md - quorel', 'report.final'],
    ['/home/u/notes.markdown - QUOREL  ', 'notes'],
    ['plain', 'plain'],
    [' - quorel', 'quorel'],
  ];
  for (const [bar, stem] of cases) {
    await page.evaluate((text) => {
      let el = document.getElementById('__md_tb_title');
      if (!el) { el = document.createElement('span'); el.id = '__md_tb_title'; document.body.appendChild(el); }
      el.textContent = text;
    }, bar);
    await act(page, 'print');
    assert.deepEqual(await page.evaluate(() => window.__printed.splice(0)), [stem], bar);
    // afterprint gives the title back at once
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.equal(await page.evaluate(() => document.title), original);
  }

  // in the viewer window the native side prints to PDF; nothing is printed here
  await act(page, 'exportPdf');
  assert.deepEqual(await page.evaluate(() => [window.__ipcSent.splice(0), window.__printed.splice(0), document.title]),
    [['export-pdf:rgb(255,255,255)'], [], 'quorel']);
  assert.deepEqual(errors, []);
  await context.close();

  // the dual-pane preview frame prints only itself, even with the native channel at hand
  const dual = await open();
  await dual.page.evaluate(() => {
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    document.body.appendChild(f);
  });
  const frame = await (await dual.page.waitForSelector('#md-edit-preview-frame')).contentFrame();
  await frame.waitForFunction(() => !!window.__mdShellActions?.exportPdf);
  await frame.evaluate(() => window.__mdShellActions.exportPdf());
  assert.deepEqual(await frame.evaluate(() => [window.__ipcSent, window.__printed]), [[], ['doc']]);
  assert.deepEqual(await dual.page.evaluate(() => [window.__ipcSent, window.__printed]), [[], []]);
  await dual.context.close();

  // without the native channel the browser's print dialog stands in
  const bare = await open({ ipc: false });
  await act(bare.page, 'exportPdf');
  assert.deepEqual(await bare.page.evaluate(() => window.__printed), ['doc']);
  await bare.context.close();
});

test('HTML export sends the looks in force and reports the saved file, a cancel and failures', async () => {
  const { page, context, errors } = await open();
  const bodies = [];
  await page.route('**/_export_html', (route) => { bodies.push(JSON.parse(route.request().postData())); route.continue(); });
  await page.evaluate(() => { if (!window.__isThemeDark()) window.__toggleTheme(); });
  await act(page, 'exportHtml');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.classList.contains('__md_fav_toast_show'));
  const size = statSync(target).size;
  const kb = size < 1048576 ? `${(size / 1024).toFixed(1)} KB` : `${(size / 1048576).toFixed(1)} MB`;
  assert.deepEqual(await toastText(page), { text: `HTML exported: ${target} (${kb})`, border: 'rgb(26, 127, 55)' });
  assert.equal(bodies[0].theme, 'dark');
  assert.equal(typeof bodies[0].color_scheme, 'string');
  assert.ok(['rounded', 'sharp'].includes(bodies[0].corner_style));

  // a cancelled dialog shows nothing
  await page.evaluate(() => document.getElementById('__md_fav_toast').classList.remove('__md_fav_toast_show'));
  await act(page, 'exportHtml');
  await waitUntil('the export request', () => bodies.length >= 2);
  await page.waitForTimeout(400);
  assert.equal(await toastText(page), null);
  assert.equal(bodies.length, 2);

  // a write failure comes back as the server's text
  await act(page, 'exportHtml');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.classList.contains('__md_fav_toast_show'));
  const failed = await toastText(page);
  assert.match(failed.text, /^HTML export failed: 写入文件失败: /);
  assert.equal(failed.border, 'rgb(207, 34, 46)');
  assert.equal(existsSync(join(dir, 'missing')), false);

  // sizes, an empty error and a network failure
  await page.unroute('**/_export_html');
  const replies = [
    [{ ok: true, path: '/a.html', size_bytes: 512 }, 'HTML exported: /a.html (512 B)'],
    [{ ok: true, path: '/b.html', size_bytes: 1536 }, 'HTML exported: /b.html (1.5 KB)'],
    [{ ok: true, path: '/c.html', size_bytes: 3 * 1048576 + 104858 }, 'HTML exported: /c.html (3.1 MB)'],
    [{ ok: false }, 'HTML export failed: Unknown error'],
  ];
  for (const [reply, text] of replies) {
    await page.route('**/_export_html', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }));
    await act(page, 'exportHtml');
    await page.waitForFunction((t) => document.getElementById('__md_fav_toast')?.textContent === t, text);
    await page.unroute('**/_export_html');
  }
  await page.route('**/_export_html', (route) => route.abort());
  await act(page, 'exportHtml');
  await page.waitForFunction(() => /^HTML export failed: ./.test(document.getElementById('__md_fav_toast')?.textContent || ''));
  assert.deepEqual(errors, []);
  await context.close();
});

const favRow = (page) => page.evaluate(() => {
  const row = document.getElementById('__md_fav_item');
  return row && {
    label: row.querySelector('.__md_ctx_label').textContent,
    opacity: row.style.opacity,
    pointer: getComputedStyle(row).pointerEvents,
    filled: row.querySelector('polygon')?.getAttribute('fill') === 'currentColor',
  };
});

test('favouriting the document dims its row, tells the outline, and survives a reload', async () => {
  const { page, context, errors } = await open();
  await page.waitForTimeout(200);
  assert.deepEqual(await favRow(page), { label: 'Add to Favorites', opacity: '', pointer: 'auto', filled: false });
  await page.evaluate(() => {
    window.__libCalls = [];
    window.__mdLibraryChanged = (fav) => window.__libCalls.push(['changed', fav]);
    window.__mdOpenFavorites = () => window.__libCalls.push(['open']);
  });
  await page.mouse.click(30, 40, { button: 'right' });
  await page.locator('#__md_fav_item').click();
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Added to favorites');
  assert.deepEqual(await favRow(page), { label: 'Add to Favorites', opacity: '0.45', pointer: 'none', filled: true });
  assert.deepEqual(await page.evaluate(() => window.__libCalls), [['changed', true], ['open']]);
  // removing it in the favourites list enables the row again
  await page.evaluate(() => window.__mdFavoriteChanged(false));
  assert.deepEqual(await favRow(page), { label: 'Add to Favorites', opacity: '', pointer: 'auto', filled: false });

  // the server still holds it: a new page reads the flag at load
  await page.reload();
  await page.waitForFunction(() => document.getElementById('__md_fav_item')?.style.opacity === '0.45');
  // toggling through the action removes it again
  await act(page, 'favorite');
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Removed from favorites');
  assert.equal((await favRow(page)).opacity, '');
  const lib = await (await fetch(`${viewer.url}_library`)).json();
  assert.equal(lib.is_favorite, false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the editor dialog opens on a custom command, shows availability and saves the choice', async () => {
  const { page, context, errors, dialogs } = await open();
  await page.evaluate(() => window.__mdShellActions.editorSettings());
  await page.waitForFunction(() => document.getElementById('editor-modal')?.style.display === 'flex');
  const rows = () => page.evaluate(() => [...document.querySelectorAll('#editor-modal [data-editor]')].map((r) => ({
    key: r.getAttribute('data-editor'), text: r.textContent, chosen: r.classList.contains('__md_dlg_chosen'),
    off: r.classList.contains('__md_dlg_off'), bg: getComputedStyle(r).backgroundColor,
  })));
  const editor = await (await fetch(`${viewer.url}_editor`)).json();
  let list = await rows();
  assert.deepEqual(list.map((r) => r.key), ['', 'code', 'subl', 'notepad++', 'emeditor', 'notepad', 'custom']);
  for (const r of list) {
    const usable = ['', 'notepad', 'custom'].includes(r.key) || editor.available[r.key] === true;
    assert.equal(r.off, !usable, r.key);
    assert.equal(r.text.endsWith(' (not installed)'), !usable, r.key);
  }
  assert.deepEqual(list.filter((r) => r.chosen).map((r) => r.key), ['custom']);
  assert.equal(list.find((r) => r.chosen).bg, 'rgba(59, 130, 246, 0.15)');
  const input = page.locator('#editor-custom-input');
  assert.equal(await input.inputValue(), 'myedit --line {line} "{file}"');
  assert.equal(await input.getAttribute('placeholder'), 'code --goto "{file}:{line}"');
  assert.equal(await input.isVisible(), true);

  // an unavailable row ignores clicks; Notepad hides the custom section; OK saves
  const off = list.find((r) => r.off);
  if (off) {
    await page.locator(`#editor-modal [data-editor="${off.key}"]`).click();
    assert.deepEqual((await rows()).filter((r) => r.chosen).map((r) => r.key), ['custom']);
  }
  await page.locator('#editor-modal [data-editor="notepad"]').click();
  assert.equal(await input.isVisible(), false);
  await page.locator('#editor-modal button', { hasText: 'OK' }).click();
  await page.waitForFunction(() => document.getElementById('editor-modal').style.display === 'none');
  assert.equal(viewer.readConfig().editor, 'notepad');

  // custom again: the input is focused, Enter saves the trimmed text
  await page.evaluate(() => window.__mdShellActions.editorSettings());
  await page.waitForFunction(() => document.getElementById('editor-modal').style.display === 'flex');
  assert.deepEqual((await rows()).filter((r) => r.chosen).map((r) => r.key), ['notepad']);
  await page.locator('#editor-modal [data-editor="custom"]').click();
  await page.waitForFunction(() => document.activeElement?.id === 'editor-custom-input');
  await page.keyboard.type('  kate -l {line} {file}  ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('editor-modal').style.display === 'none');
  assert.equal(viewer.readConfig().editor, 'kate -l {line} {file}');

  // the overlay and Escape close without saving
  await page.evaluate(() => window.__mdShellActions.editorSettings());
  await page.waitForFunction(() => document.getElementById('editor-modal').style.display === 'flex');
  await page.locator('#editor-modal [data-editor=""]').click();
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => document.getElementById('editor-modal').style.display), 'none');
  await page.evaluate(() => window.__mdShellActions.editorSettings());
  await page.waitForFunction(() => document.getElementById('editor-modal').style.display === 'flex');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('editor-modal').style.display), 'none');
  assert.equal(viewer.readConfig().editor, 'kate -l {line} {file}');

  // failures are shown by alert
  await page.route('**/_editor/available', (route) => route.abort());
  await page.evaluate(() => window.__mdShellActions.editorSettings());
  await waitUntil('the failure dialog', () => dialogs.length > 0);
  assert.equal(dialogs.length, 1);
  assert.match(dialogs[0], /^Failed to load the editor settings: ./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the font dialog lists and filters fonts, previews the choice and applies it without a reload', async () => {
  const { page, context, errors } = await open();
  const fonts = ['Alpha Sans', 'Beta "Mono"', 'Gamma Mono'];
  await page.route('**/_fonts', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ fonts }) }));
  const state = () => page.evaluate(() => {
    const list = document.getElementById('font-list');
    return {
      title: document.querySelector('#font-modal .__md_dlg_title').textContent,
      options: [...list.options].map((o) => o.value || o.textContent),
      selected: list.value,
      preview: document.getElementById('font-preview').textContent,
      previewFont: document.getElementById('font-preview').style.fontFamily,
      z: getComputedStyle(document.getElementById('font-modal')).zIndex,
    };
  });
  await page.evaluate(() => window.__openFontSettings('code'));
  await page.waitForFunction(() => document.getElementById('font-modal')?.style.display === 'flex');
  let s = await state();
  assert.deepEqual(s.options, ['Default monospace font', ...fonts]);
  assert.equal(s.title, 'Code Font');
  assert.equal(s.selected, '');
  assert.equal(s.preview, 'const total = add(0, 1); // 0O 1lI');
  assert.equal(s.previewFont, 'var(--md-code-font)');
  assert.equal(s.z, '1000004');

  await page.fill('#font-search', '  MONO ');
  assert.deepEqual((await state()).options, ['Default monospace font', 'Beta "Mono"', 'Gamma Mono']);
  await page.selectOption('#font-list', 'Beta "Mono"');
  s = await state();
  assert.equal(s.previewFont, '"Beta \\"Mono\\"", monospace');
  await page.locator('#font-modal button', { hasText: 'OK' }).click();
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'none');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--md-code-font')), '"Beta \\"Mono\\"", monospace');
  assert.equal(viewer.readConfig().md_code_font, 'Beta "Mono"');

  // reopened: the search is cleared and the saved choice selected; the default removes the property
  await page.evaluate(() => window.__openFontSettings('code'));
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'flex');
  s = await state();
  assert.equal(s.options.length, 4);
  assert.equal(s.selected, 'Beta "Mono"');
  await page.selectOption('#font-list', '');
  await page.locator('#font-modal button', { hasText: 'OK' }).click();
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'none');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--md-code-font')), '');
  assert.equal(viewer.readConfig().md_code_font ?? '', '');

  // the body font
  await page.evaluate(() => window.__openFontSettings('body'));
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'flex');
  s = await state();
  assert.equal(s.title, 'Body Font');
  assert.equal(s.options[0], 'Default font');
  assert.equal(s.previewFont, 'inherit');
  await page.selectOption('#font-list', 'Alpha Sans');
  await page.locator('#font-modal button', { hasText: 'OK' }).click();
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'none');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--md-font')), '"Alpha Sans", sans-serif');
  assert.equal(viewer.readConfig().md_font, 'Alpha Sans');
  // Escape closes it
  await page.evaluate(() => window.__openFontSettings('body'));
  await page.waitForFunction(() => document.getElementById('font-modal').style.display === 'flex');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('font-modal').style.display), 'none');
  assert.deepEqual(errors, []);
  await context.close();
});

test('in an exported page there is no favourite row and Export PDF opens the print dialog', async () => {
  const exported = await exportPage({ markdown: MARKDOWN, config: { language: 'en' } });
  try {
    const { page, context, requests } = await openExported(browser, exported, {
      init: [() => { window.__printed = []; window.print = () => { window.__printed.push(document.title); }; }],
    });
    await page.mouse.click(30, 40, { button: 'right' });
    const rows = await page.evaluate(() => [...document.querySelectorAll('#__md_ctx_menu .__md_ctx_item')]
      .filter((r) => r.style.display !== 'none').map((r) => r.querySelector('.__md_ctx_label').textContent));
    assert.equal(rows.includes('Add to Favorites'), false);
    assert.equal(await page.evaluate(() => typeof window.__mdShellActions.favorite), 'undefined');
    await page.evaluate(() => window.__mdShellActions.exportPdf());
    assert.equal((await page.evaluate(() => window.__printed)).length, 1);
    assert.deepEqual(requests.filter((u) => /\/_(library|favorite|feedback)/.test(u)), []);
    await context.close();
  } finally {
    exported.cleanup();
  }
});
