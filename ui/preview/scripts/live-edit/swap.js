/* live-edit/swap.js */
// Puts a re-rendered source range into the page in place: only the blocks of the edited
// range change; later blocks are renumbered by the line delta.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var CODE_STATE = ['__code_lineno', '__code_lineno_touched', '__code_wrapped', '__code_wrap_touched'];

  // The server's HTML is parsed inert in a template and checked there: no scripts and
  // no inline event handlers reach the live page.
  function parseChecked(html) {
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    var frag = tpl.content;
    var scripts = frag.querySelectorAll('script');
    for (var i = 0; i < scripts.length; i++) scripts[i].parentNode.removeChild(scripts[i]);
    var all = frag.querySelectorAll('*');
    for (var j = 0; j < all.length; j++) {
      var attrs = all[j].attributes;
      for (var k = attrs.length - 1; k >= 0; k--) {
        if (/^on/i.test(attrs[k].name)) all[j].removeAttribute(attrs[k].name);
      }
    }
    return frag;
  }
  M.parseChecked = parseChecked;

  function anchorOf(s) { return s.kind === 'source' ? s.surface : s.el; }

  // Where new blocks go when the anchor has left the page: before the first block after
  // the range, else before the tail block or the footnotes, else at the article's end.
  function fallbackPoint(R) {
    var blocks = M.getBlocks();
    for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) > R) return blocks[i];
    return M.tailBlock() || document.querySelector('.md-footnotes') || M.insertionEnd();
  }

  M.swapRegion = function (s, html, m, delta, newSource) {
    var L = s.start, R = s.end;
    var regionEnd = L + m - 1;
    var oldBlocks = M.getBlocks();
    var frag = parseChecked(html);

    var newBlocks = [];
    var kids = frag.children;
    for (var i = 0; i < kids.length; i++) if (!isNaN(M.lineOf(kids[i]))) newBlocks.push(kids[i]);
    newBlocks.sort(function (a, b) { return M.lineOf(a) - M.lineOf(b); });
    var inRange = newBlocks.filter(function (b) { var l = M.lineOf(b); return l >= L && l <= regionEnd; });

    var consumed = R;
    if (inRange.length) {
      var last = inRange[inRange.length - 1];
      var lastLine = M.lineOf(last);
      var runsTo = String(newSource).split('\n').length;
      for (var n = 0; n < newBlocks.length; n++) {
        var nl = M.lineOf(newBlocks[n]);
        if (nl > lastLine) { runsTo = nl - 1; break; }
      }
      if (runsTo > regionEnd) consumed = R + (runsTo - regionEnd);
    }

    var nodes = [];
    if (inRange.length) {
      var stop = inRange[inRange.length - 1];
      for (var x = inRange[0]; x; x = x.nextSibling) {
        nodes.push(x);
        if (x === stop) break;
      }
    }

    var anchor = anchorOf(s);
    var orig = s.kind === 'source' ? s.blockEl : anchor;
    if (orig && (orig.matches('.mermaid') || orig.querySelector('.mermaid'))) {
      for (var d = 0; d < nodes.length; d++) {
        if (nodes[d].nodeType !== 1) continue;
        var pres = window.__mdQueryWithin([nodes[d]], 'pre');
        for (var p = 0; p < pres.length; p++) {
          if (pres[p].querySelector('code.language-mermaid')) pres[p].setAttribute('data-ph-height', String(s.oldHeight || 0));
        }
      }
    }

    var stale = oldBlocks.filter(function (b) { var l = M.lineOf(b); return b !== anchor && l >= L && l <= R; });
    var swallowed = oldBlocks.filter(function (b) { var l = M.lineOf(b); return b !== anchor && l > R && l <= consumed; });

    if (orig && orig.tagName === 'PRE') {
      for (var q = 0; q < nodes.length; q++) {
        var nn = nodes[q];
        if (nn.nodeType === 1 && nn.tagName === 'PRE' && M.lineOf(nn) === L) {
          for (var c = 0; c < CODE_STATE.length; c++) {
            if (orig.classList.contains(CODE_STATE[c])) nn.classList.add(CODE_STATE[c]);
          }
        }
      }
    }

    var at = anchor && anchor.isConnected ? anchor : fallbackPoint(R);
    var parent = at ? at.parentNode : document.body;
    for (var k = 0; k < nodes.length; k++) parent.insertBefore(nodes[k], at);
    if (anchor && anchor.parentNode) anchor.parentNode.removeChild(anchor);
    stale.concat(swallowed).forEach(function (b) { if (b.parentNode) b.parentNode.removeChild(b); });

    oldBlocks.forEach(function (b) {
      if (!b.isConnected) return;
      var l = M.lineOf(b);
      if (l > consumed && delta) M.shiftLines(b, delta);
    });

    var inserted = nodes.filter(function (x) { return x.nodeType === 1; });
    var newFn = frag.querySelector('.md-footnotes');
    var oldFn = document.querySelector('.md-footnotes');
    if (newFn) {
      if (oldFn) oldFn.parentNode.replaceChild(newFn, oldFn);
      else document.body.appendChild(newFn);
      inserted.push(newFn);
    } else if (oldFn) {
      oldFn.parentNode.removeChild(oldFn);
    }

    M.source = newSource;
    try { window.__mdRunReprocess(inserted); } catch (e) { M.log('[live-edit] reprocess error', e); }
    return inserted;
  };
})();
