/* live-edit/commit.js */
// Ending a session: unchanged (the block stays as rendered) or by replacing its source
// lines, rendering the whole new source and swapping just that region in. Two levels of
// history: snapshots inside a rich-text session, and one step per commit.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var SNAP_DELAY = 300;
  var DIM = '0.85';

  function splitLines(text) { return String(text).split(/\r\n|\r|\n/); }
  function normLines(text, quote) {
    var lines = splitLines(text).map(function (l) { return l.replace(/\s+$/, ''); });
    if (quote) lines = lines.filter(function (l) { return !/^[\s>]*$/.test(l); });
    while (lines.length && lines[lines.length - 1] === '') lines.pop();
    return lines;
  }
  function sameLines(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }
  // Whether a session's text says the same as its original text.
  M.equivalent = function (a, b, quote) {
    if (sameLines(normLines(a, false), normLines(b, false))) return true;
    return !!quote && sameLines(normLines(a, true), normLines(b, true));
  };

  // ---- keeping the user's own syntax ----
  // The serialiser writes a block in one house style; the file may say the same thing
  // another way (reference links, "*" bullets, setext headings, padded tables, comments
  // and definitions between blocks). The edit is taken as the difference between the
  // serialisation at opening and now, and applied to the block's own source text.

  var DIFF_BUDGET = 4000000;

  // Matching runs [aStart, bStart, length] of two token arrays (Myers), or null when
  // the difference is too large to work out.
  function diffRuns(a, b) {
    var runs = [];
    var pre = 0;
    while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++;
    var suf = 0;
    while (suf < a.length - pre && suf < b.length - pre && a[a.length - 1 - suf] === b[b.length - 1 - suf]) suf++;
    if (pre) runs.push([0, 0, pre]);
    var n = a.length - pre - suf, m = b.length - pre - suf;
    if (n > 0 && m > 0) {
      var mid = middleRuns(a, b, pre, n, m);
      if (!mid) return null;
      for (var i = 0; i < mid.length; i++) runs.push(mid[i]);
    }
    if (suf) runs.push([a.length - suf, b.length - suf, suf]);
    return runs;
  }
  function middleRuns(a, b, off, n, m) {
    var max = n + m, size = 2 * max + 1;
    var v = new Int32Array(size), trace = [];
    var cost = 0;
    for (var d = 0; d <= max; d++) {
      trace.push(v.slice(max - d, max + d + 2));
      for (var k = -d; k <= d; k += 2) {
        var x;
        if (k === -d || (k !== d && v[max + k - 1] < v[max + k + 1])) x = v[max + k + 1];
        else x = v[max + k - 1] + 1;
        var y = x - k;
        while (x < n && y < m && a[off + x] === b[off + y]) { x++; y++; }
        v[max + k] = x;
        if (x >= n && y >= m) return backtrack(trace, d, n, m, off, max);
      }
      cost += 2 * d + 1 + n + m;
      if (cost > DIFF_BUDGET) return null;
    }
    return null;
  }
  function backtrack(trace, dEnd, n, m, off, max) {
    var runs = [];
    var x = n, y = m;
    for (var d = dEnd; d > 0; d--) {
      var row = trace[d], base = max - d; // row[i] = v[base + i]
      var at = function (k) { return row[max + k - base]; };
      var k = x - y, pk;
      if (k === -d || (k !== d && at(k - 1) < at(k + 1))) pk = k + 1;
      else pk = k - 1;
      var px = at(pk), py = px - pk;
      var sx = pk === k + 1 ? px : px + 1, sy = sx - k;
      if (x > sx) runs.push([off + sx, off + sy, x - sx]);
      x = px; y = py;
    }
    if (x > 0) runs.push([off, off, x]);
    runs.reverse();
    return runs;
  }

  // Character runs of two texts: lines first, then characters inside changed line groups.
  function textRuns(a, b) {
    var la = a.split('\n'), lb = b.split('\n');
    var lines = diffRuns(la, lb);
    if (!lines) return null;
    var startA = [0], startB = [0];
    for (var i = 0; i < la.length; i++) startA.push(startA[i] + la[i].length + 1);
    for (var j = 0; j < lb.length; j++) startB.push(startB[j] + lb[j].length + 1);
    var out = [];
    var ia = 0, ib = 0;
    function gap(toA, toB) {
      if (toA <= ia || toB <= ib) return true;
      var ca = startA[ia], cb = startB[ib];
      var sa = a.slice(ca, startA[toA]), sb = b.slice(cb, startB[toB]);
      var r = diffRuns(sa, sb);
      if (!r) return false;
      for (var q = 0; q < r.length; q++) out.push([r[q][0] + ca, r[q][1] + cb, r[q][2]]);
      return true;
    }
    for (var r = 0; r < lines.length; r++) {
      var run = lines[r];
      if (!gap(run[0], run[1])) return null;
      var ca2 = startA[run[0]], cb2 = startB[run[1]];
      var len = startA[run[0] + run[2]] - ca2;
      out.push([ca2, cb2, len]);
      ia = run[0] + run[2]; ib = run[1] + run[2];
    }
    if (!gap(la.length, lb.length)) return null;
    // the last line has no line feed after it
    var merged = [];
    for (var z = 0; z < out.length; z++) {
      var o = out[z];
      var l = Math.min(o[2], a.length - o[0], b.length - o[1]);
      if (l <= 0) continue;
      var prev = merged[merged.length - 1];
      if (prev && prev[0] + prev[2] === o[0] && prev[1] + prev[2] === o[1]) prev[2] += l;
      else merged.push([o[0], o[1], l]);
    }
    return merged;
  }

  // Where position p of text A lies in text T; `side` tells which neighbour must match:
  // 'before' (the character before p), 'after' (the one at p), or 'either'.
  function mapPos(runs, p, side) {
    var i;
    if (side !== 'after') {
      for (i = 0; i < runs.length; i++) if (runs[i][0] < p && p <= runs[i][0] + runs[i][2]) return runs[i][1] + p - runs[i][0];
    }
    if (side !== 'before') {
      for (i = 0; i < runs.length; i++) if (runs[i][0] <= p && p < runs[i][0] + runs[i][2]) return runs[i][1] + p - runs[i][0];
    }
    if (p === 0 && side !== 'before') return 0;
    return -1;
  }

  // The edit from `before` to `after` (two serialisations of one block) applied to the
  // block's source text `orig`; null when it cannot be placed there.
  // A text as tokens for comparing two serialisations: each character, but a run of white
  // space is one token, a blank line another, whatever they hold (the browser turns a line
  // feed inside an edited text node into a blank; both read the same).
  // White space at the very start and end of a block shows nothing and is left out.
  function wsTokens(text) {
    var toks = [], starts = [];
    var from = text.search(/\S/);
    if (from < 0) from = text.length;
    var to = text.replace(/\s+$/, '').length;
    var re = /\s+|\S/g, m;
    re.lastIndex = from;
    while ((m = re.exec(text)) && m.index < to) {
      // a blank line parts blocks: it is not the same as a blank
      var w = m[0];
      // after a line feed the indent counts (it nests lists and items)
      toks.push(/^\s/.test(w) && /\n/.test(w) ? (/\n[^\S\n]*\n/.test(w) ? '\n\n' : '\n') + w.slice(w.lastIndexOf('\n') + 1) : w);
      starts.push(m.index);
    }
    starts.push(to);
    return { toks: toks, starts: starts, from: from };
  }

  // The changes from `before` to `after` as [start, end, new text] of `before`; null when
  // the two are too different to tell.
  function editHunks(before, after) {
    var ta = wsTokens(before), tb = wsTokens(after);
    var runs = diffRuns(ta.toks, tb.toks);
    if (!runs) return null;
    var hunks = [];
    var pa = 0, pb = 0;
    for (var i = 0; i <= runs.length; i++) {
      var ea = i < runs.length ? runs[i][0] : ta.toks.length;
      var eb = i < runs.length ? runs[i][1] : tb.toks.length;
      if (ea > pa || eb > pb) {
        var a0 = ta.starts[pa], a1 = ta.starts[ea], now = after.slice(tb.starts[pb], tb.starts[eb]);
        if (!layoutSpace(before, a0, a1, now)) hunks.push([a0, a1, now]);
      }
      if (i < runs.length) { pa = runs[i][0] + runs[i][2]; pb = runs[i][1] + runs[i][2]; }
    }
    return hunks;
  }
  // White space the browser drops or adds next to markup (between tags, inside brackets)
  // when a block is edited: nothing the user typed.
  function layoutSpace(before, a0, a1, now) {
    var was = before.slice(a0, a1);
    if (/\S/.test(was) || /\S/.test(now)) return false;
    // a line feed inside a paragraph that became a blank (or the reverse) reads the same
    if (was !== '' && now !== '' && /\n/.test(was) !== /\n/.test(now) && !/\n[^\S\n]*\n/.test(was + now)) return true;
    var prev = a0 > 0 ? before.charAt(a0 - 1) : '\n', next = a1 < before.length ? before.charAt(a1) : '\n';
    return /[\[\](){}<>\n]/.test(prev) || /[\[\](){}<>\n]/.test(next);
  }

  M.mergeEdit = function (orig, before, after) {
    if (before === after) return orig;
    var hunks = editHunks(before, after);
    if (hunks && !hunks.length) return orig;
    var align = textRuns(before, orig);
    if (!hunks || !align) return null;
    var placed = [];
    for (var h = 0; h < hunks.length; h++) {
      var a0 = hunks[h][0], a1 = hunks[h][1], t0, t1;
      if (a0 === a1) {
        t0 = mapPos(align, a0, 'before');
        if (t0 < 0) t0 = mapPos(align, a0, 'after');
        if (t0 < 0 && a0 === before.length) t0 = orig.length;
        t1 = t0;
      } else {
        t0 = mapPos(align, a0, 'after');
        if (t0 < 0) t0 = mapPos(align, a0, 'before');
        t1 = mapPos(align, a1, 'before');
        if (t1 < 0) t1 = mapPos(align, a1, 'after');
        if (t1 < 0 && a1 === before.length) t1 = orig.length;
      }
      if (t0 < 0 || t1 < t0) return null;
      if (placed.length && t0 < placed[placed.length - 1][1]) return null;
      placed.push([t0, t1, hunks[h][2]]);
    }
    var out = orig;
    for (var q = placed.length - 1; q >= 0; q--) out = out.slice(0, placed[q][0]) + placed[q][2] + out.slice(placed[q][1]);
    return out;
  };

  // Code blocks keep their own fence or indentation around the new body.
  function codeMerge(orig, after) {
    var ol = orig.replace(/\r$/gm, '').split('\n');
    var al = after.split('\n');
    if (al.length < 2) return null;
    var body = al.slice(1, al.length - 1);
    var open = /^( {0,3})(`{3,}|~{3,})/.exec(ol[0]);
    if (open) {
      var fence = open[2];
      var last = ol[ol.length - 1];
      var closed = ol.length > 1 && new RegExp('^ {0,3}' + fence.charAt(0) + '{' + fence.length + ',}\\s*$').test(last);
      var longest = 0;
      for (var i = 0; i < body.length; i++) {
        var run = body[i].match(fence.charAt(0) === '`' ? /`+/g : /~+/g) || [];
        for (var j = 0; j < run.length; j++) longest = Math.max(longest, run[j].length);
      }
      if (longest >= fence.length) return null;
      var ind = open[1];
      var lines = [ol[0]].concat(body.map(function (l) { return l === '' ? '' : ind + l; }));
      lines.push(closed ? last : ind + fence);
      return lines.join('\n');
    }
    if (ol.every(function (l) { return l.trim() === '' || /^( {4}|\t)/.test(l); })) {
      var pad = /^\t/.test(ol[0]) ? '\t' : '    ';
      return body.map(function (l) { return l === '' ? '' : pad + l; }).join('\n');
    }
    return null;
  }

  // A rich-text session whose block serialises as it did at opening changed nothing,
  // whatever the serialiser makes of the block's own syntax.
  M.sessionUnchanged = function (s, newText) {
    if (!s || s.kind === 'source' || s.origSer === undefined || s.origSer === null) return false;
    if (newText === s.origSer) return true;
    if (s.origTag === 'PRE') return false;
    var hunks = editHunks(s.origSer, newText);
    return !!hunks && hunks.length === 0;
  };

  // The text a changed rich-text session commits: its edit on its own source lines.
  M.sessionCommitText = function (s, newText) {
    if (s.origSer === undefined || s.origSer === null || s.isTail || s.isGap || s.discardOnEmpty) return newText;
    if (s.origTag === 'PRE' && s.el && s.el.tagName === 'PRE' && newText !== '') {
      var c = codeMerge(s.origText, newText);
      if (c !== null) return c;
    }
    var merged = M.mergeEdit(s.origText, s.origSer, newText);
    if (merged === null) return newText;
    // a deleted block leaves what was not its own (definitions, comments) without a gap
    if (newText === '') merged = merged.replace(/^(?:[ \t\r]*\n)+/, '');
    return M.trimBlankTail(merged);
  };

  function isTableLine(l) { return typeof l === 'string' && /^\s*\|.*\|\s*$/.test(l); }
  function blank(l) { return l === undefined || String(l).trim() === ''; }

  M.commitLines = function (s, text) {
    var lines = M.srcLines();
    var out = text === '' || text === null || text === undefined ? [] : String(text).split('\n');
    if (s.blanks > 0) out = out.concat(lines.slice(s.end - s.blanks, s.end));
    if (!out.length) return out;
    var before = s.start >= 2 ? lines[s.start - 2] : undefined;
    var after = s.end < lines.length ? lines[s.end] : undefined;
    if (s.isTail && M.contentLineCount() > 0) out.unshift('');
    else if (s.isGap) {
      if (s.start >= 2 && !blank(before)) out.unshift('');
      if (after !== undefined && !blank(after)) out.push('');
    }
    var first = null, last = null;
    for (var i = 0; i < out.length; i++) if (!blank(out[i])) { if (first === null) first = out[i]; last = out[i]; }
    if (first !== null && isTableLine(first) && isTableLine(before) && !blank(out[0])) out.unshift('');
    if (last !== null && isTableLine(last) && isTableLine(after) && !blank(out[out.length - 1])) out.push('');
    return withLineEnds(out, lines, s);
  };

  // New lines take the line ends of the lines they replace (of the document for an
  // insertion): a CR LF file stays CR LF.
  function withLineEnds(out, lines, s) {
    var ended = lines.length - 1; // the last piece has no line feed after it
    var from = Math.max(0, s.start - 1), to = Math.min(s.end, ended);
    var cr = 0, lf = 0;
    var count = function (a, b) {
      for (var i = a; i < b; i++) { if (/\r$/.test(lines[i])) cr++; else lf++; }
    };
    count(from, to);
    if (cr + lf === 0) count(0, ended);
    if (cr <= lf) return out;
    var atEnd = s.end >= lines.length && !/\r$/.test(lines[lines.length - 1]);
    return out.map(function (l, i) {
      if (/\r$/.test(l) || (atEnd && i === out.length - 1)) return l;
      return l + '\r';
    });
  }

  function anchorOf(s) { return s.kind === 'source' ? s.surface : s.el; }

  function findResume() {
    var fb = window.__mdFindBar;
    if (fb && typeof fb.resumeAfterEdit === 'function') { try { fb.resumeAfterEdit(); } catch (e) {} }
  }

  function endSession(s, keepFresh) {
    if (M.editing === s) M.editing = null;
    if (!keepFresh && s.discardOnEmpty && s.el && s.el.parentNode) s.el.parentNode.removeChild(s.el);
  }

  // The block the user pressed meanwhile, once the commit or the no-change exit is over.
  function openPending() {
    var el = M.pendingOpenEl, pt = M.pendingPoint;
    M.pendingOpenEl = null;
    M.pendingPoint = null;
    if (!el || M.editing || M.committing || !M.active) return;
    if (!el.isConnected) {
      var line = M.lineOf(el), found = null;
      var blocks = M.getBlocks();
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) === line) { found = blocks[i]; break; }
      el = found;
    }
    if (!(el && M.openSession(el, pt))) M.ensureOpen(null, null);
  }
  M.openPending = openPending;

  function noChangeEpilogue(onDone) {
    if (M.savedInProgress) {
      M.savedInProgress = false;
      M.scheduleAutoSave();
    }
    if (typeof onDone === 'function') onDone();
    findResume();
    openPending();
  }

  function restoreBlock(s) {
    var el = s.el;
    var toolbar = el.querySelector(':scope > .__code_toolbar');
    if (s.origTag && el.tagName !== s.origTag) {
      var fresh = document.createElement(s.origTag);
      for (var i = 0; i < el.attributes.length; i++) {
        var a = el.attributes[i];
        if (a.name !== 'contenteditable') fresh.setAttribute(a.name, a.value);
      }
      fresh.innerHTML = s.origHtml;
      el.parentNode.replaceChild(fresh, el);
      s.el = fresh;
      el = fresh;
    } else if (el.innerHTML !== s.origHtml) {
      el.innerHTML = s.origHtml;
    }
    if (toolbar) {
      var stale = el.querySelector(':scope > .__code_toolbar');
      if (stale && stale !== toolbar) stale.parentNode.replaceChild(toolbar, stale);
      else if (!stale) el.appendChild(toolbar);
    }
  }

  M.finishEditing = function (commit, onDone, textOverride) {
    var s = M.editing;
    if (!s) { if (typeof onDone === 'function') onDone(); return; }
    clearTimeout(s.snapTimer);
    s.snapTimer = null;
    if (typeof s._unbind === 'function') s._unbind();
    if (s.kind === 'source') {
      var text = s.ta ? s.ta.value : s.origText;
      if (!commit || M.committing || M.equivalent(text, s.origText, false)) {
        if (s.surface && s.surface.parentNode) s.surface.parentNode.replaceChild(s.blockEl, s.surface);
        endSession(s);
        noChangeEpilogue(onDone);
        return;
      }
      M.doCommit(s, text, onDone);
      return;
    }
    M.call('detachTableTools');
    // a link shown as source is still Markdown as typed when the block is serialised below
    M.rawLinkClosing = M.rawLink;
    M.rawLink = null;
    M.rawImgSkip = null;
    var el = s.el;
    el.removeAttribute('contenteditable');
    el.classList.remove('md-live-wysiwyg');
    if (el.getAttribute('class') === '') el.removeAttribute('class');
    if (!commit || M.committing) {
      endSession(s);
      noChangeEpilogue(onDone);
      return;
    }
    var newText = M.trimBlankTail(textOverride !== undefined && textOverride !== null ? textOverride : M.serializeBlock(el));
    var quote = s.origTag === 'BLOCKQUOTE' || el.tagName === 'BLOCKQUOTE';
    if (!s.touched || M.equivalent(newText, s.origText, quote) || M.sessionUnchanged(s, newText)) {
      if (!M.isPhantom(el) && !s.discardOnEmpty) restoreBlock(s);
      else if (M.isPhantom(el)) el.innerHTML = '';
      endSession(s);
      noChangeEpilogue(onDone);
      return;
    }
    M.doCommit(s, M.sessionCommitText(s, newText), onDone);
  };

  // Puts a session back as it was after a failed commit.
  function reopen(s) {
    var a = anchorOf(s);
    if (a) a.style.opacity = '';
    M.editing = s;
    if (s.kind === 'source') {
      if (s.ta) {
        s.ta.disabled = false;
        try { s.ta.focus({ preventScroll: true }); } catch (e) {}
      }
    } else {
      s.el.contentEditable = 'true';
      s.el.classList.add('md-live-wysiwyg');
      M.call('attachTableTools', s);
      try { s.el.focus({ preventScroll: true }); } catch (e) {}
    }
    if (typeof s._bind === 'function') s._bind();
    else if (s.kind !== 'source') M.call('bindWysiwygEvents', s);
  }

  M.doCommit = function (s, text, onDone) {
    endSession(s, true);
    var lines = M.srcLines();
    var newLines = M.commitLines(s, text);
    var oldLines = lines.slice(s.start - 1, s.end);
    var newSource = lines.slice(0, s.start - 1).concat(newLines, lines.slice(Math.max(s.end, s.start - 1))).join('\n');
    M._pushUndo(s.start, oldLines, newLines);
    var a = anchorOf(s);
    if (a) a.style.opacity = DIM;
    if (s.kind === 'source' && s.ta) s.ta.disabled = true;
    M._renderAndSwap(s, newLines, newSource, function () {
      if (typeof onDone === 'function') onDone();
    }, function (err) {
      M.log('[live-edit] render failed', err);
      M.toast(M.t('liveEdit.renderFailed') + ': ' + (err && err.message ? err.message : String(err)), false);
      M.undoStack.pop();
      reopen(s);
      M.pendingOpenEl = null;
      M.pendingPoint = null;
      if (typeof onDone === 'function') onDone();
    });
  };

  M._renderAndSwap = function (s, newLines, newSource, onSuccess, onError) {
    M.committing = true;
    var delta = newLines.length - (s.end - s.start + 1);
    var req;
    try { req = M.postJson('/_edit/render', { content: newSource }); } catch (e) { req = Promise.reject(e); }
    req.then(function (a) {
      var j = a.json;
      if (!j || j.ok !== true || typeof j.html !== 'string') throw new Error((j && j.error) || 'render failed');
      M.committing = false;
      M.swapRegion(s, j.html, newLines.length, delta, newSource);
      M.rebuildPhantoms();
      M.scheduleAutoSave();
      if (typeof onSuccess === 'function') onSuccess();
      findResume();
      openPending();
      flushTypeAhead();
    }).catch(function (e) {
      M.committing = false;
      if (typeof onError === 'function') onError(e);
      flushTypeAhead();
    });
  };

  // Characters typed while the commit rendered go into the block opened after it.
  function flushTypeAhead(tries) {
    if (!M.typeAhead || M.committing) return; // the next commit's end puts them in
    if (!M.editing) {
      // the next block opens once its own work is done
      if ((tries || 0) < 40 && M.active) setTimeout(function () { flushTypeAhead((tries || 0) + 1); }, 25);
      else M.typeAhead = '';
      return;
    }
    var text = M.typeAhead;
    M.typeAhead = '';
    try { document.execCommand('insertText', false, text); } catch (e) {}
  }
  M.flushTypeAhead = flushTypeAhead;

  M._pushUndo = function (start, oldLines, newLines) {
    M.undoStack.push({ start: start, oldLines: oldLines.slice(), newLines: newLines.slice() });
    while (M.undoStack.length > M.UNDO_LIMIT) M.undoStack.shift();
    M.redoStack = [];
  };

  // ---- session snapshots ----

  function setCaret(el, off) {
    var sel = window.getSelection();
    var r = document.createRange();
    if (off === null || off === undefined) {
      r.selectNodeContents(el);
      r.collapse(false);
    } else {
      var walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, null);
      var n, left = off, placed = false;
      while ((n = walk.nextNode())) {
        if (left <= n.data.length) { r.setStart(n, left); r.collapse(true); placed = true; break; }
        left -= n.data.length;
      }
      if (!placed) { r.selectNodeContents(el); r.collapse(false); }
    }
    sel.removeAllRanges();
    sel.addRange(r);
  }
  M.setCaretTextOffset = setCaret;
  function snapshot(s) {
    return { text: M.trimBlankTail(M.serializeBlock(s.el)), html: s.el.innerHTML, caret: M.caretTextOffset(s.el) };
  }
  function pushSnap(s, snap) {
    s.undos.push(snap);
    while (s.undos.length > M.UNDO_LIMIT + 1) s.undos.shift();
  }

  M.initUndoSteps = function (s) {
    if (!s || s.kind === 'source') return;
    s.undos = [snapshot(s)];
    s.redos = [];
  };
  M.pushUndoStepSoon = function (s) {
    if (!s || s.kind === 'source' || !s.undos) return;
    clearTimeout(s.snapTimer);
    s.snapTimer = setTimeout(function () {
      s.snapTimer = null;
      if (M.editing !== s) return;
      var snap = snapshot(s);
      if (snap.text === s.undos[s.undos.length - 1].text) return;
      pushSnap(s, snap);
      s.redos = [];
    }, SNAP_DELAY);
  };
  M.pushUndoStepNow = function (s) {
    if (!s || s.kind === 'source' || !s.undos) return;
    clearTimeout(s.snapTimer);
    s.snapTimer = null;
    var snap = snapshot(s);
    var top = s.undos[s.undos.length - 1];
    if (snap.text === top.text && snap.html === top.html) return;
    pushSnap(s, snap);
    s.redos = [];
  };
  function applySnap(s, snap) {
    s.el.innerHTML = snap.html;
    try { s.el.focus({ preventScroll: true }); } catch (e) {}
    setCaret(s.el, snap.caret);
    var boxes = s.el.querySelectorAll('li.task-list-item > input[type=checkbox]');
    for (var i = 0; i < boxes.length; i++) boxes[i].disabled = false;
    s.touched = true;
    M.scheduleAutoSave();
  }
  M.sessionUndo = function (s) {
    s = s || M.editing;
    if (!s || s.kind === 'source' || !s.undos) return false;
    if (s.snapTimer) {
      // typing not yet snapshotted is the step being undone
      clearTimeout(s.snapTimer);
      s.snapTimer = null;
      var cur = snapshot(s);
      if (cur.text !== s.undos[s.undos.length - 1].text) { pushSnap(s, cur); s.redos = []; }
    }
    if (s.undos.length <= 1) return false;
    s.undos.pop();
    s.redos.push(snapshot(s));
    applySnap(s, s.undos[s.undos.length - 1]);
    return true;
  };
  M.sessionRedo = function (s) {
    s = s || M.editing;
    if (!s || s.kind === 'source' || !s.redos || !s.redos.length) return false;
    var snap = s.redos.pop();
    pushSnap(s, snap);
    applySnap(s, snap);
    return true;
  };

  // ---- commit-level undo and redo ----

  // The element standing for a source region while it is re-rendered.
  function regionAnchor(start, count) {
    var end = start + count - 1;
    var blocks = M.getBlocks();
    for (var i = 0; i < blocks.length; i++) {
      var l = M.lineOf(blocks[i]);
      if (l >= start && l <= end) return { el: blocks[i], temp: false };
    }
    var tail = M.tailBlock();
    if (tail && (count === 0 ? M.lineOf(tail) === start : M.lineOf(tail) >= start && M.lineOf(tail) <= end)) return { el: tail, temp: false };
    if (count === 0) {
      var gaps = document.querySelectorAll('p.md-live-gap');
      for (var g = 0; g < gaps.length; g++) if (M.lineOf(gaps[g]) === start) return { el: gaps[g], temp: false };
    }
    var p = document.createElement('p');
    p.setAttribute('data-md-line', String(start));
    p.setAttribute('data-md-end', String(end));
    var at = null;
    for (var j = 0; j < blocks.length; j++) if (M.lineOf(blocks[j]) > end) { at = blocks[j]; break; }
    if (!at) at = tail || M.insertionEnd();
    var parent = at ? at.parentNode : document.body;
    parent.insertBefore(p, at);
    return { el: p, temp: true };
  }

  // Re-renders a history step in direction dir; calls done(ok) at the end.
  function applyStep(step, dir, done) {
    var from = dir === 'undo' ? step.newLines : step.oldLines;
    var to = dir === 'undo' ? step.oldLines : step.newLines;
    var lines = M.srcLines();
    var current = lines.slice(step.start - 1, step.start - 1 + from.length);
    if (!sameLines(current, from) || step.start - 1 + from.length > lines.length) {
      M.log('[live-edit] revert skipped: stale entry');
      done('stale');
      return;
    }
    var an = regionAnchor(step.start, from.length);
    an.el.style.opacity = DIM;
    var ps = { kind: 'pseudo', el: an.el, start: step.start, end: step.start + from.length - 1, oldHeight: 0 };
    var newSource = lines.slice(0, step.start - 1).concat(to, lines.slice(step.start - 1 + from.length)).join('\n');
    M._renderAndSwap(ps, to, newSource, function () { done(true); }, function (e) {
      an.el.style.opacity = '';
      if (an.temp && an.el.parentNode) an.el.parentNode.removeChild(an.el);
      M.toast(M.t('liveEdit.renderFailed') + ': ' + (e && e.message ? e.message : String(e)), false);
      done(false);
    });
  }

  // The whole page re-rendered from another text (the file's, written by another program):
  // the open session is closed without a commit and the history, which no longer fits, dropped.
  M.replaceDocument = function (text, done) {
    text = String(text);
    var finish = function (ok) { if (typeof done === 'function') done(ok); };
    (function go() {
      if (M.committing) { setTimeout(go, 50); return; }
      if (!M.active) { M.source = text; finish(true); return; }
      var line = M.editing && !M.editing.isTail ? M.editing.start : 1;
      if (M.editing) M.finishEditing(false);
      if (text === M.source) { finish(true); return; }
      var old = M.srcLines();
      var an = regionAnchor(1, old.length);
      var ps = { kind: 'pseudo', el: an.el, start: 1, end: old.length, oldHeight: 0 };
      M._renderAndSwap(ps, text.split('\n'), text, function () {
        M.undoStack = [];
        M.redoStack = [];
        if (M.active && !M.editing && !(M.isLeaving && M.isLeaving())) {
          // the user stays where they were, in the block now at that line
          var at = M.getBlocks().filter(function (b) { return M.lineOf(b) <= line; }).pop() || M.firstBlock();
          if (!(at && M.openSession(at, null))) M.ensureOpen(null, null);
          else M.caretToEdge('start');
        }
        finish(true);
      }, function (e) {
        if (an.temp && an.el.parentNode) an.el.parentNode.removeChild(an.el);
        M.toast(M.t('liveEdit.renderFailed') + ': ' + (e && e.message ? e.message : String(e)), false);
        finish(false);
      });
    })();
  };

  function stacks(dir) {
    return dir === 'undo' ? [M.undoStack, M.redoStack] : [M.redoStack, M.undoStack];
  }

  M.revertCommit = function (dir) {
    if (!M.active || M.editing || M.committing) return false;
    var st = stacks(dir);
    var step = st[0].pop();
    if (!step) return false;
    applyStep(step, dir, function (ok) {
      if (ok === true) st[1].push(step);
      else if (ok === false) st[0].push(step);
    });
    return true;
  };

  function openRestored(step, dir) {
    var to = dir === 'undo' ? step.oldLines : step.newLines;
    var end = step.start + to.length - 1;
    var inside = M.getBlocks().filter(function (b) { var l = M.lineOf(b); return l >= step.start && l <= end; });
    var target = dir === 'undo' ? inside[inside.length - 1] : inside[0];
    if (target && M.openSession(target, null)) M.caretToEdge(dir === 'undo' ? 'end' : 'start');
    else M.ensureOpen(null, null);
  }

  M.undoAcrossBlocks = function (dir) {
    var st = stacks(dir);
    if (!st[0].length) return false;
    M.finishEditing(true, function () {
      if (M.committing || M.editing) return;
      var step = st[0].pop();
      if (!step) { M.ensureOpen(null, null); return; }
      applyStep(step, dir, function (ok) {
        if (ok === true) { st[1].push(step); openRestored(step, dir); return; }
        st[0].push(step);
        M.ensureOpen(null, null);
      });
    });
    return true;
  };
})();
