
<script>
/* edit.js: page shell, document actions, about and update dialogs, feedback (quorel {{VERSION}}, {{EDITION}}) */

/* ==== Page shell: toast, context menu, page keys, file-association button ==== */
// Runs in the viewer page, in the dual-pane preview frame and in exported pages.
// The document actions, About and feedback sections register their menu actions by name in
// window.__mdShellActions (print, exportPdf, exportHtml, favorite, editorSettings, closeAbout);
// every menu row element carries its handle as el.__mdItem (setLabel, setIcon, show, hide);
// the favourite row is #__md_fav_item.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var actions = window.__mdShellActions = window.__mdShellActions || {};
  var SVG_NS = 'http://www.w3.org/2000/svg';

  function globalFn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  // Calls a global of another module when it exists; gives its result, or undefined.
  function callGlobal(name, arg) {
    var fn = globalFn(name);
    if (!fn) return undefined;
    try { return arguments.length > 1 ? fn(arg) : fn(); } catch (e) { return undefined; }
  }
  function runAction(name) {
    var fn = actions[name];
    if (typeof fn !== 'function') return;
    try { fn(); } catch (e) {}
  }
  function post(msg) {
    try {
      if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(msg);
    } catch (e) {}
  }
  function isFrame() {
    try { return window.parent !== window; } catch (e) { return true; }
  }
  function parentWin() {
    if (!isFrame()) return null;
    try { return window.parent; } catch (e) { return null; }
  }

  // ---- toast ----

  var TOAST_ID = '__md_fav_toast', TOAST_SHOW = '__md_fav_toast_show', PENDING_KEY = '__md_pending_toast';
  var TOAST_MS = 3000, PENDING_MAX_AGE = 30000;
  var toastTimer = 0, toastPending = false;

  function showToast(msg, ok, persist) {
    var body = document.body;
    if (!body) return;
    var el = document.getElementById(TOAST_ID);
    if (!el) {
      el = document.createElement('div');
      el.id = TOAST_ID;
      body.appendChild(el);
      void el.offsetWidth; // start from the hidden state so that it slides in
    }
    var text = msg === null || msg === undefined ? '' : String(msg);
    el.textContent = text;
    el.className = TOAST_SHOW;
    el.style.borderColor = ok === false ? '#cf222e' : '#1a7f37';
    if (persist === true) {
      try {
        window.sessionStorage.setItem(PENDING_KEY, JSON.stringify({ msg: text, ok: ok !== false, time: Date.now() }));
        toastPending = true;
      } catch (e) {}
    }
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      el.classList.remove(TOAST_SHOW);
      if (toastPending) {
        toastPending = false;
        try { window.sessionStorage.removeItem(PENDING_KEY); } catch (e) {}
      }
    }, TOAST_MS);
  }
  window.__mdShowToast = showToast;

  window.__mdExportPdfDone = function (ok, path, errMsg) {
    if (ok) {
      showToast(t('exportPdf.success', { path: path === null || path === undefined ? '' : String(path) }), true);
    } else {
      var msg = errMsg === null || errMsg === undefined || errMsg === '' ? t('common.unknownError') : String(errMsg);
      showToast(t('exportPdf.failed', { msg: msg }), false);
    }
  };

  (function showPendingToast() {
    var rec = null;
    try {
      var raw = window.sessionStorage.getItem(PENDING_KEY);
      if (raw === null) return;
      window.sessionStorage.removeItem(PENDING_KEY);
      rec = JSON.parse(raw);
    } catch (e) { return; }
    if (!rec || typeof rec !== 'object' || typeof rec.msg !== 'string' || rec.msg === '') return;
    if (typeof rec.time !== 'number' || !(Date.now() - rec.time < PENDING_MAX_AGE)) return;
    showToast(rec.msg, rec.ok !== false, false);
  })();

  // ---- icons ----

  var STAR = '12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2';
  var ICONS = {
    copy: [['rect', { x: 9, y: 9, width: 12, height: 12, rx: 2 }], ['path', { d: 'M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1' }]],
    selectAll: [['rect', { x: 3, y: 3, width: 18, height: 18, rx: 2 }], ['path', { d: 'M8 12l3 3 5-6' }]],
    sliders: [['path', { d: 'M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6' }]],
    font: [['path', { d: 'M5 20L12 4l7 16M8 14h8' }]],
    edit: [['path', { d: 'M12 20h9' }], ['path', { d: 'M16.5 3.5a2.12 2.12 0 0 1 3 3L7 19l-4 1 1-4z' }]],
    columns: [['rect', { x: 3, y: 4, width: 18, height: 16, rx: 2 }], ['path', { d: 'M12 4v16' }]],
    external: [['path', { d: 'M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6M15 3h6v6M10 14L21 3' }]],
    swap: [['path', { d: 'M7 16V4M7 4L3 8M7 4l4 4M17 8v12M17 20l4-4M17 20l-4-4' }]],
    file: [['path', { d: 'M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z' }], ['path', { d: 'M14 2v6h6' }]],
    mindmap: [['circle', { cx: 12, cy: 12, r: 3 }], ['circle', { cx: 4, cy: 5, r: 2 }], ['circle', { cx: 20, cy: 5, r: 2 }],
      ['circle', { cx: 4, cy: 19, r: 2 }], ['circle', { cx: 20, cy: 19, r: 2 }],
      ['path', { d: 'M9.8 10L5.5 6.5M14.2 10l4.3-3.5M9.8 14l-4.3 3.5M14.2 14l4.3 3.5' }]],
    print: [['path', { d: 'M6 9V2h12v7' }], ['path', { d: 'M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2' }],
      ['rect', { x: 6, y: 14, width: 12, height: 8 }]],
    star: [['polygon', { points: STAR }]],
    starFilled: [['polygon', { points: STAR, fill: 'currentColor' }]],
    message: [['path', { d: 'M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z' }]],
    info: [['circle', { cx: 12, cy: 12, r: 10 }], ['path', { d: 'M12 16v-4M12 8h.01' }]],
    link: [['path', { d: 'M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71' }],
      ['path', { d: 'M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71' }]],
    check: [['path', { d: 'M20 6L9 17l-5-5' }]]
  };

  function makeIcon(name, size) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', String(size || 15));
    svg.setAttribute('height', String(size || 15));
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    var shapes = ICONS[name] || [];
    for (var i = 0; i < shapes.length; i++) {
      var node = document.createElementNS(SVG_NS, shapes[i][0]);
      var attrs = shapes[i][1];
      for (var a in attrs) {
        if (Object.prototype.hasOwnProperty.call(attrs, a)) node.setAttribute(a, String(attrs[a]));
      }
      svg.appendChild(node);
    }
    return svg;
  }

  // ---- menus ----

  var menu = null;
  var menus = [];        // the main menu and every submenu
  var pendingSep = null; // separator drawn above the next item

  function hideEl(el) { if (el) el.style.display = 'none'; }
  function hideMenus() {
    for (var i = 0; i < menus.length; i++) hideEl(menus[i]);
  }
  function peerDocument() {
    try {
      if (isFrame()) return window.parent.document;
      var frame = document.getElementById('md-edit-preview-frame');
      return frame ? frame.contentDocument : null;
    } catch (e) { return null; }
  }
  function hidePeerMenus() {
    try {
      var doc = peerDocument();
      if (!doc) return;
      hideEl(doc.getElementById('__md_ctx_menu'));
      hideEl(doc.getElementById('__md_f3_menu'));
      var subs = doc.querySelectorAll('.__md_submenu');
      for (var i = 0; i < subs.length; i++) hideEl(subs[i]);
    } catch (e) {}
  }
  function hideAll() {
    hideMenus();
    hidePeerMenus();
  }

  function addSeparator(container) {
    var sep = document.createElement('div');
    sep.className = '__md_ctx_sep';
    container.appendChild(sep);
    pendingSep = sep;
    return sep;
  }

  function setKeyBadge(badge, keys) {
    while (badge.firstChild) badge.removeChild(badge.firstChild);
    if (!keys) { badge.style.display = 'none'; return; }
    badge.style.display = '';
    var parts = keys.split('+');
    for (var i = 0; i < parts.length; i++) {
      if (i > 0) {
        var plus = document.createElement('span');
        plus.className = '__md_ctx_plus';
        plus.textContent = '+';
        badge.appendChild(plus);
      }
      var kbd = document.createElement('kbd');
      kbd.textContent = parts[i];
      badge.appendChild(kbd);
    }
  }

  // One row: icon cell, label, key badge (the text after a tab in the label).
  function addItem(container, opts) {
    var row = document.createElement('div');
    row.className = '__md_ctx_item';
    if (opts.id) row.id = opts.id;
    var icon = document.createElement('span');
    icon.className = '__md_ctx_icon';
    var label = document.createElement('span');
    label.className = '__md_ctx_label';
    var badge = document.createElement('span');
    badge.className = '__md_ctx_keys';
    row.appendChild(icon);
    row.appendChild(label);
    row.appendChild(badge);
    container.appendChild(row);

    var item = {
      el: row,
      sep: pendingSep,
      setLabel: function (text) {
        var s = text === null || text === undefined ? '' : String(text);
        var tab = s.indexOf('\t');
        label.textContent = tab >= 0 ? s.slice(0, tab) : s;
        setKeyBadge(badge, tab >= 0 ? s.slice(tab + 1) : '');
      },
      setIcon: function (name) {
        while (icon.firstChild) icon.removeChild(icon.firstChild);
        if (name) icon.appendChild(makeIcon(name));
      },
      show: function () { row.style.display = ''; if (item.sep) item.sep.style.display = ''; },
      hide: function () { row.style.display = 'none'; if (item.sep) item.sep.style.display = 'none'; }
    };
    pendingSep = null;
    row.__mdItem = item;
    item.setLabel(opts.label);
    item.setIcon(opts.icon);
    if (opts.hidden) item.hide();

    if (opts.submenu) {
      var arrow = document.createElement('span');
      arrow.className = '__md_ctx_arrow';
      arrow.textContent = '\u203A';
      row.appendChild(arrow);
      row.addEventListener('click', function (e) { e.stopPropagation(); });
    } else {
      row.addEventListener('click', function (e) {
        e.stopPropagation();
        if (opts.action) {
          try { opts.action(); } catch (err) {}
        }
        hideEl(container);
        hideMenus();
      });
    }
    return item;
  }

  function newMenu(id, className) {
    var el = document.createElement('div');
    if (id) el.id = id;
    el.className = className;
    el.style.display = 'none';
    // keep the page's selection (Copy needs it) and the focus where they are
    el.addEventListener('mousedown', function (e) { e.preventDefault(); });
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); e.stopPropagation(); });
    document.body.appendChild(el);
    menus.push(el);
    return el;
  }

  function addSubmenu(parentItem, id) {
    var sub = newMenu(id, '__md_submenu');
    var hideTimer = 0;
    function cancelHide() { clearTimeout(hideTimer); hideTimer = 0; }
    function hideSoon() {
      cancelHide();
      hideTimer = setTimeout(function () { hideEl(sub); }, 150);
    }
    function place() {
      cancelHide();
      sub.style.display = 'block';
      var r = parentItem.el.getBoundingClientRect();
      var size = sub.getBoundingClientRect();
      var sw = size.width, sh = size.height;
      var vw = window.innerWidth, vh = window.innerHeight;
      var left = r.right + 4;
      if (left + sw > vw - 4) left = r.left - sw - 4;
      var top = r.top;
      if (top + sh > vh - 4) top = vh - 4 - sh;
      if (top < 4) top = 4;
      sub.style.left = left + 'px';
      sub.style.top = top + 'px';
    }
    parentItem.el.addEventListener('mouseenter', place);
    parentItem.el.addEventListener('mouseleave', hideSoon);
    sub.addEventListener('mouseenter', cancelHide);
    sub.addEventListener('mouseleave', hideSoon);
    return sub;
  }

  function selectionText() {
    try {
      var sel = window.getSelection();
      return sel ? String(sel.toString()) : '';
    } catch (e) { return ''; }
  }

  function isFurniture(el) {
    var fn = globalFn('__mdIsUiNode');
    if (fn) {
      try { return !!fn(el); } catch (e) {}
    }
    return el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || (typeof el.id === 'string' && el.id.indexOf('__md_') === 0);
  }

  // One range over the article: from its first to its last child that is not page furniture
  // (blank text between the page's scripts neither starts nor ends it).
  function selectArticle() {
    var body = document.body;
    if (!body) return;
    var first = null, last = null;
    for (var n = body.firstChild; n; n = n.nextSibling) {
      var content;
      if (n.nodeType === 1) content = !isFurniture(n);
      else if (n.nodeType === 3) content = /\S/.test(n.nodeValue || '');
      else content = false;
      if (!content) continue;
      if (!first) first = n;
      last = n;
    }
    if (!first) return;
    try {
      var range = document.createRange();
      range.setStartBefore(first);
      range.setEndAfter(last);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    } catch (e) {}
  }

  function externalEdit() {
    var text = selectionText().trim();
    try {
      var p = window.fetch('/_open-source', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ text: text })
      });
      if (p && typeof p.then === 'function') {
        // an editor that cannot start is reported with the server's text
        p.then(function (r) {
          return r.json().then(function (j) {
            var show = globalFn('__mdShowToast');
            if (j && j.ok === false && show) show(String(j.error || t('common.unknownError')), false);
          }, function () {});
        }).catch(function (err) { console.warn('[open-source]', err && err.message ? err.message : err); });
      }
    } catch (err) {
      console.warn('[open-source]', err && err.message ? err.message : err);
    }
  }

  var items = {};
  function buildMenu() {
    menu = newMenu('__md_ctx_menu', '__md_ctx_menu');
    items.copy = addItem(menu, {
      id: '__md_copy_sel_item', label: t('previewMenu.copy'), icon: 'copy',
      action: function () { if (selectionText() !== '') document.execCommand('copy'); }
    });
    items.selectAll = addItem(menu, { label: t('previewMenu.selectAll'), icon: 'selectAll', action: selectArticle });
    addSeparator(menu);
    items.appearance = addItem(menu, {
      label: t('previewMenu.appearanceSettings'), icon: 'sliders',
      action: function () { callGlobal('__mdOpenSettingsPanel'); }
    });
    items.typography = addItem(menu, {
      label: t('previewMenu.typographySettings'), icon: 'font',
      action: function () { callGlobal('__mdOpenSettingsPanel', '__md_sp_typography'); }
    });
    items.edit = addItem(menu, { label: t('previewMenu.edit'), icon: 'edit', submenu: true });
    addSeparator(menu);
    items.swap = addItem(menu, {
      id: '__md_swap_panes_item', label: t('editMode.swapPanes'), icon: 'swap', hidden: true,
      action: function () {
        try {
          var p = parentWin();
          if (p && typeof p.__quorelSwapFromMenu === 'function') p.__quorelSwapFromMenu();
        } catch (e) {}
      }
    });
    addSeparator(menu);
    items.exportMenu = addItem(menu, { label: t('previewMenu.export'), icon: 'file', submenu: true });
    items.print = addItem(menu, { label: t('previewMenu.print'), icon: 'print', action: function () { runAction('print'); } });
    var settings = window.__mdUiSettings;
    var favoritesOn = !window.__mdExportStatic && !(settings && typeof settings === 'object' && settings.favorites_enabled === false);
    if (favoritesOn) {
      items.favorite = addItem(menu, {
        id: '__md_fav_item', label: t('previewMenu.favorite'), icon: 'star',
        action: function () { runAction('favorite'); }
      });
    }
    addSeparator(menu);
    items.feedback = addItem(menu, { label: t('feedback.title'), icon: 'message', action: function () { callGlobal('__mdShowFeedback'); } });
    items.about = addItem(menu, { label: t('previewMenu.about'), icon: 'info', action: function () { callGlobal('__mdShowAbout'); } });

    var editSub = addSubmenu(items.edit, '__md_edit_submenu');
    items.live = addItem(editSub, { id: '__md_live_edit_item', label: t('previewMenu.editLive'), icon: 'edit', hidden: true });
    items.dual = addItem(editSub, { id: '__md_edit_mode_item', label: t('previewMenu.editWithBuiltIn'), icon: 'columns', hidden: true });
    items.external = addItem(editSub, { label: t('previewMenu.editWithExternal'), icon: 'external', action: externalEdit });
    addSeparator(editSub);
    items.editorSettings = addItem(editSub, {
      label: t('previewMenu.editorSettings'), icon: 'sliders',
      action: function () { runAction('editorSettings'); }
    });

    var exportSub = addSubmenu(items.exportMenu, '__md_export_submenu');
    items.exportPdf = addItem(exportSub, { label: t('previewMenu.exportPdf'), icon: 'file', action: function () { runAction('exportPdf'); } });
    items.exportHtml = addItem(exportSub, { label: t('previewMenu.exportHtml'), icon: 'file', action: function () { runAction('exportHtml'); } });
    addSeparator(exportSub);
    items.mindmap = addItem(exportSub, {
      id: '__md_mindmap_item', label: t('previewMenu.viewMindmap'), icon: 'mindmap', hidden: true,
      action: function () { callGlobal('__mdOpenMindmap'); }
    });
  }

  var BLOCKING_IDS = { __mermaid_dialog: 1, __mermaid_viewer: 1, __md_img_viewer: 1, __md_mindmap_viewer: 1, __md_markmap_dialog: 1 };
  function menuBlocked(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var id = typeof el.id === 'string' ? el.id : '';
      if (id && (id.indexOf('modal') >= 0 || BLOCKING_IDS[id] === 1)) return true;
    }
    return false;
  }

  function dualActive() {
    var p = parentWin();
    if (!p) return false;
    try { return p.__quorelEditModeActive === true; } catch (e) { return false; }
  }

  function refreshEditLabels() {
    var str = globalFn('__mdShortcutStr');
    if (!str) return;
    var rows = [['live', 'previewMenu.editLabel'], ['dual', 'previewMenu.dualLabel'], ['external', 'previewMenu.externalLabel']];
    for (var i = 0; i < rows.length; i++) {
      var key = '';
      try { key = String(str(rows[i][0]) || ''); } catch (e) { continue; }
      items[rows[i][0]].setLabel(t(rows[i][1], { key: key }));
    }
  }

  function showMenu(e) {
    e.preventDefault();
    if (!menu || menuBlocked(e.target)) return;
    hidePeerMenus();
    hideMenus();
    refreshEditLabels();
    var dual = dualActive();
    if (dual) { items.swap.show(); items.appearance.hide(); items.typography.hide(); }
    else { items.swap.hide(); items.appearance.show(); items.typography.show(); }
    menu.style.left = '0px';
    menu.style.top = '0px';
    menu.style.display = 'block';
    var size = menu.getBoundingClientRect();
    var mw = size.width, mh = size.height;
    var vw = window.innerWidth, vh = window.innerHeight;
    var left = e.clientX, top = e.clientY;
    if (left + mw > vw - 4) left = vw - 4 - mw;
    if (top + mh > vh - 4) top = vh - 4 - mh;
    if (left < 4) left = 4;
    if (top < 4) top = 4;
    menu.style.left = left + 'px';
    menu.style.top = top + 'px';
  }

  // ---- keys ----

  function modalShown(id) {
    var el = document.getElementById(id);
    if (!el) return null;
    var d = el.style.display;
    return d && d !== 'none' ? el : null;
  }
  var DIALOG_IDS = ['about-modal', 'feedback-modal', 'editor-modal', 'font-modal', '__md_integration_modal', '__md_css_studio'];
  function dialogOpen() {
    for (var i = 0; i < DIALOG_IDS.length; i++) if (modalShown(DIALOG_IDS[i])) return true;
    return callGlobal('__mdSettingsPanelOpen') === true;
  }
  function isEditable(el) {
    if (!el || el.nodeType !== 1) return false;
    var tag = el.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || el.isContentEditable === true;
  }
  // The exit function of an editing mode that is on here or in the parent window.
  function editExit(flag, exitName) {
    var wins = [window];
    var p = parentWin();
    if (p) wins.push(p);
    var active = false, exit = null;
    for (var i = 0; i < wins.length; i++) {
      try {
        if (wins[i][flag] === true) active = true;
        if (!exit && typeof wins[i][exitName] === 'function') exit = wins[i][exitName];
      } catch (e) {}
    }
    return active ? exit : null;
  }
  function closeAbout(modal) {
    if (typeof actions.closeAbout === 'function') {
      try { actions.closeAbout(); return; } catch (e) {}
    }
    hideEl(document.getElementById('about-exe-path'));
    hideEl(document.getElementById('about-usage-count'));
    hideEl(modal);
  }
  function quit() {
    // an exported page in a browser has nothing to quit
    if (!window.ipc || typeof window.ipc.postMessage !== 'function') return;
    var body = document.body;
    if (body) {
      body.style.transition = 'opacity 0.15s';
      body.style.opacity = '0';
    }
    setTimeout(function () { post('exit'); }, 150);
  }
  // ---- layers above the dialogs: menus, small windows, library download dialogs ----

  var MENU_SELECTOR = '#__md_ctx_menu, .__md_submenu, .__md_le_menu, .__md_le_sub, #__md_f3_menu';
  var VIEWER_IDS = ['__mermaid_viewer', '__md_img_viewer', '__md_mindmap_viewer', '__md_tbl_viewer'];
  function rendered(el) {
    return !!el && el.style.display !== 'none' && !el.hidden && el.getClientRects().length > 0;
  }
  function renderedAll(selector) {
    var out = [];
    var list = document.querySelectorAll(selector);
    for (var i = 0; i < list.length; i++) if (rendered(list[i])) out.push(list[i]);
    return out;
  }
  // The element drawn on top: the highest z-index, and of equal ones the later in the page.
  function topMost(list) {
    var best = null, bestZ = -Infinity;
    for (var i = 0; i < list.length; i++) {
      var z = parseInt(getComputedStyle(list[i]).zIndex, 10);
      if (isNaN(z)) z = 0;
      if (z >= bestZ) { best = list[i]; bestZ = z; }
    }
    return best;
  }
  function viewerOpen() {
    for (var i = 0; i < VIEWER_IDS.length; i++) if (document.getElementById(VIEWER_IDS[i])) return true;
    return false;
  }
  function hideAllMenus() {
    hideAll();
    var list = document.querySelectorAll(MENU_SELECTOR);
    for (var i = 0; i < list.length; i++) hideEl(list[i]);
    var le = window.__mdLiveEdit;
    if (le && typeof le.hideLeMenu === 'function') { try { le.hideLeMenu(); } catch (e) {} }
  }
  // Closes the top-most of the layers that sit above every dialog; true when one was open.
  function closeTopLayer() {
    if (renderedAll(MENU_SELECTOR).length) { hideAllMenus(); return true; }
    // a library download dialog is dismissed as by its own cancel button
    var dl = topMost(renderedAll('.__md_dl_dialog'));
    if (dl) {
      var cancel = dl.id ? document.getElementById(dl.id.replace(/_dialog$/, '_cancel')) : null;
      if (cancel) cancel.click();
      else dl.remove();
      return true;
    }
    var win = topMost(renderedAll('#__md_le_shortcuts_win, #__md_edit_help_win, #__md_bind_card'));
    if (win) {
      var close = win.querySelector('.__md_le_sc_close, .md-edit-help-close');
      if (close) close.click();
      else hideEl(win);
      return true;
    }
    return false;
  }
  // Runs before the handlers of the editing surfaces, so that Escape over an open menu or
  // download dialog closes that and leaves the editing mode on. Viewers close themselves.
  function onEscapeCapture(e) {
    if ((e.key !== 'Escape' && e.key !== 'Esc') || e.defaultPrevented || e.isComposing) return;
    if (viewerOpen()) return;
    if (!closeTopLayer()) return;
    e.preventDefault();
    e.stopPropagation();
    if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
  }

  function escapeChain() {
    if (viewerOpen()) return;
    if (closeTopLayer()) return;
    // an editor's question about another program's write waits for its answer
    if (callGlobal('__mdEditConflictOpen') === true) return;
    if (callGlobal('__mdCloseFeedbackNotify') === true) return;
    var m;
    if ((m = modalShown('feedback-modal'))) { hideEl(m); return; }
    if ((m = modalShown('font-modal'))) { hideEl(m); return; }
    if ((m = modalShown('__md_integration_modal'))) { hideEl(m); return; }
    if (callGlobal('__mdCssStudioOpen') === true) { callGlobal('__mdCloseCssStudio'); return; }
    if (callGlobal('__mdSettingsPanelOpen') === true) { callGlobal('__mdCloseSettingsPanel'); return; }
    if ((m = modalShown('about-modal'))) { closeAbout(m); return; }
    if ((m = modalShown('editor-modal'))) { hideEl(m); return; }
    var find = document.getElementById('__md_find_bar');
    if (find && find.classList.contains('__md_find_show')) {
      var fc = find.querySelector('.__md_find_close');
      if (fc) { fc.click(); return; }
    }
    var exit = editExit('__quorelLiveEditActive', '__quorelExitLiveEdit');
    if (exit) { try { exit(); } catch (e) {} return; }
    exit = editExit('__quorelEditModeActive', '__quorelExitEditMode');
    if (exit) { try { exit(); } catch (e) {} return; }
    quit();
  }
  function matches(e, action) {
    var fn = globalFn('__mdMatchShortcut');
    if (!fn) return null;
    try { return fn(e, action) === true; } catch (err) { return false; }
  }

  function onKeyDown(e) {
    // a key another handler has taken, or one that confirms an input-method composition, is not ours
    if (e.defaultPrevented || e.isComposing) return;
    var key = e.key;
    var lower = typeof key === 'string' && key.length === 1 ? key.toLowerCase() : key;
    var noMods = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    var cmd = (e.ctrlKey || e.metaKey) && !e.altKey;

    var external = matches(e, 'external');
    if (external === null) external = key === 'F4' && noMods;
    // Ctrl+E also opens the external editor, unless the user gave it to another editing mode
    if (!external && cmd && !e.shiftKey && lower === 'e' && matches(e, 'live') !== true && matches(e, 'dual') !== true) external = true;
    if (external) { e.preventDefault(); externalEdit(); return; }

    if (e.ctrlKey && lower === 'w') { e.preventDefault(); post('close-window'); return; }

    if (cmd && !e.shiftKey && lower === 'a' && window.__quorelLiveEditActive !== true &&
        window.__quorelEditModeActive !== true && !isEditable(e.target)) {
      e.preventDefault();
      selectArticle();
      return;
    }

    if ((e.ctrlKey || e.metaKey) && lower === 'o') { e.preventDefault(); post('pick-md-file'); return; }

    if (key === 'ArrowLeft' && e.altKey && !e.ctrlKey && !e.shiftKey && !e.metaKey && !dialogOpen()) {
      e.preventDefault();
      post('nav-back');
      return;
    }

    if (key === 'Escape' || key === 'Esc') escapeChain();
  }

  // ---- file-association button ----

  function buildBindButton() {
    if (window.__mdIsDefaultHandler !== true || document.getElementById('__md_bind_btn') || !document.body) return;
    var btn = document.createElement('div');
    btn.id = '__md_bind_btn';
    btn.setAttribute('title', t('previewBtn.fileAssocTooltip'));
    btn.setAttribute('role', 'button');
    btn.appendChild(makeIcon('link', 18));

    var card = document.createElement('div');
    card.id = '__md_bind_card';
    card.style.display = 'none';
    var title = document.createElement('div');
    title.className = '__md_bind_title';
    title.textContent = t('previewBtn.boundTitle');
    var desc = document.createElement('div');
    desc.className = '__md_bind_desc';
    desc.textContent = t('previewBtn.boundDesc');
    var unbind = document.createElement('button');
    unbind.id = '__md_bind_unbind';
    unbind.type = 'button';
    unbind.textContent = t('previewBtn.unbind');
    card.appendChild(title);
    card.appendChild(desc);
    card.appendChild(unbind);

    function failed(msg) {
      unbind.disabled = false;
      unbind.textContent = t('previewBtn.unbind');
      window.alert(t('previewBtn.unbind') + ': ' + (msg ? String(msg) : t('common.unknownError')));
    }
    function unbound() {
      while (card.firstChild) card.removeChild(card.firstChild);
      var done = document.createElement('div');
      done.className = '__md_bind_done';
      var mark = document.createElement('div');
      mark.className = '__md_bind_check';
      mark.appendChild(makeIcon('check', 28));
      var t1 = document.createElement('div');
      t1.className = '__md_bind_title';
      t1.textContent = t('previewBtn.unboundTitle');
      var t2 = document.createElement('div');
      t2.className = '__md_bind_desc';
      t2.textContent = t('previewBtn.unboundDesc');
      done.appendChild(mark);
      done.appendChild(t1);
      done.appendChild(t2);
      card.appendChild(done);
    }
    unbind.addEventListener('click', function (e) {
      e.stopPropagation();
      if (unbind.disabled) return;
      unbind.textContent = t('common.processing');
      unbind.disabled = true;
      window.fetch('/_unbind', { method: 'POST' })
        .then(function (r) { return r.json(); })
        .then(function (j) {
          if (j && j.ok === true) unbound();
          else failed(j && typeof j.error === 'string' ? j.error : '');
        })
        .catch(function (err) { failed(err && err.message ? err.message : ''); });
    });
    btn.addEventListener('click', function (e) {
      e.stopPropagation();
      card.style.display = card.style.display === 'none' ? 'block' : 'none';
    });
    document.addEventListener('click', function (e) {
      if (card.style.display === 'none') return;
      if (card.contains(e.target) || btn.contains(e.target)) return;
      card.style.display = 'none';
    });
    document.body.appendChild(btn);
    document.body.appendChild(card);
  }

  // ---- wiring ----

  if (document.body) buildMenu();
  document.addEventListener('contextmenu', showMenu);
  document.addEventListener('click', hideAll);
  window.addEventListener('scroll', hideAll, true);
  document.addEventListener('keydown', onKeyDown);
  window.addEventListener('keydown', onEscapeCapture, true);
  // the default-handler flag is set by a script after the page's modules
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', buildBindButton);
  else buildBindButton();
})();
/* ==== End of the page shell ==== */
/* ==== Document actions: print, PDF and HTML export, favourite, editor and font dialogs ==== */
// Registers print, exportPdf, exportHtml, favorite and editorSettings with the page shell and
// sets __openFontSettings and __mdFavoriteChanged. The dialogs are built on first use, then only hidden.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var actions = window.__mdShellActions = window.__mdShellActions || {};
  var exported = window.__mdExportStatic === true;

  function globalFn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  function toast(msg, ok) {
    var fn = globalFn('__mdShowToast');
    if (fn) { try { fn(msg, ok); } catch (e) {} }
  }
  function errText(err) { return err && err.message ? String(err.message) : String(err || ''); }
  function getJson(url) {
    return window.fetch(url).then(function (r) { return r.json(); });
  }
  function postJson(url, body) {
    var init = { method: 'POST' };
    if (body !== undefined) {
      init.headers = { 'content-type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    return window.fetch(url, init).then(function (r) { return r.json(); });
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  var STYLE = [
    '.__md_dlg_overlay{position:fixed;inset:0;background:rgba(0,0,0,0.5);display:none;align-items:center;justify-content:center;}',
    '.__md_dlg_card{background:var(--dialog-card-bg);-webkit-backdrop-filter:blur(20px);backdrop-filter:blur(20px);',
    'border:1px solid var(--dialog-card-border);border-radius:10px;padding:24px;color:var(--dialog-text);',
    'box-sizing:border-box;width:420px;max-width:92vw;max-height:86vh;overflow:auto;font:13px/1.5 "Segoe UI",sans-serif;',
    'box-shadow:0 8px 40px rgba(0,0,0,0.35);}',
    '.__md_dlg_title{font-size:15px;font-weight:600;margin-bottom:14px;}',
    '.__md_dlg_sub{color:var(--dialog-subtext);font-size:12px;}',
    '.__md_dlg_row{display:flex;align-items:center;gap:10px;padding:7px 10px;border-radius:6px;cursor:pointer;}',
    '.__md_dlg_row:hover{background:var(--md-menu-hover);}',
    '.__md_dlg_row.__md_dlg_chosen{background:rgba(59,130,246,0.15);}',
    '.__md_dlg_row.__md_dlg_off{opacity:0.5;cursor:default;}',
    '.__md_dlg_row.__md_dlg_off:hover{background:transparent;}',
    '.__md_dlg_mark{width:14px;height:14px;border-radius:50%;border:2px solid var(--dialog-subtext);box-sizing:border-box;flex:none;}',
    '.__md_dlg_chosen .__md_dlg_mark{border-color:#3b82f6;background:radial-gradient(#3b82f6 0 3px,transparent 4px);}',
    '.__md_dlg_input{width:100%;box-sizing:border-box;height:30px;padding:0 8px;border-radius:6px;font:12px var(--md-code-font);',
    'border:1px solid var(--dialog-card-border);background:var(--dialog-btn-bg);color:var(--dialog-text);}',
    '.__md_dlg_foot{display:flex;justify-content:flex-end;gap:8px;margin-top:16px;}',
    '.__md_dlg_btn{height:30px;padding:0 16px;border-radius:6px;border:1px solid var(--dialog-card-border);cursor:pointer;',
    'background:var(--dialog-btn-bg);color:var(--dialog-btn-text);font-size:13px;}',
    '.__md_dlg_btn:hover{background:var(--md-menu-hover);}',
    '.__md_dlg_btn.__md_dlg_primary{background:#3b82f6;border-color:#3b82f6;color:#ffffff;}',
    '.__md_dlg_btn.__md_dlg_primary:hover{background:#2563eb;}',
    '.__md_dlg_btn:disabled{opacity:0.5;cursor:default;}',
    '#font-list{width:100%;box-sizing:border-box;margin-top:8px;border-radius:6px;border:1px solid var(--dialog-card-border);',
    'background:var(--dialog-btn-bg);color:var(--dialog-text);font-size:13px;}',
    '#font-preview{margin-top:10px;padding:10px;border-radius:6px;background:var(--dialog-btn-bg);font-size:15px;',
    'white-space:nowrap;overflow:hidden;text-overflow:ellipsis;}'
  ].join('');
  function ensureStyle() {
    if (document.getElementById('__md_dlg_style')) return;
    var s = document.createElement('style');
    s.id = '__md_dlg_style';
    s.textContent = STYLE;
    (document.head || document.documentElement).appendChild(s);
  }
  // Overlay with a card; a click on the overlay itself closes it.
  function makeDialog(id, z) {
    ensureStyle();
    var overlay = el('div', '__md_dlg_overlay');
    overlay.id = id;
    overlay.style.zIndex = String(z);
    overlay.style.display = 'none';
    var card = el('div', '__md_dlg_card');
    overlay.appendChild(card);
    overlay.addEventListener('click', function (e) { if (e.target === overlay) overlay.style.display = 'none'; });
    document.body.appendChild(overlay);
    return { overlay: overlay, card: card };
  }
  function button(text, primary) {
    var b = el('button', '__md_dlg_btn' + (primary ? ' __md_dlg_primary' : ''), text);
    b.type = 'button';
    return b;
  }

  // ---- print title ----

  // The document's file stem from the title bar or the page title; "quorel" when there is none.
  function printStem() {
    var bar = document.getElementById('__md_tb_title');
    var s = bar && bar.textContent ? bar.textContent : (typeof window.__mdTitle === 'string' ? window.__mdTitle : '');
    s = String(s).replace(/ - quorel\s*$/i, '');
    var parts = s.split(/[\/\\]/);
    var name = parts[parts.length - 1];
    var dot = name.lastIndexOf('.');
    if (dot > 0) name = name.slice(0, dot);
    return name || 'quorel';
  }
  function withPrintTitle(step) {
    var prev = document.title;
    var done = false, timer = 0;
    function restore() {
      if (done) return;
      done = true;
      clearTimeout(timer);
      window.removeEventListener('afterprint', restore);
      document.title = prev;
    }
    document.title = printStem();
    window.addEventListener('afterprint', restore);
    timer = setTimeout(restore, 2000);
    step();
  }
  function isTop() {
    try { return window.top === window; } catch (e) { return false; }
  }

  actions.print = function () { withPrintTitle(function () { window.print(); }); };

  actions.exportPdf = function () {
    withPrintTitle(function () {
      var ipc = window.ipc;
      if (!exported && isTop() && ipc && typeof ipc.postMessage === 'function') {
        try { ipc.postMessage('export-pdf:rgb(255,255,255)'); } catch (e) {}
      } else {
        window.print();
      }
    });
  };

  function sizeText(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(1) + ' MB';
  }
  function callText(name, fallback) {
    var fn = globalFn(name);
    if (!fn) return fallback;
    try {
      var v = fn();
      return v === null || v === undefined ? fallback : String(v);
    } catch (e) { return fallback; }
  }
  actions.exportHtml = function () {
    var dark = false;
    var isDark = globalFn('__isThemeDark');
    if (isDark) { try { dark = isDark() === true; } catch (e) {} }
    var prefs = {
      theme: dark ? 'dark' : 'light',
      color_scheme: callText('__mdGetColorScheme', ''),
      corner_style: callText('__mdGetCornerStyle', 'rounded')
    };
    function failed(msg) { toast(t('exportHtml.failed', { msg: msg || t('common.unknownError') }), false); }
    postJson('/_export_html', prefs).then(function (j) {
      if (j && j.cancelled === true) return;
      if (j && j.ok === true) {
        toast(t('exportHtml.success', { path: String(j.path === undefined ? '' : j.path), size: sizeText(j.size_bytes) }), true);
      } else {
        failed(j && typeof j.error === 'string' ? j.error : '');
      }
    }).catch(function (err) { failed(errText(err)); });
  };

  // ---- favourite ----

  var favRow = document.getElementById('__md_fav_item');
  var favItem = favRow && favRow.__mdItem;
  var settings = window.__mdUiSettings;
  var favoritesOn = !exported && !(settings && typeof settings === 'object' && settings.favorites_enabled === false);
  function setFavorite(on) {
    if (!favItem) return;
    on = on === true;
    favItem.setLabel(t('previewMenu.favorite'));
    favItem.setIcon(on ? 'starFilled' : 'star');
    favRow.style.opacity = on ? '0.45' : '';
    favRow.style.pointerEvents = on ? 'none' : '';
  }
  if (favoritesOn && favItem) {
    window.__mdFavoriteChanged = setFavorite;
    getJson('/_library').then(function (j) { if (j && typeof j === 'object') setFavorite(j.is_favorite === true); }).catch(function () {});
    actions.favorite = function () {
      postJson('/_favorite').then(function (j) {
        if (!j || j.ok !== true) return;
        var on = j.is_favorite === true;
        setFavorite(on);
        var changed = globalFn('__mdLibraryChanged');
        if (changed) { try { changed(on); } catch (e) {} }
        if (on) {
          var open = globalFn('__mdOpenFavorites');
          if (open) { try { open(); } catch (e) {} }
          toast(t('toast.favorited'), true);
        } else {
          toast(t('toast.unfavorited'), true);
        }
      }).catch(function () {});
    };
  }

  // ---- external editor ----

  var EDITORS = [
    ['', t('editorSettings.autoDetect')],
    ['code', 'VS Code'],
    ['subl', 'Sublime Text'],
    ['notepad++', 'Notepad++'],
    ['emeditor', 'EmEditor'],
    ['notepad', t('editorSettings.notepad')],
    ['custom', t('editorSettings.custom')]
  ];
  var ALWAYS = { '': 1, notepad: 1, custom: 1 };
  var editorDlg = null;
  var editorState = { choice: '', custom: '', available: {} };

  function buildEditorDialog() {
    var d = makeDialog('editor-modal', 1000000);
    d.card.appendChild(el('div', '__md_dlg_title', t('editorSettings.title')));
    var rows = el('div', '__md_dlg_rows');
    var customBox = el('div', '__md_dlg_custom');
    customBox.style.marginTop = '10px';
    var input = el('input', '__md_dlg_input');
    input.id = 'editor-custom-input';
    input.type = 'text';
    input.setAttribute('spellcheck', 'false');
    input.setAttribute('placeholder', 'code --goto "{file}:{line}"');
    var hint = el('div', '__md_dlg_sub', t('editorSettings.hint'));
    hint.style.marginTop = '6px';
    customBox.appendChild(input);
    customBox.appendChild(hint);
    var foot = el('div', '__md_dlg_foot');
    var cancel = button(t('common.cancel'));
    var ok = button(t('common.ok'), true);
    foot.appendChild(cancel);
    foot.appendChild(ok);
    d.card.appendChild(rows);
    d.card.appendChild(customBox);
    d.card.appendChild(foot);

    function close() { d.overlay.style.display = 'none'; }
    function save() {
      var value = editorState.choice === 'custom' ? input.value.trim() : editorState.choice;
      function failed(msg) { window.alert(t('common.saveFailed', { msg: msg || t('common.unknownError') })); }
      postJson('/_editor', { editor: value }).then(function (j) {
        if (j && j.ok === true) close();
        else failed(j && typeof j.error === 'string' ? j.error : '');
      }).catch(function (err) { failed(errText(err)); });
    }
    cancel.addEventListener('click', close);
    ok.addEventListener('click', save);
    input.addEventListener('input', function () { editorState.custom = input.value; });
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); save(); }
    });
    editorDlg = { overlay: d.overlay, rows: rows, customBox: customBox, input: input };
  }

  function renderEditorRows() {
    var rows = editorDlg.rows;
    while (rows.firstChild) rows.removeChild(rows.firstChild);
    EDITORS.forEach(function (ed) {
      var key = ed[0];
      var usable = ALWAYS[key] === 1 || editorState.available[key] === true;
      var row = el('div', '__md_dlg_row');
      row.setAttribute('data-editor', key);
      if (!usable) row.classList.add('__md_dlg_off');
      if (editorState.choice === key) row.classList.add('__md_dlg_chosen');
      row.appendChild(el('span', '__md_dlg_mark'));
      row.appendChild(el('span', '', ed[1] + (usable ? '' : t('editorSettings.notInstalled'))));
      row.addEventListener('click', function () {
        if (!usable) return;
        editorState.choice = key;
        renderEditorRows();
        if (key === 'custom') {
          setTimeout(function () { editorDlg.input.focus(); editorDlg.input.select(); }, 10);
        }
      });
      rows.appendChild(row);
    });
    editorDlg.customBox.style.display = editorState.choice === 'custom' ? '' : 'none';
  }

  actions.editorSettings = function () {
    postJson('/_editor/available').then(function (j) {
      if (!editorDlg) buildEditorDialog();
      var current = j && typeof j.current === 'string' ? j.current : '';
      var preset = false;
      for (var i = 0; i < EDITORS.length; i++) if (EDITORS[i][0] === current && current !== 'custom') preset = true;
      editorState.choice = preset ? current : 'custom';
      editorState.custom = preset ? '' : current;
      editorState.available = j && j.available && typeof j.available === 'object' ? j.available : {};
      editorDlg.input.value = editorState.custom;
      renderEditorRows();
      editorDlg.overlay.style.display = 'flex';
    }).catch(function (err) {
      window.alert(t('editorSettings.getFailed', { msg: errText(err) }));
    });
  };

  // ---- fonts ----

  var fontDlg = null;
  var fontState = { fonts: [], choice: '', mode: 'body' };
  function quoteFont(name) { return '"' + String(name).replace(/["\\]/g, '\\$&') + '"'; }
  function fallbackFamily() { return fontState.mode === 'code' ? 'monospace' : 'sans-serif'; }

  function buildFontDialog() {
    var d = makeDialog('font-modal', 1000004);
    var title = el('div', '__md_dlg_title');
    var search = el('input', '__md_dlg_input');
    search.id = 'font-search';
    search.type = 'text';
    search.setAttribute('spellcheck', 'false');
    search.setAttribute('placeholder', t('fontSettings.search'));
    var list = el('select');
    list.id = 'font-list';
    list.size = 10;
    var preview = el('div');
    preview.id = 'font-preview';
    var foot = el('div', '__md_dlg_foot');
    var cancel = button(t('common.cancel'));
    var ok = button(t('common.ok'), true);
    foot.appendChild(cancel);
    foot.appendChild(ok);
    d.card.appendChild(title);
    d.card.appendChild(search);
    d.card.appendChild(list);
    d.card.appendChild(preview);
    d.card.appendChild(foot);

    function close() { d.overlay.style.display = 'none'; }
    search.addEventListener('input', renderFonts);
    list.addEventListener('change', function () {
      fontState.choice = list.value;
      renderPreview();
    });
    cancel.addEventListener('click', close);
    ok.addEventListener('click', function () {
      var code = fontState.mode === 'code';
      var key = code ? 'md_code_font' : 'md_font';
      var value = fontState.choice;
      var body = {};
      body[key] = value;
      function failed(msg) { window.alert(t('common.saveFailed', { msg: msg || t('common.unknownError') })); }
      postJson('/_font_config', body).then(function (j) {
        if (!j || j.ok !== true) { failed(j && typeof j.error === 'string' ? j.error : ''); return; }
        var prop = code ? '--md-code-font' : '--md-font';
        var root = document.documentElement.style;
        if (value) root.setProperty(prop, quoteFont(value) + (code ? ', monospace' : ', sans-serif'));
        else root.removeProperty(prop);
        close();
      }).catch(function (err) { failed(errText(err)); });
    });
    fontDlg = { overlay: d.overlay, title: title, search: search, list: list, preview: preview };
  }

  function renderPreview() {
    var p = fontDlg.preview;
    p.textContent = t(fontState.mode === 'code' ? 'fontSettings.previewCode' : 'fontSettings.preview');
    if (fontState.choice) p.style.fontFamily = quoteFont(fontState.choice) + ', ' + fallbackFamily();
    else p.style.fontFamily = fontState.mode === 'code' ? 'var(--md-code-font)' : 'inherit';
  }

  function renderFonts() {
    var list = fontDlg.list;
    while (list.firstChild) list.removeChild(list.firstChild);
    var q = fontDlg.search.value.trim().toLowerCase();
    var def = el('option', '', t(fontState.mode === 'code' ? 'fontSettings.defaultCode' : 'fontSettings.default'));
    def.value = '';
    list.appendChild(def);
    fontState.fonts.forEach(function (name) {
      if (q && String(name).toLowerCase().indexOf(q) < 0) return;
      var o = el('option', '', String(name));
      o.value = String(name);
      o.style.fontFamily = quoteFont(name) + ', ' + fallbackFamily();
      list.appendChild(o);
    });
    list.value = fontState.choice;
    renderPreview();
  }

  window.__openFontSettings = function (mode) {
    var code = mode === 'code';
    Promise.all([getJson('/_fonts'), getJson('/_font_config')]).then(function (res) {
      if (!fontDlg) buildFontDialog();
      var fonts = res[0] && Array.isArray(res[0].fonts) ? res[0].fonts : [];
      var cfg = res[1] || {};
      var current = code ? cfg.md_code_font : cfg.md_font;
      fontState.mode = code ? 'code' : 'body';
      fontState.fonts = fonts.filter(function (f) { return typeof f === 'string' && f !== ''; });
      fontState.choice = typeof current === 'string' ? current : '';
      fontDlg.title.textContent = t(code ? 'fontSettings.titleCode' : 'fontSettings.title');
      fontDlg.search.value = '';
      renderFonts();
      fontDlg.overlay.style.display = 'flex';
    }).catch(function (err) {
      window.alert(t('fontSettings.getFailed', { msg: errText(err) }));
    });
  };
})();
/* ==== End of the document actions ==== */
/* ==== About dialog and update flow ==== */
// Sets __mdShowAbout and registers closeAbout with the page shell. The update state lives on the
// native side (/_update/status); the dialog only starts the steps and shows where they are.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var actions = window.__mdShellActions = window.__mdShellActions || {};
  var VERSION = '{{VERSION}}';
  var EDITION = '{{EDITION}}';

  function globalFn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  function toast(msg, ok) {
    var fn = globalFn('__mdShowToast');
    if (fn) { try { fn(msg, ok); } catch (e) {} }
  }
  function str(v) { return typeof v === 'string' ? v : (v === null || v === undefined ? '' : String(v)); }
  function getJson(url) { return window.fetch(url).then(function (r) { return r.json(); }); }
  function el(tag, id, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function css(e, props) { for (var k in props) if (Object.prototype.hasOwnProperty.call(props, k)) e.style[k] = props[k]; return e; }

  var STYLE = [
    '#about-modal{position:fixed;inset:0;background:rgba(0,0,0,0.5);z-index:1000000;display:none;align-items:center;justify-content:center;}',
    '#about-modal .__md_about_card{width:90%;max-width:400px;max-height:86vh;overflow-y:auto;box-sizing:border-box;padding:28px 24px 18px;',
    'background:var(--dialog-card-bg);-webkit-backdrop-filter:blur(20px);backdrop-filter:blur(20px);border:1px solid var(--dialog-card-border);',
    'border-radius:10px;color:var(--dialog-text);text-align:center;font:13px/1.5 "Segoe UI",sans-serif;box-shadow:0 8px 40px rgba(0,0,0,0.35);}',
    '#about-modal .__md_about_logo{width:80px;height:80px;border-radius:16px;display:block;margin:0 auto 12px;}',
    '#about-modal .__md_about_title{font-size:20px;font-weight:700;display:flex;align-items:center;justify-content:center;gap:8px;}',
    '#about-version-badge{position:relative;font-size:11px;font-weight:600;padding:2px 8px;border-radius:999px;',
    'background:var(--dialog-btn-bg);color:var(--dialog-subtext);cursor:default;user-select:none;}',
    '#about-update-dot{position:absolute;top:-2px;right:-2px;width:8px;height:8px;border-radius:50%;background:#ef4444;display:none;}',
    '#about-subtitle{color:var(--dialog-subtext);margin-top:4px;}',
    '#about-usage-count{color:var(--dialog-subtext);font-size:12px;margin-top:4px;}',
    '#about-exe-path{font:11px var(--md-code-font),monospace;color:var(--dialog-subtext);margin-top:6px;word-break:break-all;}',
    '#about-close-btn{margin-top:16px;height:30px;padding:0 22px;border-radius:6px;border:1px solid var(--dialog-card-border);',
    'background:var(--dialog-btn-bg);color:var(--dialog-btn-text);cursor:pointer;font-size:13px;}',
    '#about-close-btn:hover{background:var(--dialog-card-border);}',
    '#about-update-status{margin-top:12px;min-height:20px;font-size:12.5px;}',
    '#about-update-link{color:#3b82f6;cursor:pointer;text-decoration:none;}',
    '#about-update-link:hover{text-decoration:underline;}',
    '.__md_about_bar{height:6px;border-radius:3px;background:var(--dialog-btn-bg);overflow:hidden;margin:6px auto 4px;max-width:260px;}',
    '.__md_about_fill{height:100%;width:0;background:#3b82f6;transition:width 0.3s ease;}',
    '.__md_about_btn{height:28px;padding:0 14px;border-radius:6px;border:none;background:#3b82f6;color:#ffffff;cursor:pointer;font-size:12.5px;}',
    '.__md_about_hint{color:var(--dialog-subtext);font-size:11.5px;margin-top:4px;}',
    '.__md_about_rule{border:none;border-top:1px solid var(--dialog-card-border);margin:14px 0 10px;}',
    '.__md_about_foot{color:var(--dialog-subtext);font-size:11px;}',
    '#about-device-line{cursor:pointer;margin-bottom:2px;word-break:break-all;}'
  ].join('');

  var dlg = null;
  var pollTimer = 0;
  var pollGen = 0; // replies of a stopped poll are dropped

  function stopPoll() {
    clearInterval(pollTimer);
    pollTimer = 0;
    pollGen++;
  }
  function isOpen() { return !!dlg && dlg.overlay.style.display === 'flex'; }

  function build() {
    if (!document.getElementById('__md_about_style')) {
      var s = el('style', '__md_about_style');
      s.textContent = STYLE;
      (document.head || document.documentElement).appendChild(s);
    }
    var overlay = el('div', 'about-modal');
    overlay.style.display = 'none';
    var card = el('div');
    card.className = '__md_about_card';
    var logo = el('img');
    logo.className = '__md_about_logo';
    logo.setAttribute('src', '/_static/logo.png');
    logo.setAttribute('alt', '');
    var title = el('div');
    title.className = '__md_about_title';
    title.appendChild(el('span', '', EDITION));
    var badge = el('span', 'about-version-badge', 'v' + VERSION);
    var dot = el('span', 'about-update-dot');
    badge.appendChild(dot);
    title.appendChild(badge);
    var subtitle = el('div', 'about-subtitle');
    var usage = el('div', 'about-usage-count');
    usage.style.display = 'none';
    var usageText = el('span', 'about-usage-count-text');
    usage.appendChild(usageText);
    var exe = el('div', 'about-exe-path');
    exe.style.display = 'none';
    var close = el('button', 'about-close-btn', t('common.close'));
    close.type = 'button';
    var status = el('div', 'about-update-status');
    var rule = el('hr');
    rule.className = '__md_about_rule';
    var device = el('div', 'about-device-line');
    device.className = '__md_about_foot';
    device.style.display = 'none';
    var engine = el('div', '', t('page.aboutCredit'));
    engine.className = '__md_about_foot';
    // the close button ends the card, below the update line and the device line
    [logo, title, subtitle, usage, exe, status, rule, device, engine, close].forEach(function (n) { card.appendChild(n); });
    overlay.appendChild(card);
    document.body.appendChild(overlay);

    overlay.addEventListener('click', function (e) { if (e.target === overlay) closeAbout(); });
    close.addEventListener('click', closeAbout);
    badge.addEventListener('dblclick', function () {
      var show = exe.style.display === 'none';
      exe.style.display = show ? 'block' : 'none';
      usage.style.display = show ? 'inline' : 'none';
    });
    device.addEventListener('click', function () { copyText(device.getAttribute('data-id') || ''); });
    dlg = { overlay: overlay, dot: dot, subtitle: subtitle, usage: usage, usageText: usageText, exe: exe, status: status, device: device };
  }

  function copyText(text) {
    if (!text) return;
    function ok() { toast(t('about.deviceIdCopied'), true); }
    function failed() { toast(t('common.operationFailed', { msg: '' }), false); }
    function fallback() {
      var ta = document.createElement('textarea');
      ta.value = text;
      ta.setAttribute('readonly', '');
      css(ta, { position: 'fixed', left: '-9999px', top: '0', opacity: '0' });
      document.body.appendChild(ta);
      ta.select();
      var done = false;
      try { done = document.execCommand('copy'); } catch (e) {}
      document.body.removeChild(ta);
      if (done) ok(); else failed();
    }
    var cb = navigator.clipboard;
    if (cb && typeof cb.writeText === 'function') {
      cb.writeText(text).then(ok, fallback);
    } else {
      fallback();
    }
  }

  function closeAbout() {
    stopPoll();
    var exe = document.getElementById('about-exe-path');
    var usage = document.getElementById('about-usage-count');
    var modal = document.getElementById('about-modal');
    if (exe) exe.style.display = 'none';
    if (usage) usage.style.display = 'none';
    if (modal) modal.style.display = 'none';
  }
  actions.closeAbout = closeAbout;

  // ---- update area ----

  function clearStatus() {
    var s = dlg.status;
    while (s.firstChild) s.removeChild(s.firstChild);
    s.style.opacity = '';
    return s;
  }
  function line(text) { return el('div', '', text); }

  function showText(text, dim) {
    var s = clearStatus();
    s.appendChild(line(text));
    if (dim) s.style.opacity = '0.6';
  }

  function showAvailable(version) {
    var s = clearStatus();
    var link = el('a', 'about-update-link', t('update.available', { version: str(version) }) + ' \u2192');
    link.setAttribute('role', 'button');
    if (window.__mdInstallerRunsHere === false) {
      // The offered installer does not run on this system: the download page instead.
      link.addEventListener('click', function (e) { e.preventDefault(); openDownloadPage(); });
      s.appendChild(link);
      var hint = line(t('update.windowsInstallerOnly'));
      hint.className = '__md_about_hint';
      s.appendChild(hint);
      s.appendChild(actionButton('about-update-page', t('update.openDownloadPage'), openDownloadPage));
      return;
    }
    link.addEventListener('click', function (e) { e.preventDefault(); startDownload(); });
    s.appendChild(link);
  }

  function openDownloadPage() {
    var url = str(window.__mdUpdatePage);
    if (!url) return;
    window.fetch('/_open_url', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ url: url })
    }).catch(function () {});
  }

  function mb(bytes) {
    var n = Number(bytes) || 0;
    return n === 0 ? '0' : (n / 1024 / 1024).toFixed(1);
  }
  function showProgress(received, total) {
    received = Number(received) || 0;
    total = Number(total) || 0;
    var percent = total > 0 ? Math.floor(received * 100 / total) : 0;
    if (percent > 100) percent = 100;
    var s = dlg.status;
    var fill = s.querySelector('.__md_about_fill');
    var text = s.querySelector('.__md_about_progress');
    if (!fill || !text) {
      s = clearStatus();
      var bar = el('div');
      bar.className = '__md_about_bar';
      fill = el('div');
      fill.className = '__md_about_fill';
      bar.appendChild(fill);
      text = el('div');
      text.className = '__md_about_progress';
      s.appendChild(bar);
      s.appendChild(text);
    }
    fill.style.width = percent + '%';
    text.textContent = t('update.downloading', { percent: String(percent), received: mb(received), total: mb(total) });
  }

  function showDownloaded(path) {
    var s = clearStatus();
    var btn = el('button', 'about-update-install', t('update.installNow'));
    btn.type = 'button';
    btn.className = '__md_about_btn';
    btn.addEventListener('click', function () {
      if (btn.disabled) return;
      btn.disabled = true;
      btn.style.opacity = '0.5';
      btn.textContent = t('update.installing');
      try {
        if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage('update-install:' + str(path));
      } catch (e) {}
      // still here: the elevation was refused or the installer did not start
      setTimeout(function () {
        if (!document.contains(btn)) return;
        btn.disabled = false;
        btn.style.opacity = '';
        btn.textContent = t('update.installNow');
      }, 3000);
    });
    s.appendChild(btn);
    var hint = line(t('update.installHint'));
    hint.className = '__md_about_hint';
    s.appendChild(hint);
  }

  function showFailed(msg) {
    var s = clearStatus();
    s.appendChild(line(t('update.downloadFailed', { msg: str(msg) })));
    s.appendChild(actionButton('about-update-retry', t('common.retry'), startDownload));
  }

  // A button under a status line.
  function actionButton(id, text, onClick) {
    var b = el('button', id, text);
    b.type = 'button';
    b.className = '__md_about_btn';
    b.style.marginTop = '6px';
    b.addEventListener('click', onClick);
    return b;
  }

  function startPoll() {
    stopPoll();
    var gen = pollGen;
    showProgress(0, 0);
    pollTimer = setInterval(function () {
      getJson('/_update/status').then(function (j) {
        if (gen !== pollGen || !j) return;
        if (j.phase === 'downloading') {
          showProgress(j.received, j.total);
        } else if (j.phase === 'downloaded') {
          stopPoll();
          showDownloaded(j.path);
        } else if (j.phase === 'failed') {
          stopPoll();
          showFailed(j.error);
        } else {
          stopPoll();
        }
      }).catch(function () {});
    }, 300);
  }

  function startDownload() {
    var body = {
      url: str(window.__mdSetupUrl),
      version: str(window.__mdUpdateVersion),
      sha256: str(window.__mdUpdateSha256)
    };
    window.fetch('/_update/download', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body)
    }).then(function (r) { return r.json(); }).then(function (j) {
      if (!isOpen()) return;
      if (j && j.ok === true) startPoll();
      else showFailed(j && typeof j.error === 'string' ? j.error : '');
    }).catch(function () { if (isOpen()) showFailed(''); });
  }

  function check() {
    showText(t('update.checking'), true);
    window.fetch('/_update/check', { method: 'POST' }).then(function (r) { return r.json(); }).then(function (j) {
      if (j && j.has_update === true) {
        window.__mdUpdateVersion = str(j.latest_version);
        window.__mdSetupUrl = str(j.setup_url);
        window.__mdUpdateSha256 = str(j.setup_sha256);
        if (typeof j.installer_runs_here === 'boolean') window.__mdInstallerRunsHere = j.installer_runs_here;
        if (typeof j.download_page === 'string') window.__mdUpdatePage = j.download_page;
        dlg.dot.style.display = 'block';
        showAvailable(window.__mdUpdateVersion);
      } else if (j && j.error) {
        showText(t('update.checkFailed'));
      } else {
        showText(t('update.upToDate'));
      }
    }).catch(function () { showText(t('update.checkFailed')); });
  }

  function runStatus() {
    function idle() {
      if (str(window.__mdUpdateVersion)) showAvailable(window.__mdUpdateVersion);
      else check();
    }
    getJson('/_update/status').then(function (j) {
      if (!isOpen()) return;
      var phase = j && j.phase;
      if (phase === 'downloading') startPoll();
      else if (phase === 'downloaded') showDownloaded(j.path);
      else if (phase === 'failed') showAvailable(str(window.__mdUpdateVersion) || str(j.version));
      else idle();
    }).catch(function () { if (isOpen()) idle(); });
  }

  window.__mdShowAbout = function () {
    if (!document.body) return;
    if (!dlg) build();
    dlg.subtitle.textContent = window.__mdIsIntl === true ? 'markdown preview' : t('edition.subtitle');
    var count = window.__mdUsageCount;
    dlg.usageText.textContent = t('about.usage', { count: String(count === undefined || count === null || count === '' ? 0 : count) });
    dlg.exe.textContent = str(window.__mdExePath);
    dlg.exe.style.display = 'none';
    dlg.usage.style.display = 'none';
    var id = str(window.__mdHwDeviceId) || str(window.__mdDeviceId);
    if (id) {
      dlg.device.textContent = t('about.deviceId', { id: id });
      dlg.device.setAttribute('data-id', id);
      dlg.device.setAttribute('title', t('about.deviceIdCopyHint'));
      dlg.device.style.display = '';
    } else {
      dlg.device.textContent = '';
      dlg.device.removeAttribute('data-id');
      dlg.device.style.display = 'none';
    }
    if (str(window.__mdUpdateVersion)) dlg.dot.style.display = 'block';
    dlg.overlay.style.display = 'flex';
    clearStatus();
    runStatus();
  };
})();
/* ==== End of the About dialog ==== */
/* ==== Feedback window and reply notifications ==== */
// Sets __mdShowFeedback and __mdCloseFeedbackNotify. The native side signs and sends everything;
// every text that comes back from the feedback service is shown as plain text.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var VERSION = '{{VERSION}}';
  // the maker's feedback web page, international and domestic builds
  var FEEDBACK_WEB = { intl: 'https://quorel.app/feedback.html', domestic: 'https://quorel.cn/feedback.html' };
  var MiB = 1024 * 1024;
  var IMAGE_EXTS = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp' };
  var FILE_EXTS = { txt: 'text/plain', log: 'text/plain', md: 'text/markdown', pdf: 'application/pdf', zip: 'application/zip' };
  var MAX_FILES = 3, IMAGE_MAX = 5 * MiB, FILE_MAX = 10 * MiB, TOTAL_MAX = 20 * MiB;
  var ACCEPT = '.jpg,.jpeg,.png,.gif,.webp,.txt,.log,.md,.pdf,.zip';

  function str(v) { return typeof v === 'string' ? v : (v === null || v === undefined ? '' : String(v)); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // The page kit's line icon, a blank and the text in e.
  function withIcon(e, name, text) {
    var kit = window.__mdPageKit;
    if (kit && typeof kit.icon === 'function') {
      e.appendChild(kit.icon(name, 13));
      if (text) e.appendChild(document.createTextNode(' ' + text));
    } else if (text) {
      e.appendChild(document.createTextNode(text));
    }
    return e;
  }
  function post(msg) {
    try {
      if (window.ipc && typeof window.ipc.postMessage === 'function') { window.ipc.postMessage(msg); return true; }
    } catch (e) {}
    return false;
  }
  function openExternal(url) {
    if (!post('external:' + url)) {
      try { window.open(url, '_blank', 'noopener'); } catch (e) {}
    }
  }
  function postJson(url, body) {
    return window.fetch(url, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: typeof body === 'string' ? body : JSON.stringify(body)
    }).then(function (r) { return r.json(); });
  }
  // Only http and https addresses from the service are used.
  function safeUrl(u) { return typeof u === 'string' && /^https?:\/\//i.test(u.trim()) ? u.trim() : ''; }
  function timeText(v) {
    if (typeof v === 'number' && isFinite(v)) {
      try { return new Date(v < 1e12 ? v * 1000 : v).toLocaleString(); } catch (e) { return String(v); }
    }
    return str(v);
  }

  var STYLE = [
    '#feedback-modal{position:fixed;inset:0;background:rgba(0,0,0,0.5);z-index:1000003;display:none;align-items:center;justify-content:center;}',
    '#fb-card{position:relative;display:flex;flex-direction:column;width:90%;max-width:520px;max-height:86vh;overflow:hidden;box-sizing:border-box;',
    'padding:18px 20px 16px;background:var(--dialog-card-bg);-webkit-backdrop-filter:blur(20px);backdrop-filter:blur(20px);',
    'border:1px solid var(--dialog-card-border);border-radius:10px;color:var(--dialog-text);font:13px/1.5 "Segoe UI",sans-serif;',
    'box-shadow:0 8px 40px rgba(0,0,0,0.35);}',
    '#fb-close{position:absolute;top:10px;right:10px;width:28px;height:28px;border:none;border-radius:6px;background:transparent;',
    'color:var(--dialog-subtext);cursor:pointer;font-size:14px;}',
    '#fb-close:hover{background:var(--md-menu-hover);color:var(--dialog-text);}',
    '#feedback-panel{display:flex;flex-direction:column;min-height:0;flex:1 1 auto;}',
    '#fb-type-row{display:flex;gap:16px;border-bottom:1px solid var(--dialog-card-border);margin:0 32px 10px 0;}',
    '#fb-type-row button{border:none;background:transparent;color:var(--dialog-subtext);padding:6px 2px;cursor:pointer;font-size:13px;',
    'border-bottom:2px solid transparent;margin-bottom:-1px;}',
    '#fb-type-row button.__md_fb_on{color:#3b82f6;border-bottom-color:#3b82f6;font-weight:600;}',
    '#fb-body{overflow-y:auto;min-height:0;flex:1 1 auto;padding-right:2px;}',
    '#fb-content,.__md_fb_reply_text{width:100%;box-sizing:border-box;min-height:110px;resize:vertical;padding:8px 10px;border-radius:6px;',
    'border:1px solid var(--dialog-card-border);background:var(--dialog-btn-bg);color:var(--dialog-text);font-size:13px;line-height:1.5;font-family:inherit;}',
    '.__md_fb_reply_text{min-height:64px;}',
    '#fb-contact{width:100%;box-sizing:border-box;height:30px;padding:0 10px;border-radius:6px;margin-top:8px;',
    'border:1px solid var(--dialog-card-border);background:var(--dialog-btn-bg);color:var(--dialog-text);}',
    '.__md_fb_attach_row{display:flex;align-items:center;gap:8px;margin-top:6px;}',
    '.__md_fb_hint,.__md_fb_dev,.__md_fb_meta{color:var(--dialog-subtext);font-size:11.5px;}',
    '.__md_fb_dev{margin-top:6px;}',
    '.__md_fb_btn{height:30px;padding:0 14px;border-radius:6px;border:1px solid var(--dialog-card-border);cursor:pointer;',
    'background:var(--dialog-btn-bg);color:var(--dialog-btn-text);font-size:12.5px;}',
    '.__md_fb_btn:hover{background:var(--md-menu-hover);}',
    '.__md_fb_btn.__md_fb_primary{background:#3b82f6;border-color:#3b82f6;color:#ffffff;}',
    '.__md_fb_btn:disabled{opacity:0.5;cursor:default;}',
    '.__md_fb_small{height:26px;padding:0 10px;font-size:12px;}',
    '.__md_fb_actions{display:flex;gap:8px;margin-top:10px;}',
    '.__md_fb_chips{display:flex;flex-wrap:wrap;gap:6px;margin-top:6px;}',
    '.__md_fb_chip{display:flex;align-items:center;gap:6px;padding:3px 6px;border-radius:6px;background:var(--dialog-btn-bg);font-size:12px;max-width:100%;}',
    '.__md_fb_chip img{width:32px;height:32px;object-fit:cover;border-radius:4px;}',
    '.__md_fb_chip_name{overflow-wrap:anywhere;}',
    '.__md_fb_chip_x{border:none;background:transparent;color:var(--dialog-subtext);cursor:pointer;padding:0 2px;}',
    '#fb-status,.__md_fb_reply_status{display:none;margin-top:10px;padding:7px 10px;border-radius:6px;font-size:12.5px;overflow-wrap:anywhere;}',
    '.__md_fb_err{color:#ef4444;background:rgba(239,68,68,0.08);border:1px solid rgba(239,68,68,0.45);}',
    '.__md_fb_ok{color:#16a34a;background:rgba(22,163,74,0.08);border:1px solid rgba(22,163,74,0.45);}',
    '.__md_fb_plain{color:var(--dialog-subtext);}',
    '#fb-open-web{margin-left:8px;}',
    '#fb-list{margin-top:12px;}',
    '.__md_fb_thread{border:1px solid var(--dialog-card-border);border-radius:8px;padding:10px 12px;margin-bottom:10px;}',
    '.__md_fb_kind{display:inline-block;font-size:10.5px;font-weight:700;padding:1px 6px;border-radius:4px;margin-right:6px;color:#ffffff;}',
    '.__md_fb_kind_bug{background:#ef4444;}',
    '.__md_fb_kind_feature{background:#3b82f6;}',
    '.__md_fb_text{white-space:pre-wrap;overflow-wrap:anywhere;margin-top:6px;}',
    '.__md_fb_bubble{margin-top:8px;padding:7px 10px;border-radius:8px;background:var(--dialog-btn-bg);}',
    '.__md_fb_bubble.__md_fb_mine{background:rgba(59,130,246,0.12);}',
    '.__md_fb_who{font-size:11px;font-weight:600;color:var(--dialog-subtext);}',
    '.__md_fb_atts{display:flex;flex-wrap:wrap;gap:6px;margin-top:6px;}',
    '.__md_fb_att{font-size:12px;color:var(--dialog-subtext);overflow-wrap:anywhere;}',
    'a.__md_fb_att{color:var(--md-link);cursor:pointer;}',
    'img.__md_fb_thumb{width:56px;height:56px;object-fit:cover;border-radius:6px;cursor:pointer;border:1px solid var(--dialog-card-border);}',
    '.__md_fb_replybox{margin-top:8px;}',
    '.__md_notify_att{font-size:12px;color:var(--md-link);cursor:pointer;overflow-wrap:anywhere;margin-top:4px;display:block;}',
    '.__md_notify_att_name{font-size:12px;color:var(--dialog-subtext);margin-top:4px;display:block;}'
  ].join('');
  function ensureStyle() {
    if (document.getElementById('__md_fb_style')) return;
    var s = el('style');
    s.id = '__md_fb_style';
    s.textContent = STYLE;
    (document.head || document.documentElement).appendChild(s);
  }

  // ---- service errors ----

  function mapError(text) {
    var s = str(text);
    if (s === '' || s === 'offline') return t('feedback.offline');
    if (s.indexOf('\u9891\u7e41') >= 0) return t('feedback.rateLimited');
    if (s.indexOf('\u91cd\u590d') >= 0) return t('feedback.duplicate');
    if (s.indexOf('\u957f\u5ea6') >= 0 || s.indexOf('short') >= 0 || s.indexOf('long') >= 0) {
      return s.indexOf('\u957f') >= 0 && s.indexOf('\u8fc7') >= 0 ? t('feedback.tooLong') : t('feedback.tooShort');
    }
    return s;
  }

  // Shows a message in a status box: kind 'error', 'success' or '' (plain).
  function setStatus(box, msg, kind) {
    while (box.firstChild) box.removeChild(box.firstChild);
    box.className = box.className.replace(/\s*__md_fb_(err|ok|plain)\b/g, '');
    if (!msg) { box.style.display = 'none'; return; }
    box.style.display = 'block';
    if (kind === 'error') {
      box.classList.add('__md_fb_err');
      box.appendChild(document.createTextNode('\u26a0 ' + msg));
      if (msg === t('feedback.offline')) {
        var web = el('button', '__md_fb_btn __md_fb_small', t('feedback.openWeb'));
        web.id = 'fb-open-web';
        web.type = 'button';
        web.addEventListener('click', function () {
          openExternal(window.__mdIsIntl === true ? FEEDBACK_WEB.intl : FEEDBACK_WEB.domestic);
        });
        box.appendChild(web);
      }
    } else if (kind === 'success') {
      box.classList.add('__md_fb_ok');
      box.appendChild(document.createTextNode('\u2713 ' + msg));
    } else {
      box.classList.add('__md_fb_plain');
      box.appendChild(document.createTextNode(msg));
    }
  }

  // ---- attachments ----

  function extOf(name) {
    var s = str(name);
    var dot = s.lastIndexOf('.');
    return dot >= 0 ? s.slice(dot + 1).toLowerCase() : '';
  }
  function mimeOf(file) {
    var m = str(file.type).trim().toLowerCase();
    if (m) return m;
    var ext = extOf(file.name);
    return IMAGE_EXTS[ext] || FILE_EXTS[ext] || 'application/octet-stream';
  }
  function fileName(file) {
    var name = str(file.name);
    // a pasted picture may come without a usable name
    if (!IMAGE_EXTS[extOf(name)] && !FILE_EXTS[extOf(name)] && /^image\//.test(str(file.type))) {
      var sub = str(file.type).slice(6).toLowerCase();
      if (sub === 'jpeg') sub = 'jpg';
      if (IMAGE_EXTS[sub]) name = (name.replace(/\.[^.]*$/, '') || 'image') + '.' + sub;
    }
    return name;
  }

  // One attachment list with its chips; `report` shows a refusal.
  function AttachList(chips, report) {
    this.items = [];
    this.chips = chips;
    this.report = report;
  }
  AttachList.prototype.loading = function () {
    for (var i = 0; i < this.items.length; i++) if (this.items[i].loading) return true;
    return false;
  };
  AttachList.prototype.payload = function () {
    return this.items.map(function (a) { return { name: a.name, mime: a.mime, data: a.data }; });
  };
  AttachList.prototype.clear = function () { this.items = []; this.render(); };
  AttachList.prototype.add = function (files) {
    var self = this;
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      var name = fileName(file);
      var ext = extOf(name);
      if (self.items.length >= MAX_FILES) { self.report(t('feedback.attachTooMany')); continue; }
      var image = !!IMAGE_EXTS[ext];
      if (!image && !FILE_EXTS[ext]) { self.report(t('feedback.attachBadType')); continue; }
      var size = Number(file.size) || 0;
      if (size <= 0 || size > (image ? IMAGE_MAX : FILE_MAX)) { self.report(t('feedback.attachTooLarge')); continue; }
      var total = 0;
      for (var k = 0; k < self.items.length; k++) total += self.items[k].size;
      if (total + size > TOTAL_MAX) { self.report(t('feedback.attachTotalTooLarge')); continue; }
      var entry = { name: name, mime: mimeOf(file), size: size, data: '', dataUrl: '', loading: true, image: image };
      self.items.push(entry);
      self.read(file, entry);
    }
    self.render();
  };
  AttachList.prototype.read = function (file, entry) {
    var self = this;
    var reader = new FileReader();
    reader.onload = function () {
      if (self.items.indexOf(entry) < 0) return;
      var url = str(reader.result);
      var comma = url.indexOf(',');
      entry.data = comma >= 0 ? url.slice(comma + 1) : '';
      if (entry.image) entry.dataUrl = url;
      entry.loading = false;
      self.render();
    };
    reader.onerror = function () {
      var at = self.items.indexOf(entry);
      if (at >= 0) self.items.splice(at, 1);
      self.render();
    };
    reader.readAsDataURL(file);
  };
  AttachList.prototype.render = function () {
    var self = this, box = self.chips;
    while (box.firstChild) box.removeChild(box.firstChild);
    self.items.forEach(function (a) {
      var chip = el('div', '__md_fb_chip');
      if (a.image && a.dataUrl) {
        var img = el('img');
        img.setAttribute('src', a.dataUrl);
        img.setAttribute('alt', '');
        chip.appendChild(img);
      } else {
        chip.appendChild(withIcon(el('span', ''), 'file', ''));
      }
      var info = a.loading ? t('feedback.attachReading') : Math.ceil(a.size / 1024) + 'KB';
      chip.appendChild(el('span', '__md_fb_chip_name', a.name + ' (' + info + ')'));
      var x = el('button', '__md_fb_chip_x', '\u2715');
      x.type = 'button';
      x.addEventListener('click', function () {
        var at = self.items.indexOf(a);
        if (at >= 0) self.items.splice(at, 1);
        self.render();
      });
      chip.appendChild(x);
      box.appendChild(chip);
    });
  };

  // Image files pasted into a text area become attachments and are not inserted as text.
  function pasteInto(textarea, list) {
    textarea.addEventListener('paste', function (e) {
      var items = e.clipboardData && e.clipboardData.items;
      if (!items) return;
      var files = [];
      for (var i = 0; i < items.length; i++) {
        if (items[i].kind === 'file' && /^image\//.test(str(items[i].type))) {
          var f = items[i].getAsFile();
          if (f) files.push(f);
        }
      }
      if (!files.length) return;
      e.preventDefault();
      list.add(files);
    });
  }

  // Attachments of threads and replies from the service.
  function serviceAttachments(list, cls) {
    var box = el('div', cls || '__md_fb_atts');
    if (!Array.isArray(list)) return box;
    list.forEach(function (a) {
      if (!a || typeof a !== 'object') return;
      var name = str(a.name);
      var url = safeUrl(a.url);
      if (!url) {
        box.appendChild(withIcon(el('span', '__md_fb_att'), 'file', name));
        return;
      }
      var node;
      if (/^image\//i.test(str(a.mime))) {
        node = el('img', '__md_fb_thumb');
        node.setAttribute('src', url);
        node.setAttribute('alt', name);
        node.setAttribute('title', name);
      } else {
        node = withIcon(el('a', '__md_fb_att'), 'clip', name || url);
        node.setAttribute('href', url);
        node.setAttribute('rel', 'noopener');
      }
      node.addEventListener('click', function (e) { e.preventDefault(); e.stopPropagation(); openExternal(url); });
      box.appendChild(node);
    });
    return box;
  }

  // ---- feedback window ----

  var fb = null;
  var state = { kind: 'feature', submitting: false };
  var replyBox = { thread: null, el: null, sending: false };

  function versionText() {
    var badge = document.getElementById('about-version-badge');
    var text = badge ? str(badge.textContent).trim() : '';
    return text || 'v' + VERSION;
  }

  function build() {
    ensureStyle();
    var modal = el('div');
    modal.id = 'feedback-modal';
    modal.style.display = 'none';
    var card = el('div');
    card.id = 'fb-card';
    var close = el('button', '', '\u2715');
    close.id = 'fb-close';
    close.type = 'button';
    close.setAttribute('title', t('common.close'));
    var panel = el('div');
    panel.id = 'feedback-panel';

    var tabs = el('div');
    tabs.id = 'fb-type-row';
    [['feature', 'feedback.type.feature'], ['bug', 'feedback.type.bug']].forEach(function (k) {
      var b = el('button', '', t(k[1]));
      b.type = 'button';
      b.setAttribute('data-kind', k[0]);
      b.addEventListener('click', function () { state.kind = k[0]; markTabs(); });
      tabs.appendChild(b);
    });

    var body = el('div');
    body.id = 'fb-body';
    var content = el('textarea');
    content.id = 'fb-content';
    content.maxLength = 2000;
    content.setAttribute('placeholder', t('feedback.contentPlaceholder'));
    var attachRow = el('div', '__md_fb_attach_row');
    var attachBtn = withIcon(el('button', '__md_fb_btn __md_fb_small'), 'clip', t('feedback.attach'));
    attachBtn.id = 'fb-attach-btn';
    attachBtn.type = 'button';
    attachRow.appendChild(attachBtn);
    attachRow.appendChild(el('span', '__md_fb_hint', t('feedback.attachHint')));
    var fileInput = el('input');
    fileInput.id = 'fb-attach-input';
    fileInput.type = 'file';
    fileInput.multiple = true;
    fileInput.setAttribute('accept', ACCEPT);
    fileInput.style.display = 'none';
    var chips = el('div', '__md_fb_chips');
    chips.id = 'fb-attach-list';
    var contact = el('input');
    contact.id = 'fb-contact';
    contact.type = 'text';
    contact.maxLength = 200;
    contact.setAttribute('placeholder', t('feedback.contactPlaceholder'));
    var dev = el('div', '__md_fb_dev', t('feedback.deviceInfo') + ': ' + versionText());
    var actionsRow = el('div', '__md_fb_actions');
    var submit = el('button', '__md_fb_btn __md_fb_primary', t('feedback.submit'));
    submit.id = 'fb-submit';
    submit.type = 'button';
    var mine = el('button', '__md_fb_btn', t('feedback.myFeedback'));
    mine.id = 'fb-mine';
    mine.type = 'button';
    actionsRow.appendChild(submit);
    actionsRow.appendChild(mine);
    var status = el('div');
    status.id = 'fb-status';
    var list = el('div');
    list.id = 'fb-list';
    list.style.display = 'none';
    [content, attachRow, fileInput, chips, contact, dev, actionsRow, status, list].forEach(function (n) { body.appendChild(n); });
    panel.appendChild(tabs);
    panel.appendChild(body);
    card.appendChild(close);
    card.appendChild(panel);
    modal.appendChild(card);
    document.body.appendChild(modal);

    var attachments = new AttachList(chips, function (msg) { setStatus(status, msg, 'error'); });
    fb = { modal: modal, tabs: tabs, body: body, content: content, contact: contact, submit: submit, status: status, list: list, attachments: attachments };

    close.addEventListener('click', function () { modal.style.display = 'none'; });
    attachBtn.addEventListener('click', function () { fileInput.click(); });
    fileInput.addEventListener('change', function () {
      var files = Array.prototype.slice.call(fileInput.files || []);
      fileInput.value = '';
      attachments.add(files);
    });
    pasteInto(content, attachments);
    submit.addEventListener('click', doSubmit);
    mine.addEventListener('click', function () { loadList(false); });
    modal.addEventListener('wheel', onWheel, { passive: false });
    markTabs();
  }

  function markTabs() {
    var bs = fb.tabs.querySelectorAll('button');
    for (var i = 0; i < bs.length; i++) bs[i].classList.toggle('__md_fb_on', bs[i].getAttribute('data-kind') === state.kind);
  }

  // Wheel turns inside the window never reach the article; Ctrl or Alt pass for zooming.
  function onWheel(e) {
    if (e.ctrlKey || e.altKey) return;
    e.preventDefault();
    e.stopPropagation();
    var dy = e.deltaY;
    if (e.deltaMode === 1) dy *= 16;
    else if (e.deltaMode === 2) dy *= fb.body.clientHeight || 400;
    var target = e.target && e.target.nodeType === 1 ? e.target : null;
    var ta = target && target.closest ? target.closest('textarea') : null;
    if (ta && ta.scrollHeight > ta.clientHeight) {
      var before = ta.scrollTop;
      ta.scrollTop = before + dy;
      if (ta.scrollTop !== before) return;
    }
    fb.body.scrollTop += dy;
  }

  function doSubmit() {
    if (state.submitting) return;
    var text = fb.content.value.trim();
    if (text.length < 5) { setStatus(fb.status, t('feedback.tooShort'), 'error'); return; }
    if (fb.attachments.loading()) { setStatus(fb.status, t('feedback.attachReading'), 'error'); return; }
    var body = { kind: state.kind, content: text, contact: fb.contact.value.trim() };
    if (fb.attachments.items.length) body.attachments = fb.attachments.payload();
    state.submitting = true;
    fb.submit.disabled = true;
    fb.submit.textContent = t('feedback.submitting');
    function done() {
      state.submitting = false;
      fb.submit.disabled = false;
      fb.submit.textContent = t('feedback.submit');
    }
    postJson('/_feedback/submit', body).then(function (j) {
      done();
      if (j && j.success === true) {
        setStatus(fb.status, t('feedback.submitted'), 'success');
        fb.content.value = '';
        fb.contact.value = '';
        fb.attachments.clear();
        loadList(true);
      } else {
        setStatus(fb.status, mapError(j && j.error), 'error');
      }
    }).catch(function () {
      done();
      setStatus(fb.status, t('feedback.offline'), 'error');
    });
  }

  // The user's own reports; keepStatus leaves the banner as it is.
  function loadList(keepStatus) {
    if (!keepStatus) setStatus(fb.status, '', '');
    postJson('/_feedback/list', '{}').then(function (j) {
      if (j && j.success === true) renderThreads(Array.isArray(j.threads) ? j.threads : []);
      else setStatus(fb.status, mapError(j && j.error), 'error');
    }).catch(function () { setStatus(fb.status, t('feedback.offline'), 'error'); });
  }

  function statusLabel(s) {
    if (s === 1) return t('feedback.approved');
    if (s === 2) return t('feedback.rejected');
    return t('feedback.pending');
  }

  function renderThreads(threads) {
    var list = fb.list;
    closeReplyBox();
    while (list.firstChild) list.removeChild(list.firstChild);
    list.style.display = 'block';
    if (!threads.length) {
      list.appendChild(el('div', '__md_fb_meta', t('feedback.empty')));
      return;
    }
    threads.forEach(function (th) {
      if (!th || typeof th !== 'object') return;
      var box = el('div', '__md_fb_thread');
      box.setAttribute('data-thread', str(th.id));
      var head = el('div', '__md_fb_meta');
      var bug = th.kind === 'bug';
      head.appendChild(el('span', '__md_fb_kind ' + (bug ? '__md_fb_kind_bug' : '__md_fb_kind_feature'), bug ? 'BUG' : t('feedback.type.feature')));
      head.appendChild(document.createTextNode(timeText(th.created_at) + ' \u00b7 ' + statusLabel(th.status)));
      box.appendChild(head);
      box.appendChild(el('div', '__md_fb_text', str(th.content)));
      box.appendChild(serviceAttachments(th.attachments));
      (Array.isArray(th.replies) ? th.replies : []).forEach(function (r) {
        if (!r || typeof r !== 'object') return;
        var admin = r.is_admin !== false;
        var bubble = el('div', '__md_fb_bubble' + (admin ? '' : ' __md_fb_mine'));
        bubble.appendChild(el('div', '__md_fb_who', admin ? t('feedback.reply') : t('feedback.me')));
        bubble.appendChild(el('div', '__md_fb_text', str(r.content)));
        bubble.appendChild(serviceAttachments(r.attachments));
        bubble.appendChild(el('div', '__md_fb_meta', timeText(r.created_at)));
        box.appendChild(bubble);
      });
      var follow = el('button', '__md_fb_btn __md_fb_small __md_fb_follow', t('feedback.followup'));
      follow.type = 'button';
      follow.style.marginTop = '8px';
      follow.addEventListener('click', function () {
        var same = replyBox.thread === str(th.id) && replyBox.el;
        closeReplyBox();
        if (!same) openReplyBox(box, str(th.id));
      });
      box.appendChild(follow);
      list.appendChild(box);
    });
  }

  function closeReplyBox() {
    if (replyBox.el && replyBox.el.parentNode) replyBox.el.parentNode.removeChild(replyBox.el);
    replyBox.el = null;
    replyBox.thread = null;
    replyBox.sending = false;
  }

  function openReplyBox(threadEl, id) {
    var box = el('div', '__md_fb_replybox');
    var text = el('textarea', '__md_fb_reply_text');
    text.maxLength = 2000;
    text.setAttribute('placeholder', t('feedback.followupPlaceholder'));
    var attachRow = el('div', '__md_fb_attach_row');
    var attachBtn = withIcon(el('button', '__md_fb_btn __md_fb_small'), 'clip', t('feedback.attach'));
    attachBtn.type = 'button';
    var input = el('input');
    input.type = 'file';
    input.multiple = true;
    input.setAttribute('accept', ACCEPT);
    input.style.display = 'none';
    attachRow.appendChild(attachBtn);
    attachRow.appendChild(input);
    var chips = el('div', '__md_fb_chips');
    var status = el('div', '__md_fb_reply_status');
    var row = el('div', '__md_fb_actions');
    var cancel = el('button', '__md_fb_btn __md_fb_small', t('common.cancel'));
    cancel.type = 'button';
    var send = el('button', '__md_fb_btn __md_fb_small __md_fb_primary __md_fb_send', t('feedback.send'));
    send.type = 'button';
    row.appendChild(cancel);
    row.appendChild(send);
    [text, attachRow, chips, status, row].forEach(function (n) { box.appendChild(n); });
    threadEl.appendChild(box);
    var list = new AttachList(chips, function (msg) { setStatus(status, msg, 'error'); });
    replyBox.el = box;
    replyBox.thread = id;
    replyBox.sending = false;

    attachBtn.addEventListener('click', function () { input.click(); });
    input.addEventListener('change', function () {
      var files = Array.prototype.slice.call(input.files || []);
      input.value = '';
      list.add(files);
    });
    pasteInto(text, list);
    cancel.addEventListener('click', closeReplyBox);
    send.addEventListener('click', function () {
      if (replyBox.sending || replyBox.el !== box) return;
      var content = text.value.trim();
      if (!content) { setStatus(status, t('feedback.emptyReply'), 'error'); return; }
      if (list.loading()) { setStatus(status, t('feedback.attachReading'), 'error'); return; }
      var body = { thread_id: id, content: content };
      if (list.items.length) body.attachments = list.payload();
      replyBox.sending = true;
      send.disabled = true;
      setStatus(status, t('feedback.sending'), '');
      function done() {
        if (replyBox.el === box) replyBox.sending = false;
        send.disabled = false;
      }
      postJson('/_feedback/reply', body).then(function (j) {
        done();
        if (j && j.success === true) {
          closeReplyBox();
          loadList(true);
        } else {
          setStatus(status, mapError(j && j.error), 'error');
        }
      }).catch(function () {
        done();
        setStatus(status, t('feedback.offline'), 'error');
      });
    });
    setTimeout(function () { text.focus(); }, 50);
  }

  window.__mdShowFeedback = function () {
    if (!document.body) return;
    if (!fb) build();
    fb.modal.style.display = 'flex';
    setStatus(fb.status, '', '');
    fb.list.style.display = 'none';
    setTimeout(function () { fb.content.focus(); }, 50);
  };

  // ---- reply notifications ----

  var shownIds = {};
  var cards = [];

  function ack(key, ids) {
    if (!ids.length) return;
    var body = {};
    body[key] = ids;
    try {
      var p = window.fetch('/_feedback/ack', {
        method: 'POST', keepalive: true, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body)
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  }

  function container() {
    var c = document.getElementById('__md_notify_container');
    if (!c) {
      c = el('div');
      c.id = '__md_notify_container';
      document.body.appendChild(c);
    }
    return c;
  }

  function dismiss(card, read) {
    if (card.closed) return;
    card.closed = true;
    clearTimeout(card.timer);
    if (read) ack('reply_ids', card.ids);
    card.el.classList.remove('__md_notify_card_show');
    setTimeout(function () {
      if (card.el.parentNode) card.el.parentNode.removeChild(card.el);
      var at = cards.indexOf(card);
      if (at >= 0) cards.splice(at, 1);
    }, 350);
  }

  function notifyAttachments(list) {
    var box = el('div');
    if (!Array.isArray(list)) return box;
    list.forEach(function (a) {
      if (!a || typeof a !== 'object') return;
      var url = safeUrl(a.url);
      var name = str(a.name) || url;
      if (!url) { box.appendChild(withIcon(el('span', '__md_notify_att_name'), 'file', name)); return; }
      var link = withIcon(el('a', '__md_notify_att'), 'clip', name);
      link.setAttribute('href', url);
      link.setAttribute('rel', 'noopener');
      link.addEventListener('click', function (e) { e.preventDefault(); openExternal(url); });
      box.appendChild(link);
    });
    return box;
  }

  function showCard(th, replies) {
    var node = el('div', '__md_notify_card');
    var card = { el: node, ids: replies.map(function (r) { return str(r.id); }), timer: 0, closed: false };
    var head = el('div', '__md_notify_head');
    head.appendChild(el('div', '__md_notify_title', t('feedback.notifyTitle')));
    var x = el('button', '__md_notify_close', '\u2715');
    x.type = 'button';
    x.setAttribute('title', t('common.close'));
    head.appendChild(x);
    var body = el('div', '__md_notify_body');
    body.appendChild(el('div', '__md_notify_mine', t('feedback.notifyMine') + ' ' + str(th.content)));
    body.appendChild(notifyAttachments(th.attachments));
    replies.forEach(function (r) {
      var rep = el('div', '__md_notify_reply');
      rep.setAttribute('data-reply', str(r.id));
      rep.appendChild(el('div', '__md_notify_reply_text', str(r.content)));
      rep.appendChild(notifyAttachments(r.attachments));
      rep.appendChild(el('div', '__md_notify_reply_time', timeText(r.created_at)));
      body.appendChild(rep);
    });
    var ok = el('button', '__md_notify_ok', t('feedback.notifyGotIt'));
    ok.type = 'button';
    node.appendChild(head);
    node.appendChild(body);
    node.appendChild(ok);
    x.addEventListener('click', function () { dismiss(card, true); });
    ok.addEventListener('click', function () { dismiss(card, true); });
    container().appendChild(node);
    cards.push(card);
    requestAnimationFrame(function () { if (!card.closed) node.classList.add('__md_notify_card_show'); });
    ack('shown_ids', card.ids);
    card.timer = setTimeout(function () { dismiss(card, false); }, 15000);
  }

  function showThreads(threads) {
    threads.forEach(function (th) {
      if (!th || typeof th !== 'object' || !Array.isArray(th.replies)) return;
      var fresh = th.replies.filter(function (r) {
        var id = r && typeof r === 'object' ? str(r.id) : '';
        if (!id || Object.prototype.hasOwnProperty.call(shownIds, id)) return false;
        shownIds[id] = true;
        return true;
      });
      if (fresh.length) showCard(th, fresh);
    });
  }

  function checkNotifications() {
    try {
      window.fetch('/_feedback/notifications', { method: 'POST' }).then(function (r) { return r.json(); }).then(function (j) {
        if (j && j.success === true && Array.isArray(j.threads) && j.threads.length && document.body) showThreads(j.threads);
      }).catch(function () {});
    } catch (e) {}
  }

  window.__mdCloseFeedbackNotify = function () {
    var open = cards.filter(function (c) { return !c.closed; });
    open.forEach(function (c) { dismiss(c, true); });
    return open.length > 0;
  };

  // The viewer page only: an exported page has no server, and the dual-pane preview frame
  // would show every card a second time.
  var framed = false;
  try { framed = window.top !== window; } catch (e) { framed = true; }
  if (window.__mdExportStatic !== true && !framed) {
    [1000, 4000, 9000, 15000].forEach(function (ms) { setTimeout(checkNotifications, ms); });
    setInterval(checkNotifications, 180000);
  }
})();
/* ==== End of the feedback window ==== */
</script>
