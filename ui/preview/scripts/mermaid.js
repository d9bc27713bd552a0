
<script>
/* mermaid.js: diagrams */
// Turns mermaid code blocks into diagrams drawn in the page's theme, redraws
// them on theme changes and in re-rendered regions, and opens a diagram in a
// full-window viewer with zoom and pan.
(function () {
  var EXPORTED = window.__mdExportStatic === true;
  var SCRIPT_URL = '/_static/mermaid.min.js';
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  function isDark() {
    try { return typeof window.__isThemeDark === 'function' && window.__isThemeDark() === true; } catch (e) { return false; }
  }
  function libReady() {
    var m = window.mermaid;
    return !!(m && typeof m.initialize === 'function' && typeof m.run === 'function');
  }

  // ---- palettes and library configuration ----

  var LIGHT = {
    node: '#EFF6FF', nodeBorder: '#60A5FA', nodeText: '#1E293B',
    second: '#F1F5F9', secondBorder: '#CBD5E1', secondText: '#334155',
    line: '#94A3B8', cluster: '#F8FAFC', clusterBorder: '#CBD5E1', text: '#1E293B', page: '#FFFFFF',
    accents: ['#60A5FA', '#34D399', '#F59E0B', '#F472B6', '#A78BFA', '#38BDF8', '#FBBF24', '#4ADE80', '#F87171', '#818CF8', '#2DD4BF', '#FB923C']
  };
  var DARK = {
    node: '#1E293B', nodeBorder: '#475569', nodeText: '#E2E8F0',
    second: '#0F172A', secondBorder: '#334155', secondText: '#CBD5E1',
    line: '#64748B', cluster: '#0F172A', clusterBorder: '#334155', text: '#E2E8F0', page: '#1E1E1E',
    accents: ['#60A5FA', '#34D399', '#FBBF24', '#F472B6', '#A78BFA', '#22D3EE', '#FACC15', '#4ADE80', '#FB7185', '#818CF8', '#2DD4BF', '#FB923C']
  };

  var SLOTS = {
    node: ['primaryColor', 'actorBkg', 'taskBkgColor', 'activeTaskBkgColor', 'rowOdd', 'attributeBackgroundColorOdd', 'commitLabelBackground'],
    nodeBorder: ['primaryBorderColor', 'actorBorder', 'taskBorderColor', 'todayLineColor', 'activeTaskBorderColor', 'activationBkgColor', 'tagLabelBackground'],
    nodeText: ['primaryTextColor', 'actorTextColor', 'tagLabelColor'],
    second: ['secondaryColor', 'tertiaryColor', 'labelBoxBkgColor', 'noteBkgColor', 'sectionBkgColor', 'doneTaskBkgColor', 'rowEven', 'attributeBackgroundColorEven', 'quadrant2Fill', 'quadrant4Fill'],
    secondBorder: ['secondaryBorderColor', 'tertiaryBorderColor', 'labelBoxBorderColor', 'noteBorderColor', 'doneTaskBorderColor'],
    secondText: ['secondaryTextColor', 'tertiaryTextColor', 'noteTextColor'],
    cluster: ['clusterBkg', 'altSectionBkgColor', 'sectionBkgColor2', 'excludeBkgColor', 'quadrant1Fill', 'quadrant3Fill'],
    clusterBorder: ['clusterBorder'],
    line: ['lineColor', 'actorLineColor', 'gridColor', 'activationBorderColor', 'quadrantInternalBorderStrokeFill', 'quadrantExternalBorderStrokeFill', 'tagLabelBorder'],
    text: ['textColor', 'signalColor', 'signalTextColor', 'labelTextColor', 'loopTextColor', 'taskTextColor', 'taskTextLightColor', 'taskTextDarkColor', 'taskTextOutsideColor', 'taskTextClickableColor', 'pieTitleTextColor', 'pieSectionTextColor', 'pieLegendTextColor', 'quadrant1TextFill', 'quadrant2TextFill', 'quadrant3TextFill', 'quadrant4TextFill', 'quadrantPointTextFill', 'quadrantXAxisTextFill', 'quadrantYAxisTextFill', 'quadrantTitleFill', 'commitLabelColor', 'gitBranchLabel0', 'gitBranchLabel1', 'gitBranchLabel2', 'gitBranchLabel3', 'gitBranchLabel4', 'gitBranchLabel5', 'gitBranchLabel6', 'gitBranchLabel7'],
    page: ['pieStrokeColor', 'pieOuterStrokeColor']
  };

  function themeConfig() {
    var dark = isDark();
    var p = dark ? DARK : LIGHT;
    var v = { background: 'transparent', pieStrokeWidth: '1px', pieOuterStrokeWidth: '1px', darkMode: dark };
    for (var slot in SLOTS) {
      if (!Object.prototype.hasOwnProperty.call(SLOTS, slot)) continue;
      for (var i = 0; i < SLOTS[slot].length; i++) v[SLOTS[slot][i]] = p[slot];
    }
    v.quadrantPointFill = p.accents[0];
    for (var a = 1; a <= 12; a++) {
      v['pie' + a] = p.accents[a - 1];
      v['cScale' + (a - 1)] = p.accents[a - 1];
      if (a <= 8) {
        v['git' + (a - 1)] = p.accents[a - 1];
        v['fillType' + (a - 1)] = p.accents[a - 1];
      }
    }
    // The diagram source is document text: the strict level keeps its labels
    // and links inert, and a failed drawing leaves no error picture behind.
    return {
      startOnLoad: false,
      theme: 'base',
      themeVariables: v,
      securityLevel: 'strict',
      suppressErrorRendering: true
    };
  }
  window.__mdMermaidThemeConfig = themeConfig;

  // ---- diagram hosts ----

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

  // Replaces each code block's pre by a diagram host; gives the hosts.
  function convert(codes) {
    var hosts = [];
    for (var i = 0; i < codes.length; i++) {
      var code = codes[i];
      var pre = code.parentElement;
      if (!pre || pre.tagName !== 'PRE' || !pre.parentNode) continue;
      var src = code.textContent;
      var host = document.createElement('pre');
      host.className = 'mermaid';
      host.textContent = src;
      host.setAttribute('data-source', src);
      ['data-md-line', 'data-md-end'].forEach(function (name) {
        var v = pre.getAttribute(name);
        if (v !== null) host.setAttribute(name, v);
      });
      var ph = parseFloat(pre.getAttribute('data-ph-height') || '');
      if (ph > 0) host.style.minHeight = ph + 'px';
      pre.parentNode.replaceChild(host, pre);
      hosts.push(host);
    }
    return hosts;
  }

  function stamp(hosts) {
    var theme = isDark() ? 'dark' : 'light';
    for (var i = 0; i < hosts.length; i++) hosts[i].setAttribute('data-mermaid-theme', theme);
  }

  function releaseHeights(hosts) {
    for (var i = 0; i < hosts.length; i++) hosts[i].style.minHeight = '';
  }

  function run(selector, hosts) {
    if (!libReady()) return;
    var m = window.mermaid;
    try {
      m.initialize(themeConfig());
    } catch (e) {
      if (window.console) console.warn('[Mermaid]', e);
    }
    stamp(hosts);
    var targets = Array.prototype.slice.call(document.querySelectorAll(selector));
    var res;
    try {
      res = m.run({ querySelector: selector, suppressErrors: true });
    } catch (e) {
      res = null;
      if (window.console) console.warn('[Mermaid]', e);
    }
    var held = hosts.filter(function (h) { return !!h.style.minHeight; });
    function finished() {
      restoreFailed(targets);
      releaseHeights(held);
    }
    if (res && typeof res.then === 'function') res.then(finished, finished);
    else setTimeout(finished, 300);
  }

  // The library empties a host before drawing it: a drawing that failed gets its source back.
  function restoreFailed(targets) {
    for (var i = 0; i < targets.length; i++) {
      var h = targets[i];
      if (h.querySelector('svg')) continue;
      var src = h.getAttribute('data-source');
      if (src !== null && h.textContent !== src) h.textContent = src;
    }
  }

  function drawAll() {
    run('.mermaid', Array.prototype.slice.call(document.querySelectorAll('.mermaid')));
  }

  function drawNew(hosts) {
    run('.mermaid:not([data-processed])', hosts);
  }

  // ---- loading ----

  var scriptPromise = null;
  function loadScript() {
    if (libReady()) return Promise.resolve();
    if (scriptPromise) return scriptPromise;
    scriptPromise = new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = SCRIPT_URL;
      s.addEventListener('load', function () {
        if (libReady()) resolve();
        else { scriptPromise = null; reject(new Error(t('katex.loadScriptFailed', { msg: SCRIPT_URL }))); }
      });
      s.addEventListener('error', function () {
        scriptPromise = null;
        if (s.parentNode) s.parentNode.removeChild(s);
        reject(new Error(t('katex.loadScriptFailed', { msg: SCRIPT_URL })));
      });
      document.head.appendChild(s);
    });
    return scriptPromise;
  }

  // Resolves true when the cache holds the library; false otherwise or on errors.
  function cachedStatus() {
    return fetch('/_mermaid/status').then(function (r) {
      return r.json();
    }).then(function (j) {
      return !!(j && j.cached === true);
    }, function () {
      return false;
    });
  }

  // Loads the library from the cache, or asks for the download; resolves when loaded.
  function ensure() {
    if (libReady()) return Promise.resolve();
    if (EXPORTED) return Promise.reject(new Error('not loaded'));
    return cachedStatus().then(function (cached) {
      if (cached) {
        return loadScript().then(null, function () { return askDownload(); });
      }
      return askDownload();
    });
  }

  // ---- download dialog ----

  var dialog = null;

  function settle(d, ok, err) {
    var w = d.waiters;
    d.waiters = [];
    for (var i = 0; i < w.length; i++) {
      try { if (ok) w[i].resolve(); else w[i].reject(err || new Error('not loaded')); } catch (e) { /* ignore */ }
    }
  }

  function askDownload() {
    return new Promise(function (resolve, reject) {
      if (!document.body) { reject(new Error('not loaded')); return; }
      if (!dialog) buildDialog();
      if (!dialog) { reject(new Error('not loaded')); return; }
      dialog.waiters.push({ resolve: resolve, reject: reject });
    });
  }

  function buildDialog() {
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.downloadDialog !== 'function') return;
    var d = kit.downloadDialog({
      prefix: '__mermaid',
      title: t('mermaid.detected'),
      text: t('mermaid.desc'),
      status: t('highlight.preparing'),
      cancel: t('common.notNeeded'),
      ok: t('mermaid.downloadRender'),
      onCancel: function () {
        d.remove();
        settle(d, false);
      },
      onOk: download,
      onRemove: function () { if (dialog === d) dialog = null; }
    });
    d.waiters = [];
    dialog = d;
  }

  function download(d) {
    function failText(msg) { return t('common.downloadFailed', { msg: msg !== null ? msg : t('common.unknownError') }); }
    d.download({
      url: '/_mermaid/download',
      busy: t('highlight.downloading'),
      preparing: t('highlight.preparing'),
      step: 8,
      done: t('mermaid.downloadComplete'),
      retry: t('common.retry'),
      load: loadScript,
      loaded: function () {
        drawAll();
        settle(d, true);
      },
      failText: failText,
      loadFailText: function (e) { return failText(e && e.message ? e.message : null); },
      networkText: function (e) { return t('common.networkError', { msg: e && e.message ? e.message : String(e) }); }
    });
  }

  window.__mdEnsureMermaid = ensure;

  // ---- start-up, theme changes and re-processed regions ----

  function loadAndDraw(hostsOnly) {
    ensure().then(function () {
      if (hostsOnly) drawNew(hostsOnly);
      else drawAll();
    }, function () { /* the source blocks stay */ });
  }

  function start() {
    var hosts = convert(document.querySelectorAll('pre > code.language-mermaid'));
    window.__mermaidInitialized = true;
    if (!hosts.length) return;
    if (EXPORTED) {
      if (libReady()) drawAll();
      return;
    }
    loadAndDraw(null);
  }

  var previousToggle = window.__toggleTheme;
  if (typeof previousToggle === 'function') {
    window.__toggleTheme = function () {
      var r = previousToggle.apply(this, arguments);
      if (libReady()) {
        var drawn = document.querySelectorAll('.mermaid[data-processed]');
        for (var i = 0; i < drawn.length; i++) {
          var src = drawn[i].getAttribute('data-source');
          if (src === null) continue;
          drawn[i].textContent = src;
          drawn[i].removeAttribute('data-processed');
        }
        setTimeout(drawAll, 50);
      }
      return r;
    };
  }

  var hooks = window.__mdReprocess;
  if (!hooks || typeof hooks.push !== 'function') hooks = window.__mdReprocess = [];
  hooks.push(function (nodes) {
    var hosts = convert(queryWithin(nodes || [], 'pre > code.language-mermaid'));
    if (!hosts.length) return;
    if (libReady()) { drawNew(hosts); return; }
    if (EXPORTED) { releaseHeights(hosts); return; }
    releaseHeights(hosts);
    loadAndDraw(hosts);
  });

  // ---- diagram viewer ----

  var CARD_PAD = 26;
  var viewer = null;

  function naturalSize(svg) {
    try {
      var vb = svg.viewBox && svg.viewBox.baseVal;
      if (vb && vb.width > 0 && vb.height > 0 && isFinite(vb.width) && isFinite(vb.height)) return { w: vb.width, h: vb.height };
    } catch (e) { /* no view box */ }
    var aw = parseFloat(svg.getAttribute('width') || '');
    var ah = parseFloat(svg.getAttribute('height') || '');
    var pctW = /%/.test(svg.getAttribute('width') || ''), pctH = /%/.test(svg.getAttribute('height') || '');
    if (aw > 0 && ah > 0 && !pctW && !pctH) return { w: aw, h: ah };
    var r = svg.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return { w: r.width, h: r.height };
    return { w: 800, h: 600 };
  }

  function parseRgb(text) {
    var m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+%?))?\s*\)$/.exec(text || '');
    if (m) {
      if (m[4] !== undefined && parseFloat(m[4]) === 0) return null;
      return [parseFloat(m[1]), parseFloat(m[2]), parseFloat(m[3])];
    }
    var h = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text || '');
    if (h) {
      var x = h[1];
      if (x.length === 3) x = x[0] + x[0] + x[1] + x[1] + x[2] + x[2];
      return [parseInt(x.slice(0, 2), 16), parseInt(x.slice(2, 4), 16), parseInt(x.slice(4, 6), 16)];
    }
    return null;
  }

  // Whether the drawing is on a dark ground: its stamp, else its most used fill, else the page.
  function drawingIsDark(svg, host) {
    var theme = host ? host.getAttribute('data-mermaid-theme') : null;
    if (theme === 'dark') return true;
    if (theme === 'light') return false;
    var counts = {}, best = null, bestN = 0;
    var shapes = svg.querySelectorAll('rect, circle, ellipse, polygon, path');
    for (var i = 0; i < shapes.length; i++) {
      var fill = '';
      try { fill = getComputedStyle(shapes[i]).fill; } catch (e) { fill = shapes[i].getAttribute('fill') || ''; }
      var rgb = parseRgb(fill);
      if (!rgb) continue;
      var key = rgb.join(',');
      counts[key] = (counts[key] || 0) + 1;
      if (counts[key] > bestN) { bestN = counts[key]; best = rgb; }
    }
    if (best) return 0.299 * best[0] + 0.587 * best[1] + 0.114 * best[2] < 128;
    return isDark();
  }

  function closeViewer() {
    if (viewer) viewer.close();
  }

  function openViewer(target) {
    if (!target || !document.body) return;
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.zoomViewer !== 'function') return;
    var svg = null;
    if (target.tagName && target.tagName.toLowerCase() === 'svg') svg = target;
    else if (target.querySelector) svg = target.querySelector('svg');
    if (!svg) return;
    closeViewer();
    var host = svg.closest ? svg.closest('.mermaid') : null;
    var nat = naturalSize(svg);
    var darkCard = drawingIsDark(svg, host);

    var clone = svg.cloneNode(true);
    clone.removeAttribute('width');
    clone.removeAttribute('height');
    clone.style.maxWidth = 'none';
    clone.style.maxHeight = 'none';
    clone.style.minWidth = '0';
    clone.style.minHeight = '0';
    clone.style.display = 'block';
    viewer = kit.zoomViewer({
      id: '__mermaid_viewer',
      cls: '__md_mv',
      layerClass: '__md_mv' + (isDark() ? ' __md_mv_dark' : ''),
      cardClass: '__md_mv_card' + (darkCard ? ' __md_mv_card_dark' : ''),
      content: clone,
      nat: nat,
      pad: CARD_PAD,
      t: t,
      onClose: function (v) { if (viewer === v) viewer = null; }
    });
  }
  window.__mdOpenMermaidViewer = openViewer;

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
</script>
