
<script>
/* page-kit.js: shared page pieces */
// The pieces several page modules build alike: the download dialog of a page
// library (overlay, card, progress bar, status line, two buttons, simulated
// progress) and the full-window zoom-and-pan viewer of a picture or diagram.
(function () {
  if (window.__mdPageKit) return;

  function el(tag, id, cls, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- download dialog ----

  // o: prefix (ids are prefix + "_dialog", "_progress", "_bar", "_status",
  // "_cancel", "_ok"), title, text, credit ({ cls, text }, optional), status,
  // cancel, ok, onCancel(d), onOk(d), onRemove(d). The dialog is in the page
  // when this returns.
  function downloadDialog(o) {
    var p = o.prefix;
    var root = el('div', p + '_dialog', '__md_dl_dialog');
    var card = el('div', null, '__md_dl_card');
    card.appendChild(el('div', null, '__md_dl_title', o.title));
    card.appendChild(el('div', null, '__md_dl_text', o.text));
    if (o.credit) card.appendChild(el('div', null, o.credit.cls, o.credit.text));
    var progress = el('div', p + '_progress', '__md_dl_progress');
    var bar = el('div', p + '_bar', '__md_dl_bar');
    progress.appendChild(bar);
    progress.hidden = true;
    card.appendChild(progress);
    var status = el('div', p + '_status', '__md_dl_status', o.status);
    status.hidden = true;
    card.appendChild(status);
    var actions = el('div', null, '__md_dl_actions');
    var cancel = el('button', p + '_cancel', '__md_dl_btn', o.cancel);
    var ok = el('button', p + '_ok', '__md_dl_btn __md_dl_primary', o.ok);
    cancel.type = 'button';
    ok.type = 'button';
    actions.appendChild(cancel);
    actions.appendChild(ok);
    card.appendChild(actions);
    root.appendChild(card);
    document.body.appendChild(root);

    var d = { root: root, bar: bar, status: status, progress: progress, ok: ok, timer: 0 };
    d.setBar = function (pct) {
      bar.style.width = Math.max(0, Math.min(pct, 100)) + '%';
    };
    d.remove = function () {
      clearInterval(d.timer);
      if (root.parentNode) root.parentNode.removeChild(root);
      if (o.onRemove) o.onRemove(d);
    };
    // Back to the offer: bar at 0, the reason in the status line, the main button as retry.
    d.fail = function (text, retry) {
      clearInterval(d.timer);
      d.setBar(0);
      status.textContent = text;
      ok.disabled = false;
      ok.textContent = retry;
    };
    // The main button busy, the progress shown from `from` %, growing every
    // `every` ms by up to `step` points while below `below` %, at most 90 % shown.
    d.begin = function (busy, text, from, every, below, step) {
      ok.disabled = true;
      ok.textContent = busy;
      progress.hidden = false;
      status.hidden = false;
      status.textContent = text;
      var simulated = from;
      d.setBar(from);
      clearInterval(d.timer);
      d.timer = setInterval(function () {
        if (simulated >= below) return;
        simulated += Math.random() * step;
        d.setBar(Math.min(simulated, 90));
      }, every);
    };
    // The usual run: POST f.url; a reply that is not JSON fails with its HTTP
    // status; ok loads the library (f.load) and removes the dialog 500 ms after
    // f.loaded ran. f: url, busy, preparing, step, done, retry, load,
    // failText(error or null), loadFailText(e), networkText(e), loaded.
    d.download = function (f) {
      if (ok.disabled) return;
      d.begin(f.busy, f.preparing, 0, 200, 80, f.step);
      fetch(f.url, { method: 'POST' }).then(function (r) {
        return r.json().then(null, function () { return { ok: false, error: 'HTTP ' + r.status }; });
      }).then(function (j) {
        if (!j || j.ok !== true) {
          d.fail(f.failText(j && j.error ? String(j.error) : null), f.retry);
          return;
        }
        clearInterval(d.timer);
        d.setBar(100);
        status.textContent = f.done;
        f.load().then(function () {
          if (f.loaded) f.loaded();
          setTimeout(d.remove, 500);
        }, function (e) {
          d.fail(f.loadFailText(e), f.retry);
        });
      }, function (e) {
        d.fail(f.networkText(e), f.retry);
      });
    };

    cancel.addEventListener('click', function () { if (o.onCancel) o.onCancel(d); });
    ok.addEventListener('click', function () { if (o.onOk) o.onOk(d); });
    return d;
  }

  // ---- zoom-and-pan viewer ----

  var ZOOM_STEP = 1.25, ZOOM_MIN = 0.05, ZOOM_MAX = 8, FIT_MARGIN = 64;
  var DRAG_THRESHOLD = 4, RESIZE_DEBOUNCE = 100;
  var SVG_NS = 'http://www.w3.org/2000/svg';

  // A 16 px line icon from path data.
  function pathIcon(paths) {
    var s = document.createElementNS(SVG_NS, 'svg');
    var attrs = { width: '16', height: '16', viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' };
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) s.setAttribute(k, attrs[k]);
    for (var i = 0; i < paths.length; i++) {
      var p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', paths[i]);
      s.appendChild(p);
    }
    return s;
  }

  // o: id, cls (class prefix of its parts, e.g. "__md_mv"), layerClass,
  // cardClass, content (the element laid out at the natural size times the
  // scale), nat ({ w, h }), pad (the card's padding), enlarge (fit may go
  // above 100 %, up to the zoom maximum), escAlias (the old key name "Esc"
  // closes too), t, onClose(v). Opens at once; gives { layer, card, fit, close }.
  function zoomViewer(o) {
    var c = o.cls, nat = o.nat, pad = o.pad, t = o.t;
    var layer = el('div', o.id, o.layerClass);
    var card = el('div', null, o.cardClass);
    card.appendChild(o.content);
    layer.appendChild(card);

    var bar = el('div', null, c + '_toolbar');
    function button(cls, key, paths) {
      var b = el('button', null, c + '_btn ' + cls);
      b.type = 'button';
      b.title = t(key);
      b.setAttribute('aria-label', t(key));
      b.appendChild(pathIcon(paths));
      bar.appendChild(b);
      return b;
    }
    var outBtn = button(c + '_out', 'mermaid.zoomOut', ['M3.5 8h9']);
    var label = el('span', null, c + '_scale', '100%');
    bar.appendChild(label);
    var inBtn = button(c + '_in', 'mermaid.zoomIn', ['M3.5 8h9', 'M8 3.5v9']);
    var fitBtn = button(c + '_fit', 'mermaid.fit', ['M2.5 6V2.5H6', 'M10 2.5h3.5V6', 'M13.5 10v3.5H10', 'M6 13.5H2.5V10']);
    var closeBtn = button(c + '_close', 'mermaid.close', ['M4 4l8 8', 'M12 4l-8 8']);
    layer.appendChild(bar);
    layer.appendChild(el('div', null, c + '_hint',
      [t('mermaid.wheelZoom'), t('mermaid.dragPan'), t('mermaid.dblToggle'), t('mermaid.escClose')].join('  \u00B7  ')));

    var v = {
      layer: layer, card: card, closed: false, scale: 1, fitScale: 1, x: 0, y: 0,
      resizeTimer: 0, bodyOverflow: document.body.style.overflow, rootOverflow: document.documentElement.style.overflow
    };

    function layout() {
      o.content.style.width = (nat.w * v.scale) + 'px';
      o.content.style.height = (nat.h * v.scale) + 'px';
      card.style.left = v.x + 'px';
      card.style.top = v.y + 'px';
      label.textContent = Math.round(v.scale * 100) + '%';
    }
    function viewSize() {
      return { w: layer.clientWidth || window.innerWidth, h: layer.clientHeight || window.innerHeight };
    }
    function fit() {
      var s = viewSize();
      var k = Math.min((s.w - FIT_MARGIN - 2 * pad) / nat.w, (s.h - FIT_MARGIN - 2 * pad) / nat.h);
      if (!(k > 0) || !isFinite(k)) k = 1;
      if (k > 1) k = o.enlarge ? Math.min(k, ZOOM_MAX) : 1;
      v.scale = v.fitScale = k;
      v.x = (s.w - (nat.w * k + 2 * pad)) / 2;
      v.y = (s.h - (nat.h * k + 2 * pad)) / 2;
      layout();
    }
    function zoomAbout(px, py, factor) {
      var next = Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, v.scale * factor));
      var ux = (px - v.x - pad) / v.scale;
      var uy = (py - v.y - pad) / v.scale;
      v.x = px - pad - ux * next;
      v.y = py - pad - uy * next;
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
    function close() {
      if (v.closed) return;
      v.closed = true;
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onResize);
      clearTimeout(v.resizeTimer);
      if (layer.parentNode) layer.parentNode.removeChild(layer);
      document.body.style.overflow = v.bodyOverflow;
      document.documentElement.style.overflow = v.rootOverflow;
      if (o.onClose) o.onClose(v);
    }
    v.fit = fit;
    v.close = close;

    outBtn.addEventListener('click', function () { zoomCentre(1 / ZOOM_STEP); });
    inBtn.addEventListener('click', function () { zoomCentre(ZOOM_STEP); });
    fitBtn.addEventListener('click', fit);
    closeBtn.addEventListener('click', close);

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
        layer.classList.add(c + '_dragging');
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
      layer.classList.remove(c + '_dragging');
      try { layer.releasePointerCapture(e.pointerId); } catch (err) { /* released */ }
      if (!cancelled && !p.moved && p.bare && e.target === layer) close();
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

    function onKey(e) {
      if (v.closed) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      var k = e.key;
      var handled = true;
      if (k === 'Escape' || (o.escAlias && k === 'Esc')) close();
      else if (k === '+' || k === '=') zoomCentre(ZOOM_STEP);
      else if (k === '-' || k === '_') zoomCentre(1 / ZOOM_STEP);
      else if (k === '0') fit();
      else handled = false;
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
        if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
      }
    }
    function onResize() {
      clearTimeout(v.resizeTimer);
      v.resizeTimer = setTimeout(function () { if (!v.closed) fit(); }, RESIZE_DEBOUNCE);
    }
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', onResize);

    document.body.style.overflow = 'hidden';
    document.documentElement.style.overflow = 'hidden';
    document.body.appendChild(layer);
    fit();
    return v;
  }

  // ---- long loops ----

  // Runs step() again and again in slices of about SLICE_MS, handing the page
  // back between slices (keys, clicks and server events are handled in the
  // gaps), until it returns false (or throws); then done runs. The first slice
  // runs at once. Returns a function that stops the remaining slices.
  var SLICE_MS = 30;
  var now = window.performance && typeof performance.now === 'function'
    ? function () { return performance.now(); } : function () { return Date.now(); };
  function whileChunked(step, done) {
    var stopped = false;
    function slice() {
      if (stopped) return;
      var end = now() + SLICE_MS;
      for (;;) {
        var more;
        try { more = step(); } catch (e) { more = false; }
        if (stopped) return;
        if (!more) break;
        if (now() >= end) { setTimeout(slice, 0); return; }
      }
      if (done) done();
    }
    slice();
    return function () { stopped = true; };
  }

  // fn over the items, in slices as above; done runs after the last item.
  function eachChunked(items, fn, done) {
    var i = 0;
    return whileChunked(function () {
      if (i >= items.length) return false;
      try { fn(items[i], i); } catch (e) { /* the next item still runs */ }
      return ++i < items.length;
    }, done);
  }

  // ---- line icons ----

  // Small icons drawn as lines in the text colour, so that they need no symbol font:
  // 'expand' the four corners of a full view, 'clip' a paper clip, 'file' a page.
  var ICON_PATHS = {
    expand: 'M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4',
    clip: 'M13.5 7.5l-5.3 5.3a3.3 3.3 0 0 1-4.7-4.7l5.6-5.6a2.2 2.2 0 0 1 3.1 3.1l-5.6 5.6a1.1 1.1 0 0 1-1.6-1.6l5-5',
    file: 'M9 1.8H4.2a1 1 0 0 0-1 1v10.4a1 1 0 0 0 1 1h7.6a1 1 0 0 0 1-1V5.6zM9 1.8v3.8h3.8'
  };
  function icon(name, size) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', String(size || 14));
    svg.setAttribute('height', String(size || 14));
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', '__md_line_icon');
    svg.style.verticalAlign = '-2px';
    var p = document.createElementNS(ns, 'path');
    p.setAttribute('d', ICON_PATHS[name] || '');
    p.setAttribute('fill', 'none');
    p.setAttribute('stroke', 'currentColor');
    p.setAttribute('stroke-width', '1.5');
    p.setAttribute('stroke-linecap', 'round');
    p.setAttribute('stroke-linejoin', 'round');
    svg.appendChild(p);
    return svg;
  }

  window.__mdPageKit = { el: el, downloadDialog: downloadDialog, zoomViewer: zoomViewer, eachChunked: eachChunked,
    whileChunked: whileChunked, icon: icon };
})();
</script>
