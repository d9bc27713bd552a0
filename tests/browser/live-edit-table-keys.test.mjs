// Live editing's table tools and address linking driven only by real keys and the mouse,
// with the file on disk checked after each step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function session(markdown) {
  const viewer = await startViewer({ markdown, config: { language: 'en' } });
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy|\[live-edit\].*error/i.test(m.text())) errors.push(m.text()); });
  page.on('dialog', (d) => d.accept());
  await page.goto(viewer.url);
  await page.waitForFunction(() => window.__mdLiveEdit && document.getElementById('__md_live_edit_item'));
  const disk = () => readFileSync(viewer.doc, 'utf8');
  return {
    page, errors, disk,
    // waits until the file on disk is `want`, then returns what it holds
    async diskIs(want, ms = WAIT_MS) {
      const until = Date.now() + ms;
      while (Date.now() < until) {
        if (disk() === want) return want;
        await new Promise((r) => setTimeout(r, 50));
      }
      return disk();
    },
    async done() { await context.close(); await viewer.stop(); },
  };
}

const enter = async (page) => {
  await page.keyboard.press('F2');
  await page.waitForFunction(() => window.__quorelLiveEditActive === true && window.__mdLiveEdit.editing && !window.__mdLiveEdit.committing);
};
const escLeave = async (page) => {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__quorelLiveEditActive === false);
};
const tableOpen = (page) => page.waitForFunction(() => window.__mdLiveEdit.editing?.el?.tagName === 'TABLE'
  && window.__mdLiveEdit.tblTools && !window.__mdLiveEdit.committing);
const caretText = (page) => page.evaluate(() => {
  const sel = window.getSelection();
  const n = sel.rangeCount ? sel.getRangeAt(0).startContainer : null;
  const cell = n && (n.nodeType === 1 ? n : n.parentNode).closest('td, th');
  return cell ? [cell.parentNode.rowIndex, cell.cellIndex, sel.isCollapsed] : null;
});
// Clicks the middle of table cell (row, col).
async function clickCell(page, row, col) {
  const b = await page.evaluate(([r, c]) => {
    const x = document.querySelector('table').rows[r].cells[c].getBoundingClientRect();
    return { x: x.left + x.width / 2, y: x.top + x.height / 2 };
  }, [row, col]);
  await page.mouse.click(b.x, b.y);
}
// Moves the pointer to where the row or column handle of `index` (or the add-column strip) shows; returns its centre.
async function handle(page, kind, index) {
  const p = await page.evaluate(([k, i]) => {
    const t = document.querySelector('table');
    const r = t.getBoundingClientRect();
    if (k === 'row') { const rr = t.rows[i].getBoundingClientRect(); return { x: r.left + 4, y: rr.top + rr.height / 2 }; }
    if (k === 'strip') return { x: r.right - 2, y: r.top + r.height / 2 };
    const cr = t.rows[0].cells[i].getBoundingClientRect();
    return { x: cr.left + cr.width / 2, y: r.top + 4 };
  }, [kind, index]);
  await page.mouse.move(p.x - 5, p.y);
  await page.mouse.move(p.x, p.y);
  const box = await page.waitForFunction(([k]) => {
    const t = window.__mdLiveEdit.tblTools;
    const el = k === 'row' ? t.rowHandle : k === 'col' ? t.colHandle : t.colStrip.querySelector('.__md_tbl_add') || t.colStrip;
    if (!el || el.style.display === 'none' || (k === 'strip' && t.colStrip.style.display === 'none')) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  }, [kind]);
  return box.jsonValue();
}
async function menuItem(page, op) {
  await page.waitForSelector(`.__md_tbl_menu [data-op="${op}"]`, { state: 'visible' });
  await page.click(`.__md_tbl_menu [data-op="${op}"]`);
  await page.waitForFunction(() => !window.__mdLiveEdit.tblMenu && !window.__mdLiveEdit.committing);
}

test('Tab and Shift+Tab walk the cells, Tab in the last cell adds a row, Backspace walks back through empty cells', async () => {
  const s = await session('Intro.\n\n| a | b |\n| --- | --- |\n| c | d |\n');
  const { page } = s;
  await enter(page);
  await clickCell(page, 0, 0);
  await tableOpen(page);
  const steps = [
    // keys, then what is typed, the caret's cell [row, col] before typing, and the file afterwards
    { keys: ['Tab'], type: 'B', at: [0, 1, false], file: '| a | B |\n| --- | --- |\n| c | d |\n' },
    { keys: ['Tab', 'Tab'], type: 'D', at: [1, 1, false], file: '| a | B |\n| --- | --- |\n| c | D |\n' },
    { keys: ['Shift+Tab'], type: 'C', at: [1, 0, false], file: '| a | B |\n| --- | --- |\n| C | D |\n' },
    { keys: ['Tab', 'Tab'], type: 'e', at: [2, 0, true], file: '| a | B |\n| --- | --- |\n| C | D |\n| e |  |\n' },
    // Tab from the empty last cell adds another row; Backspace walks back through the empty cells
    { keys: ['Tab', 'Tab', 'Backspace'], type: '', at: [2, 1, true], file: '| a | B |\n| --- | --- |\n| C | D |\n| e |  |\n|  |  |\n' },
    { keys: ['Backspace'], type: 'E', at: [2, 0, true], file: '| a | B |\n| --- | --- |\n| C | D |\n| eE |  |\n|  |  |\n' },
  ];
  for (const st of steps) {
    for (const k of st.keys) await page.keyboard.press(k);
    assert.deepEqual(await caretText(page), st.at, st.keys.join(' '));
    await page.keyboard.type(st.type);
    assert.equal(await s.diskIs('Intro.\n\n' + st.file), 'Intro.\n\n' + st.file, st.keys.join(' '));
  }
  // Shift+Tab in the first cell keeps the caret in the table
  await clickCell(page, 0, 0);
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual((await caretText(page)).slice(0, 2), [0, 0]);
  await escLeave(page);
  const last = 'Intro.\n\n' + steps[steps.length - 1].file;
  assert.equal(await s.diskIs(last), last);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('row and column handles: menus with the mouse, Delete of a selected row or column, the add-column button', async () => {
  const s = await session('Intro.\n\n| h1 | h2 |\n| --- | --- |\n| 2 | x |\n| 10 | y |\n| 1 | z |\n\nAfter.\n');
  const { page } = s;
  await enter(page);
  // the table is not the first block: the column handles sit above it
  await clickCell(page, 1, 1);
  await tableOpen(page);
  const steps = [
    { kind: 'col', index: 0, menu: 'sortAsc', file: '| h1 | h2 |\n| --- | --- |\n| 1 | z |\n| 2 | x |\n| 10 | y |\n' },
    { kind: 'row', index: 1, menu: 'addRowBelow', file: '| h1 | h2 |\n| --- | --- |\n| 1 | z |\n|  |  |\n| 2 | x |\n| 10 | y |\n' },
    { kind: 'row', index: 2, key: 'Delete', file: '| h1 | h2 |\n| --- | --- |\n| 1 | z |\n| 2 | x |\n| 10 | y |\n' },
    { kind: 'col', index: 1, menu: 'alignRight', file: '| h1 | h2 |\n| --- | ---: |\n| 1 | z |\n| 2 | x |\n| 10 | y |\n' },
    { kind: 'col', index: 0, key: 'Backspace', file: '| h2 |\n| ---: |\n| z |\n| x |\n| y |\n' },
    { kind: 'strip', file: '| h2 |  |\n| ---: | --- |\n| z |  |\n| x |  |\n| y |  |\n' },
  ];
  for (const st of steps) {
    const label = `${st.kind} ${st.index} ${st.menu || st.key || 'add'}`;
    const h = await handle(page, st.kind, st.index);
    if (st.menu) {
      await page.mouse.click(h.x, h.y, { button: 'right' });
      await menuItem(page, st.menu);
    } else if (st.key) {
      await page.mouse.click(h.x, h.y);
      await page.waitForFunction(([k, i]) => { const sel = window.__mdLiveEdit.tblTools?.sel; return sel && sel.kind === k && sel.index === i; }, [st.kind, st.index]);
      await page.keyboard.press(st.key);
    } else await page.mouse.click(h.x, h.y);
    const want = 'Intro.\n\n' + st.file + '\nAfter.\n';
    assert.equal(await s.diskIs(want), want, label);
    await page.waitForFunction(() => window.__mdLiveEdit.editing?.el?.tagName === 'TABLE' && !window.__mdLiveEdit.committing);
  }
  await escLeave(page);
  const last = 'Intro.\n\n' + steps[steps.length - 1].file + '\nAfter.\n';
  assert.equal(await s.diskIs(last), last);
  assert.deepEqual(s.errors, []);
  await s.done();
});

test('Ctrl+K on a selected web address makes it a link to itself; an address the page links already leaves the file as it is', async () => {
  const doc = 'See https://example.com/a now.\n\nAlso WWW.Example.org here.\n';
  const s = await session(doc);
  const { page } = s;
  await enter(page);
  // the full address is a link on the page already (it links itself); the www one is not
  const cases = [
    { start: 1, skip: 4, len: 21, file: doc },
    { start: 3, skip: 5, len: 15, file: 'See https://example.com/a now.\n\nAlso [WWW.Example.org](WWW.Example.org) here.\n' },
  ];
  for (const c of cases) {
    if (c.start !== 1) {
      await page.keyboard.press('Control+End');
      await page.waitForFunction((n) => window.__mdLiveEdit.editing?.start === n && !window.__mdLiveEdit.committing, c.start);
    }
    await page.keyboard.press('Home');
    for (let i = 0; i < c.skip; i++) await page.keyboard.press('ArrowRight');
    for (let i = 0; i < c.len; i++) await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Control+k');
    await page.waitForFunction(() => document.querySelector('[contenteditable] a, a[href]') && !window.__mdLiveEdit.committing);
    await page.keyboard.press('Control+Home');
    await page.waitForFunction(() => window.__mdLiveEdit.editing?.start === 1 && !window.__mdLiveEdit.committing);
    assert.equal(await s.diskIs(c.file), c.file);
  }
  await escLeave(page);
  assert.equal(await s.diskIs(cases[1].file), cases[1].file);
  assert.deepEqual(s.errors, []);
  await s.done();
});
