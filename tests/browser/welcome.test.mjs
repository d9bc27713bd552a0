// The welcome page of the real program (started without a document and
// without a display) in Chromium: both languages, the association button,
// the settings dialog, the page messages and the keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, isolatedEnv, quorelBin, WAIT_MS } from './harness.mjs';

const LOCALES = join(dirname(fileURLToPath(import.meta.url)), '../../locales');
const table = (lang) => JSON.parse(readFileSync(join(LOCALES, `${lang}.json`), 'utf8'));
const EN = table('en');
const ZH = table('zh-CN');

// Starts `quorel` (or `quorel --settings`) with a config.json and waits for the page URL of its banner.
// otherApp: another Markdown application is installed and the user's default before the start.
async function startWelcome({ config = { language: 'en' }, settings = false, otherApp = false } = {}) {
  const iso = isolatedEnv();
  const configDir = join(iso.root, 'roaming', 'quorel');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(join(configDir, 'config.json'), JSON.stringify(config));
  if (otherApp) {
    const apps = join(iso.root, 'home', '.local', 'share', 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, 'other.desktop'), '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\nMimeType=text/markdown;\n');
    mkdirSync(join(iso.root, 'home', '.config'), { recursive: true });
    writeFileSync(join(iso.root, 'home', '.config', 'mimeapps.list'), '[Default Applications]\ntext/markdown=other.desktop;\n');
  }
  const env = { ...iso.env, LANG: 'C', LC_ALL: 'C', QUOREL_SHELL_OPEN_LOG: join(iso.root, 'opened.log') };
  delete env.LANGUAGE;
  const child = spawn(quorelBin(), settings ? ['--settings'] : [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no banner from the welcome window: ${out} ${err}`)), WAIT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?bound=[01](?:&settings=1)?&key=[0-9a-f]{64})\n/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (d) => { err += d; });
    exited.then((code) => { clearTimeout(timer); reject(new Error(`the welcome window exited with ${code}: ${err}`)); });
  });
  return {
    url,
    base: new URL(url).origin,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      iso.cleanup();
    },
  };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A page whose native bridge records the messages, with the local API requests and any page errors.
async function openPage(url) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.__sent = [];
    window.ipc = { postMessage: (m) => window.__sent.push(m) };
  });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Resource failures are told by their response (the browser's own favicon probe aside).
  page.on('console', (m) => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text()); });
  page.on('response', (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') errors.push(`${r.status()} ${r.url()}`);
  });
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (r.method() === 'POST') requests.push({ path: u.pathname + u.search, token: r.headers()['x-quorel-token'], body: r.postData() });
  });
  await page.goto(url);
  await page.waitForLoadState('load');
  return { context, page, errors, requests };
}

const text = (page, sel) => page.locator(sel).first().innerText();

for (const [lang, t] of [['en', EN], ['zh-CN', ZH]]) {
  test(`the page renders translated in ${lang}`, async () => {
    const w = await startWelcome({ config: { language: lang } });
    const { context, page, errors } = await openPage(w.url);
    try {
      assert.equal(await page.title(), t['welcome.title']);
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      assert.equal((await text(page, '#welcome-open-btn')).trim(), t['welcome.openFile']);
      assert.equal((await text(page, '#welcome-start h2')).trim(), t['welcome.getStarted']);
      assert.equal((await text(page, '#welcome-hero p')).trim(), t['welcome.tagline']);
      const features = await page.locator('#welcome-hero li').allInnerTexts();
      assert.deepEqual(features.map((s) => s.trim()), [t['welcome.feature1'], t['welcome.feature2'], t['welcome.feature3']]);
      assert.equal((await text(page, '#welcome-assoc-badge')).trim(), t['welcome.bound']);
      assert.equal((await text(page, '#welcome-assoc-btn')).trim(), t['previewBtn.unbind']);
      assert.equal(await page.getAttribute('#welcome-settings-btn', 'title'), t['welcome.settings']);
      assert.match(await text(page, '#welcome-version'), /v1\.0\.153$/);
      assert.equal(await page.isVisible('#welcome-settings-modal'), false);
      // Styled by app.css: the open button is the brand blue, the window does not scroll.
      assert.equal(await page.$eval('#welcome-open-btn', (el) => getComputedStyle(el).backgroundColor), 'rgb(47, 128, 237)');
      assert.equal(await page.$eval('body', (el) => getComputedStyle(el).overflow), 'hidden');
      const logo = await page.$eval('#welcome-hero img', (el) => [el.naturalWidth > 0, el.getBoundingClientRect().width]);
      assert.deepEqual(logo, [true, 64]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await w.stop();
    }
  });
}

test('the association button and open button post their actions with the token', async () => {
  const w = await startWelcome({ otherApp: true });
  const { context, page, errors, requests } = await openPage(w.url);
  try {
    const token = await page.evaluate(() => window.__MD_TOKEN);
    assert.match(token, /^[0-9a-f]{64}$/);

    await page.click('#welcome-open-btn');
    assert.deepEqual(await page.evaluate(() => window.__sent), ['pick-md-file']);

    await Promise.all([page.waitForNavigation(), page.click('#welcome-assoc-btn')]);
    assert.equal((await text(page, '#welcome-assoc-btn')).trim(), EN['welcome.setDefault']);
    assert.equal((await text(page, '#welcome-assoc-badge')).trim(), EN['welcome.notBound']);
    await Promise.all([page.waitForNavigation(), page.click('#welcome-assoc-btn')]);
    assert.equal((await text(page, '#welcome-assoc-btn')).trim(), EN['previewBtn.unbind']);

    const actions = requests.filter((r) => r.path.startsWith('/_welcome/action'));
    assert.deepEqual(actions.map((r) => r.path), ['/_welcome/action?action=unbind', '/_welcome/action?action=set_default']);
    for (const r of actions) assert.equal(r.token, token);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await w.stop();
  }
});

test('a failed association action is shown in an alert', async () => {
  const w = await startWelcome();
  const { context, page } = await openPage(w.url);
  try {
    const dialog = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
    await page.evaluate(() => window.doAction('nonsense'));
    assert.equal(await dialog, EN['common.operationFailed'].replace('{msg}', EN['welcome.unknownAction'].replace('{action}', 'nonsense')));
  } finally {
    await context.close();
    await w.stop();
  }
});

test('the settings dialog: status, actions, icon replies and language', async () => {
  const w = await startWelcome();
  const { context, page, errors, requests } = await openPage(w.url);
  try {
    const token = await page.evaluate(() => window.__MD_TOKEN);
    await page.click('#welcome-settings-btn');
    assert.equal(await page.$eval('#welcome-settings-modal', (el) => el.style.display), 'flex');
    assert.equal(await page.evaluate(() => window.__welcomeSettingsOpen()), true);
    // Taking the default at start installed the desktop entry, which is the "Open with" entry.
    await page.waitForFunction((s) => document.querySelector('#ws-badge-ctx').innerText.trim() === s, EN['settings.installed']);
    assert.equal((await text(page, '#ws-badge-default')).trim(), EN['settings.isSet']);
    assert.equal(await page.isDisabled('#ws-btn-ctx-install'), true);
    assert.equal(await page.isDisabled('#ws-btn-ctx-uninstall'), false);
    assert.equal(await page.isDisabled('#ws-btn-default-set'), true);
    assert.equal(await page.isDisabled('#__md_app_icon_reset'), true);
    assert.equal(await page.inputValue('#welcome-lang-select'), 'en');

    await page.click('#ws-btn-ctx-uninstall');
    await page.waitForFunction((s) => document.querySelector('#ws-badge-ctx').innerText.trim() === s, EN['settings.notInstalled']);
    assert.equal((await text(page, '#__md_fav_toast')).trim(), EN['serverMsg.ctxMenuRemoved']);
    await page.click('#ws-btn-ctx-install');
    await page.waitForFunction((s) => document.querySelector('#ws-badge-ctx').innerText.trim() === s, EN['settings.installed']);
    assert.equal((await text(page, '#__md_fav_toast')).trim(), EN['serverMsg.ctxMenuAdded']);
    assert.equal(await page.isDisabled('#ws-btn-ctx-install'), true);
    const posted = requests.filter((r) => r.path === '/_settings/action');
    assert.deepEqual(posted.map((r) => JSON.parse(r.body)), [{ action: 'uninstall_ctx' }, { action: 'install_ctx' }]);
    for (const r of posted) assert.equal(r.token, token);

    // Icon buttons are page messages; the native side answers through __mdAppIconUpdated.
    await page.click('#__md_app_icon_pick');
    assert.deepEqual(await page.evaluate(() => window.__sent), ['pick-app-icon']);
    await page.evaluate(() => window.__mdAppIconUpdated(false, 'file too large'));
    assert.equal((await text(page, '#__md_fav_toast')).trim(), EN['settings.appIconInvalid'].replace('{msg}', 'file too large'));

    // Closing: the close button, then the backdrop.
    await page.click('#welcome-settings-close');
    assert.equal(await page.isVisible('#welcome-settings-modal'), false);
    await page.click('#welcome-settings-btn');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#welcome-settings-modal'), false);

    await page.click('#welcome-settings-btn');
    await Promise.all([page.waitForNavigation(), page.selectOption('#welcome-lang-select', 'zh-CN')]);
    assert.equal((await text(page, '#welcome-open-btn')).trim(), ZH['welcome.openFile']);
    const lang = requests.find((r) => r.path === '/api/lang');
    assert.deepEqual(JSON.parse(lang.body), { lang: 'zh-CN' });
    assert.equal(lang.token, token);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await w.stop();
  }
});

test('settings mode opens the dialog; Escape closes it, then the window', async () => {
  const w = await startWelcome({ settings: true });
  assert.match(w.url, /&settings=1&key=[0-9a-f]{64}$/);
  const { context, page } = await openPage(w.url);
  try {
    assert.equal(await page.isVisible('#welcome-settings-modal'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#welcome-settings-modal'), false);
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__sent.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__sent), ['exit']);
    assert.equal(await page.$eval('body', (el) => el.style.opacity), '0');
  } finally {
    await context.close();
    await w.stop();
  }
});

test('a click on the device line copies the id', async () => {
  const w = await startWelcome({ config: { language: 'en', device_id: 'd-1', hw_device_id: 'HW-1234' } });
  const { context, page } = await openPage(w.url);
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: w.base });
    assert.equal((await text(page, '#welcome-device-line')).trim(), EN['about.deviceId'].replace('{id}', 'HW-1234'));
    await page.click('#welcome-device-line');
    await page.waitForSelector('#__md_fav_toast');
    assert.equal((await text(page, '#__md_fav_toast')).trim(), EN['about.deviceIdCopied']);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'HW-1234');
  } finally {
    await context.close();
    await w.stop();
  }
});

test('in a 680 x 520 window the settings dialog fits, its last control reachable, in both languages', async () => {
  for (const lang of ['en', 'zh-CN']) {
    const w = await startWelcome({ config: { language: lang }, settings: true });
    const context = await browser.newContext({ viewport: { width: 680, height: 520 } });
    const page = await context.newPage();
    try {
      await page.goto(w.url);
      await page.waitForSelector('#welcome-settings-modal .modal-card');
      const box = await page.$eval('#welcome-settings-modal .modal-card', (c) => {
        const r = c.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, scrolls: c.scrollHeight > c.clientHeight ? getComputedStyle(c).overflowY : 'fits' };
      });
      assert.ok(box.top >= 0 && box.bottom <= 520, `${lang}: the card lies inside the window (${box.top}..${box.bottom})`);
      assert.ok(['fits', 'auto', 'scroll'].includes(box.scrolls), lang);
      // the last button can be brought into view and clicked
      const last = page.locator('#welcome-settings-modal .modal-card button').last();
      await last.scrollIntoViewIfNeeded();
      const r = await last.boundingBox();
      assert.ok(r.y >= 0 && r.y + r.height <= 520, `${lang}: last button at ${r.y}`);
    } finally {
      await context.close();
      await w.stop();
    }
  }
});
