// One language at a time: in each UI language a walk over the page's menus, panels,
// dialogs, download dialogs and toasts finds no text of the other language. The other
// language's texts are taken from its translation table; for the English page any
// Chinese character is already a fault.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { launchBrowser, startViewer } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';
import { UNREACHABLE_HOSTS } from './page-libraries.mjs';

const TABLES = {
  en: JSON.parse(readFileSync(new URL('../../locales/en.json', import.meta.url), 'utf8')),
  'zh-CN': JSON.parse(readFileSync(new URL('../../locales/zh-CN.json', import.meta.url), 'utf8')),
};

const DOC = [
  '# Title', '', 'Text with a note.[^1]', '',
  '> [!NOTE]', '> a note', '', '> [!WARNING]', '> a warning', '',
  '$$', 'x^2', '$$', '',
  '```mermaid', 'graph TD; A-->B', '```', '',
  '| a | b |', '| - | - |', '| 1 | 2 |', '',
  '[^1]: The footnote.', '',
].join('\n');

const CJK = /[\u3400-\u9fff\uff00-\uffef\u3000-\u303f]/;
// The language picker names each language in its own tongue.
const OWN_NAMES = ['中文', 'English'];

// Texts of the other table that this language's table does not also hold: multi-word
// English texts for the Chinese page (single words like "Markdown" are shared).
function foreignTexts(lang) {
  if (lang === 'en') return [];
  const mine = Object.values(TABLES['zh-CN']).join('\n');
  return Object.values(TABLES.en)
    .map((v) => v.replace(/\{[^}]*\}/g, '').trim())
    .filter((v) => /[a-z]+ [a-z]+/i.test(v) && !CJK.test(v) && !mine.includes(v));
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Every visible text of the page: rendered text, tooltips, labels, placeholders and
// the drawn titles of alerts.
const pageTexts = (page) => page.evaluate(() => {
  const out = [];
  const shown = (el) => { const s = getComputedStyle(el); return s.display !== 'none' && s.visibility !== 'hidden' && el.getClientRects().length > 0; };
  for (const el of document.querySelectorAll('body *')) {
    if (el.closest('script, style, .katex-mathml, svg') || !shown(el)) continue;
    for (const n of el.childNodes) if (n.nodeType === 3 && n.textContent.trim()) out.push(n.textContent.trim());
    for (const a of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
    if (el.tagName === 'OPTION') out.push(el.textContent);
    const before = getComputedStyle(el, '::before').content;
    if (before && before !== 'none' && before !== 'normal' && /^"/.test(before)) out.push(JSON.parse(before));
  }
  return out;
});

// Whether an installed font draws the character (symbols outside every font show as boxes).
const covered = new Map();
function drawable(ch) {
  const cp = ch.codePointAt(0);
  if (cp < 0x2000 || (cp >= 0x3000 && cp < 0xa000) || (cp >= 0xff00 && cp < 0xfff0)) return true;
  if (!covered.has(cp)) covered.set(cp, execFileSync('fc-list', [`:charset=${cp.toString(16)}`, 'family'], { encoding: 'utf8' }).trim() !== '');
  return covered.get(cp);
}

function check(lang, where, texts, foreign) {
  for (const text of texts) {
    for (const ch of text) assert.ok(drawable(ch), `${where}: "${ch}" (U+${ch.codePointAt(0).toString(16)}) in "${text}" has no installed font`);
    if (OWN_NAMES.includes(text)) continue;
    if (lang === 'en') assert.ok(!CJK.test(text), `${where}: Chinese text "${text}" on the English page`);
    else for (const f of foreign) assert.ok(!text.includes(f), `${where}: English text "${f}" on the Chinese page (in "${text}")`);
  }
}

for (const lang of ['en', 'zh-CN']) {
  test(`the ${lang} page shows only ${lang} texts in its menus, panels, dialogs and toasts`, async () => {
    const viewer = await startViewer({ markdown: DOC, config: { language: lang }, env: UNREACHABLE_HOSTS });
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    await context.addInitScript(IPC_RECORDER);
    const page = await context.newPage();
    const foreign = foreignTexts(lang);
    const walk = async (where) => check(lang, where, await pageTexts(page), foreign);
    try {
      // the page answers every editor and font request without starting anything
      await page.route('**/_editor', (r) => r.request().method() === 'GET'
        ? r.fulfill({ contentType: 'application/json', body: '{"current":"","available":{"code":true}}' })
        : r.fallback());
      await page.goto(viewer.url);
      await page.waitForSelector('#__katex_dialog');
      await page.waitForSelector('#__mermaid_dialog');
      await walk('page with download dialogs');
      await page.evaluate(() => { for (const b of document.querySelectorAll('.__md_dl_dialog button')) if (/_cancel$/.test(b.id)) b.click(); });
      await walk('page');
      // the alert titles and the footnote back link follow the language too
      const drawn = await page.evaluate(() => ({
        note: JSON.parse(getComputedStyle(document.querySelector('.alert-note'), '::before').content),
        warning: JSON.parse(getComputedStyle(document.querySelector('.alert-warning'), '::before').content),
        back: document.querySelector('a.md-fn-backlink').getAttribute('aria-label'),
      }));
      assert.deepEqual(drawn, { note: TABLES[lang]['page.alertNote'], warning: TABLES[lang]['page.alertWarning'], back: TABLES[lang]['page.footnoteBack'] });

      await page.click('h1', { button: 'right' });
      await walk('context menu');
      for (const row of await page.$$('#__md_ctx_menu > div')) {
        if (!(await row.isVisible())) continue;
        await row.hover();
        await walk('context menu with submenu');
      }
      await page.keyboard.press('Escape');

      for (const [where, open] of [
        ['settings panel', () => window.__mdOpenSettingsPanel()],
        ['about', () => window.__mdShowAbout()],
        ['toc panel', () => document.querySelector('#__md_toc_btn, .__md_toc_toggle')?.click()],
        ['find bar', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }))],
        ['toast', () => window.__mdExportPdfDone(false, '', '')],
        ['feedback', () => window.__mdShowFeedback()],
      ]) {
        await page.evaluate(open);
        await page.waitForTimeout(100); // one frame or two for panels that slide in
        await walk(where);
        // every section of the settings panel
        if (where === 'settings panel') {
          const height = await page.evaluate(() => document.querySelector('#__md_settings_panel, .__md_sp')?.scrollHeight ?? 0);
          for (let y = 0; y < height; y += 400) {
            await page.evaluate((top) => { const p = document.querySelector('#__md_settings_panel, .__md_sp'); if (p) p.scrollTop = top; }, y);
            await walk(`settings panel at ${y}`);
          }
        }
        await page.keyboard.press('Escape');
      }
      // the dialogs the context menu opens
      for (const label of [TABLES[lang]['previewMenu.editorSettings'], TABLES[lang]['feedback.title']]) {
        await page.click('h1', { button: 'right' });
        await page.hover(`#__md_ctx_menu >> text=${TABLES[lang]['previewMenu.edit']}`).catch(() => {});
        const item = page.locator(`text=${label}`).first();
        if (await item.isVisible()) {
          await item.click();
          await page.waitForTimeout(100);
          await walk(label);
        }
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
      }
    } finally {
      await context.close();
      await viewer.stop();
    }
  });
}

test('a language saved by another window reaches an open viewer at its next page load', async () => {
  const viewer = await startViewer({ markdown: '# T\n\nx[^1]\n\n[^1]: y\n', config: { language: 'en' } });
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto(viewer.url);
    assert.equal(await page.evaluate(() => window.__lang), 'en');
    assert.equal(await page.getAttribute('a.md-fn-backlink', 'title'), 'Back to reference');
    // the welcome window's settings write the choice to the settings file
    viewer.writeConfig({ ...viewer.readConfig(), language: 'zh-CN' });
    await page.reload();
    assert.equal(await page.evaluate(() => window.__lang), 'zh-CN');
    assert.equal(await page.getAttribute('a.md-fn-backlink', 'title'), TABLES['zh-CN']['page.footnoteBack']);
    assert.equal(await page.evaluate(() => window.__t('common.close')), TABLES['zh-CN']['common.close']);
  } finally {
    await context.close();
    await viewer.stop();
  }
});
