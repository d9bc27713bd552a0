
<script>
/* highlight.js: code blocks */
// Colours fenced code blocks with highlight.js (kept in the server's local
// cache) and gives every code block its tool bar: copy, wrap, line numbers and
// the language label.
(function () {
  var EXPORTED = window.__mdExportStatic === true;
  var SCRIPT_URL = '/_static/highlight.min.js';
  var CSS_LIGHT = '/_static/highlight.min.css';
  var CSS_DARK = '/_static/highlight-dark.min.css';
  var CODE_SELECTOR = 'pre > code';
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  function isDark() {
    try { return typeof window.__isThemeDark === 'function' && window.__isThemeDark() === true; } catch (e) { return false; }
  }
  function libReady() {
    var h = window.hljs;
    return !!(h && typeof h.highlightElement === 'function');
  }

  function isDiagram(code) {
    return code.classList.contains('language-mermaid');
  }
  function hasLanguage(code) {
    var cl = code.classList;
    for (var i = 0; i < cl.length; i++) if (cl[i].indexOf('language-') === 0) return true;
    return false;
  }
  // The label of the block's language class; none for "undefined" (the
  // library's mark for a language it could not guess).
  function languageOf(code) {
    var cl = code.classList;
    for (var i = 0; i < cl.length; i++) {
      var m = /^language-([A-Za-z0-9_+-]+)$/.exec(cl[i]);
      if (m) return m[1] === 'undefined' ? '' : m[1];
    }
    return '';
  }

  function codeBlocks(list) {
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      if (c.parentElement && c.parentElement.tagName === 'PRE' && !isDiagram(c)) out.push(c);
    }
    return out;
  }
  function allBlocks() {
    return codeBlocks(document.querySelectorAll(CODE_SELECTOR));
  }

  // Long lists go in slices (the page kit's), so the page answers in between.
  function eachChunked(list, fn, done) {
    var kit = window.__mdPageKit;
    if (kit && typeof kit.eachChunked === 'function') return kit.eachChunked(list, fn, done);
    for (var i = 0; i < list.length; i++) {
      try { fn(list[i], i); } catch (e) { /* the next item still runs */ }
    }
    if (done) done();
    return function () {};
  }

  function queryWithin(nodes, selector) {
    if (typeof window.__mdQueryWithin === 'function') {
      try { return Array.prototype.slice.call(window.__mdQueryWithin(nodes, selector) || []); } catch (e) { /* fall through */ }
    }
    var out = [];
    for (var i = 0; i < (nodes ? nodes.length : 0); i++) {
      var n = nodes[i];
      if (!n || n.nodeType !== 1) continue;
      if (n.matches && n.matches(selector)) out.push(n);
      var inner = n.querySelectorAll(selector);
      for (var j = 0; j < inner.length; j++) out.push(inner[j]);
    }
    return out;
  }

  // ---- code defaults ----

  var defaults = null;
  function codeDefaults() {
    if (defaults) return defaults;
    var ln = false, wrap = false;
    try {
      ln = localStorage.getItem('quorel-code-lineno') === '1';
      wrap = localStorage.getItem('quorel-code-wrap') === '1';
    } catch (e) { /* storage unavailable */ }
    var s = window.__mdUiSettings;
    if (s && typeof s === 'object') {
      if (s.code_lineno !== undefined && s.code_lineno !== null) ln = s.code_lineno === true;
      if (s.code_wrap !== undefined && s.code_wrap !== null) wrap = s.code_wrap === true;
    }
    defaults = { lineno: ln, wrap: wrap };
    return defaults;
  }

  // ---- icons ----

  function svgNs(tag, attrs) {
    var e = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) e.setAttribute(k, attrs[k]);
    return e;
  }
  function icon(paths) {
    var s = svgNs('svg', { width: '14', height: '14', viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.5', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' });
    for (var i = 0; i < paths.length; i++) s.appendChild(svgNs('path', { d: paths[i] }));
    return s;
  }
  var ICON_COPY = ['M5.5 5.5V3a1 1 0 0 1 1-1H13a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1h-2.5', 'M3 5.5h6.5a1 1 0 0 1 1 1V13a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V6.5a1 1 0 0 1 1-1z'];
  var ICON_CHECK = ['M3 8.5l3.2 3L13 4.5'];
  var ICON_WRAP = ['M2 4h12', 'M2 8h9.5a2.5 2.5 0 0 1 0 5H8', 'M9.5 11.2L7.8 13l1.7 1.8', 'M2 12h3'];
  var ICON_LINENO = ['M6.5 4H14', 'M6.5 8H14', 'M6.5 12H14', 'M2.5 3.2L3.5 2.5v3', 'M2.2 9.3a1 1 0 0 1 1.8.4c0 .8-1.8 1.4-1.8 2.3H4'];

  function setIcon(btn, paths) {
    while (btn.firstChild) btn.removeChild(btn.firstChild);
    btn.appendChild(icon(paths));
  }

  // ---- line wrappers ----

  // Splits the code's content at line breaks into one span per line (the
  // markup of the colouring is cut and reopened at each break); the final
  // line break stays at the end of the last line, so the text is unchanged.
  function makeLines(code) {
    var lines = [];
    var line = document.createDocumentFragment();
    var open = [];
    function target() { return open.length ? open[open.length - 1] : line; }
    function breakLine() {
      lines.push(line);
      line = document.createDocumentFragment();
      var parent = line, reopened = [];
      for (var i = 0; i < open.length; i++) {
        var c = open[i].cloneNode(false);
        parent.appendChild(c);
        parent = c;
        reopened.push(c);
      }
      open = reopened;
    }
    function walk(node) {
      if (node.nodeType === 3) {
        var parts = node.nodeValue.split('\n');
        for (var i = 0; i < parts.length; i++) {
          if (i > 0) {
            target().appendChild(document.createTextNode('\n'));
            breakLine();
          }
          if (parts[i]) target().appendChild(document.createTextNode(parts[i]));
        }
      } else if (node.nodeType === 1) {
        var copy = node.cloneNode(false);
        target().appendChild(copy);
        open.push(copy);
        var depth = open.length;
        for (var c = node.firstChild; c; c = c.nextSibling) walk(c);
        open.length = depth - 1;
      }
    }
    for (var n = code.firstChild; n; n = n.nextSibling) walk(n);
    if (line.textContent !== '' || !lines.length) lines.push(line);
    while (code.firstChild) code.removeChild(code.firstChild);
    for (var i = 0; i < lines.length; i++) {
      var span = document.createElement('span');
      span.className = '__code_line';
      span.setAttribute('data-ln', String(i + 1));
      span.appendChild(lines[i]);
      code.appendChild(span);
    }
  }

  function hasLines(code) {
    return !!code.querySelector('.__code_line');
  }

  // ---- tool bar ----

  function ownToolbar(pre) {
    for (var c = pre.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('__code_toolbar')) return c;
    }
    return null;
  }

  function child(bar, cls) {
    for (var c = bar.firstElementChild; c; c = c.nextElementSibling) if (c.classList.contains(cls)) return c;
    return null;
  }

  function codeOf(pre) {
    for (var c = pre.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === 'CODE') return c;
    return null;
  }

  function setLineno(pre, on) {
    var code = codeOf(pre);
    if (on) {
      pre.classList.add('__code_lineno');
      if (code && !hasLines(code)) makeLines(code);
    } else {
      pre.classList.remove('__code_lineno');
    }
    var bar = ownToolbar(pre);
    var btn = bar ? child(bar, '__code_lineno_btn') : null;
    if (btn) {
      btn.classList.toggle('active', on);
      btn.title = t(on ? 'highlight.noLineno' : 'highlight.lineno');
      btn.setAttribute('aria-label', btn.title);
    }
  }

  function setWrap(pre, on) {
    pre.classList.toggle('__code_wrapped', on);
    var bar = ownToolbar(pre);
    var btn = bar ? child(bar, '__code_wrap') : null;
    if (btn) {
      btn.classList.toggle('active', on);
      btn.title = t(on ? 'highlight.unwrap' : 'highlight.wrap');
      btn.setAttribute('aria-label', btn.title);
    }
  }

  function overflows(pre) {
    var code = codeOf(pre);
    if (pre.scrollWidth > pre.clientWidth + 1) return true;
    return !!(code && code.scrollWidth > code.clientWidth + 1);
  }

  // Whether a block overflows is measured only for blocks near the viewport,
  // in the reports of an IntersectionObserver (made after the browser's own
  // layout) or once per frame, all reads of a pass before all writes: a long
  // page costs no layout per block. A block whose state may have changed is
  // marked stale and measured when it is, or comes, near the viewport.
  // On a long page a block also gets its tool bar and its colours only when
  // it comes near (__mdCodeLater marks the blocks still waiting), so the
  // browser lays out that work only where the reader is.
  var SMALL_PAGE = 200;
  var wrapDue = [], wrapFrame = 0;
  var nearView = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(function (entries) {
      var due = [], come = [];
      for (var i = 0; i < entries.length; i++) {
        var pre = entries[i].target;
        pre.__mdCodeNear = entries[i].isIntersecting;
        if (!pre.__mdCodeNear) continue;
        if (pre.__mdCodeLater) come.push(pre);
        else if (pre.__mdWrapStale) due.push(pre);
      }
      measureWrapButtons(due);
      for (var j = 0; j < come.length; j++) cameNear(come[j]);
    }, { rootMargin: '800px 0px' })
    : null;
  var later = false;  // a long page: blocks far from the viewport wait

  function watch(pre) {
    if (nearView && !pre.__mdCodeSeen) {
      pre.__mdCodeSeen = true;
      nearView.observe(pre);
    }
  }

  // A block left for when it comes near. Wrapping changes its height, so a
  // wrapping default is applied at once: the page keeps its length.
  function deferBlock(code) {
    var pre = code.parentElement;
    if (!pre || pre.tagName !== 'PRE' || ownToolbar(pre)) return;
    if (codeDefaults().wrap && !pre.classList.contains('__code_wrap_touched')) setWrap(pre, true);
    pre.__mdCodeLater = true;
    watch(pre);
  }

  function cameNear(pre) {
    var code = codeOf(pre);
    if (!code || !pre.isConnected || isDiagram(code)) { pre.__mdCodeLater = false; return; }
    // a block being edited in place gets its tool bar back when it is done
    if (code.closest('.md-live-wysiwyg')) return;
    pre.__mdCodeLater = false;
    takeColours(code);
    ensureToolbar(code);
  }

  function measureWrapButtons(pres) {
    var btns = [], show = [];
    for (var i = 0; i < pres.length; i++) {
      var pre = pres[i];
      var bar = pre.isConnected ? ownToolbar(pre) : null;
      var btn = bar ? child(bar, '__code_wrap') : null;
      pre.__mdWrapStale = false;
      if (!btn) continue;
      btns.push(btn);
      show.push(pre.classList.contains('__code_wrapped') || overflows(pre));
    }
    for (var j = 0; j < btns.length; j++) {
      var d = show[j] ? '' : 'none';
      if (btns[j].style.display !== d) btns[j].style.display = d;
    }
  }

  // The stale blocks queued for this frame; all = every stale block, at once.
  function flushWrapButtons(all) {
    if (wrapFrame) cancelAnimationFrame(wrapFrame);
    wrapFrame = 0;
    var due = wrapDue;
    wrapDue = [];
    measureWrapButtons(due.filter(function (pre) { return pre.__mdWrapStale && (all === true || !nearView || pre.__mdCodeNear); }));
  }

  function updateWrapButton(pre) {
    var bar = ownToolbar(pre);
    var btn = bar ? child(bar, '__code_wrap') : null;
    if (!btn) return;
    // a wrapped block always shows its button; no measuring needed
    if (pre.classList.contains('__code_wrapped') && btn.style.display !== '') btn.style.display = '';
    watch(pre);
    if (pre.__mdWrapStale) return;
    pre.__mdWrapStale = true;
    wrapDue.push(pre);
    if (!wrapFrame) wrapFrame = requestAnimationFrame(flushWrapButtons);
  }

  // Re-measures the blocks near the viewport; the others when they come near.
  function updateAllWrapButtons() {
    var bars = document.querySelectorAll('pre > .__code_toolbar');
    for (var i = 0; i < bars.length; i++) updateWrapButton(bars[i].parentElement);
  }

  function copyText(text) {
    function fallback() {
      return new Promise(function (resolve, reject) {
        var ta = document.createElement('textarea');
        ta.value = text;
        ta.setAttribute('readonly', '');
        ta.style.position = 'fixed';
        ta.style.left = '-9999px';
        ta.style.top = '0';
        ta.style.opacity = '0';
        document.body.appendChild(ta);
        ta.select();
        var ok = false;
        try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
        document.body.removeChild(ta);
        if (ok) resolve(); else reject(new Error('copy failed'));
      });
    }
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        return navigator.clipboard.writeText(text).then(null, fallback);
      }
    } catch (e) { /* use the fallback */ }
    return fallback();
  }

  function onCopy(btn) {
    var pre = btn.closest('pre');
    var code = pre ? codeOf(pre) : null;
    if (!code) return;
    copyText(code.textContent).then(function () {
      btn.classList.add('copied');
      setIcon(btn, ICON_CHECK);
      clearTimeout(btn.__mdCopiedTimer);
      btn.__mdCopiedTimer = setTimeout(function () {
        btn.classList.remove('copied');
        setIcon(btn, ICON_COPY);
      }, 1500);
    }, function () { /* nothing copied */ });
  }

  function makeButton(cls, paths, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.appendChild(icon(paths));
    b.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      onClick(b);
    });
    return b;
  }

  // Adds the tool bar's missing parts (in their order) and applies the defaults.
  function ensureToolbar(code) {
    var pre = code.parentElement;
    if (!pre || pre.tagName !== 'PRE') return;
    var bar = ownToolbar(pre);
    if (!bar) {
      bar = document.createElement('div');
      bar.className = '__code_toolbar';
      bar.setAttribute('contenteditable', 'false');
      pre.appendChild(bar);
    }
    var copy = child(bar, '__code_copy');
    if (!copy) {
      copy = makeButton('__code_copy', ICON_COPY, onCopy);
      bar.insertBefore(copy, bar.firstChild);
    }
    copy.title = t('highlight.copy');
    copy.setAttribute('aria-label', copy.title);
    var wrap = child(bar, '__code_wrap');
    if (!wrap) {
      wrap = makeButton('__code_wrap', ICON_WRAP, function () {
        pre.classList.add('__code_wrap_touched');
        setWrap(pre, !pre.classList.contains('__code_wrapped'));
        updateWrapButton(pre);
      });
      wrap.style.display = 'none';  // until measured
      bar.insertBefore(wrap, copy.nextSibling);
    }
    var ln = child(bar, '__code_lineno_btn');
    if (!ln) {
      ln = makeButton('__code_lineno_btn', ICON_LINENO, function () {
        pre.classList.add('__code_lineno_touched');
        setLineno(pre, !pre.classList.contains('__code_lineno'));
      });
      bar.insertBefore(ln, wrap.nextSibling);
    }
    var lang = languageOf(code);
    var label = child(bar, '__hljs_lang');
    if (lang) {
      if (!label) {
        label = document.createElement('span');
        label.className = '__hljs_lang';
        bar.appendChild(label);
      }
      label.textContent = lang;
    } else if (label) {
      bar.removeChild(label);
    }

    var d = codeDefaults();
    var lineOn = pre.classList.contains('__code_lineno_touched') ? pre.classList.contains('__code_lineno') : d.lineno;
    var wrapOn = pre.classList.contains('__code_wrap_touched') ? pre.classList.contains('__code_wrapped') : d.wrap;
    setLineno(pre, lineOn);
    setWrap(pre, wrapOn);
    updateWrapButton(pre);
  }

  function ensureToolbars(codes, done) {
    return eachChunked(codes, function (code) {
      if (code.isConnected) ensureToolbar(code);
    }, done);
  }

  window.__mdSetCodeDefaults = function (lineno, wrap) {
    var patch = {};
    var s = window.__mdUiSettings;
    function store(field, key, value) {
      patch[field] = value;
      if (s && typeof s === 'object') s[field] = value;
      try { localStorage.setItem(key, value ? '1' : '0'); } catch (e) { /* storage unavailable */ }
    }
    var setLn = lineno === true || lineno === false;
    var setWr = wrap === true || wrap === false;
    if (setLn) store('code_lineno', 'quorel-code-lineno', lineno);
    if (setWr) store('code_wrap', 'quorel-code-wrap', wrap);
    if (!setLn && !setWr) return;
    defaults = null;
    if (typeof window.__mdUiPersist === 'function') {
      try { window.__mdUiPersist(patch); } catch (e) { /* ignored */ }
    }
    var bars = Array.prototype.slice.call(document.querySelectorAll('pre > .__code_toolbar'));
    eachChunked(bars, function (b) {
      var pre = b.parentElement;
      if (setLn) {
        pre.classList.remove('__code_lineno_touched');
        setLineno(pre, lineno);
      }
      if (setWr) {
        pre.classList.remove('__code_wrap_touched');
        setWrap(pre, wrap);
      }
      updateWrapButton(pre);
    });
  };

  // ---- library loading ----

  function loadSheet() {
    if (EXPORTED) return Promise.resolve();
    return new Promise(function (resolve) {
      var href = isDark() ? CSS_DARK : CSS_LIGHT;
      var old = document.getElementById('__hljs_css');
      if (old && old.getAttribute('href') === href) { resolve(); return; }
      var link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      link.setAttribute('data-md-hljs', '');
      // The old sheets go once the current one is in, so the colours never blink.
      function done() {
        if (link.id === '__hljs_css') {
          var all = document.querySelectorAll('link[data-md-hljs]');
          for (var i = 0; i < all.length; i++) if (all[i] !== link && all[i].parentNode) all[i].parentNode.removeChild(all[i]);
        }
        resolve();
      }
      link.addEventListener('load', done);
      link.addEventListener('error', done);
      if (old) old.removeAttribute('id');
      link.id = '__hljs_css';
      document.head.appendChild(link);
    });
  }

  var scriptPromise = null;
  function loadScript() {
    if (libReady()) return Promise.resolve();
    if (scriptPromise) return scriptPromise;
    scriptPromise = new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = SCRIPT_URL;
      s.addEventListener('load', function () {
        if (libReady()) resolve();
        else { scriptPromise = null; reject(new Error(SCRIPT_URL)); }
      });
      s.addEventListener('error', function () {
        scriptPromise = null;
        if (s.parentNode) s.parentNode.removeChild(s);
        reject(new Error(SCRIPT_URL));
      });
      document.head.appendChild(s);
    });
    return scriptPromise;
  }

  function loadLibrary() {
    return Promise.all([loadSheet(), loadScript()]);
  }

  // ---- colouring ----

  var configured = false;
  function colourOne(code) {
    if (!hasLanguage(code)) return;
    // a code block being edited in place keeps what the user is typing
    if (code.closest && code.closest('.md-live-wysiwyg')) return;
    if (!configured) {
      try { window.hljs.configure({ ignoreUnescapedHTML: true }); } catch (e) { /* defaults */ }
      configured = true;
    }
    try {
      delete code.dataset.highlighted;
      window.hljs.highlightElement(code);
    } catch (e) { /* the block stays uncoloured */ }
  }

  // A coloured copy of the block, made off the page (no layout while the
  // library works); null when the block is not coloured (a language the
  // library does not know leaves the copy as it was).
  function colouredCopy(code) {
    if (!hasLanguage(code) || (code.closest && code.closest('.md-live-wysiwyg'))) return null;
    var copy = code.cloneNode(true);
    colourOne(copy);
    if (!copy.dataset.highlighted && !copy.classList.contains('hljs')) return null;
    copy.__mdSource = code.textContent;
    return copy;
  }
  // Takes the copy's colours when the block still holds the text it was made
  // from; true when it did.
  function adoptColours(code, copy) {
    if (!copy || copy.__mdSource !== code.textContent) return false;
    // a block opened for editing since the copy was made keeps what the user is typing
    if (code.closest && code.closest('.md-live-wysiwyg')) return false;
    code.className = copy.className;
    if (copy.dataset.highlighted) code.dataset.highlighted = copy.dataset.highlighted;
    code.textContent = '';
    while (copy.firstChild) code.appendChild(copy.firstChild);
    return true;
  }

  // The swap replaces the block's text nodes, which would drop the find bar's
  // marks in it or lose the place of a search under way: such a block keeps
  // its copy (code.__mdCopy) and is tried again while the bar is busy.
  var held = [], heldTimer = 0, HOLD_RETRY = 300;
  function findBusy(code) {
    var f = window.__mdFindBar;
    try { if (f && typeof f.busy === 'function' && f.busy()) return true; } catch (e) { /* not busy */ }
    return !!code.querySelector('mark.__md_find');
  }
  function takeColours(code) {
    var copy = code.__mdCopy;
    if (!copy) return false;
    if (findBusy(code)) {
      if (!code.__mdHeld) {
        code.__mdHeld = true;
        held.push(code);
      }
      if (!heldTimer) heldTimer = setTimeout(retryHeld, HOLD_RETRY);
      return false;
    }
    code.__mdCopy = null;
    return adoptColours(code, copy);
  }
  function retryHeld() {
    heldTimer = 0;
    var list = held;
    held = [];
    for (var i = 0; i < list.length; i++) {
      var code = list[i], pre = code.parentElement;
      code.__mdHeld = false;
      if (!code.isConnected || !code.__mdCopy) continue;
      // far from the viewport now: taken when it comes near again
      if (later && !pre.__mdCodeNear) { pre.__mdCodeLater = true; continue; }
      if (takeColours(code)) ensureToolbar(code);
    }
  }

  // One colouring pass at a time: a new one (a theme change) stops the old.
  // The library colours copies first, then the page takes them over in a
  // few slices, so that a long page is laid out a few times and not once
  // per slice of the library's work; on a long page only the blocks near the
  // viewport take theirs now, the others when they come near.
  var stopColouring = null;
  function colourAll() {
    if (!libReady()) return;
    if (stopColouring) stopColouring();
    var blocks = allBlocks(), copies = [];
    var stopped = false, stopSlices;
    stopColouring = function () { stopped = true; stopSlices(); };
    stopSlices = eachChunked(blocks, function (code) {
      copies.push(code.isConnected ? colouredCopy(code) : null);
    }, function () {
      if (stopped) return;
      stopSlices = eachChunked(blocks, function (code, i) {
        var copy = copies[i], pre = code.parentElement;
        copies[i] = null;
        if (!copy || !code.isConnected) return;
        code.__mdCopy = copy;
        if (later && !pre.__mdCodeNear) {
          pre.__mdCodeLater = true;
          watch(pre);
          return;
        }
        if (takeColours(code)) ensureToolbar(code);
      }, function () {
        if (stopped) return;
        stopColouring = null;
        // a short page is measured whole at once, so its buttons are right when this is done
        if (blocks.length <= SMALL_PAGE) flushWrapButtons(true);
        window.__highlightInitialized = true;
      });
    });
  }

  function colourAllWithSheet() {
    loadSheet();
    colourAll();
  }

  // ---- download dialog ----

  var dialog = null;
  var declined = false;

  function showDialog() {
    if (dialog || declined || !document.body) return;
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.downloadDialog !== 'function') return;
    dialog = kit.downloadDialog({
      prefix: '__highlight',
      title: t('highlight.codeDetected'),
      text: t('highlight.codeDesc'),
      status: t('highlight.preparing'),
      cancel: t('common.notNeeded'),
      ok: t('highlight.downloadEnable'),
      onCancel: function (d) {
        declined = true;
        d.remove();
      },
      onOk: download,
      onRemove: function (d) { if (dialog === d) dialog = null; }
    });
  }

  function download(d) {
    d.download({
      url: '/_highlight/download',
      busy: t('highlight.downloading'),
      preparing: t('highlight.preparing'),
      step: 10,
      done: t('highlight.downloadComplete'),
      retry: t('common.retry'),
      load: loadLibrary,
      loaded: colourAll,
      failText: function (error) {
        return t('common.downloadFailed', { msg: error !== null ? error : t('common.unknownError') });
      },
      loadFailText: function (e) {
        return t('highlight.scriptLoadFailed', { msg: e && e.message ? e.message : SCRIPT_URL });
      },
      networkText: function (e) {
        return t('common.networkError', { msg: e && e.message ? e.message : String(e) });
      }
    });
  }

  // Loads a cached library and colours, else offers the download.
  function fromCache() {
    return fetch('/_highlight/status').then(function (r) { return r.json(); }).then(function (j) {
      if (j && j.cached === true) {
        return loadLibrary().then(colourAll, function (e) {
          if (window.console) console.warn('[Highlight]', e && e.message ? e.message : e);
        });
      }
      showDialog();
    }, function () { showDialog(); });
  }

  // ---- start-up, theme changes and re-processed regions ----

  function start() {
    var blocks = allBlocks();
    later = !!nearView && blocks.length > SMALL_PAGE;
    if (later) eachChunked(blocks, deferBlock);
    else ensureToolbars(blocks);
    var coloured = blocks.some(hasLanguage);
    if (coloured) {
      if (EXPORTED) colourAll();
      else if (libReady()) colourAllWithSheet();
      else fromCache();
    }
    window.addEventListener('load', updateAllWrapButtons);
  }

  // A print shows every block as the page would near the viewport: the blocks
  // still waiting get their colours, line numbers and bars at once.
  window.addEventListener('beforeprint', function () {
    var blocks = allBlocks();
    for (var i = 0; i < blocks.length; i++) {
      var pre = blocks[i].parentElement;
      if (pre.__mdCodeLater) cameNear(pre);
    }
  });

  var resizeTimer = 0;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(updateAllWrapButtons, 150);
  });

  var previousToggle = window.__toggleTheme;
  if (typeof previousToggle === 'function') {
    window.__toggleTheme = function () {
      var r = previousToggle.apply(this, arguments);
      if (libReady()) {
        loadSheet();
        setTimeout(colourAll, 50);
      }
      return r;
    };
  }

  var hooks = window.__mdReprocess;
  if (!hooks || typeof hooks.push !== 'function') hooks = window.__mdReprocess = [];
  hooks.push(function (nodes) {
    var codes = codeBlocks(queryWithin(nodes || [], CODE_SELECTOR));
    if (!codes.length) return;
    if (libReady()) {
      loadSheet();
      eachChunked(codes, function (code) {
        if (!code.isConnected) return;
        code.__mdCopy = null;
        colourOne(code);
        ensureToolbar(code);
      });
      return;
    }
    ensureToolbars(codes);
    if (!EXPORTED && codes.some(hasLanguage) && !dialog && !declined) {
      fetch('/_highlight/status').then(function (r) { return r.json(); }).then(function (j) {
        if (j && j.cached === true) return loadLibrary().then(colourAll);
        showDialog();
      }).then(null, function () { /* silent */ });
    }
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
</script>
