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
    if (s.kind === 'source' && s.ta && s.ta.value === s.origText) return M.source;
    var lines = M.srcLines();
    var put = M.commitLines(s, sessionText(s));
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
    if (M.editing) M.savedInProgress = true;
    M.doSave(M.saveContent(), false);
  }

  // Resolves true once the content is on disk. Writes go one after the other.
  M.doSave = function (content, loud) {
    if (M.externalChanged) {
      var yes = false;
      try { yes = window.confirm(M.t('liveEdit.confirmOverwrite')); } catch (e) { yes = false; }
      if (!yes) return Promise.resolve(false);
    }
    var gen = M.saveGen;
    M.selfWrites.push({ content: content, time: Date.now() });
    while (M.selfWrites.length > SELF_MAX) M.selfWrites.shift();
    var run = function () {
      window.__mdSuppressReloadUntil = Date.now() + SUPPRESS_MS;
      return M.postJson('/_edit/save', { content: content }).then(function (a) {
        if (!a.json || a.json.ok !== true) throw new Error((a.json && a.json.error) || ('HTTP ' + a.status));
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
    return p;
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
    return M.doSave(M.saveContent(), false);
  };

  function isSelfEcho(text) {
    var now = Date.now();
    M.selfWrites = M.selfWrites.filter(function (w) { return now - w.time < SELF_AGE; });
    if (text === M.source) return true;
    for (var i = 0; i < M.selfWrites.length; i++) if (M.selfWrites[i].content === text) return true;
    return false;
  }

  window.__mdLiveEditExternalChange = function () {
    if (!M.active) return;
    M.getJson('/_edit/content').then(function (a) {
      if (!a.json || typeof a.json.content !== 'string') return;
      if (isSelfEcho(a.json.content)) return;
      M.externalChanged = true;
    }).catch(function () {});
  };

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
    var body = JSON.stringify({ content: content });
    var keep = new Blob([body]).size < KEEPALIVE_MAX;
    try {
      var p = window.fetch('/_edit/save', {
        method: 'POST', keepalive: keep, headers: { 'content-type': 'application/json' }, body: body
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  });
})();
