
<script>
/* live-reload.js: follows the server's events and reports clicks and selections */
(function () {
  var RELOAD_COOLDOWN = 500;
  var RECONNECT_GRACE = 2000;
  var RETRY_DELAY = 500;
  var SCROLL_GUARD = 600;
  var SEL_MAX_TEXT = 4000;
  var SEL_DEBOUNCE = 150;
  var KEEP_IDS = {
    'about-modal': 1, 'feedback-modal': 1, 'font-modal': 1, 'color-scheme-modal': 1, 'editor-modal': 1,
    'md-edit-download-modal': 1, 'md-edit-left': 1, 'md-edit-splitter': 1, 'md-edit-right': 1
  };

  var lastReload = 0;
  var reloadTimer = null;
  // The event count this page was served at: its first stream starts there.
  var servedAt = typeof window.__mdEventSeq === 'number' ? window.__mdEventSeq : null;
  var source = null;
  var downSince = 0;
  var retryTimer = null;
  var graceTimer = null;
  var lineMap = null;
  var lastScroll = null;
  var press = null;
  var selTimer = null;

  function fn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  function isTop() { return window.top === window; }
  function editModeOn() { return !!window.__quorelEditModeActive; }
  // the editor is open or loading: it, not a reload, follows the file
  function editModeOwnsPage() { return editModeOn() || call('__quorelEditModeEntering', []) === true; }
  function liveEditOn() { return !!window.__quorelLiveEditActive; }
  function parentInEditMode() {
    if (isTop()) return false;
    try { return !!window.parent.__quorelEditModeActive; } catch (e) { return false; }
  }
  function call(name, args) {
    var f = fn(name);
    if (!f) return undefined;
    try { return f.apply(window, args || []); } catch (e) { return undefined; }
  }

  // Editors that hold text not yet written: such a page is never reloaded behind their back.
  function hasUnsavedText() {
    try {
      var m = window.__mdLiveEdit;
      if (m && (m.dirty || m.editing)) return true;
    } catch (e) {}
    try {
      var d = window.__quorelEditModeDirty;
      if (typeof d === 'function' ? d() : d) return true;
    } catch (e) {}
    return false;
  }

  function reloadNow() {
    try {
      var open = fn('__mdSettingsPanelOpen');
      if (open && open()) window.sessionStorage.setItem('__md_sp_reopen', '1');
    } catch (e) {}
    window.location.reload();
  }
  // A reload within the cooldown of the last one is put off to its end (one
  // for a burst), never dropped.
  function safeReload() {
    var now = Date.now();
    var wait = lastReload + RELOAD_COOLDOWN - now;
    if (wait > 0) {
      if (!reloadTimer) reloadTimer = setTimeout(function () { reloadTimer = null; safeReload(); }, wait);
      return;
    }
    lastReload = now;
    reloadNow();
  }

  function post(url, body) {
    try {
      var p = window.fetch(url, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body)
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  }

  function runReprocess(nodes) {
    var runner = fn('__mdRunReprocess');
    if (runner) {
      try { runner(nodes); } catch (e) {}
      return;
    }
    var hooks = window.__mdReprocess;
    if (!hooks || typeof hooks.length !== 'number') return;
    for (var i = 0; i < hooks.length; i++) {
      if (typeof hooks[i] !== 'function') continue;
      try { hooks[i](nodes); } catch (e) {}
    }
  }

  function renderMath(nodes) {
    var k = window.katex;
    if (!k || typeof k.render !== 'function') return;
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      var list = Array.prototype.slice.call(n.querySelectorAll('x-equation'));
      if (n.tagName === 'X-EQUATION') list.unshift(n);
      for (var j = 0; j < list.length; j++) {
        var eq = list[j];
        if (eq.querySelector('.katex')) continue;
        try {
          k.render(eq.textContent, eq, { displayMode: eq.getAttribute('type') === 'display', throwOnError: false });
        } catch (e) {}
      }
    }
  }

  function isUiNode(el) {
    var f = fn('__mdIsUiNode');
    if (f) {
      try { return !!f(el); } catch (e) { return false; }
    }
    return !!(el.closest && el.closest('[id^="__md_"], script, style'));
  }

  function keptChrome(node) {
    if (node.nodeType !== 1) return false;
    var tag = node.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'LINK' || tag === 'NOSCRIPT') return true;
    var f = fn('__mdIsUiNode');
    if (f) {
      try { if (f(node)) return true; } catch (e) {}
    }
    var id = node.id || '';
    return id.indexOf('__md_') === 0 || Object.prototype.hasOwnProperty.call(KEEP_IDS, id);
  }

  // The rendered document's body (a whole document would otherwise leave its
  // title and meta elements in the article).
  function articleHolder(html) {
    if (/<body[\s>]/i.test(html) && typeof window.DOMParser === 'function') {
      try {
        var doc = new window.DOMParser().parseFromString(html, 'text/html');
        if (doc && doc.body) return doc.body;
      } catch (e) {}
    }
    var holder = document.createElement('div');
    holder.innerHTML = html;
    return holder;
  }

  function swapArticle(html) {
    var y = window.scrollY || window.pageYOffset || 0;
    var body = document.body;
    var kids = Array.prototype.slice.call(body.childNodes);
    var anchor = null;
    for (var i = 0; i < kids.length; i++) {
      if (keptChrome(kids[i])) {
        if (!anchor) anchor = kids[i];
      } else {
        body.removeChild(kids[i]);
      }
    }
    var holder = articleHolder(html);
    var inserted = [];
    while (holder.firstChild) {
      var n = holder.firstChild;
      body.insertBefore(n, anchor);
      if (n.nodeType === 1) inserted.push(n);
    }
    runReprocess(inserted);
    renderMath(inserted);
    window.scrollTo(window.scrollX || 0, y);
  }

  function onReload(msg) {
    var top = isTop();
    if (top && editModeOwnsPage()) { call('__quorelEditPreviewEvent', [msg]); return; }
    if (parentInEditMode()) return;
    if (liveEditOn()) { call('__mdLiveEditExternalChange', []); return; }
    var until = Number(window.__mdSuppressReloadUntil);
    if (until && Date.now() < until) return;
    if (call('__mdNormalExternalRefresh', []) === true) return;
    safeReload();
  }

  function onRerender() {
    if (isTop() && editModeOn()) {
      if (fn('__mdForcePreviewRerender')) call('__mdForcePreviewRerender', []);
      else call('__quorelEditPreviewEvent', []);
      return;
    }
    if (parentInEditMode() || liveEditOn()) return;
    var req;
    try { req = window.fetch('/_preview/html?t=' + Date.now()); } catch (e) { safeReload(); return; }
    req.then(function (r) { return r.json(); })
      .then(function (j) { if (j && typeof j.html === 'string') swapArticle(j.html); })
      .catch(function () { safeReload(); });
  }

  function onLivePush() {
    if (!isTop() || editModeOn() || liveEditOn()) return;
    if (call('__mdNormalExternalRefresh', [true]) !== true) safeReload();
  }

  function onCustomCss() {
    try {
      var a = window.__mdCssStudioActive;
      if (typeof a === 'function' ? a() : a) return;
    } catch (e) {}
    try {
      window.fetch('/_custom_css?t=' + Date.now())
        .then(function (r) { if (!r.ok) throw new Error('status ' + r.status); return r.text(); })
        .then(function (css) {
          var el = document.getElementById('__md_custom_css');
          if (!el) {
            el = document.createElement('style');
            el.id = '__md_custom_css';
            (document.head || document.documentElement).appendChild(el);
          }
          el.textContent = css;
        })
        .catch(function () {});
    } catch (e) {}
  }

  // The element's last source line; NaN when it has none.
  function endOf(el) {
    var v = el.getAttribute('data-md-end');
    return v !== null && /^\s*\d+\s*$/.test(v) ? parseInt(v, 10) : NaN;
  }

  // Every element with lines, by line and then document order (inner after outer).
  function buildLineMap() {
    var list = [];
    var els = document.querySelectorAll('[data-md-line]');
    for (var i = 0; i < els.length; i++) {
      var n = parseInt(els[i].getAttribute('data-md-line'), 10);
      if (isNaN(n)) continue;
      var e = endOf(els[i]);
      list.push({ line: n, end: isNaN(e) ? n : e, el: els[i], i: list.length });
    }
    list.sort(function (a, b) { return a.line - b.line || a.i - b.i; });
    return list;
  }

  function titlebarHeight() {
    var v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h'));
    return isNaN(v) ? 0 : v;
  }

  function followCursor(n) {
    if (!isTop() || editModeOn() || liveEditOn()) return;
    if (!lineMap) lineMap = buildLineMap();
    if (!lineMap.length) { lineMap = null; return; }
    // The innermost block holding the line, else the last one before it.
    var target = lineMap[0], holder = null;
    for (var i = 0; i < lineMap.length && lineMap[i].line <= n; i++) {
      target = lineMap[i];
      if (n <= target.end) holder = target;
    }
    if (holder) target = holder;
    var el = target.el;
    if (!el.isConnected) { lineMap = null; return; }
    var now = Date.now();
    if (lastScroll && lastScroll.el === el && now - lastScroll.time < SCROLL_GUARD) return;
    var titleH = titlebarHeight();
    var r = el.getBoundingClientRect();
    if (r.top >= titleH + 8 && r.bottom <= window.innerHeight - 8) return;
    lastScroll = { el: el, time: now };
    var scrollTo = fn('__mdScrollTo');
    if (scrollTo) {
      try { scrollTo(el, titleH + 64); } catch (e) {}
    } else {
      el.scrollIntoView();
    }
  }

  function handle(msg) {
    if (msg === 'reload' || msg === 'preview-update') { lineMap = null; onReload(msg); }
    else if (msg === 're-render') { lineMap = null; onRerender(); }
    else if (msg === 'live-push') { lineMap = null; onLivePush(); }
    else if (msg === 'custom-css') onCustomCss();
    else if (msg.indexOf('live-cursor:') === 0) followCursor(parseInt(msg.slice(12), 10) || 0);
    else if (msg.indexOf('lang-changed:') === 0) {
      if (msg.slice(13) !== window.__lang) safeReload();
    }
  }

  // A dropped stream is reopened at once; the page reloads only when it stays down past the
  // grace time, and never while an editor holds unsaved text.
  function checkGrace() {
    graceTimer = null;
    if (!downSince) return;
    if (hasUnsavedText()) { graceTimer = setTimeout(checkGrace, RETRY_DELAY); return; }
    reloadNow();
  }
  function lost(es) {
    if (es !== source) return;
    try { es.close(); } catch (e) {}
    source = null;
    var first = !downSince;
    if (first) {
      downSince = Date.now();
      clearTimeout(graceTimer);
      graceTimer = setTimeout(checkGrace, RECONNECT_GRACE);
    }
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, first ? 0 : RETRY_DELAY);
  }
  function connect() {
    retryTimer = null;
    var es;
    // The first stream also gets what was sent between serving the page and now.
    var url = servedAt === null ? '/_events' : '/_events?since=' + servedAt;
    servedAt = null;
    try { es = new EventSource(url); } catch (e) { return; }
    source = es;
    es.onopen = function () {
      if (es !== source) return;
      downSince = 0;
      clearTimeout(graceTimer);
      graceTimer = null;
    };
    es.onmessage = function (ev) {
      if (es !== source) return;
      handle(String(ev.data));
    };
    es.onerror = function () { lost(es); };
  }
  connect();

  document.addEventListener('mousedown', function (e) {
    if (e.button === 0) press = { x: e.clientX, y: e.clientY };
  }, true);
  document.addEventListener('mouseup', function (e) {
    if (e.button !== 0) return;
    var p = press;
    press = null;
    if (!p) return;
    var dx = e.clientX - p.x, dy = e.clientY - p.y;
    if (dx * dx + dy * dy > 16) return;
    if (window.__mdLiveCapable !== true || !isTop() || editModeOn() || liveEditOn()) return;
    var sel = window.getSelection && window.getSelection();
    if (sel && String(sel) !== '') return;
    var t = e.target;
    if (t && t.nodeType === 3) t = t.parentElement;
    if (!t || t.nodeType !== 1 || !t.closest) return;
    if (t.closest('a, button, input, textarea, select, label, [contenteditable="true"]')) return;
    if (isUiNode(t)) return;
    var blk = t.closest('[data-md-line]');
    if (!blk) return;
    var line = parseInt(blk.getAttribute('data-md-line'), 10);
    if (!(line >= 1)) return;
    post('/_live/nav', { line: line });
  }, true);

  function pointNode(container, offset, atEnd) {
    if (container.nodeType === 1 && container.childNodes.length) {
      var i = atEnd ? offset - 1 : offset;
      if (i < 0) i = 0;
      if (i >= container.childNodes.length) i = container.childNodes.length - 1;
      return container.childNodes[i];
    }
    return container;
  }
  function blockOf(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    return el && el.closest ? el.closest('[data-md-line]') : null;
  }
  function longerThan(text, max) {
    if (text.length <= max) return false;
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) i++;
      if (++n > max) return true;
    }
    return false;
  }

  function reportSelection() {
    selTimer = null;
    if (window.__mdLiveCapable !== true || !isTop() || editModeOn() || liveEditOn()) return;
    var sel = window.getSelection && window.getSelection();
    if (!sel || !sel.rangeCount) return;
    var range = sel.getRangeAt(0);
    if (range.collapsed) return;
    var text = String(sel);
    if (!/\S/.test(text)) {
      text = range.toString();
      if (!/\S/.test(text)) return;
    }
    var anc = range.commonAncestorContainer;
    if (anc !== document) {
      var ael = anc.nodeType === 1 ? anc : anc.parentElement;
      if (ael && isUiNode(ael)) return;
    }
    var sb = blockOf(pointNode(range.startContainer, range.startOffset, false));
    var eb = blockOf(pointNode(range.endContainer, range.endOffset, true));
    if (!sb || !eb) return;
    var ls = parseInt(sb.getAttribute('data-md-line'), 10);
    var le = parseInt(eb.getAttribute('data-md-line'), 10);
    if (isNaN(ls) || isNaN(le)) return;
    // The selection's lines end with the last line of the end block; a block
    // without an end runs to the line before the next one.
    var endLine = endOf(eb);
    if (isNaN(endLine)) {
      endLine = 0;
      var all = document.querySelectorAll('[data-md-line]');
      var after = false;
      for (var i = 0; i < all.length; i++) {
        if (all[i] === eb) { after = true; continue; }
        if (!after) continue;
        var n = parseInt(all[i].getAttribute('data-md-line'), 10);
        if (!isNaN(n) && n > le) { endLine = n - 1; break; }
      }
    }
    if (longerThan(text, SEL_MAX_TEXT)) text = '';
    post('/_live/select', {
      line_start: Math.min(ls, le),
      line_end: endLine > 0 ? Math.max(endLine, ls, le) : 0,
      text: text
    });
  }
  document.addEventListener('selectionchange', function () {
    clearTimeout(selTimer);
    selTimer = setTimeout(reportSelection, SEL_DEBOUNCE);
  });
})();
</script>
