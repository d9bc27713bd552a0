/* live-edit/save.js */
// Continuous saving: a second after each change, with the open session's text, without
// touching it. Own writes are told apart from outside changes; after an outside change
// automatic saves wait until a confirmed manual save.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var SELF_MAX = 20, SELF_AGE = 30000, SUPPRESS_MS = 3000;
  var KEEPALIVE_MAX = 65000; // the browser caps keepalive bodies at 64 KiB
  var chain = Promise.resolve();

  function sessionText(s) {
    if (s.kind === 'source') return s.ta ? s.ta.value : s.origText;
    return M.trimBlankTail(M.serializeBlock(s.el));
  }

  // The source with the open session's current text in its range; the DOM is not touched.
  M.saveContent = function () {
    var s = M.editing;
    if (!s) return M.source;
    if (s.kind !== 'source' && !s.touched) return M.source;
    if (s.kind === 'source' && s.ta && M.equivalent(s.ta.value, s.origText, false)) return M.source;
    var text = sessionText(s);
    if (s.kind !== 'source') {
      if (M.sessionUnchanged(s, text)) return M.source;
      text = M.sessionCommitText(s, text);
    }
    var lines = M.srcLines();
    var put = M.commitLines(s, text);
    return lines.slice(0, s.start - 1).concat(put, lines.slice(Math.max(s.end, s.start - 1))).join('\n');
  };

  M.scheduleAutoSave = function () {
    M.dirty = true;
    M.saveGen++;
    clearTimeout(M.autoSaveTimer);
    M.autoSaveTimer = setTimeout(autoSave, M.AUTOSAVE_DELAY);
  };

  function autoSave() {
    M.autoSaveTimer = null;
    if (!M.dirty || M.externalChanged) return;
    if (M.committing) { M.scheduleAutoSave(); return; }
    var content = M.saveContent();
    // a change undone before the timer (typed and deleted) writes nothing
    if (content === M.lastSavedContent) { M.dirty = false; return; }
    if (M.editing) M.savedInProgress = true;
    M.doSave(content, false);
  }

  function saveError(a) {
    if (a.json && typeof a.json.detail === 'string' && a.json.detail) return a.json.detail;
    if (a.status === 409) return M.t('editMode.conflictTitle');
    return (a.json && a.json.error) || ('HTTP ' + a.status);
  }

  // The file changed under unsaved text: the user picks the version the file keeps.
  // Resolves true when the file holds the chosen version. A second ask while the question
  // is open (a refused save and the watcher's event both find the change) shows the newer
  // file and shares the one answer, which acts once.
  var asking = null;
  function askConflict(file, hash, loud) {
    M.externalChanged = true;
    var ask = window.__mdEditConflict;
    var mine = M.saveContent();
    var answer = typeof ask === 'function' ? ask(mine, file)
      : asking ? null : Promise.resolve((function () { try { return window.confirm(M.t('liveEdit.confirmOverwrite')); } catch (e) { return false; } })() ? 'mine' : 'file');
    if (asking) {
      asking.file = file;
      if (typeof hash === 'string') asking.hash = hash;
      return asking.done;
    }
    var q = asking = { file: file, hash: hash, done: null };
    q.done = answer.then(function (which) {
      if (asking === q) asking = null;
      if (typeof q.hash === 'string') M.baseHash = q.hash;
      if (which === 'file') return M.takeFileText(q.file);
      M.externalChanged = false;
      return M.doSave(M.saveContent(), loud);
    });
    return q.done;
  }
  M.askConflict = askConflict;

  // The page shows the file's text, written by another program; nothing is saved.
  M.takeFileText = function (text) {
    M.externalChanged = false;
    clearTimeout(M.autoSaveTimer);
    M.autoSaveTimer = null;
    M.dirty = false;
    M.lastSavedContent = text;
    return new Promise(function (resolve) {
      M.replaceDocument(text, function (ok) {
        M.dirty = false;
        clearTimeout(M.autoSaveTimer);
        M.autoSaveTimer = null;
        resolve(ok);
      });
    });
  };

  // Resolves true once the content is on disk. Writes go one after the other; each names
  // the version it replaces, and the server refuses it when another program wrote since.
  M.doSave = function (content, loud) {
    var gen = M.saveGen;
    M.selfWrites.push({ content: content, time: Date.now() });
    while (M.selfWrites.length > SELF_MAX) M.selfWrites.shift();
    var run = function () {
      window.__mdSuppressReloadUntil = Date.now() + SUPPRESS_MS;
      var body = { content: content };
      if (M.baseHash) body.base_hash = M.baseHash;
      return M.postJson('/_edit/save', body).then(function (a) {
        if (a.status === 409 && a.json && a.json.conflict === true && typeof a.json.current === 'string') {
          return { conflict: a.json };
        }
        if (!a.json || a.json.ok !== true) throw new Error(saveError(a));
        if (typeof a.json.hash === 'string') M.baseHash = a.json.hash;
        M.externalChanged = false;
        M.lastSavedContent = content;
        if (gen === M.saveGen) M.dirty = false;
        var base = window.__mdSetNormalBaseline;
        if (typeof base === 'function') { try { base(content); } catch (e) {} }
        if (loud) M.toast(M.t('liveEdit.saved'), true);
        return true;
      }).catch(function (e) {
        // the text stays in the page and the change stays unsaved, so the next flush retries
        M.dirty = true;
        M.toast(M.t('editMode.saveFailed') + ': ' + (e && e.message ? e.message : String(e)), false);
        return false;
      });
    };
    var p = chain.then(run, run);
    chain = p;
    // the question is asked outside the chain, so that the save it leads to can queue
    return p.then(function (r) {
      if (r && r.conflict) return askConflict(r.conflict.current, r.conflict.hash, loud);
      return r;
    });
  };

  M.saveAll = function () {
    clearTimeout(M.autoSaveTimer);
    M.autoSaveTimer = null;
    return new Promise(function (resolve) {
      var go = function () { M.doSave(M.source, true).then(resolve); };
      if (M.editing) M.finishEditing(true, function () {
        if (M.editing) { M.doSave(M.saveContent(), true).then(resolve); return; }
        go();
      });
      else go();
    });
  };

  // At leaving the mode (forExit) and when the page is hidden. For the exit, a pending
  // outside change does not skip the save: the user is asked, as for a manual save.
  M.flushSave = function (forExit) {
    clearTimeout(M.autoSaveTimer);
    M.autoSaveTimer = null;
    var pending = M.dirty || (M.editing && M.saveContent() !== M.source);
    if (!pending) return Promise.resolve(true);
    if (M.externalChanged && !forExit) return Promise.resolve(false);
    var content = M.saveContent();
    if (content === M.lastSavedContent) { M.dirty = false; return Promise.resolve(true); }
    return M.doSave(content, false);
  };

  function isSelfEcho(text) {
    var now = Date.now();
    M.selfWrites = M.selfWrites.filter(function (w) { return now - w.time < SELF_AGE; });
    if (text === M.source) return true;
    for (var i = 0; i < M.selfWrites.length; i++) if (M.selfWrites[i].content === text) return true;
    return false;
  }

  // Another program wrote the file: with unsaved text here the user is asked at once;
  // without, the page follows the file.
  window.__mdLiveEditExternalChange = function () {
    if (!M.active) return;
    M.getJson('/_edit/content').then(function (a) {
      if (!a.json || typeof a.json.content !== 'string') return;
      if (isSelfEcho(a.json.content)) return;
      var hash = typeof a.json.hash === 'string' ? a.json.hash : null;
      var unsaved = M.dirty || M.committing || M.saveContent() !== M.lastSavedContent;
      if (unsaved) { askConflict(a.json.content, hash, false); return; }
      if (hash) M.baseHash = hash;
      M.takeFileText(a.json.content);
    }).catch(function () {});
  };

  // Unsaved text that the file may not take is not closed away without a question.
  window.addEventListener('beforeunload', function (e) {
    if (!M.active || !(M.externalChanged || (window.__mdEditConflictOpen && window.__mdEditConflictOpen()))) return;
    if (M.saveContent() === M.lastSavedContent) return;
    e.preventDefault();
    e.returnValue = '';
  });

  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState !== 'hidden' || !M.active || !M.dirty) return;
    if (M.editing) M.finishEditing(true, function () { M.flushSave(false); });
    else M.flushSave(false);
  });

  // Last chance on closing: a keepalive post through the page's fetch, which carries the
  // token header (a beacon could not); a body too large for keepalive goes as a plain post.
  window.addEventListener('pagehide', function () {
    if (!M.active || M.externalChanged) return;
    if (!M.dirty && !M.editing) return;
    var content = M.saveContent();
    if (content === M.lastSavedContent) return;
    // refused by the server when another program wrote the file meanwhile
    var body = JSON.stringify(M.baseHash ? { content: content, base_hash: M.baseHash } : { content: content });
    var keep = new Blob([body]).size < KEEPALIVE_MAX;
    try {
      var p = window.fetch('/_edit/save', {
        method: 'POST', keepalive: keep, headers: { 'content-type': 'application/json' }, body: body
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  });
})();
