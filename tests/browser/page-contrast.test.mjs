// Dark theme controls are readable: the settings panel's drop-downs and their options, radio
// buttons and check boxes, and the article's task-list boxes, measured by the WCAG contrast
// ratio (4.5:1 for text, 3:1 for the edge of a control).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startViewer } from './harness.mjs';
import { IPC_RECORDER } from './page-fixture.mjs';

const DOC = '# Tasks\n\n- [ ] open task\n- [x] done task\n';

let browser, viewer;
before(async () => {
  browser = await launchBrowser();
  viewer = await startViewer({ markdown: DOC, config: { language: 'en', theme: 'dark', ui: { corner_style: 'rounded' } } });
});
after(async () => {
  await browser?.close();
  await viewer?.stop();
});

// Runs in the page: the colours of an element, its backdrop composed from its ancestors.
const MEASURE = () => {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const backdrop = (el) => {
    const layers = [];
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) layers.push(parse(getComputedStyle(n).backgroundColor));
    let c = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; i--) c = over(layers[i], c);
    return c;
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  window.__contrast = {
    text(el) { const bg = backdrop(el); return ratio(over(parse(getComputedStyle(el).color), bg), bg); },
    // the option list of a drop-down is drawn on the option's own background
    option(el) {
      const s = getComputedStyle(el);
      const bg = over(parse(s.backgroundColor), backdrop(el.parentElement));
      return ratio(over(parse(s.color), bg), bg);
    },
    edge(el) {
      const s = getComputedStyle(el);
      const outside = el.parentElement ? backdrop(el.parentElement) : [255, 255, 255, 1];
      return ratio(over(parse(s.borderTopColor), outside), outside);
    },
    fill(el) { return getComputedStyle(el).backgroundColor; },
  };
};

test('dark controls: drop-down text, radio buttons, check boxes and task-list boxes reach the contrast bounds', async () => {
  const context = await browser.newContext({ colorScheme: 'dark' });
  await context.addInitScript(IPC_RECORDER);
  await context.addInitScript(MEASURE);
  const page = await context.newPage();
  try {
    await page.goto(viewer.url);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');

    // the task-list boxes: square boxes with a visible edge, not bullets
    const tasks = await page.evaluate(() => [...document.querySelectorAll('li.task-list-item > input')].map((b) => ({
      edge: window.__contrast.edge(b), radius: parseFloat(getComputedStyle(b).borderTopLeftRadius),
      width: b.getBoundingClientRect().width, bullet: getComputedStyle(b.parentElement).listStyleType,
      fill: window.__contrast.fill(b), checked: b.checked,
    })));
    assert.equal(tasks.length, 2);
    for (const t of tasks) {
      assert.ok(t.edge >= 3, `task box edge ${t.edge.toFixed(2)}:1`);
      assert.ok(t.radius < t.width / 3, 'a box, not a round bullet');
      assert.equal(t.bullet, 'none');
    }
    assert.notEqual(tasks[0].fill, tasks[1].fill, 'an open and a done task look apart');

    await page.evaluate(() => window.__mdOpenSettingsPanel());
    await page.waitForSelector('.__md_settings_modal.__md_settings_show');
    const panel = await page.evaluate(() => {
      const m = document.querySelector('.__md_settings_modal');
      return {
        selects: [...m.querySelectorAll('select')].map((s) => ({
          text: window.__contrast.text(s),
          options: [...s.options].map((o) => window.__contrast.option(o)),
        })),
        radios: [...m.querySelectorAll('input[type="radio"]')].map((r) => ({ checked: r.checked, fill: window.__contrast.fill(r), edge: window.__contrast.edge(r) })),
        boxes: [...m.querySelectorAll('input[type="checkbox"]')].map((r) => ({ checked: r.checked, fill: window.__contrast.fill(r), edge: window.__contrast.edge(r) })),
      };
    });
    assert.ok(panel.selects.length >= 2, 'the colour scheme, corner style and language drop-downs');
    for (const s of panel.selects) {
      assert.ok(s.text >= 4.5, `drop-down text ${s.text.toFixed(2)}:1`);
      for (const o of s.options) assert.ok(o >= 4.5, `option text ${o.toFixed(2)}:1`);
    }
    for (const group of [panel.radios, panel.boxes]) {
      assert.ok(group.some((r) => r.checked) && group.some((r) => !r.checked), 'both states are on the panel');
      const on = group.filter((r) => r.checked).map((r) => r.fill);
      for (const r of group) {
        assert.ok(r.edge >= 3, `control edge ${r.edge.toFixed(2)}:1`);
        if (!r.checked) assert.ok(!on.includes(r.fill), 'an unselected control does not look selected');
      }
    }
  } finally {
    await context.close();
  }
});
