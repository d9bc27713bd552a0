
<script>
/* findbar.js: find bar */
// The page's own find-in-page bar. In the dual-pane preview frame it only forwards
// Ctrl+F / Ctrl+G to the top page, which searches the frame's document.
(function () {
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };

  var UI_IDS = {
    'about-modal': 1, 'feedback-modal': 1, 'font-modal': 1, 'color-scheme-modal': 1, 'editor-modal': 1,
    'md-edit-download-modal': 1, '__mermaid_viewer': 1, '__mermaid_dialog': 1,
    'md-edit-left': 1, 'md-edit-splitter': 1, 'md-edit-right': 1
  };
  var UI_CLASSES = ['__code_toolbar', '__code_copy', '__code_wrap', '__code_lineno_btn', '__hljs_lang',
    'md-fn-backlink', 'md-live-tail', 'md-live-gap', 'md-live-surface', 'katex-mathml'];
  var PANE_SELECTOR = '#md-edit-left, #md-edit-splitter, #md-edit-right';
  var OPEN_MESSAGE = '__md_find_open';

  // This element alone is furniture (its subtree goes with it).
  function ownUiNode(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.hasAttribute('data-md-find-skip')) return true;
    var tag = el.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE') return true;
    var id = el.id;
    if (typeof id === 'string' && id) {
      if (id.indexOf('__md_') === 0 || UI_IDS[id] === 1) return true;
    }
    var cl = el.classList;
    if (cl && cl.length) {
      for (var i = 0; i < UI_CLASSES.length; i++) if (cl.contains(UI_CLASSES[i])) return true;
    }
    return false;
  }
  function isUiNode(el) {
    if (ownUiNode(el)) return true;
    try { return !!(el && el.nodeType === 1 && el.closest && el.closest(PANE_SELECTOR)); } catch (e) { return false; }
  }
  window.__mdIsUiNode = isUiNode;

  function isMark(el) {
    return el.tagName === 'MARK' && el.classList.contains('__md_find');
  }

  // ---- the preview frame: forward the keys to the top page ----

  if (String(location.search).indexOf('edit-preview=1') >= 0) {
    window.addEventListener('keydown', function (e) {
      if (e.altKey || !(e.ctrlKey || e.metaKey)) return;
      var k = typeof e.key === 'string' ? e.key.toLowerCase() : '';
      if (k !== 'f' && k !== 'g') return;
      e.preventDefault();
      try { window.parent.postMessage(OPEN_MESSAGE, location.origin); } catch (err) {}
    }, true);
    return;
  }

  // ---- state ----

  var bar = null, input = null, counter = null;
  var marks = [];       // in document order
  var current = -1;
  var lastQuery = null; // the last query searched, null when none
  var lastOpen = 0;
  var suspended = false;
  var closing = false;

  function isBlank(q) { return !q || !/\S/.test(q); }

  // Lower case that keeps every character's length, so that offsets stay valid.
  function fold(s) {
    var low = s.toLowerCase();
    if (low.length === s.length) return low;
    var out = '';
    for (var i = 0; i < s.length; i++) {
      var c = s.charAt(i), l = c.toLowerCase();
      out += l.length === 1 ? l : c;
    }
    return out;
  }

  // ---- what is searched ----

  function searchDoc() {
    var frame = document.getElementById('md-edit-preview-frame');
    if (frame) {
      try {
        var d = frame.contentDocument;
        if (d && d.body) return d;
      } catch (e) {}
    }
    return document;
  }

  // What takes marks: furniture and marks are left out with their subtrees; the raw text
  // of a text area or a noscript element is not shown as text; a block open for editing
  // takes no marks (told by its attribute: asking the element would bring the page's
  // style up to date after every mark).
  function editable(el) {
    var v = el.getAttribute('contenteditable');
    if (v === null) return false;
    v = v.toLowerCase();
    return v === '' || v === 'true' || v === 'plaintext-only';
  }
  function acceptNode(n) {
    if (n.nodeType === 1) {
      return ownUiNode(n) || isMark(n) || n.tagName === 'TEXTAREA' || n.tagName === 'NOSCRIPT' || editable(n) ? 2 : 3;
    }
    return /\S/.test(n.nodeValue || '') ? 1 : 3;
  }

  var MARK_CSS =
    'mark.__md_find { background: rgba(255, 213, 0, .45); border-radius: 2px; color: inherit; padding: 0; }\n' +
    'mark.__md_find.__md_find_cur { background: #ff9f0a; }\n' +
    '@media print { mark.__md_find, mark.__md_find.__md_find_cur { background: transparent !important; } }\n';

  function ensureMarkStyle(doc) {
    if (doc.getElementById('__md_find_mark_style')) return;
    var st = doc.createElement('style');
    st.id = '__md_find_mark_style';
    st.textContent = MARK_CSS;
    (doc.head || doc.documentElement).appendChild(st);
  }

  // ---- marks ----

  function callEdit(name) {
    var fn = window[name];
    if (typeof fn !== 'function') return;
    try { fn.apply(window, Array.prototype.slice.call(arguments, 1)); } catch (e) {}
  }

  function unwrap(m, parents) {
    var p = m.parentNode;
    if (!p) return;
    if (m.childNodes.length === 1) {
      p.replaceChild(m.firstChild, m);
    } else {
      while (m.firstChild) p.insertBefore(m.firstChild, m);
      p.removeChild(m);
    }
    parents.add(p);
  }
  function normalize(p) {
    try { p.normalize(); } catch (e) {}
  }

  // Marks still being taken out, in slices: the marks, then the parents whose
  // text nodes they split, merged again.
  var MANY_MARKS = 2000;
  var clearing = null;  // { marks, at, parents, merge, merged, stop }
  function clearStep(c) {
    if (c.at < c.marks.length) {
      unwrap(c.marks[c.at++], c.parents);
      return true;
    }
    if (c.merged >= c.merge.length) {
      if (!c.parents.size) return false;
      c.merge = Array.from(c.parents);
      c.parents.clear();
      c.merged = 0;
    }
    normalize(c.merge[c.merged++]);
    return true;
  }
  function clearingDone(c) {
    if (clearing !== c) return;
    clearing = null;
    // a search that waited for the page's own text goes on
    if (marking && !marking.started) begin(marking);
  }
  function clearLater(old, kit) {
    var c = clearing;
    if (c) {
      c.marks = c.marks.concat(old);
      return;
    }
    c = clearing = { marks: old, at: 0, parents: new Set(), merge: [], merged: 0, stop: null };
    c.stop = kit.whileChunked(function () { return clearStep(c); }, function () { clearingDone(c); });
  }
  function finishClearing() {
    var c = clearing;
    if (!c) return;
    if (c.stop) c.stop();
    // unwrapping or normalizing twice changes nothing
    while (clearStep(c)) { /* on */ }
    clearingDone(c);
  }

  // later: many marks (or any while earlier ones are still going) are taken out
  // in slices, so that closing the bar or a new search never holds the page; an
  // edit takes them all out at once.
  function clearMarks(later) {
    stopMarking();
    var old = marks;
    marks = [];
    current = -1;
    var kit = window.__mdPageKit;
    if (later && (clearing || old.length > MANY_MARKS) && kit && typeof kit.whileChunked === 'function') {
      if (old.length) clearLater(old, kit);
    } else {
      finishClearing();
      var parents = new Set();
      for (var i = 0; i < old.length; i++) unwrap(old[i], parents);
      parents.forEach(normalize);
    }
    callEdit('__mdEditModeFindClear');
  }

  // The search under way. On a large page the marks are made in slices, so that a
  // key, a click or a close never waits long; a small page is searched at once.
  // want: the match to make current as soon as it is marked, or when the search
  // ends ({ index, quiet }).
  var SYNC_STEPS = 400;
  var marking = null;  // { query, doc, started, stop, want }

  function stopMarking() {
    var pass = marking;
    marking = null;
    if (pass && pass.stop) pass.stop();
  }

  function highlight(query) {
    clearMarks(true);
    if (isBlank(query)) return;
    var pass = marking = { query: query, doc: searchDoc(), started: false, stop: null, want: null };
    // the text is searched once the marks of an earlier search are all out
    if (!clearing) begin(pass);
  }

  function begin(pass) {
    pass.started = true;
    var doc = pass.doc = searchDoc();
    var body = doc.body;
    ensureMarkStyle(doc);
    var q = fold(pass.query);
    // the walker stays one text node ahead of the one being marked, so that the
    // marks lie behind it; node holds the folded text from start on
    var off = !body || String(doc.designMode).toLowerCase() === 'on' || editable(doc.documentElement) || editable(body);
    var walker = off ? null : doc.createTreeWalker(body, 1 | 4, { acceptNode: acceptNode });
    var next = walker ? walker.nextNode() : null, node = null, text = '', start = 0;
    // one step: the next match, or the end of one text node
    function markNext() {
      if (!node) {
        if (!next) return false;
        node = next;
        next = walker.nextNode();
        text = fold(node.nodeValue);
        start = 0;
      } else if (node.nodeValue.length !== text.length - start) {
        // changed between two slices: read again
        text = fold(node.nodeValue);
        start = 0;
      }
      var at = text.indexOf(q, start);
      if (at < 0 || !node.parentNode) {
        node = null;
        return true;
      }
      var hit = at > start ? node.splitText(at - start) : node;
      var rest = hit.nodeValue.length > q.length ? hit.splitText(q.length) : null;
      var mark = doc.createElement('mark');
      mark.className = '__md_find';
      hit.parentNode.replaceChild(mark, hit);
      mark.appendChild(hit);
      marks.push(mark);
      node = rest;
      start = at + q.length;
      reached(pass);
      return true;
    }
    function safeStep() {
      try { return markNext(); } catch (e) { return false; }
    }
    function end() {
      if (marking !== pass) return;
      marking = null;
      var w = pass.want;
      if (!w) showCount();
      else if (w.quiet) markCurrent(marks.length && w.index >= 0 ? Math.min(w.index, marks.length - 1) : -1);
      else showMatch(w.index);
    }
    for (var k = 0; k < SYNC_STEPS; k++) {
      var more = safeStep();
      if (marking !== pass) return;
      if (!more) { end(); return; }
    }
    var kit = window.__mdPageKit;
    if (kit && typeof kit.whileChunked === 'function') {
      pass.stop = kit.whileChunked(safeStep, end);
    } else {
      while (safeStep() && marking === pass) { /* on */ }
      end();
    }
  }

  // After each new mark: the wanted match is made current once it is marked.
  function reached(pass) {
    var w = pass.want;
    if (w && w.index >= 0 && w.index < marks.length) {
      pass.want = null;
      if (w.quiet) markCurrent(w.index);
      else showMatch(w.index);
    } else if ((marks.length & 255) === 0) {
      showCount();
    }
  }

  // While the search is under way, a match not marked yet is made current once
  // it is (an index out of range: once the count is known).
  function waitFor(index, quiet) {
    if (!marking || (index >= 0 && index < marks.length)) return false;
    marking.want = { index: index, quiet: quiet };
    return true;
  }
  // The match a step moves on from.
  function target() {
    return marking && marking.want ? marking.want.index : current;
  }

  function stale() {
    if (!marks.length) return false;
    var doc = searchDoc();
    for (var i = 0; i < marks.length; i++) {
      if (!marks[i].isConnected || marks[i].ownerDocument !== doc) return true;
    }
    return false;
  }
  // The marks (or the search making them) are of the document searched now.
  function live() {
    if (stale()) return false;
    return marks.length > 0 || (!!marking && marking.doc === searchDoc());
  }

  function showCount() {
    if (counter) counter.textContent = marks.length ? (current + 1) + '/' + marks.length : '0/0';
  }

  function markCurrent(index) {
    if (current >= 0 && current < marks.length) marks[current].classList.remove('__md_find_cur');
    current = marks.length ? index : -1;
    if (current >= 0) marks[current].classList.add('__md_find_cur');
    showCount();
  }

  function scrollToMark(mark) {
    var doc = mark.ownerDocument, win = doc.defaultView;
    if (!win) return;
    var titleH = parseFloat(win.getComputedStyle(doc.documentElement).getPropertyValue('--md-titlebar-h')) || 0;
    var line = titleH + 64;
    // a smooth scroll still heading for an earlier match stops where it is
    if (typeof win.__mdScrollCancel === 'function') {
      try { win.__mdScrollCancel(); } catch (e) {}
    }
    var r = mark.getBoundingClientRect();
    if (r.top >= line && r.bottom <= win.innerHeight - 80) return;
    if (typeof win.__mdScrollTo === 'function') {
      try { win.__mdScrollTo(mark, line); return; } catch (e) {}
    }
    win.scrollTo(win.scrollX || 0, Math.max(0, (win.scrollY || 0) + r.top - line));
  }

  function lineOf(el) {
    var block = el.parentElement ? el.parentElement.closest('[data-md-line]') : null;
    return block ? block.getAttribute('data-md-line') : null;
  }

  function tellEditor(mayScroll) {
    if (window.__quorelEditModeActive !== true || typeof window.__mdEditModeFindReveal !== 'function') return;
    if (current < 0) return;
    var value = lineOf(marks[current]);
    var ordinal = 0;
    for (var i = 0; i < current; i++) if (lineOf(marks[i]) === value) ordinal++;
    var line = value === null ? -1 : parseInt(value, 10);
    callEdit('__mdEditModeFindReveal', isNaN(line) ? -1 : line, ordinal, input.value, current, mayScroll);
  }

  // Navigation: makes the match at index current (wrapping), scrolls to it and tells the editor.
  function goTo(index) {
    var q = input.value;
    if (stale() && !isBlank(q)) {
      lastQuery = q;
      highlight(q);
    }
    if (!waitFor(index, false)) showMatch(index);
  }
  function showMatch(index) {
    if (!marks.length) { markCurrent(-1); return; }
    var n = marks.length;
    markCurrent(((index % n) + n) % n);
    if (marking) scrollSoon(marks[current]);
    else reveal(marks[current]);
    tellEditor(true);
  }
  function reveal(mark) {
    var win = mark.ownerDocument.defaultView;
    if (win && typeof win.__mdRevealFolded === 'function') {
      try { win.__mdRevealFolded(mark); } catch (e) {}
    }
    scrollToMark(mark);
  }
  // While marks are still being made, the scroll waits for the next frame and
  // shares its layout.
  var scrollWanted = null;
  function scrollSoon(mark) {
    var win = mark.ownerDocument.defaultView, waiting = !!scrollWanted;
    scrollWanted = mark;
    if (waiting || !win) return;
    win.requestAnimationFrame(function () {
      var m = scrollWanted;
      scrollWanted = null;
      if (m && m === marks[current]) reveal(m);
    });
  }

  function runSearch(q) {
    if (isBlank(q)) {
      clearMarks(true);
      lastQuery = q;
      showCount();
      return;
    }
    if (q === lastQuery && live()) return;
    lastQuery = q;
    highlight(q);
    goTo(0);
  }

  // Quiet: highlights and picks a match without scrolling or moving the editor's selection.
  function searchQuietly(q, index) {
    lastQuery = q;
    highlight(q);
    if (!waitFor(index, true)) markCurrent(marks.length && index >= 0 ? Math.min(index, marks.length - 1) : -1);
  }

  function step(delta) {
    var q = input.value;
    if (q !== lastQuery) { runSearch(q); return; }
    goTo(target() + delta);
  }

  // ---- the bar ----

  var BAR_CSS =
    '#__md_find_bar { position: fixed; top: calc(var(--md-titlebar-h, 0px) + 12px); right: 16px; z-index: 1000001;' +
    ' display: none; align-items: center; gap: 4px; padding: 6px 8px; box-sizing: border-box;' +
    ' background: var(--toc-bg); color: var(--toc-text); border: 1px solid var(--toc-border); border-radius: 10px;' +
    ' box-shadow: 0 6px 20px rgba(0, 0, 0, .16); font: 13px -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif; line-height: 1.4; }\n' +
    '#__md_find_bar.__md_find_show { display: flex; }\n' +
    '#__md_find_input { width: 180px; box-sizing: border-box; margin: 0; padding: 4px 8px; font: inherit;' +
    ' color: var(--md-text); background: var(--md-bg); border: 1px solid var(--toc-border); border-radius: 6px; outline: none; }\n' +
    '#__md_find_input:focus { border-color: var(--md-link); }\n' +
    '#__md_find_bar .__md_find_cnt { min-width: 44px; text-align: center; font-size: 12px; opacity: .75;' +
    ' font-variant-numeric: tabular-nums; white-space: nowrap; user-select: none; }\n' +
    '#__md_find_bar button { width: 24px; height: 24px; margin: 0; padding: 0; border: 0; border-radius: 6px;' +
    ' background: transparent; color: inherit; font: 12px/1 inherit; cursor: pointer; }\n' +
    '#__md_find_bar button:hover { background: var(--toc-hover); }\n' +
    '#__md_find_bar button.__md_find_close { font-size: 16px; }\n' +
    '@media print { #__md_find_bar { display: none !important; } }\n';

  function button(glyph, titleKey, className, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    if (className) b.className = className;
    b.textContent = glyph;
    b.setAttribute('title', t(titleKey));
    b.setAttribute('aria-label', t(titleKey));
    // keep the focus in the input: a blur would search on its own
    b.addEventListener('mousedown', function (e) { e.preventDefault(); });
    b.addEventListener('click', onClick);
    return b;
  }

  function build() {
    if (bar) return;
    if (!document.getElementById('__md_find_style')) {
      var st = document.createElement('style');
      st.id = '__md_find_style';
      st.textContent = BAR_CSS;
      (document.head || document.documentElement).appendChild(st);
    }
    bar = document.createElement('div');
    bar.id = '__md_find_bar';
    input = document.createElement('input');
    input.id = '__md_find_input';
    input.type = 'text';
    input.spellcheck = false;
    input.setAttribute('spellcheck', 'false');
    input.setAttribute('autocomplete', 'off');
    counter = document.createElement('span');
    counter.className = '__md_find_cnt';
    counter.textContent = '0/0';
    bar.appendChild(input);
    bar.appendChild(counter);
    bar.appendChild(button('\u25B2', 'findbar.prev', '', function () { step(-1); }));
    bar.appendChild(button('\u25BC', 'findbar.next', '', function () { step(1); }));
    bar.appendChild(button('\u00D7', 'common.close', '__md_find_close', close));
    // clicks on the bar stay on the bar
    bar.addEventListener('click', function (e) { e.stopPropagation(); });
    bar.addEventListener('mousedown', function (e) { e.stopPropagation(); });

    input.addEventListener('keydown', function (e) {
      var k = e.key;
      if (k === 'Escape' || k === 'Esc') {
        e.preventDefault();
        e.stopPropagation();
        close();
        return;
      }
      if (k === 'Enter') {
        if (e.isComposing || e.keyCode === 229) return;
        e.preventDefault();
        var q = input.value;
        // a changed query searches anew; the same one moves on (searching again first
        // when the marks went stale, as after the preview frame was replaced)
        if (q !== lastQuery) runSearch(q);
        else goTo(target() + (e.shiftKey ? -1 : 1));
        return;
      }
      if (k === 'ArrowDown' || k === 'ArrowUp') {
        e.preventDefault();
        step(k === 'ArrowDown' ? 1 : -1);
      }
    });
    input.addEventListener('blur', function () {
      if (closing || !isOpen()) return;
      var q = input.value;
      if (isBlank(q)) { clearMarks(true); lastQuery = q; showCount(); return; }
      if (q === lastQuery && live()) return;
      searchQuietly(q, 0);
    });
    document.body.appendChild(bar);
  }

  function isOpen() { return !!bar && bar.classList.contains('__md_find_show'); }

  function show() {
    bar.style.display = '';
    bar.classList.add('__md_find_show');
    input.focus();
    input.select();
    // (its style costs a pass over the page's style once: not in the first search)
    ensureMarkStyle(searchDoc());
    if (!isBlank(input.value)) runSearch(input.value);
  }

  // Runs fn once no live-edit block is open: an open block is committed first, so that
  // no mark ever lands in the text being edited.
  function afterLiveCommit(fn) {
    var M = window.__mdLiveEdit;
    if (!M || !M.editing || typeof M.finishEditing !== 'function') { fn(); return; }
    var tries = 0;
    (function commit() {
      var session = M.editing;
      try {
        M.finishEditing(true, function () {
          if (M.editing && M.editing === session) return; // the commit failed: the block stays open
          setTimeout(function () {
            if (!M.editing) { fn(); return; }
            if (++tries < 3) commit(); // a new block opened meanwhile
          }, 0);
        });
      } catch (e) {}
    })();
  }

  function open() {
    var now = Date.now();
    if (now - lastOpen < 300) return;
    lastOpen = now;
    if (!document.body) return;
    build();
    afterLiveCommit(show);
  }

  function close() {
    if (!bar) return;
    closing = true;
    try {
      bar.classList.remove('__md_find_show');
      // the blur lays the page out: before the marks go, that is the bar only
      if (document.activeElement === input) input.blur();
      clearMarks(true);
      lastQuery = null;
      suspended = false;
      showCount();
    } finally {
      closing = false;
    }
  }

  // ---- the editing modules' side ----

  window.__mdFindBar = {
    // marks are being made or taken out in slices: the page's text nodes are in use
    busy: function () { return !!(marking || clearing); },
    clearForEdit: function () {
      clearMarks();
      showCount();
      if (isOpen() && !isBlank(input.value)) suspended = true;
    },
    resumeAfterEdit: function () {
      if (!suspended) return;
      var M = window.__mdLiveEdit;
      if (M && M.editing) return;
      suspended = false;
      if (!isOpen() || isBlank(input.value)) return;
      searchQuietly(input.value, 0);
    },
    onPreviewRefresh: function () {
      if (!isOpen() || isBlank(input.value)) return;
      var q = input.value;
      if (q === lastQuery && live()) return;
      searchQuietly(q, current);
    }
  };

  // Content swapped in place may hold matches the old marks do not: search again.
  var hooks = window.__mdReprocess;
  if (!hooks || typeof hooks.push !== 'function') hooks = window.__mdReprocess = [];
  hooks.push(function () {
    if (suspended || !isOpen() || isBlank(input.value)) return;
    var M = window.__mdLiveEdit;
    if (M && M.editing) return;
    searchQuietly(input.value, Math.max(current, 0));
  });

  // ---- page keys ----

  function dualKey(e) {
    var fn = window.__mdMatchShortcut;
    if (typeof fn !== 'function') return !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    try { return fn(e, 'dual') === true; } catch (err) { return false; }
  }

  window.addEventListener('keydown', function (e) {
    if (e.altKey || e.isComposing) return;
    var k = e.key;
    var lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
    var cmd = e.ctrlKey || e.metaKey;
    if (cmd && lower === 'f') {
      e.preventDefault();
      open();
      return;
    }
    if (!isOpen()) return;
    if (cmd && lower === 'g') {
      e.preventDefault();
      step(e.shiftKey ? -1 : 1);
      return;
    }
    if (k === 'F3' && !cmd && !dualKey(e)) {
      e.preventDefault();
      step(e.shiftKey ? -1 : 1);
    }
  }, true);

  window.addEventListener('message', function (e) {
    if (e.data !== OPEN_MESSAGE || e.origin !== location.origin) return;
    open();
  });
})();
</script>
