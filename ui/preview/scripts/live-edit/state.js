/* live-edit/state.js */
// The shared live-edit object and its small helpers. Every live-edit file hangs its
// fields and functions on window.__mdLiveEdit; calls into files that may be absent go
// through M.call.
(function () {
  'use strict';
  var M = window.__mdLiveEdit = window.__mdLiveEdit || {};

  M.active = false;
  M.source = '';
  M.editing = null;
  M.externalChanged = false;
  M.committing = false;
  M.pendingOpenEl = null;
  M.pendingPoint = null;
  M._openGesture = null;
  M.listenersAttached = false;
  M.customSnippets = {};
  M.undoStack = [];
  M.redoStack = [];
  M.UNDO_LIMIT = 100;
  M.dirty = false;
  M.autoSaveTimer = null;
  M.AUTOSAVE_DELAY = 1000;
  M.saveGen = 0;
  M.savedInProgress = false;
  M.lastSavedContent = null;
  M.selfWrites = [];
  M.rawLink = null;
  // text nodes holding Markdown put in on purpose (menus, snippets): not escaped
  M.syntaxText = typeof WeakSet === 'function' ? new WeakSet() : { add: function () {}, has: function () { return false; } };
  M.rawImgSkip = null;
  M.tblTools = null;
  M.tblMenu = null;
  M.leMenu = null;
  M.tblColDrag = null;

  M.log = function () {
    try { window.console.error.apply(window.console, arguments); } catch (e) {}
  };

  // Calls M[name] when another file provides it; gives its result, or undefined.
  M.call = function (name) {
    var f = M[name];
    if (typeof f !== 'function') return undefined;
    try { return f.apply(M, Array.prototype.slice.call(arguments, 1)); } catch (e) { M.log('[live-edit] ' + name + ' error', e); return undefined; }
  };
  M.has = function (name) { return typeof M[name] === 'function'; };

  M.t = function (key, args) {
    var f = window.__t;
    if (typeof f === 'function') {
      try { var v = f(key, args); if (typeof v === 'string') return v; } catch (e) {}
    }
    return key;
  };

  M.toast = function (msg, ok, persist) {
    var f = window.__mdShowToast;
    if (typeof f !== 'function') return;
    try { f(msg, ok !== false, persist === true); } catch (e) {}
  };

  // Caret position as an offset into the element's text, or null outside it.
  M.caretTextOffset = function (el) {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    if (!el.contains(r.startContainer)) return null;
    var pre = document.createRange();
    pre.selectNodeContents(el);
    try { pre.setEnd(r.startContainer, r.startOffset); } catch (e) { return null; }
    return pre.toString().length;
  };

  M.srcLines = function () { return String(M.source).split('\n'); };

  // Text without its trailing blank lines.
  M.trimBlankTail = function (text) {
    var lines = String(text === null || text === undefined ? '' : text).split('\n');
    while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
    return lines.join('\n');
  };

  // Number of source lines without the trailing blank ones.
  M.contentLineCount = function () {
    var lines = M.srcLines();
    var n = lines.length;
    while (n > 0 && lines[n - 1].trim() === '') n--;
    return n;
  };

  function lineAttr(el, name) {
    var v = el.getAttribute(name);
    if (v === null || !/^\s*\d+\s*$/.test(v)) return NaN;
    return parseInt(v, 10);
  }
  function lineOf(el) { return lineAttr(el, 'data-md-line'); }
  M.lineOf = lineOf;
  // The block's last source line (inclusive); NaN for page-made blocks without one.
  M.endOf = function (el) { return lineAttr(el, 'data-md-end'); };

  // An element with lines inside another one is part of that block, not a block.
  M.isNestedLine = function (el) {
    var up = el.parentElement;
    return !!(up && up.closest && up.closest('[data-md-line]'));
  };

  // Moves the lines of an element and of everything inside it by delta.
  M.shiftLines = function (el, delta) {
    if (!delta) return;
    var all = [el].concat(Array.prototype.slice.call(el.querySelectorAll('[data-md-line]')));
    for (var i = 0; i < all.length; i++) {
      var a = all[i], l = lineOf(a), e = M.endOf(a);
      if (!isNaN(l)) a.setAttribute('data-md-line', String(l + delta));
      if (!isNaN(e)) a.setAttribute('data-md-end', String(e + delta));
    }
  };

  M.isPhantom = function (el) {
    return !!(el && el.classList && (el.classList.contains('md-live-tail') || el.classList.contains('md-live-gap')));
  };

  M.getBlocks = function () {
    var all = document.querySelectorAll('[data-md-line]');
    var list = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (isNaN(lineOf(el)) || M.isPhantom(el)) continue;
      if (el.closest('.md-live-surface') || M.isNestedLine(el)) continue;
      list.push(el);
    }
    // a stable sort: blocks sharing a line keep document order
    var keyed = list.map(function (el, i) { return { el: el, line: lineOf(el), i: i }; });
    keyed.sort(function (a, b) { return a.line - b.line || a.i - b.i; });
    return keyed.map(function (k) { return k.el; });
  };

  // A block's range is exactly its lines; lines between blocks (blank lines,
  // definitions, comments) belong to none. A page-made block without an end runs
  // to the line before the next block.
  M.computeRange = function (block) {
    var start = lineOf(block);
    var lines = M.srcLines();
    var end = M.endOf(block);
    if (isNaN(end)) {
      end = lines.length;
      var blocks = M.getBlocks();
      for (var i = 0; i < blocks.length; i++) {
        var l = lineOf(blocks[i]);
        if (l > start) { end = l - 1; break; }
      }
    }
    var last = block.getAttribute('data-md-end');
    if (last !== null && /^\s*\d+\s*$/.test(last) && parseInt(last, 10) >= start) end = Math.min(end, parseInt(last, 10));
    if (end > lines.length) end = lines.length;
    if (end < start - 1) end = start - 1;
    var body = lines.slice(start - 1, end);
    var blanks = 0;
    while (body.length && body[body.length - 1].trim() === '') { body.pop(); blanks++; }
    return { start: start, end: end, blanks: blanks, text: body.join('\n') };
  };

  M.tailBlock = function () { return document.querySelector('p.md-live-tail'); };

  M.activeBlock = function () {
    var s = M.editing;
    if (!s) return null;
    return s.kind === 'source' ? (s.blockEl || null) : (s.el || null);
  };

  M.firstBlock = function () { return M.getBlocks()[0] || M.tailBlock(); };

  M.imgFetchUrl = function (src) {
    src = src === null || src === undefined ? '' : String(src);
    if (src === '' || src.charAt(0) === '/' || /^[A-Za-z][A-Za-z0-9+\-.]*:/.test(src)) return src;
    return '/_img?src=' + encodeURIComponent(src);
  };

  M.imgRawSrc = function (img) {
    var src = img.getAttribute('src') || '';
    var m = /^\/_img\?src=([^&#]*)$/.exec(src);
    if (!m) return src;
    try { return decodeURIComponent(m[1]); } catch (e) { return m[1]; }
  };

  if (!Array.isArray(window.__mdReprocess)) window.__mdReprocess = [];
  if (typeof window.__mdRunReprocess !== 'function') {
    window.__mdRunReprocess = function (nodes) {
      var hooks = window.__mdReprocess || [];
      for (var i = 0; i < hooks.length; i++) {
        if (typeof hooks[i] !== 'function') continue;
        try { hooks[i](nodes); } catch (e) { M.log('[live-edit] reprocess error', e); }
      }
    };
  }
  if (typeof window.__mdQueryWithin !== 'function') {
    window.__mdQueryWithin = function (nodes, selector) {
      var out = [];
      for (var i = 0; i < nodes.length; i++) {
        var n = nodes[i];
        if (!n || n.nodeType !== 1) continue;
        if (n.matches(selector)) out.push(n);
        var inner = n.querySelectorAll(selector);
        for (var j = 0; j < inner.length; j++) out.push(inner[j]);
      }
      return out;
    };
  }
})();
