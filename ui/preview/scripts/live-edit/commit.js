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
    return out;
  };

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
    if (!s.touched || M.equivalent(newText, s.origText, quote)) {
      if (!M.isPhantom(el) && !s.discardOnEmpty) restoreBlock(s);
      else if (M.isPhantom(el)) el.innerHTML = '';
      endSession(s);
      noChangeEpilogue(onDone);
      return;
    }
    M.doCommit(s, newText, onDone);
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
    }).catch(function (e) {
      M.committing = false;
      if (typeof onError === 'function') onError(e);
    });
  };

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
