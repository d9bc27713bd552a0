
<script>
/* toc.js: table of contents, history, favourites and folder view */
(function () {
  // The dual-pane preview frame gets no panel: it would cover the editor.
  if (String(window.location.search || '').indexOf('edit-preview=1') !== -1) return;

  var GAP = 20, W_MIN = 120, W_MAX = 500, W_DEFAULT = 260, TOGGLE_OVERLAP = 2;
  var SLIDE_MS = 180, SLIDE_END_MS = 30, BULK_HIDE_MS = 220, GLYPH_MS = 300, ACTS_HOVER_MS = 1000;
  var CURRENT_LINE = 120, KEEP_MARGIN = 40, JUMP_MARGIN = 64, FADE_FROM = 4;
  var K_WIDTH = 'quorel-toc-width', K_TAB = 'quorel-toc-tab', K_VISIBLE = 'quorel-toc-visible';
  var K_COLLAPSED = 'quorel-toc-collapsed:';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var FURNITURE_IDS = {
    'about-modal': 1, 'feedback-modal': 1, 'font-modal': 1, 'color-scheme-modal': 1,
    'editor-modal': 1, 'md-edit-download-modal': 1, '__mermaid_viewer': 1, '__mermaid_dialog': 1
  };

  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var settings = window.__mdUiSettings && typeof window.__mdUiSettings === 'object' ? window.__mdUiSettings : {};
  var exported = !!window.__mdExportStatic;
  function enabled(field) { return !exported && settings[field] !== false; }

  var TABS = ['toc'];
  if (enabled('history_enabled')) TABS.push('history');
  if (enabled('favorites_enabled')) TABS.push('fav');
  if (enabled('files_enabled')) TABS.push('files');
  var TAB_LABELS = { toc: 'toc.title', history: 'toc.tabHistory', fav: 'toc.tabFavorites', files: 'toc.tabFiles' };

  // ---- small helpers ----

  function noop() {}
  function sget(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function sset(k, v) { try { window.localStorage.setItem(k, v); } catch (e) {} }
  function globalFn(name) { return typeof window[name] === 'function' ? window[name] : null; }
  function persist(patch) {
    var f = globalFn('__mdUiPersist');
    if (!f) return;
    try { f(patch); } catch (e) {}
  }
  function toast(msg) {
    var f = globalFn('__mdShowToast');
    if (!f) return;
    try { f(msg, true); } catch (e) {}
  }
  function postMessage(msg) {
    var ipc = window.ipc;
    if (!ipc || typeof ipc.postMessage !== 'function') return;
    try { ipc.postMessage(msg); } catch (e) {}
  }
  function getJson(url) {
    return window.fetch(url).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    });
  }
  function postJson(url, body) {
    return window.fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body)
    }).then(function (r) { return r.json(); });
  }
  function lower(s) { return String(s === null || s === undefined ? '' : s).toLowerCase(); }
  function samePath(a, b) { return lower(a) === lower(b); }
  // Last component of a path written with "/" or backslashes.
  function baseName(p) {
    var parts = String(p).split(/[\\/]/);
    for (var i = parts.length - 1; i >= 0; i--) if (parts[i]) return parts[i];
    return String(p);
  }
  function clamp(x, lo, hi) { return Math.min(hi, Math.max(lo, x)); }
  function make(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function emptyText(key) { return make('div', '__md_toc_empty', t(key)); }
  function icon(paths) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '14');
    svg.setAttribute('height', '14');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    for (var i = 0; i < paths.length; i++) {
      var shape = document.createElementNS(SVG_NS, paths[i][0]);
      var attrs = paths[i][1];
      for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) shape.setAttribute(k, attrs[k]);
      svg.appendChild(shape);
    }
    return svg;
  }
  var ICON_EXPAND_ALL = [['path', { d: 'M4 6h10M4 11h10M4 16h7' }], ['path', { d: 'M18 5v13M15 15l3 3 3-3' }]];
  var ICON_COLLAPSE_ALL = [['path', { d: 'M4 6h10M4 11h10M4 16h7' }], ['path', { d: 'M18 19V6M15 9l3-3 3 3' }]];
  var ICON_LOCATE = [['circle', { cx: '12', cy: '12', r: '6.5' }], ['circle', { cx: '12', cy: '12', r: '1.5' }],
    ['path', { d: 'M12 2v3.5M12 18.5V22M2 12h3.5M18.5 12H22' }]];
  function titlebarHeight() {
    try {
      return parseFloat(window.getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h')) || 0;
    } catch (e) { return 0; }
  }
  function hasBox(el) { return !!el && el.isConnected && el.getClientRects().length > 0; }
  // Keeps a row inside the scroll area with a margin above and below.
  function keepInView(row, smooth) {
    if (!inner || !hasBox(row)) return;
    var ar = inner.getBoundingClientRect(), rr = row.getBoundingClientRect();
    var top = rr.top - ar.top + inner.scrollTop, bottom = top + rr.height;
    var target = null;
    if (top - KEEP_MARGIN < inner.scrollTop) target = top - KEEP_MARGIN;
    else if (bottom + KEEP_MARGIN > inner.scrollTop + inner.clientHeight) target = bottom + KEEP_MARGIN - inner.clientHeight;
    if (target === null) return;
    target = Math.max(0, Math.round(target));
    if (target === Math.round(inner.scrollTop)) return;
    try { inner.scrollTo({ top: target, behavior: smooth ? 'smooth' : 'auto' }); } catch (e) { inner.scrollTop = target; }
  }
  function flashRow(row) {
    if (!row) return;
    row.classList.remove('__md_flash_new');
    void row.offsetWidth;
    row.classList.add('__md_flash_new');
    row.addEventListener('animationend', function done() {
      row.removeEventListener('animationend', done);
      row.classList.remove('__md_flash_new');
    });
  }

  // ---- panel state ----

  var panel = null, tabStrip = null, inner = null, toggle = null, resizer = null;
  var views = {}, tabLabels = {};
  var activeTab = 'toc';
  // (read from the stored state in the page's head, which gave the panel its room)
  var start = window.__mdTocStart || { shown: true, width: W_DEFAULT };
  var shown = start.shown === true;
  var width = start.width;
  var overPanel = false, glyphTimer = 0, placed = false;

  // ---- outline ----

  var collapsed = Object.create(null);   // heading ids
  var docKey = null, keyRequest = 0;
  var headings = [], nodes = [], roots = [];
  var currentNode = null;

  function inFurniture(h) {
    var isUi = globalFn('__mdIsUiNode');
    for (var n = h.parentElement; n && n !== document.body; n = n.parentElement) {
      var id = typeof n.id === 'string' ? n.id : '';
      if (id.indexOf('__md_') === 0 || FURNITURE_IDS[id] === 1 || n.hasAttribute('data-md-find-skip')) return true;
      if (isUi) {
        try { if (isUi(n)) return true; } catch (e) {}
      }
    }
    return false;
  }
  function collectHeadings() {
    var out = [];
    if (!document.body) return out;
    var list = document.body.querySelectorAll('h1, h2, h3, h4, h5, h6');
    for (var i = 0; i < list.length; i++) if (!inFurniture(list[i])) out.push(list[i]);
    return out;
  }
  function giveIds(list) {
    for (var i = 0; i < list.length; i++) {
      if (list[i].id) continue;
      var id = '__toc_h_' + i;
      while (document.getElementById(id)) id += '_';
      list[i].id = id;
    }
  }
  // The heading's visible text, without the hidden source copy of formulas.
  function headingText(h) {
    var copy = h.cloneNode(true);
    var drop = copy.querySelectorAll('.katex-mathml, [data-md-find-skip], script, style');
    for (var i = 0; i < drop.length; i++) if (drop[i].parentNode) drop[i].parentNode.removeChild(drop[i]);
    return String(copy.textContent || '').replace(/\s+/g, ' ').trim();
  }
  function hasKids(node) { return node.children.length > 0; }
  function folded(node) { return node.collapsed && hasKids(node); }
  function setCollapsed(id, on) {
    if (on) collapsed[id] = true;
    else delete collapsed[id];
  }

  function buildTree(list) {
    var stack = [];
    nodes = [];
    roots = [];
    for (var i = 0; i < list.length; i++) {
      var h = list[i];
      var node = {
        id: h.id, level: Number(h.tagName.charAt(1)) || 6, el: h, children: [], parent: null,
        collapsed: collapsed[h.id] === true, arrow: null, list: null, row: null, link: null,
        depth: 0, visible: true
      };
      while (stack.length && stack[stack.length - 1].level >= node.level) stack.pop();
      if (stack.length) {
        node.parent = stack[stack.length - 1];
        node.depth = node.parent.depth + 1;
        node.parent.children.push(node);
      } else {
        roots.push(node);
      }
      stack.push(node);
      nodes.push(node);
    }
  }

  function computeVisible() {
    function walk(node, on) {
      node.visible = on;
      var kidsOn = on && !folded(node);
      for (var i = 0; i < node.children.length; i++) walk(node.children[i], kidsOn);
    }
    for (var i = 0; i < roots.length; i++) walk(roots[i], true);
  }

  function scrollToHeading(h) {
    var margin = titlebarHeight() + JUMP_MARGIN;
    var f = globalFn('__mdScrollTo');
    if (f) {
      try { f(h, margin); return; } catch (e) {}
    }
    var y = (window.scrollY || 0) + h.getBoundingClientRect().top - margin;
    window.scrollTo(0, Math.max(0, y));
  }

  function h1Actions(node, row) {
    var strip = make('span', '__md_toc_h1acts');
    var expand = make('span', '__md_toc_h1act');
    expand.setAttribute('role', 'button');
    expand.setAttribute('aria-label', t('toc.expandAll'));
    expand.appendChild(icon(ICON_EXPAND_ALL));
    var fold = make('span', '__md_toc_h1act');
    fold.setAttribute('role', 'button');
    fold.setAttribute('aria-label', t('toc.collapseAll'));
    fold.appendChild(icon(ICON_COLLAPSE_ALL));
    strip.appendChild(expand);
    strip.appendChild(fold);
    expand.addEventListener('click', function (e) { e.preventDefault(); e.stopPropagation(); setSubtree(node, false); });
    fold.addEventListener('click', function (e) { e.preventDefault(); e.stopPropagation(); setSubtree(node, true); });
    var timer = 0;
    row.addEventListener('mouseenter', function () {
      clearTimeout(timer);
      timer = setTimeout(function () { strip.classList.add('__md_toc_h1acts_show'); }, ACTS_HOVER_MS);
    });
    row.addEventListener('mouseleave', function () {
      clearTimeout(timer);
      strip.classList.remove('__md_toc_h1acts_show');
    });
    return strip;
  }

  function renderNode(node) {
    var li = make('li', '__md_toc_item');
    var row = make('div', '__md_toc_row');
    row.setAttribute('data-md-toc-id', node.id);
    var arrow = make('span', '__md_toc_arrow', hasKids(node) ? (node.collapsed ? '\u25B8' : '\u25BE') : '');
    var link = make('a', '__md_toc_link __md_toc_l' + Math.min(node.level, 4), headingText(node.el));
    link.setAttribute('href', '#' + node.id);
    link.style.paddingLeft = (6 + 12 * Math.min(node.depth, 4)) + 'px';
    link.addEventListener('click', function (e) {
      e.preventDefault();
      scrollToHeading(node.el);
    });
    row.appendChild(arrow);
    row.appendChild(link);
    if (node.level === 1 && hasKids(node)) row.appendChild(h1Actions(node, row));
    li.appendChild(row);
    node.row = row;
    node.arrow = arrow;
    node.link = link;
    if (hasKids(node)) {
      var list = make('ul', '__md_toc_list');
      if (node.collapsed) list.style.display = 'none';
      for (var i = 0; i < node.children.length; i++) list.appendChild(renderNode(node.children[i]));
      li.appendChild(list);
      node.list = list;
      arrow.addEventListener('click', function (e) {
        e.preventDefault();
        e.stopPropagation();
        toggleNode(node);
      });
    }
    return li;
  }

  // later: the current heading is marked in the next frame, which lays the
  // page out once for the new rows and whatever else changed.
  function renderOutline(later) {
    var view = views.toc;
    if (!view) return;
    headings = collectHeadings();
    giveIds(headings);
    buildTree(headings);
    currentNode = null;
    view.textContent = '';
    if (headings.length < 2) {
      view.appendChild(emptyText('toc.empty'));
    } else {
      var list = make('ul', '__md_toc_list __md_toc_root');
      for (var i = 0; i < roots.length; i++) list.appendChild(renderNode(roots[i]));
      view.appendChild(list);
    }
    computeVisible();
    if (later === true) queueHighlight();
    else highlight();
  }

  // Height slide of a child list between 0 and its full height.
  function finishSlide(list) {
    var s = list.__mdTocSlide;
    if (!s) return;
    clearTimeout(s.timer);
    list.__mdTocSlide = null;
    list.classList.remove('__md_toc_slide');
    list.style.height = '';
    list.style.display = s.open ? '' : 'none';
  }
  function slide(list, open) {
    if (!list) return;
    finishSlide(list);
    if (open) list.style.display = '';
    var full = list.scrollHeight;
    if (!full) {
      list.style.display = open ? '' : 'none';
      return;
    }
    list.classList.add('__md_toc_slide');
    list.style.height = (open ? 0 : full) + 'px';
    void list.offsetHeight;
    list.style.height = (open ? full : 0) + 'px';
    list.__mdTocSlide = { open: open, timer: setTimeout(function () { finishSlide(list); }, SLIDE_MS + SLIDE_END_MS) };
  }

  function afterChange() {
    computeVisible();
    storeCollapsed();
    highlight();
  }
  function setArrow(node) {
    if (node.arrow) node.arrow.textContent = hasKids(node) ? (node.collapsed ? '\u25B8' : '\u25BE') : '';
  }
  function toggleNode(node) {
    node.collapsed = !node.collapsed;
    setCollapsed(node.id, node.collapsed);
    setArrow(node);
    slide(node.list, !node.collapsed);
    afterChange();
  }

  // Expand all or collapse all under an h1: only the topmost changed lists slide.
  function setSubtree(top, collapse) {
    var changed = [];
    (function walk(node) {
      if (hasKids(node)) {
        if (node.collapsed !== collapse) { changed.push(node); node.__mdTocChanged = true; }
        node.collapsed = collapse;
        setCollapsed(node.id, collapse);
        setArrow(node);
      }
      for (var i = 0; i < node.children.length; i++) walk(node.children[i]);
    })(top);
    var outer = [], below = [];
    for (var i = 0; i < changed.length; i++) {
      var n = changed[i], under = false;
      for (var p = n.parent; p && !under; p = p === top ? null : p.parent) if (p.__mdTocChanged) under = true;
      (under ? below : outer).push(n);
    }
    for (i = 0; i < changed.length; i++) changed[i].__mdTocChanged = false;
    if (!collapse) {
      for (i = 0; i < below.length; i++) { finishSlide(below[i].list); below[i].list.style.display = ''; }
      for (i = 0; i < outer.length; i++) slide(outer[i].list, true);
    } else {
      for (i = 0; i < outer.length; i++) slide(outer[i].list, false);
      var hideBelow = function () {
        for (var j = 0; j < below.length; j++) {
          if (!below[j].collapsed) continue;
          finishSlide(below[j].list);
          below[j].list.style.display = 'none';
        }
      };
      if (outer.length) setTimeout(hideBelow, BULK_HIDE_MS);
      else hideBelow();
    }
    afterChange();
  }

  function readStoredCollapsed(key) {
    try {
      var v = JSON.parse(sget(K_COLLAPSED + key) || '[]');
      if (!Array.isArray(v)) return [];
      var out = [];
      for (var i = 0; i < v.length; i++) if (typeof v[i] === 'string' && v[i]) out.push(v[i]);
      return out;
    } catch (e) { return []; }
  }
  function storeCollapsed() {
    if (docKey === null) return;
    sset(K_COLLAPSED + docKey, JSON.stringify(Object.keys(collapsed)));
  }
  // The open document's path keys the stored collapse state. The document can change under
  // the page (an in-place switch): the previous document's set is not carried over then.
  function applyDocKey(reply) {
    if (!reply || typeof reply.current_path !== 'string' || !reply.current_path) return;
    var key = reply.current_path;
    if (docKey !== null && samePath(docKey, key)) return;
    var switched = docKey !== null;
    docKey = key;
    var added = false;
    if (switched) {
      collapsed = Object.create(null);
      added = true;
    }
    var stored = readStoredCollapsed(key);
    for (var i = 0; i < stored.length; i++) {
      if (collapsed[stored[i]] !== true) { collapsed[stored[i]] = true; added = true; }
    }
    if (added) renderOutline();
  }
  function fetchCurrent() {
    if (exported) return Promise.reject(new Error('no server'));
    return getJson('/_mdlink/current');
  }
  function syncDocKey() {
    var my = ++keyRequest;
    fetchCurrent().then(function (j) { if (my === keyRequest) applyDocKey(j); }).catch(noop);
  }

  // The current heading: the last visible one whose top is at most the reading line.
  // Headings lie in document order, so a binary search finds the last one above
  // the line (headings without a box, inside folded sections, are stepped over),
  // and the walk back from there skips those the outline hides.
  function topOf(i) {
    for (var j = i; j >= 0; j--) {
      if (hasBox(nodes[j].el)) return nodes[j].el.getBoundingClientRect().top;
    }
    return -Infinity;
  }
  function findCurrent() {
    var lo = 0, hi = nodes.length - 1, last = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (topOf(mid) <= CURRENT_LINE) { last = mid; lo = mid + 1; }
      else hi = mid - 1;
    }
    for (var i = last; i >= 0; i--) {
      var n = nodes[i];
      if (!n.visible || !hasBox(n.el)) continue;
      if (n.el.getBoundingClientRect().top <= CURRENT_LINE) return n;
    }
    return null;
  }
  function highlight() {
    var cur = findCurrent();
    if (currentNode && currentNode !== cur && currentNode.link) currentNode.link.classList.remove('__md_toc_cur');
    currentNode = cur;
    if (!cur || !cur.link) return;
    cur.link.classList.add('__md_toc_cur');
    if (shown && !overPanel && activeTab === 'toc') keepInView(cur.row, true);
  }
  var highlightQueued = false;
  function queueHighlight() {
    if (highlightQueued) return;
    highlightQueued = true;
    window.requestAnimationFrame(function () {
      highlightQueued = false;
      highlight();
    });
  }

  // ---- layout, show and hide ----

  function applyLayout() {
    // nothing to lay out once the panel has been taken out of the page
    if (!panel || (placed && !panel.isConnected)) return;
    panel.style.left = '0px';
    panel.style.width = width + 'px';
    panel.style.transform = shown ? '' : 'translateX(' + -(width + GAP) + 'px)';
    toggle.style.left = (shown ? width - TOGGLE_OVERLAP : 0) + 'px';
    if (document.body) document.body.style.paddingLeft = shown ? (width + GAP) + 'px' : '';
    // from here on the panel's own room holds
    var room = document.getElementById('__md_toc_room');
    if (room) room.parentNode.removeChild(room);
  }
  function setGlyph() {
    toggle.textContent = shown ? '\u2039' : '\u203A';
    toggle.setAttribute('title', t(shown ? 'toc.collapse' : 'toc.expand'));
  }
  // The heading that holds the reading position, with its top now.
  function readingAnchor() {
    var first = null;
    for (var i = nodes.length - 1; i >= 0; i--) {
      var n = nodes[i];
      if (!n.visible || !hasBox(n.el)) continue;
      var top = n.el.getBoundingClientRect().top;
      if (top <= CURRENT_LINE) return { el: n.el, top: top };
      first = { el: n.el, top: top };
    }
    return first;
  }
  function setExpanded(next, initial) {
    // the page is not read yet when the panel first comes
    var anchor = initial ? null : readingAnchor();
    next = !!next;
    if (!initial) {
      var text = next ? '1' : '0';
      if (sget(K_VISIBLE) !== text) {
        sset(K_VISIBLE, text);
        persist({ toc_visible: next });
      }
    }
    shown = next;
    applyLayout();
    clearTimeout(glyphTimer);
    if (initial) setGlyph();
    else glyphTimer = setTimeout(setGlyph, GLYPH_MS);
    if (anchor && anchor.el.isConnected) {
      var moved = anchor.el.getBoundingClientRect().top - anchor.top;
      if (moved) window.scrollBy(0, moved);
    }
    queueHighlight();
  }

  // ---- tabs ----

  function selectTab(id, initial) {
    if (TABS.indexOf(id) === -1) id = 'toc';
    // the start-up selection leaves the stored tab alone
    if (!initial && sget(K_TAB) !== id) {
      sset(K_TAB, id);
      persist({ toc_tab: id });
    }
    activeTab = id;
    for (var i = 0; i < TABS.length; i++) {
      var k = TABS[i];
      tabLabels[k].classList.toggle('__md_toc_tab_active', k === id);
      tabLabels[k].setAttribute('aria-selected', k === id ? 'true' : 'false');
      views[k].style.display = k === id ? '' : 'none';
    }
    if (id === 'history' || id === 'fav') loadLibrary();
    else if (id === 'files') {
      if (!filesStarted) {
        filesStarted = true;
        loadRoot(null);
      } else {
        checkCurrent();
      }
    }
    // a panel just built is scrolled to its top, and its current heading is marked in the next frame
    if (initial) {
      if (id === 'toc') queueHighlight();
      return;
    }
    updateFade();
    if (id === 'toc') highlight();
  }
  function updateFade() {
    if (inner) inner.classList.toggle('__md_toc_faded', inner.scrollTop > FADE_FROM);
  }

  // ---- history and favourites ----

  var lib = null, libShown = null, libBusy = false, libAgain = false, flashWanted = false;

  function entryList(v) {
    var out = [];
    if (!Array.isArray(v)) return out;
    for (var i = 0; i < v.length; i++) if (v[i] && typeof v[i].path === 'string') out.push(v[i]);
    return out;
  }
  function isCurrentPath(p) { return !!lib && samePath(p, lib.current_path); }
  function seconds(v) { var n = Number(v); return isFinite(n) ? n : 0; }
  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  function dayKey(sec) {
    var d = new Date(seconds(sec) * 1000);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }
  function dayLabel(sec) {
    var now = new Date();
    var today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    var yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
    var ms = seconds(sec) * 1000;
    if (ms >= today) return t('toc.today');
    if (ms >= yesterday) return t('toc.yesterday');
    var d = new Date(ms);
    return t('toc.dateLabel', { month: d.getMonth() + 1, day: d.getDate() });
  }

  function switchTo(path) { postMessage('switch:' + path); }

  function fileRow(path, removeKey, onRemove) {
    var current = isCurrentPath(path);
    var row = make('div', '__md_frow' + (current ? ' __md_frow_cur' : ' __md_frow_click'));
    row.setAttribute('data-md-path', path);
    var name = make('span', '__md_frow_name', baseName(path));
    name.setAttribute('title', path);
    row.appendChild(name);
    if (current) row.appendChild(make('span', '__md_frow_tag', t('toc.currentFile')));
    if (onRemove) {
      var rm = make('span', '__md_frow_rm', '\u00D7');
      rm.setAttribute('title', t(removeKey));
      rm.setAttribute('role', 'button');
      rm.addEventListener('click', function (e) {
        e.preventDefault();
        e.stopPropagation();
        onRemove();
      });
      row.appendChild(rm);
    }
    if (!current) row.addEventListener('click', function () { switchTo(path); });
    return row;
  }

  function renderHistory() {
    var view = views.history;
    if (!view || !lib) return;
    view.textContent = '';
    var session = lib.session.slice().reverse();
    if (session.length) {
      view.appendChild(make('div', '__md_shead', t('toc.currentSession')));
      for (var i = 0; i < session.length; i++) {
        view.appendChild(fileRow(session[i].path, 'toc.removeHistory', removeHistory.bind(null, session[i].path)));
      }
    }
    if (!lib.history.length) {
      if (!session.length) view.appendChild(emptyText('toc.historyEmpty'));
      return;
    }
    var lastKey = null;
    for (var j = 0; j < lib.history.length; j++) {
      var e = lib.history[j];
      var key = dayKey(e.last_open);
      if (key !== lastKey) {
        lastKey = key;
        view.appendChild(groupHead(e.last_open, key));
      }
      view.appendChild(fileRow(e.path, 'toc.removeHistory', removeHistory.bind(null, e.path)));
    }
  }
  function groupHead(sec, key) {
    var head = make('div', '__md_ghead');
    head.setAttribute('data-md-day', key);
    head.appendChild(make('span', '__md_ghead_label', dayLabel(sec)));
    var clr = make('span', '__md_ghead_clr', '\u00D7');
    clr.setAttribute('title', t('toc.clearThisDay'));
    clr.setAttribute('role', 'button');
    clr.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      clearDay(key);
    });
    head.appendChild(clr);
    return head;
  }

  function renderFavorites() {
    var view = views.fav;
    if (!view || !lib) return;
    view.textContent = '';
    var favs = lib.favorites.slice().sort(function (a, b) { return seconds(b.added_at) - seconds(a.added_at); });
    if (!favs.length) {
      view.appendChild(emptyText('toc.favoritesEmpty'));
      return;
    }
    for (var i = 0; i < favs.length; i++) {
      view.appendChild(fileRow(favs[i].path, 'previewMenu.unfavorite', removeFavorite.bind(null, favs[i].path)));
    }
  }
  // Flashes the open document's favourite (else the first one) once the favourites are on screen.
  function flashFavorite() {
    if (!flashWanted || activeTab !== 'fav' || !views.fav || !lib) return;
    flashWanted = false;
    var rows = views.fav.querySelectorAll('.__md_frow');
    if (!rows.length) return;
    var row = rows[0];
    for (var i = 0; i < rows.length; i++) {
      if (isCurrentPath(rows[i].getAttribute('data-md-path'))) { row = rows[i]; break; }
    }
    inner.scrollTop = 0;
    updateFade();
    flashRow(row);
  }

  function loadLibrary() {
    if (libBusy) { libAgain = true; return; }
    libBusy = true;
    getJson('/_library').then(function (j) {
      if (!j || typeof j !== 'object') throw new Error('no library');
      var next = {
        current_path: typeof j.current_path === 'string' ? j.current_path : '',
        is_favorite: j.is_favorite === true,
        session: entryList(j.session),
        history: entryList(j.history),
        favorites: entryList(j.favorites)
      };
      // An unchanged library keeps its rows (and a running flash).
      var sig = JSON.stringify(next);
      lib = next;
      if (sig !== libShown) {
        libShown = sig;
        renderHistory();
        renderFavorites();
      }
      flashFavorite();
    }).catch(function () {
      libShown = null;
      if (activeTab === 'history' && views.history) {
        views.history.textContent = '';
        views.history.appendChild(emptyText('toc.historyEmpty'));
      } else if (activeTab === 'fav' && views.fav) {
        views.fav.textContent = '';
        views.fav.appendChild(emptyText('toc.favoritesEmpty'));
      }
    }).then(function () {
      libBusy = false;
      if (libAgain) {
        libAgain = false;
        loadLibrary();
      }
    });
  }

  function dropPath(list, path) {
    var out = [];
    for (var i = 0; i < list.length; i++) if (!samePath(list[i].path, path)) out.push(list[i]);
    return out;
  }
  function removeHistory(path) {
    postJson('/_history/remove', { path: path }).then(function (j) {
      if (!j || j.ok !== true || !lib) return;
      lib.session = dropPath(lib.session, path);
      lib.history = dropPath(lib.history, path);
      renderHistory();
      libShown = null;
    }).catch(noop);
  }
  function clearDay(key) {
    postJson('/_history/clear', { day: key }).then(function (j) {
      if (!j || j.ok !== true) return;
      if (lib) {
        var keep = function (e) { return dayKey(e.last_open) !== key; };
        lib.session = lib.session.filter(keep);
        lib.history = lib.history.filter(keep);
        renderHistory();
        libShown = null;
      }
      toast(t('toast.historyCleared', { count: typeof j.removed === 'number' ? j.removed : 0 }));
    }).catch(noop);
  }
  function removeFavorite(path) {
    postJson('/_favorite', { path: path }).then(function (j) {
      if (!j || j.ok !== true) return;
      // The route toggles: when the favourite had already gone (another window), the
      // request put it back, so it is taken out once more.
      if (j.is_favorite === true) postJson('/_favorite', { path: path }).catch(noop);
      if (!lib) return;
      lib.favorites = dropPath(lib.favorites, path);
      var still = false;
      for (var i = 0; i < lib.favorites.length; i++) if (isCurrentPath(lib.favorites[i].path)) still = true;
      lib.is_favorite = still;
      renderFavorites();
      libShown = null;
      var f = globalFn('__mdFavoriteChanged');
      if (f) {
        try { f(still); } catch (e) {}
      }
    }).catch(noop);
  }

  // ---- folder view ----

  var filesStarted = false, rootRequest = 0;
  var root = null, rootParent = null, openPath = '';
  var folders = Object.create(null);
  var treeHead = null, treeBody = null, upButton = null, crumb = null;

  function filesUrl(dir) { return '/_files' + (dir ? '?dir=' + encodeURIComponent(dir) : ''); }
  function entryItems(j) {
    var out = [];
    var list = j && Array.isArray(j.entries) ? j.entries : [];
    for (var i = 0; i < list.length; i++) if (list[i] && typeof list[i].path === 'string') out.push(list[i]);
    return out;
  }
  function renderHead() {
    if (root) {
      crumb.textContent = baseName(root);
      crumb.setAttribute('title', root);
    } else {
      crumb.textContent = '';
      crumb.removeAttribute('title');
    }
    upButton.disabled = !rootParent;
  }
  function loadRoot(dir) {
    var my = ++rootRequest;
    getJson(filesUrl(dir)).then(function (j) {
      if (my !== rootRequest) return;
      if (!j || typeof j.dir !== 'string' || !j.dir) throw new Error('no folder');
      root = j.dir;
      rootParent = typeof j.parent === 'string' && j.parent ? j.parent : null;
      if (typeof j.current_path === 'string' && j.current_path) openPath = j.current_path;
      folders = Object.create(null);
      renderHead();
      renderLevel(treeBody, entryItems(j), 0);
      revealOpen(my);
    }).catch(function () {
      if (my !== rootRequest) return;
      root = null;
      rootParent = null;
      folders = Object.create(null);
      renderHead();
      treeBody.textContent = '';
      treeBody.appendChild(emptyText('toc.filesFailed'));
    });
  }
  function renderLevel(container, entries, depth) {
    container.textContent = '';
    var indent = (6 + 12 * Math.min(depth, 6)) + 'px';
    if (!entries.length) {
      var none = emptyText('toc.filesEmpty');
      none.style.paddingLeft = indent;
      container.appendChild(none);
      return;
    }
    for (var i = 0; i < entries.length; i++) {
      var e = entries[i];
      var isDir = e.is_dir === true;
      var row = make('div', '__md_frow __md_frow_click');
      row.style.paddingLeft = indent;
      row.setAttribute('data-md-path', e.path);
      var arrow = make('span', '__md_ftree_arrow', isDir ? '\u25B8' : '');
      var name = make('span', '__md_frow_name', typeof e.name === 'string' && e.name ? e.name : baseName(e.path));
      name.setAttribute('title', e.path);
      row.appendChild(arrow);
      row.appendChild(name);
      container.appendChild(row);
      if (!isDir) {
        if (samePath(e.path, openPath)) {
          row.classList.add('__md_fcur');
          row.appendChild(make('span', '__md_frow_tag', t('toc.currentFile')));
        }
        row.addEventListener('click', switchTo.bind(null, e.path));
        continue;
      }
      var kids = make('div', '__md_ftree_kids');
      kids.style.display = 'none';
      container.appendChild(kids);
      var node = {
        path: e.path, depth: depth, row: row, arrow: arrow, kids: kids,
        expanded: false, loaded: false, pending: false, promise: null, gen: 0
      };
      folders[lower(e.path)] = node;
      row.addEventListener('click', toggleFolder.bind(null, node));
    }
  }
  function toggleFolder(node) {
    if (node.expanded) collapseFolder(node);
    else expandFolder(node);
  }
  function expandFolder(node) {
    node.expanded = true;
    node.kids.style.display = '';
    node.arrow.textContent = '\u25BE';
    if (node.loaded) return Promise.resolve();
    if (node.pending && node.promise) return node.promise;
    var gen = ++node.gen;
    node.pending = true;
    node.promise = getJson(filesUrl(node.path)).then(function (j) {
      if (node.gen !== gen) return;
      node.pending = false;
      node.promise = null;
      node.loaded = true;
      renderLevel(node.kids, entryItems(j), node.depth + 1);
      node.kids.style.display = node.expanded ? '' : 'none';
    }, function () {
      if (node.gen !== gen) return;
      node.pending = false;
      node.promise = null;
    });
    return node.promise;
  }
  function collapseFolder(node) {
    node.expanded = false;
    node.loaded = false;
    node.pending = false;
    node.promise = null;
    node.gen++;
    node.kids.style.display = 'none';
    node.kids.textContent = '';
    node.arrow.textContent = '\u25B8';
    var key = lower(node.path);
    for (var k in folders) {
      if (k.length > key.length && k.indexOf(key) === 0 && (k.charAt(key.length) === '\\' || k.charAt(key.length) === '/')) {
        delete folders[k];
      }
    }
  }
  // Folders between the root and the document, outermost first; null when the document
  // lies outside the root.
  function folderChain(rootPath, doc) {
    var r = String(rootPath || '').replace(/[\\/]+$/, '');
    var d = String(doc || '');
    if (d.length <= r.length + 1) return null;
    if (lower(d.slice(0, r.length)) !== lower(r)) return null;
    var sep = d.charAt(r.length);
    if (sep !== '/' && sep !== '\\') return null;
    var out = [];
    for (var i = r.length + 1; i < d.length; i++) {
      var c = d.charAt(i);
      if (c === '/' || c === '\\') out.push(d.slice(0, i));
    }
    return out;
  }
  function revealOpen(my) {
    var chain = folderChain(root, openPath);
    if (!chain) return;
    var i = 0;
    (function step() {
      if (my !== rootRequest) return;
      if (i >= chain.length) {
        var row = treeBody.querySelector('.__md_fcur');
        if (row) {
          keepInView(row, false);
          flashRow(row);
        }
        return;
      }
      var node = folders[lower(chain[i++])];
      if (!node) return;
      expandFolder(node).then(step);
    })();
  }
  function applyCurrentToFiles(reply) {
    if (!filesStarted || !reply || typeof reply.current_path !== 'string' || !reply.current_path) return;
    if (samePath(reply.current_path, openPath)) return;
    openPath = reply.current_path;
    loadRoot(null);
  }
  function checkCurrent() {
    fetchCurrent().then(applyCurrentToFiles).catch(noop);
  }

  function buildFilesView(view) {
    treeHead = make('div');
    treeHead.id = '__md_ftree_head';
    upButton = make('button');
    upButton.id = '__md_ftree_up';
    upButton.type = 'button';
    upButton.disabled = true;
    upButton.appendChild(make('span', '__md_ftree_up_arrow', '\u2191'));
    upButton.appendChild(make('span', '__md_ftree_up_label', t('toc.filesUp')));
    upButton.addEventListener('click', function () { if (rootParent) loadRoot(rootParent); });
    crumb = make('span');
    crumb.id = '__md_ftree_crumb';
    var locate = make('button');
    locate.id = '__md_ftree_locate';
    locate.type = 'button';
    locate.setAttribute('title', t('toc.filesLocate'));
    locate.setAttribute('aria-label', t('toc.filesLocate'));
    locate.appendChild(icon(ICON_LOCATE));
    locate.addEventListener('click', function () { loadRoot(null); });
    treeHead.appendChild(upButton);
    treeHead.appendChild(crumb);
    treeHead.appendChild(locate);
    treeBody = make('div');
    treeBody.id = '__md_ftree_body';
    view.appendChild(treeHead);
    view.appendChild(treeBody);
  }

  // ---- building ----

  function buildResizer() {
    resizer = make('div', '__md_toc_resizer');
    var drag = null;
    function end() {
      if (!drag) return;
      var d = drag;
      drag = null;
      panel.style.transition = '';
      toggle.style.transition = '';
      document.body.style.userSelect = d.select;
      document.body.style.webkitUserSelect = d.webkitSelect;
      document.body.style.cursor = d.cursor;
      sset(K_WIDTH, String(width));
      persist({ toc_width: width });
    }
    resizer.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      var bs = document.body.style;
      drag = { x: e.clientX, width: width, select: bs.userSelect, webkitSelect: bs.webkitUserSelect, cursor: bs.cursor };
      try { resizer.setPointerCapture(e.pointerId); } catch (x) {}
      panel.style.transition = 'none';
      toggle.style.transition = 'none';
      bs.userSelect = 'none';
      bs.webkitUserSelect = 'none';
      bs.cursor = 'col-resize';
    });
    resizer.addEventListener('pointermove', function (e) {
      if (!drag) return;
      var next = clamp(Math.round(drag.width + e.clientX - drag.x), W_MIN, W_MAX);
      if (next === width) return;
      width = next;
      applyLayout();
    });
    resizer.addEventListener('pointerup', end);
    resizer.addEventListener('pointercancel', end);
    resizer.addEventListener('lostpointercapture', end);
    return resizer;
  }

  function build() {
    var body = document.body;
    if (!body || document.getElementById('__md_toc_panel')) return;

    panel = make('div');
    panel.id = '__md_toc_panel';
    tabStrip = make('div', '__md_toc_tabs');
    tabStrip.setAttribute('role', 'tablist');
    inner = make('div');
    inner.id = '__md_toc_inner';
    for (var i = 0; i < TABS.length; i++) {
      var id = TABS[i];
      var label = make('span', '__md_toc_tab', t(TAB_LABELS[id]));
      label.setAttribute('role', 'tab');
      label.setAttribute('data-md-tab', id);
      label.setAttribute('title', t(TAB_LABELS[id]));
      label.addEventListener('click', selectTab.bind(null, id, false));
      tabStrip.appendChild(label);
      tabLabels[id] = label;
      var view = make('div', '__md_toc_view');
      view.id = '__md_toc_view_' + id;
      view.style.display = 'none';
      inner.appendChild(view);
      views[id] = view;
    }
    if (views.files) buildFilesView(views.files);
    panel.appendChild(tabStrip);
    panel.appendChild(inner);
    panel.appendChild(buildResizer());

    toggle = make('div');
    toggle.id = '__md_toc_toggle';
    toggle.setAttribute('role', 'button');
    toggle.addEventListener('click', function () { setExpanded(!shown, false); });

    panel.addEventListener('mouseenter', function () { overPanel = true; });
    panel.addEventListener('mouseleave', function () { overPanel = false; });
    inner.addEventListener('wheel', function (e) {
      if (e.ctrlKey) return;
      if (inner.scrollHeight <= inner.clientHeight) return;
      e.preventDefault();
      var unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? inner.clientHeight : 1;
      inner.scrollTop += e.deltaY * unit;
    }, { passive: false });
    inner.addEventListener('scroll', updateFade, { passive: true });

    // The stored state is in place before the panel enters the page: its first
    // style is the final one, which starts no transition.
    applyLayout();
    body.appendChild(panel);
    body.appendChild(toggle);
    placed = true;

    renderOutline(true);
    setExpanded(shown, true);

    selectTab(sget(K_TAB) || 'toc', true);
    syncDocKey();

    window.addEventListener('scroll', queueHighlight, { passive: true });
    window.addEventListener('resize', function () { applyLayout(); queueHighlight(); });

    if (!Array.isArray(window.__mdReprocess)) window.__mdReprocess = [];
    window.__mdReprocess.push(function () {
      renderOutline();
      var my = ++keyRequest;
      fetchCurrent().then(function (j) {
        if (my === keyRequest) applyDocKey(j);
        applyCurrentToFiles(j);
      }).catch(noop);
    });
  }

  if (!exported) {
    window.__mdLibraryChanged = function (flag) {
      if (lib) lib.is_favorite = !!flag;
      if (flag) flashWanted = true;
      if (activeTab === 'history' || activeTab === 'fav') loadLibrary();
    };
  }
  if (TABS.indexOf('fav') !== -1) {
    window.__mdOpenFavorites = function () {
      if (!panel) return;
      if (!shown) setExpanded(true, false);
      selectTab('fav', false);
    };
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', build);
  else build();
})();
</script>
