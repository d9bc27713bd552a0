/* live-edit/mode.js */
// Entering and leaving live editing, the tail and gap blocks, and opening a block
// (through the block activation files when present, else a plain surface of our own).
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var SIMPLE = { P: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, UL: 1, OL: 1, BLOCKQUOTE: 1, PRE: 1, TABLE: 1 };
  var entering = false;
  var leaving = false;

  function readJson(r) {
    return r.text().then(function (body) {
      var j = null;
      try { j = JSON.parse(body); } catch (e) { j = null; }
      return { status: r.status, ok: r.ok, json: j };
    });
  }
  M.readJson = readJson;
  M.getJson = function (url) {
    return window.fetch(url + (url.indexOf('?') < 0 ? '?' : '&') + 't=' + Date.now(), { cache: 'no-store' }).then(readJson);
  };
  M.postJson = function (url, body, extra) {
    var init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
    if (extra) for (var k in extra) if (Object.prototype.hasOwnProperty.call(extra, k)) init[k] = extra[k];
    return window.fetch(url, init).then(readJson);
  };

  M.shortcutText = function () {
    var f = window.__mdShortcutStr;
    if (typeof f === 'function') {
      try { var s = f('live'); if (s) return String(s); } catch (e) {}
    }
    return 'F2';
  };

  function setBadges(on) {
    var names = ['__mdTblViewBadgesEnabled', '__mdMediaViewBadgesEnabled'];
    for (var i = 0; i < names.length; i++) {
      var f = window[names[i]];
      if (typeof f === 'function') { try { f(on); } catch (e) {} }
    }
  }

  // ---- tail and gap blocks ----

  function insertionEnd() {
    var fn = document.querySelector('.md-footnotes');
    if (fn && fn.parentNode === document.body) return fn;
    var kids = document.body.children;
    // before the page furniture that follows the article
    var blocks = M.getBlocks();
    var last = null;
    for (var i = blocks.length - 1; i >= 0; i--) {
      if (blocks[i].parentNode === document.body) { last = blocks[i]; break; }
    }
    if (last) return last.nextSibling;
    for (var j = 0; j < kids.length; j++) {
      var k = kids[j];
      if (k.tagName === 'SCRIPT' || (typeof window.__mdIsUiNode === 'function' && window.__mdIsUiNode(k))) return k;
    }
    return null;
  }
  M.insertionEnd = insertionEnd;

  M.ensureTail = function () {
    var s = M.editing;
    var tail = M.tailBlock();
    if (!tail) {
      tail = document.createElement('p');
      tail.className = 'md-live-tail';
    }
    if (!(s && s.el === tail)) {
      var at = insertionEnd();
      if (tail.nextSibling !== at || tail.parentNode !== document.body) document.body.insertBefore(tail, at);
    }
    tail.setAttribute('data-md-line', String(M.contentLineCount() + 1));
    return tail;
  };

  M.rebuildGaps = function () {
    var s = M.editing;
    var old = document.querySelectorAll('p.md-live-gap');
    for (var i = 0; i < old.length; i++) {
      if (s && s.el === old[i]) continue;
      old[i].parentNode.removeChild(old[i]);
    }
    var tables = document.querySelectorAll('table[data-md-line]');
    for (var j = 0; j < tables.length; j++) {
      if (M.isNestedLine(tables[j])) continue;
      var next = tables[j].nextElementSibling;
      if (!next || next.tagName !== 'TABLE' || isNaN(M.lineOf(next))) continue;
      var gap = document.createElement('p');
      gap.className = 'md-live-gap';
      gap.setAttribute('data-md-line', String(M.lineOf(next)));
      gap.setAttribute('title', M.t('liveEdit.gapInsert'));
      tables[j].parentNode.insertBefore(gap, next);
    }
  };

  M.rebuildPhantoms = function () {
    if (!M.active) return;
    M.ensureTail();
    M.rebuildGaps();
  };

  function removePhantoms() {
    var s = M.editing;
    var list = document.querySelectorAll('p.md-live-tail, p.md-live-gap');
    for (var i = 0; i < list.length; i++) {
      if (s && s.el === list[i]) continue; // the commit deals with a phantom under editing
      list[i].parentNode.removeChild(list[i]);
    }
  }

  // ---- opening a block ----

  function isComplex(el) {
    if (M.has('isComplexBlock')) return !!M.call('isComplexBlock', el);
    var tag = el.tagName;
    if (tag === 'DIV') {
      var st = el.getAttribute('style') || '';
      if (/(^|;)\s*(background-)?color\s*:/i.test(st) &&
          !el.querySelector('div, p, table, pre, ul, ol, blockquote, h1, h2, h3, h4, h5, h6, img, x-equation, x-wikilink, .mermaid, sup')) return false;
      return true;
    }
    if (!SIMPLE[tag]) return true;
    if (tag === 'BLOCKQUOTE' && el.className) return true;
    if (el.classList.contains('mermaid')) return true;
    return !!el.querySelector('x-equation, x-wikilink, .mermaid, sup');
  }

  function caretAt(el, atEnd) {
    try {
      var r = document.createRange();
      r.selectNodeContents(el);
      r.collapse(!atEnd);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    } catch (e) {}
  }
  M.caretAtEdgeBasic = caretAt;

  function baseSession(block, kind) {
    var r;
    var line = M.lineOf(block);
    var s = { kind: kind, el: null, blockEl: block, oldHeight: block.getBoundingClientRect().height };
    if (block.classList.contains('md-live-tail')) {
      var n = M.contentLineCount();
      r = { start: n + 1, end: n, blanks: 0, text: '' };
      s.isTail = true;
    } else if (block.classList.contains('md-live-gap')) {
      r = { start: line, end: line - 1, blanks: 0, text: '' };
      s.isGap = true;
    } else {
      r = M.computeRange(block);
    }
    s.start = r.start; s.end = r.end; s.blanks = r.blanks; s.origText = r.text;
    return s;
  }

  // A plain rich-text or source surface, used when the block activation files are absent.
  function openBasic(block, point) {
    if (M.editing || M.committing || !block || !block.isConnected) return false;
    var fb = window.__mdFindBar;
    if (fb && typeof fb.clearForEdit === 'function') { try { fb.clearForEdit(); } catch (e) {} }
    var phantom = M.isPhantom(block);
    if (!phantom && isComplex(block)) {
      var s = baseSession(block, 'source');
      var surface = document.createElement('div');
      surface.className = 'md-live-surface';
      var ta = document.createElement('textarea');
      ta.className = 'md-live-input';
      ta.setAttribute('spellcheck', 'false');
      ta.setAttribute('data-md-live', '1');
      ta.value = s.origText;
      ta.style.width = '100%';
      ta.style.boxSizing = 'border-box';
      ta.style.font = 'inherit';
      ta.style.resize = 'none';
      surface.appendChild(ta);
      block.parentNode.replaceChild(surface, block);
      s.surface = surface;
      s.ta = ta;
      var size = function () { ta.style.height = 'auto'; ta.style.height = ta.scrollHeight + 'px'; };
      var onInput = function () { size(); M.call('scheduleAutoSave'); };
      s._bind = function () { ta.addEventListener('input', onInput); };
      s._unbind = function () { ta.removeEventListener('input', onInput); };
      s._bind();
      M.editing = s;
      size();
      try { ta.focus({ preventScroll: true }); } catch (e) { ta.focus(); }
      ta.setSelectionRange(0, 0);
      return true;
    }
    var w = baseSession(block, 'wysiwyg');
    w.el = block;
    w.origHtml = block.innerHTML;
    w.origTag = block.tagName;
    w.touched = false;
    w.ime = false;
    var onIn = function () {
      if (M.editing !== w) return;
      w.touched = true;
      M.call('pushUndoStepSoon', w);
      M.call('scheduleAutoSave');
    };
    w._bind = function () { block.addEventListener('input', onIn); };
    w._unbind = function () { block.removeEventListener('input', onIn); };
    block.contentEditable = 'true';
    block.classList.add('md-live-wysiwyg');
    var boxes = block.querySelectorAll('li.task-list-item > input[type=checkbox]');
    for (var i = 0; i < boxes.length; i++) boxes[i].disabled = false;
    w._bind();
    M.editing = w;
    try { block.focus({ preventScroll: true }); } catch (e) { block.focus(); }
    caretAt(block, point === 'end');
    M.call('initUndoSteps', w);
    return true;
  }

  M.openPlain = openBasic;

  // Opens a block through the activation file when present, else through the plain surface.
  M.openSession = function (block, point) {
    if (!block || !block.isConnected) return false;
    if (M.has('openBlock')) { M.call('openBlock', block, point); return !!M.editing; }
    return openBasic(block, point);
  };

  // Keeps one session open: the given block, else the tail block, else the first block.
  M.ensureOpen = function (el, point) {
    if (M.has('ensureEditing')) return !!M.call('ensureEditing', el, point);
    if (M.editing) return true;
    if (M.committing || !M.active) return false;
    var tries = [el, M.tailBlock(), M.firstBlock()];
    for (var i = 0; i < tries.length; i++) {
      if (tries[i] && tries[i].isConnected && M.openSession(tries[i], point)) return true;
    }
    return !!M.editing;
  };

  // Puts the caret at the start or end of the open session.
  M.caretToEdge = function (which) {
    var s = M.editing;
    if (!s) return;
    if (s.kind === 'source' && s.ta) {
      var off = which === 'end' ? s.ta.value.length : 0;
      s.ta.setSelectionRange(off, off);
      return;
    }
    if (M.has('placeCaretAtEdge')) M.call('placeCaretAtEdge', s.el, which);
    else caretAt(s.el, which === 'end');
  };

  // ---- entering and leaving ----

  M.enterMode = function () {
    if (M.active || entering || leaving || window.__quorelEditModeActive === true) return Promise.resolve(false);
    entering = true;
    var content = M.getJson('/_edit/content');
    var config = M.getJson('/_edit/config').then(function (a) { return a.json; }, function () { return null; });
    return Promise.all([content, config]).then(function (res) {
      entering = false;
      var c = res[0];
      if (!c.ok || !c.json || typeof c.json.content !== 'string') throw new Error('HTTP ' + c.status);
      if (M.active || window.__quorelEditModeActive === true) return false;
      var cfg = res[1];
      M.customSnippets = cfg && cfg.snippets && typeof cfg.snippets === 'object' ? cfg.snippets : {};
      M.source = c.json.content;
      M.lastSavedContent = c.json.content;
      M.baseHash = typeof c.json.hash === 'string' ? c.json.hash : null;
      M.active = true;
      M.externalChanged = false;
      M.undoStack = [];
      M.redoStack = [];
      M.dirty = false;
      clearTimeout(M.autoSaveTimer);
      M.autoSaveTimer = null;
      M.savedInProgress = false;
      window.__quorelLiveEditActive = true;
      document.documentElement.classList.add('md-live-edit');
      try { document.execCommand('styleWithCSS', false, false); } catch (e) {}
      if (!M.listenersAttached) M.call('attachListeners');
      M.rebuildPhantoms();
      M.openSession(M.firstBlock(), null);
      M.caretToEdge('start');
      M.toast(M.t('liveEdit.enter', { key: M.shortcutText() }), true);
      if (!M.call('leToolbarHidden')) M.call('leToolbarShow');
      setBadges(false);
      return true;
    }).catch(function (e) {
      entering = false;
      M.log('[live-edit] load content failed', e);
      return false;
    });
  };

  function finishLeaving() {
    M.active = false;
    window.__quorelLiveEditActive = false;
    document.documentElement.classList.remove('md-live-edit');
    if (M.listenersAttached) M.call('detachListeners');
    removePhantoms();
    M.call('hideLeMenu');
    M.call('hideLeShortcutsWin');
    M.call('leToolbarHide');
    setBadges(true);
    // the watcher's echo of the exit save must not reload the page under the toast
    window.__mdSuppressReloadUntil = Date.now() + 3000;
    M.toast(M.t('liveEdit.exit', { key: M.shortcutText() }), true, true);
  }

  // Leaves once what the user typed is on disk: the open session is committed and the
  // save flushed first; a failed commit or save keeps the mode on with the text.
  M.exitMode = function () {
    if (!M.active || leaving) return Promise.resolve(false);
    leaving = true;
    // where the user was, to be put back there when the exit save fails
    var was = M.editing && !M.editing.isTail && !M.editing.isGap ? M.editing : null;
    var back = was ? { line: was.start, caret: was.kind === 'source' ? null : M.caretTextOffset(was.el) } : null;
    function reopenWhereItWas() {
      if (M.editing) return;
      if (back) {
        var blocks = M.getBlocks();
        for (var i = 0; i < blocks.length; i++) {
          if (M.lineOf(blocks[i]) !== back.line) continue;
          if (M.openSession(blocks[i], null)) {
            if (back.caret !== null && M.editing && M.editing.el) M.call('setCaretTextOffset', M.editing.el, back.caret);
            return;
          }
          break;
        }
      }
      M.ensureOpen(null, null);
    }
    return new Promise(function (resolve) {
      function afterCommit() {
        if (M.editing) {
          // the commit failed and reopened the session: save its text, stay on
          Promise.resolve(M.call('flushSave', true)).then(function () { leaving = false; resolve(false); });
          return;
        }
        Promise.resolve(M.has('flushSave') ? M.call('flushSave', true) : true).then(function (ok) {
          leaving = false;
          if (ok === false) {
            reopenWhereItWas();
            resolve(false);
            return;
          }
          finishLeaving();
          resolve(true);
        });
      }
      M.pendingOpenEl = null;
      M.pendingPoint = null;
      // a commit in flight is waited for, so that its text is in the exit save
      (function start() {
        if (M.committing) { setTimeout(start, 50); return; }
        if (M.editing && M.has('finishEditing')) M.call('finishEditing', true, afterCommit);
        else afterCommit();
      })();
    });
  };

  M.isLeaving = function () { return leaving; };
  M.toggleMode = function () { return M.active ? M.exitMode() : M.enterMode(); };

  window.__quorelLiveEditActive = false;
  window.__quorelEnterLiveEdit = function () {
    if (M.active || window.__quorelEditModeActive === true) return;
    M.enterMode();
  };
  window.__quorelExitLiveEdit = function () { if (M.active) M.exitMode(); };
})();
