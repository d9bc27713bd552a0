// The About dialog and the update flow in the page the real viewer serves. The update feed and
// the installer host are closed ports, so the program's own routes run their failure paths for
// real; answers that only the maker's feed could give are supplied with page.route.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startViewer, waitUntil } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const INSTALLER = Buffer.from('MZ not really an installer');
const SHA = createHash('sha256').update(INSTALLER).digest('hex');
// An installer this system can run; a Windows one gets the download page (last test).
const SETUP_URL = 'https://127.0.0.1:9/quorel-9.9.9.run';
const WINDOWS_SETUP_URL = 'https://127.0.0.1:9/quorel-setup-pro-9.9.9.exe';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({
    config: {
      language: 'en', usage_count: 42, device_id: 'dev-123', hw_device_id: 'hw-456',
      update_available_version: '9.9.9', update_setup_url: SETUP_URL, update_setup_sha256: SHA,
      last_update_check_ts: Math.floor(Date.now() / 1000),
    },
    env: { QUOREL_RELEASE_DOWNLOAD_PREFIX: 'https://127.0.0.1:9/' },
  });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

async function open({ clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  await context.addInitScript(IPC_RECORDER);
  await context.addInitScript(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: (s) => { window.__copied.push(s); return Promise.resolve(); } },
    });
  });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
  await page.goto(viewer.url);
  return { page, context, errors };
}

const about = (page) => page.evaluate(() => {
  const vis = (id) => { const e = document.getElementById(id); return !!e && getComputedStyle(e).display !== 'none'; };
  const text = (id) => document.getElementById(id)?.textContent ?? null;
  return {
    shown: document.getElementById('about-modal')?.style.display === 'flex',
    badge: text('about-version-badge'),
    dot: vis('about-update-dot'),
    subtitle: text('about-subtitle'),
    usage: vis('about-usage-count') ? text('about-usage-count-text') : null,
    exe: vis('about-exe-path') ? text('about-exe-path') : null,
    device: vis('about-device-line') ? text('about-device-line') : null,
    status: text('about-update-status'),
  };
});
const statusIs = (page, re) => page.waitForFunction((src) => new RegExp(src).test(document.getElementById('about-update-status')?.textContent || ''), re.source);

test('About shows the product, version, device id and hidden details, and closes every way', async () => {
  const { page, context, errors } = await open();
  await page.mouse.click(30, 40, { button: 'right' });
  await page.locator('.__md_ctx_item', { hasText: 'About' }).click();
  let a = await about(page);
  assert.equal(a.shown, true);
  assert.equal(await page.evaluate(() => document.querySelector('#about-modal .__md_about_title').firstChild.textContent), 'quorel');
  assert.deepEqual([a.badge, a.dot, a.subtitle, a.usage, a.exe, a.device], ['v1.0.153', true, 'Markdown Preview', null, null, 'Device ID: hw-456']);
  assert.equal(await page.evaluate(() => document.querySelector('#about-modal .__md_about_logo').getAttribute('src')), '/_static/logo.png');
  assert.match(await page.evaluate(() => document.getElementById('about-modal').textContent), /Markdown rendering by the built-in engine/);
  // the close button ends the card, below the update line
  const order = await page.evaluate(() => {
    const y = (id) => document.getElementById(id).getBoundingClientRect().top;
    const card = document.getElementById('about-close-btn').parentElement;
    return { last: card.lastElementChild.id, below: y('about-close-btn') > y('about-update-status') && y('about-close-btn') > y('about-version-badge') };
  });
  assert.deepEqual(order, { last: 'about-close-btn', below: true });

  // a double click on the badge shows the executable and the usage line together
  await page.locator('#about-version-badge').dblclick();
  a = await about(page);
  assert.equal(a.usage, 'Opened 42 times');
  assert.equal(a.exe, realpathSync(process.env.QUOREL_BIN));
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('about-usage-count')).display), 'inline');

  // the device line copies the bare id
  await page.locator('#about-device-line').click();
  await page.waitForFunction(() => document.getElementById('__md_fav_toast')?.textContent === 'Device ID copied');
  assert.deepEqual(await page.evaluate(() => window.__copied), ['hw-456']);
  assert.equal(await page.locator('#about-device-line').getAttribute('title'), 'Click to copy the device ID');

  // right-clicking inside shows no menu; the close button, the overlay and Escape close it and hide the details
  await page.locator('#about-subtitle').click({ button: 'right' });
  assert.equal(await page.evaluate(() => document.getElementById('__md_ctx_menu').style.display), 'none');
  await page.locator('#about-close-btn').click();
  assert.equal((await about(page)).shown, false);
  await page.evaluate(() => window.__mdShowAbout());
  a = await about(page);
  assert.deepEqual([a.shown, a.usage, a.exe], [true, null, null]);
  await page.mouse.click(5, 5);
  assert.equal((await about(page)).shown, false);
  await page.evaluate(() => window.__mdShowAbout());
  await page.locator('#about-version-badge').dblclick();
  await page.keyboard.press('Escape');
  a = await about(page);
  assert.deepEqual([a.shown, a.usage, a.exe], [false, null, null]);
  assert.deepEqual(await page.evaluate(() => window.__ipcSent), [], 'Escape closed About instead of quitting');

  // international build and no device id
  await page.evaluate(() => { window.__mdIsIntl = true; window.__mdHwDeviceId = ''; window.__mdDeviceId = ''; window.__mdShowAbout(); });
  a = await about(page);
  assert.deepEqual([a.subtitle, a.device], ['markdown preview', null]);
  await page.evaluate(() => { window.__mdHwDeviceId = ''; window.__mdDeviceId = 'dev-123'; window.__mdShowAbout(); });
  assert.equal((await about(page)).device, 'Device ID: dev-123');
  assert.deepEqual(errors, []);
  await context.close();
});

test('without a known update About checks the feed: offline, up to date, or an offer', async () => {
  const { page, context, errors } = await open();
  const show = () => page.evaluate(() => { window.__mdUpdateVersion = ''; window.__mdShowAbout(); });
  // the real check against a closed port
  await show();
  await statusIs(page, /^Could not check for updates$/);
  await page.locator('#about-close-btn').click();

  const answers = [
    [{ has_update: false, latest_version: '1.0.153' }, /^You're up to date$/],
    [{ has_update: false, error: 'boom' }, /^Could not check for updates$/],
  ];
  for (const [reply, re] of answers) {
    await page.route('**/_update/check', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) }));
    await show();
    await statusIs(page, re);
    await page.unroute('**/_update/check');
    await page.locator('#about-close-btn').click();
  }
  await page.route('**/_update/check', (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({ has_update: true, latest_version: '2.0.0<b>', setup_url: 'https://x/s.exe', setup_sha256: 'ab' }),
  }));
  await page.evaluate(() => { document.getElementById('about-update-dot').style.display = 'none'; });
  await show();
  await statusIs(page, /^New version 2\.0\.0<b> available →$/);
  assert.equal(await page.evaluate(() => document.querySelector('#about-update-status b')), null, 'service texts are plain text');
  assert.deepEqual(await page.evaluate(() => [window.__mdUpdateVersion, window.__mdSetupUrl, window.__mdUpdateSha256]), ['2.0.0<b>', 'https://x/s.exe', 'ab']);
  assert.equal((await about(page)).dot, true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('download: a failure offers a retry with the same installer, then the installer is offered and handed over', async () => {
  const { page, context, errors } = await open();
  const downloads = [];
  await page.route('**/_update/download', (route) => { downloads.push(JSON.parse(route.request().postData())); route.continue(); });
  await page.evaluate(() => window.__mdShowAbout());
  await page.locator('#about-update-link').click();
  // the real download against a closed port fails
  await statusIs(page, /^Download failed: .+Retry$/);
  assert.deepEqual(downloads, [{ url: SETUP_URL, version: '9.9.9', sha256: SHA }]);
  const status = await (await fetch(`${viewer.url}_update/status`)).json();
  assert.equal(status.phase, 'failed');

  // with the installer in the update folder the retry finds it and offers it
  const dir = join(viewer.root, 'local', 'quorel', 'update');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'quorel-setup-pro-9.9.9.exe');
  writeFileSync(file, INSTALLER);
  await page.locator('#about-update-retry').click();
  await page.waitForSelector('#about-update-install');
  assert.deepEqual(downloads[1], downloads[0]);
  assert.match(await page.evaluate(() => document.getElementById('about-update-status').textContent),
    /^Install Nowquorel will close during the installation$/);

  await page.clock.install();
  await page.locator('#about-update-install').click();
  const btn = () => page.evaluate(() => {
    const b = document.getElementById('about-update-install');
    return { text: b.textContent, disabled: b.disabled, opacity: b.style.opacity };
  });
  assert.deepEqual(await btn(), { text: 'Starting the installer...', disabled: true, opacity: '0.5' });
  const sent = await page.evaluate(() => window.__ipcSent.slice());
  assert.equal(sent.length, 1);
  assert.equal(realpathSync(sent[0].slice('update-install:'.length)), realpathSync(file));
  assert.ok(sent[0].startsWith('update-install:'));
  // the program is still here after 3 s: the button comes back
  await page.clock.runFor(3100);
  assert.deepEqual(await btn(), { text: 'Install Now', disabled: false, opacity: '' });

  // reopening About goes straight to the installer
  await page.locator('#about-close-btn').click();
  await page.evaluate(() => window.__mdShowAbout());
  await page.waitForSelector('#about-update-install');
  assert.deepEqual(errors, []);
  await context.close();
});

test('progress is polled while About is open, resumes on reopening and stops on closing', async () => {
  const { page, context, errors } = await open();
  // One handler for the whole test (swapping handlers would let a poll reach the real route):
  // it answers `reply`, or fails the request while `reply` is null.
  let reply = { phase: 'downloading', received: 0, total: 0 };
  let polls = 0;
  await page.route('**/_update/status', (route) => {
    polls++;
    if (reply === null) route.abort();
    else route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
  });
  const progress = () => page.evaluate(() => ({
    text: document.querySelector('#about-update-status .__md_about_progress')?.textContent ?? null,
    width: document.querySelector('#about-update-status .__md_about_fill')?.style.width ?? null,
  }));
  await page.evaluate(() => window.__mdShowAbout());
  await page.waitForFunction(() => document.querySelector('#about-update-status .__md_about_progress'));
  assert.deepEqual(await progress(), { text: 'Downloading 0% (0 / 0 MB)', width: '0%' });
  reply = { phase: 'downloading', received: 1.5 * 1048576, total: 3 * 1048576 };
  await page.waitForFunction(() => /50%/.test(document.querySelector('#about-update-status .__md_about_progress').textContent));
  assert.deepEqual(await progress(), { text: 'Downloading 50% (1.5 / 3.0 MB)', width: '50%' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.__md_about_bar')).height), '6px');

  // closing stops the poll
  await page.locator('#about-close-btn').click();
  await page.waitForTimeout(100);
  const after = polls;
  await page.waitForTimeout(800);
  assert.equal(polls, after);

  // reopening shows the progress at once, without a new check; a failed poll is retried
  let checks = 0;
  await page.route('**/_update/check', (route) => { checks++; route.abort(); });
  reply = { phase: 'downloading', received: 1048576, total: 4 * 1048576 };
  await page.evaluate(() => window.__mdShowAbout());
  await page.waitForFunction(() => /25%/.test(document.querySelector('#about-update-status')?.textContent || ''));
  reply = null;
  const failedFrom = polls;
  await waitUntil('two failed polls', () => polls >= failedFrom + 2);
  assert.match((await progress()).text, /^Downloading 25%/);
  reply = { phase: 'failed', error: 'checksum <i>bad</i>' };
  await statusIs(page, /^Download failed: checksum <i>bad<\/i>Retry$/);
  assert.equal(await page.evaluate(() => document.querySelector('#about-update-status i')), null);
  assert.equal(checks, 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a Windows installer is not downloaded: About says so and opens the download page', async () => {
  const { page, context, errors } = await open();
  await page.route('**/_update/check', (route) => route.fulfill({
    status: 200, contentType: 'application/json',
    body: JSON.stringify({
      has_update: true, latest_version: '9.9.9', url: 'https://example.test/releases/9.9.9',
      setup_url: WINDOWS_SETUP_URL, setup_sha256: SHA, installer_runs_here: false,
      download_page: 'https://example.test/releases/9.9.9',
    }),
  }));
  const opened = [];
  await page.route('**/_open_url', (route) => {
    opened.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
  });
  // nothing downloading yet, so About asks the feed
  await page.route('**/_update/status', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"phase":"idle"}' }));
  let downloads = 0;
  await page.route('**/_update/download', (route) => { downloads++; route.continue(); });
  await page.evaluate(() => { window.__mdUpdateVersion = ''; window.__mdShowAbout(); });
  await statusIs(page, /^New version 9\.9\.9 available →This update comes as a Windows installer only; .+Open the download page$/);
  await page.locator('#about-update-link').click();
  await page.locator('#about-update-page').click();
  assert.equal(downloads, 0);
  await waitUntil('both requests to open the page', () => opened.length === 2);
  assert.deepEqual(opened, [{ url: 'https://example.test/releases/9.9.9' }, { url: 'https://example.test/releases/9.9.9' }]);

  // the server refuses the download itself, whoever asks
  const reply = await page.evaluate(async (url) => (await fetch('/_update/download', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ url, version: '9.9.9' }),
  })).json(), WINDOWS_SETUP_URL);
  assert.equal(reply.ok, false);
  assert.match(reply.error, /Windows installer only/);
  assert.deepEqual(errors, []);
  await context.close();
});
