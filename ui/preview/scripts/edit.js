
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
      if (p && typeof p.catch === 'function') {
        p.catch(function (err) { console.warn('[open-source]', err && err.message ? err.message : err); });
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
  function escapeChain() {
    if (document.getElementById('__mermaid_viewer') || document.getElementById('__md_img_viewer')) return;
    if (callGlobal('__mdCloseFeedbackNotify') === true) return;
    var m;
    if ((m = modalShown('feedback-modal'))) { hideEl(m); return; }
    if ((m = modalShown('font-modal'))) { hideEl(m); return; }
    if ((m = modalShown('__md_integration_modal'))) { hideEl(m); return; }
    if (callGlobal('__mdCssStudioOpen') === true) { callGlobal('__mdCloseCssStudio'); return; }
    if (callGlobal('__mdSettingsPanelOpen') === true) { callGlobal('__mdCloseSettingsPanel'); return; }
    if ((m = modalShown('about-modal'))) { closeAbout(m); return; }
    if ((m = modalShown('editor-modal'))) { hideEl(m); return; }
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
  // the default-handler flag is set by a script after the page's modules
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', buildBindButton);
  else buildBindButton();
})();
/* ==== End of the page shell ==== */
</script>
