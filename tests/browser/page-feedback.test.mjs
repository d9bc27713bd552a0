// The feedback window and the reply notification cards in the page the real viewer serves.
// The feedback service is a closed port: the program's routes run their offline paths and the
// notification routes work on the threads stored in config.json. Answers that only the maker's
// service could give (a stored report, the thread list, a sent reply) come from page.route.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer, WAIT_MS } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const OFFLINE = { QUOREL_FEEDBACK_BASE: 'https://127.0.0.1:9/feedback' };
const THREADS = [
  {
    id: 't1', content: 'My <b>idea</b>', attachments: [{ name: 'shot.png', url: 'javascript:alert(1)', mime: 'image/png' }],
    replies: [
      { id: 'r1', content: 'Thanks <i>!</i>', created_at: '2026-01-01 10:00', show_count: 5 },
      { content: 'a reply without an id' },
    ],
  },
  {
    id: 't2', content: 'Second', replies: [
      { id: 'r2', content: 'Fixed', attachments: [{ name: 'log.txt', url: 'HTTPS://example.com/log.txt', mime: 'text/plain' }] },
    ],
  },
];

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ config: { language: 'en', feedback_pending_threads: THREADS }, env: OFFLINE });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open({ clock = false, init = [], target = viewer } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(IPC_RECORDER);
  for (const s of init) await context.addInitScript(s);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  page.on('request', (r) => { if (r.url().includes('/_feedback/')) requests.push(new URL(r.url()).pathname); });
  await page.goto(target.url);
  return { page, context, errors, requests };
}

async function until(fn, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#__md_notify_container .__md_notify_card')].map((c) => ({
  shown: c.classList.contains('__md_notify_card_show'),
  title: c.querySelector('.__md_notify_title').textContent,
  mine: c.querySelector('.__md_notify_mine').textContent,
  replies: [...c.querySelectorAll('.__md_notify_reply_text')].map((r) => r.textContent),
  links: [...c.querySelectorAll('a')].map((a) => a.getAttribute('href')),
  markup: c.querySelector('.__md_notify_body b, .__md_notify_body i') !== null,
})));

test('reply cards: shown once, acknowledged as shown, read on got-it, unread when they time out', async () => {
  const { page, context, errors } = await open({ clock: true });
  await page.clock.runFor(1100);
  await page.waitForFunction(() => document.querySelectorAll('.__md_notify_card.__md_notify_card_show').length === 2);
  let c = await cards(page);
  assert.deepEqual(c, [
    { shown: true, title: 'New reply to your feedback', mine: 'Your feedback: My <b>idea</b>', replies: ['Thanks <i>!</i>'], links: [], markup: false },
    { shown: true, title: 'New reply to your feedback', mine: 'Your feedback: Second', replies: ['Fixed'], links: ['HTTPS://example.com/log.txt'], markup: false },
  ]);
  assert.match(await page.evaluate(() => document.querySelector('.__md_notify_card').textContent), /shot\.png/);
  // r2 may be shown once: its thread leaves the pending list and its count goes with it
  await until(() => {
    const cfg = viewer.readConfig();
    const n = cfg.feedback_reply_show_counts || {};
    const ids = (cfg.feedback_pending_threads || []).map((th) => th.id);
    return n.r1 === 1 && !('r2' in n) && ids.join() === 't1';
  }, 'shown acknowledgements');

  // the next check returns r1 again (it may be shown five times): no second card
  await page.clock.runFor(3000);
  await page.waitForTimeout(400);
  assert.equal((await cards(page)).length, 2);

  // an attachment link opens in the system browser
  await page.locator('.__md_notify_card a').click();
  assert.deepEqual(await page.evaluate(() => window.__ipcSent.splice(0)), ['external:HTTPS://example.com/log.txt']);

  // got it: read
  await page.locator('.__md_notify_card').first().locator('.__md_notify_ok').click();
  await until(() => (viewer.readConfig().feedback_seen_reply_ids || []).includes('r1'), 'r1 read');
  await page.clock.runFor(400);
  assert.deepEqual((await cards(page)).map((x) => x.mine), ['Your feedback: Second']);

  // left alone, the other card goes after 15 s without being read
  await page.clock.runFor(15000);
  await page.waitForFunction(() => document.querySelectorAll('.__md_notify_card').length === 0);
  await page.waitForTimeout(200);
  assert.deepEqual(viewer.readConfig().feedback_seen_reply_ids, ['r1']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Escape closes the cards as read before it closes anything else', async () => {
  const other = await startViewer({
    config: { language: 'en', feedback_pending_threads: [{ id: 't3', content: 'Third', replies: [{ id: 'r3', content: 'Answer', is_admin: true }] }] },
    env: OFFLINE,
  });
  try {
    const { page, context } = await open({ target: other });
    await page.waitForSelector('.__md_notify_card.__md_notify_card_show');
    await page.evaluate(() => window.__mdShowFeedback());
    await page.keyboard.press('Escape');
    await until(() => (other.readConfig().feedback_seen_reply_ids || []).includes('r3'), 'r3 read');
    assert.equal(await page.evaluate(() => document.getElementById('feedback-modal').style.display), 'flex');
    assert.equal(await page.evaluate(() => window.__mdCloseFeedbackNotify()), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('feedback-modal').style.display), 'none');
    assert.deepEqual(await page.evaluate(() => window.__ipcSent), []);
    await context.close();
  } finally {
    await other.stop();
  }
});

test('the feedback window: form, kinds, checks before sending, offline answers and closing', async () => {
  const { page, context, errors, requests } = await open();
  await page.mouse.click(30, 40, { button: 'right' });
  await page.locator('.__md_ctx_item', { hasText: 'Feedback' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'fb-content');
  const form = await page.evaluate(() => ({
    shown: document.getElementById('feedback-modal').style.display,
    z: getComputedStyle(document.getElementById('feedback-modal')).zIndex,
    tabs: [...document.querySelectorAll('#fb-type-row button')].map((b) => [b.getAttribute('data-kind'), b.textContent, getComputedStyle(b).color]),
    max: [document.getElementById('fb-content').maxLength, document.getElementById('fb-contact').maxLength],
    accept: document.getElementById('fb-attach-input').getAttribute('accept'),
    device: document.querySelector('#fb-body .__md_fb_dev').textContent,
    list: document.getElementById('fb-list').style.display,
  }));
  assert.deepEqual(form, {
    shown: 'flex', z: '1000003',
    tabs: [['feature', 'Feature Request', 'rgb(59, 130, 246)'], ['bug', 'Bug Report', form.tabs[1][2]]],
    max: [2000, 200], accept: '.jpg,.jpeg,.png,.gif,.webp,.txt,.log,.md,.pdf,.zip',
    device: 'Device info: v1.0.153', list: 'none',
  });
  assert.notEqual(form.tabs[1][2], 'rgb(59, 130, 246)');
  await page.locator('#fb-type-row [data-kind="bug"]').click();
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#fb-type-row [data-kind="bug"]')).color), 'rgb(59, 130, 246)');

  const status = () => page.evaluate(() => {
    const s = document.getElementById('fb-status');
    return s.style.display === 'none' ? null : { text: s.textContent, color: getComputedStyle(s).color, web: !!document.getElementById('fb-open-web') };
  });
  await page.fill('#fb-content', '  abc   ');
  await page.click('#fb-submit');
  assert.deepEqual(await status(), { text: '\u26a0 Too short: please write at least 5 characters', color: 'rgb(239, 68, 68)', web: false });
  assert.deepEqual(requests.filter((p) => p === '/_feedback/submit'), []);

  // the real routes answer "offline": the banner offers the web page
  await page.fill('#fb-content', 'The export dialog is slow');
  await page.click('#fb-submit');
  await page.waitForFunction(() => document.getElementById('fb-open-web'));
  assert.deepEqual(await status(), { text: '\u26a0 Cannot reach the feedback service. Please check your network.Open Feedback Page', color: 'rgb(239, 68, 68)', web: true });
  assert.equal(await page.inputValue('#fb-content'), 'The export dialog is slow', 'kept for another try');
  assert.equal(await page.evaluate(() => document.getElementById('fb-submit').disabled), false);
  await page.click('#fb-open-web');
  assert.deepEqual(await page.evaluate(() => window.__ipcSent.splice(0)), ['external:https://quorel.cn/feedback.html']);
  await page.click('#fb-mine');
  await page.waitForFunction(() => document.getElementById('fb-open-web'));

  // a click on the overlay keeps the window; the close button hides it and the text survives
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => document.getElementById('feedback-modal').style.display), 'flex');
  await page.click('#fb-close');
  assert.equal(await page.evaluate(() => document.getElementById('feedback-modal').style.display), 'none');
  await page.evaluate(() => window.__mdShowFeedback());
  assert.equal(await page.inputValue('#fb-content'), 'The export dialog is slow');
  assert.equal(await status(), null, 'the status is cleared on opening');

  // the wheel scrolls the window's body, never the article
  await page.evaluate(() => {
    const filler = document.createElement('div');
    filler.style.height = '5000px';
    document.querySelector('h1, p, body > *').after(filler);
    document.getElementById('fb-body').style.maxHeight = '120px';
  });
  const box = await page.locator('#fb-contact').boundingBox();
  await page.mouse.move(box.x + 10, box.y + 5);
  await page.mouse.wheel(0, 200);
  await page.waitForFunction(() => document.getElementById('fb-body').scrollTop > 0).catch(() => {});
  await page.waitForTimeout(200);
  const scrolled = await page.evaluate(() => [window.scrollY, document.getElementById('fb-body').scrollTop]);
  assert.equal(scrolled[0], 0);
  assert.ok(scrolled[1] > 0, `body scrolled ${scrolled[1]}`);
  assert.deepEqual(errors, []);
  await context.close();
});

const PNG_1500 = Buffer.alloc(1500, 1);
const file = (name, size, mimeType = '') => ({ name, mimeType, buffer: size === PNG_1500.length ? PNG_1500 : Buffer.alloc(size, 7) });
const MiB = 1024 * 1024;

test('attachments: limits, chips, a read in progress blocks sending, and the report with its attachments', async () => {
  const hold = () => {
    const read = FileReader.prototype.readAsDataURL;
    FileReader.prototype.readAsDataURL = function (f) {
      if (window.__holdReads) { window.__held = () => read.call(this, f); return; }
      return read.call(this, f);
    };
  };
  const { page, context, errors, requests } = await open({ init: [hold] });
  await page.evaluate(() => window.__mdShowFeedback());
  const chips = () => page.evaluate(() => [...document.querySelectorAll('#fb-attach-list .__md_fb_chip')].map((c) => ({
    name: c.querySelector('.__md_fb_chip_name').textContent, thumb: !!c.querySelector('img'),
  })));
  const statusText = () => page.evaluate(() => document.getElementById('fb-status').textContent);
  const add = async (files) => { await page.setInputFiles('#fb-attach-input', files); await page.waitForTimeout(100); };

  const refusals = [
    [[file('big.png', 6 * MiB)], 'File too large (images up to 5 MB, other files up to 10 MB)'],
    [[file('empty.txt', 0)], 'File too large (images up to 5 MB, other files up to 10 MB)'],
    [[file('tool.exe', 10)], 'Unsupported file type'],
    [[file('a.pdf', 9 * MiB), file('b.pdf', 9 * MiB), file('c.pdf', 9 * MiB)], 'Attachments may not exceed 20 MB in total'],
  ];
  for (const [files, msg] of refusals) {
    await add(files);
    assert.equal(await statusText(), `\u26a0 ${msg}`, files[0].name);
    while (await page.locator('#fb-attach-list .__md_fb_chip_x').count()) await page.locator('#fb-attach-list .__md_fb_chip_x').first().click();
  }
  assert.deepEqual(await chips(), []);

  await add([file('shot.PNG', 1500), file('notes.txt', 2048, 'text/plain'), file('manual.pdf', 6 * MiB)]);
  await page.waitForFunction(() => !/Reading/.test(document.getElementById('fb-attach-list').textContent));
  assert.deepEqual(await chips(), [
    { name: 'shot.PNG (2KB)', thumb: true }, { name: 'notes.txt (2KB)', thumb: false }, { name: 'manual.pdf (6144KB)', thumb: false },
  ]);
  await add([file('fourth.png', 10)]);
  assert.equal(await statusText(), '\u26a0 You can attach at most 3 files');
  // remove the PDF, then add a file whose read is held back
  await page.locator('#fb-attach-list .__md_fb_chip').nth(2).locator('.__md_fb_chip_x').click();
  await page.evaluate(() => { window.__holdReads = true; });
  await add([file('slow.log', 300)]);
  assert.equal((await chips())[2].name, 'slow.log (Reading...)');
  await page.fill('#fb-content', '  The export dialog is slow  ');
  await page.fill('#fb-contact', ' me@example.com ');
  await page.click('#fb-submit');
  assert.equal(await statusText(), '\u26a0 Reading...');
  assert.deepEqual(requests.filter((p) => p === '/_feedback/submit'), []);
  await page.evaluate(() => { window.__holdReads = false; window.__held(); });
  await page.waitForFunction(() => !/Reading/.test(document.getElementById('fb-attach-list').textContent));

  // the maker's service takes it; the list follows and the success banner stays
  const sent = [];
  await page.route('**/_feedback/submit', (route) => {
    sent.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"success":true}' });
  });
  await page.route('**/_feedback/list', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"success":true,"threads":[]}' }));
  await page.click('#fb-submit');
  await page.waitForFunction(() => document.getElementById('fb-list').textContent === 'No feedback yet');
  assert.equal(sent.length, 1);
  const body = sent[0];
  assert.deepEqual([body.kind, body.content, body.contact], ['feature', 'The export dialog is slow', 'me@example.com']);
  assert.deepEqual(body.attachments.map((a) => [a.name, a.mime]), [['shot.PNG', 'image/png'], ['notes.txt', 'text/plain'], ['slow.log', 'text/plain']]);
  assert.equal(body.attachments[0].data, PNG_1500.toString('base64'));
  assert.equal(await statusText(), '\u2713 Submitted. Thank you for your feedback!');
  assert.deepEqual([await page.inputValue('#fb-content'), await page.inputValue('#fb-contact'), (await chips()).length], ['', '', 0]);

  // without attachments the key is left out
  await page.fill('#fb-content', 'Another report here');
  await page.click('#fb-submit');
  await until(() => sent.length === 2, 'second report');
  assert.equal('attachments' in sent[1], false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('service errors are mapped to the window texts', async () => {
  const { page, context } = await open();
  await page.evaluate(() => window.__mdShowFeedback());
  const cases = [
    ['提交过于频繁', 'Too many submissions. Please try again later.'],
    ['重复提交', 'This feedback has already been submitted'],
    ['内容长度过长', 'Too long: at most 2000 characters'],
    ['content too short', 'Too short: please write at least 5 characters'],
    ['too long', 'Too short: please write at least 5 characters'],
    ['Server <b>busy</b>', 'Server <b>busy</b>'],
    ['', 'Cannot reach the feedback service. Please check your network.Open Feedback Page'],
  ];
  let reply;
  await page.route('**/_feedback/submit', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }));
  await page.fill('#fb-content', 'Long enough text');
  for (const [error, text] of cases) {
    reply = { success: false, error };
    await page.evaluate(() => { document.getElementById('fb-status').textContent = ''; });
    await page.click('#fb-submit');
    await page.waitForFunction(() => document.getElementById('fb-status').textContent !== '');
    assert.equal(await page.evaluate(() => document.getElementById('fb-status').textContent), `\u26a0 ${text}`, error);
  }
  assert.equal(await page.evaluate(() => document.querySelector('#fb-status b')), null);
  await page.unroute('**/_feedback/submit');
  await page.route('**/_feedback/submit', (route) => route.abort());
  await page.click('#fb-submit');
  await page.waitForFunction(() => document.getElementById('fb-open-web'));
  await context.close();
});

test('the feedback list: threads, replies, safe attachments and follow-up replies', async () => {
  const { page, context, errors } = await open();
  const threads = [
    {
      id: 'a1', kind: 'bug', content: 'Crash <script>x</script>', created_at: '2026-02-01 09:00', status: 1,
      attachments: [{ name: 'pic.png', url: 'https://cdn.example/pic.png', mime: 'image/png' }, { name: 'evil', url: 'data:text/html,hi', mime: 'text/html' }],
      replies: [
        { id: 'x1', content: 'We fixed it', created_at: '2026-02-02' },
        { id: 'x2', content: 'Thanks', created_at: '2026-02-03', is_admin: false, attachments: [{ name: 'doc.pdf', url: 'http://files.example/doc.pdf', mime: 'application/pdf' }] },
      ],
    },
    { id: 'a2', kind: 'feature', content: 'Idea', created_at: '2026-03-01', status: 2, replies: [] },
    { id: 'a3', kind: 'feature', content: 'Other', created_at: '2026-03-02', status: 0 },
  ];
  const replies = [];
  await page.route('**/_feedback/list', (route) => {
    assert.equal(route.request().postData(), '{}');
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ success: true, threads }) });
  });
  await page.route('**/_feedback/reply', (route) => {
    replies.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: replies.length === 1 ? '{"success":false,"error":"提交过于频繁"}' : '{"success":true}' });
  });
  await page.evaluate(() => window.__mdShowFeedback());
  await page.click('#fb-mine');
  await page.waitForSelector('#fb-list .__md_fb_thread');
  const list = await page.evaluate(() => [...document.querySelectorAll('#fb-list .__md_fb_thread')].map((t) => ({
    head: t.querySelector('.__md_fb_meta').textContent,
    text: t.querySelector('.__md_fb_text').textContent,
    bubbles: [...t.querySelectorAll('.__md_fb_bubble')].map((b) => [b.querySelector('.__md_fb_who').textContent, b.querySelector('.__md_fb_text').textContent, b.classList.contains('__md_fb_mine')]),
    thumbs: [...t.querySelectorAll('img.__md_fb_thumb')].map((i) => i.getAttribute('src')),
    links: [...t.querySelectorAll('a')].map((a) => a.getAttribute('href')),
    scripts: t.querySelectorAll('script').length,
  })));
  assert.deepEqual(list, [
    {
      head: 'BUG2026-02-01 09:00 · Accepted', text: 'Crash <script>x</script>',
      bubbles: [['Official reply', 'We fixed it', false], ['Me', 'Thanks', true]],
      thumbs: ['https://cdn.example/pic.png'], links: ['http://files.example/doc.pdf'], scripts: 0,
    },
    { head: 'Feature Request2026-03-01 · Declined', text: 'Idea', bubbles: [], thumbs: [], links: [], scripts: 0 },
    { head: 'Feature Request2026-03-02 · Pending', text: 'Other', bubbles: [], thumbs: [], links: [], scripts: 0 },
  ]);
  assert.match(await page.evaluate(() => document.querySelector('#fb-list .__md_fb_thread').textContent), /evil/);
  await page.click('#fb-list img.__md_fb_thumb');
  assert.deepEqual(await page.evaluate(() => window.__ipcSent.splice(0)), ['external:https://cdn.example/pic.png']);

  // one reply box at a time; its own button closes it
  const boxes = () => page.evaluate(() => [...document.querySelectorAll('#fb-list .__md_fb_replybox')].map((b) => b.closest('.__md_fb_thread').getAttribute('data-thread')));
  const follow = (i) => page.locator('#fb-list .__md_fb_follow').nth(i).click();
  await follow(0);
  assert.deepEqual(await boxes(), ['a1']);
  await follow(1);
  assert.deepEqual(await boxes(), ['a2']);
  await follow(1);
  assert.deepEqual(await boxes(), []);
  await follow(0);
  await page.waitForFunction(() => document.activeElement?.classList.contains('__md_fb_reply_text'));
  await page.click('.__md_fb_send');
  assert.equal(await page.textContent('.__md_fb_reply_status'), '\u26a0 The reply cannot be empty');
  assert.equal(replies.length, 0);
  await page.fill('.__md_fb_reply_text', '  More details  ');
  await page.click('.__md_fb_send');
  await page.waitForFunction(() => /Too many/.test(document.querySelector('.__md_fb_reply_status').textContent));
  await page.click('.__md_fb_send');
  await page.waitForFunction(() => document.querySelectorAll('#fb-list .__md_fb_replybox').length === 0);
  assert.deepEqual(replies, [{ thread_id: 'a1', content: 'More details' }, { thread_id: 'a1', content: 'More details' }]);
  await page.waitForSelector('#fb-list .__md_fb_thread');
  assert.deepEqual(errors, []);
  await context.close();
});
