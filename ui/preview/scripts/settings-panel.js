
<script>
/* settings-panel.js: settings panel */
(function () {
  // Only in the viewer's own top-level page: not in the dual-pane preview frame, not in an export.
  if (window.__mdExportStatic) return;
  var isTop = true;
  try { isTop = window.top === window; } catch (e) { isTop = false; }
  if (!isTop || !window.ipc) return;

  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var root = document.documentElement;

  var SECTIONS = [
    { id: '__md_sp_appearance', title: 'settingsPanel.appearance' },
    { id: '__md_sp_typography', title: 'settingsPanel.typography' },
    { id: '__md_sp_general', title: 'settingsPanel.general' },
    { id: '__md_sp_shortcuts', title: 'settingsPanel.shortcuts' }
  ];
  var NAV_PAD = 8;
  var SC_ACTIONS = [
    { action: 'live', def: 'F2', label: 'previewMenu.editLive', field: 'shortcut_live_edit' },
    { action: 'dual', def: 'F3', label: 'previewMenu.editWithBuiltIn', field: 'shortcut_dual_edit' },
    { action: 'external', def: 'F4', label: 'previewMenu.editWithExternal', field: 'shortcut_external_edit' }
  ];
  var SC_KEY = 'quorel-shortcuts';
  var MODIFIER_KEYS = { Control: 1, Alt: 1, Shift: 1, Meta: 1 };

  // ---- small helpers ----

  function fn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  function call(name) {
    var f = fn(name);
    if (!f) return undefined;
    try { return f.apply(window, Array.prototype.slice.call(arguments, 1)); } catch (e) { return undefined; }
  }
  function toast(msg, ok) { call('__mdShowToast', msg === null || msg === undefined ? '' : String(msg), ok); }
  function failToast(err) {
    var msg = err && err.message ? err.message : String(err === undefined ? '' : err);
    toast(t('common.operationFailed', { msg: msg }), false);
  }
  function persist(patch) { call('__mdUiPersist', patch); }
  function lsGet(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function lsSet(k, v) { try { window.localStorage.setItem(k, v); } catch (e) {} }
  function lsDel(k) { try { window.localStorage.removeItem(k); } catch (e) {} }
  function menuLabel(key) { return String(t(key)).split('\t')[0]; }

  function el(tag, cls, id) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (id) e.id = id;
    return e;
  }
  function txt(tag, cls, text) {
    var e = el(tag, cls);
    e.textContent = text;
    return e;
  }
  function button(cls, text, id) {
    var b = el('button', cls, id);
    b.type = 'button';
    b.textContent = text;
    return b;
  }
  function on(target, type, handler, opts) { target.addEventListener(type, handler, opts || false); }

  // Replies as JSON; a reply that is not JSON (a refused request) counts as a failure.
  function readJson(r) {
    return r.text().then(function (body) {
      try { return JSON.parse(body); } catch (e) { throw new Error(body || ('HTTP ' + r.status)); }
    });
  }
  function getJson(url) { return fetch(url, { cache: 'no-store' }).then(readJson); }
  function postJson(url, body) {
    return fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then(readJson);
  }
  // The service's own text for a reply: its message on success, its error (or message) on failure.
  function replyText(r, ok) {
    var v = ok ? r.message : (r.error || r.message);
    if (typeof v === 'string' && v !== '') return v;
    return ok ? '' : t('common.operationFailed', { msg: t('common.unknownError') });
  }

  // A row: label on the left, hint and control on the right.
  function row(label, hint, control, tag) {
    var r = el(tag || 'div', '__md_sp_row');
    r.appendChild(txt('span', '__md_sp_lbl', label));
    var side = el('div');
    side.style.display = 'flex';
    side.style.alignItems = 'center';
    side.style.gap = '10px';
    if (hint !== null && hint !== undefined) {
      var h = txt('span', '__md_sp_hint', hint);
      side.appendChild(h);
      r.__hint = h;
    }
    if (control) {
      if (control.length !== undefined && !control.nodeType) {
        for (var i = 0; i < control.length; i++) side.appendChild(control[i]);
      } else side.appendChild(control);
    }
    r.appendChild(side);
    return r;
  }
  // A row that toggles its own check box or radio wherever it is clicked.
  function inputRow(type, label, hint, name) {
    var input = el('input');
    input.type = type;
    if (name) input.name = name;
    var r = row(label, hint, input, 'label');
    r.classList.add('__md_sp_clickable');
    r.__input = input;
    return r;
  }
  function select(options) {
    var s = el('select', '__md_sp_select');
    for (var i = 0; i < options.length; i++) {
      var o = el('option');
      o.value = options[i][0];
      o.textContent = options[i][1];
      s.appendChild(o);
    }
    return s;
  }
  function note(text) { return txt('p', '__md_sp_note', text); }
  function setDisabled(r, off) { r.classList.toggle('__md_sp_disabled', !!off); }

  // Key caps for a text such as "Ctrl+F" or "Ctrl+↑ / Ctrl+↓".
  function fillKeys(box, text) {
    while (box.firstChild) box.removeChild(box.firstChild);
    var groups = String(text).split(' / ');
    for (var g = 0; g < groups.length; g++) {
      if (g > 0) box.appendChild(txt('span', '__md_sp_kbd_plus', '/'));
      var keys = groups[g].split('+');
      for (var k = 0; k < keys.length; k++) {
        if (k > 0) box.appendChild(txt('span', '__md_sp_kbd_plus', '+'));
        box.appendChild(txt('kbd', '', keys[k]));
      }
    }
  }

  // ---- state ----

  var modal = null, panel = null, content = null, navButtons = [], sectionEls = [];
  var openFlag = false;
  var dx = 0, dy = 0;
  var anim = 0;
  var navScroll = null; // { target, done } while a navigation click scrolls
  var capButtons = [];
  var themeObserver = null;
  var ctl = {};

  // ---- appearance ----

  function buildAppearance(sec) {
    var modes = [
      ['system', 'previewMenu.theme.system', 'settingsPanel.themeFollowSystem'],
      ['light', 'previewMenu.theme.light', null],
      ['dark', 'previewMenu.theme.dark', null]
    ];
    ctl.themeRadios = {};
    modes.forEach(function (m) {
      var r = inputRow('radio', t(m[1]), m[2] ? t(m[2]) : null, '__md_sp_theme');
      r.__input.value = m[0];
      ctl.themeRadios[m[0]] = r.__input;
      on(r.__input, 'change', function () {
        if (!r.__input.checked) return;
        call('__setThemeMode', m[0]);
        refreshAppearance();
      });
      sec.appendChild(r);
    });

    var schemes = Array.isArray(window.__mdColorSchemes) ? window.__mdColorSchemes : [];
    var opts = [];
    for (var i = 0; i < schemes.length; i++) {
      if (schemes[i] && typeof schemes[i].id === 'string') opts.push([schemes[i].id, String(schemes[i].name)]);
    }
    ctl.scheme = select(opts);
    ctl.schemeRow = row(t('previewMenu.colorScheme'), t('settingsPanel.colorSchemeHint'), ctl.scheme);
    on(ctl.scheme, 'change', function () {
      var id = ctl.scheme.value;
      call('__mdApplyColorScheme', id);
      lsSet('quorel-color-scheme', id);
      persist({ color_scheme: id });
    });
    sec.appendChild(ctl.schemeRow);

    ctl.corner = select([['rounded', t('settingsPanel.cornerRounded')], ['sharp', t('settingsPanel.cornerSharp')]]);
    on(ctl.corner, 'change', function () { call('__mdSetCornerStyle', ctl.corner.value); });
    sec.appendChild(row(t('settingsPanel.cornerStyle'), null, ctl.corner));

    var openCss = button('__md_sp_btn __md_sp_btn_text', t('settingsPanel.customCssOpen'), '__md_sp_custom_css');
    on(openCss, 'click', function () {
      openCss.disabled = true;
      var done = function () { openCss.disabled = false; };
      fetch('/_custom_css', { method: 'POST' }).then(done, done);
    });
    var visual = button('__md_sp_btn __md_sp_btn_text', t('settingsPanel.customCssVisual'), '__md_sp_css_visual');
    on(visual, 'click', function () {
      closePanel();
      call('__mdOpenCssStudio', { fromSettings: true });
    });
    sec.appendChild(row(t('settingsPanel.customCss'), null, [openCss, visual]));
    sec.appendChild(note(t('settingsPanel.customCssHint')));
  }

  function refreshAppearance() {
    if (!ctl.themeRadios) return;
    var mode = call('__getThemeMode');
    if (ctl.themeRadios[mode]) ctl.themeRadios[mode].checked = true;
    var dark = call('__isThemeDark') === true;
    setDisabled(ctl.schemeRow, dark);
    ctl.scheme.disabled = dark;
    if (!dark) {
      var id = call('__mdGetColorScheme');
      if (typeof id === 'string') ctl.scheme.value = id;
    }
    var corner = call('__mdGetCornerStyle');
    if (corner === 'rounded' || corner === 'sharp') ctl.corner.value = corner;
  }

  // ---- typography ----

  function cssPx(name) {
    var v = parseFloat(getComputedStyle(root).getPropertyValue(name));
    return isFinite(v) ? v : NaN;
  }
  var STEPPERS = [
    { key: 'zoom.fontSize', minus: '__mdZoomOut', plus: '__mdZoomIn',
      value: function () { var v = cssPx('--md-fs'); return isNaN(v) ? '' : Math.round(v / 16 * 100) + '%'; } },
    { key: 'zoom.columnWidth', minus: '__mdWidthOut', plus: '__mdWidthIn',
      value: function () { var v = cssPx('--md-mw'); return isNaN(v) ? '' : Math.round(v) + 'px'; } },
    { key: 'settingsPanel.tocGap', hint: 'settingsPanel.tocGapHint', minus: '__mdTocGapOut', plus: '__mdTocGapIn',
      value: function () { var v = call('__mdTocGapVisible'); return typeof v === 'number' ? v + 'px' : ''; } },
    { key: 'zoom.tocFontSize', minus: '__mdTocFsOut', plus: '__mdTocFsIn',
      value: function () { var v = call('__mdTocFsPct'); return typeof v === 'number' ? v + '%' : ''; } }
  ];

  function codeDefault(field, key) {
    var s = window.__mdUiSettings;
    if (s && typeof s === 'object' && typeof s[field] === 'boolean') return s[field];
    return lsGet(key) === '1';
  }

  function buildTypography(sec) {
    var bodyFont = button('__md_sp_btn __md_sp_btn_text', t('settingsPanel.chooseFont'), '__md_sp_body_font');
    on(bodyFont, 'click', function () { call('__openFontSettings', 'body'); });
    sec.appendChild(row(t('settingsPanel.bodyFont'), null, bodyFont));
    var codeFont = button('__md_sp_btn __md_sp_btn_text', t('settingsPanel.chooseFont'), '__md_sp_code_font');
    on(codeFont, 'click', function () { call('__openFontSettings', 'code'); });
    sec.appendChild(row(t('settingsPanel.codeFont'), t('settingsPanel.codeFontHint'), codeFont));

    ctl.steppers = [];
    STEPPERS.forEach(function (s) {
      var box = el('div', '__md_sp_stepper');
      var minus = button('__md_sp_btn', '\u2212');
      var val = el('span', '__md_sp_val');
      var plus = button('__md_sp_btn', '+');
      box.appendChild(minus);
      box.appendChild(val);
      box.appendChild(plus);
      on(minus, 'click', function () { call(s.minus); refreshSteppers(); });
      on(plus, 'click', function () { call(s.plus); refreshSteppers(); });
      ctl.steppers.push({ val: val, spec: s });
      sec.appendChild(row(t(s.key), s.hint ? t(s.hint) : null, box));
    });

    var swap = inputRow('checkbox', t('editMode.swapPanes'), t('settingsPanel.swapPanesHint'));
    ctl.swap = swap.__input;
    on(ctl.swap, 'change', function () {
      var v = ctl.swap.checked;
      if (fn('__quorelSetSwapPanes')) call('__quorelSetSwapPanes', v);
      else if (v) lsSet('mdEditSwapped', '1');
      else lsDel('mdEditSwapped');
      persist({ edit_swapped: v });
    });
    sec.appendChild(swap);

    var lb = inputRow('checkbox', t('previewMenu.singleLineBreak'), t('settingsPanel.lineBreakOffHint'));
    var lbBox = ctl.lineBreak = lb.__input;
    var lbHint = function () {
      lb.__hint.textContent = t(lbBox.checked ? 'settingsPanel.lineBreakOnHint' : 'settingsPanel.lineBreakOffHint');
    };
    getJson('/_linebreak').then(function (r) {
      lbBox.checked = !!(r && r.hard_soft_breaks === true);
      lbHint();
    }, function () { lbBox.checked = false; lbHint(); });
    on(lbBox, 'change', function () {
      var v = lbBox.checked;
      var back = function () { lbBox.checked = !v; lbBox.disabled = false; lbHint(); };
      lbBox.disabled = true;
      lbHint();
      postJson('/_linebreak', { hard_soft_breaks: v }).then(function (r) {
        if (!r || r.ok !== true) { back(); return; }
        lbBox.disabled = false;
      }, back);
    });
    sec.appendChild(lb);

    var ln = inputRow('checkbox', t('settingsPanel.codeLineno'), t('settingsPanel.codeLinenoHint'));
    ctl.codeLineno = ln.__input;
    on(ctl.codeLineno, 'change', function () { call('__mdSetCodeDefaults', ctl.codeLineno.checked, undefined); });
    sec.appendChild(ln);
    var wr = inputRow('checkbox', t('settingsPanel.codeWrap'), t('settingsPanel.codeWrapHint'));
    ctl.codeWrap = wr.__input;
    on(ctl.codeWrap, 'change', function () { call('__mdSetCodeDefaults', undefined, ctl.codeWrap.checked); });
    sec.appendChild(wr);
  }

  function refreshSteppers() {
    if (!ctl.steppers) return;
    for (var i = 0; i < ctl.steppers.length; i++) ctl.steppers[i].val.textContent = ctl.steppers[i].spec.value();
  }
  function refreshTypography() {
    if (!ctl.swap) return;
    refreshSteppers();
    ctl.swap.checked = lsGet('mdEditSwapped') === '1';
    ctl.codeLineno.checked = codeDefault('code_lineno', 'quorel-code-lineno');
    ctl.codeWrap.checked = codeDefault('code_wrap', 'quorel-code-wrap');
  }

  // ---- general ----

  var FEATURES = [
    { field: 'history_enabled', action: 'set_history', label: 'settings.historyToggle', desc: 'settings.historyToggleDesc' },
    { field: 'favorites_enabled', action: 'set_favorites', label: 'settings.favoritesToggle', desc: 'settings.favoritesToggleDesc' },
    { field: 'files_enabled', action: 'set_files', label: 'settings.filesToggle', desc: 'settings.filesToggleDesc' }
  ];

  function buildGeneral(sec) {
    ctl.lang = select([['', t('settings.followSystem')], ['zh-CN', '中文'], ['en', 'English']]);
    on(ctl.lang, 'change', function () {
      var lang = ctl.lang.value;
      fetch('/api/lang', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ lang: lang }) })
        .then(function () {
          // the page comes back in the new language with the panel open, as after the server's own reload
          try { window.sessionStorage.setItem('__md_sp_reopen', '1'); } catch (e) {}
          window.location.reload();
        }, failToast);
    });
    sec.appendChild(row(t('settings.language'), null, ctl.lang));

    ctl.features = [];
    FEATURES.forEach(function (f) {
      var r = inputRow('checkbox', t(f.label), t(f.desc));
      var box = r.__input;
      ctl.features.push({ box: box, spec: f });
      on(box, 'change', function () {
        var v = box.checked;
        box.disabled = true;
        postJson('/_settings/action', { action: f.action, enabled: v }).then(function (r) {
          box.disabled = false;
          var ok = !!r && r.ok === true;
          if (!ok) box.checked = !v;
          toast(replyText(r || {}, ok), ok);
        }, function (e) {
          box.disabled = false;
          box.checked = !v;
          failToast(e);
        });
      });
      sec.appendChild(r);
    });

    var wc = inputRow('checkbox', t('settings.wordcountToggle'), t('settings.wordcountToggleDesc'));
    ctl.wordcount = wc.__input;
    on(ctl.wordcount, 'change', function () {
      if (fn('__mdSetWordcountEnabled')) call('__mdSetWordcountEnabled', ctl.wordcount.checked);
      else ctl.wordcount.checked = !ctl.wordcount.checked;
    });
    sec.appendChild(wc);

    var manage = button('__md_sp_btn __md_sp_btn_text', t('settingsPanel.integrationManage'), '__md_sp_integration');
    on(manage, 'click', openIntegration);
    sec.appendChild(row(t('settingsPanel.integration'), t('settingsPanel.integrationHint'), manage));

    var img = el('img', '', 'st-app-icon');
    img.width = 24;
    img.height = 24;
    img.alt = '';
    ctl.icon = img;
    var pick = button('__md_sp_btn __md_sp_btn_text', t('settings.appIconChange'), '__md_app_icon_pick');
    on(pick, 'click', function () { post('pick-app-icon'); });
    var reset = button('__md_sp_btn __md_sp_btn_text', t('settings.appIconReset'), '__md_app_icon_reset');
    reset.disabled = true;
    ctl.iconReset = reset;
    on(reset, 'click', function () { post('reset-app-icon'); });
    var iconRow = row(t('settings.appIcon'), null, [img, pick, reset]);
    iconRow.id = '__md_app_icon_row';
    sec.appendChild(iconRow);
    sec.appendChild(note(t('settings.appIconHint')));
  }

  function post(msg) {
    try { window.ipc.postMessage(msg); } catch (e) {}
  }
  function refreshIcon(custom) {
    if (!ctl.icon) return;
    ctl.icon.src = '/_app_icon?t=' + Date.now();
    ctl.iconReset.disabled = !custom;
  }
  function refreshGeneral() {
    if (!ctl.lang) return;
    if (fn('__mdWordcountEnabled')) ctl.wordcount.checked = call('__mdWordcountEnabled') === true;
    getJson('/_settings/status').then(function (s) {
      if (!s || typeof s !== 'object') return;
      ctl.lang.value = typeof s.language === 'string' ? s.language : '';
      if (ctl.lang.selectedIndex < 0) ctl.lang.value = '';
      for (var i = 0; i < ctl.features.length; i++) ctl.features[i].box.checked = s[ctl.features[i].spec.field] !== false;
      refreshIcon(s.custom_app_icon === true);
    }, function () {});
  }

  window.__mdAppIconUpdated = function (ok, err) {
    if (ok) {
      getJson('/_settings/status').then(function (s) { refreshIcon(!s || s.custom_app_icon !== false); },
        function () { refreshIcon(true); });
      toast(t('settings.appIconApplied'), true);
    } else {
      toast(t('settings.appIconInvalid', { msg: err === null || err === undefined ? '' : String(err) }), false);
    }
  };

  // ---- shortcuts ----

  var rec = null; // { action, btn } while a key is being recorded
  var errTimer = 0;

  function shortcutStr(a) {
    var s = call('__mdShortcutStr', a.action);
    return typeof s === 'string' && s !== '' ? s : a.def;
  }
  function refreshCaps() {
    for (var i = 0; i < capButtons.length; i++) {
      var c = capButtons[i];
      c.btn.classList.remove('__md_sp_kbd_rec');
      fillKeys(c.btn, shortcutStr(c.spec));
    }
  }
  function showConflict() {
    ctl.scErr.classList.add('__md_sp_scerr_show');
    clearTimeout(errTimer);
    errTimer = setTimeout(function () { ctl.scErr.classList.remove('__md_sp_scerr_show'); }, 2000);
  }
  function stopRecording() {
    if (!rec) return;
    rec = null;
    refreshCaps();
  }
  function applyShortcut(spec, text) {
    var effective = text === null ? spec.def : text;
    for (var i = 0; i < SC_ACTIONS.length; i++) {
      var other = SC_ACTIONS[i];
      if (other.action !== spec.action && shortcutStr(other) === effective) {
        showConflict();
        return;
      }
    }
    var stored = null;
    try { stored = JSON.parse(lsGet(SC_KEY) || 'null'); } catch (e) { stored = null; }
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) stored = {};
    if (text === null) delete stored[spec.action];
    else stored[spec.action] = text;
    lsSet(SC_KEY, JSON.stringify(stored));
    // The settings route cannot clear a field, so a reset is written as an empty key text,
    // which the page reads as "not set".
    var patch = {};
    patch[spec.field] = text === null ? '' : text;
    persist(patch);
    call('__mdShortcutInvalidate');
    refreshCaps();
  }
  // Key texts the shortcut parser cannot read back are not taken.
  function usableKey(k) {
    return typeof k === 'string' && k.trim() !== '' && k !== '+' && k !== 'Dead' && k !== 'Unidentified' && k !== 'Process';
  }
  function onRecordKey(e) {
    if (!rec) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var k = e.key;
    if (k === 'Escape') { stopRecording(); return; }
    var spec = rec.spec;
    if (k === 'Backspace') { rec = null; applyShortcut(spec, null); refreshCaps(); return; }
    if (MODIFIER_KEYS[k] || !usableKey(k)) return;
    var text = (e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.metaKey ? 'Meta+' : '') +
      (k.length === 1 ? k.toUpperCase() : k);
    rec = null;
    applyShortcut(spec, text);
    refreshCaps();
  }
  // Before every other key handler of the page, so the pressed key does nothing else.
  on(window, 'keydown', onRecordKey, true);
  on(window, 'keyup', function (e) { if (rec) { e.preventDefault(); e.stopImmediatePropagation(); } }, true);

  function buildShortcuts(sec) {
    capButtons = [];
    SC_ACTIONS.forEach(function (a) {
      var b = el('button', '__md_sp_kbd __md_sp_kbd_btn');
      b.type = 'button';
      var cap = { btn: b, spec: a };
      capButtons.push(cap);
      on(b, 'click', function () {
        if (rec && rec.btn === b) return;
        stopRecording();
        rec = cap;
        b.classList.add('__md_sp_kbd_rec');
        while (b.firstChild) b.removeChild(b.firstChild);
        b.appendChild(txt('kbd', '', t('settingsPanel.scRecording')));
        try { b.focus(); } catch (e) {}
      });
      on(b, 'blur', function () { if (rec && rec.btn === b) stopRecording(); });
      sec.appendChild(row(menuLabel(a.label), null, b));
    });
    ctl.scErr = txt('div', '__md_sp_scerr', t('settingsPanel.scConflict'));
    sec.appendChild(ctl.scErr);
    sec.appendChild(note(t('settingsPanel.scCustomTip')));
    var refs = [
      [t('settingsPanel.scFind'), 'Ctrl+F'],
      [menuLabel('previewMenu.openFile'), 'Ctrl+O'],
      [t('zoom.fontSize'), 'Ctrl+↑ / Ctrl+↓'],
      [t('zoom.columnWidth'), 'Alt+↑ / Alt+↓'],
      [t('settingsPanel.scZoomWheel'), 'Ctrl+' + t('page.wheel')],
      [t('settingsPanel.scWidthWheel'), 'Alt+' + t('page.wheel')],
      [t('settingsPanel.scEsc'), 'Esc']
    ];
    refs.forEach(function (r) {
      var box = el('span', '__md_sp_kbd');
      fillKeys(box, r[1]);
      sec.appendChild(row(r[0], null, box));
    });
    sec.appendChild(note(t('settingsPanel.shortcutsNote')));
  }

  // ---- integration dialog ----

  var itg = null;

  function buildIntegration() {
    var m = el('div', '__md_itg_modal', '__md_integration_modal');
    var overlay = el('div', '__md_itg_overlay', '__md_itg_overlay');
    var card = el('div', '__md_itg_card', '__md_itg_card');
    var head = el('div', '__md_itg_head');
    head.appendChild(txt('span', '', t('settingsPanel.integration')));
    var close = button('__md_settings_close', '\u2715');
    close.title = t('settingsPanel.close');
    head.appendChild(close);
    card.appendChild(head);

    function badge(id) {
      var b = el('span', '__md_itg_badge', id);
      b.appendChild(el('span', '__md_itg_dot'));
      var label = txt('span', '', t('settings.detecting'));
      b.appendChild(label);
      b.__label = label;
      return b;
    }
    function group(title, desc, badgeEl, buttons) {
      var g = el('div', '__md_itg_group');
      var r = el('div', '__md_itg_row');
      r.appendChild(txt('span', '__md_itg_label', title));
      r.appendChild(badgeEl);
      g.appendChild(r);
      g.appendChild(txt('div', '__md_itg_desc', desc));
      var acts = el('div', '__md_itg_actions');
      for (var i = 0; i < buttons.length; i++) acts.appendChild(buttons[i]);
      g.appendChild(acts);
      return g;
    }
    var d = { modal: m };
    d.ctxBadge = badge('__md_itg_badge_ctx');
    d.install = button('__md_itg_btn __md_itg_primary', t('settings.addCtxMenu'), '__md_itg_btn_ctx_install');
    d.uninstall = button('__md_itg_btn', t('settings.removeCtxMenu'), '__md_itg_btn_ctx_uninstall');
    d.defBadge = badge('__md_itg_badge_default');
    d.setDefault = button('__md_itg_btn __md_itg_primary', t('settings.setDefault'), '__md_itg_btn_default');
    card.appendChild(group(t('settings.ctxMenu'), t('settings.ctxMenuDesc'), d.ctxBadge, [d.install, d.uninstall]));
    card.appendChild(group(t('settings.defaultAssoc'), t('settings.defaultAssocDesc'), d.defBadge, [d.setDefault]));
    m.appendChild(overlay);
    m.appendChild(card);
    document.body.appendChild(m);

    function hide() { m.style.display = 'none'; }
    on(overlay, 'click', hide);
    on(close, 'click', hide);
    [[d.install, 'install_ctx'], [d.uninstall, 'uninstall_ctx'], [d.setDefault, 'set_default']].forEach(function (p) {
      on(p[0], 'click', function () {
        p[0].disabled = true;
        postJson('/_settings/action', { action: p[1] }).then(function (r) {
          var ok = !!r && r.ok === true;
          toast(replyText(r || {}, ok), ok);
          refreshIntegration();
        }, function (e) {
          failToast(e);
          refreshIntegration();
        });
      });
    });
    return d;
  }
  function setBadge(b, ok, text) {
    b.classList.toggle('__md_itg_ok', ok);
    b.classList.toggle('__md_itg_muted', !ok);
    b.__label.textContent = text;
  }
  function refreshIntegration() {
    getJson('/_settings/status').then(function (s) {
      if (!s || typeof s !== 'object') return;
      var installed = s.ctx_installed === true, isDefault = s.is_default === true;
      setBadge(itg.ctxBadge, installed, t(installed ? 'settings.installed' : 'settings.notInstalled'));
      setBadge(itg.defBadge, isDefault, t(isDefault ? 'settings.isSet' : 'settings.notSet'));
      itg.install.disabled = installed;
      itg.uninstall.disabled = !installed;
      itg.setDefault.disabled = isDefault;
    }, function () {
      itg.install.disabled = false;
      itg.uninstall.disabled = false;
      itg.setDefault.disabled = false;
    });
  }
  function openIntegration() {
    if (!itg) itg = buildIntegration();
    itg.modal.style.display = 'flex';
    refreshIntegration();
  }

  // ---- panel ----

  function sectionTop(sec) {
    return sec.getBoundingClientRect().top - content.getBoundingClientRect().top + content.scrollTop;
  }
  function setActiveNav(i) {
    for (var k = 0; k < navButtons.length; k++) navButtons[k].classList.toggle('__md_settings_nav_active', k === i);
  }
  function stopAnim() {
    if (anim) cancelAnimationFrame(anim);
    anim = 0;
    navScroll = null;
  }
  function scrollToSection(id) {
    var i = -1;
    for (var k = 0; k < SECTIONS.length; k++) if (SECTIONS[k].id === id) i = k;
    if (i < 0) return;
    setActiveNav(i);
    stopAnim();
    var maxTop = Math.max(0, content.scrollHeight - content.clientHeight);
    var target = Math.min(maxTop, Math.max(0, sectionTop(sectionEls[i]) - NAV_PAD));
    var from = content.scrollTop;
    var dist = Math.abs(target - from);
    if (dist < 2) { content.scrollTop = target; return; }
    var dur = Math.min(400, 150 + dist * 0.25);
    var start = performance.now();
    navScroll = { target: target, done: false, set: from };
    var step = function (now) {
      var p = Math.min(1, Math.max(0, (now - start) / dur));
      var eased = 1 - Math.pow(1 - p, 3);
      content.scrollTop = from + (target - from) * eased;
      if (navScroll) navScroll.set = content.scrollTop;
      anim = p < 1 ? requestAnimationFrame(step) : 0;
      if (!anim && navScroll) navScroll.done = true;
    };
    anim = requestAnimationFrame(step);
  }
  function onContentScroll() {
    if (navScroll) {
      // a scroll the animation did not make (the bar dragged, a key) ends it: the reader takes over
      if (Math.abs(content.scrollTop - navScroll.set) > 1) stopAnim();
      // else the highlight stays on the chosen section until the scroll has ended, however slow
      // its frames: the last pixels before the target would still name the section above
      else if (!navScroll.done) return;
      navScroll = null;
    }
    var line = content.scrollTop + NAV_PAD;
    var cur = 0;
    // (one pixel of slack: scroll offsets are whole pixels, section tops need not be)
    for (var i = 0; i < sectionEls.length; i++) if (sectionTop(sectionEls[i]) <= line + 1) cur = i;
    if (content.scrollHeight > content.clientHeight && content.scrollTop + content.clientHeight >= content.scrollHeight - 2) {
      cur = sectionEls.length - 1;
    }
    setActiveNav(cur);
  }
  function applyDrag() {
    panel.style.transform = dx || dy ? 'translate(' + dx + 'px, ' + dy + 'px)' : '';
  }

  function build() {
    modal = el('div', '__md_settings_modal', '__md_settings_modal');
    var overlay = el('div', '', '__md_settings_overlay');
    panel = el('div', '', '__md_settings_panel');
    var head = el('div', '', '__md_settings_head');
    head.appendChild(txt('span', '', t('settingsPanel.title')));
    var close = button('__md_settings_close', '\u2715');
    close.title = t('settingsPanel.close');
    head.appendChild(close);
    var body = el('div', '', '__md_settings_body');
    var nav = el('div', '', '__md_settings_nav');
    content = el('div', '', '__md_settings_content');
    body.appendChild(nav);
    body.appendChild(content);
    panel.appendChild(head);
    panel.appendChild(body);
    modal.appendChild(overlay);
    modal.appendChild(panel);

    var builders = [buildAppearance, buildTypography, buildGeneral, buildShortcuts];
    navButtons = [];
    sectionEls = [];
    SECTIONS.forEach(function (s, i) {
      var b = button('__md_settings_nav_item', t(s.title));
      on(b, 'click', function () { scrollToSection(s.id); });
      nav.appendChild(b);
      navButtons.push(b);
      var sec = el('div', '__md_sp_section', s.id);
      sec.appendChild(txt('div', '__md_sp_section_title', t(s.title)));
      builders[i](sec);
      content.appendChild(sec);
      sectionEls.push(sec);
    });
    var fb = button('__md_settings_nav_item', t('feedback.title'), '__md_sp_nav_feedback');
    on(fb, 'click', function () { call('__mdShowFeedback'); });
    nav.appendChild(fb);

    on(overlay, 'click', closePanel);
    on(close, 'click', closePanel);
    on(content, 'scroll', onContentScroll);
    on(content, 'wheel', function (e) {
      if (e.ctrlKey || e.altKey) return;
      e.preventDefault();
      e.stopPropagation();
      var k = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? content.clientHeight : 1;
      content.scrollTop += e.deltaY * k;
    }, { passive: false });

    var drag = null;
    on(head, 'mousedown', function (e) {
      if (e.button !== 0 || close.contains(e.target)) return;
      var r = panel.getBoundingClientRect();
      drag = { x: e.clientX, y: e.clientY, dx: dx, dy: dy, left: r.left - dx, top: r.top - dy, width: r.width };
      e.preventDefault();
    });
    on(document, 'mousemove', function (e) {
      if (!drag) return;
      var W = window.innerWidth, H = window.innerHeight;
      var nx = drag.dx + e.clientX - drag.x, ny = drag.dy + e.clientY - drag.y;
      nx = Math.max(80 - drag.width - drag.left, Math.min(W - 80 - drag.left, nx));
      ny = Math.max(-drag.top, Math.min(H - 40 - drag.top, ny));
      dx = nx;
      dy = ny;
      applyDrag();
    });
    on(document, 'mouseup', function () { drag = null; });

    document.body.appendChild(modal);
  }

  function refreshAll() {
    refreshAppearance();
    refreshTypography();
    refreshGeneral();
    refreshCaps();
  }

  function openPanel(sectionId) {
    if (!modal) build();
    if (openFlag) {
      if (sectionId) scrollToSection(sectionId);
      return;
    }
    openFlag = true;
    modal.classList.add('__md_settings_show');
    stopAnim();
    content.scrollTop = 0;
    dx = 0;
    dy = 0;
    applyDrag();
    setActiveNav(0);
    refreshAll();
    if (!themeObserver && typeof MutationObserver === 'function') {
      themeObserver = new MutationObserver(function () { if (openFlag) refreshAppearance(); });
      themeObserver.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    }
    if (sectionId) scrollToSection(sectionId);
  }
  function closePanel() {
    openFlag = false;
    stopAnim();
    stopRecording();
    if (modal) modal.classList.remove('__md_settings_show');
  }

  window.__mdOpenSettingsPanel = function (sectionId) { openPanel(typeof sectionId === 'string' ? sectionId : null); };
  window.__mdCloseSettingsPanel = closePanel;
  window.__mdSettingsPanelOpen = function () { return openFlag; };

  // Reopen after a full reload that happened while the panel was open; once the page's other
  // modules have run, since the panel reads their state.
  var reopen = false;
  try {
    if (window.sessionStorage.getItem('__md_sp_reopen') === '1') {
      window.sessionStorage.removeItem('__md_sp_reopen');
      reopen = true;
    }
  } catch (e) {}
  if (reopen) {
    if (document.readyState === 'loading') on(document, 'DOMContentLoaded', function () { openPanel(null); });
    else setTimeout(function () { openPanel(null); }, 0);
  }
})();
</script>
