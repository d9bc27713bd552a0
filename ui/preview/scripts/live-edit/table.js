/* live-edit/table.js */
// Inside rich-text blocks: links and images shown as their Markdown source while the
// caret is in them, and the table tools (handles, selection, menus, column drag, cell
// navigation). Table changes edit the DOM; the serialiser writes them back at commit.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var NBSP = /\u00a0/g;
  var LINK_MD = /^\[([^\]]*)\]\(([^)]*)\)$/;
  var IMG_MD = /^!\[([^\]]*)\]\(([^)]*)\)$/;
  var DRAG_MIN = 4;

  function wysiwyg() {
    var s = M.editing;
    return s && s.kind !== 'source' && s.el && s.el.isConnected ? s : null;
  }

  function setCaret(node, offset) {
    var r = document.createRange();
    r.setStart(node, offset);
    r.collapse(true);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // ---- links and images as source text ----

  function target(t) {
    t = String(t);
    return t.length > 1 && t.charAt(0) === '<' && t.charAt(t.length - 1) === '>' ? t.slice(1, -1) : t;
  }

  // A source text node back into a link or image when it still reads as one.
  function restoreRaw(node) {
    M.rawLink = null;
    if (!node || !node.parentNode) return;
    var s = wysiwyg();
    if (!s || !s.el.contains(node)) return;
    var text = node.data, el = null, m;
    if ((m = IMG_MD.exec(text))) {
      el = document.createElement('img');
      el.setAttribute('src', M.imgFetchUrl(target(m[2])));
      el.setAttribute('alt', m[1]);
      M.rawImgSkip = el;
    } else if ((m = LINK_MD.exec(text))) {
      el = document.createElement('a');
      el.setAttribute('href', target(m[2]));
      el.textContent = m[1];
    }
    if (el) node.parentNode.replaceChild(el, node);
  }

  function inRaw(node, offset) {
    var raw = M.rawLink;
    if (!raw || !raw.parentNode) return false;
    var r = document.createRange();
    r.selectNode(raw);
    try { return r.comparePoint(node, offset) === 0; } catch (e) { return false; }
  }

  function showRaw(el, md, caret, focusCaret) {
    var t = document.createTextNode(md);
    el.parentNode.replaceChild(t, el);
    M.rawLink = t;
    var sel = window.getSelection();
    var r = document.createRange();
    r.setStart(t, Math.min(caret, md.length));
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
    if (focusCaret !== undefined && focusCaret !== caret) {
      try { sel.extend(t, Math.min(focusCaret, md.length)); } catch (e) {}
    }
  }

  function linkTextBefore(a, node, offset) {
    var r = document.createRange();
    r.selectNodeContents(a);
    try { r.setEnd(node, offset); } catch (e) { return 0; }
    return r.toString().length;
  }

  function imageNextTo(s, node, offset) {
    var cand = [];
    if (node.nodeType === 3) {
      if (offset === 0) cand.push(node.previousSibling);
      if (offset === node.data.length) cand.push(node.nextSibling);
    } else if (node.nodeType === 1) {
      cand.push(node.childNodes[offset - 1], node.childNodes[offset]);
    }
    for (var i = 0; i < cand.length; i++) {
      var c = cand[i];
      if (c && c.nodeType === 1 && c.tagName === 'IMG' && s.el.contains(c)) return c;
    }
    return null;
  }

  M.onSelectionChange = function () {
    var s = wysiwyg();
    if (!M.active || !s) return;
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return;
    var node = sel.focusNode, offset = sel.focusOffset;
    if (!node || !s.el.contains(node)) return;
    if (inRaw(node, offset)) return;
    if (M.rawLink) {
      restoreRaw(M.rawLink);
      if (!sel.rangeCount) return;
      node = sel.focusNode;
      offset = sel.focusOffset;
      if (!node || !s.el.contains(node)) return;
    }
    var host = node.nodeType === 1 ? node : node.parentNode;
    var a = host && host.closest ? host.closest('a[href]') : null;
    if (a && s.el.contains(a) && a !== s.el) {
      if (a.hasAttribute('title') || a.textContent === a.getAttribute('href')) return;
      if (a.closest('.md-live-hash, [data-md-find-skip]')) return;
      var caret = 1 + linkTextBefore(a, node, offset);
      var anchorCaret;
      if (!sel.isCollapsed && a.contains(sel.anchorNode)) anchorCaret = 1 + linkTextBefore(a, sel.anchorNode, sel.anchorOffset);
      var md = M.serInlineEl(a);
      if (anchorCaret !== undefined) showRaw(a, md, anchorCaret, caret);
      else showRaw(a, md, caret);
      return;
    }
    if (!sel.isCollapsed) return;
    var img = imageNextTo(s, node, offset);
    if (!img) { M.rawImgSkip = null; return; }
    if (img === M.rawImgSkip) return;
    var src = M.serInlineEl(img);
    showRaw(img, src, src.length);
  };

  // Without the document listeners of the activation files, follow the selection here.
  document.addEventListener('selectionchange', function () {
    if (!M.active || M.has('attachListeners')) return;
    M.onSelectionChange();
  });

  // ---- table tools ----

  var STYLE_ID = 'md-live-table-style';
  // Defaults only: the rich-text surface's own style comes later in the document and wins.
  var CSS = [
    '.__md_tbl_handle{position:fixed;z-index:999990;width:16px;height:16px;box-sizing:border-box;padding:0;margin:0;',
    'display:flex;align-items:center;justify-content:center;font:11px/1 "Segoe UI",sans-serif;cursor:pointer;',
    'border-radius:4px;border:1px solid var(--md-pre-border,#d0d7de);background:var(--md-pre-bg,#f6f8fa);color:var(--md-text,#333);}',
    '.__md_tbl_handle:hover{background:var(--md-menu-hover,#e8eef7);}',
    '.__md_tbl_strip{position:fixed;z-index:999989;box-sizing:border-box;border:1px dashed rgba(59,130,246,0.6);',
    'border-radius:4px;display:flex;align-items:center;justify-content:center;}',
    '.__md_tbl_add{width:18px;height:18px;border-radius:50%;box-sizing:border-box;padding:0;cursor:pointer;',
    'border:1px solid rgba(59,130,246,0.65);background:var(--md-bg,#fff);color:#3b82f6;font:13px/1 "Segoe UI",sans-serif;}',
    '.__md_tbl_sel{background:rgba(59,130,246,0.16)!important;}',
    '.__md_tbl_dragover{box-shadow:inset 2px 0 0 #3b82f6;}',
    '.__md_tbl_menu{position:fixed;z-index:1000004;min-width:210px;box-sizing:border-box;padding:4px 0;border-radius:6px;',
    'background:var(--md-pre-bg,#f6f8fa);color:var(--md-text,#333);border:1px solid var(--md-pre-border,#d0d7de);',
    'box-shadow:0 8px 24px rgba(0,0,0,0.18);font:13px "Segoe UI",sans-serif;line-height:1.4;user-select:none;cursor:default;}',
    '.__md_tbl_menu .__md_tbl_item{padding:6px 16px 6px 34px;white-space:nowrap;}',
    '.__md_tbl_menu .__md_tbl_item:hover{background:var(--md-menu-hover,#e8eef7);}',
    '.__md_tbl_menu .__md_tbl_rule{height:1px;margin:4px 0;background:var(--md-pre-border,#d0d7de);}'
  ].join('');

  function injectStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var st = document.createElement('style');
    st.id = STYLE_ID;
    st.textContent = CSS;
    var head = document.head || document.documentElement;
    head.insertBefore(st, head.firstChild);
  }

  function ovl(tag, cls, text) {
    var el = document.createElement(tag);
    el.className = '__md_tbl_ovl ' + cls;
    el.setAttribute('data-md-find-skip', '1');
    if (text) el.textContent = text;
    el.style.display = 'none';
    if (tag === 'button') el.type = 'button';
    return el;
  }

  function cellsOf(row) { return Array.prototype.slice.call(row.cells); }
  function rowsOf(table) { return Array.prototype.slice.call(table.rows); }
  function widest(table) {
    var n = 0;
    rowsOf(table).forEach(function (r) { n = Math.max(n, r.cells.length); });
    return Math.max(1, n);
  }
  function emptyCell(tag) {
    var c = document.createElement(tag);
    c.appendChild(document.createElement('br'));
    return c;
  }
  function emptyRow(table) {
    var tr = document.createElement('tr');
    for (var i = 0, n = widest(table); i < n; i++) tr.appendChild(emptyCell('td'));
    return tr;
  }
  function bodyOf(table) {
    var b = table.tBodies[0];
    if (!b) { b = document.createElement('tbody'); table.appendChild(b); }
    return b;
  }

  function show(el, left, top, w, h) {
    el.style.left = Math.round(left) + 'px';
    el.style.top = Math.round(top) + 'px';
    if (w !== undefined) el.style.width = Math.round(w) + 'px';
    if (h !== undefined) el.style.height = Math.round(h) + 'px';
    el.style.display = '';
  }
  function hide(el) { if (el) el.style.display = 'none'; }

  function clearMarks(t, cls) {
    var list = t.table.querySelectorAll('.' + cls);
    for (var i = 0; i < list.length; i++) {
      list[i].classList.remove(cls);
      if (list[i].getAttribute('class') === '') list[i].removeAttribute('class');
    }
  }

  function clearSel(t) {
    t.sel = null;
    t.selCells = [];
    clearMarks(t, '__md_tbl_sel');
  }

  function columnCells(table, col) {
    var out = [];
    rowsOf(table).forEach(function (r) { if (r.cells[col]) out.push(r.cells[col]); });
    return out;
  }

  function select(t, kind, index) {
    clearSel(t);
    var cells = kind === 'row' ? (t.table.rows[index] ? cellsOf(t.table.rows[index]) : []) : columnCells(t.table, index);
    if (!cells.length) return;
    t.sel = { kind: kind, index: index };
    t.selCells = cells;
    cells.forEach(function (c) { c.classList.add('__md_tbl_sel'); });
  }

  function hideHover(t) {
    if (!t.sel || t.sel.kind !== 'row') hide(t.rowHandle);
    if (!t.sel || t.sel.kind !== 'col') hide(t.colHandle);
    hide(t.colStrip);
  }
  function hideAll(t) {
    hide(t.rowHandle);
    hide(t.colHandle);
    hide(t.colStrip);
  }

  function colAt(table, x) {
    var first = table.rows[0];
    if (!first) return -1;
    var cells = first.cells;
    for (var i = 0; i < cells.length; i++) {
      var r = cells[i].getBoundingClientRect();
      if (x >= r.left && x < r.right) return i;
    }
    if (cells.length && x >= cells[cells.length - 1].getBoundingClientRect().right) return cells.length - 1;
    if (cells.length && x < cells[0].getBoundingClientRect().left) return 0;
    return -1;
  }
  function rowAt(table, y) {
    var rows = table.rows;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i].getBoundingClientRect();
      if (y >= r.top && y < r.bottom) return i;
    }
    return -1;
  }

  function onHover(t, e) {
    if (M.tblColDrag) return;
    if (e.target && e.target.closest && e.target.closest('.__md_tbl_ovl')) return;
    var r = t.table.getBoundingClientRect();
    var x = e.clientX, y = e.clientY;
    if (x < r.left - 24 || x > r.right + 32 || y < r.top - 26 || y > r.bottom + 32) { hideHover(t); return; }
    if (Math.abs(x - r.right) <= 8 && y >= r.top - 2 && y <= r.bottom + 2) show(t.colStrip, r.right + 2, r.top, 26, r.height);
    else hide(t.colStrip);
    if (!(t.sel && t.sel.kind === 'col')) {
      var col = y >= r.top - 22 && y <= r.top + 12 ? colAt(t.table, x) : -1;
      if (col >= 0) {
        var cr = t.table.rows[0].cells[col].getBoundingClientRect();
        t.hoverCol = col;
        show(t.colHandle, cr.left + cr.width / 2 - 8, r.top - 21);
      } else hide(t.colHandle);
    }
    if (!(t.sel && t.sel.kind === 'row')) {
      var row = x >= r.left - 22 && x <= r.left + 12 ? rowAt(t.table, y) : -1;
      if (row >= 0) {
        var rr = t.table.rows[row].getBoundingClientRect();
        t.hoverRow = row;
        show(t.rowHandle, r.left - 21, rr.top + rr.height / 2 - 8);
      } else hide(t.rowHandle);
    }
  }

  // After every table operation: a fresh state, an undo step at once, an autosave.
  function afterOp(t) {
    clearSel(t);
    hideAll(t);
    clearMarks(t, '__md_tbl_dragover');
    var s = t.sess;
    s.touched = true;
    M.call('pushUndoStepNow', s);
    M.call('scheduleAutoSave');
  }

  // ---- operations ----

  var OPS = {
    insertRowAbove: function (t, i) {
      var row = t.table.rows[i];
      if (row) row.parentNode.insertBefore(emptyRow(t.table), row);
    },
    addRowBelow: function (t, i) {
      var row = t.table.rows[i];
      if (!row) return;
      var fresh = emptyRow(t.table);
      if (row.parentNode.tagName === 'THEAD' && !row.nextElementSibling) {
        var b = bodyOf(t.table);
        b.insertBefore(fresh, b.firstChild);
      } else row.parentNode.insertBefore(fresh, row.nextSibling);
    },
    moveRowUp: function (t, i) {
      var row = t.table.rows[i];
      var prev = row && row.previousElementSibling;
      if (prev && prev.tagName === 'TR') row.parentNode.insertBefore(row, prev);
    },
    copyRow: function (t, i) {
      var row = t.table.rows[i];
      if (row) row.parentNode.insertBefore(row.cloneNode(true), row.nextSibling);
    },
    deleteRow: function (t, i) {
      var row = t.table.rows[i];
      if (row) row.parentNode.removeChild(row);
    },
    sortAsc: function (t, i) { sortBy(t, i, 1); },
    sortDesc: function (t, i) { sortBy(t, i, -1); },
    addColLeft: function (t, i) { addCol(t, i, false); },
    addColRight: function (t, i) { addCol(t, i, true); },
    alignHeadLeft: function (t, i) { alignHead(t, i, 'left'); },
    alignHeadCenter: function (t, i) { alignHead(t, i, 'center'); },
    alignHeadRight: function (t, i) { alignHead(t, i, 'right'); },
    alignHeadDefault: function (t, i) { alignHead(t, i, ''); },
    alignLeft: function (t, i) { alignCol(t, i, 'left'); },
    alignCenter: function (t, i) { alignCol(t, i, 'center'); },
    alignRight: function (t, i) { alignCol(t, i, 'right'); },
    copyCol: function (t, i) {
      rowsOf(t.table).forEach(function (r) {
        var c = r.cells[i];
        if (c) r.insertBefore(c.cloneNode(true), c.nextSibling);
      });
    },
    deleteCol: function (t, i) {
      rowsOf(t.table).forEach(function (r) {
        var c = r.cells[i];
        if (c) r.removeChild(c);
        if (!r.cells.length) r.parentNode.removeChild(r);
      });
    }
  };

  function cellText(c) { return (c ? c.textContent : '').replace(NBSP, ' ').trim(); }

  function sortBy(t, col, dir) {
    var rows = rowsOf(t.table).slice(1);
    if (rows.length < 2) return;
    var parent = rows[0].parentNode;
    var keyed = rows.map(function (r, k) { return { r: r, k: k, v: cellText(r.cells[col]) }; });
    keyed.sort(function (a, b) {
      var c = a.v.localeCompare(b.v, undefined, { numeric: true, sensitivity: 'base' });
      return c * dir || a.k - b.k;
    });
    keyed.forEach(function (x) { parent.appendChild(x.r); });
  }

  function addCol(t, col, right) {
    rowsOf(t.table).forEach(function (r) {
      var first = r.cells[0];
      var cell = emptyCell(first && first.tagName === 'TH' ? 'th' : 'td');
      var ref = r.cells[right ? col + 1 : col] || null;
      r.insertBefore(cell, ref);
    });
  }

  function alignCol(t, col, how) {
    columnCells(t.table, col).forEach(function (c) {
      c.style.textAlign = how;
      c.removeAttribute('align');
    });
  }

  function alignHead(t, col, how) {
    var row = t.table.rows[0];
    var cell = row && row.cells[col];
    if (!cell) return;
    var span = M.has('headAlignSpan') ? M.call('headAlignSpan', cell) : null;
    if (!how) {
      if (span && span.style.textAlign) {
        while (span.firstChild) cell.insertBefore(span.firstChild, span);
        cell.removeChild(span);
      }
      return;
    }
    if (!span) {
      span = document.createElement('span');
      while (cell.firstChild) span.appendChild(cell.firstChild);
      cell.appendChild(span);
    }
    span.style.textAlign = how;
  }

  function runOp(t, name, index) {
    if (!t || !t.table.isConnected) return;
    var f = OPS[name];
    if (!f) return;
    f(t, index);
    afterOp(t);
  }
  M.tblRunOp = function (name, index) { runOp(M.tblTools, name, index); };

  // ---- menus ----

  var ROW_MENU = [
    ['insertRowAbove'], ['addRowBelow'], ['moveRowUp', true], ['copyRow'], ['deleteRow', true]
  ];
  var COL_MENU = [
    ['sortAsc'], ['sortDesc'], ['addColLeft', true], ['addColRight'],
    ['alignHeadLeft', true], ['alignHeadCenter'], ['alignHeadRight'], ['alignHeadDefault'],
    ['alignLeft', true], ['alignCenter'], ['alignRight'],
    ['copyCol', true], ['exportCsv'], ['deleteCol']
  ];

  function hideMenu() {
    var m = M.tblMenu;
    M.tblMenu = null;
    if (m && m.parentNode) m.parentNode.removeChild(m);
    document.removeEventListener('click', onAnyClick, true);
  }
  M.hideTblMenu = hideMenu;
  function onAnyClick(e) {
    var m = M.tblMenu;
    if (m && e.target && m.contains(e.target)) return; // the item's own handler closes it
    hideMenu();
  }

  function showMenu(t, kind, index, x, y) {
    hideMenu();
    M.call('hideLeMenu');
    injectStyle();
    var menu = document.createElement('div');
    menu.className = '__md_le_menu __md_tbl_menu';
    menu.setAttribute('data-md-find-skip', '1');
    menu.style.position = 'fixed';
    menu.style.zIndex = '1000004';
    menu.addEventListener('mousedown', function (e) { e.preventDefault(); e.stopPropagation(); });
    menu.addEventListener('contextmenu', function (e) { e.preventDefault(); e.stopPropagation(); });
    (kind === 'row' ? ROW_MENU : COL_MENU).forEach(function (it) {
      if (it[1]) {
        var rule = document.createElement('div');
        rule.className = '__md_tbl_rule';
        menu.appendChild(rule);
      }
      var item = document.createElement('div');
      item.className = '__md_tbl_item';
      item.setAttribute('data-op', it[0]);
      item.textContent = M.t('liveEdit.table.' + it[0]);
      item.addEventListener('click', function (e) {
        e.preventDefault();
        e.stopPropagation();
        hideMenu();
        if (it[0] === 'exportCsv') { clearSel(t); hideAll(t); M.tblExportCsv(t.table); return; }
        runOp(t, it[0], index);
      });
      menu.appendChild(item);
    });
    menu.style.left = '0px';
    menu.style.top = '0px';
    menu.style.visibility = 'hidden';
    document.body.appendChild(menu);
    var w = menu.offsetWidth, h = menu.offsetHeight;
    var left = Math.max(4, Math.min(x, window.innerWidth - w - 4));
    var top = Math.max(4, Math.min(y, window.innerHeight - h - 4));
    menu.style.left = left + 'px';
    menu.style.top = top + 'px';
    menu.style.visibility = '';
    M.tblMenu = menu;
    setTimeout(function () { if (M.tblMenu === menu) document.addEventListener('click', onAnyClick, true); }, 0);
  }

  // ---- attaching ----

  M.attachTableTools = function (s) {
    M.detachTableTools();
    if (!s || s.kind === 'source' || !s.el || s.el.tagName !== 'TABLE') return;
    injectStyle();
    var t = {
      sess: s, table: s.el, sel: null, selCells: [], hoverRow: -1, hoverCol: -1,
      rowHandle: ovl('button', '__md_tbl_handle __md_tbl_row_handle', '\u22ee'),
      colHandle: ovl('button', '__md_tbl_handle __md_tbl_col_handle', '\u22ef'),
      colStrip: ovl('div', '__md_tbl_strip', ''),
      off: []
    };
    t.colHandle.title = M.t('liveEdit.table.dragCol');
    var add = document.createElement('button');
    add.type = 'button';
    add.className = '__md_tbl_ovl __md_tbl_add';
    add.textContent = '+';
    add.title = M.t('liveEdit.table.addColRight');
    t.colStrip.appendChild(add);
    [t.rowHandle, t.colHandle, t.colStrip].forEach(function (el) {
      el.addEventListener('mousedown', function (e) { e.preventDefault(); });
      document.body.appendChild(el);
    });
    M.tblTools = t;

    function on(target, type, fn, capture) {
      target.addEventListener(type, fn, capture);
      t.off.push(function () { target.removeEventListener(type, fn, capture); });
    }
    var suppressClick = false;
    on(document, 'mousemove', function (e) { onHover(t, e); }, false);
    on(window, 'scroll', function () { hideAll(t); hideMenu(); }, true);
    on(t.table, 'mousedown', function () { if (t.sel) clearSel(t); hideMenu(); }, false);

    t.rowHandle.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      select(t, 'row', t.hoverRow);
    });
    t.rowHandle.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      e.stopPropagation();
      select(t, 'row', t.hoverRow);
      if (t.sel) showMenu(t, 'row', t.sel.index, e.clientX, e.clientY);
    });
    t.colHandle.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      if (suppressClick) { suppressClick = false; return; }
      select(t, 'col', t.hoverCol);
    });
    t.colHandle.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      e.stopPropagation();
      select(t, 'col', t.hoverCol);
      if (t.sel) showMenu(t, 'col', t.sel.index, e.clientX, e.clientY);
    });
    add.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      var n = t.table.rows[0] ? t.table.rows[0].cells.length : 0;
      if (n) runOp(t, 'addColRight', n - 1);
    });

    // dragging the column handle moves the column
    t.colHandle.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      var from = t.sel && t.sel.kind === 'col' ? t.sel.index : t.hoverCol;
      if (from < 0) return;
      var x0 = e.clientX, y0 = e.clientY, dragging = false;
      suppressClick = false;
      function mark(col) {
        clearMarks(t, '__md_tbl_dragover');
        if (col >= 0) columnCells(t.table, col).forEach(function (c) { c.classList.add('__md_tbl_dragover'); });
      }
      function move(ev) {
        if (!dragging) {
          if (Math.abs(ev.clientX - x0) <= DRAG_MIN && Math.abs(ev.clientY - y0) <= DRAG_MIN) return;
          dragging = true;
          M.tblColDrag = { from: from };
          document.documentElement.style.cursor = 'grabbing';
        }
        mark(colAt(t.table, ev.clientX));
      }
      function up(ev) {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', up, true);
        if (!dragging) return;
        suppressClick = true;
        setTimeout(function () { suppressClick = false; }, 0);
        M.tblColDrag = null;
        document.documentElement.style.cursor = '';
        clearMarks(t, '__md_tbl_dragover');
        var to = colAt(t.table, ev.clientX);
        if (to < 0 || to === from || M.tblTools !== t) return;
        rowsOf(t.table).forEach(function (r) {
          var c = r.cells[from];
          if (!c) return;
          r.removeChild(c);
          r.insertBefore(c, r.cells[to] || null);
        });
        afterOp(t);
      }
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', up, true);
      t.off.push(function () {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', up, true);
      });
    });
  };

  M.detachTableTools = function () {
    var t = M.tblTools;
    hideMenu();
    if (!t) return;
    M.tblTools = null;
    t.off.forEach(function (f) { try { f(); } catch (e) {} });
    clearSel(t);
    clearMarks(t, '__md_tbl_dragover');
    [t.rowHandle, t.colHandle, t.colStrip].forEach(function (el) { if (el.parentNode) el.parentNode.removeChild(el); });
    if (M.tblColDrag) { M.tblColDrag = null; document.documentElement.style.cursor = ''; }
  };

  M.tblDeleteSelected = function () {
    var t = M.tblTools;
    if (!t || !t.sel || !t.table.isConnected) return false;
    runOp(t, t.sel.kind === 'row' ? 'deleteRow' : 'deleteCol', t.sel.index);
    return true;
  };

  // ---- cell navigation ----

  function caretCell(table) {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return null;
    var n = sel.getRangeAt(0).startContainer;
    var el = n.nodeType === 1 ? n : n.parentNode;
    var cell = el && el.closest ? el.closest('td, th') : null;
    return cell && cell.closest('table') === table ? cell : null;
  }

  function allCells(table) {
    var out = [];
    rowsOf(table).forEach(function (r) { out = out.concat(cellsOf(r)); });
    return out;
  }

  function reveal(cell) {
    try { cell.scrollIntoView({ block: 'nearest', inline: 'nearest' }); } catch (e) {}
  }

  function selectCell(cell) {
    var r = document.createRange();
    r.selectNodeContents(cell);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  function caretAtEnd(cell) {
    var last = cell.lastChild;
    if (last && last.nodeType === 1 && last.tagName === 'BR') setCaret(cell, cell.childNodes.length - 1);
    else {
      var r = document.createRange();
      r.selectNodeContents(cell);
      r.collapse(false);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    }
  }

  M.tblTabNav = function (forward) {
    var s = wysiwyg();
    if (!s || s.el.tagName !== 'TABLE') return false;
    var table = s.el;
    var cell = caretCell(table);
    if (!cell) return false;
    var cells = allCells(table);
    var i = cells.indexOf(cell);
    if (forward) {
      if (i + 1 < cells.length) {
        selectCell(cells[i + 1]);
        reveal(cells[i + 1]);
        return true;
      }
      var fresh = emptyRow(table);
      var lastRow = table.rows[table.rows.length - 1];
      if (lastRow.parentNode.tagName === 'THEAD') bodyOf(table).appendChild(fresh);
      else lastRow.parentNode.insertBefore(fresh, lastRow.nextSibling);
      setCaret(fresh.cells[0], 0);
      reveal(fresh.cells[0]);
      if (M.tblTools && M.tblTools.table === table) afterOp(M.tblTools);
      else {
        s.touched = true;
        M.call('pushUndoStepNow', s);
        M.call('scheduleAutoSave');
      }
      return true;
    }
    if (i > 0) {
      selectCell(cells[i - 1]);
      reveal(cells[i - 1]);
    }
    return true;
  };

  M.tblBackspaceNav = function () {
    var s = wysiwyg();
    if (!s || s.el.tagName !== 'TABLE') return false;
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount || !sel.isCollapsed) return false;
    var cell = caretCell(s.el);
    if (!cell) return false;
    if (cell.textContent.replace(NBSP, ' ').trim() !== '' || cell.querySelector('img')) return false;
    var r = sel.getRangeAt(0);
    var pre = document.createRange();
    pre.selectNodeContents(cell);
    try { pre.setEnd(r.startContainer, r.startOffset); } catch (e) { return false; }
    if (pre.toString().replace(NBSP, ' ').trim() !== '') return false;
    var cells = allCells(s.el);
    var i = cells.indexOf(cell);
    if (i <= 0) return false;
    caretAtEnd(cells[i - 1]);
    reveal(cells[i - 1]);
    return true;
  };

  // ---- CSV export ----

  M.tblExportCsv = function (table) {
    table = table || (M.tblTools && M.tblTools.table) || (wysiwyg() && wysiwyg().el.tagName === 'TABLE' ? wysiwyg().el : null);
    if (!table) return Promise.resolve(false);
    var rows = [];
    rowsOf(table).forEach(function (r) {
      var row = cellsOf(r).map(function (c) {
        var text = typeof c.innerText === 'string' ? c.innerText : c.textContent || '';
        return text.replace(/\r\n|\r|\n/g, ' ').trim();
      });
      rows.push(row);
    });
    if (!rows.length) return Promise.resolve(false);
    return window.fetch('/_export_csv', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ rows: rows })
    }).then(function (r) {
      return r.text().then(function (body) {
        var j = null;
        try { j = JSON.parse(body); } catch (e) { j = null; }
        if (!j || typeof j !== 'object') j = { ok: false, error: body || '' };
        if (j.ok === true && j.cancelled === true) return false;
        if (j.ok === true) { M.toast(M.t('liveEdit.table.csvCopied') + ' \u2014 ' + (j.path || ''), true); return true; }
        M.toast(j.error ? String(j.error) : 'export failed', false);
        return false;
      });
    }).catch(function (e) {
      M.toast('CSV: ' + (e && e.message ? e.message : String(e)), false);
      return false;
    });
  };
})();
