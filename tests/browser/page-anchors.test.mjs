// Links, anchors, heading ids, smooth scrolling and the heading fold, in the page the real
// viewer serves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const FILLER = Array.from({ length: 40 }, (_, i) => `Filler paragraph ${i + 1} that takes some room on the page.`).join('\n\n');

const LINKS = [
  '# Intro', '', 'First.', '',
  '## Intro', '', 'Second.', '',
  '## !!!', '', 'Punctuation only.', '',
  '## 版本 1.2 说明', '', 'Chinese.', '',
  '## Links', '',
  '- [other](other.md#setup)',
  '- [chinese](中文.md)',
  '- [missing doc](missing.md)',
  '- [self](doc.md#target)',
  '- [jump](#target)',
  '- [diagram](diagram.svg)',
  '- [report](report.pdf)',
  '- [zip](data.zip)',
  '- [web](https://example.com/page)',
  '- [mail](MAILTO:someone@example.com)',
  '', FILLER, '',
  '## Target', '', 'The target section.', '',
  '## Setup', '', 'Setup section.', '',
  FILLER, '',
].join('\n');

const FOLD = [
  '# A', '', 'pa', '',
  '## B', '', 'pb', '',
  '### C', '', 'pc', '',
  '#### D', '', 'pd', '',
  '### E', '', 'pe', '',
  '## F', '', 'pf', '',
  '# G', '', 'pg', '',
  '> ## Quoted', '',
].join('\n');

const W = 1000, H = 700;
let browser, viewer, folds, docs;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: LINKS, config: { language: 'en' } });
  docs = join(viewer.root, 'docs');
  writeFileSync(join(docs, 'other.md'), '# Setup\n');
  writeFileSync(join(docs, '中文.md'), '# 中文\n');
  writeFileSync(join(docs, 'diagram.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
  writeFileSync(join(docs, 'report.pdf'), '%PDF-1.4\n');
  docs = realpathSync(docs);
  folds = await startViewer({ markdown: FOLD, config: { language: 'en' } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
  await folds?.stop();
});

async function open({ target = viewer, ipc = true } = {}) {
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  if (ipc) await context.addInitScript(IPC_RECORDER);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(target.url);
  return { page, context, errors };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(page, fn, arg, what) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end;) {
    if (await page.evaluate(fn, arg)) return;
    await sleep(30);
  }
  assert.fail(`never: ${what}`);
}

// Top of the element with that id relative to the window, once the scroll has settled.
async function settledTop(page, id) {
  let last = null;
  for (let i = 0; i < 60; i++) {
    const y = await page.evaluate(() => window.scrollY);
    if (y === last && await page.evaluate(() => !window.__mdScrollCancel)) break;
    last = y;
    await sleep(50);
  }
  return page.evaluate((i) => Math.round(document.getElementById(i).getBoundingClientRect().top), id);
}

test('headings get slug ids: duplicates numbered, punctuation alone none, CJK kept', async () => {
  const { page, context, errors } = await open();
  // ids the outline gives headings that have none are not ours
  const ids = await page.evaluate(() => [...document.querySelectorAll('body > h1, body > h2')]
    .map((h) => [h.textContent.trim(), h.id.startsWith('__toc_') ? '' : h.id]));
  assert.deepEqual(ids.slice(0, 4), [['Intro', 'intro'], ['Intro', 'intro-2'], ['!!!', ''], ['版本 1.2 说明', '版本-1-2-说明']]);
  assert.ok(ids.some(([, id]) => id === 'target') && ids.some(([, id]) => id === 'setup'));
  // a re-process keeps the ids it gave and names a new heading
  const again = await page.evaluate(() => {
    const h = document.createElement('h2');
    h.textContent = 'Intro';
    document.body.insertBefore(h, document.body.firstChild);
    for (const f of window.__mdReprocess) f([h]);
    return [h.id, document.querySelectorAll('#intro').length, document.querySelectorAll('#intro-2').length];
  });
  assert.deepEqual(again, ['intro-3', 1, 1]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('link clicks: external, other documents, files, images and anchors never navigate the page', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => {
    window.__viewed = [];
    window.__mdOpenImageViewer = (src, caption) => window.__viewed.push([src, caption]);
  });
  const url = page.url();
  const sent = () => page.evaluate(() => window.__ipcSent.splice(0));
  // some links ask the server first: the messages are waited for
  const expectSent = async (want) => {
    await eventually(page, (n) => window.__ipcSent.length >= n, want.length, `messages ${JSON.stringify(want)}`);
    assert.deepEqual(await sent(), want);
  };
  const expectToast = (text) => eventually(page, (t) => {
    const el = document.getElementById('__md_fav_toast');
    return el && el.classList.contains('__md_fav_toast_show') && el.textContent === t;
  }, text, `the toast ${text}`);
  const click = async (text) => { await page.getByRole('link', { name: text, exact: true }).click(); await sleep(250); };

  await click('web');
  await expectSent(['external:https://example.com/page']);
  await click('mail');
  await expectSent(['external:MAILTO:someone@example.com']);

  await click('other');
  await expectSent([`switch:${join(docs, 'other.md')}`]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_pending_anchor')), 'setup');
  await page.evaluate(() => sessionStorage.removeItem('__md_pending_anchor'));

  // the renderer percent-encodes the name; the route gets it encoded once
  const chineseHref = await page.getByRole('link', { name: 'chinese' }).getAttribute('href');
  assert.match(chineseHref, /%E4%B8%AD/i);
  await click('chinese');
  await expectSent([`switch:${join(docs, '中文.md')}`]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_pending_anchor')), null);

  await click('diagram');
  await eventually(page, () => window.__viewed.length > 0, null, 'the picture viewer');
  assert.deepEqual(await page.evaluate(() => window.__viewed), [['/_img?src=diagram.svg', 'diagram']]);
  assert.deepEqual(await sent(), []);
  await click('report');
  await expectSent([`external:${join(docs, 'report.pdf')}`]);
  await click('zip');
  assert.deepEqual(await sent(), []);
  await expectToast('Link target not found');
  await page.evaluate(() => document.getElementById('__md_fav_toast').classList.remove('__md_fav_toast_show'));
  await click('missing doc');
  assert.deepEqual(await sent(), []);
  await expectToast('Link target not found');

  // a link to the open document itself only scrolls
  await page.evaluate(() => window.scrollTo(0, 0));
  await click('self');
  assert.deepEqual(await sent(), []);
  assert.equal(await settledTop(page, 'target'), 56);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.getByRole('link', { name: 'jump' }).click();
  assert.equal(await settledTop(page, 'target'), 56);
  assert.equal(page.url(), url);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without window.ipc scheme and file links are left to the browser, in an exported page document links too; anchors still scroll', async () => {
  const { page, context, errors } = await open({ ipc: false });
  const outcome = await page.evaluate(() => {
    const seen = {};
    window.addEventListener('click', (e) => {
      seen[e.target.closest('a').textContent] = e.defaultPrevented;
      e.preventDefault(); // the test stays on the page
    });
    const click = (name) => [...document.querySelectorAll('a')].find((a) => a.textContent === name).click();
    for (const name of ['web', 'report', 'jump']) click(name);
    // an exported page has no server: the browser follows links to other documents too
    window.__mdExportStatic = true;
    click('other');
    return seen;
  });
  assert.deepEqual(outcome, { web: false, report: false, jump: true, other: false });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a pending anchor is used once after the next page load', async () => {
  const { page, context, errors } = await open();
  await page.evaluate(() => sessionStorage.setItem('__md_pending_anchor', 'setup'));
  await page.reload();
  assert.equal(await settledTop(page, 'setup'), 56);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_pending_anchor')), null);
  // a name works where no id does
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.setAttribute('name', 'named-spot');
    a.textContent = 'spot';
    document.getElementById('target').after(a);
    window.scrollTo(0, 0);
    sessionStorage.setItem('__md_pending_anchor', 'named-spot');
    for (const f of window.__mdReprocess) f([a]);
  });
  await eventually(page, () => sessionStorage.getItem('__md_pending_anchor') === null, null, 'the anchor is taken');
  const top = await settledTop(page, 'target');
  const spot = await page.evaluate(() => Math.round(document.getElementsByName('named-spot')[0].getBoundingClientRect().top));
  assert.ok(top < spot && spot === 56, `named spot at ${spot}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('smooth scroll: eased over 280..600 ms, follows the target, a wheel turn stops it', async () => {
  const { page, context, errors } = await open();
  // a short distance still takes the minimum time; the target lies 100 px below the top
  const short = await page.evaluate(() => new Promise((resolve) => {
    const el = document.getElementById('target');
    window.scrollTo(0, window.scrollY + el.getBoundingClientRect().top - 150);
    const t0 = performance.now();
    window.__mdScrollTo(el, 100);
    const poll = () => {
      if (window.__mdScrollCancel) { requestAnimationFrame(poll); return; }
      resolve({ ms: performance.now() - t0, top: Math.round(el.getBoundingClientRect().top) });
    };
    requestAnimationFrame(poll);
  }));
  assert.equal(short.top, 100);
  assert.ok(short.ms >= 260 && short.ms < 500, `took ${short.ms} ms`);

  // a wheel turn during a long scroll leaves the page where it is
  const stopped = await page.evaluate(() => new Promise((resolve) => {
    window.scrollTo(0, 0);
    const el = document.getElementById('setup');
    window.__mdScrollTo(el);
    setTimeout(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, bubbles: true }));
      const at = window.scrollY;
      const cancelled = window.__mdScrollCancel === null;
      setTimeout(() => resolve({ at, later: window.scrollY, cancelled, moved: at > 0, end: Math.round(el.getBoundingClientRect().top) }), 400);
    }, 120);
  }));
  assert.ok(stopped.moved && stopped.cancelled, JSON.stringify(stopped));
  assert.equal(stopped.later, stopped.at);
  assert.notEqual(stopped.end, 56);
  assert.deepEqual(errors, []);
  await context.close();
});

// ---- heading fold ----

const foldState = (page) => page.evaluate(() => {
  const shown = (el) => el.style.display !== 'none' && getComputedStyle(el).display !== 'none';
  const kids = [...document.body.children].filter((el) => /^(H[1-6]|P|BLOCKQUOTE)$/.test(el.tagName));
  const icons = [...document.querySelectorAll('.__md_hfold_icon')];
  const heads = kids.filter((el) => /^H[1-3]$/.test(el.tagName));
  return {
    visible: kids.filter(shown).map((el) => el.textContent.trim()).join(' '),
    icons: heads.map((h) => {
      const i = icons.find((x) => x.__mdHeading === h);
      return !i ? '?' : shown(i) ? i.textContent : '-';
    }).join(''),
    count: icons.length,
  };
});
const iconOf = (page, text) => page.evaluateHandle((t) => {
  const h = [...document.body.children].find((el) => /^H[1-3]$/.test(el.tagName) && el.textContent.trim() === t);
  return [...document.querySelectorAll('.__md_hfold_icon')].find((i) => i.__mdHeading === h);
}, text);
async function fold(page, text) {
  const icon = await iconOf(page, text);
  await icon.asElement().click();
  // the section slides shut or open; a click meanwhile would be ignored
  await page.waitForFunction(() => !document.querySelector('.__md_hfold_anim'));
}

test('folding hides the section below a heading, nested folds keep their state', async () => {
  const { page, context, errors } = await open({ target: folds });
  const full = 'A pa B pb C pc D pd E pe F pf G pg Quoted';
  assert.deepEqual(await foldState(page), { visible: full, icons: '▾▾▾▾▾▾', count: 6 });
  const placed = await page.evaluate(() => {
    const h = document.querySelector('body > h2');
    const icon = document.querySelectorAll('.__md_hfold_icon')[1];
    const hr = h.getBoundingClientRect(), ir = icon.getBoundingClientRect();
    return {
      middle: Math.round(ir.top + 9 - (hr.top + hr.height / 2)), left: Math.round(hr.left - ir.left), parent: icon.parentNode === document.body,
      title: icon.getAttribute('title'), skip: icon.hasAttribute('data-md-find-skip'), inHeading: h.querySelector('.__md_hfold_icon') !== null,
    };
  });
  assert.deepEqual(placed, { middle: 0, left: 20, parent: true, title: 'Collapse section', skip: true, inHeading: false });

  await fold(page, 'C');
  assert.deepEqual(await foldState(page), { visible: 'A pa B pb C E pe F pf G pg Quoted', icons: '▾▾▸▾▾▾', count: 6 });
  await fold(page, 'B');
  assert.deepEqual(await foldState(page), { visible: 'A pa B F pf G pg Quoted', icons: '▾▸--▾▾', count: 6 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.__md_hfold_icon')[1].getAttribute('title')), 'Expand section');
  await fold(page, 'B');
  assert.deepEqual(await foldState(page), { visible: 'A pa B pb C E pe F pf G pg Quoted', icons: '▾▾▸▾▾▾', count: 6 });
  await fold(page, 'C');
  await fold(page, 'A');
  assert.deepEqual(await foldState(page), { visible: 'A G pg Quoted', icons: '▸----▾', count: 6 });
  await fold(page, 'A');
  assert.deepEqual(await foldState(page), { visible: full, icons: '▾▾▾▾▾▾', count: 6 });
  // nothing is left of the animation
  const leftovers = await page.evaluate(() => [...document.body.children].filter((el) => el.classList.contains('__md_hfold_anim') || el.style.height).length);
  assert.equal(leftovers, 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('fold state survives re-rendered content, icons follow new and vanished headings, furniture never folds', async () => {
  const { page, context, errors } = await open({ target: folds });
  await fold(page, 'F');
  await fold(page, 'G');
  // the page's furniture after the last section stays shown; a swapped-in section keeps the fold
  const after = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const pane = document.createElement('div');
    pane.id = 'md-edit-right';
    pane.textContent = 'pane';
    document.body.appendChild(pane);
    const oldF = [...document.body.children].find((el) => el.tagName === 'H2' && el.textContent === 'F');
    const newF = document.createElement('h2');
    newF.textContent = 'F';
    newF.id = oldF.id;
    oldF.replaceWith(newF);
    const extra = document.createElement('h3');
    extra.textContent = 'Extra';
    document.querySelector('body > p').after(extra);
    for (const f of window.__mdReprocess) f([newF, extra]);
    await frame();
    await frame();
    return getComputedStyle(pane).display;
  });
  assert.equal(after, 'block');
  assert.deepEqual(await foldState(page), { visible: 'A pa Extra B pb C pc D pd E pe F G', icons: '▾▾▾▾▾▸▸', count: 7 });
  // hovering a heading shows its icon only, and it fades 250 ms after leaving
  await page.hover('body > h2 >> nth=0');
  const shown = () => page.evaluate(() => [...document.body.children].filter((el) => /^H[1-3]$/.test(el.tagName))
    .map((h) => ([...document.querySelectorAll('.__md_hfold_icon')].find((i) => i.__mdHeading === h).classList.contains('__md_hfold_show') ? 1 : 0)).join(''));
  assert.equal(await shown(), '0010000');
  await page.mouse.move(995, 5);
  assert.equal(await shown(), '0010000');
  await eventually(page, () => !document.querySelector('.__md_hfold_icon.__md_hfold_show'), null, 'the icon faded');
  assert.equal(await shown(), '0000000');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a fold of more than 60 elements applies at once', async () => {
  const big = ['# Big', '', ...Array.from({ length: 70 }, (_, i) => `p${i}\n`), '# End', ''].join('\n');
  folds.writeDoc(big);
  const { page, context, errors } = await open({ target: folds });
  const icon = await iconOf(page, 'Big');
  await icon.asElement().click();
  const hidden = await page.evaluate(() => [...document.body.querySelectorAll(':scope > p')].filter((p) => p.style.display === 'none').length);
  assert.equal(hidden, 70);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.__md_hfold_anim').length), 0);
  assert.deepEqual(errors, []);
  await context.close();
  folds.writeDoc(FOLD);
});

test('a find match inside folded sections unfolds them and is shown, not left hidden', async () => {
  const { page, context, errors } = await open({ target: folds });
  await fold(page, 'C');
  await fold(page, 'B');
  assert.deepEqual((await foldState(page)).visible, 'A pa B F pf G pg Quoted');
  await page.keyboard.press('Control+f');
  await page.keyboard.type('pd');
  await page.keyboard.press('Enter');
  await eventually(page, () => document.querySelector('.__md_find_cur')?.getClientRects().length > 0, null, 'the current match is shown');
  assert.deepEqual((await foldState(page)).visible, 'A pa B pb C pc D pd E pe F pf G pg Quoted', 'both folds around the match open');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a footnote and its back link land below the title bar', async () => {
  const notes = await startViewer({
    // many notes, so that the first one can be scrolled to the top
    markdown: `# Notes\n\n${FILLER}\n\n${Array.from({ length: 30 }, (_, i) => `See note ${i}.[^n${i}]`).join('\n\n')}\n\n${FILLER}\n\n` +
      Array.from({ length: 30 }, (_, i) => `[^n${i}]: The note text ${i}.`).join('\n\n') + '\n',
    config: { language: 'en' },
  });
  const { page, context, errors } = await open({ target: notes });
  try {
    const barH = await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')));
    assert.equal(barH, 32);
    // the click starts the smooth scroll; it ends with the animation
    const scrolled = () => page.waitForFunction(() => !window.__mdScrollCancel);
    await page.click('sup.md-fn-ref a >> nth=0');
    await scrolled();
    const note = await page.evaluate(() => {
      const a = document.querySelector('a.md-fn-backlink');
      const li = a.closest('li, [id]');
      return Math.round(li.getBoundingClientRect().top);
    });
    assert.equal(note, barH + 24);
    await page.click('a.md-fn-backlink');
    await scrolled();
    const ref = await page.evaluate(() => {
      const href = document.querySelector('a.md-fn-backlink').getAttribute('href').slice(1);
      return Math.round(document.getElementById(decodeURIComponent(href)).getBoundingClientRect().top);
    });
    assert.equal(ref, barH + 24);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await notes.stop();
  }
});
