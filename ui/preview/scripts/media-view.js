
<script>
/* media-view.js: media viewer */
// A badge inside the top-right corner of a drawn diagram or a large image
// opens the diagram viewer or an image viewer with zoom and pan. The badge is
// one element laid over the page, never inserted into the article.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  var TOLERANCE = 6, BADGE_INSET = 30, BADGE_TOP = 6, MIN_IMAGE = 48;
  var CARD_PAD = 12;

  var enabled = true;
  var badge = null, target = null; // target: { kind: 'diagram' | 'image', el }
  var viewer = null;

  function isDark() {
    try { return typeof window.__isThemeDark === 'function' && window.__isThemeDark() === true; } catch (e) { return false; }
  }
  function toast(msg, ok) {
    if (typeof window.__mdShowToast === 'function') {
      try { window.__mdShowToast(msg, ok); } catch (e) { /* no toast */ }
    }
  }
  function el(tag, id, cls, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function viewerOpen() {
    return !!(viewer || document.getElementById('__mermaid_viewer') || document.getElementById('__md_img_viewer'));
  }

  // Page furniture: the element or an ancestor up to the body.
  function isFurniture(node) {
    var test = typeof window.__mdIsUiNode === 'function' ? window.__mdIsUiNode : null;
    for (var e = node; e && e.nodeType === 1 && e !== document.body; e = e.parentElement) {
      if (test) {
        try { if (test(e)) return true; } catch (err) { /* treat as content */ }
      } else {
        if (e.tagName === 'SCRIPT' || e.tagName === 'STYLE') return true;
        if (typeof e.id === 'string' && e.id.indexOf('__md_') === 0) return true;
      }
    }
    return false;
  }
  function contains(r, x, y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  // ---- badge ----

  function ensureBadge() {
    if (badge && badge.parentNode) return badge;
    badge = el('button', '__md_media_badge', '__md_media_badge');
    var kit = window.__mdPageKit;
    if (kit && typeof kit.icon === 'function') badge.appendChild(kit.icon('expand'));
    else badge.textContent = '\u2922';
    badge.type = 'button';
    badge.setAttribute('data-md-find-skip', '');
    badge.style.display = 'none';
    badge.addEventListener('mousedown', function (e) { e.preventDefault(); });
    badge.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      var tg = target;
      hideBadge();
      if (!tg) return;
      if (tg.kind === 'diagram') {
        if (typeof window.__mdOpenMermaidViewer === 'function') {
          try { window.__mdOpenMermaidViewer(tg.el); } catch (err) { /* no viewer */ }
        }
      } else {
        openFromElement(tg.el);
      }
    });
    document.body.appendChild(badge);
    return badge;
  }
  function badgeShown() {
    return !!(badge && badge.parentNode && badge.style.display !== 'none');
  }
  function hideBadge() {
    if (badge) badge.style.display = 'none';
    target = null;
  }

  function targetAt(x, y) {
    var hosts = document.querySelectorAll('.mermaid');
    for (var i = 0; i < hosts.length; i++) {
      var h = hosts[i];
      if (!h.querySelector('svg')) continue;
      if (!contains(h.getBoundingClientRect(), x, y)) continue;
      if (isFurniture(h)) continue;
      return { kind: 'diagram', el: h };
    }
    var imgs = document.images;
    for (var j = 0; j < imgs.length; j++) {
      var img = imgs[j];
      var r = img.getBoundingClientRect();
      if (r.width < MIN_IMAGE || r.height < MIN_IMAGE || !contains(r, x, y)) continue;
      if (isFurniture(img)) continue;
      return { kind: 'image', el: img };
    }
    return null;
  }

  function onMove(e) {
    if (!document.body) return;
    if (!enabled || window.__quorelLiveEditActive === true || viewerOpen()) { hideBadge(); return; }
    var x = e.clientX, y = e.clientY;
    if (badgeShown()) {
      if (badge.contains(e.target)) return;
      var b = badge.getBoundingClientRect();
      if (x >= b.left - TOLERANCE && x <= b.right + TOLERANCE && y >= b.top - TOLERANCE && y <= b.bottom + TOLERANCE) return;
    }
    var tg = targetAt(x, y);
    if (!tg) { hideBadge(); return; }
    var r = tg.el.getBoundingClientRect();
    var bd = ensureBadge();
    var tip = t(tg.kind === 'diagram' ? 'mermaid.open' : 'photoPane.open');
    bd.title = tip;
    bd.setAttribute('aria-label', tip);
    bd.style.left = (r.right - BADGE_INSET) + 'px';
    bd.style.top = Math.max(2, r.top + BADGE_TOP) + 'px';
    bd.style.display = '';
    target = tg;
  }
  document.addEventListener('mousemove', onMove, true);
  // a scrolled page leaves the badge over something else
  window.addEventListener('scroll', hideBadge);

  window.__mdMediaViewBadgesEnabled = function (on) {
    enabled = on !== false;
    hideBadge();
  };

  // ---- image viewer ----

  function isVector(src) {
    var s = String(src || '');
    if (/^data:image\/svg\+xml[;,]/i.test(s)) return true;
    var d = s;
    try { d = decodeURIComponent(s); } catch (e) { d = s; }
    return /\.svg(?:[?#][\s\S]*)?$/i.test(d);
  }

  function openFromElement(img) {
    var src = img.currentSrc || img.src;
    if (!src) return;
    var w = img.naturalWidth, h = img.naturalHeight;
    if (!(w > 0 && h > 0)) {
      var r = img.getBoundingClientRect();
      w = r.width; h = r.height;
    }
    if (!(w > 0 && h > 0)) { w = 800; h = 600; }
    openViewer(src, img.getAttribute('alt') || '', { w: w, h: h });
  }

  function closeViewer() {
    if (viewer) viewer.close();
  }

  function openViewer(src, alt, nat) {
    if (!document.body) return;
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.zoomViewer !== 'function') return;
    closeViewer();
    hideBadge();
    var pic = document.createElement('img');
    pic.className = '__md_iv_img';
    pic.setAttribute('alt', alt || '');
    pic.setAttribute('draggable', 'false');
    pic.src = src;
    viewer = kit.zoomViewer({
      id: '__md_img_viewer',
      cls: '__md_iv',
      layerClass: isDark() ? '__md_iv_dark' : '',
      cardClass: '__md_iv_card',
      content: pic,
      nat: nat,
      pad: CARD_PAD,
      enlarge: isVector(src),
      escAlias: true,
      t: t,
      onClose: function (v) { if (viewer === v) viewer = null; }
    });
  }

  // Opens an image address (a link to an image file): the viewer once it loads, a toast when it fails.
  window.__mdOpenImageViewer = function (src, caption) {
    if (!src) return;
    var probe = new Image();
    probe.onload = function () {
      var w = probe.naturalWidth, h = probe.naturalHeight;
      if (!(w > 0 && h > 0)) { w = 800; h = 600; }
      openViewer(src, caption ? String(caption) : '', { w: w, h: h });
    };
    probe.onerror = function () { toast(t('toast.linkNotFound'), false); };
    probe.src = String(src);
  };
})();
</script>
