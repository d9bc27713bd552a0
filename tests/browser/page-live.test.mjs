// The live reload client: server events, clicks and selections, and a dropped event stream.
// The page comes from the real viewer, through a pass-through proxy that counts page loads and
// event connections and can drop or refuse the event stream. A few cases still use the
// stand-in server, each for the reason given where it is used.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { launchBrowser, startViewer, WAIT_MS, addViewerKey } from './harness.mjs';
import { startFixture } from './page-fixture.mjs';

const tall = (line, h, text) => `<p data-md-line="${line}" id="l${line}" style="height:${h}px">${text}</p>`;
const ARTICLE = tall(1, 200, 'first block') +
  '<p data-md-line="7" id="l7">hello <a href="#x" id="lnk">a link</a> world and more words here</p>' +
  '<div style="height:1600px"></div>' + tall(10, 200, 'tenth block') +
  '<div style="height:1600px"></div>' + tall(20, 200, 'last block');

// The same article as a Markdown document: raw HTML blocks on the source lines of their
// markers (margins stand in for the spacers, which would be blocks of their own).
const BLOCKS = {
  1: '<p id="l1" style="height:200px">first block</p>',
  7: '<p id="l7">hello <a href="#x" id="lnk">a link</a> world and more words here</p>',
  10: '<p id="l10" style="height:200px;margin-top:1600px">tenth block</p>',
  20: '<p id="l20" style="height:200px;margin-top:1600px">last block</p>',
};
function markdownAt(blocks) {
  const last = Math.max(...Object.keys(blocks).map(Number));
  const lines = [];
  for (let i = 1; i <= last; i++) lines.push(blocks[i] ?? '');
  return lines.join('\n') + '\n';
}

// A pass-through TCP proxy in front of the viewer.
async function startProxy(port) {
  const pairs = new Set();
  // holdEvents: event stream requests wait in `held` until releaseEvents().
  const state = { refuseEvents: false, holdEvents: false };
  let held = [];
  let pageLoads = 0, eventConnections = 0;
  let waiters = [];
  const notify = () => { const w = waiters; waiters = []; for (const f of w) f(); };
  const server = net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    const pair = { client, upstream, events: false, answered: false };
    pairs.add(pair);
    const end = () => { client.destroy(); upstream.destroy(); pairs.delete(pair); notify(); };
    client.on('data', (chunk) => {
      const head = chunk.toString('latin1', 0, 32);
      if (/^GET \/_events[ ?]/.test(head)) {
        if (state.refuseEvents) { end(); return; }
        pair.events = true;
        eventConnections++;
        if (state.holdEvents) {
          held.push(() => upstream.write(chunk));
          notify();
          return;
        }
      } else if (/^GET \/[ ?]/.test(head)) {
        pageLoads++;
      }
      upstream.write(chunk);
      notify();
    });
    upstream.on('data', (d) => { pair.answered = true; client.write(d); notify(); });
    for (const s of [client, upstream]) { s.on('close', end); s.on('error', end); }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const streams = () => [...pairs].filter((p) => p.events && p.answered);
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    state,
    get pageLoads() { return pageLoads; },
    get eventConnections() { return eventConnections; },
    get openStreams() { return streams().length; },
    get heldStreams() { return held.length; },
    releaseEvents() {
      state.holdEvents = false;
      const h = held;
      held = [];
      for (const f of h) f();
    },
    until(cond, what = 'condition', ms = WAIT_MS) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
        const check = () => { if (cond()) { clearTimeout(timer); resolve(); } else waiters.push(check); };
        check();
      });
    },
    dropStreams() { for (const p of streams()) { p.client.destroy(); p.upstream.destroy(); } },
    close() {
      for (const p of pairs) { p.client.destroy(); p.upstream.destroy(); }
      return new Promise((r) => server.close(r));
    },
  };
}

// The real viewer behind the proxy, with the fixture's counters, and `cause`, which makes the
// program send an event the way it does in use and waits until the event went out.
async function startReal({ blocks = BLOCKS, customCss } = {}) {
  const v = await startViewer({ markdown: markdownAt(blocks), customCss });
  const px = await startProxy(v.port);
  // The page's key cookie is named after the port the browser talks to.
  await addViewerKey(Number(new URL(px.url).port), v.token);
  const ev = v.events();
  await ev.opened;
  let edits = 0;
  const closeProxy = px.close;
  return Object.assign(px, {
    v,
    ev,
    connected(n = 1) { return px.until(() => px.openStreams >= n, 'event stream'); },
    async cause(event) {
      let wait = event;
      if (event === 'reload') {
        appendFileSync(v.doc, `\nedit ${++edits}\n`);
      } else if (event === 'preview-update') {
        // a save from the page's own editor
        await v.post('/_edit/save', { content: readFileSync(v.doc, 'utf8') + `\nsaved ${++edits}\n` });
      } else if (event === 're-render') {
        await v.post('/_linebreak', { hard_soft_breaks: !v.readConfig().hard_soft_breaks });
      } else if (event === 'live-push') {
        await v.post('/_live/push', { path: v.doc, content: `# pushed ${++edits}\n` });
      } else if (event.startsWith('live-cursor:')) {
        const line = Number(event.slice(12));
        await v.post('/_live/cursor', { path: v.doc, line });
        wait = `live-cursor:${Math.max(line, 1)}`;
      } else if (event.startsWith('lang-changed:')) {
        await v.post('/api/lang', { lang: event.slice(13) });
      } else {
        throw new Error(`no way to cause ${event}`);
      }
      await ev.next((t) => t === wait, wait);
    },
    async close() {
      ev.close();
      await closeProxy();
      await v.stop();
    },
  });
}

// Without an in-place refresh of its own the page reloads on a change.
const NO_PAGE_REFRESH = () => { window.__mdNormalExternalRefresh = undefined; };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// `stand-in` uses the fixture server instead of the real viewer.
async function setup(opts = {}) {
  const fx = opts.standIn ? await startFixture({ article: ARTICLE, ...opts }) : await startReal(opts);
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
  // A burst of events needs them within one moment, which the watcher merges into one:
  // that case uses the stand-in server.
  // The reading page's own in-place refresh (the dual-pane module's) is left out where a
  // case is about the reload itself.
  const cases = [
    { name: 'reload', events: ['reload'], setup: NO_PAGE_REFRESH, reload: true },
    { name: 'preview-update', events: ['preview-update'], setup: NO_PAGE_REFRESH, reload: true },
    { name: 'a burst gives one reload', events: ['reload', 'reload', 'preview-update'], reload: true, standIn: true },
    { name: 'refreshed in place', events: ['reload'], setup: () => { window.__calls = []; window.__mdNormalExternalRefresh = (...a) => { window.__calls.push(['refresh', ...a]); return true; }; }, calls: [['refresh']] },
    { name: 'refresh declines', events: ['reload'], setup: () => { window.__mdNormalExternalRefresh = () => false; }, reload: true },
    { name: 'own save echoing', events: ['reload'], setup: () => { window.__mdSuppressReloadUntil = Date.now() + 3000; } },
    { name: 'live edit', events: ['preview-update'], setup: () => { window.__calls = []; window.__quorelLiveEditActive = true; window.__mdLiveEditExternalChange = (...a) => { window.__calls.push(['live', ...a]); }; }, calls: [['live']] },
    { name: 'dual-pane editor', events: ['preview-update'], setup: () => { window.__calls = []; window.__quorelEditModeActive = true; window.__quorelEditPreviewEvent = (...a) => { window.__calls.push(['edit', ...a]); }; }, calls: [['edit', 'preview-update']] },
  ];
  for (const c of cases) {
    const { fx, page, done } = await setup({ standIn: c.standIn });
    if (c.setup) await page.evaluate(c.setup);
    const loads = fx.pageLoads;
    if (c.standIn) fx.push(c.events.join('\n\ndata: '));
    else for (const e of c.events) await fx.cause(e);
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

// The new page of a reload has its text before its event stream opens: a save in between
// still reaches it, so both saves end up in the article.
test('a save between the reloaded page and its event stream is not lost', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(NO_PAGE_REFRESH);
  const loads = fx.pageLoads;
  fx.state.holdEvents = true;
  await fx.cause('reload');
  await reloaded(fx, page, loads);
  assert.match(await page.textContent('body'), /edit 1/);
  await fx.until(() => fx.heldStreams >= 1, 'the new page asking for its event stream');
  await fx.cause('reload');
  fx.releaseEvents();
  await page.waitForFunction(() => /edit 2/.test(document.body.textContent));
  assert.match(await page.textContent('body'), /edit 1[\s\S]*edit 2/);
  await done();
});

test('a reload while the settings panel is open asks it to reopen', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(NO_PAGE_REFRESH);
  await page.evaluate(() => { window.__mdSettingsPanelOpen = () => true; });
  const loads = fx.pageLoads;
  await fx.cause('reload');
  await reloaded(fx, page, loads);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('__md_sp_reopen')), '1');
  await done();
});

test('"re-render" swaps the article in place and keeps scroll, furniture and dialogs', async () => {
  // The exact body structure, with chrome of every kind, against the stand-in server, which
  // gives the article alone; the test after this one runs the same chain through the real
  // viewer, whose /_preview/html gives a whole document.
  const { fx, page, done } = await setup({ standIn: true });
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

test('a line-break change in the program re-renders the article in place', async () => {
  const { fx, page, done } = await setup();
  await page.evaluate(() => {
    const el = document.createElement('div');
    el.id = '__md_toc_panel';
    document.body.appendChild(el);
    window.__hooked = [];
    window.__mdReprocess = [(nodes) => { window.__hooked.push(nodes.filter((n) => n.id).map((n) => n.id)); }];
    window.__rendered = [];
    window.katex = { render: (tex, el, o) => { window.__rendered.push([tex, o.displayMode, o.throwOnError]); el.innerHTML = '<span class="katex">k</span>'; } };
    window.scrollTo(0, 900);
    // the reload that announces the new text below is not this test's business
    window.__mdSuppressReloadUntil = Date.now() + 60000;
  });
  // the page's own furniture (menus and the like) stays, after the article
  const furniture = await page.evaluate(() => [...document.body.children].map((e) => e.id).filter((id) => id.startsWith('__md_')));
  fx.v.writeDoc(markdownAt({
    1: '<h1 id="n1">New title</h1>', 3: '<p id="n3">inline <x-equation>a+b</x-equation></p>',
    5: '<div id="n5"><x-equation type="display">c</x-equation></div>', 7: '<div style="height:3000px"></div>',
  }));
  await fx.ev.next('reload');
  const loads = fx.pageLoads;
  await fx.cause('re-render');
  await page.waitForSelector('#n1');
  const got = await page.evaluate(() => ({
    ids: [...document.body.children].map((e) => e.id).filter(Boolean),
    head: [...document.body.children].filter((e) => e.tagName === 'TITLE' || e.tagName === 'META').length,
    scrollY: window.scrollY,
    hooked: window.__hooked,
    rendered: window.__rendered,
  }));
  assert.ok(furniture.includes('__md_toc_panel'));
  assert.deepEqual(got.ids, ['n1', 'n3', 'n5', ...furniture]);
  assert.equal(got.head, 0, 'the rendered document\'s head stays out of the article');
  assert.equal(got.scrollY, 900);
  assert.deepEqual(got.hooked, [['n1', 'n3', 'n5']]);
  assert.deepEqual(got.rendered, [['a+b', false, false], ['c', true, false]]);
  await notReloaded(fx, page, loads, 300);

  // a failing request reloads instead
  await page.route('**/_preview/html*', (r) => r.fulfill({ status: 500, body: 'boom' }));
  await fx.cause('re-render');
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
  await fx.cause('re-render');
  await notReloaded(fx, page, loads, 400);
  assert.deepEqual(await page.evaluate(() => window.__calls), ['force']);
  assert.ok(await page.evaluate(() => !!document.getElementById('l7')), 'article untouched');
  await done();
});

test('"live-push" refreshes in place, else reloads', async () => {
  const cases = [
    { setup: () => { window.__mdNormalExternalRefresh = (push) => push === true; }, reload: false },
    { setup: () => { window.__mdNormalExternalRefresh = () => false; }, reload: true },
    { setup: NO_PAGE_REFRESH, reload: true },
    { setup: () => { window.__quorelLiveEditActive = true; }, reload: false },
  ];
  for (const c of cases) {
    const { fx, page, done } = await setup();
    await page.evaluate(c.setup);
    const loads = fx.pageLoads;
    await fx.cause('live-push');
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
  // the user saves custom.css; the program's watcher announces it
  const save = async (css) => { writeFileSync(fx.v.customCssPath, css); await fx.ev.next('custom-css'); };

  await save('body { background: rgb(1, 2, 3); }');
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(1, 2, 3)');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#__md_custom_css').length), 1);

  await page.evaluate(() => { window.__mdCssStudioActive = () => true; });
  await save('body { background: rgb(4, 5, 6); }');
  await page.waitForTimeout(300);
  assert.equal(await bg(), 'rgb(1, 2, 3)', 'the colour editor is the authority');

  // the element is created when missing
  await page.evaluate(() => { window.__mdCssStudioActive = () => false; document.getElementById('__md_custom_css').remove(); });
  await save(readFileSync(fx.v.customCssPath, 'utf8'));
  await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(4, 5, 6)');
  assert.equal(await page.evaluate(() => document.getElementById('__md_custom_css').parentNode === document.head), true);
  await notReloaded(fx, page, loads, 100);
  await done();
});

test('a language change reloads only a page in another language', async () => {
  const { fx, page, done } = await setup();
  const posted = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/lang') posted.push(JSON.parse(r.postData())); });
  assert.equal(await page.evaluate(() => window.__t('common.ok')), 'OK');
  let loads = fx.pageLoads;
  // another window sets the language the page already has
  await fx.cause('lang-changed:en');
  await notReloaded(fx, page, loads, 400);

  await page.evaluate(() => window.fetch('/api/lang', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ lang: 'zh-CN' }) }));
  await reloaded(fx, page, loads);
  assert.deepEqual(await page.evaluate(() => [window.__lang, window.__t('common.ok')]), ['zh-CN', '确定']);
  assert.deepEqual(posted, [{ lang: 'zh-CN' }]);
  assert.equal(fx.v.readConfig().language, 'zh-CN', 'the program stored the choice');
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
  await fx.cause('live-cursor:12');
  await page.waitForFunction(() => window.__scrolls.length === 1);
  assert.deepEqual(await scrolls(), [['l10', 64]]);

  // visible now, or repeated at once: no new scroll
  await fx.cause('live-cursor:11');
  await fx.cause('live-cursor:19');
  await page.waitForTimeout(200);
  assert.deepEqual(await scrolls(), [['l10', 64]]);

  // line 0 (which the program sends as 1): the first block
  await fx.cause('live-cursor:0');
  await page.waitForFunction(() => window.__scrolls.length === 2);
  assert.deepEqual((await scrolls())[1], ['l1', 64]);

  // editors own the cursor while active
  await page.evaluate(() => { window.__quorelEditModeActive = true; });
  await fx.cause('live-cursor:25');
  await page.waitForTimeout(200);
  assert.equal((await scrolls()).length, 2);

  // without the smooth scroller the block scrolls into view directly
  await page.evaluate(() => { window.__quorelEditModeActive = false; delete window.__mdScrollTo; window.scrollTo(0, 0); });
  await fx.cause('live-cursor:25');
  await page.waitForFunction(() => window.scrollY > 3000);
  // as far up as the page scrolls (the body's bottom padding stops it 64 px short here)
  const top = await page.evaluate(() => document.getElementById('l20').getBoundingClientRect().top);
  assert.ok(top >= 0 && top <= 65, `block 20 at the top (${top})`);
  await done();
});

test('a cursor text that is no number counts as line 0: the first block', async () => {
  // The program only ever sends line numbers (1 or more): this uses the stand-in server.
  const { fx, page, done } = await setup({ standIn: true });
  await page.evaluate(() => {
    window.__scrolls = [];
    window.__mdScrollTo = (el, margin) => { window.__scrolls.push([el.id, margin]); };
    window.scrollTo(0, 900);
  });
  fx.push('live-cursor:abc');
  await page.waitForFunction(() => window.__scrolls.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__scrolls), [['l1', 64]]);
  await done();
});

// What the page sends to a route, and the paths of refused requests.
function recordPosts(page, path) {
  const sent = [], denied = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === path) sent.push(JSON.parse(r.postData())); });
  page.on('response', (r) => { if (r.status() === 403) denied.push(new URL(r.url()).pathname); });
  return { sent, denied };
}

test('clicks post the source line to /_live/nav with the token; links, drags and furniture do not', async () => {
  const { fx, page, done } = await setup();
  const { sent, denied } = recordPosts(page, '/_live/nav');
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
  await fx.ev.next('live-nav:', 'a nav event');
  await page.waitForTimeout(200);
  assert.deepEqual(sent, [{ line: 7 }]);
  assert.deepEqual(fx.ev.texts.filter((t) => t.startsWith('live-nav:')), ['live-nav:7'], 'the program passed it on');
  assert.deepEqual(denied, []);
  await done();
});

test('selections post their line range and text to /_live/select', async () => {
  const { fx, page, done } = await setup({
    blocks: { ...BLOCKS, 30: '<div id="__md_find_bar"><p data-md-line="30" id="fb">find bar text</p></div>',
      40: `<p id="big">${'x'.repeat(5000)}</p>` },
  });
  const { sent, denied } = recordPosts(page, '/_live/select');
  const selectEvents = () => fx.ev.texts.filter((t) => t.startsWith('live-select:'));
  const select = (a, aOff, b, bOff) => page.evaluate(([a, aOff, b, bOff]) => {
    const r = document.createRange();
    r.setStart(document.getElementById(a).firstChild, aOff);
    r.setEnd(document.getElementById(b).firstChild, bOff);
    const s = window.getSelection();
    s.removeAllRanges();
    s.addRange(r);
  }, [a, aOff, b, bOff]);
  const cases = [
    // exactly the lines of the blocks at both ends: the blank lines after them are no block's
    { sel: ['l7', 0, 'l7', 5], want: { line_start: 7, line_end: 7, text: 'hello' } },
    { sel: ['l7', 0, 'l10', 5], want: { line_start: 7, line_end: 10, text: null } },
    { sel: ['l20', 0, 'l20', 4], want: { line_start: 20, line_end: 20, text: 'last' } },
    { sel: ['big', 0, 'big', 5000], want: { line_start: 40, line_end: 40, text: '' } },
    { sel: ['big', 0, 'big', 4000], want: { line_start: 40, line_end: 40, text: 'x'.repeat(4000) } },
  ];
  const isSelect = (r) => new URL(r.url()).pathname === '/_live/select';
  for (const c of cases) {
    const n = sent.length;
    const request = page.waitForRequest(isSelect);
    await select(...c.sel);
    const got = JSON.parse((await request).postData());
    const event = await fx.ev.next('live-select:', 'a select event');
    assert.equal(sent.length, n + 1);
    // the program hands the selection on to the external editor
    assert.deepEqual(JSON.parse(event.slice(12)), { a: got.line_start, b: got.line_end, t: got.text });
    if (c.want.text === null) got.text = null;
    assert.deepEqual(got, c.want, JSON.stringify(c.sel));
  }
  // furniture and collapsed selections send nothing
  const n = sent.length, events = selectEvents().length;
  await select('fb', 0, 'fb', 4);
  await select('l7', 2, 'l7', 2);
  await page.waitForTimeout(400);
  assert.equal(sent.length, n);
  assert.equal(selectEvents().length, events);
  assert.deepEqual(denied, []);
  await done();
});

test('a dropped event stream is reopened at once and does not reload the page', async () => {
  const { fx, page, done } = await setup();
  const loads = fx.pageLoads, conns = fx.eventConnections;
  fx.dropStreams();
  await fx.until(() => fx.eventConnections > conns, 'the stream reopened', 2500);
  await notReloaded(fx, page, loads, 2600);
  // the reopened stream works
  await page.evaluate(NO_PAGE_REFRESH);
  await fx.cause('reload');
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
  // The program's renderer always gives a whole document: this uses the stand-in server.
  const { fx, page, done } = await setup({ standIn: true, rawHtml: '<html><head><title>t</title></head><p data-md-line="1" id="p1">no body end</p>' });
  const loads = fx.pageLoads;
  fx.push('preview-update');
  fx.push('re-render');
  fx.push('live-push');
  await notReloaded(fx, page, loads, 500);
  fx.push('reload');
  await reloaded(fx, page, loads);
  await done();
});
