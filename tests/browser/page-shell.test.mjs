// The preview page shell: toast, context menu and submenus, page keys with the Escape chain,
// the dual-pane preview frame and the file-association button, in the page the real viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, pauseClock, waitUntil } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const MARKDOWN = '# Title\n\nSome text here with a word to select.\n\n- one\n- two\n';
const W = 1000, H = 700;

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: { language: 'en' } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

// Opens the page; `ipc` installs a recording window.ipc, `init` adds more init scripts,
// `clock` stops the page's clock once it has loaded.
async function open({ ipc = true, init = [], clock = false, path = '' } = {}) {
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  for (const s of init) await context.addInitScript(s);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  // the external-edit request is answered here, so that no editor is started
  const openSource = [];
  await page.route('**/_open-source', (route) => {
    openSource.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
  });
  await page.goto(viewer.url + path);
  if (clock) await pauseClock(page);
  return { page, context, errors, openSource };
}

const toast = (page) => page.evaluate(() => {
  const el = document.getElementById('__md_fav_toast');
  let pending = null;
  try { pending = JSON.parse(sessionStorage.getItem('__md_pending_toast')); } catch { pending = 'unreadable'; }
  return el ? { text: el.textContent, shown: el.classList.contains('__md_fav_toast_show'), border: el.style.borderColor, pending } : { pending };
});

test('a toast shows for 3 s, the next one replaces it and restarts the time', async () => {
  const { page, context, errors } = await open({ clock: true });
  await page.evaluate(() => window.__mdShowToast('First', true));
  assert.deepEqual(await toast(page), { text: 'First', shown: true, border: 'rgb(26, 127, 55)', pending: null });
  await page.clock.runFor(2000);
  await page.evaluate(() => window.__mdShowToast('Second', false));
  await page.clock.runFor(2500);
  assert.deepEqual(await toast(page), { text: 'Second', shown: true, border: 'rgb(207, 34, 46)', pending: null });
  await page.clock.runFor(600);
  assert.equal((await toast(page)).shown, false);
  // the PDF export's report
  await page.evaluate(() => window.__mdExportPdfDone(true, '/home/u/report.pdf', ''));
  assert.equal((await toast(page)).text, 'PDF exported: /home/u/report.pdf');
  await page.evaluate(() => window.__mdExportPdfDone(false, '', ''));
  assert.deepEqual(await toast(page), { text: 'PDF export failed: Unknown error', shown: true, border: 'rgb(207, 34, 46)', pending: null });
  await page.evaluate(() => window.__mdExportPdfDone(false, '', 'disk full'));
  assert.equal((await toast(page)).text, 'PDF export failed: disk full');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a persisted toast survives a reload within 30 s and then shows for a full 3 s', async () => {
  const { page, context } = await open({ clock: true });
  await page.evaluate(() => window.__mdShowToast('Saved <b>x</b>', true, true));
  const { pending } = await toast(page);
  assert.equal(pending.msg, 'Saved <b>x</b>');
  assert.equal(pending.ok, true);
  assert.equal(typeof pending.time, 'number');
  await page.reload();
  assert.deepEqual(await toast(page), { text: 'Saved <b>x</b>', shown: true, border: 'rgb(26, 127, 55)', pending: null });
  assert.equal(await page.evaluate(() => document.querySelector('#__md_fav_toast b')), null, 'shown as text');
  await page.clock.runFor(2900);
  assert.equal((await toast(page)).shown, true);
  await page.clock.runFor(200);
  assert.equal((await toast(page)).shown, false);

  // without a reload the record goes with the toast
  await page.evaluate(() => window.__mdShowToast('Gone', false, true));
  assert.equal((await toast(page)).pending.ok, false);
  await page.clock.runFor(3100);
  assert.equal((await toast(page)).pending, null);

  // records older than 30 s, without a text, or unreadable are dropped
  for (const rec of [
    (now) => JSON.stringify({ msg: 'Old', ok: true, time: now - 31000 }),
    (now) => JSON.stringify({ msg: '', ok: true, time: now }),
    () => '{not json',
  ]) {
    await page.evaluate((text) => sessionStorage.setItem('__md_pending_toast', text), rec(await page.evaluate(() => Date.now())));
    await page.reload();
    const t = await toast(page);
    assert.equal(t.shown ?? false, false);
    assert.equal(t.pending, null);
  }
  await context.close();
});

const menuState = (page) => page.evaluate(() => {
  const vis = (el) => !!el && el.style.display !== 'none' && getComputedStyle(el).display !== 'none';
  const m = document.getElementById('__md_ctx_menu');
  const r = m.getBoundingClientRect();
  const rows = [...m.querySelectorAll('.__md_ctx_item')].filter(vis).map((el) => el.querySelector('.__md_ctx_label').textContent);
  return { shown: vis(m), left: r.left, top: r.top, right: r.right, bottom: r.bottom, rows };
});

test('the context menu opens at the pointer, kept 4 px inside the window, and never over dialogs or viewers', async () => {
  const { page, context, errors } = await open();
  await page.mouse.click(30, 40, { button: 'right' });
  let m = await menuState(page);
  assert.equal(m.shown, true);
  assert.deepEqual([m.left, m.top], [30, 40]);
  assert.deepEqual(m.rows, ['Copy', 'Select All', 'Appearance Settings', 'Typography Settings', 'Edit', 'Export', 'Print',
    'Add to Favorites', 'Feedback', 'About']);
  await page.mouse.click(W - 3, H - 3, { button: 'right' });
  m = await menuState(page);
  assert.ok(Math.abs(m.right - (W - 4)) < 0.01 && Math.abs(m.bottom - (H - 4)) < 0.01, `menu at ${m.right}, ${m.bottom}`);
  // any click hides it; so does a scroll
  await page.mouse.click(500, 300);
  assert.equal((await menuState(page)).shown, false);
  await page.mouse.click(30, 40, { button: 'right' });
  await page.evaluate(() => document.body.dispatchEvent(new Event('scroll')));
  assert.equal((await menuState(page)).shown, false);

  await page.evaluate(() => {
    for (const id of ['about-modal', '__md_img_viewer', 'my-modal-x']) {
      const d = document.createElement('div');
      d.id = id;
      d.style.cssText = 'position:fixed;left:600px;width:100px;height:100px;z-index:1000001;top:' + (['about-modal', '__md_img_viewer', 'my-modal-x'].indexOf(id) * 110 + 100) + 'px';
      const inner = document.createElement('span');
      inner.textContent = id;
      d.appendChild(inner);
      document.body.appendChild(d);
    }
  });
  for (const y of [150, 260, 370]) {
    await page.mouse.click(620, y, { button: 'right' });
    assert.equal((await menuState(page)).shown, false, `no menu at ${y}`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('submenus open beside their row, on the left near the right edge, and close 150 ms after leaving', async () => {
  const { page, context } = await open({ clock: true });
  const sub = () => page.evaluate(() => {
    const s = document.getElementById('__md_edit_submenu');
    const r = s.getBoundingClientRect();
    const row = [...document.querySelectorAll('#__md_ctx_menu .__md_ctx_item')].find((el) => el.textContent.startsWith('Edit')).getBoundingClientRect();
    return { shown: s.style.display !== 'none', left: r.left, right: r.right, top: r.top, rowLeft: row.left, rowRight: row.right, rowTop: row.top };
  });
  const hoverEdit = async () => {
    const box = await page.locator('#__md_ctx_menu .__md_ctx_item', { hasText: 'Edit' }).first().boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
  };
  await page.mouse.click(30, 40, { button: 'right' });
  await hoverEdit();
  let s = await sub();
  assert.equal(s.shown, true);
  assert.equal(s.left, s.rowRight + 4);
  assert.equal(s.top, s.rowTop);
  // clicking the parent row keeps everything open
  await page.mouse.down();
  await page.mouse.up();
  assert.equal((await menuState(page)).shown, true);
  await page.mouse.move(20, 600);
  await page.clock.runFor(140);
  assert.equal((await sub()).shown, true, 'still open right after leaving');
  await page.clock.runFor(20);
  assert.equal((await sub()).shown, false);

  await page.mouse.click(W - 10, 40, { button: 'right' });
  await hoverEdit();
  s = await sub();
  assert.ok(Math.abs(s.right - (s.rowLeft - 4)) < 0.01, `submenu ends at ${s.right}`);
  await context.close();
});

test('menu items run their action and close every menu; the edit labels follow the shortcut keys', async () => {
  const { page, context, openSource } = await open();
  await page.evaluate(() => {
    window.__calls = [];
    window.__mdOpenSettingsPanel = (section) => window.__calls.push(['settings', section ?? null]);
    window.__mdShowAbout = () => window.__calls.push(['about']);
    window.__mdShowFeedback = () => window.__calls.push(['feedback']);
    window.__mdShellActions.print = () => window.__calls.push(['print']);
    const exec = document.execCommand.bind(document);
    document.execCommand = (name, ...rest) => { window.__calls.push(['exec', name]); return exec(name, ...rest); };
  });
  const pick = async (label, submenu, at = [30, 40]) => {
    await page.mouse.click(at[0], at[1], { button: 'right' });
    if (submenu) {
      const box = await page.locator('#__md_ctx_menu .__md_ctx_item', { hasText: submenu }).first().boundingBox();
      await page.mouse.move(box.x + 20, box.y + box.height / 2);
    }
    await page.locator('.__md_ctx_item:visible', { hasText: label }).first().click();
  };
  for (const label of ['Appearance Settings', 'Typography Settings', 'Print', 'Feedback', 'About']) await pick(label);
  // Copy without a selection does nothing; with one it copies and keeps it
  await pick('Copy');
  await page.evaluate(() => {
    const p = document.querySelector('p');
    const r = document.createRange();
    r.selectNodeContents(p);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  const para = await page.locator('p').first().boundingBox();
  const onPara = [para.x + 5, para.y + para.height / 2];
  await pick('Copy', undefined, onPara);
  assert.match(await page.evaluate(() => getSelection().toString()), /Some text here/);
  await pick('Open in External Editor', 'Edit', onPara);
  assert.deepEqual(await page.evaluate(() => window.__calls), [
    ['settings', null], ['settings', '__md_sp_typography'], ['print'], ['feedback'], ['about'], ['exec', 'copy'],
  ]);
  assert.deepEqual(openSource, [{ text: 'Some text here with a word to select.' }]);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#__md_ctx_menu, .__md_submenu')].every((m) => m.style.display === 'none')), true);

  const badge = (label) => page.evaluate((l) => {
    const row = [...document.querySelectorAll('#__md_edit_submenu .__md_ctx_item')].find((el) => el.querySelector('.__md_ctx_label').textContent === l);
    return [...row.querySelectorAll('kbd')].map((k) => k.textContent);
  }, label);
  await page.mouse.click(30, 40, { button: 'right' });
  assert.deepEqual(await badge('Open in External Editor'), ['F4']);
  await page.evaluate(() => {
    localStorage.setItem('quorel-shortcuts', JSON.stringify({ external: 'Ctrl+Shift+K' }));
    window.__mdShortcutInvalidate();
  });
  await page.mouse.click(30, 40, { button: 'right' });
  assert.deepEqual(await badge('Open in External Editor'), ['Ctrl', 'Shift', 'K']);
  await context.close();
});

const articleSelection = (page) => page.evaluate(() => getSelection().toString());

test('select all takes the article and none of the page furniture; inside an input it stays there', async () => {
  const { page, context } = await open();
  await page.evaluate(() => {
    const toc = document.createElement('div');
    toc.id = '__md_toc_panel';
    toc.textContent = 'OUTLINE ENTRY';
    document.body.appendChild(toc);
    const input = document.createElement('input');
    input.id = '__md_find_input';
    input.value = 'query text';
    document.body.appendChild(input);
  });
  await page.mouse.click(500, 650);
  await page.keyboard.press('Control+A');
  let sel = await articleSelection(page);
  assert.match(sel, /^Title[\s\S]*Some text here[\s\S]*two\s*$/);
  assert.doesNotMatch(sel, /OUTLINE|query|Copy|Select All/);
  // the menu item does the same
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.mouse.click(30, 40, { button: 'right' });
  await page.locator('.__md_ctx_item', { hasText: 'Select All' }).click();
  assert.equal(await articleSelection(page), sel);

  await page.evaluate(() => getSelection().removeAllRanges());
  await page.focus('#__md_find_input');
  await page.keyboard.press('Control+A');
  const input = await page.evaluate(() => {
    const i = document.getElementById('__md_find_input');
    return [i.selectionStart, i.selectionEnd];
  });
  assert.deepEqual(input, [0, 'query text'.length]);
  assert.doesNotMatch(await articleSelection(page), /Title/);
  await context.close();
});

test('window keys post their messages; Alt+Left waits while a dialog is open', async () => {
  const { page, context, openSource } = await open();
  const sent = () => page.evaluate(() => window.__ipcSent.splice(0));
  for (const [keys, msg] of [['Control+w', 'close-window'], ['Control+o', 'pick-md-file'], ['Alt+ArrowLeft', 'nav-back']]) {
    await page.keyboard.press(keys);
    assert.deepEqual(await sent(), [msg], keys);
  }
  await page.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'font-modal';
    d.style.display = 'flex';
    document.body.appendChild(d);
  });
  await page.keyboard.press('Alt+ArrowLeft');
  assert.deepEqual(await sent(), []);
  await page.evaluate(() => { document.getElementById('font-modal').style.display = 'none'; window.__mdSettingsPanelOpen = () => true; });
  await page.keyboard.press('Alt+ArrowLeft');
  assert.deepEqual(await sent(), []);

  // external edit: the key, Ctrl+E, and the selection's text trimmed
  await page.evaluate(() => {
    const r = document.createRange();
    const h = document.querySelector('h1');
    r.selectNodeContents(h);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  await page.keyboard.press('F4');
  await page.keyboard.press('Control+e');
  await page.keyboard.press('Shift+F4');
  // (the requests reach the route after the keys)
  await waitUntil('two external-edit requests', () => openSource.length >= 2);
  assert.deepEqual(openSource, [{ text: 'Title' }, { text: 'Title' }]);
  // Ctrl+E given to live editing is not also the external editor
  await page.evaluate(() => {
    localStorage.setItem('quorel-shortcuts', JSON.stringify({ live: 'Ctrl+E', external: 'Alt+X' }));
    window.__mdShortcutInvalidate();
  });
  await page.keyboard.press('Control+e');
  await page.keyboard.press('F4');
  assert.equal(openSource.length, 2);
  await page.keyboard.press('Alt+x');
  await waitUntil('the third external-edit request', () => openSource.length >= 3).catch(() => {});
  assert.equal(openSource.length, 3);
  await context.close();
});

test('Escape closes the top-most layer first and quits only when nothing is open', async () => {
  const { page, context } = await open();
  await page.evaluate(() => {
    window.__calls = [];
    let panel = true, studio = true;
    window.__mdSettingsPanelOpen = () => panel;
    window.__mdCloseSettingsPanel = () => { panel = false; window.__calls.push('panel'); };
    window.__mdCssStudioOpen = () => studio;
    window.__mdCloseCssStudio = () => { studio = false; window.__calls.push('studio'); };
    let cards = 1;
    window.__mdCloseFeedbackNotify = () => { window.__calls.push('cards'); return cards-- > 0; };
    for (const id of ['font-modal', 'about-modal', 'editor-modal', 'feedback-modal', '__md_integration_modal']) {
      const d = document.createElement('div');
      d.id = id;
      d.style.display = 'flex';
      document.body.appendChild(d);
    }
    window.__shown = () => ['feedback-modal', 'font-modal', '__md_integration_modal', 'about-modal', 'editor-modal']
      .filter((id) => document.getElementById(id).style.display === 'flex');
  });
  const step = async () => {
    await page.keyboard.press('Escape');
    return page.evaluate(() => ({ shown: window.__shown(), calls: window.__calls.splice(0), sent: window.__ipcSent.slice(), opacity: document.body.style.opacity }));
  };
  const all = ['feedback-modal', 'font-modal', '__md_integration_modal', 'about-modal', 'editor-modal'];
  assert.deepEqual((await step()).calls, ['cards']);
  let s = await step();
  assert.deepEqual(s.shown, all.slice(1));
  s = await step();
  assert.deepEqual(s.shown, all.slice(2), 'the font dialog before the settings panel');
  s = await step();
  assert.deepEqual(s.shown, all.slice(3));
  assert.deepEqual((await step()).calls, ['cards', 'studio']);
  assert.deepEqual((await step()).calls, ['cards', 'panel']);
  s = await step();
  assert.deepEqual(s.shown, ['editor-modal']);
  s = await step();
  assert.deepEqual(s.shown, []);
  assert.deepEqual(s.sent, []);

  // editing modes, here or in the parent window, leave before the program quits
  await page.evaluate(() => {
    window.__quorelLiveEditActive = true;
    window.__quorelExitLiveEdit = () => { window.__quorelLiveEditActive = false; window.__calls.push('live'); };
    window.__quorelEditModeActive = true;
    window.__quorelExitEditMode = () => { window.__quorelEditModeActive = false; window.__calls.push('dual'); };
  });
  assert.deepEqual((await step()).calls, ['cards', 'live']);
  assert.deepEqual((await step()).calls, ['cards', 'dual']);

  // an open viewer closes itself; a key another handler took is left alone
  await page.evaluate(() => {
    const v = document.createElement('div');
    v.id = '__md_img_viewer';
    document.body.appendChild(v);
  });
  assert.deepEqual((await step()).calls, []);
  // a library download dialog is cancelled, not the program quit
  await page.evaluate(() => {
    document.getElementById('__md_img_viewer').remove();
    const d = document.createElement('div');
    d.id = '__md_markmap_dialog';
    d.className = '__md_dl_dialog';
    const b = document.createElement('button');
    b.id = '__md_markmap_cancel';
    b.addEventListener('click', () => { d.remove(); window.__calls.push('cancel'); });
    d.appendChild(b);
    document.body.appendChild(d);
  });
  s = await step();
  assert.deepEqual([s.calls, s.sent, s.opacity], [['cancel'], [], '']);
  await page.evaluate(() => {
    document.body.addEventListener('keydown', (e) => { if (e.key === 'Escape' && window.__takeEscape) e.preventDefault(); });
    window.__takeEscape = true;
  });
  s = await step();
  assert.deepEqual([s.sent, s.opacity], [[], '']);
  await page.evaluate(() => { window.__takeEscape = false; });
  s = await step();
  assert.equal(s.opacity, '0');
  assert.deepEqual(s.sent, [], 'exit is posted after the fade');
  await page.waitForFunction(() => window.__ipcSent.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), ['exit']);
  await context.close();
});

test('without window.ipc Escape leaves the page as it is and the window keys only stop the browser', async () => {
  const { page, context, errors } = await open({ ipc: false });
  for (const keys of ['Escape', 'Control+w', 'Control+o', 'Alt+ArrowLeft']) await page.keyboard.press(keys);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.body.style.opacity), '');
  assert.equal(page.url(), viewer.url);
  assert.deepEqual(errors, []);
  await context.close();
});

test('in the dual-pane preview frame the menu swaps panes, drops the settings rows and closes the peer menus', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => {
    window.__quorelEditModeActive = true;
    window.__swaps = 0;
    window.__quorelSwapFromMenu = () => { window.__swaps++; };
    const f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.src = '/?edit-preview=1';
    f.style.cssText = 'position:fixed;left:500px;top:0;width:500px;height:700px;border:0;z-index:1000001';
    document.body.appendChild(f);
    // the editor pane's own menu, open
    const f3 = document.createElement('div');
    f3.id = '__md_f3_menu';
    document.body.appendChild(f3);
  });
  const frame = page.frameLocator('#md-edit-preview-frame');
  await frame.locator('#__md_ctx_menu').waitFor({ state: 'attached' });
  const inner = page.frames().find((f) => f.url().includes('edit-preview=1'));

  await page.mouse.click(30, 40, { button: 'right' });
  assert.equal((await menuState(page)).shown, true);
  await page.mouse.click(560, 40, { button: 'right' });
  const m = await menuState(inner);
  assert.equal(m.shown, true);
  assert.deepEqual(m.rows, ['Copy', 'Select All', 'Edit', 'Swap Panes', 'Export', 'Print', 'Add to Favorites', 'Feedback', 'About']);
  assert.equal((await menuState(page)).shown, false, "the top page's menu closed");
  assert.equal(await page.evaluate(() => document.getElementById('__md_f3_menu').style.display), 'none');
  await frame.locator('.__md_ctx_item', { hasText: 'Swap Panes' }).click();
  assert.equal(await page.evaluate(() => window.__swaps), 1);

  // and the other way round
  await page.mouse.click(560, 40, { button: 'right' });
  await page.mouse.click(30, 40, { button: 'right' });
  assert.equal((await menuState(inner)).shown, false);
  const top = await menuState(page);
  assert.ok(top.rows.includes('Appearance Settings') && !top.rows.includes('Swap Panes'));
  assert.deepEqual(errors, []);
  await context.close();
});

// The viewer says whether it is the default handler in a script after the modules; this
// makes it say yes.
const DEFAULT_HANDLER = () => {
  Object.defineProperty(window, '__mdIsDefaultHandler', { configurable: true, get: () => true, set: () => {} });
};

test('the file-association button shows only for the default handler and unbinds from its card', async () => {
  const plain = await open();
  assert.equal(await plain.page.evaluate(() => document.getElementById('__md_bind_btn')), null);
  await plain.context.close();

  const { page, context, errors } = await open({ init: [DEFAULT_HANDLER] });
  const card = () => page.evaluate(() => {
    const c = document.getElementById('__md_bind_card');
    const b = document.getElementById('__md_bind_unbind');
    return { shown: c.style.display !== 'none', text: c.innerText.replace(/\s+/g, ' ').trim(), button: b ? [b.textContent, b.disabled] : null };
  });
  assert.equal(await page.getAttribute('#__md_bind_btn', 'title'), 'File association');
  assert.equal((await card()).shown, false);
  await page.click('#__md_bind_btn');
  assert.deepEqual(await card(), {
    shown: true,
    text: 'quorel opens your .md files Double-clicking a .md file opens it in quorel. Unbind',
    button: ['Unbind', false],
  });
  await page.mouse.click(300, 300);
  assert.equal((await card()).shown, false);
  await page.click('#__md_bind_btn');

  // a refusal and a network failure give an alert and the button back
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  let reply = (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"access denied"}' });
  await page.route('**/_unbind', (route) => reply(route));
  await page.click('#__md_bind_unbind');
  await page.waitForFunction(() => !document.getElementById('__md_bind_unbind').disabled);
  reply = (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":false}' });
  await page.click('#__md_bind_unbind');
  await page.waitForFunction(() => !document.getElementById('__md_bind_unbind').disabled);
  reply = (route) => route.abort();
  await page.click('#__md_bind_unbind');
  await page.waitForFunction(() => !document.getElementById('__md_bind_unbind').disabled);
  assert.equal(alerts.length, 3);
  assert.deepEqual(alerts.slice(0, 2), ['Unbind: access denied', 'Unbind: Unknown error']);
  assert.match(alerts[2], /^Unbind: \S/);
  assert.deepEqual((await card()).button, ['Unbind', false]);

  // the real route
  await page.unroute('**/_unbind');
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/_unbind');
  await page.click('#__md_bind_unbind');
  const body = await (await answer).json();
  if (body.ok) {
    await page.waitForFunction(() => !document.getElementById('__md_bind_unbind'));
    assert.equal((await card()).text, "Unbound .md files will open with the system's choice again.");
  } else {
    await page.waitForFunction(() => !document.getElementById('__md_bind_unbind').disabled);
    assert.equal(alerts.at(-1), `Unbind: ${body.error}`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('F4 and Ctrl+E with an editor that cannot start show the server\'s error', async () => {
  const own = await startViewer({ markdown: MARKDOWN, config: { language: 'en', editor: '/nonexistent/quorel-editor "{file}"' } });
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  try {
    await page.goto(own.url);
    for (const key of ['F4', 'Control+e']) {
      await page.evaluate(() => document.getElementById('__md_fav_toast')?.classList.remove('__md_fav_toast_show'));
      const reply = page.waitForResponse('**/_open-source');
      await page.keyboard.press(key);
      const j = await (await reply).json();
      assert.equal(j.ok, false, key);
      await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.classList.contains('__md_fav_toast_show'));
      const t = await page.evaluate(() => { const e = document.getElementById('__md_fav_toast'); return { text: e.textContent, border: e.style.borderColor }; });
      assert.deepEqual(t, { text: j.error, border: 'rgb(207, 34, 46)' }, key);
    }
  } finally {
    await context.close();
    await own.stop();
  }
});
