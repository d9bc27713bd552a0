
<script>
/* zoom.js: zoom, column width, outline gap and shortcut keys */
(function () {
  var BASE_FS = 16, BASE_MW = 900, STEP = 0.1;
  var FS_MIN = 0.2, FS_MAX = 4.0, MW_MIN = 0.4, MW_MAX_FLOOR = 3.0;
  var GAP_STEP = 40, GAP_MIN_DIST = 20;
  var TFS_STEP = 0.1, TFS_MIN = 0.7, TFS_MAX = 2.0;
  var ADAPT_RATIO = 0.65, ADAPT_MIN = 900, ADAPT_MAX = 1400;
  var RESIZE_MS = 150, INDICATOR_MS = 1200;
  var K_FS = '__md_zoom_fs', K_MW = '__md_zoom_mw', K_USER = '__md_zoom_mw_user', K_OLD = '__md_zoom';
  var K_GAP = '__md_toc_gap', K_TFS = '__md_toc_fs', K_SHORTCUTS = 'quorel-shortcuts';

  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var root = document.documentElement;

  function sget(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function sset(k, v) { try { window.localStorage.setItem(k, v); } catch (e) {} }
  function sdel(k) { try { window.localStorage.removeItem(k); } catch (e) {} }
  function persist(patch) {
    if (typeof window.__mdUiPersist !== 'function') return;
    try { window.__mdUiPersist(patch); } catch (e) {}
  }
  // Number of a stored text; NaN for a missing, empty or unreadable one.
  function num(text) {
    if (text === null || text === undefined || String(text).trim() === '') return NaN;
    var n = Number(text);
    return isFinite(n) ? n : NaN;
  }
  // Keeps repeated steps of 0.1 from drifting (1.2000000000000002).
  function tidy(x) { return Math.round(x * 10000) / 10000; }
  function clamp(x, lo, hi) { return Math.min(hi, Math.max(lo, x)); }
  function winWidth() { return window.innerWidth || root.clientWidth || 0; }

  // ---- font factor and column width ----

  var f = num(sget(K_FS));
  var w = num(sget(K_MW));
  var userWidth = sget(K_USER) === '1';
  var old = sget(K_OLD);
  if (old !== null) {
    var oldFactor = num(old);
    if (!(f > 0) && oldFactor > 0) {
      f = oldFactor;
      w = 1 / oldFactor;
      userWidth = true;
      sset(K_USER, '1');
    }
    sdel(K_OLD);
  }
  if (!(f > 0)) f = 1.0;
  if (userWidth && !(w > 0)) { userWidth = false; sdel(K_USER); }

  function widthMax() { return Math.max(MW_MAX_FLOOR, winWidth() / BASE_MW + 0.1); }
  function adaptiveWidth() { return clamp(ADAPT_RATIO * winWidth(), ADAPT_MIN, ADAPT_MAX) / BASE_MW; }
  if (!userWidth) w = adaptiveWidth();

  function applyZoom() {
    root.style.setProperty('--md-fs', tidy(BASE_FS * f) + 'px');
    root.style.setProperty('--md-mw', Math.round(BASE_MW * w) + 'px');
    var prevF = sget(K_FS), prevW = sget(K_MW);
    sset(K_FS, String(f));
    sset(K_MW, userWidth ? String(w) : 'auto');
    // a first-time default is no change, so a page load never writes
    var fsChanged = prevF === null ? f !== 1 : num(prevF) !== f;
    var mwChanged = userWidth && num(prevW) !== w;
    if (fsChanged || mwChanged) {
      var patch = { zoom_fs: f };
      if (userWidth) patch.zoom_mw = w;
      persist(patch);
    }
  }

  // ---- gap between the outline and the article ----

  var appliedGap = 0;

  function tocRight() {
    var panel = document.getElementById('__md_toc_panel');
    if (!panel) return 0;
    try {
      var cs = window.getComputedStyle(panel);
      if (cs.display === 'none' || cs.visibility === 'hidden') return 0;
    } catch (e) { return 0; }
    var r = panel.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || r.right <= 0 || r.left >= winWidth()) return 0;
    return r.right;
  }
  function articleLeft() {
    var b = document.body;
    if (!b) return 0;
    var pad = 0;
    try { pad = parseFloat(window.getComputedStyle(b).paddingLeft) || 0; } catch (e) {}
    return b.getBoundingClientRect().left + pad;
  }
  // Clamps a gap against the layout, which holds the gap applied now.
  function clampGap(x) {
    var b = document.body;
    if (!b) return x;
    var right = b.getBoundingClientRect().right;
    var viewRight = root.clientWidth || winWidth();
    var max = appliedGap + (viewRight - right);
    var min = appliedGap - Math.max(0, articleLeft() - tocRight() - GAP_MIN_DIST);
    x = Math.min(x, max);
    x = Math.max(x, min);
    return x;
  }
  function visibleGap() { return Math.max(0, Math.round(articleLeft() - tocRight())); }
  function setGapProperty(x) {
    appliedGap = Math.round(x) || 0;
    root.style.setProperty('--md-toc-gap', appliedGap + 'px');
  }
  function applyGap(x) {
    setGapProperty(x);
    var prev = sget(K_GAP), text = String(appliedGap);
    sset(K_GAP, text);
    if (prev !== text && !(prev === null && text === '0')) persist({ toc_gap: appliedGap });
  }

  // ---- outline font scale ----

  var tf = num(sget(K_TFS));
  if (!(tf > 0)) tf = 1.0;
  function applyTocFs() {
    root.style.setProperty('--md-toc-fs-scale', String(tf));
    var prev = sget(K_TFS), text = String(tf);
    sset(K_TFS, text);
    if (prev !== text && !(prev === null && text === '1')) persist({ toc_fs: tf });
  }

  // ---- indicator ----

  var indicator = null, indicatorTimer = 0;
  function indicate(label, value) {
    var body = document.body;
    if (!body) return;
    if (!indicator || !indicator.isConnected) {
      indicator = document.getElementById('__md_zoom_ind');
      if (!indicator) {
        indicator = document.createElement('div');
        indicator.id = '__md_zoom_ind';
        body.appendChild(indicator);
      }
    }
    indicator.textContent = label + ' ' + value;
    indicator.classList.add('__md_zoom_ind_show');
    clearTimeout(indicatorTimer);
    indicatorTimer = setTimeout(function () { indicator.classList.remove('__md_zoom_ind_show'); }, INDICATOR_MS);
  }

  // ---- operations ----

  function setFontFactor(x) {
    f = tidy(clamp(x, FS_MIN, FS_MAX));
    applyZoom();
    indicate(t('zoom.fontSize'), Math.round(f * 100) + '%');
  }
  function setWidthFactor(x) {
    w = tidy(clamp(x, MW_MIN, widthMax()));
    userWidth = true;
    sset(K_USER, '1');
    applyZoom();
    indicate(t('zoom.columnWidth'), Math.round(BASE_MW * w) + 'px');
  }
  function resetWidth() {
    userWidth = false;
    sdel(K_USER);
    w = adaptiveWidth();
    applyZoom();
    indicate(t('zoom.columnWidth'), Math.round(BASE_MW * w) + 'px');
  }
  function stepGap(delta) {
    applyGap(clampGap(appliedGap + delta));
    indicate(t('zoom.tocGap'), visibleGap() + 'px');
  }
  function setTocFs(x) {
    tf = tidy(clamp(x, TFS_MIN, TFS_MAX));
    applyTocFs();
    indicate(t('zoom.tocFontSize'), Math.round(tf * 100) + '%');
  }

  window.__mdZoomIn = function () { setFontFactor(f + STEP); };
  window.__mdZoomOut = function () { setFontFactor(f - STEP); };
  window.__mdResetZoom = function () { setFontFactor(1.0); };
  window.__mdWidthIn = function () { setWidthFactor(w + STEP); };
  window.__mdWidthOut = function () { setWidthFactor(w - STEP); };
  window.__mdResetWidth = resetWidth;
  window.__mdTocGapIn = function () { stepGap(GAP_STEP); };
  window.__mdTocGapOut = function () { stepGap(-GAP_STEP); };
  window.__mdTocGapVisible = visibleGap;
  window.__mdTocFsIn = function () { setTocFs(tf + TFS_STEP); };
  window.__mdTocFsOut = function () { setTocFs(tf - TFS_STEP); };
  window.__mdTocFsReset = function () { setTocFs(1.0); };
  window.__mdTocFsPct = function () { return Math.round(tf * 100); };

  // ---- start-up ----

  applyZoom();
  var storedGap = num(sget(K_GAP));
  setGapProperty(isFinite(storedGap) ? storedGap : 0);
  // a load fits the stored gap to the window (and the outline's room) and writes
  // nothing back: the stored gap stays the reader's choice
  setGapProperty(clampGap(appliedGap));
  applyTocFs();

  // ---- wheel, keys, resize ----

  function inGapZone(x) { return x >= tocRight() && x < articleLeft(); }

  window.addEventListener('wheel', function (e) {
    if (e.defaultPrevented || !e.deltaY) return;
    var up = e.deltaY < 0;
    if (e.ctrlKey && !e.altKey) {
      e.preventDefault();
      setFontFactor(f + (up ? STEP : -STEP));
    } else if (e.altKey && !e.ctrlKey) {
      e.preventDefault();
      if (inGapZone(e.clientX)) stepGap(up ? GAP_STEP : -GAP_STEP);
      else setWidthFactor(w + (up ? STEP : -STEP));
    }
  }, { passive: false });

  document.addEventListener('keydown', function (e) {
    if (e.defaultPrevented || e.isComposing) return;
    var k = e.key;
    var zero = k === '0' || e.code === 'Digit0' || e.code === 'Numpad0';
    if (e.ctrlKey && !e.altKey) {
      if (zero) { e.preventDefault(); setFontFactor(1.0); }
      else if (k === 'ArrowUp') { e.preventDefault(); setFontFactor(f + STEP); }
      else if (k === 'ArrowDown') { e.preventDefault(); setFontFactor(f - STEP); }
    } else if (e.altKey && !e.ctrlKey) {
      if (zero) { e.preventDefault(); resetWidth(); }
      else if (k === 'ArrowUp') { e.preventDefault(); setWidthFactor(w + STEP); }
      else if (k === 'ArrowDown') { e.preventDefault(); setWidthFactor(w - STEP); }
    }
  });

  var resizeTimer = 0;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      if (!userWidth) {
        var a = adaptiveWidth();
        if (Math.abs(a - w) > 0.001) { w = a; applyZoom(); }
      }
      var g = Math.round(clampGap(appliedGap)) || 0;
      if (g !== appliedGap) applyGap(g);
    }, RESIZE_MS);
  });

  // ---- user-definable editing keys ----

  var DEFAULT_KEYS = { live: 'F2', dual: 'F3', external: 'F4' };
  var SETTING_FIELDS = { live: 'shortcut_live_edit', dual: 'shortcut_dual_edit', external: 'shortcut_external_edit' };
  var parsedKeys = {};
  // The settings file speaks first at load; once the settings panel has changed a key in
  // this page, the stored keys are the current ones (the page's settings object is not updated).
  var settingsFirst = true;

  function parseShortcut(text) {
    if (typeof text !== 'string') return null;
    var sc = { ctrl: false, alt: false, shift: false, meta: false, key: '' };
    var parts = text.split('+');
    for (var i = 0; i < parts.length; i++) {
      var p = parts[i].trim();
      if (!p) continue;
      var l = p.toLowerCase();
      if (l === 'ctrl' || l === 'control') sc.ctrl = true;
      else if (l === 'alt') sc.alt = true;
      else if (l === 'shift') sc.shift = true;
      else if (l === 'meta' || l === 'cmd' || l === 'win') sc.meta = true;
      else if (sc.key) return null;
      else sc.key = p.length === 1 ? p.toUpperCase() : p;
    }
    return sc.key ? sc : null;
  }
  function shortcutText(action) {
    if (settingsFirst) {
      var s = window.__mdUiSettings;
      var v = s && typeof s === 'object' ? s[SETTING_FIELDS[action]] : null;
      if (typeof v === 'string' && v !== '') return v;
    }
    try {
      var stored = JSON.parse(sget(K_SHORTCUTS) || 'null');
      if (stored && typeof stored === 'object' && typeof stored[action] === 'string') return stored[action];
    } catch (e) {}
    return null;
  }
  function shortcutFor(action) {
    if (!Object.prototype.hasOwnProperty.call(DEFAULT_KEYS, action)) return null;
    if (!parsedKeys[action]) {
      parsedKeys[action] = parseShortcut(shortcutText(action)) || parseShortcut(DEFAULT_KEYS[action]);
    }
    return parsedKeys[action];
  }

  window.__mdMatchShortcut = function (e, action) {
    var sc = shortcutFor(action);
    if (!sc || !e) return false;
    if (!!e.ctrlKey !== sc.ctrl || !!e.altKey !== sc.alt || !!e.shiftKey !== sc.shift || !!e.metaKey !== sc.meta) return false;
    var k = e.key;
    if (typeof k !== 'string') return false;
    if (k.length === 1) k = k.toUpperCase();
    return k === sc.key;
  };
  window.__mdShortcutStr = function (action) {
    var sc = shortcutFor(action);
    if (!sc) return '';
    return (sc.ctrl ? 'Ctrl+' : '') + (sc.alt ? 'Alt+' : '') + (sc.shift ? 'Shift+' : '') + (sc.meta ? 'Meta+' : '') + sc.key;
  };
  window.__mdShortcutInvalidate = function () {
    parsedKeys = {};
    settingsFirst = false;
  };
})();
</script>
