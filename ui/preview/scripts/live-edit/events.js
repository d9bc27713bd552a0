/* live-edit/events.js */
// Document listeners of live editing: which block a press opens, drag selections across
// blocks, deleting and copying such a selection as Markdown, and the save and undo keys.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var DRAG = 4, BOX_MARGIN = 3, DIM = '0.85';
  var suspended = null;     // the session whose element lost contenteditable for a drag
  var deferred = false;     // restoring waits for the selection to come back inside
  var dragWatch = null;

  function closest(t, sel) {
    var el = t && t.nodeType === 1 ? t : (t && t.parentElement);
    return el && el.closest ? el.closest(sel) : null;
  }

  // The outermost element with a line number around the node (phantoms included).
  function blockOf(t) {
    var el = t && t.nodeType === 1 ? t : (t && t.parentElement);
    var found = null;
    while (el && el !== document.body && el !== document.documentElement) {
      if (el.classList && el.classList.contains('md-live-surface')) return null;
      if (el.hasAttribute && el.hasAttribute('data-md-line') && !isNaN(M.lineOf(el))) found = el;
      el = el.parentElement;
    }
    return found;
  }
  M.blockOf = blockOf;

  // ---- editability suspension ----

  function suspendEditable() {
    var s = M.editing;
    if (!s || s.kind === 'source' || !s.el || s.ime) return;
    if (s.el.getAttribute('contenteditable') === null) return;
    s.el.removeAttribute('contenteditable');
    suspended = s;
    deferred = false;
  }

  // Gives the element its editability back; 'deferred' while the selection still reaches
  // out of the block (the next selection change retries).
  function restoreEditable(force) {
    var s = suspended;
    if (!s) return false;
    if (M.editing !== s) { suspended = null; deferred = false; return false; }
    if (!force) {
      var sel = window.getSelection();
      if (sel && sel.rangeCount && !sel.isCollapsed) {
        var r = sel.getRangeAt(0);
        var touches = false;
        try { touches = r.intersectsNode(s.el); } catch (e) { touches = false; }
        var out = !s.el.contains(sel.anchorNode) || !s.el.contains(sel.focusNode);
        if (touches && out) { deferred = true; return 'deferred'; }
      }
    }
    s.el.contentEditable = 'true';
    suspended = null;
    deferred = false;
    return true;
  }
  M.restoreEditable = restoreEditable;

  function cancelGesture() {
    var g = M._openGesture;
    if (g && typeof g.cleanup === 'function') g.cleanup();
    M._openGesture = null;
  }

  function stopDragWatch() {
    if (!dragWatch) return;
    document.removeEventListener('mousemove', dragWatch.move, true);
    document.removeEventListener('mouseup', dragWatch.up, true);
    dragWatch = null;
  }

  // A press inside the rich-text session: a drag leaving the block needs the element
  // non-editable, or the browser clamps the selection at its edge.
  function armDragWatch(e, s) {
    stopDragWatch();
    var w = { x: e.clientX, y: e.clientY, moved: false };
    w.move = function (ev) {
      if (!(ev.buttons & 1)) return;
      if (!w.moved && (Math.abs(ev.clientX - w.x) > DRAG || Math.abs(ev.clientY - w.y) > DRAG)) {
        w.moved = true;
        suspendEditable();
      }
    };
    w.up = function () {
      stopDragWatch();
      if (!suspended) return;
      var sel = window.getSelection();
      var saved = [];
      for (var i = 0; sel && i < sel.rangeCount; i++) saved.push(sel.getRangeAt(i).cloneRange());
      var back = restoreEditable(false);
      if (back === 'deferred' || M.editing !== s) return;
      try { s.el.focus({ preventScroll: true }); } catch (x) {}
      // focusing collapses the selection: put it back
      if (saved.length) {
        sel.removeAllRanges();
        for (var j = 0; j < saved.length; j++) sel.addRange(saved[j]);
      }
    };
    document.addEventListener('mousemove', w.move, true);
    document.addEventListener('mouseup', w.up, true);
    dragWatch = w;
  }

  // ---- pressing a block ----

  function taskBoxAt(block, x, y) {
    var boxes = block.querySelectorAll('li.task-list-item input[type=checkbox]');
    for (var i = 0; i < boxes.length; i++) {
      var r = boxes[i].getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (x >= r.left - BOX_MARGIN && x <= r.right + BOX_MARGIN && y >= r.top - BOX_MARGIN && y <= r.bottom + BOX_MARGIN) {
        return boxes[i].closest('li.task-list-item');
      }
    }
    return null;
  }

  function startGesture(block, e) {
    cancelGesture();
    suspendEditable();
    var g = { block: block, point: { x: e.clientX, y: e.clientY }, cancelled: false };
    function move(ev) {
      if (g.cancelled) return;
      if (ev.buttons & 1) {
        // a drag selection: native selection takes over
        if (Math.abs(ev.clientX - g.point.x) > DRAG || Math.abs(ev.clientY - g.point.y) > DRAG) g.cancelled = true;
      } else {
        g.cleanup();
      }
    }
    function up() {
      g.cleanup();
      if (g.cancelled) { restoreEditable(false); return; }
      finishGesture(g);
    }
    g.cleanup = function () {
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', up, true);
      if (M._openGesture === g) M._openGesture = null;
    };
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', up, true);
    M._openGesture = g;
  }

  function finishGesture(g) {
    var block = g.block;
    if (!block.isConnected || !M.active) return;
    if (M.editing) {
      if (M.activeBlock() === block) { M.pendingOpenEl = null; M.pendingPoint = null; }
      else { M.pendingOpenEl = block; M.pendingPoint = g.point; }
      restoreEditable(true);
      M.finishEditing(true);
      return;
    }
    if (M.committing) { M.pendingOpenEl = block; M.pendingPoint = g.point; return; }
    M.openBlock(block, g.point);
  }

  function onMouseDown(e) {
    if (!M.active || e.button !== 0) return;
    var t = e.target;
    if (closest(t, '.__md_le_menu, .__md_le_sub, .__md_le_shortcuts_win')) return;
    M.call('hideLeMenu');
    if (closest(t, '.__code_toolbar, .__md_tbl_ovl, .__md_le_toolbar, #__md_mermaid_vis, .__md_mermaid_vis')) return;
    restoreEditable(true);
    var s = M.editing;
    var anchor = M.currentAnchor();
    if (s && anchor && anchor.contains(t)) {
      if (s.kind !== 'source') armDragWatch(e, s);
      return;
    }
    var block = blockOf(t);
    if (block && onTaskBox(e, block)) return;
    if (!block) {
      if (!s || isFurniture(t)) return;
      M.pendingOpenEl = null;
      M.pendingPoint = null;
      e.preventDefault();
      commitAndStay();
      return;
    }
    startGesture(block, e);
  }

  // Page furniture (panels, bars, dialogs appended after the article) keeps its own
  // presses: focusing a find field must not commit or steal the focus.
  function isFurniture(t) {
    var f = window.__mdIsUiNode;
    for (var el = t && t.nodeType === 1 ? t : t && t.parentElement; el && el !== document.body; el = el.parentElement) {
      if (M.isPhantom(el) || el.classList.contains('md-live-surface')) return false;
      if (typeof f === 'function') { try { if (f(el)) return true; } catch (e) {} }
      else if (el.id && el.id.indexOf('__md_') === 0) return true;
    }
    return false;
  }

  // Commits the open session; the block it covered opens again afterwards.
  function commitAndStay() {
    var s = M.editing;
    if (!s) return;
    var start = s.start;
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null;
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) >= start) { target = blocks[i]; break; }
      if (!target) target = M.tailBlock();
      M.ensureEditing(target, null);
      if (M.editing && M.editing.blockEl === target) M.caretToEdge('end');
    });
  }

  // A task check box of a block: tested by coordinates, since a disabled box gets no
  // mouse events at all (only pointer events, handled below).
  function onTaskBox(e, block) {
    var s = M.editing;
    if (s && s.kind !== 'source' && s.el === block) return false;
    var li = taskBoxAt(block, e.clientX, e.clientY);
    if (!li) return false;
    e.preventDefault();
    e.stopPropagation();
    toggleTask(block, li);
    return true;
  }

  function onPointerDown(e) {
    if (!M.active || e.button !== 0 || !e.isPrimary) return;
    var t = e.target;
    if (!(t && t.tagName === 'INPUT' && t.type === 'checkbox' && t.disabled)) return;
    var block = blockOf(t);
    if (!block) return;
    M.call('hideLeMenu');
    restoreEditable(true);
    onTaskBox(e, block);
  }

  function toggleTask(block, li) {
    var line = M.lineOf(block);
    var index = Array.prototype.indexOf.call(block.querySelectorAll('li.task-list-item'), li);
    var run = function () {
      if (M.editing || M.committing || !M.active) return;
      var b = block;
      if (!b.isConnected) b = M.getBlocks().filter(function (x) { return M.lineOf(x) === line; })[0];
      if (!b) return;
      var item = b.querySelectorAll('li.task-list-item')[index];
      if (!item) return;
      if (M.has('toggleTaskItem')) M.call('toggleTaskItem', b, item);
    };
    if (M.editing) M.finishEditing(true, run);
    else if (!M.committing) run();
  }

  function onClick(e) {
    if (!M.active) return;
    var t = e.target;
    if (closest(t, '#__md_mermaid_vis, .__md_mermaid_vis, .md-live-surface, .__code_toolbar')) return;
    var s = M.editing;
    if (s && s.kind !== 'source' && s.el && s.el.contains(t) && t.tagName === 'INPUT' && t.type === 'checkbox') return;
    if (blockOf(t)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  function onSelection() {
    if (deferred) restoreEditable(false);
    M.call('onSelectionChange');
  }

  // ---- selections across blocks ----

  function selRange() {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount || sel.isCollapsed) return null;
    return sel.getRangeAt(0);
  }

  function hitBlocks(r) {
    var out = [];
    var blocks = M.getBlocks();
    for (var i = 0; i < blocks.length; i++) {
      var b = blocks[i];
      var inner = false;
      for (var p = b.parentElement; p; p = p.parentElement) if (p.hasAttribute('data-md-line')) { inner = true; break; }
      if (inner) continue;
      try { if (r.intersectsNode(b)) out.push(b); } catch (e) {}
    }
    return out;
  }

  function contentRange(b) {
    var r = document.createRange();
    r.selectNodeContents(b);
    return r;
  }
  function covers(r, b) {
    var c = contentRange(b);
    return r.compareBoundaryPoints(Range.START_TO_START, c) <= 0 && r.compareBoundaryPoints(Range.END_TO_END, c) >= 0;
  }
  // The part of r inside b.
  function clip(r, b) {
    var c = contentRange(b);
    if (r.compareBoundaryPoints(Range.START_TO_START, c) > 0) c.setStart(r.startContainer, r.startOffset);
    if (r.compareBoundaryPoints(Range.END_TO_END, c) < 0) c.setEnd(r.endContainer, r.endOffset);
    return c;
  }

  function wrapTag(b) {
    var t = b.tagName;
    return /^(P|H[1-6]|BLOCKQUOTE|UL|OL)$/.test(t) ? t : 'P';
  }

  function rangeSource(b) {
    var s = M.editing;
    if (s && s.kind !== 'source' && s.el === b) return { start: s.start, end: s.end, blanks: s.blanks, text: s.origText };
    return M.computeRange(b);
  }

  // Deletes a selection spanning blocks; false leaves the key to the browser.
  function crossBlockDelete() {
    if (M.committing) return false;
    var s = M.editing;
    var ae = document.activeElement;
    if (s && s.kind === 'source' && s.ta && ae === s.ta) return false;
    var r = selRange();
    if (!r) return false;
    var hit = hitBlocks(r);
    if (!hit.length) return false;
    if (s && s.kind !== 'source' && s.el && s.el.contains(r.startContainer) && s.el.contains(r.endContainer)) return false;
    var first = hit[0], last = hit[hit.length - 1];
    var snaps = [[first, first.innerHTML]];
    if (last !== first) snaps.push([last, last.innerHTML]);
    var firstR = rangeSource(first), lastR = rangeSource(last);
    var keptFirst = null, keptLast = null;
    // boundary surgery on the live page
    if (!covers(r, first) && !M.isComplexBlock(first)) {
      clip(r, first).deleteContents();
      keptFirst = first;
    }
    if (last !== first && !covers(r, last) && !M.isComplexBlock(last)) {
      clip(r, last).deleteContents();
      keptLast = last;
    }
    var hitSession = !!(s && s.kind !== 'source' && hit.indexOf(s.el) >= 0);
    if (hitSession) M.finishEditing(false);
    s = M.editing;
    function text(b) { return b ? M.trimBlankTail(M.serializeBlock(b)) : ''; }
    var a = text(keptFirst), z = text(keptLast);
    if (a.trim() === '') a = '';
    if (z.trim() === '') z = '';
    // leading blanks would make an indented code block of the kept tail
    z = z.replace(/^\s+/, '');
    var joined;
    if (a && z) {
      if (first.tagName === 'P' && last.tagName === 'P') joined = a + (/\s$/.test(a) ? '' : ' ') + z;
      else joined = a + '\n\n' + z;
    } else {
      joined = a || z;
    }
    var L = firstR.start, R = lastR.end;
    var lines = M.srcLines();
    var newLines = joined === '' ? [] : joined.split('\n');
    if (lastR.blanks > 0) newLines = newLines.concat(lines.slice(lastR.end - lastR.blanks, lastR.end));
    var oldLines = lines.slice(L - 1, R);
    var newSource = lines.slice(0, L - 1).concat(newLines, lines.slice(R)).join('\n');
    var delta = newLines.length - (R - L + 1);
    M._pushUndo(L, oldLines, newLines);
    try { window.getSelection().collapseToStart(); } catch (e) {}
    first.style.opacity = DIM;
    var ps = { kind: 'pseudo', el: first, start: L, end: R, oldHeight: 0 };
    function reopenAt() {
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null;
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) >= L) { target = blocks[i]; break; }
      M.ensureEditing(target || M.tailBlock(), null);
      if (M.editing && M.editing.blockEl === target) M.caretToEdge('start');
    }
    M._renderAndSwap(ps, newLines, newSource, function () {
      var cur = M.editing;
      if (cur && cur.start > R) { cur.start += delta; cur.end += delta; }
      if (!cur) reopenAt();
    }, function (err) {
      M.undoStack.pop();
      for (var i = 0; i < snaps.length; i++) snaps[i][0].innerHTML = snaps[i][1];
      first.style.opacity = '';
      M.toast(M.t('liveEdit.renderFailed') + ': ' + (err && err.message ? err.message : String(err)), false);
      if (!M.editing) {
        M.ensureEditing(first, null);
      }
    });
    return true;
  }
  M.crossBlockDelete = crossBlockDelete;

  // Markdown of a selection across blocks: exact source for whole or complex blocks,
  // the serialised covered part for the boundary blocks.
  function selectionMarkdown(r) {
    var hit = hitBlocks(r);
    var parts = [];
    for (var i = 0; i < hit.length; i++) {
      var b = hit[i], text;
      if (covers(r, b) || M.isComplexBlock(b)) {
        text = rangeSource(b).text;
      } else {
        var wrap = document.createElement(wrapTag(b));
        wrap.appendChild(clip(r, b).cloneContents());
        text = M.serializeBlock(wrap);
      }
      text = M.trimBlankTail(text);
      if (text.trim() !== '') parts.push(text);
    }
    return parts.join('\n\n');
  }
  M.selectionMarkdown = selectionMarkdown;

  function onCopy(e, cut) {
    if (!M.active) return;
    var s = M.editing;
    var ae = document.activeElement;
    if (ae && ae.tagName === 'TEXTAREA' && ae.closest('.md-live-surface')) return;
    var r = selRange();
    if (!r) return;
    var anchor = M.currentAnchor();
    if (s && anchor && anchor.contains(r.startContainer) && anchor.contains(r.endContainer)) return;
    var text = selectionMarkdown(r);
    if (!text) return;
    e.preventDefault();
    e.stopPropagation();
    try { e.clipboardData.setData('text/plain', text); } catch (x) {}
    if (cut) crossBlockDelete();
  }
  function onCopyEv(e) { onCopy(e, false); }
  function onCutEv(e) { onCopy(e, true); }

  // ---- keys ----

  function isFieldTarget(t) {
    return !!(t && t.nodeType === 1 && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable));
  }

  function onKeyDown(e) {
    if (!M.active || window.__mdMermaidVisOpen === true) return;
    var k = e.key;
    var lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
    var cmd = (e.ctrlKey || e.metaKey) && !e.altKey;
    var noMods = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    var composing = e.isComposing || e.keyCode === 229;
    // Between two blocks (a commit renders, the next block is not open yet) typed
    // characters are kept and put into the block that opens.
    if (M.committing && !M.editing && !composing && !e.ctrlKey && !e.metaKey && !e.altKey &&
        typeof k === 'string' && k.length === 1 && !isFieldTarget(e.target)) {
      e.preventDefault();
      e.stopPropagation();
      M.typeAhead = (M.typeAhead || '') + k;
      return;
    }
    if (cmd && !e.shiftKey && lower === 's') {
      e.preventDefault();
      e.stopPropagation();
      M.call('saveAll');
      return;
    }
    if ((k === 'Delete' || k === 'Backspace') && noMods && !composing) {
      if (M.tblTools && M.tblTools.sel) {
        e.preventDefault();
        e.stopPropagation();
        M.call('tblDeleteSelected');
        return;
      }
      if (crossBlockDelete()) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    var dir = null;
    if (cmd && lower === 'z') dir = e.shiftKey ? 'redo' : 'undo';
    else if (cmd && !e.shiftKey && lower === 'y') dir = 'redo';
    if (!dir) return;
    var s = M.editing;
    if (s && s.kind === 'source') return;
    e.preventDefault();
    e.stopPropagation();
    if (s) {
      var done = dir === 'undo' ? M.sessionUndo(s) : M.sessionRedo(s);
      var stack = dir === 'undo' ? M.undoStack : M.redoStack;
      if (!done && stack.length && !M.committing) M.undoAcrossBlocks(dir);
      return;
    }
    M.revertCommit(dir);
  }

  var HANDLERS = [['pointerdown', onPointerDown], ['mousedown', onMouseDown], ['click', onClick], ['keydown', onKeyDown], ['copy', onCopyEv], ['cut', onCutEv]];

  M.attachListeners = function () {
    if (M.listenersAttached) return;
    for (var i = 0; i < HANDLERS.length; i++) document.addEventListener(HANDLERS[i][0], HANDLERS[i][1], true);
    document.addEventListener('selectionchange', onSelection);
    M.listenersAttached = true;
  };

  M.detachListeners = function () {
    for (var i = 0; i < HANDLERS.length; i++) document.removeEventListener(HANDLERS[i][0], HANDLERS[i][1], true);
    document.removeEventListener('selectionchange', onSelection);
    M.listenersAttached = false;
    cancelGesture();
    stopDragWatch();
    restoreEditable(true);
    suspended = null;
    deferred = false;
  };
})();
