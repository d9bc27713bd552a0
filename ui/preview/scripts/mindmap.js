
<script>
/* mindmap.js: mind map */
// Shows the whole document as an interactive mind map in a full-window layer,
// drawn with markmap from the viewer's page-library cache; the first use asks
// for the download.
(function () {
  if (window.__mdMindmapLoaded) return;
  window.__mdMindmapLoaded = true;
  if (window.__mdExportStatic === true) return;

  var FILES = [
    { src: '/_static/markmap/d3.min.js', ready: function () { return !!window.d3; } },
    { src: '/_static/markmap/markmap-view.min.js', ready: function () { return !!(window.markmap && window.markmap.Markmap); } },
    { src: '/_static/markmap/markmap-lib.min.js', ready: function () { return !!(window.markmap && window.markmap.Transformer); } }
  ];
  var MAX_NODES = 500;
  var BRANCH_LIGHT = ['#2563eb', '#0d9488', '#d97706', '#dc2626', '#7c3aed', '#db2777'];
  var BRANCH_DARK = ['#60a5fa', '#2dd4bf', '#fbbf24', '#f87171', '#a78bfa', '#f472b6'];
  // Plug-ins that would fetch scripts from public hosts at run time.
  var REMOTE_PLUGINS = { hljs: 1, katex: 1 };
  var DROP_TAGS = 'script,style,iframe,object,embed,link,meta,form,base';

  var layer = null;      // { root, onKey, mm, bodyOverflow, rootOverflow }
  var opening = false;
  var transformer = null;
  var loading = null;    // the engine-loading attempt in progress
  var dialog = null;
  var CANCELLED = { cancelled: true };

  function t(key) {
    if (typeof window.__t === 'function') {
      try { return String(window.__t(key)); } catch (e) { /* the key itself */ }
    }
    return String(key);
  }
  function isDark() {
    try { return typeof window.__isThemeDark === 'function' && window.__isThemeDark() === true; } catch (e) { return false; }
  }
  function el(tag, id, cls, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function errorText(e) {
    if (e && e.message) return String(e.message);
    return e ? String(e) : t('common.unknownError');
  }

  // ---- engine ----

  function engineReady() {
    var m = window.markmap;
    return !!(window.d3 && m && typeof m.Markmap === 'function' && typeof m.Transformer === 'function');
  }

  function loadFile(src) {
    return new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = src;
      s.addEventListener('load', function () { resolve(); });
      s.addEventListener('error', function () {
        if (s.parentNode) s.parentNode.removeChild(s);
        reject(new Error('load failed: ' + src));
      });
      document.head.appendChild(s);
    });
  }

  // The three files one after another; a file whose global is already there is not loaded again.
  function loadFiles() {
    var chain = Promise.resolve();
    FILES.forEach(function (f) {
      chain = chain.then(function () { return f.ready() ? null : loadFile(f.src); });
    });
    return chain.then(function () {
      if (!engineReady()) throw new Error('markmap engine incomplete');
    });
  }

  function cachedStatus() {
    return fetch('/_markmap/status').then(function (r) { return r.json(); }).then(function (j) {
      return !!(j && j.cached === true);
    }, function () { return false; });
  }

  function ensureEngine() {
    if (engineReady()) return Promise.resolve();
    if (loading) return loading;
    loading = cachedStatus().then(function (cached) {
      return cached ? loadFiles() : askDownload();
    }).then(function () {
      loading = null;
    }, function (e) {
      loading = null;
      throw e;
    });
    return loading;
  }

  // ---- download dialog ----

  function askDownload() {
    return new Promise(function (resolve, reject) {
      if (!document.body) { reject(new Error('no page')); return; }
      if (!dialog) buildDialog();
      if (!dialog) { reject(new Error('no download dialog')); return; }
      dialog.waiters.push({ resolve: resolve, reject: reject });
    });
  }

  function settle(d, ok, err) {
    var w = d.waiters;
    d.waiters = [];
    for (var i = 0; i < w.length; i++) {
      try { if (ok) w[i].resolve(); else w[i].reject(err); } catch (e) { /* ignore */ }
    }
  }

  function buildDialog() {
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.downloadDialog !== 'function') return;
    var d = kit.downloadDialog({
      prefix: '__md_markmap',
      title: t('mindmap.downloadTitle'),
      text: t('mindmap.downloadDesc'),
      credit: { cls: '__md_mm_credit', text: t('mindmap.downloadCredit') },
      status: t('mindmap.downloading'),
      cancel: t('mindmap.downloadCancel'),
      ok: t('mindmap.downloadOk'),
      onCancel: function () {
        d.remove();
        settle(d, false, CANCELLED);
      },
      onOk: download,
      onRemove: function () { if (dialog === d) dialog = null; }
    });
    d.waiters = [];
    dialog = d;
  }

  function download(d) {
    function failText(text) { return t('mindmap.downloadFailed') + ': ' + text; }
    d.download({
      url: '/_markmap/download',
      busy: t('mindmap.downloading'),
      preparing: t('mindmap.downloading'),
      step: 8,
      done: t('mindmap.downloadComplete'),
      retry: t('mindmap.retry'),
      load: loadFiles,
      loaded: function () { settle(d, true); },
      failText: function (error) { return failText(error !== null ? error : t('common.unknownError')); },
      loadFailText: function (e) { return failText(errorText(e)); },
      networkText: function (e) { return failText(errorText(e)); }
    });
  }

  // ---- source and tree ----

  function fetchSource() {
    return fetch('/_edit/content').then(function (r) { return r.json(); }).then(function (j) {
      return j && typeof j.content === 'string' ? j.content : '';
    }, function () { return ''; });
  }

  function getTransformer() {
    if (!transformer) {
      var m = window.markmap;
      var plugins = (m.builtInPlugins || []).filter(function (p) {
        return !(p && REMOTE_PLUGINS[p.name] === 1);
      });
      transformer = new m.Transformer(plugins);
    }
    return transformer;
  }

  function kids(n) {
    if (!n.children || typeof n.children.length !== 'number') n.children = [];
    return n.children;
  }

  // Depth-first with one unit per visited node; children past the budget are dropped.
  function prune(root) {
    var budget = MAX_NODES;
    (function visit(n) {
      budget--;
      var keep = [];
      var list = kids(n);
      for (var i = 0; i < list.length && budget > 0; i++) {
        keep.push(list[i]);
        visit(list[i]);
      }
      n.children = keep;
    })(root);
  }

  function scriptUrl(value) {
    // Browsers ignore blanks and control characters inside a scheme.
    return /^javascript:/i.test(String(value).replace(/[\u0000-\u0020\u007f-\u009f]+/g, ''));
  }

  function stripTags(html) {
    return String(html).replace(/<[^>]*>/g, '').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  var parser = null;
  function parse(html) {
    if (!parser) parser = new DOMParser();
    return parser.parseFromString('<!DOCTYPE html><body>' + html, 'text/html').body;
  }

  function cleanHtml(html) {
    var body;
    try { body = parse(String(html || '')); } catch (e) { return stripTags(html); }
    if (!body) return stripTags(html);
    var drop = body.querySelectorAll(DROP_TAGS);
    for (var i = 0; i < drop.length; i++) if (drop[i].parentNode) drop[i].parentNode.removeChild(drop[i]);
    var all = body.querySelectorAll('*');
    for (var j = 0; j < all.length; j++) {
      var e = all[j];
      if (e.localName === 'a' || e.localName === 'area') {
        e.removeAttribute('href');
        e.removeAttribute('target');
        e.removeAttributeNS('http://www.w3.org/1999/xlink', 'href');
      }
      var attrs = Array.prototype.slice.call(e.attributes);
      for (var k = 0; k < attrs.length; k++) {
        var a = attrs[k];
        var name = a.name.toLowerCase();
        if (name.indexOf('on') === 0 || scriptUrl(a.value)) e.removeAttribute(a.name);
      }
    }
    return body.innerHTML;
  }

  function hasText(html) {
    if (!html) return false;
    try { return /\S/.test(parse(String(html)).textContent || ''); } catch (e) { return /\S/.test(stripTags(html)); }
  }

  function cleanTree(n) {
    n.content = cleanHtml(n.content);
    var list = kids(n);
    for (var i = 0; i < list.length; i++) cleanTree(list[i]);
  }

  // A child without text but with children gives way to its children.
  function lift(n) {
    var out = [];
    var list = kids(n);
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      lift(c);
      if (!hasText(c.content) && c.children.length) out.push.apply(out, c.children);
      else out.push(c);
    }
    n.children = out;
  }

  function escapeHtml(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // The node tree of the text, or null for the empty state.
  function buildTree(source, name) {
    var root = null;
    try {
      root = getTransformer().transform(source).root;
    } catch (e) {
      root = null;
    }
    if (!root || typeof root !== 'object') return null;
    prune(root);
    cleanTree(root);
    lift(root);
    var text = hasText(root.content);
    if (!text && !root.children.length) return null;
    if (!text) root.content = '<strong>' + escapeHtml(name) + '</strong>';
    return root;
  }

  // ---- document name ----

  function documentName() {
    var s = '';
    var bar = document.getElementById('__md_tb_title');
    if (bar && bar.textContent) s = bar.textContent;
    else if (typeof window.__mdTitle === 'string' && window.__mdTitle) s = window.__mdTitle;
    else s = document.title || '';
    s = String(s).replace(/ - quorel$/i, '');
    var parts = s.split(/[\/\\]/);
    var name = parts[parts.length - 1];
    var dot = name.lastIndexOf('.');
    if (dot > 0) name = name.slice(0, dot);
    name = name.trim();
    return name || 'quorel';
  }

  // ---- layer ----

  function close() {
    var v = layer;
    if (!v) return;
    layer = null;
    window.removeEventListener('keydown', v.onKey, true);
    if (v.mm) {
      // Running zoom and node transitions would measure the detached drawing.
      try {
        var sel = window.d3.select(v.mm.svg.node());
        sel.interrupt();
        sel.selectAll('*').interrupt();
      } catch (e) { /* nothing running */ }
      try { v.mm.destroy(); } catch (e) { /* already gone */ }
    }
    if (v.root.parentNode) v.root.parentNode.removeChild(v.root);
    document.body.style.overflow = v.bodyOverflow;
    document.documentElement.style.overflow = v.rootOverflow;
  }

  function show(tree, name) {
    var dark = isDark();
    var root = el('div', '__md_mindmap_viewer', '__md_mm' + (dark ? ' markmap-dark' : ''));
    var top = el('div', null, '__md_mm_top');
    var title = el('div', null, '__md_mm_title', name);
    title.title = name;
    var closeBtn = el('button', null, '__md_mm_close', '\u00D7');
    closeBtn.type = 'button';
    closeBtn.title = t('mermaid.close');
    closeBtn.setAttribute('aria-label', t('mermaid.close'));
    top.appendChild(title);
    top.appendChild(closeBtn);
    root.appendChild(top);

    var svg = null;
    if (tree) {
      svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('class', 'markmap __md_mm_svg');
      root.appendChild(svg);
      root.appendChild(el('div', null, '__md_mm_hint', t('mindmap.hint')));
    } else {
      root.appendChild(el('div', '__md_mm_empty', '__md_mm_empty', t('mindmap.empty')));
    }

    var v = {
      root: root, mm: null,
      bodyOverflow: document.body.style.overflow, rootOverflow: document.documentElement.style.overflow
    };
    v.onKey = function (e) {
      if (layer !== v || e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
      close();
    };
    closeBtn.addEventListener('click', function (e) {
      e.stopPropagation();
      close();
    });
    window.addEventListener('keydown', v.onKey, true);
    layer = v;
    document.body.style.overflow = 'hidden';
    document.documentElement.style.overflow = 'hidden';
    document.body.appendChild(root);

    if (svg) {
      var colours = window.d3.scaleOrdinal(dark ? BRANCH_DARK : BRANCH_LIGHT);
      var mm = new window.markmap.Markmap(svg, {
        maxWidth: 260,
        fitRatio: 0.95,
        initialExpandLevel: -1,
        duration: 500,
        color: function (node) { return colours(String((node && node.state && node.state.path) || '')); }
      });
      v.mm = mm;
      // A layer closed before the first drawing ends is not fitted any more.
      mm.setData(tree).then(function () {
        if (layer === v) return mm.fit();
      }).then(null, function (e) {
        if (layer === v && window.console) console.warn('[mindmap]', e);
      });
    }
  }

  function open() {
    if (layer || opening || !document.body) return Promise.resolve();
    opening = true;
    return ensureEngine().then(function () {
      return fetchSource();
    }).then(function (source) {
      var name = documentName();
      var tree = buildTree(source, name);
      if (!layer) show(tree, name);
    }).then(function () {
      opening = false;
    }, function (e) {
      opening = false;
      if (e !== CANCELLED && window.console) console.error('[mindmap] engine error:', e);
    });
  }
  window.__mdOpenMindmap = open;

  (function showMenuItem(tries) {
    var item = document.getElementById('__md_mindmap_item');
    if (!item) {
      if (tries < 25) setTimeout(function () { showMenuItem(tries + 1); }, 200);
      return;
    }
    if (item.__mdItem && typeof item.__mdItem.show === 'function') item.__mdItem.show();
    else item.style.display = '';
  })(0);
})();
</script>
