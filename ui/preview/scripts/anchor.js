
<script>
/* anchor.js: links and anchors */
// Smooth scrolling, heading ids and every link click: the web view never navigates away.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var PENDING_KEY = '__md_pending_anchor';

  function post(msg) {
    try {
      if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(msg);
    } catch (e) {}
  }
  function hasIpc() { return !!(window.ipc && typeof window.ipc.postMessage === 'function'); }
  function toast(msg, ok) {
    if (typeof window.__mdShowToast !== 'function') return;
    try { window.__mdShowToast(msg, ok, false); } catch (e) {}
  }
  function decodeOnce(s) {
    try { return decodeURIComponent(s); } catch (e) { return s; }
  }

  // ---- smooth scroll ----

  var anim = null;

  function cancelScroll() {
    if (!anim) return;
    cancelAnimationFrame(anim.frame);
    anim = null;
    window.__mdScrollCancel = null;
  }

  function ease(p) { return p < 0.5 ? 4 * p * p * p : 1 - Math.pow(-2 * p + 2, 3) / 2; }

  function titleBarHeight() {
    var v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h'));
    return isFinite(v) && v > 0 ? v : 0;
  }

  // Scrolls the window so that the top of el lies margin px below the window's top (by
  // default 24 px below the title bar). The target follows el's live position, so layout
  // changes during the animation are caught up.
  function scrollTo(el, margin) {
    cancelScroll();
    if (!el || typeof el.getBoundingClientRect !== 'function') return;
    var m = typeof margin === 'number' && isFinite(margin) ? margin : titleBarHeight() + 24;
    function target() {
      return Math.max(0, (window.scrollY || 0) + el.getBoundingClientRect().top - m);
    }
    var start = window.scrollY || 0;
    var duration = Math.min(600, Math.max(280, Math.abs(target() - start) * 0.55));
    var begun = null;
    var me = { frame: 0 };
    function tick(now) {
      if (anim !== me) return;
      if (begun === null) begun = now;
      var p = Math.min(1, (now - begun) / duration);
      var end = target();
      window.scrollTo(window.scrollX || 0, Math.round(start + (end - start) * ease(p)));
      if (p >= 1) { anim = null; window.__mdScrollCancel = null; return; }
      me.frame = requestAnimationFrame(tick);
    }
    anim = me;
    window.__mdScrollCancel = cancelScroll;
    me.frame = requestAnimationFrame(tick);
  }
  window.__mdScrollTo = scrollTo;
  // the user takes over
  window.addEventListener('wheel', function () { if (anim) cancelScroll(); }, { capture: true, passive: true });
  window.addEventListener('touchstart', function () { if (anim) cancelScroll(); }, { capture: true, passive: true });

  // ---- heading ids ----

  function slug(text) {
    var s = String(text || '').replace(/<[^>]*>/g, '').trim().toLowerCase();
    s = s.replace(/[\s.]+/g, '-');
    s = s.replace(/[^a-z0-9_\u4e00-\u9fff\u3400-\u4dbf\uf900-\ufaff-]/g, '');
    return s.replace(/-+/g, '-').replace(/^-|-$/g, '');
  }

  function furniture(el) {
    for (var n = el; n && n.nodeType === 1 && n !== document.body; n = n.parentElement) {
      if (typeof window.__mdIsUiNode === 'function') {
        try { if (window.__mdIsUiNode(n)) return true; } catch (e) {}
      } else if (typeof n.id === 'string' && n.id.indexOf('__md_') === 0) {
        return true;
      }
    }
    return false;
  }

  function assignIds() {
    if (!document.body) return;
    var heads = document.body.querySelectorAll('h1, h2, h3, h4, h5, h6');
    var taken = new Set();
    var todo = [];
    for (var i = 0; i < heads.length; i++) {
      if (heads[i].id) taken.add(heads[i].id);
      else todo.push(heads[i]);
    }
    for (var j = 0; j < todo.length; j++) {
      var h = todo[j];
      if (furniture(h)) continue;
      var base = slug(h.textContent);
      if (!base) continue;
      var id = base;
      for (var k = 2; taken.has(id); k++) id = base + '-' + k;
      taken.add(id);
      h.id = id;
    }
  }

  // ---- anchors ----

  function anchorTarget(name) {
    if (!name) return null;
    var names = [name];
    var decoded = decodeOnce(name);
    if (decoded !== name) names.push(decoded);
    for (var i = 0; i < names.length; i++) {
      var el = document.getElementById(names[i]);
      if (el) return el;
      var byName = document.getElementsByName(names[i]);
      if (byName && byName.length) return byName[0];
    }
    return null;
  }

  function scrollToAnchor(name) {
    var el = anchorTarget(name);
    if (el) scrollTo(el);
    return !!el;
  }

  function takePending() {
    var name = null;
    try {
      name = window.sessionStorage.getItem(PENDING_KEY);
      if (name !== null) window.sessionStorage.removeItem(PENDING_KEY);
    } catch (e) { return; }
    if (name) scrollToAnchor(name);
  }

  // ---- links ----

  var SCHEME = /^(?:https?|mailto|tel):/i;
  var MD_EXT = /\.(?:md|markdown|mdown|mdwn)$/i;
  var IMAGE_EXT = /\.(?:png|jpe?g|gif|svg|webp|bmp|ico|avif)$/i;

  // 'anchor', 'markdown', 'file' or '' (neither), from the part before "#".
  function linkClass(href) {
    var hash = href.indexOf('#');
    var path = (hash >= 0 ? href.slice(0, hash) : href).trim();
    if (!path) return 'anchor';
    if (path.indexOf('://') >= 0) return '';
    if (/^[A-Za-z]:[\\/]/.test(path) || path.indexOf('\\\\') === 0) return '';
    return MD_EXT.test(path) ? 'markdown' : 'file';
  }

  function splitHref(href) {
    var hash = href.indexOf('#');
    return {
      path: decodeOnce((hash >= 0 ? href.slice(0, hash) : href).trim()),
      anchor: hash >= 0 ? href.slice(hash + 1) : ''
    };
  }

  function getJson(url) {
    return window.fetch(url).then(function (r) {
      if (!r.ok) return null;
      return r.json().catch(function () { return null; });
    });
  }

  function followMarkdown(href) {
    var parts = splitHref(href);
    getJson('/_mdlink?href=' + encodeURIComponent(parts.path + (parts.anchor ? '#' + parts.anchor : ''))).then(function (j) {
      if (!j || typeof j.path !== 'string' || !j.path) { toast(t('toast.linkNotFound'), false); return; }
      if (j.is_current === true) { scrollToAnchor(parts.anchor); return; }
      if (parts.anchor) {
        try { window.sessionStorage.setItem(PENDING_KEY, parts.anchor); } catch (e) {}
      }
      post('switch:' + j.path);
    }).catch(function () {});
  }

  function openFile(a, href) {
    var path = splitHref(href).path;
    var q = path.indexOf('?');
    var bare = q >= 0 ? path.slice(0, q) : path;
    if (IMAGE_EXT.test(bare) && typeof window.__mdOpenImageViewer === 'function') {
      try { window.__mdOpenImageViewer('/_img?src=' + encodeURIComponent(path), String(a.textContent || '').trim()); } catch (e) {}
      return;
    }
    getJson('/_filelink?href=' + encodeURIComponent(path)).then(function (j) {
      if (j && typeof j.path === 'string' && j.path) post('external:' + j.path);
      else toast(t('toast.linkNotFound'), false);
    }).catch(function () {});
  }

  function hrefOf(a) {
    var h = a.getAttribute('href');
    if (h === null && a.namespaceURI === 'http://www.w3.org/2000/svg') h = a.getAttribute('xlink:href');
    return h === null ? '' : String(h);
  }

  function onClick(e) {
    if (e.defaultPrevented) return;
    var a = null;
    for (var n = e.target; n && n.nodeType === 1; n = n.parentElement) {
      if (n.tagName === 'A' || n.tagName === 'a') { a = n; break; }
    }
    if (!a) return;
    var href = hrefOf(a);
    if (!href) return;
    if (SCHEME.test(href.trim())) {
      if (hasIpc()) { e.preventDefault(); post('external:' + href.trim()); }
      return;
    }
    var kind = linkClass(href);
    // an exported page has no server to ask: the browser follows its links
    var exported = window.__mdExportStatic === true;
    if (kind === 'markdown' && !exported) { e.preventDefault(); followMarkdown(href); return; }
    if (kind === 'file' && hasIpc()) { e.preventDefault(); openFile(a, href); return; }
    if (href.charAt(0) === '#' && href.length >= 2 && !a.closest('#__md_toc_panel')) {
      var el = document.getElementById(decodeOnce(href.slice(1)));
      if (el) { e.preventDefault(); scrollTo(el); }
    }
  }
  document.addEventListener('click', onClick);

  // The renderer writes the footnote back link's label in one language; it follows the page's.
  function labelBackLinks(root) {
    var label = t('page.footnoteBack');
    if (label === 'page.footnoteBack' || !root || typeof root.querySelectorAll !== 'function') return;
    var links = root.querySelectorAll('a.md-fn-backlink');
    for (var i = 0; i < links.length; i++) {
      links[i].setAttribute('aria-label', label);
      links[i].setAttribute('title', label);
    }
  }

  // ---- start and re-process ----

  assignIds();
  labelBackLinks(document);
  requestAnimationFrame(takePending);
  var hooks = window.__mdReprocess;
  if (!hooks || typeof hooks.push !== 'function') hooks = window.__mdReprocess = [];
  hooks.push(function () {
    assignIds();
    labelBackLinks(document);
    requestAnimationFrame(takePending);
  });
})();
</script>
