
<script>
/* heading-fold.js: heading fold */
// A fold icon left of each top-level h1..h3 hides or shows the section below it. The icons
// are laid over the page (children of body), never put inside the headings.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  if (!document.body) return;
  var body = document.body;

  var ICON_CLASS = '__md_hfold_icon', SHOW = '__md_hfold_show', COLLAPSED = '__md_hfold_collapsed', ANIM = '__md_hfold_anim';
  var ANIM_MS = 190, ANIM_MAX = 60, HOVER_MS = 250;
  var BOX = ['height', 'marginTop', 'marginBottom', 'paddingTop', 'paddingBottom'];

  var items = [];      // {h, icon, id, level, hidden, timer, glyph}
  var byHeading = new Map();
  var collapsed = new Set();  // heading ids of folded sections, for the page's life
  var hiddenNow = [];  // {el, display}: hidden by a fold, with the inline display they had
  var animating = false, relayoutWaiting = false, framePending = false;

  function isIcon(n) { return n && n.nodeType === 1 && n.classList.contains(ICON_CLASS); }

  // ---- items ----

  function itemOf(el) { return byHeading.get(el) || null; }

  function showOnly(item) {
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      if (it === item) continue;
      clearTimeout(it.timer);
      it.icon.classList.remove(SHOW);
    }
    clearTimeout(item.timer);
    item.icon.classList.add(SHOW);
  }
  function hideSoon(item) {
    clearTimeout(item.timer);
    item.timer = setTimeout(function () { item.icon.classList.remove(SHOW); }, HOVER_MS);
  }

  function newItem(h) {
    var icon = document.createElement('span');
    icon.className = ICON_CLASS;
    icon.setAttribute('data-md-find-skip', '');
    icon.setAttribute('role', 'button');
    icon.style.display = 'none';
    icon.__mdHeading = h;
    var item = { h: h, icon: icon, id: '', level: parseInt(h.tagName.charAt(1), 10), hidden: false, timer: 0, glyph: '' };
    h.addEventListener('mouseenter', function () { if (itemOf(h) === item) showOnly(item); });
    h.addEventListener('mouseleave', function () { hideSoon(item); });
    icon.addEventListener('mouseenter', function () { showOnly(item); });
    icon.addEventListener('mouseleave', function () { hideSoon(item); });
    icon.addEventListener('mousedown', function (e) { e.preventDefault(); e.stopPropagation(); });
    icon.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      toggle(item);
    });
    return item;
  }

  function scan() {
    var next = [], map = new Map();
    // New icons go in together after the walk: adding to body while walking its
    // live child list would make every later step of the walk start over.
    var added = document.createDocumentFragment();
    var kids = body.children;
    for (var i = 0; i < kids.length; i++) {
      var tag = kids[i].tagName;
      if (tag !== 'H1' && tag !== 'H2' && tag !== 'H3') continue;
      var item = itemOf(kids[i]);
      if (!item) {
        item = newItem(kids[i]);
        added.appendChild(item.icon);
      }
      next.push(item);
      map.set(kids[i], item);
    }
    if (added.firstChild) body.appendChild(added);
    for (var j = 0; j < items.length; j++) {
      if (map.get(items[j].h) === items[j]) continue;
      clearTimeout(items[j].timer);
      if (items[j].icon.parentNode) items[j].icon.parentNode.removeChild(items[j].icon);
    }
    items = next;
    byHeading = map;
    for (var k = 0; k < items.length; k++) items[k].id = items[k].h.id || '__hfold_' + k;
  }

  // ---- what is hidden ----

  function foldable(el) {
    var tag = el.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'LINK' || tag === 'TEMPLATE') return false;
    if (typeof el.id === 'string' && el.id.indexOf('__md_') === 0) return false;
    var cls = el.getAttribute('class') || '';
    if (cls.indexOf('__md_') >= 0 || cls.indexOf('md-live-surface') >= 0) return false;
    // page furniture (the dual-pane panes among it) never folds
    if (typeof window.__mdIsUiNode === 'function') {
      try { if (window.__mdIsUiNode(el)) return false; } catch (e) {}
    }
    var pos = window.getComputedStyle(el).position;
    return pos !== 'fixed' && pos !== 'sticky';
  }

  // The elements the collapsed set hides now; records each item's hidden state.
  function computeHidden() {
    var stack = [], list = [];
    var kids = body.children;
    for (var i = 0; i < kids.length; i++) {
      var el = kids[i];
      var m = /^H([1-6])$/.exec(el.tagName);
      if (m) {
        var level = +m[1];
        while (stack.length && stack[stack.length - 1] >= level) stack.pop();
      }
      var hidden = stack.length > 0;
      var item = m && level <= 3 ? itemOf(el) : null;
      if (item) item.hidden = hidden;
      if (hidden && foldable(el)) list.push(el);
      if (item && !hidden && collapsed.has(item.id)) stack.push(item.level);
    }
    return list;
  }

  function savedIndex(el) {
    for (var i = 0; i < hiddenNow.length; i++) if (hiddenNow[i].el === el) return i;
    return -1;
  }

  // Applies the list at once: shows what it no longer holds, hides what it newly holds.
  function applyNow(list) {
    var wanted = new Set(list), kept = new Set();
    var keep = [];
    for (var i = 0; i < hiddenNow.length; i++) {
      var rec = hiddenNow[i];
      if (wanted.has(rec.el) && rec.el.isConnected) { keep.push(rec); kept.add(rec.el); }
      else rec.el.style.display = rec.display;
    }
    hiddenNow = keep;
    for (var j = 0; j < list.length; j++) {
      var el = list[j];
      if (kept.has(el)) continue;
      hiddenNow.push({ el: el, display: el.style.display });
      el.style.display = 'none';
    }
  }

  function animate(list) {
    var toShow = [], toHide = [];
    for (var i = 0; i < hiddenNow.length; i++) {
      if (list.indexOf(hiddenNow[i].el) < 0) toShow.push(hiddenNow[i]);
    }
    for (var j = 0; j < list.length; j++) {
      if (savedIndex(list[j]) < 0) toHide.push({ el: list[j], display: list[j].style.display });
    }
    hiddenNow = hiddenNow.filter(function (r) { return toShow.indexOf(r) < 0; });
    for (var s = 0; s < toShow.length; s++) toShow[s].el.style.display = toShow[s].display;

    var all = toShow.concat(toHide).filter(function (r) { return r.el.isConnected; });
    // natural sizes, and the inline values to put back afterwards
    for (var a = 0; a < all.length; a++) {
      var el = all[a].el, cs = window.getComputedStyle(el);
      all[a].box = [el.getBoundingClientRect().height + 'px', cs.marginTop, cs.marginBottom, cs.paddingTop, cs.paddingBottom];
      all[a].inline = BOX.map(function (p) { return el.style[p]; });
    }
    for (var b = 0; b < all.length; b++) {
      var r = all[b], showing = toShow.indexOf(r) >= 0;
      r.el.classList.add(ANIM);
      for (var p = 0; p < BOX.length; p++) r.el.style[BOX[p]] = showing ? '0px' : r.box[p];
    }
    void body.offsetHeight;
    for (var c = 0; c < all.length; c++) {
      var rr = all[c], show = toShow.indexOf(rr) >= 0;
      for (var q = 0; q < BOX.length; q++) rr.el.style[BOX[q]] = show ? rr.box[q] : '0px';
    }
    animating = true;
    setTimeout(function () {
      for (var d = 0; d < all.length; d++) {
        var x = all[d];
        for (var k = 0; k < BOX.length; k++) x.el.style[BOX[k]] = x.inline[k];
        x.el.classList.remove(ANIM);
      }
      for (var h = 0; h < toHide.length; h++) {
        hiddenNow.push(toHide[h]);
        toHide[h].el.style.display = 'none';
      }
      animating = false;
      if (relayoutWaiting) {
        relayoutWaiting = false;
        relayout();
      }
    }, ANIM_MS);
  }

  // ---- icons ----

  // All positions are read first and all icons written after, so a pass costs
  // at most one layout however many headings the page has. rects, when given,
  // holds positions the browser reported after its own layout.
  var border = null;  // body's border widths, read once in a pass that may lay out
  function layoutIcons(rects) {
    var b = rects ? rects.get(body) : body.getBoundingClientRect();
    if (!b) return;
    if (!rects || !border) border = { top: body.clientTop, left: body.clientLeft };
    var top0 = b.top + border.top, left0 = b.left + border.left;
    var places = new Array(items.length);
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      if (it.hidden) { places[i] = null; continue; }
      var r = rects ? rects.get(it.h) : it.h.getBoundingClientRect();
      if (!r) { places[i] = undefined; continue; }  // not measured in this pass
      places[i] = r.width === 0 && r.height === 0 ? null : {
        top: Math.round(r.top + r.height / 2 - top0 - 9) + 'px',
        left: Math.max(1, Math.round(r.left - left0 - 20)) + 'px'
      };
    }
    for (var j = 0; j < items.length; j++) {
      var item = items[j], icon = item.icon, at = places[j];
      if (at === undefined) continue;
      if (!at) {
        if (icon.style.display !== 'none') icon.style.display = 'none';
        continue;
      }
      if (icon.style.display !== '') icon.style.display = '';
      if (icon.style.top !== at.top) icon.style.top = at.top;
      if (icon.style.left !== at.left) icon.style.left = at.left;
      var folded = collapsed.has(item.id);
      var glyph = folded ? '\u25B8' : '\u25BE';
      if (item.glyph !== glyph) {
        item.glyph = glyph;
        icon.textContent = glyph;
        icon.setAttribute('title', t(folded ? 'toc.expandSection' : 'toc.collapseSection'));
        icon.classList.toggle(COLLAPSED, folded);
      }
    }
  }

  // Later passes take the positions from an IntersectionObserver's first
  // report, which the browser makes after its own layout: they never force one.
  var placing = null, placeAgain = false;
  function placeIcons() {
    if (typeof IntersectionObserver !== 'function') { layoutIcons(null); return; }
    if (placing) { placeAgain = true; return; }
    var io = placing = new IntersectionObserver(function (entries) {
      io.disconnect();
      if (placing !== io) return;
      placing = null;
      var rects = new Map();
      for (var i = 0; i < entries.length; i++) rects.set(entries[i].target, entries[i].boundingClientRect);
      if (!animating) layoutIcons(rects);
      if (placeAgain || animating) { placeAgain = false; schedule(); }
    });
    io.observe(body);
    for (var i = 0; i < items.length; i++) if (!items[i].hidden) io.observe(items[i].h);
  }

  // now: place the icons at once, at the cost of a layout when the page has
  // changed since the last one; done for short pages only.
  var SMALL_PAGE = 200;
  function relayout(now) {
    if (animating) { relayoutWaiting = true; return; }
    scan();
    applyNow(computeHidden());
    if (now === true) layoutIcons(null);
    else placeIcons();
  }

  function schedule() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(function () {
      framePending = false;
      relayout();
    });
  }

  function toggle(item) {
    if (animating) return;
    if (collapsed.has(item.id)) collapsed.delete(item.id);
    else collapsed.add(item.id);
    scan();
    var list = computeHidden();
    if (hiddenNow.length + list.length <= ANIM_MAX) animate(list);
    else applyNow(list);
    if (items.length <= SMALL_PAGE) layoutIcons(null);
    else placeIcons();
  }

  // Unfolds every folded section that holds node; true when one was unfolded.
  function reveal(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    while (el && el.parentElement !== body) el = el.parentElement;
    if (!el) return false;
    scan();
    var stack = [], opened = false;
    var kids = body.children;
    for (var i = 0; i < kids.length; i++) {
      var k = kids[i];
      var m = /^H([1-6])$/.exec(k.tagName);
      if (m) while (stack.length && stack[stack.length - 1].level >= +m[1]) stack.pop();
      if (k === el) {
        for (var j = 0; j < stack.length; j++) collapsed.delete(stack[j].id);
        opened = stack.length > 0;
        break;
      }
      var item = m && +m[1] <= 3 ? itemOf(k) : null;
      if (item && collapsed.has(item.id)) stack.push(item);
    }
    if (opened) {
      applyNow(computeHidden());
      layoutIcons();
    }
    return opened;
  }
  window.__mdRevealFolded = reveal;

  // ---- triggers ----

  function onlyIcons(nodes) {
    for (var i = 0; i < nodes.length; i++) if (!isIcon(nodes[i])) return false;
    return true;
  }
  if (typeof MutationObserver === 'function') {
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var r = records[i];
        if (r.type !== 'childList' || !onlyIcons(r.addedNodes) || !onlyIcons(r.removedNodes)) { schedule(); return; }
      }
    }).observe(body, { childList: true, attributes: true, attributeFilter: ['style'] });
    new MutationObserver(schedule).observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
  }
  if (typeof ResizeObserver === 'function') new ResizeObserver(schedule).observe(body);
  window.addEventListener('resize', schedule);

  var hooks = window.__mdReprocess;
  if (!hooks || typeof hooks.push !== 'function') hooks = window.__mdReprocess = [];
  hooks.push(schedule);

  scan();
  relayout(items.length <= SMALL_PAGE);
})();
</script>
