
<script>
/* media-view.js: media viewer */
// A badge inside the top-right corner of a drawn diagram or a large image
// opens the diagram viewer or an image viewer with zoom and pan. The badge is
// one element laid over the page, never inserted into the article.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  var TOLERANCE = 6, BADGE_INSET = 30, BADGE_TOP = 6, MIN_IMAGE = 48;
  var ZOOM_STEP = 1.25, ZOOM_MIN = 0.05, ZOOM_MAX = 8, FIT_MARGIN = 64, CARD_PAD = 12;
  var DRAG_THRESHOLD = 4, RESIZE_DEBOUNCE = 100;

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
    badge = el('button', '__md_media_badge', '__md_media_badge', '\u26F6');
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

  var SVG_ICON_NS = 'http://www.w3.org/2000/svg';
  function icon(paths) {
    var s = document.createElementNS(SVG_ICON_NS, 'svg');
    var attrs = { width: '16', height: '16', viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' };
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) s.setAttribute(k, attrs[k]);
    for (var i = 0; i < paths.length; i++) {
      var p = document.createElementNS(SVG_ICON_NS, 'path');
      p.setAttribute('d', paths[i]);
      s.appendChild(p);
    }
    return s;
  }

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

  function openViewer(src, alt, nat) {
    if (!document.body) return;
    closeViewer();
    hideBadge();
    var vector = isVector(src);

    var layer = el('div', '__md_img_viewer', isDark() ? '__md_iv_dark' : '');
    var card = el('div', null, '__md_iv_card');
    var pic = document.createElement('img');
    pic.className = '__md_iv_img';
    pic.setAttribute('alt', alt || '');
    pic.setAttribute('draggable', 'false');
    pic.src = src;
    card.appendChild(pic);
    layer.appendChild(card);

    var bar = el('div', null, '__md_iv_toolbar');
    function button(cls, key, paths) {
      var b = el('button', null, '__md_iv_btn ' + cls);
      b.type = 'button';
      b.title = t(key);
      b.setAttribute('aria-label', t(key));
      b.appendChild(icon(paths));
      bar.appendChild(b);
      return b;
    }
    var outBtn = button('__md_iv_out', 'mermaid.zoomOut', ['M3.5 8h9']);
    var label = el('span', null, '__md_iv_scale', '100%');
    bar.appendChild(label);
    var inBtn = button('__md_iv_in', 'mermaid.zoomIn', ['M3.5 8h9', 'M8 3.5v9']);
    var fitBtn = button('__md_iv_fit', 'mermaid.fit', ['M2.5 6V2.5H6', 'M10 2.5h3.5V6', 'M13.5 10v3.5H10', 'M6 13.5H2.5V10']);
    var closeBtn = button('__md_iv_close', 'mermaid.close', ['M4 4l8 8', 'M12 4l-8 8']);
    layer.appendChild(bar);
    layer.appendChild(el('div', null, '__md_iv_hint',
      [t('mermaid.wheelZoom'), t('mermaid.dragPan'), t('mermaid.dblToggle'), t('mermaid.escClose')].join('  \u00B7  ')));

    var v = {
      layer: layer, card: card, img: pic, nat: nat, vector: vector, scale: 1, fitScale: 1, x: 0, y: 0,
      resizeTimer: 0, bodyOverflow: document.body.style.overflow, rootOverflow: document.documentElement.style.overflow
    };

    function layout() {
      pic.style.width = (nat.w * v.scale) + 'px';
      pic.style.height = (nat.h * v.scale) + 'px';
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
      if (k > 1) k = vector ? Math.min(k, ZOOM_MAX) : 1;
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
    v.fit = fit;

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
        layer.classList.add('__md_iv_dragging');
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
      layer.classList.remove('__md_iv_dragging');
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
      if (k === 'Escape' || k === 'Esc') closeViewer();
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
