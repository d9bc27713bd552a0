/* live-edit/open.js */
// Which surface a block gets (rich text or source text) and opening it as the one
// editing session; phantom blocks (tail and gaps) open as empty insert sessions.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var SIMPLE = { P: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, UL: 1, OL: 1, BLOCKQUOTE: 1, PRE: 1, TABLE: 1 };
  var COLOR_INNER = 'div, p, table, pre, ul, ol, blockquote, h1, h2, h3, h4, h5, h6, img, x-equation, x-wikilink, .mermaid, sup';

  M.isColorDiv = function (el) {
    if (!el || el.tagName !== 'DIV') return false;
    var st = el.style;
    if (!st || !(st.color || st.backgroundColor)) return false;
    return !el.querySelector(COLOR_INNER);
  };

  M.isComplexBlock = function (el) {
    if (!el || el.nodeType !== 1) return true;
    var tag = el.tagName;
    if (tag === 'DIV') return !M.isColorDiv(el);
    if (!SIMPLE[tag]) return true;
    // alert quotes: their marker line cannot be rebuilt from the rendering
    if (tag === 'BLOCKQUOTE' && (el.getAttribute('class') || '').trim() !== '') return true;
    if (el.classList.contains('mermaid')) return true;
    return !!el.querySelector('x-equation, x-wikilink, .mermaid, sup');
  };

  // The rich-text element or the source surface of the open session.
  M.currentAnchor = function () {
    var s = M.editing;
    if (!s) return null;
    if (s.kind === 'source') return s.surface || null;
    return s.el || null;
  };

  function clearFindMarks() {
    var fb = window.__mdFindBar;
    if (fb && typeof fb.clearForEdit === 'function') { try { fb.clearForEdit(); } catch (e) {} }
  }

  // An empty insert session on the tail block or a gap block.
  function openPhantom(block) {
    var s = { kind: 'wysiwyg', el: block, blockEl: block, blanks: 0, origText: '', origHtml: '', origTag: 'P',
      oldHeight: block.getBoundingClientRect().height, touched: false, ime: false };
    if (block.classList.contains('md-live-tail')) {
      var n = M.contentLineCount();
      s.start = n + 1; s.end = n; s.isTail = true;
    } else {
      var L = M.lineOf(block);
      s.start = L; s.end = L - 1; s.isGap = true;
    }
    M.call('injectCSS');
    block.contentEditable = 'true';
    block.classList.add('md-live-wysiwyg');
    M.editing = s;
    M.call('bindWysiwygEvents', s);
    try { block.focus({ preventScroll: true }); } catch (e) { block.focus(); }
    if (M.has('placeCaret')) M.call('placeCaret', block, null, null);
    else M.caretAtEdgeBasic(block, false);
    M.call('initUndoSteps', s);
    return true;
  }

  M.openBlock = function (block, point) {
    if (M.editing || M.committing || !block || !block.isConnected) return false;
    clearFindMarks();
    if (M.isPhantom(block)) return openPhantom(block);
    if (M.isComplexBlock(block)) {
      if (M.has('openSourceEditor')) M.call('openSourceEditor', block);
      else if (M.has('openPlain')) M.call('openPlain', block, point);
      return !!M.editing;
    }
    if (M.has('openWysiwyg')) M.call('openWysiwyg', block, point);
    else if (M.has('openPlain')) M.call('openPlain', block, point);
    return !!M.editing;
  };

  // Keeps the one-session rule: the given block, else the tail block, else the first.
  M.ensureEditing = function (el, point) {
    if (M.editing) return true;
    if (M.committing || !M.active) return false;
    var tries = [el, M.tailBlock(), M.firstBlock()];
    for (var i = 0; i < tries.length; i++) {
      var b = tries[i];
      if (!b || !b.isConnected) continue;
      M.openBlock(b, i === 0 ? point : null);
      if (M.editing) return true;
    }
    return !!M.editing;
  };
})();
