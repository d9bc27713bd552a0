// The live reload client: server events, clicks and selections, and a dropped event stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import { startFixture } from './page-fixture.mjs';

const tall = (line, h, text) => `<p data-md-line="${line}" id="l${line}" style="height:${h}px">${text}</p>`;
const ARTICLE = tall(1, 200, 'first block') +
  '<p data-md-line="7" id="l7">hello <a href="#x" id="lnk">a link</a> world and more words here</p>' +
  '<div style="height:1600px"></div>' + tall(10, 200, 'tenth block') +
  '<div style="height:1600px"></div>' + tall(20, 200, 'last block');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function setup(opts = {}) {
  const fx = await startFixture({ article: ARTICLE, ...opts });
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(fx.url);
  await fx.connected();
  await page.evaluate(() => { window.__alive = 1; });
  const done = async () => {
    await context.close();
    await fx.close();
    assert.deepEqual(errors, []);
  };
  return { fx, page, done };
}

async function reloaded(fx, page, loadsBefore) {
  await fx.until(() => fx.pageLoads > loadsBefore, 'a page reload');
  await page.waitForFunction(() => window.__alive === undefined && document.readyState === 'complete');
}
async function notReloaded(fx, page, loadsBefore, ms = 700) {
  await page.waitForTimeout(ms);
  assert.equal(fx.pageLoads, loadsBefore, 'no reload');
  assert.equal(await page.evaluate(() => window.__alive), 1);
}

test('"reload" and "preview-update" reload the page unless something takes them over', async () => {
  const cases = [
    { name: 'reload', events: ['reload'], reload: true },
    { name: 'preview-update', events: ['preview-update'], reload: true },
    { name: 'a burst gives one reload', events: ['reload', 'reload', 'preview-update'], reload: true },
    { name: 'refreshed in place', events: ['reload'], setup: () => { window.__calls = []; window.__mdNormalExternalRefresh = (...a) => { window.__calls.push(['refresh', ...a]); return true; }; }, calls: [['refresh']] },
    { name: 'refresh declines', events: ['reload'], setup: () => { window.__mdNormalExternalRefresh = () => false; }, reload: true },
    { name: 'own save echoing', events: ['reload'], setup: () => { window.__mdSuppressReloadUntil = Date.now() + 3000; } },
    { name: 'live edit', events: ['preview-update'], setup: () => { window.__calls = []; window.__quorelLiveEditActive = true; window.__mdLiveEditExternalChange = (...a) => { window.__calls.push(['live', ...a]); }; }, calls: [['live']] },
    { name: 'dual-pane editor', events: ['preview-update'], setup: () => { window.__calls = []; window.__quorelEditModeActive = true; window.__quorelEditPreviewEvent = (...a) => { window.__calls.push(['edit', ...a]); }; }, calls: [['edit', 'preview-update']] },
  ];
  for (const c of cases) {
    const { fx, page, done } = await setup();
    if (c.setup) await page.evaluate(c.setup);
    const loads = fx.pageLoads;
    fx.push(c.events.join('\n\ndata: '));
    if (c.reload) {
      await reloaded(fx, page, loads);
      await page.waitForTimeout(300);
      assert.equal(fx.pageLoads, loads + 1, c.name);
    } else {
      await notReloaded(fx, page, loads);
    }
    if (c.calls) assert.deepEqual(await page.evaluate(() => window.__calls), c.calls, c.name);
    await done();
  }
});

test('a reload while the settings panel is open asks it to reopen', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => { window.__mdSettingsPanelOpen = () => true; });
  const loads = fx.pageLoads;
  fx.push('reload');
  await reloaded(fx, page, loads);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_sp_reopen')), '1');
  await done();
});

test('"re-render" swaps the article in place and keeps scroll, furniture and dialogs', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => {
    for (const [tag, id] of [['div', '__md_toc_panel'], ['div', 'about-modal'], ['aside', 'other-chrome']]) {
      const el = document.createElement(tag);
      el.id = id;
      el.textContent = id;
      document.body.appendChild(el);
    }
    window.__hooked = [];
    window.__mdReprocess = [(nodes) => { window.__hooked.push(nodes.map((n) => n.id || n.tagName)); }, () => { throw new Error('bad hook'); }];
    window.__rendered = [];
    window.katex = { render: (tex, el, o) => { window.__rendered.push([tex, o.displayMode, o.throwOnError]); el.innerHTML = '<span class="katex">k</span>'; } };
    window.scrollTo(0, 900);
  });
  fx.state.article = '<h1 data-md-line="1" id="n1">New title</h1><p data-md-line="3" id="n3">inline <x-equation>a+b</x-equation></p>' +
    '<div data-md-line="5" id="n5"><x-equation type="display">c</x-equation></div><div style="height:3000px"></div>';
  const loads = fx.pageLoads;
  fx.push('re-render');
  await page.waitForSelector('#n1');
  const got = await page.evaluate(() => ({
    order: [...document.body.children].filter((e) => e.tagName !== 'SCRIPT' && e.tagName !== 'STYLE').map((e) => e.id || e.tagName),
    old: !!document.getElementById('l7'),
    scrollY: window.scrollY,
    hooked: window.__hooked,
    rendered: window.__rendered,
  }));
  assert.deepEqual(got.order, ['n1', 'n3', 'n5', 'DIV', '__md_toc_panel', 'about-modal']);
  assert.equal(got.old, false);
  assert.equal(got.scrollY, 900);
  assert.deepEqual(got.hooked, [['n1', 'n3', 'n5', 'DIV']]);
  assert.deepEqual(got.rendered, [['a+b', false, false], ['c', true, false]]);
  await notReloaded(fx, page, loads, 300);

  // a failing request reloads instead
  fx.state.previewFails = true;
  fx.push('re-render');
  await reloaded(fx, page, loads);
  await done();
});

test('"re-render" in the dual-pane editor goes to the editor', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => {
    window.__calls = [];
    window.__quorelEditModeActive = true;
    window.__mdForcePreviewRerender = () => { window.__calls.push('force'); return true; };
  });
  const loads = fx.pageLoads;
  fx.push('re-render');
  await notReloaded(fx, page, loads, 400);
  assert.deepEqual(await page.evaluate(() => window.__calls), ['force']);
  assert.ok(await page.evaluate(() => !!document.getElementById('l7')), 'article untouched');
  await done();
});

test('"live-push" refreshes in place, else reloads', async () => {
  const cases = [
    { setup: () => { window.__mdNormalExternalRefresh = (push) => push === true; }, reload: false },
    { setup: () => { window.__mdNormalExternalRefresh = () => false; }, reload: true },
    { setup: () => {}, reload: true },
    { setup: () => { window.__quorelLiveEditActive = true; }, reload: false },
  ];
  for (const c of cases) {
    const { fx, page, done } = await setup();
    await page.evaluate(c.setup);
    const loads = fx.pageLoads;
    fx.push('live-push');
    if (c.reload) await reloaded(fx, page, loads);
    else await notReloaded(fx, page, loads, 400);
    await done();
  }
});

test('"custom-css" swaps the style element without a reload, unless the colour editor is open', async () => {
  const { fx, page, done } = await setup({ customCss: 'body { background: rgb(9, 9, 9); }' });
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), 'rgb(9, 9, 9)');
  const loads = fx.pageLoads;

  fx.state.customCss = 'body { background: rgb(1, 2, 3); }';
  fx.push('custom-css');
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(1, 2, 3)');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#__md_custom_css').length), 1);

  await page.evaluate(() => { window.__mdCssStudioActive = () => true; });
  fx.state.customCss = 'body { background: rgb(4, 5, 6); }';
  fx.push('custom-css');
  await page.waitForTimeout(300);
  assert.equal(await bg(), 'rgb(1, 2, 3)', 'the colour editor is the authority');

  // the element is created when missing
  await page.evaluate(() => { window.__mdCssStudioActive = () => false; document.getElementById('__md_custom_css').remove(); });
  fx.push('custom-css');
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(4, 5, 6)');
  assert.equal(await page.evaluate(() => document.getElementById('__md_custom_css').parentNode === document.head), true);
  await notReloaded(fx, page, loads, 100);
  await done();
});

test('a language change reloads only a page in another language', async () => {
  const i18n = { en: { 'demo.hello': 'Hello' }, 'zh-CN': { 'demo.hello': '你好' } };
  const { fx, page, done } = await setup({ i18n });
  assert.equal(await page.evaluate(() => window.__t('demo.hello')), 'Hello');
  let loads = fx.pageLoads;
  fx.push('lang-changed:en');
  await notReloaded(fx, page, loads, 400);

  await page.evaluate(() => window.fetch('/api/lang', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ lang: 'zh-CN' }) }));
  await reloaded(fx, page, loads);
  assert.deepEqual(await page.evaluate(() => [window.__lang, window.__t('demo.hello')]), ['zh-CN', '你好']);
  assert.deepEqual(fx.received.lang, [{ lang: 'zh-CN' }]);
  await done();
});

test('cursor events scroll to the block of the line, only when it is out of view', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => {
    window.__scrolls = [];
    window.__mdScrollTo = (el, margin) => {
      window.__scrolls.push([el.id, margin]);
      window.scrollTo(0, el.getBoundingClientRect().top + window.scrollY - margin);
    };
  });
  const scrolls = () => page.evaluate(() => window.__scrolls);
  fx.push('live-cursor:12');
  await page.waitForFunction(() => window.__scrolls.length === 1);
  assert.deepEqual(await scrolls(), [['l10', 64]]);

  // visible now, or repeated at once: no new scroll
  fx.push('live-cursor:11');
  fx.push('live-cursor:19');
  await page.waitForTimeout(200);
  assert.deepEqual(await scrolls(), [['l10', 64]]);

  // a text that is no number counts as line 0: the first block
  fx.push('live-cursor:abc');
  await page.waitForFunction(() => window.__scrolls.length === 2);
  assert.deepEqual((await scrolls())[1], ['l1', 64]);

  // editors own the cursor while active
  await page.evaluate(() => { window.__quorelEditModeActive = true; });
  fx.push('live-cursor:25');
  await page.waitForTimeout(200);
  assert.equal((await scrolls()).length, 2);

  // without the smooth scroller the block scrolls into view directly
  await page.evaluate(() => { window.__quorelEditModeActive = false; delete window.__mdScrollTo; window.scrollTo(0, 0); });
  fx.push('live-cursor:25');
  await page.waitForFunction(() => window.scrollY > 3000);
  // as far up as the page scrolls (the body's bottom padding stops it 64 px short here)
  const top = await page.evaluate(() => document.getElementById('l20').getBoundingClientRect().top);
  assert.ok(top >= 0 && top <= 65, `block 20 at the top (${top})`);
  await done();
});

test('clicks post the source line to /_live/nav with the token; links, drags and furniture do not', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => {
    const toc = document.createElement('div');
    toc.id = '__md_toc_panel';
    toc.innerHTML = '<p data-md-line="3" id="tocp">outline entry</p>';
    document.body.appendChild(toc);
    toc.style.cssText = 'position:fixed;top:300px;left:10px';
  });
  const at = async (sel, dx = 0, button = 'left') => {
    const box = await page.locator(sel).boundingBox();
    const x = box.x + 5, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    await page.mouse.move(x + dx, y);
    await page.mouse.up({ button });
  };
  await at('#l7', 5);
  await at('#lnk');
  await at('#tocp');
  await at('#l7', 0, 'right');
  await page.evaluate(() => { window.__mdLiveCapable = false; });
  await at('#l7');
  await page.evaluate(() => { window.__mdLiveCapable = true; });
  await at('#l7');
  await fx.until(() => fx.received.nav.length >= 1, 'a nav post');
  await page.waitForTimeout(200);
  assert.deepEqual(fx.received.nav, [{ line: 7 }]);
  assert.deepEqual(fx.received.denied, []);
  await done();
});

test('selections post their line range and text to /_live/select', async () => {
  const { fx, page, done } = await setup({
    article: ARTICLE + '<div id="__md_find_bar"><p data-md-line="30" id="fb">find bar text</p></div>' +
      `<p data-md-line="40" id="big">${'x'.repeat(5000)}</p>`,
  });
  const select = (a, aOff, b, bOff) => page.evaluate(([a, aOff, b, bOff]) => {
    const r = document.createRange();
    r.setStart(document.getElementById(a).firstChild, aOff);
    r.setEnd(document.getElementById(b).firstChild, bOff);
    const s = window.getSelection();
    s.removeAllRanges();
    s.addRange(r);
  }, [a, aOff, b, bOff]);
  const cases = [
    { sel: ['l7', 0, 'l7', 5], want: { line_start: 7, line_end: 9, text: 'hello' } },
    { sel: ['l7', 0, 'l10', 5], want: { line_start: 7, line_end: 19, text: null } },
    { sel: ['l20', 0, 'l20', 4], want: { line_start: 20, line_end: 29, text: 'last' } },
    { sel: ['big', 0, 'big', 5000], want: { line_start: 40, line_end: 0, text: '' } },
    { sel: ['big', 0, 'big', 4000], want: { line_start: 40, line_end: 0, text: 'x'.repeat(4000) } },
  ];
  for (const c of cases) {
    const n = fx.received.select.length;
    await select(...c.sel);
    await fx.until(() => fx.received.select.length > n, 'a select post');
    const got = fx.received.select.at(-1);
    if (c.want.text === null) got.text = null;
    assert.deepEqual(got, c.want, JSON.stringify(c.sel));
  }
  // furniture and collapsed selections send nothing
  const n = fx.received.select.length;
  await select('fb', 0, 'fb', 4);
  await select('l7', 2, 'l7', 2);
  await page.waitForTimeout(400);
  assert.equal(fx.received.select.length, n);
  assert.deepEqual(fx.received.denied, []);
  await done();
});

test('a dropped event stream is reopened at once and does not reload the page', async () => {
  const { fx, page, done } = await setup();
  const loads = fx.pageLoads, conns = fx.eventConnections;
  fx.dropStreams();
  await fx.until(() => fx.eventConnections > conns, 'the stream reopened', 1500);
  await notReloaded(fx, page, loads, 2600);
  // the reopened stream works
  fx.push('reload');
  await reloaded(fx, page, loads);
  await done();
});

test('a stream that stays down reloads the page after the grace time, unless an editor holds unsaved text', async () => {
  const cases = [
    { name: 'reading', setup: () => {}, reload: true },
    { name: 'live edit with unsaved text', setup: () => { window.__quorelLiveEditActive = true; window.__mdLiveEdit = { dirty: true, editing: null }; }, reload: false },
    { name: 'live edit with an open block', setup: () => { window.__quorelLiveEditActive = true; window.__mdLiveEdit = { dirty: false, editing: {} }; }, reload: false },
    { name: 'source editor with unsaved text', setup: () => { window.__quorelEditModeActive = true; window.__quorelEditModeDirty = () => true; }, reload: false },
  ];
  await Promise.all(cases.map(async (c) => {
    const { fx, page, done } = await setup();
    await page.evaluate(c.setup);
    const loads = fx.pageLoads;
    fx.state.refuseEvents = true;
    const t0 = Date.now();
    fx.dropStreams();
    if (c.reload) {
      await reloaded(fx, page, loads);
      assert.ok(Date.now() - t0 >= 1900, `${c.name}: not before the grace time`);
    } else {
      await notReloaded(fx, page, loads, 3000);
      // the server comes back: the stream reopens and the text is still there
      fx.state.refuseEvents = false;
      await fx.connected();
      await notReloaded(fx, page, loads, 300);
    }
    await done();
  }));
});

test('a page without a body end gets the reload-only client', async () => {
  const { fx, page, done } = await setup({ rawHtml: '<html><head><title>t</title></head><p data-md-line="1" id="p1">no body end</p>' });
  const loads = fx.pageLoads;
  fx.push('preview-update');
  fx.push('re-render');
  fx.push('live-push');
  await notReloaded(fx, page, loads, 500);
  fx.push('reload');
  await reloaded(fx, page, loads);
  await done();
});
