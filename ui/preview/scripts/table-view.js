
<script>
/* table-view.js: table viewer */
// A badge above a table's top-right cell opens a copy of the table in a
// full-window layer: movable, resizable and exportable as CSV. The badge is
// one element laid over the page, never inserted into the article.
(function () {
  var EXPORTED = window.__mdExportStatic === true;
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  var BAND = 26, TOLERANCE = 6, BADGE_INSET = 30, MIN_W = 240, MIN_H = 140;
  var SKIP_SELECTOR = '.md-live-surface, .__md_le_menu, #__md_tbl_viewer';

  var enabled = true;
  var badge = null, badgeTable = null;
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

  // ---- badge ----

  function ensureBadge() {
    if (badge && badge.parentNode) return badge;
    badge = el('button', null, '__md_tbl_view_badge');
    var kit = window.__mdPageKit;
    if (kit && typeof kit.icon === 'function') badge.appendChild(kit.icon('expand'));
    else badge.textContent = '\u2922';
    badge.type = 'button';
    badge.title = t('tableView.open');
    badge.setAttribute('aria-label', t('tableView.open'));
    badge.setAttribute('data-md-find-skip', '');
    badge.style.display = 'none';
    badge.addEventListener('mousedown', function (e) { e.preventDefault(); });
    badge.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      var table = badgeTable;
      hideBadge();
      if (table) openViewer(table);
    });
    document.body.appendChild(badge);
    return badge;
  }
  function badgeShown() {
    return !!(badge && badge.parentNode && badge.style.display !== 'none');
  }
  function hideBadge() {
    if (badge) badge.style.display = 'none';
    badgeTable = null;
  }

  // The table whose top-right cell, or the band above it, lies under the point.
  function tableAt(x, y) {
    var tables = document.getElementsByTagName('table');
    for (var i = 0; i < tables.length; i++) {
      var table = tables[i];
      if (table.closest && table.closest(SKIP_SELECTOR)) continue;
      var row = table.rows && table.rows[0];
      if (!row || !row.cells || !row.cells.length) continue;
      var r = row.cells[row.cells.length - 1].getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0)) continue;
      if (x >= r.left && x <= r.right && y >= r.top - BAND && y <= r.bottom) return table;
    }
    return null;
  }

  function onMove(e) {
    if (!document.body) return;
    if (!enabled || window.__quorelLiveEditActive === true || viewer) { hideBadge(); return; }
    var x = e.clientX, y = e.clientY;
    if (badgeShown()) {
      if (badge.contains(e.target)) return;
      var b = badge.getBoundingClientRect();
      if (x >= b.left - TOLERANCE && x <= b.right + TOLERANCE && y >= b.top - TOLERANCE && y <= b.bottom + TOLERANCE) return;
    }
    var table = tableAt(x, y);
    if (!table) { hideBadge(); return; }
    var tr = table.getBoundingClientRect();
    var bd = ensureBadge();
    bd.style.left = (tr.right - BADGE_INSET) + 'px';
    bd.style.top = Math.max(2, tr.top - BAND) + 'px';
    bd.style.display = '';
    badgeTable = table;
  }
  document.addEventListener('mousemove', onMove, true);
  // a scrolled page leaves the badge over something else
  window.addEventListener('scroll', hideBadge);

  window.__mdTblViewBadgesEnabled = function (on) {
    enabled = on !== false;
    hideBadge();
  };

  // ---- CSV export ----

  // Rows of cell texts: every row's cells, line breaks as blanks, trimmed; rows without cells left out.
  function tableRows(table) {
    var out = [];
    var rows = table.rows || [];
    for (var i = 0; i < rows.length; i++) {
      var cells = rows[i].cells;
      if (!cells || !cells.length) continue;
      var row = [];
      for (var j = 0; j < cells.length; j++) {
        var text = cells[j].innerText;
        if (typeof text !== 'string') text = cells[j].textContent || '';
        row.push(text.replace(/\r\n|\r|\n/g, ' ').trim());
      }
      out.push(row);
    }
    return out;
  }

  function exportCsv(table) {
    var rows = tableRows(table);
    if (!rows.length) return;
    fetch('/_export_csv', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ rows: rows })
    }).then(function (r) {
      return r.text().then(function (text) {
        var j = null;
        try { j = JSON.parse(text); } catch (e) { j = null; }
        if (!j || typeof j !== 'object') j = { ok: false, error: text || '' };
        return j;
      });
    }).then(function (j) {
      if (j.ok === true && j.cancelled === true) return;
      if (j.ok === true) { toast(t('tableView.exportCsvDone') + ' \u2014 ' + (j.path || ''), true); return; }
      toast(j.error ? String(j.error) : 'export failed', false);
    }).catch(function (err) {
      toast('CSV: ' + (err && err.message ? err.message : String(err)), false);
    });
  }

  // ---- viewer ----

  function stripIds(root) {
    root.removeAttribute('id');
    root.removeAttribute('data-md-line');
    root.removeAttribute('data-md-end');
    var all = root.querySelectorAll('[id], [data-md-line]');
    for (var i = 0; i < all.length; i++) {
      all[i].removeAttribute('id');
      all[i].removeAttribute('data-md-line');
      all[i].removeAttribute('data-md-end');
    }
  }

  function closeViewer() {
    var v = viewer;
    if (!v) return;
    viewer = null;
    window.removeEventListener('keydown', v.onKey, true);
    document.removeEventListener('pointermove', v.onPointerMove, true);
    document.removeEventListener('pointerup', v.onPointerUp, true);
    document.removeEventListener('pointercancel', v.onPointerUp, true);
    if (v.layer.parentNode) v.layer.parentNode.removeChild(v.layer);
    document.body.style.overflow = v.bodyOverflow;
    document.documentElement.style.overflow = v.rootOverflow;
  }

  function openViewer(source) {
    if (!source || !document.body) return;
    closeViewer();
    hideBadge();

    var layer = el('div', '__md_tbl_viewer', isDark() ? '__md_tv_dark' : '');
    var bar = el('div', null, '__md_tv_bar');
    if (!EXPORTED) {
      var exportBtn = el('button', null, '__md_tv_btn __md_tv_export', t('tableView.exportCsv'));
      exportBtn.type = 'button';
      exportBtn.title = t('tableView.exportCsv');
      exportBtn.addEventListener('click', function () { exportCsv(source); });
      bar.appendChild(exportBtn);
    }
    var closeBtn = el('button', null, '__md_tv_btn __md_tv_close', '\u00D7');
    closeBtn.type = 'button';
    closeBtn.title = t('mermaid.close');
    closeBtn.setAttribute('aria-label', t('mermaid.close'));
    closeBtn.addEventListener('click', closeViewer);
    bar.appendChild(closeBtn);

    var scroll = el('div', null, '__md_tv_scroll');
    var frame = el('div', null, '__md_tv_frame');
    var box = el('div', null, '__md_tv_box');
    var copy = source.cloneNode(true);
    stripIds(copy);
    box.appendChild(copy);
    frame.appendChild(box);
    var grip = el('div', null, '__md_tv_grip');
    grip.title = t('tableView.resize');
    frame.appendChild(grip);
    scroll.appendChild(frame);

    layer.appendChild(bar);
    layer.appendChild(scroll);
    layer.appendChild(el('div', null, '__md_tv_hint', t('tableView.hint')));

    var v = {
      layer: layer, frame: frame, copy: copy, drag: null,
      bodyOverflow: document.body.style.overflow, rootOverflow: document.documentElement.style.overflow
    };

    function headerRow() {
      return copy.querySelector('thead tr') || (copy.rows && copy.rows[0]) || null;
    }

    // Moving by the header row, resizing by the grip.
    frame.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      if (grip.contains(e.target)) {
        var saveW = copy.style.width, saveH = copy.style.height;
        copy.style.width = '1px';
        copy.style.height = '1px';
        var minW = Math.max(MIN_W, copy.offsetWidth), minH = Math.max(MIN_H, copy.offsetHeight);
        copy.style.width = saveW;
        copy.style.height = saveH;
        v.drag = { kind: 'size', id: e.pointerId, sx: e.clientX, sy: e.clientY,
          w: frame.offsetWidth, h: frame.offsetHeight, minW: minW, minH: minH };
        layer.classList.add('__md_tv_sizing');
        e.preventDefault();
        return;
      }
      var head = headerRow();
      if (head && head.contains(e.target)) {
        v.drag = { kind: 'move', id: e.pointerId, sx: e.clientX, sy: e.clientY, x: frame.offsetLeft, y: frame.offsetTop };
        layer.classList.add('__md_tv_moving');
        e.preventDefault();
      }
    });
    v.onPointerMove = function (e) {
      var d = v.drag;
      if (!d || e.pointerId !== d.id) return;
      var dx = e.clientX - d.sx, dy = e.clientY - d.sy;
      if (d.kind === 'move') {
        frame.style.left = Math.max(0, d.x + dx) + 'px';
        frame.style.top = Math.max(0, d.y + dy) + 'px';
      } else {
        frame.style.width = Math.max(d.minW, d.w + dx) + 'px';
        frame.style.height = Math.max(d.minH, d.h + dy) + 'px';
        frame.classList.add('__md_tv_sized');
      }
      e.preventDefault();
    };
    v.onPointerUp = function (e) {
      if (!v.drag || e.pointerId !== v.drag.id) return;
      v.drag = null;
      layer.classList.remove('__md_tv_moving');
      layer.classList.remove('__md_tv_sizing');
    };

    // A click on the bare overlay closes (not the end of a drag or a selection begun elsewhere).
    var pressBare = false;
    function bare(target) { return target === layer || target === scroll; }
    layer.addEventListener('mousedown', function (e) { pressBare = e.button === 0 && bare(e.target); });
    layer.addEventListener('click', function (e) {
      var wasBare = pressBare;
      pressBare = false;
      if (wasBare && bare(e.target)) closeViewer();
    });

    v.onKey = function (e) {
      if (viewer !== v) return;
      if (e.key !== 'Escape' && e.key !== 'Esc') return;
      e.preventDefault();
      e.stopPropagation();
      if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
      closeViewer();
    };
    window.addEventListener('keydown', v.onKey, true);
    document.addEventListener('pointermove', v.onPointerMove, true);
    document.addEventListener('pointerup', v.onPointerUp, true);
    document.addEventListener('pointercancel', v.onPointerUp, true);

    viewer = v;
    document.body.style.overflow = 'hidden';
    document.documentElement.style.overflow = 'hidden';
    document.body.appendChild(layer);
  }
})();
</script>
