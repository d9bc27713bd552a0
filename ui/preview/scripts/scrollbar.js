
<script>
/* scrollbar.js: scrollbar */
// Scroll bar thumbs show only while something scrolls or the pointer rests on the
// outline panel, then fade out. Under the custom title bar the window gets a scroll
// bar of its own that starts below the bar. While the user types nothing here
// touches the page: a change between two keystrokes would split the editor's undo.
(function () {
  var HIDE_DELAY = 2000;
  var FADE_MS = 600;
  var FADE_STEPS = 8;
  var TYPING_GUARD = 1200;
  var TYPING_POLL = 250;
  var MIN_THUMB = 24;

  var FULL_RULE = '::-webkit-scrollbar-thumb { background: var(--md-scrollbar-thumb); }';

  var dyn = null;
  var shown = false;
  var fadeTimer = null;
  var fadeStep = 0;
  var fadeColour = null;
  var overToc = false;
  var hideTimer = null;
  var wish = null;          // 'show' or 'hide', waiting for a pause in typing
  var lastInput = -Infinity;
  var pollTimer = null;

  function now() { return Date.now(); }
  function typing() { return now() - lastInput < TYPING_GUARD; }

  function styleEl(id) {
    var el = document.getElementById(id);
    if (el) return el;
    el = document.createElement('style');
    el.id = id;
    (document.head || document.documentElement).appendChild(el);
    return el;
  }

  function setRule(text) {
    if (!dyn) dyn = styleEl('__md_sb_dyn');
    if (dyn.textContent !== text) dyn.textContent = text;
  }

  // The browser keeps an element's scroll bar as it was drawn; a brief overflow
  // switch makes it draw the outline's bar again.
  function redrawToc() {
    var inner = document.getElementById('__md_toc_inner');
    if (!inner || inner.scrollHeight <= inner.clientHeight) return;
    var prev = inner.style.overflowY;
    inner.style.overflowY = 'hidden';
    void inner.offsetHeight;
    inner.style.overflowY = prev;
  }

  function stopFade() {
    if (fadeTimer) { clearTimeout(fadeTimer); fadeTimer = null; }
  }

  function applyShow() {
    if (shown && !fadeTimer) return;
    stopFade();
    setRule(FULL_RULE);
    shown = true;
    redrawToc();
  }

  function hideNow() {
    stopFade();
    setRule('');
    shown = false;
    redrawToc();
  }

  // r, g, b and alpha of --md-scrollbar-thumb, or null.
  function thumbColour() {
    var v = '';
    try { v = window.getComputedStyle(document.documentElement).getPropertyValue('--md-scrollbar-thumb'); } catch (e) {}
    var m = /^\s*rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)\s*$/.exec(v || '');
    if (!m) return null;
    return { r: m[1], g: m[2], b: m[3], a: m[4] === undefined ? 1 : parseFloat(m[4]) };
  }

  function fadeTick() {
    fadeTimer = null;
    if (typing()) { fadeTimer = setTimeout(fadeTick, FADE_MS / FADE_STEPS); return; }
    fadeStep++;
    if (fadeStep >= FADE_STEPS) {
      setRule('');
      shown = false;
      redrawToc();
      return;
    }
    var c = fadeColour;
    var alpha = (c.a * (FADE_STEPS - fadeStep) / FADE_STEPS).toFixed(3);
    setRule('::-webkit-scrollbar-thumb { background: rgba(' + c.r + ', ' + c.g + ', ' + c.b + ', ' + alpha + '); }');
    redrawToc();
    fadeTimer = setTimeout(fadeTick, FADE_MS / FADE_STEPS);
  }

  function applyHide() {
    if (!shown || fadeTimer) return;
    fadeColour = thumbColour();
    if (!fadeColour) { hideNow(); return; }
    fadeStep = 0;
    fadeTick();
  }

  function startPoll() {
    if (pollTimer) return;
    pollTimer = setInterval(function () {
      if (typing()) return;
      clearInterval(pollTimer);
      pollTimer = null;
      var w = wish;
      wish = null;
      if (w === 'show') applyShow();
      else if (w === 'hide') applyHide();
      vsbCatchUp();
    }, TYPING_POLL);
  }

  function show() {
    if (typing()) { wish = 'show'; startPoll(); return; }
    wish = null;
    applyShow();
  }
  function hide() {
    if (typing()) { wish = 'hide'; startPoll(); return; }
    wish = null;
    applyHide();
  }

  function armHide() {
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = setTimeout(function () {
      hideTimer = null;
      if (!overToc) hide();
    }, HIDE_DELAY);
  }

  function inToc(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    try { return !!(el && el.closest && el.closest('#__md_toc_panel')); } catch (e) { return false; }
  }

  dyn = styleEl('__md_sb_dyn');

  document.addEventListener('input', function () { lastInput = now(); }, true);

  window.addEventListener('scroll', function () {
    show();
    armHide();
  }, { capture: true, passive: true });

  document.addEventListener('mouseover', function (e) {
    if (overToc || !inToc(e.target)) return;
    overToc = true;
    if (hideTimer) { clearTimeout(hideTimer); hideTimer = null; }
    show();
  }, true);
  document.addEventListener('mouseout', function (e) {
    if (!overToc || inToc(e.relatedTarget)) return;
    overToc = false;
    armHide();
  }, true);

  // ---- the window's own scroll bar below the title bar ----

  var vsb = null, thumb = null;
  var vsbHideTimer = null;
  var vsbDirty = false, vsbWantOn = false;
  var drag = null;

  function inFrame() {
    try { return window.top !== window; } catch (e) { return true; }
  }

  function titlebarSet() {
    var v = '';
    try { v = document.documentElement.style.getPropertyValue('--md-titlebar-h'); } catch (e) {}
    v = String(v || '').trim();
    return v !== '' && v !== '0px';
  }

  function scrollRange() {
    var root = document.documentElement;
    return Math.max(0, root.scrollHeight - window.innerHeight);
  }

  function geometry() {
    if (!vsb) return null;
    var track = vsb.clientHeight;
    var docH = document.documentElement.scrollHeight;
    var winH = window.innerHeight;
    if (!track || docH <= winH + 1) return null;
    var size = Math.max(MIN_THUMB, Math.round(track * winH / docH));
    if (size >= track) return null;
    return { track: track, size: size, range: docH - winH };
  }

  function layout() {
    var g = geometry();
    if (!g) {
      if (vsb.style.visibility !== 'hidden') vsb.style.visibility = 'hidden';
      return;
    }
    if (vsb.style.visibility) vsb.style.visibility = '';
    var ratio = Math.min(1, Math.max(0, (window.scrollY || 0) / g.range));
    var h = g.size + 'px';
    if (thumb.style.height !== h) thumb.style.height = h;
    var tr = 'translateY(' + Math.round(ratio * (g.track - g.size)) + 'px)';
    if (thumb.style.transform !== tr) thumb.style.transform = tr;
  }

  function setOn(on) {
    if (thumb.classList.contains('__md_vsb_on') !== on) thumb.classList.toggle('__md_vsb_on', on);
  }

  function vsbCatchUp() {
    if (!vsb || !vsbDirty) return;
    vsbDirty = false;
    layout();
    setOn(vsbWantOn || !!drag);
  }

  // Updates the geometry and, when on is given, the thumb's visibility; waits while typing.
  function vsbUpdate(on) {
    if (!vsb) return;
    if (on !== undefined) vsbWantOn = on;
    if (typing()) { vsbDirty = true; startPoll(); return; }
    vsbDirty = true;
    vsbCatchUp();
  }

  function vsbArmHide() {
    if (vsbHideTimer) clearTimeout(vsbHideTimer);
    vsbHideTimer = setTimeout(function () {
      vsbHideTimer = null;
      if (!drag) vsbUpdate(false);
    }, HIDE_DELAY);
  }

  function buildVsb() {
    if (vsb || !document.body) return;
    styleEl('__md_vsb_style').textContent =
      'html::-webkit-scrollbar, body::-webkit-scrollbar { width: 0; height: 0; }\n' +
      '#__md_vsb { position: fixed; top: var(--md-titlebar-h, 0px); right: 0; bottom: 0; width: 7px;' +
      ' z-index: 999996; pointer-events: none; }\n' +
      '#__md_vsb_thumb { position: absolute; top: 0; left: 0; width: 7px; height: 0; border-radius: 4px;' +
      ' background: var(--md-scrollbar-thumb); opacity: 0; transition: opacity 0.6s; pointer-events: auto; }\n' +
      '#__md_vsb_thumb.__md_vsb_on { opacity: 1; }\n' +
      '#__md_vsb_thumb:hover { background: var(--md-scrollbar-thumb-hover); opacity: 1; }\n' +
      '@media print { #__md_vsb { display: none !important; } }\n';
    vsb = document.createElement('div');
    vsb.id = '__md_vsb';
    thumb = document.createElement('div');
    thumb.id = '__md_vsb_thumb';
    vsb.appendChild(thumb);
    document.body.appendChild(vsb);

    thumb.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var g = geometry();
      if (!g) return;
      e.preventDefault();
      drag = { id: e.pointerId, y: e.clientY, top: window.scrollY || 0, per: g.range / (g.track - g.size) };
      try { thumb.setPointerCapture(e.pointerId); } catch (err) {}
      if (vsbHideTimer) { clearTimeout(vsbHideTimer); vsbHideTimer = null; }
      vsbUpdate(true);
    });
    thumb.addEventListener('pointermove', function (e) {
      if (!drag || e.pointerId !== drag.id) return;
      window.scrollTo(window.scrollX || 0, drag.top + (e.clientY - drag.y) * drag.per);
    });
    function release(e) {
      if (!drag || e.pointerId !== drag.id) return;
      drag = null;
      try { thumb.releasePointerCapture(e.pointerId); } catch (err) {}
      vsbArmHide();
    }
    thumb.addEventListener('pointerup', release);
    thumb.addEventListener('pointercancel', release);
    thumb.addEventListener('lostpointercapture', release);

    window.addEventListener('scroll', function () {
      vsbUpdate(true);
      vsbArmHide();
    }, { passive: true });
    window.addEventListener('resize', function () { vsbUpdate(); });
    window.addEventListener('load', function () { vsbUpdate(); });
    if (typeof window.ResizeObserver === 'function') {
      try { new ResizeObserver(function () { vsbUpdate(); }).observe(document.body); } catch (e) {}
    }
    vsbUpdate(false);
  }

  if (!inFrame() && !window.__mdExportStatic && String(window.location.search || '').indexOf('edit-preview=1') === -1) {
    if (titlebarSet()) {
      buildVsb();
    } else if (typeof window.MutationObserver === 'function') {
      // the title bar may come later
      var watch = new MutationObserver(function () {
        if (!titlebarSet()) return;
        watch.disconnect();
        buildVsb();
      });
      watch.observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
    }
  }
})();
</script>
