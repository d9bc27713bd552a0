
<script>
/* css-studio.js: colour editor */
// The visual colour editor: a floating card that sets the page's main colours for the
// light and the dark theme and keeps them in a marked block at the end of custom.css.
// Everything outside that block belongs to the user and is written back unchanged.
(function () {
  var top;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!top || window.__mdExportStatic || !window.ipc) return;

  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  var BEGIN = '/* __quorel_visual_begin */';
  var END = '/* __quorel_visual_end */';
  var SAVE_DELAY = 400;
  var PROPS = [
    { name: '--md-bg', label: 'cssStudio.bg', light: '#ffffff', dark: '#1e1e1e' },
    { name: '--md-text', label: 'cssStudio.text', light: '#333333', dark: '#d4d4d4' },
    { name: '--md-heading', label: 'cssStudio.heading', light: '#333333', dark: '#d4d4d4' },
    { name: '--md-link', label: 'cssStudio.link', light: '#2563eb', dark: '#60a5fa' },
    { name: '--md-pre-bg', label: 'cssStudio.preBg', light: '#f5f5f5', dark: '#2d2d2d' },
    { name: '--md-code-bg', label: 'cssStudio.codeBg', light: '#f0f0f0', dark: '#3a3a3a' },
    { name: '--md-bq-text', label: 'cssStudio.bqText', light: '#666666', dark: '#aaaaaa' },
    { name: '--md-bq-border', label: 'cssStudio.bqBorder', light: '#dddddd', dark: '#555555' },
    { name: '--md-tbl-border', label: 'cssStudio.tblBorder', light: '#dddddd', dark: '#555555' },
    { name: '--md-th-bg', label: 'cssStudio.thBg', light: '#f5f5f5', dark: '#2d2d2d' },
    { name: '--md-tr-alt-bg', label: 'cssStudio.trAltBg', light: '', dark: '' }
  ];
  var KNOWN = {};
  for (var i = 0; i < PROPS.length; i++) KNOWN[PROPS[i].name] = PROPS[i];
  var SELECTORS = { ':root': 'light', '[data-theme="dark"]': 'dark' };
  var HEX6 = /^#[0-9a-f]{6}$/;
  var HEX3 = /^#[0-9a-f]{3}$/;

  function emptyValues() { return { light: {}, dark: {} }; }

  var S = {
    fileText: '',
    values: emptyValues(),
    tab: 'light',
    saveTimer: 0,
    fromSettings: false,
    open: false,
    loading: false,
    placed: false
  };
  var ui = null;

  // ---- the managed block ----

  // Start and end offsets of the block (end after its marker), or null.
  function findBlock(text) {
    var b = text.indexOf(BEGIN);
    if (b < 0) return null;
    var e = text.indexOf(END, b + BEGIN.length);
    if (e < 0) return null;
    return { start: b, end: e + END.length };
  }

  function expandHex(v) {
    v = v.toLowerCase();
    if (HEX6.test(v)) return v;
    if (HEX3.test(v)) return '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
    return '';
  }

  function readBlock(text) {
    var out = emptyValues();
    var at = findBlock(text);
    if (!at) return out;
    var inner = text.slice(at.start + BEGIN.length, at.end - END.length).replace(/\/\*[\s\S]*?\*\//g, '');
    var rule = /([^{}]*)\{([^{}]*)\}/g;
    var m;
    while ((m = rule.exec(inner))) {
      var theme = SELECTORS[m[1].trim()];
      if (!theme) continue;
      var decl = /(--[A-Za-z0-9-]+)\s*:\s*(#[0-9A-Fa-f]{6}|#[0-9A-Fa-f]{3})\s*!important\s*;/g;
      var d;
      while ((d = decl.exec(m[2]))) {
        if (KNOWN[d[1]] && (d.index === 0 || /[\s;]/.test(m[2][d.index - 1]))) out[theme][d[1]] = expandHex(d[2]);
      }
    }
    return out;
  }

  function ruleText(selector, vals, nl) {
    var lines = [];
    for (var i = 0; i < PROPS.length; i++) {
      var v = vals[PROPS[i].name];
      // only checked colours reach the file: nothing that could end the rule
      if (typeof v === 'string' && HEX6.test(v)) lines.push('    ' + PROPS[i].name + ': ' + v + ' !important;');
    }
    return lines.length ? selector + ' {' + nl + lines.join(nl) + nl + '}' : '';
  }

  function isWs(c) { return c === ' ' || c === '\t' || c === '\r' || c === '\n' || c === '\f'; }
  function trimEndWs(s) {
    var n = s.length;
    while (n > 0 && isWs(s.charAt(n - 1))) n--;
    return s.slice(0, n);
  }
  function trimStartWs(s) {
    var n = 0;
    while (n < s.length && isWs(s.charAt(n))) n++;
    return s.slice(n);
  }

  // The file text with the block rebuilt from the values. The user's text keeps its
  // bytes; only the white space where the old block stood and at the end is tidied.
  function compose(text, values) {
    var rest = text;
    var at = findBlock(text);
    if (at) {
      var head = trimEndWs(text.slice(0, at.start));
      var tail = trimStartWs(text.slice(at.end));
      var sep = head && tail ? (/\r\n/.test(head + tail) ? '\r\n\r\n' : '\n\n') : '';
      rest = head + sep + tail;
    }
    rest = trimEndWs(rest);
    var nl = /\r\n/.test(rest) ? '\r\n' : '\n';
    var rules = [];
    var light = ruleText(':root', values.light, nl);
    var dark = ruleText('[data-theme="dark"]', values.dark, nl);
    if (light) rules.push(light);
    if (dark) rules.push(dark);
    if (!rules.length) return rest;
    return rest + (rest ? nl + nl : '') + BEGIN + nl + rules.join(nl) + nl + END + nl;
  }

  // ---- applying and saving ----

  function styleElement() {
    var el = document.getElementById('__md_custom_css');
    if (!el) {
      el = document.createElement('style');
      el.id = '__md_custom_css';
      (document.head || document.documentElement).appendChild(el);
    }
    return el;
  }

  function save() {
    if (S.saveTimer) { clearTimeout(S.saveTimer); S.saveTimer = 0; }
    var css = compose(S.fileText, S.values);
    S.fileText = css;
    try {
      window.fetch('/_custom_css/save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ css: css })
      }).catch(function () {});
    } catch (e) {}
  }

  function changed() {
    styleElement().textContent = compose(S.fileText, S.values);
    if (S.saveTimer) clearTimeout(S.saveTimer);
    S.saveTimer = setTimeout(save, SAVE_DELAY);
  }

  function setValue(name, v) {
    var vals = S.values[S.tab];
    if (v) vals[name] = v;
    else delete vals[name];
    changed();
  }

  // ---- the card ----

  function el(tag, id, cls, text) {
    var n = document.createElement(tag);
    if (id) n.id = id;
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  }
  function button(id, cls, text) {
    var b = el('button', id, cls, text);
    b.type = 'button';
    return b;
  }

  function fillRows() {
    if (!ui) return;
    for (var i = 0; i < ui.rows.length; i++) {
      var r = ui.rows[i];
      var v = S.values[S.tab][r.prop.name] || '';
      var def = r.prop[S.tab];
      r.hex.value = v;
      r.hex.setAttribute('placeholder', def || t('cssStudio.none'));
      r.swatch.value = v || def || '#ffffff';
    }
    for (var j = 0; j < ui.tabs.length; j++) {
      var b = ui.tabs[j];
      b.classList.toggle('__md_cs_tab_active', b.getAttribute('data-tab') === S.tab);
    }
  }

  function buildRow(prop) {
    var row = el('div', '', '__md_cs_row');
    row.setAttribute('data-prop', prop.name);
    var lbl = el('span', '', '__md_cs_lbl', t(prop.label));
    var swatch = el('input', '', '__md_cs_swatch');
    swatch.type = 'color';
    var hex = el('input', '', '__md_cs_hex');
    hex.type = 'text';
    hex.maxLength = 7;
    hex.spellcheck = false;
    hex.autocomplete = 'off';
    var clear = button('', '__md_cs_clear', '\u21ba');
    clear.setAttribute('title', t('cssStudio.clearOne'));
    row.appendChild(lbl);
    row.appendChild(swatch);
    row.appendChild(hex);
    row.appendChild(clear);

    swatch.addEventListener('input', function () {
      var v = expandHex(String(swatch.value || ''));
      if (!v) return;
      hex.value = v;
      setValue(prop.name, v);
    });
    hex.addEventListener('change', function () {
      var s = String(hex.value || '').trim().toLowerCase();
      if (s && s.charAt(0) !== '#') s = '#' + s;
      var stored = S.values[S.tab][prop.name] || '';
      if (s === '' || s === '#') {
        hex.value = '';
        swatch.value = prop[S.tab] || '#ffffff';
        if (stored) setValue(prop.name, '');
        return;
      }
      var v = expandHex(s);
      if (!v) { hex.value = stored; return; }
      hex.value = v;
      swatch.value = v;
      setValue(prop.name, v);
    });
    clear.addEventListener('click', function () {
      hex.value = '';
      swatch.value = prop[S.tab] || '#ffffff';
      setValue(prop.name, '');
    });
    return { prop: prop, row: row, swatch: swatch, hex: hex };
  }

  function build() {
    var card = el('div', '__md_css_studio', '__md_css_studio');
    var head = el('div', '__md_cs_head');
    head.appendChild(el('span', '__md_cs_title', '', t('cssStudio.title')));
    var tabsBox = el('div', '__md_cs_tabs');
    var tabs = [];
    [['light', 'cssStudio.light'], ['dark', 'cssStudio.dark']].forEach(function (d) {
      var b = button('', '__md_cs_tab', t(d[1]));
      b.setAttribute('data-tab', d[0]);
      b.addEventListener('click', function () {
        S.tab = d[0];
        fillRows();
      });
      tabsBox.appendChild(b);
      tabs.push(b);
    });
    head.appendChild(tabsBox);
    var x = button('__md_cs_close', '__md_settings_close', '\u2715');
    x.setAttribute('title', t('settingsPanel.close'));
    x.addEventListener('click', function () { closeStudio(); });
    head.appendChild(x);

    var rowsBox = el('div', '__md_cs_rows');
    var rows = [];
    for (var i = 0; i < PROPS.length; i++) {
      var r = buildRow(PROPS[i]);
      rows.push(r);
      rowsBox.appendChild(r.row);
    }

    var foot = el('div', '__md_cs_foot');
    foot.appendChild(el('span', '__md_cs_hint', '__md_cs_hint', t('cssStudio.hint')));
    var reset = button('__md_cs_reset', '__md_cs_reset', t('cssStudio.resetAll'));
    reset.addEventListener('click', function () {
      S.values = emptyValues();
      fillRows();
      changed();
    });
    foot.appendChild(reset);

    card.appendChild(head);
    card.appendChild(rowsBox);
    card.appendChild(foot);
    document.body.appendChild(card);
    ui = { card: card, head: head, rows: rows, tabs: tabs };
    wireDrag(head, card);
  }

  // Dragging the head keeps 80 px of the card inside the window across and its
  // top between the window's top and 40 px above the bottom.
  function clampTo(card, left, topPx) {
    var w = card.offsetWidth;
    var minLeft = 80 - w, maxLeft = window.innerWidth - 80;
    left = Math.min(Math.max(left, minLeft), maxLeft);
    topPx = Math.min(Math.max(topPx, 0), Math.max(0, window.innerHeight - 40));
    card.style.left = left + 'px';
    card.style.top = topPx + 'px';
  }
  function wireDrag(head, card) {
    var grab = null;
    head.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      var tgt = e.target;
      if (tgt && tgt.closest && tgt.closest('button')) return;
      e.preventDefault();
      var r = card.getBoundingClientRect();
      grab = { dx: e.clientX - r.left, dy: e.clientY - r.top };
    });
    document.addEventListener('mousemove', function (e) {
      if (!grab) return;
      if ((e.buttons & 1) === 0) { grab = null; return; }
      clampTo(card, e.clientX - grab.dx, e.clientY - grab.dy);
    });
    document.addEventListener('mouseup', function () { grab = null; });
  }

  function show() {
    var card = ui.card;
    card.style.display = 'flex';
    if (!S.placed) {
      S.placed = true;
      var w = card.offsetWidth, h = card.offsetHeight;
      card.style.left = Math.max(0, Math.round((window.innerWidth - w) / 2)) + 'px';
      card.style.top = Math.max(40, Math.round((window.innerHeight - h) / 3)) + 'px';
    }
  }

  // ---- opening and closing ----

  function openStudio(opts) {
    // already open: the card holds newer values than the file may have yet
    if (S.open || S.loading) return;
    S.fromSettings = !!(opts && opts.fromSettings);
    if (!ui) build();
    S.loading = true;
    var req;
    try {
      req = window.fetch('/_custom_css?t=' + Date.now());
    } catch (e) {
      S.loading = false;
      return;
    }
    req.then(function (r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.text();
    }).then(function (text) {
      S.loading = false;
      S.fileText = String(text);
      S.values = readBlock(S.fileText);
      S.tab = 'light';
      if (S.saveTimer) { clearTimeout(S.saveTimer); S.saveTimer = 0; }
      S.open = true;
      show();
      fillRows();
    }).catch(function () {
      S.loading = false;
    });
  }

  function closeStudio() {
    if (!S.open) return;
    if (S.saveTimer) save();
    if (ui) ui.card.style.display = 'none';
    S.open = false;
    if (S.fromSettings) {
      S.fromSettings = false;
      if (typeof window.__mdOpenSettingsPanel === 'function') {
        try { window.__mdOpenSettingsPanel(); } catch (e) {}
      }
    }
  }

  window.__mdOpenCssStudio = openStudio;
  window.__mdCloseCssStudio = closeStudio;
  window.__mdCssStudioOpen = function () { return S.open; };
  window.__mdCssStudioActive = function () { return S.open; };
})();
</script>
