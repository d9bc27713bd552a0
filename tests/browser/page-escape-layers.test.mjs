// Escape over every kind of page layer in the real viewer page: the reading menu and its
// submenus, live editing's menu, stacked library download dialogs, the find bar and the
// dialogs each close alone, the top-most first; the program quits only when nothing is open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const MARKDOWN = '# Title\n\nSome text here.\n\n- one\n- two\n';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: MARKDOWN, config: { language: 'en' } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open() {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && window.__mdPageKit && document.getElementById('__md_ctx_menu'));
  return { page, context, errors };
}

const visible = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)]
  .filter((e) => getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0).map((e) => e.id || e.className), sel);
const findOpen = (page) => page.evaluate(() => document.getElementById('__md_find_bar').classList.contains('__md_find_show'));
const sent = (page) => page.evaluate(() => window.__ipcSent.slice());

test('Escape closes the reading menu, then its submenu layer, and quits only when nothing is open', async () => {
  const { page, context, errors } = await open();
  await page.click('p', { button: 'right' });
  assert.deepEqual(await visible(page, '#__md_ctx_menu'), ['__md_ctx_menu']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await visible(page, '#__md_ctx_menu, .__md_submenu'), []);
  assert.deepEqual(await sent(page), [], 'the menu closes, the program stays');
  assert.equal(await page.evaluate(() => document.body.style.opacity), '');

  // a submenu opened by hovering closes with its menu
  await page.click('p', { button: 'right' });
  await page.hover('#__md_ctx_menu >> text=Export');
  await page.waitForFunction(() => [...document.querySelectorAll('.__md_submenu')].some((e) => e.style.display !== 'none'));
  await page.keyboard.press('Escape');
  assert.deepEqual(await visible(page, '#__md_ctx_menu, .__md_submenu'), []);
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('stacked download dialogs are cancelled from the top, then the find bar closes, then the program quits', async () => {
  const { page, context, errors } = await open();
  await page.keyboard.press('Control+f');
  await page.waitForFunction(() => document.getElementById('__md_find_bar')?.classList.contains('__md_find_show'));
  // the focus leaves the find input, whose own Escape would close it
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(() => {
    window.__cancelled = [];
    for (const p of ['__md_a', '__md_b', '__md_c']) {
      window.__mdPageKit.downloadDialog({
        prefix: p, title: p, text: 'x', status: '', cancel: 'Cancel', ok: 'Download',
        onCancel: (d) => { window.__cancelled.push(p); d.remove(); },
      });
    }
  });
  for (const want of [['__md_c'], ['__md_c', '__md_b'], ['__md_c', '__md_b', '__md_a']]) {
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => window.__cancelled), want);
    assert.equal(await findOpen(page), true, 'the find bar stays while a dialog is open');
  }
  await page.keyboard.press('Escape');
  assert.equal(await findOpen(page), false);
  assert.deepEqual(await sent(page), []);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__ipcSent.includes('exit'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('in live editing Escape closes its menu and a download dialog first, then leaves the mode', async () => {
  const { page, context, errors } = await open();
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing);
  const box = await page.evaluate(() => { const r = window.__mdLiveEdit.editing.el.getBoundingClientRect(); return { x: r.left + 5, y: r.top + r.height / 2 }; });
  await page.mouse.click(box.x, box.y, { button: 'right' });
  await page.waitForFunction(() => document.getElementById('__md_le_menu')?.style.display === 'block');
  await page.keyboard.press('Escape');
  assert.deepEqual(await visible(page, '.__md_le_menu, .__md_le_sub, #__md_ctx_menu'), []);
  assert.equal(await page.evaluate(() => window.__quorelLiveEditActive), true, 'live editing stays on');

  // a download dialog over the editing surface is cancelled, the mode stays
  await page.evaluate(() => {
    window.__mdPageKit.downloadDialog({ prefix: '__md_z', title: 'z', text: 'z', status: '', cancel: 'Cancel', ok: 'OK', onCancel: (d) => d.remove() });
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('__md_z_dialog')), null);
  assert.equal(await page.evaluate(() => window.__quorelLiveEditActive), true);

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__quorelLiveEditActive !== true);
  assert.deepEqual(await sent(page), [], 'leaving the mode does not quit');
  assert.deepEqual(errors, []);
  await context.close();
});
