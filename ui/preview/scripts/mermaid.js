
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
      var line = pre.getAttribute('data-md-line');
      if (line !== null) host.setAttribute('data-md-line', line);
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
        else { scriptPromise = null; reject(new Error('加载脚本失败: ' + SCRIPT_URL)); }
      });
      s.addEventListener('error', function () {
        scriptPromise = null;
        if (s.parentNode) s.parentNode.removeChild(s);
        reject(new Error('加载脚本失败: ' + SCRIPT_URL));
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

  function el(tag, id, cls, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function settle(d, ok, err) {
    var w = d.waiters;
    d.waiters = [];
    for (var i = 0; i < w.length; i++) {
      try { if (ok) w[i].resolve(); else w[i].reject(err || new Error('not loaded')); } catch (e) { /* ignore */ }
    }
  }

  function removeDialog(d) {
    clearInterval(d.timer);
    if (d.root.parentNode) d.root.parentNode.removeChild(d.root);
    if (dialog === d) dialog = null;
  }

  function askDownload() {
    return new Promise(function (resolve, reject) {
      if (!document.body) { reject(new Error('not loaded')); return; }
      if (!dialog) buildDialog();
      dialog.waiters.push({ resolve: resolve, reject: reject });
    });
  }

  function buildDialog() {
    var root = el('div', '__mermaid_dialog', '__md_dl_dialog');
    var card = el('div', null, '__md_dl_card');
    card.appendChild(el('div', null, '__md_dl_title', '检测到 Mermaid 图表'));
    card.appendChild(el('div', null, '__md_dl_text', '需要下载渲染引擎（约 2.5MB），仅首次需要，之后离线可用。'));
    var progress = el('div', '__mermaid_progress', '__md_dl_progress');
    var bar = el('div', '__mermaid_bar', '__md_dl_bar');
    progress.appendChild(bar);
    progress.hidden = true;
    card.appendChild(progress);
    var status = el('div', '__mermaid_status', '__md_dl_status', '准备下载...');
    status.hidden = true;
    card.appendChild(status);
    var actions = el('div', null, '__md_dl_actions');
    var cancel = el('button', '__mermaid_cancel', '__md_dl_btn', '暂不需要');
    var ok = el('button', '__mermaid_ok', '__md_dl_btn __md_dl_primary', '下载并渲染');
    cancel.type = 'button';
    ok.type = 'button';
    actions.appendChild(cancel);
    actions.appendChild(ok);
    card.appendChild(actions);
    root.appendChild(card);
    document.body.appendChild(root);
    var d = { root: root, bar: bar, status: status, progress: progress, ok: ok, timer: 0, waiters: [] };
    dialog = d;
    cancel.addEventListener('click', function () {
      removeDialog(d);
      settle(d, false);
    });
    ok.addEventListener('click', function () { download(d); });
  }

  function setBar(d, pct) {
    d.bar.style.width = Math.max(0, Math.min(pct, 100)) + '%';
  }

  function failed(d, text) {
    clearInterval(d.timer);
    setBar(d, 0);
    d.status.textContent = text;
    d.ok.disabled = false;
    d.ok.textContent = '重试';
  }

  function download(d) {
    if (d.ok.disabled) return;
    d.ok.disabled = true;
    d.ok.textContent = '下载中...';
    d.progress.hidden = false;
    d.status.hidden = false;
    d.status.textContent = '准备下载...';
    var simulated = 0;
    setBar(d, 0);
    clearInterval(d.timer);
    d.timer = setInterval(function () {
      if (simulated >= 80) return;
      simulated += Math.random() * 8;
      setBar(d, Math.min(simulated, 90));
    }, 200);
    fetch('/_mermaid/download', { method: 'POST' }).then(function (r) {
      return r.json().then(null, function () { return { ok: false, error: 'HTTP ' + r.status }; });
    }).then(function (j) {
      if (!j || j.ok !== true) {
        failed(d, '下载失败: ' + (j && j.error ? String(j.error) : '未知错误'));
        return;
      }
      clearInterval(d.timer);
      setBar(d, 100);
      d.status.textContent = '下载完成，正在渲染...';
      loadScript().then(function () {
        drawAll();
        settle(d, true);
        setTimeout(function () { removeDialog(d); }, 500);
      }, function (e) {
        failed(d, '下载失败: ' + (e && e.message ? e.message : '未知错误'));
      });
    }, function (e) {
      failed(d, '网络错误: ' + (e && e.message ? e.message : String(e)));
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

  var ZOOM_STEP = 1.25, ZOOM_MIN = 0.05, ZOOM_MAX = 8, FIT_MARGIN = 64, CARD_PAD = 26;
  var DRAG_THRESHOLD = 4, RESIZE_DEBOUNCE = 100;
  var viewer = null;

  function svgNs(tag, attrs) {
    var e = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) e.setAttribute(k, attrs[k]);
    return e;
  }

  // A 16 px line icon from path data.
  function icon(paths) {
    var s = svgNs('svg', { width: '16', height: '16', viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' });
    for (var i = 0; i < paths.length; i++) s.appendChild(svgNs('path', { d: paths[i] }));
    return s;
  }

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
    var v = viewer;
    if (!v) return;
    viewer = null;
    window.removeEventListener('keydown', v.onKey, true);
    window.removeEventListener('resize', v.onResize);
    clearTimeout(v.resizeTimer);
    if (v.layer.parentNode) v.layer.parentNode.removeChild(v.layer);
    document.body.style.overflow = v.bodyOverflow;
    document.documentElement.style.overflow = v.rootOverflow;
  }

  function openViewer(target) {
    if (!target || !document.body) return;
    var svg = null;
    if (target.tagName && target.tagName.toLowerCase() === 'svg') svg = target;
    else if (target.querySelector) svg = target.querySelector('svg');
    if (!svg) return;
    closeViewer();
    var host = svg.closest ? svg.closest('.mermaid') : null;
    var nat = naturalSize(svg);
    var darkCard = drawingIsDark(svg, host);

    var layer = el('div', '__mermaid_viewer', '__md_mv' + (isDark() ? ' __md_mv_dark' : ''));
    var card = el('div', null, '__md_mv_card' + (darkCard ? ' __md_mv_card_dark' : ''));
    var clone = svg.cloneNode(true);
    clone.removeAttribute('width');
    clone.removeAttribute('height');
    clone.style.maxWidth = 'none';
    clone.style.maxHeight = 'none';
    clone.style.minWidth = '0';
    clone.style.minHeight = '0';
    clone.style.display = 'block';
    card.appendChild(clone);
    layer.appendChild(card);

    var bar = el('div', null, '__md_mv_toolbar');
    function button(cls, key, paths) {
      var b = el('button', null, '__md_mv_btn ' + cls);
      b.type = 'button';
      b.title = t(key);
      b.setAttribute('aria-label', t(key));
      b.appendChild(icon(paths));
      bar.appendChild(b);
      return b;
    }
    var outBtn = button('__md_mv_out', 'mermaid.zoomOut', ['M3.5 8h9']);
    var label = el('span', null, '__md_mv_scale', '100%');
    bar.appendChild(label);
    var inBtn = button('__md_mv_in', 'mermaid.zoomIn', ['M3.5 8h9', 'M8 3.5v9']);
    var fitBtn = button('__md_mv_fit', 'mermaid.fit', ['M2.5 6V2.5H6', 'M10 2.5h3.5V6', 'M13.5 10v3.5H10', 'M6 13.5H2.5V10']);
    var closeBtn = button('__md_mv_close', 'mermaid.close', ['M4 4l8 8', 'M12 4l-8 8']);
    layer.appendChild(bar);
    layer.appendChild(el('div', null, '__md_mv_hint',
      [t('mermaid.wheelZoom'), t('mermaid.dragPan'), t('mermaid.dblToggle'), t('mermaid.escClose')].join('  ·  ')));

    var v = {
      layer: layer, card: card, svg: clone, nat: nat, scale: 1, fitScale: 1, x: 0, y: 0,
      resizeTimer: 0, bodyOverflow: document.body.style.overflow, rootOverflow: document.documentElement.style.overflow
    };

    function layout() {
      clone.style.width = (nat.w * v.scale) + 'px';
      clone.style.height = (nat.h * v.scale) + 'px';
      card.style.left = v.x + 'px';
      card.style.top = v.y + 'px';
      label.textContent = Math.round(v.scale * 100) + '%';
    }
    function viewSize() {
      return { w: layer.clientWidth || window.innerWidth, h: layer.clientHeight || window.innerHeight };
    }
    function fit() {
      var s = viewSize();
      var k = Math.min((s.w - FIT_MARGIN - 2 * CARD_PAD) / nat.w, (s.h - FIT_MARGIN - 2 * CARD_PAD) / nat.h);
      if (!(k > 0) || !isFinite(k)) k = 1;
      if (k > 1) k = 1;
      v.scale = v.fitScale = k;
      v.x = (s.w - (nat.w * k + 2 * CARD_PAD)) / 2;
      v.y = (s.h - (nat.h * k + 2 * CARD_PAD)) / 2;
      layout();
    }
    function zoomAbout(px, py, factor) {
      var next = Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, v.scale * factor));
      var ux = (px - v.x - CARD_PAD) / v.scale;
      var uy = (py - v.y - CARD_PAD) / v.scale;
      v.x = px - CARD_PAD - ux * next;
      v.y = py - CARD_PAD - uy * next;
      v.scale = next;
      layout();
    }
    function zoomCentre(factor) {
      var s = viewSize();
      zoomAbout(s.w / 2, s.h / 2, factor);
    }
    function point(e) {
      var r = layer.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    }

    outBtn.addEventListener('click', function () { zoomCentre(1 / ZOOM_STEP); });
    inBtn.addEventListener('click', function () { zoomCentre(ZOOM_STEP); });
    fitBtn.addEventListener('click', fit);
    closeBtn.addEventListener('click', closeViewer);

    layer.addEventListener('wheel', function (e) {
      e.preventDefault();
      if (!e.deltaY) return;
      var p = point(e);
      zoomAbout(p.x, p.y, e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP);
    }, { passive: false });

    var press = null;
    layer.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      if (bar.contains(e.target)) return;
      press = { id: e.pointerId, sx: e.clientX, sy: e.clientY, x: v.x, y: v.y, moved: false, bare: e.target === layer };
      e.preventDefault();
    });
    layer.addEventListener('pointermove', function (e) {
      if (!press || e.pointerId !== press.id) return;
      var dx = e.clientX - press.sx, dy = e.clientY - press.sy;
      if (!press.moved && Math.abs(dx) <= DRAG_THRESHOLD && Math.abs(dy) <= DRAG_THRESHOLD) return;
      if (!press.moved) {
        press.moved = true;
        layer.classList.add('__md_mv_dragging');
        try { layer.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
      }
      v.x = press.x + dx;
      v.y = press.y + dy;
      layout();
    });
    function release(e, cancelled) {
      if (!press || e.pointerId !== press.id) return;
      var p = press;
      press = null;
      layer.classList.remove('__md_mv_dragging');
      try { layer.releasePointerCapture(e.pointerId); } catch (err) { /* released */ }
      if (!cancelled && !p.moved && p.bare && e.target === layer) closeViewer();
    }
    layer.addEventListener('pointerup', function (e) { release(e, false); });
    layer.addEventListener('pointercancel', function (e) { release(e, true); });

    card.addEventListener('dblclick', function (e) {
      e.preventDefault();
      if (Math.abs(v.scale - v.fitScale) < 1e-9) {
        var p = point(e);
        zoomAbout(p.x, p.y, 1 / v.fitScale);
      } else {
        fit();
      }
    });

    v.onKey = function (e) {
      if (viewer !== v) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      var k = e.key;
      var handled = true;
      if (k === 'Escape') closeViewer();
      else if (k === '+' || k === '=') zoomCentre(ZOOM_STEP);
      else if (k === '-' || k === '_') zoomCentre(1 / ZOOM_STEP);
      else if (k === '0') fit();
      else handled = false;
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
        if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
      }
    };
    v.onResize = function () {
      clearTimeout(v.resizeTimer);
      v.resizeTimer = setTimeout(function () { if (viewer === v) fit(); }, RESIZE_DEBOUNCE);
    };
    window.addEventListener('keydown', v.onKey, true);
    window.addEventListener('resize', v.onResize);

    viewer = v;
    document.body.style.overflow = 'hidden';
    document.documentElement.style.overflow = 'hidden';
    document.body.appendChild(layer);
    fit();
  }
  window.__mdOpenMermaidViewer = openViewer;

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
</script>
