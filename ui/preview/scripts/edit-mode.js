
<script>
/* edit-mode.js: source edit mode and pane synchronisation */
(function () {
  'use strict';
  if (window.top !== window) return;

  var EDITOR_VERSION = '2026-08-25-req104-shortcuts-align';
  var EDITOR_URL = '/_editorjs/editor.js?v=' + EDITOR_VERSION;
  var AUTOSAVE_DELAY = 1000;
  var SELF_MAX = 20;
  var SELF_AGE = 30000;
  var SUPPRESS_MS = 3000;
  var EXIT_RELOAD_DELAY = 400;
  var EXIT_RELOAD_MAX = 3000;
  var LIVE_SWITCH_DELAY = 300;
  var LIVE_PREVIEW_DELAY = 300;
  var SWAP_TIMEOUT = 8000;
  var MIN_PANE = 200;
  var FRAME_SRC = '/?edit-preview=1';
  var FLOATING = ['__md_find_bar', '__md_titlebar', '__md_settings_modal', '__md_fav_toast', '__md_notify_container', '__md_zoom_ind'];
  // The maker's help sites; the page globals __mdHelpSiteZh and __mdHelpSiteEn replace them.
  var HELP_SITES = { zh: 'https://quorel.cn', en: 'https://quorel.app' };

  var STYLE = [
    'html.md-edit-mode, html.md-edit-mode body { overflow: hidden !important; }',
    'html.md-edit-mode body { display: flex !important; flex-direction: row; margin: var(--md-titlebar-h, 0px) 0 0 0 !important; padding: 0 !important; max-width: none !important; height: calc(100vh - var(--md-titlebar-h, 0px)) !important; box-sizing: border-box; }',
    'html.md-edit-mode.md-edit-swapped body { flex-direction: row-reverse; }',
    '#md-edit-left { width: 50%; min-width: 200px; flex: 0 0 auto; height: 100%; position: relative; overflow: hidden; border-right: 1px solid var(--md-border, rgba(127,127,127,.3)); box-sizing: border-box; background: var(--md-bg, inherit); }',
    'html.md-edit-swapped #md-edit-left { border-right: 0; border-left: 1px solid var(--md-border, rgba(127,127,127,.3)); }',
    '#md-edit-splitter { width: 4px; flex: 0 0 4px; height: 100%; cursor: col-resize; background: transparent; }',
    '#md-edit-splitter:hover { background: var(--md-border, rgba(127,127,127,.3)); }',
    '#md-edit-right { flex: 1 1 auto; min-width: 0; height: 100%; position: relative; overflow: hidden; }',
    '#md-edit-right iframe { width: 100%; height: 100%; border: 0; display: block; }',
    '#md-edit-left .md-editor, #md-edit-left .md-editor-area { position: relative; width: 100%; height: 100%; }',
    '#md-edit-left .md-editor-area { display: flex; flex-direction: row; }',
    '#md-edit-left .md-editor-lines { flex: 0 0 32px; width: 32px; overflow: hidden; box-sizing: border-box; padding: 40px 4px 100vh 0; text-align: right; font-family: var(--md-font, sans-serif); font-size: calc(var(--md-fs, 16px) * 0.75); line-height: calc(var(--md-fs, 16px) * 1.6); opacity: 0.3; color: var(--md-text, inherit); user-select: none; }',
    '#md-edit-left .md-editor-lines > div { min-height: calc(var(--md-fs, 16px) * 1.6); }',
    '#md-edit-left .md-editor-textarea { flex: 1 1 auto; min-width: 0; height: 100%; margin: 0; border: 0; outline: none; resize: none; box-sizing: border-box; padding: 40px 8px 8px 8px; tab-size: 4; -moz-tab-size: 4; font-family: var(--md-font, sans-serif); font-size: var(--md-fs, 16px); line-height: 1.6; background: transparent; color: var(--md-text, inherit); white-space: pre-wrap; overflow-wrap: break-word; }',
    '#md-edit-left .md-editor-findlayer { line-height: 1.6; font-size: var(--md-fs, 16px); }',
    '#md-edit-left .md-editor-findhit { background: rgba(255, 159, 10, .5); border-radius: 2px; }',
    '#__md_edit_help_win { position: fixed; z-index: 1000003; box-sizing: border-box; width: 330px; max-width: 90vw; background: var(--dialog-bg, var(--md-bg, #fff)); color: var(--dialog-text, var(--md-text, #222)); border: 1px solid var(--dialog-border, rgba(127,127,127,.3)); border-radius: 8px; box-shadow: 0 8px 24px rgba(0,0,0,.2); font-size: 13px; }',
    '#__md_edit_help_win .md-edit-help-head { display: flex; align-items: center; justify-content: space-between; padding: 8px 12px; cursor: move; font-weight: 600; user-select: none; }',
    '#__md_edit_help_win .md-edit-help-close { border: 0; background: transparent; color: inherit; cursor: pointer; font-size: 16px; }',
    '#__md_edit_help_win .md-edit-help-row { display: flex; justify-content: space-between; padding: 3px 12px; }',
    '#__md_edit_help_win .md-edit-help-key { opacity: .7; font-family: var(--md-code-font, monospace); }',
    '#__md_edit_help_win .md-edit-help-foot { padding: 8px 12px; text-align: right; }',
    '#__md_edit_help_win .md-edit-help-foot a { color: var(--md-link, #3b82f6); cursor: pointer; }',
    '#__md_f3_menu { position: fixed; z-index: 1000002; min-width: 200px; padding: 4px 0; background: var(--dialog-bg, var(--md-bg, #fff)); color: var(--dialog-text, var(--md-text, #222)); border: 1px solid var(--dialog-border, rgba(127,127,127,.3)); border-radius: 6px; box-shadow: 0 6px 18px rgba(0,0,0,.2); font-size: 13px; user-select: none; }',
    '#__md_f3_menu .md-f3-item { display: flex; justify-content: space-between; gap: 16px; padding: 5px 12px; cursor: pointer; }',
    '#__md_f3_menu .md-f3-item:hover { background: var(--md-menu-hover, rgba(127,127,127,.15)); }',
    '#__md_f3_menu .md-f3-key { opacity: .6; }',
    '#__md_f3_menu .md-f3-sep { height: 1px; margin: 4px 0; background: var(--dialog-border, rgba(127,127,127,.3)); }'
  ].join('\n');

  // Mode state.
  var active = false;
  var entering = false;
  // the file changed while the editor was loading: an entry that does not happen reloads
  var changedWhileEntering = false;
  var entryToken = 0;
  var editor = null;
  var previewFrame = null;
  var hiddenKids = [];
  var entryLine = 1;
  var pendingLine = 0;
  var dirty = false;
  var saveGen = 0;
  var lastSaved = null;
  var selfWrites = [];
  var externalChange = false;
  var loadFailed = false;
  var baseHash = null;
  var sessionSaved = false;
  var exitReloadPending = false;
  var paneRatio = null;
  var autosaveTimer = null;
  var leftPane = null, splitter = null, rightPane = null;
  var helpWin = null, helpPos = null, ctxMenu = null;
  var dragState = null, dragListeners = [];
  var resizeTimer = null;
  var readingScroll = 0;

  // Sync and refresh state.
  var lineMap = [];
  var editorGuardUntil = 0;
  var previewGuardUntil = 0;
  var diffBaseline = null;
  var refreshInFlight = false;
  var refreshQueued = false;
  var refreshGen = 0;
  var lpTimer = null;
  var lpLast = 0;
  var normalBaseline = null;
  var normalInFlight = false;
  var normalQueued = false;
  var selDoc = null, selTimer = null, selApplied = null;
  var editorScrollRaf = 0;
  var previewScrollTimer = null;
  var schemeEcho = false;

  function fn(name, w) {
    w = w || window;
    try { return typeof w[name] === 'function' ? w[name] : null; } catch (e) { return null; }
  }
  function t(key) {
    var f = fn('__t');
    if (f) { try { var v = f(key); if (typeof v === 'string') return v; } catch (e) {} }
    return key;
  }
  function toast(msg, ok) {
    var f = fn('__mdShowToast');
    if (f) { try { f(msg, ok); } catch (e) {} }
  }
  function logError(e) { try { window.console.error(e); } catch (x) {} }
  function liveEditOn() { return !!window.__quorelLiveEditActive; }
  function lf(text) { return String(text).replace(/\r\n/g, '\n'); }
  function countLines(text) { return String(text).split('\n').length; }

  function matchShortcut(e, action) {
    var f = fn('__mdMatchShortcut');
    if (f) { try { return !!f(e, action); } catch (x) { return false; } }
    var want = action === 'dual' ? 'F3' : action === 'live' ? 'F2' : 'F4';
    return e.key === want && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
  }
  function shortcutStr(action) {
    var f = fn('__mdShortcutStr');
    if (f) { try { var s = f(action); if (s) return String(s); } catch (x) {} }
    return action === 'dual' ? 'F3' : action === 'live' ? 'F2' : 'F4';
  }
  function keyLabel(text) {
    if (window.__mdIsWindows !== false) return text;
    return text.replace(/Ctrl\+Shift\+/g, '\u21e7\u2318').replace(/Ctrl\+/g, '\u2318').replace(/Shift\+/g, '\u21e7');
  }

  function readJson(r) {
    return r.text().then(function (body) {
      var j = null;
      try { j = JSON.parse(body); } catch (e) { j = null; }
      return { status: r.status, ok: r.ok, json: j };
    });
  }
  // The text on disk; diskHash names its version (for the save's conflict check).
  var diskHash = null;
  function getContent() {
    return window.fetch('/_edit/content?t=' + Date.now(), { cache: 'no-store' }).then(readJson).then(function (a) {
      if (!a.ok || !a.json || typeof a.json.content !== 'string') throw new Error('HTTP ' + a.status);
      diskHash = typeof a.json.hash === 'string' ? a.json.hash : null;
      return a.json.content;
    });
  }
  function postJson(url, body, extra) {
    var init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
    if (extra) for (var k in extra) init[k] = extra[k];
    return window.fetch(url, init).then(readJson);
  }

  // ---- another program's write ----

  var CONFLICT_STYLE = [
    '#__md_conflict { position: fixed; inset: 0; z-index: 1000010; display: flex; align-items: center; justify-content: center; background: rgba(0,0,0,.35); }',
    '#__md_conflict .md-conflict-card { box-sizing: border-box; width: 560px; max-width: 92vw; max-height: 90vh; display: flex; flex-direction: column; gap: 10px; padding: 16px 18px; background: var(--dialog-bg, var(--md-bg, #fff)); color: var(--dialog-text, var(--md-text, #222)); border: 1px solid var(--dialog-border, rgba(127,127,127,.3)); border-radius: 8px; box-shadow: 0 8px 24px rgba(0,0,0,.25); font-size: 13px; }',
    '#__md_conflict.md-conflict-both .md-conflict-card { width: 960px; }',
    '#__md_conflict .md-conflict-title { font-weight: 600; font-size: 15px; }',
    '#__md_conflict .md-conflict-both { display: none; gap: 8px; min-height: 0; flex: 1 1 auto; }',
    '#__md_conflict.md-conflict-both .md-conflict-both { display: flex; }',
    '#__md_conflict .md-conflict-col { flex: 1 1 0; min-width: 0; display: flex; flex-direction: column; gap: 4px; }',
    '#__md_conflict textarea { flex: 1 1 auto; height: 50vh; resize: none; box-sizing: border-box; font-family: var(--md-code-font, monospace); font-size: 12px; background: transparent; color: inherit; border: 1px solid var(--dialog-border, rgba(127,127,127,.3)); }',
    '#__md_conflict .md-conflict-buttons { display: flex; gap: 8px; justify-content: flex-end; }',
    '#__md_conflict button { padding: 5px 12px; border-radius: 6px; border: 1px solid var(--dialog-border, rgba(127,127,127,.4)); background: transparent; color: inherit; cursor: pointer; }'
  ].join('\n');
  var conflict = null;

  // Tells the user that the file changed under their unsaved text and asks which version
  // the file keeps; resolves 'mine' or 'file'. Nothing is decided without them: the dialog
  // stays until one is chosen, and "See both" shows the two texts side by side. While it
  // is open a later call shows the newer texts and shares the answer.
  window.__mdEditConflict = function (mine, file) {
    if (conflict) {
      conflict.mine.value = mine;
      conflict.file.value = file;
      return conflict.answer;
    }
    if (!document.getElementById('md-edit-conflict-style')) {
      var st = document.createElement('style');
      st.id = 'md-edit-conflict-style';
      st.textContent = CONFLICT_STYLE;
      (document.head || document.documentElement).appendChild(st);
    }
    // where the user was typing, to be given back after the answer
    var prevFocus = document.activeElement;
    var sel = window.getSelection();
    var prevRange = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    var box = document.createElement('div');
    box.id = '__md_conflict';
    box.setAttribute('data-md-find-skip', '1');
    var card = document.createElement('div');
    card.className = 'md-conflict-card';
    card.setAttribute('role', 'alertdialog');
    var title = document.createElement('div');
    title.className = 'md-conflict-title';
    title.textContent = t('editMode.conflictTitle');
    var text = document.createElement('div');
    text.textContent = t('editMode.conflictText');
    var both = document.createElement('div');
    both.className = 'md-conflict-both';
    function column(label, value, id) {
      var col = document.createElement('div');
      col.className = 'md-conflict-col';
      var head = document.createElement('div');
      head.textContent = t(label);
      var ta = document.createElement('textarea');
      ta.id = id;
      ta.readOnly = true;
      ta.spellcheck = false;
      ta.value = value;
      col.appendChild(head);
      col.appendChild(ta);
      both.appendChild(col);
      return ta;
    }
    var mineTa = column('editMode.conflictMine', mine, '__md_conflict_mine');
    var fileTa = column('editMode.conflictFile', file, '__md_conflict_file');
    var buttons = document.createElement('div');
    buttons.className = 'md-conflict-buttons';
    var resolve;
    var answer = new Promise(function (r) { resolve = r; });
    function button(id, label, act) {
      var b = document.createElement('button');
      b.id = id;
      b.type = 'button';
      b.textContent = t(label);
      b.addEventListener('click', act);
      buttons.appendChild(b);
      return b;
    }
    button('__md_conflict_both', 'editMode.conflictSeeBoth', function () { box.classList.toggle('md-conflict-both'); });
    function choose(which) {
      return function () {
        conflict = null;
        removeEl(box);
        try {
          if (prevFocus && prevFocus.isConnected && prevFocus.focus) prevFocus.focus({ preventScroll: true });
          if (prevRange && prevFocus && prevFocus.isContentEditable && prevFocus.contains(prevRange.startContainer)) {
            var s2 = window.getSelection();
            s2.removeAllRanges();
            s2.addRange(prevRange);
          }
        } catch (e) {}
        resolve(which);
      };
    }
    button('__md_conflict_file_btn', 'editMode.conflictTakeFile', choose('file'));
    var keep = button('__md_conflict_mine_btn', 'editMode.conflictKeepMine', choose('mine'));
    // the page's own keys do not act behind the dialog
    box.addEventListener('keydown', function (e) { e.stopPropagation(); }, false);
    card.appendChild(title);
    card.appendChild(text);
    card.appendChild(both);
    card.appendChild(buttons);
    box.appendChild(card);
    document.body.appendChild(box);
    try { keep.focus({ preventScroll: true }); } catch (e) {}
    conflict = { mine: mineTa, file: fileTa, answer: answer };
    return answer;
  };
  window.__mdEditConflictOpen = function () { return !!conflict; };

  // ---- saving ----

  function isSelfEcho(text) {
    var now = Date.now();
    selfWrites = selfWrites.filter(function (w) { return now - w.time < SELF_AGE; });
    // a text area holds LF line ends; the file may have CR LF ones
    text = lf(text);
    if (lastSaved !== null && text === lf(lastSaved)) return true;
    for (var i = 0; i < selfWrites.length; i++) if (lf(selfWrites[i].text) === text) return true;
    return false;
  }

  // Resolves true once the text is on disk; a failure says so and leaves the text unsaved.
  function saveText(text, loud) {
    var gen = ++saveGen;
    selfWrites.push({ text: text, time: Date.now() });
    while (selfWrites.length > SELF_MAX) selfWrites.shift();
    sessionSaved = true;
    window.__mdSuppressReloadUntil = Date.now() + SUPPRESS_MS;
    if (editor) pendingLine = editor.getTopVisibleLine();
    var body = { content: text };
    if (baseHash) body.base_hash = baseHash;
    return postJson('/_edit/save', body).then(function (a) {
      if (a.status === 409 && a.json && a.json.conflict === true && typeof a.json.current === 'string') {
        return askConflict(text, a.json.current, a.json.hash, loud);
      }
      if (!a.json || a.json.ok !== true) throw new Error(saveError(a));
      lastSaved = text;
      if (typeof a.json.hash === 'string') baseHash = a.json.hash;
      externalChange = false;
      if (gen === saveGen) dirty = false;
      if (loud) toast(t('liveEdit.saved'), true);
      return true;
    }).catch(function (e) {
      var msg = t('editMode.saveFailed') + ': ' + (e && e.message ? e.message : String(e));
      if (loud) { try { window.alert(msg); } catch (x) {} } else toast(msg, false);
      return false;
    });
  }
  // The server's own words for a failure (its error text is in its own language).
  function saveError(a) {
    if (a.json && typeof a.json.detail === 'string' && a.json.detail) return a.json.detail;
    if (a.status === 409) return t('editMode.conflictTitle');
    return (a.json && a.json.error) || ('HTTP ' + a.status);
  }
  window.__mdSaveErrorText = saveError;

  // The file changed under unsaved text: the user picks the version the file keeps.
  // A second ask while the question is open (a refused save and the watcher's event
  // both find the change) shows the newer file and shares the one answer, which acts once.
  var asking = null;
  function askConflict(mine, file, hash, loud) {
    externalChange = true;
    var ask = window.__mdEditConflict;
    var shown = ask(editor ? editor.getValue() : mine, file);
    if (asking) {
      asking.file = file;
      if (typeof hash === 'string') asking.hash = hash;
      return asking.done;
    }
    var q = asking = { file: file, hash: hash, done: null };
    q.done = shown.then(function (which) {
      if (asking === q) asking = null;
      if (typeof q.hash === 'string') baseHash = q.hash;
      if (which === 'file') { takeFile(q.file); return true; }
      externalChange = false;
      return saveText(editor ? editor.getValue() : mine, loud);
    });
    return q.done;
  }
  // The editor takes the file's text (one undoable step, so the user's text is a Ctrl+Z away).
  function takeFile(text) {
    externalChange = false;
    if (editor && editor.getValue() !== lf(text)) editor.setValue(text);
    lastSaved = editor ? editor.getValue() : text;
    dirty = false;
    clearTimeout(autosaveTimer);
    autosaveTimer = null;
  }

  // A save needs the user's word when the disk holds something this editor has not seen;
  // a document that could not be read is never saved over.
  function unsafeToSave() { return externalChange || loadFailed; }

  function autosave() {
    autosaveTimer = null;
    if (!dirty || !active || !editor || unsafeToSave()) return;
    var text = editor.getValue();
    if (text === lastSaved) { dirty = false; return; }
    saveText(text, false);
  }
  function manualSave() {
    clearTimeout(autosaveTimer);
    autosaveTimer = null;
    if (!active || !editor) return undefined;
    if (loadFailed) { toast(t('editMode.readFailedNoSave'), false); return undefined; }
    // the server checks the version; a change from outside opens the question
    return saveText(editor.getValue(), true);
  }
  function onEditorChange() {
    dirty = true;
    saveGen++;
    clearTimeout(autosaveTimer);
    autosaveTimer = setTimeout(autosave, AUTOSAVE_DELAY);
    scheduleLivePreview();
  }

  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState !== 'hidden' || !dirty) return;
    clearTimeout(autosaveTimer);
    autosave();
  });
  // Last chance on closing: a keepalive post through the page's fetch, which carries the token.
  // Unsaved text that the file may not take (another program wrote it) is not closed away
  // without a question.
  window.addEventListener('beforeunload', function (e) {
    if (!active || !editor || editor.getValue() === lastSaved || exitReloadPending) return;
    if (!externalChange && !conflict) return;
    e.preventDefault();
    e.returnValue = '';
  });
  window.addEventListener('pagehide', function () {
    if (!active || !editor || !dirty || unsafeToSave()) return;
    var text = editor.getValue();
    if (text === lastSaved) return;
    // refused by the server when another program wrote the file meanwhile
    var body = JSON.stringify(baseHash ? { content: text, base_hash: baseHash } : { content: text });
    // The browser caps keepalive bodies at 64 KiB; a longer text goes as a plain request.
    var keep = new Blob([body]).size < 65000;
    try {
      var p = window.fetch('/_edit/save', {
        method: 'POST', keepalive: keep, headers: { 'content-type': 'application/json' }, body: body
      });
      if (p && p.catch) p.catch(function () {});
    } catch (e) {}
  });
  window.__quorelEditModeDirty = function () { return active && dirty; };

  // ---- entering ----

  function loadComponent() {
    if (window.QuorelEditor) return Promise.resolve(true);
    function load(src) {
      return new Promise(function (resolve) {
        var s = document.createElement('script');
        s.src = src;
        s.onload = function () { resolve(!!window.QuorelEditor); };
        s.onerror = function () { if (s.parentNode) s.parentNode.removeChild(s); resolve(false); };
        (document.head || document.documentElement).appendChild(s);
      });
    }
    var second = window.__mdEditorJsUrl || '/_editorjs/editor.js';
    return load(EDITOR_URL).then(function (ok) { return ok || load(second); }).then(function (ok) {
      if (!ok) toast(t('editMode.loadFailed') + ': ' + EDITOR_URL + ', ' + second, false);
      return ok;
    });
  }

  function injectStyle() {
    if (document.getElementById('md-edit-style')) return;
    var st = document.createElement('style');
    st.id = 'md-edit-style';
    st.textContent = STYLE;
    (document.head || document.documentElement).appendChild(st);
  }

  function readingLine() {
    var els = document.querySelectorAll('[data-md-line]');
    var line = 1;
    for (var i = 0; i < els.length; i++) {
      var r = els[i].getBoundingClientRect();
      if (r.height === 0 && r.width === 0) continue;
      if (r.top <= 8) {
        var n = parseInt(els[i].getAttribute('data-md-line'), 10);
        if (n >= 1) line = n;
      }
    }
    return line;
  }

  function enterMode() {
    if (exitReloadPending || liveEditOn() || active || entering) return;
    entering = true;
    loadComponent().then(function (ok) {
      entering = false;
      var changed = changedWhileEntering;
      changedWhileEntering = false;
      if (!ok || active || liveEditOn() || exitReloadPending) {
        if (changed && !active && !liveEditOn()) window.location.reload();
        return;
      }
      startMode(null);
    });
  }

  // keep: {text, lastSaved} of an editor whose exit save failed, reopened with its text.
  function startMode(keep) {
    injectStyle();
    active = true;
    window.__quorelEditModeActive = true;
    exitReloadPending = false;
    var token = ++entryToken;
    entryLine = keep ? 1 : readingLine();
    if (!keep) readingScroll = window.scrollY || 0;
    document.documentElement.classList.add('md-edit-mode');
    if (!keep) toast(t('editMode.enterMode'), true);

    hiddenKids = [];
    var kids = Array.prototype.slice.call(document.body.children);
    for (var i = 0; i < kids.length; i++) {
      if (FLOATING.indexOf(kids[i].id) >= 0) continue;
      hiddenKids.push({ el: kids[i], display: kids[i].style.display });
      kids[i].style.display = 'none';
    }
    leftPane = document.createElement('div');
    leftPane.id = 'md-edit-left';
    splitter = document.createElement('div');
    splitter.id = 'md-edit-splitter';
    rightPane = document.createElement('div');
    rightPane.id = 'md-edit-right';
    document.body.appendChild(leftPane);
    document.body.appendChild(splitter);
    document.body.appendChild(rightPane);
    if (localStorage.getItem('mdEditSwapped') === '1') document.documentElement.classList.add('md-edit-swapped');
    wireSplitter();

    previewFrame = makeFrame(FRAME_SRC);
    rightPane.appendChild(previewFrame);
    window.dispatchEvent(new Event('resize'));

    if (!keep) baseHash = null;
    var textP = keep ? Promise.resolve(keep.text) : getContent().then(function (text) {
      loadFailed = false;
      baseHash = diskHash;
      return text;
    }, function () {
      loadFailed = true;
      return '';
    });
    textP.then(function (text) {
      if (!active || token !== entryToken) return null;
      // After a failed load the frame shows a text the editor has not seen.
      diffBaseline = keep || loadFailed ? null : text;
      return window.fetch('/_edit/config').then(readJson).then(function (a) {
        return a.json && a.json.snippets && typeof a.json.snippets === 'object' ? a.json.snippets : {};
      }, function () { return {}; }).then(function (snippets) {
        if (!active || token !== entryToken) return;
        createEditor(text, snippets, keep);
      });
    });
  }

  function createEditor(text, snippets, keep) {
    var QE = window.QuorelEditor;
    if (!QE || typeof QE.create !== 'function') {
      var msg = document.createElement('div');
      msg.style.color = 'red';
      msg.style.padding = '40px 16px';
      msg.textContent = t('editMode.editorNotLoaded');
      leftPane.appendChild(msg);
      return;
    }
    var host = document.createElement('div');
    leftPane.appendChild(host);
    editor = QE.create(host, {
      content: text,
      snippets: snippets,
      theme: document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light',
      i18n: t,
      onSave: manualSave,
      onChange: onEditorChange,
      onScroll: onEditorScroll
    });
    if (entryLine > 1) {
      var lines = text.split('\n');
      var line = Math.min(entryLine, lines.length);
      var off = 0;
      for (var i = 0; i < line - 1; i++) off += lines[i].length + 1;
      editor.textarea.setSelectionRange(off, off);
      editor.scrollToLine(line);
      pendingLine = line;
    }
    var d = frameDoc();
    if (d && d.readyState === 'complete' && d.documentElement.getAttribute('data-theme')) {
      buildLineMap();
      syncPreview(editor.getTopVisibleLine(), 500);
    }
    buildHelpWin();
    if (loadFailed) {
      // nothing to edit: typing into an empty editor must not replace the document
      editor.textarea.readOnly = true;
      toast(t('editMode.readFailedNoSave'), false);
    }
    // what the text area holds: a CR LF file read in is not a change
    lastSaved = keep ? keep.lastSaved : editor.getValue();
    dirty = !!keep;
    externalChange = false;
    sessionSaved = false;
    selfWrites = [];
    clearTimeout(autosaveTimer);
    autosaveTimer = null;
  }

  // ---- leaving ----

  function exitMode(opts) {
    opts = opts || {};
    if (!active) return;
    active = false;
    entryToken++;
    window.__quorelEditModeActive = false;
    clearTimeout(autosaveTimer);
    autosaveTimer = null;
    clearTimeout(lpTimer);
    lpTimer = null;
    var saveP = Promise.resolve(true);
    var text = editor ? editor.getValue() : null;
    var kept = lastSaved;
    // A save onto another program's write asks which version the file keeps.
    if (editor && text !== lastSaved && !loadFailed) saveP = saveText(text, false);
    if (editor) { try { editor.destroy(); } catch (e) { logError(e); } }
    editor = null;

    var reload = sessionSaved || externalChange;
    dirty = false;
    externalChange = false;
    loadFailed = false;
    selfWrites = [];
    lastSaved = null;
    refreshInFlight = false;
    refreshQueued = false;
    refreshGen++;
    diffBaseline = null;

    document.documentElement.classList.remove('md-edit-mode');
    removeEl(leftPane); removeEl(splitter); removeEl(rightPane);
    removeEl(helpWin); removeEl(ctxMenu);
    leftPane = splitter = rightPane = helpWin = ctxMenu = null;
    unwireSplitter();
    helpPos = null;
    paneRatio = null;
    previewFrame = null;
    lineMap = [];
    detachSelection();
    for (var i = 0; i < hiddenKids.length; i++) hiddenKids[i].el.style.display = hiddenKids[i].display;
    hiddenKids = [];
    window.scrollTo(window.scrollX || 0, readingScroll);
    findRescan();
    window.dispatchEvent(new Event('resize'));
    if (!opts.silent) toast(t('editMode.exitMode'), true);

    function reopen() {
      // The exit save failed: bring the editor back with the text rather than drop it.
      exitReloadPending = false;
      if (!active && !liveEditOn()) startMode({ text: text, lastSaved: kept });
    }
    if (opts.reload === false) {
      saveP.then(function (ok) {
        if (!ok) { reopen(); return; }
        var enter = fn('__quorelEnterLiveEdit');
        if (enter) { try { enter(); } catch (e) { logError(e); } }
      });
      return;
    }
    if (!reload) {
      saveP.then(function (ok) { if (!ok) reopen(); });
      return;
    }
    exitReloadPending = true;
    var settled = false, reloaded = false;
    function doReload() {
      if (reloaded || !exitReloadPending) return;
      reloaded = true;
      reloadKeepingPanel();
    }
    saveP.then(function (ok) {
      settled = true;
      if (!ok) { reopen(); return; }
      setTimeout(doReload, EXIT_RELOAD_DELAY);
    });
    // A save still in flight at the deadline is waited for: reloading would cut it off.
    setTimeout(function () { if (settled) doReload(); }, EXIT_RELOAD_MAX);
  }

  function removeEl(el) { if (el && el.parentNode) el.parentNode.removeChild(el); }

  // Shifts the source lines of a block and of the blocks inside it by delta.
  function reloadKeepingPanel() {
    try {
      var open = fn('__mdSettingsPanelOpen');
      if (open && open()) window.sessionStorage.setItem('__md_sp_reopen', '1');
    } catch (e) {}
    window.location.reload();
  }

  function toggleMode() {
    if (active) exitMode();
    else enterMode();
  }

  function onShortcut(e) {
    if (matchShortcut(e, 'dual')) {
      e.preventDefault();
      if (liveEditOn()) {
        if (exitReloadPending) return;
        var ex = fn('__quorelExitLiveEdit');
        if (ex) { try { ex(); } catch (x) { logError(x); } }
        setTimeout(enterMode, LIVE_SWITCH_DELAY);
        return;
      }
      toggleMode();
      return;
    }
    if (active && matchShortcut(e, 'live')) {
      e.preventDefault();
      exitMode({ reload: false });
    }
  }
  document.addEventListener('keydown', onShortcut);

  // ---- splitter, panes and swapping ----

  function tocRight() {
    var p = document.getElementById('__md_toc_panel');
    if (!p) return 0;
    var r = p.getBoundingClientRect();
    return r.right > 0 && r.width > 0 ? r.right : 0;
  }
  function available() { return Math.max(400, window.innerWidth - tocRight()); }
  function setWidth(w) {
    if (!leftPane) return;
    var avail = available();
    w = Math.max(MIN_PANE, Math.min(avail - MIN_PANE, w));
    leftPane.style.width = w + 'px';
    paneRatio = w / avail;
  }
  function isSwapped() { return document.documentElement.classList.contains('md-edit-swapped'); }

  function listen(target, type, f, opt) {
    target.addEventListener(type, f, opt);
    dragListeners.push([target, type, f, opt]);
  }
  function unwireSplitter() {
    for (var i = 0; i < dragListeners.length; i++) {
      var l = dragListeners[i];
      l[0].removeEventListener(l[1], l[2], l[3]);
    }
    dragListeners = [];
    endDrag();
  }
  function endDrag() {
    if (!dragState) return;
    if (dragState.raf) cancelAnimationFrame(dragState.raf);
    dragState = null;
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
    if (rightPane) rightPane.style.pointerEvents = '';
    if (editor) { editor.refreshLineMetrics(); syncPreview(editor.getTopVisibleLine()); }
  }
  function wireSplitter() {
    splitter.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      dragState = { x: e.clientX, raf: 0 };
      document.body.style.cursor = 'col-resize';
      document.body.style.userSelect = 'none';
      if (rightPane) rightPane.style.pointerEvents = 'none';
    });
    listen(document, 'mousemove', function (e) {
      if (!dragState) return;
      dragState.x = e.clientX;
      if (dragState.raf) return;
      dragState.raf = requestAnimationFrame(function () {
        if (!dragState) return;
        dragState.raf = 0;
        setWidth(isSwapped() ? window.innerWidth - dragState.x : dragState.x - tocRight());
      });
    });
    listen(document, 'mouseup', endDrag);
    listen(document.documentElement, 'mouseleave', endDrag);
    listen(window, 'blur', endDrag);
    listen(window, 'resize', function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () {
        if (!active) return;
        if (paneRatio !== null) setWidth(paneRatio * available());
        if (editor) syncPreview(editor.getTopVisibleLine());
      }, 100);
    });
  }

  function setSwapped(on) {
    var was = isSwapped();
    on = !!on;
    try {
      if (on) localStorage.setItem('mdEditSwapped', '1');
      else localStorage.removeItem('mdEditSwapped');
    } catch (e) {}
    if (!active || was === on) return;
    var sr = splitter.getBoundingClientRect();
    var centre = sr.left + sr.width / 2;
    var half = sr.width / 2;
    document.documentElement.classList.toggle('md-edit-swapped', on);
    setWidth(on ? window.innerWidth - centre - half : centre - half);
    if (editor) { editor.refreshLineMetrics(); syncPreview(editor.getTopVisibleLine()); }
  }
  function swapFromMenu() {
    if (!active) return;
    var on = !isSwapped();
    setSwapped(on);
    var persist = fn('__mdUiPersist');
    if (persist) { try { persist({ edit_swapped: on }); } catch (e) {} }
  }

  // ---- shortcut window and context menu ----

  function helpUrl() {
    var lang = String(window.__lang || 'zh-CN');
    var zh = lang.indexOf('zh') === 0;
    var site = zh ? window.__mdHelpSiteZh || HELP_SITES.zh : window.__mdHelpSiteEn || HELP_SITES.en;
    return String(site).replace(/\/+$/, '') + '/help/index.html';
  }
  function openExternal(url) {
    if (window.ipc && typeof window.ipc.postMessage === 'function') {
      try { window.ipc.postMessage('external:' + url); } catch (e) {}
    } else {
      window.open(url, '_blank', 'noopener');
    }
  }
  function buildHelpWin() {
    if (helpWin) return;
    var rows = [
      ['Ctrl+B', 'editMode.shortcutBold'], ['Ctrl+I', 'editMode.shortcutItalic'],
      ['Ctrl+U', 'editMode.shortcutUnderline'], ['Ctrl+Shift+X', 'editMode.shortcutStrike'],
      ['Ctrl+K', 'editMode.shortcutLink'], ['Ctrl+L', 'editMode.shortcutList'],
      ['Ctrl+T', 'editMode.shortcutTable'], ['Ctrl+V', 'editMode.shortcutPaste'],
      ['Ctrl+S', 'editMode.shortcutSave'], ['Tab', 'editMode.shortcutSnippet'],
      ['Enter', 'editMode.shortcutEnter'], ['Esc / ' + shortcutStr('dual'), 'editMode.shortcutExit']
    ];
    helpWin = document.createElement('div');
    helpWin.id = '__md_edit_help_win';
    helpWin.style.display = 'none';
    var head = document.createElement('div');
    head.className = 'md-edit-help-head';
    var title = document.createElement('span');
    title.textContent = t('editMode.shortcutsTitle');
    var close = document.createElement('button');
    close.className = 'md-edit-help-close';
    close.type = 'button';
    close.title = t('common.close');
    close.textContent = '\u00d7';
    close.addEventListener('click', function () { helpWin.style.display = 'none'; });
    head.appendChild(title);
    head.appendChild(close);
    helpWin.appendChild(head);
    for (var i = 0; i < rows.length; i++) {
      var row = document.createElement('div');
      row.className = 'md-edit-help-row';
      var a = document.createElement('span');
      a.textContent = t(rows[i][1]);
      var b = document.createElement('span');
      b.className = 'md-edit-help-key';
      b.textContent = keyLabel(rows[i][0]);
      row.appendChild(a);
      row.appendChild(b);
      helpWin.appendChild(row);
    }
    var foot = document.createElement('div');
    foot.className = 'md-edit-help-foot';
    var link = document.createElement('a');
    link.textContent = t('editMode.moreTips') + ' \u2192';
    link.addEventListener('click', function (e) { e.preventDefault(); openExternal(helpUrl()); });
    foot.appendChild(link);
    helpWin.appendChild(foot);
    head.addEventListener('mousedown', function (e) {
      if (e.button !== 0 || e.target === close) return;
      e.preventDefault();
      var r = helpWin.getBoundingClientRect();
      var dx = e.clientX - r.left, dy = e.clientY - r.top;
      function move(ev) {
        var x = Math.max(0, Math.min(window.innerWidth - r.width, ev.clientX - dx));
        var y = Math.max(0, Math.min(window.innerHeight - r.height, ev.clientY - dy));
        helpWin.style.left = x + 'px';
        helpWin.style.top = y + 'px';
        helpPos = { x: x, y: y };
      }
      function up() {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
      }
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    });
    document.body.appendChild(helpWin);
  }
  function toggleHelpWin() {
    if (!helpWin) buildHelpWin();
    if (helpWin.style.display !== 'none') { helpWin.style.display = 'none'; return; }
    helpWin.style.display = 'block';
    if (!helpPos) {
      var r = helpWin.getBoundingClientRect();
      helpPos = { x: Math.max(0, (window.innerWidth - r.width) / 2), y: Math.max(0, Math.min(window.innerHeight / 3, window.innerHeight - r.height)) };
    }
    helpWin.style.left = helpPos.x + 'px';
    helpWin.style.top = helpPos.y + 'px';
  }

  function closeMenu() { removeEl(ctxMenu); ctxMenu = null; }
  function menuPaste() {
    if (!editor) return;
    if (window.__mdIsWindows === false && window.ipc && typeof window.ipc.postMessage === 'function') {
      editor.textarea.focus();
      try { window.ipc.postMessage('native-paste'); } catch (e) {}
      return;
    }
    var clip = navigator.clipboard;
    if (!clip) return;
    if (typeof clip.read === 'function') {
      clip.read().then(function (items) {
        var files = [], texts = [];
        var work = [];
        items.forEach(function (item) {
          item.types.forEach(function (type) {
            if (type.indexOf('image/') === 0) {
              work.push(item.getType(type).then(function (blob) {
                files.push(new File([blob], 'pasted.' + (type.split('/')[1] || 'png'), { type: type }));
              }));
            } else if (type === 'text/plain') {
              work.push(item.getType(type).then(function (blob) { return blob.text(); }).then(function (s) { texts.push(s); }));
            }
          });
        });
        return Promise.all(work).then(function () {
          if (!editor) return;
          if (files.length) editor._uploadPastedFiles(files);
          else if (texts.length) editor._insertText(texts.join(''));
        });
      }).catch(function () {
        if (clip.readText) clip.readText().then(function (s) { if (editor && s) editor._insertText(s); }, function () {});
      });
    } else if (typeof clip.readText === 'function') {
      clip.readText().then(function (s) { if (editor && s) editor._insertText(s); }, function () {});
    }
  }
  function openMenu(x, y) {
    closeMenu();
    var peer = frameDoc();
    if (peer) {
      try {
        var pm = peer.getElementById('__md_ctx_menu');
        if (pm) pm.style.display = 'none';
        var subs = peer.querySelectorAll('.__md_submenu');
        for (var s = 0; s < subs.length; s++) subs[s].style.display = 'none';
      } catch (e) {}
    }
    var items = [
      ['editMode.shortcutLink', 'Ctrl+K', function () { editor && editor.insertLink(); }],
      ['editMode.shortcutTable', 'Ctrl+T', function () { editor && editor.insertTable(); }],
      null,
      ['liveEdit.menu.cut', 'Ctrl+X', function () { if (editor) { editor.textarea.focus(); document.execCommand('cut'); } }],
      ['liveEdit.menu.copy', 'Ctrl+C', function () { if (editor) { editor.textarea.focus(); document.execCommand('copy'); } }],
      ['liveEdit.menu.paste', 'Ctrl+V', menuPaste],
      ['liveEdit.menu.selectAll', 'Ctrl+A', function () { if (editor) { editor.textarea.focus(); editor.textarea.select(); } }],
      null,
      ['liveEdit.menu.shortcuts', '', toggleHelpWin],
      ['editMode.swapPanes', '', swapFromMenu],
      ['editMode.exit', 'Esc / ' + shortcutStr('dual'), function () { exitMode(); }]
    ];
    ctxMenu = document.createElement('div');
    ctxMenu.id = '__md_f3_menu';
    items.forEach(function (it) {
      var el = document.createElement('div');
      if (!it) { el.className = 'md-f3-sep'; ctxMenu.appendChild(el); return; }
      el.className = 'md-f3-item';
      var label = document.createElement('span');
      label.textContent = t(it[0]);
      var key = document.createElement('span');
      key.className = 'md-f3-key';
      key.textContent = keyLabel(it[1]);
      el.appendChild(label);
      el.appendChild(key);
      el.addEventListener('click', function (e) {
        e.stopPropagation();
        closeMenu();
        try { it[2](); } catch (x) { logError(x); }
      });
      ctxMenu.appendChild(el);
    });
    ctxMenu.addEventListener('mousedown', function (e) { e.preventDefault(); });
    document.body.appendChild(ctxMenu);
    var r = ctxMenu.getBoundingClientRect();
    ctxMenu.style.left = Math.max(4, Math.min(x, window.innerWidth - r.width - 4)) + 'px';
    ctxMenu.style.top = Math.max(4, Math.min(y, window.innerHeight - r.height - 4)) + 'px';
  }
  window.addEventListener('contextmenu', function (e) {
    if (!active) return;
    var tg = e.target;
    if (!tg || !tg.closest) return;
    if ((ctxMenu && ctxMenu.contains(tg)) || (helpWin && helpWin.contains(tg))) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if ((leftPane && leftPane.contains(tg)) || (splitter && splitter.contains(tg))) {
      e.preventDefault();
      e.stopPropagation();
      openMenu(e.clientX, e.clientY);
    }
  }, true);
  document.addEventListener('click', function (e) { if (ctxMenu && !ctxMenu.contains(e.target)) closeMenu(); });
  document.addEventListener('scroll', function () { closeMenu(); }, true);

  // The reading menu's entry appears once the page shell has built it.
  (function showMenuItem() {
    var item = document.getElementById('__md_edit_mode_item');
    if (!item) { setTimeout(showMenuItem, 200); return; }
    item.style.display = '';
    item.addEventListener('click', function (e) {
      e.stopPropagation();
      var m = document.getElementById('__md_ctx_menu');
      var sub = document.getElementById('__md_edit_submenu');
      if (m) m.style.display = 'none';
      if (sub) sub.style.display = 'none';
      if (liveEditOn()) {
        var ex = fn('__quorelExitLiveEdit');
        if (ex) { try { ex(); } catch (x) { logError(x); } }
        setTimeout(enterMode, LIVE_SWITCH_DELAY);
      } else {
        toggleMode();
      }
    });
  })();

  // ---- theme across the two documents ----

  new MutationObserver(function () {
    var theme = document.documentElement.getAttribute('data-theme');
    if (editor) editor._applyTheme(theme === 'dark' ? 'dark' : 'light');
    var d = frameDoc();
    if (d && d.readyState === 'complete' && theme && d.documentElement.getAttribute('data-theme') !== theme) {
      d.documentElement.setAttribute('data-theme', theme);
    }
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

  function wrapScheme(w, other) {
    var f = fn('__mdApplyColorScheme', w);
    if (!f || f.__quorelWrapped) return;
    var wrapped = function () {
      var r = f.apply(this, arguments);
      if (!schemeEcho) {
        schemeEcho = true;
        try {
          var o = other();
          var g = o && fn('__mdApplyColorScheme', o);
          if (g) g.apply(o, arguments);
        } catch (e) {} finally { schemeEcho = false; }
      }
      return r;
    };
    wrapped.__quorelWrapped = true;
    w.__mdApplyColorScheme = wrapped;
  }
  function wrapFrameTheme(frame) {
    var w;
    try { w = frame.contentWindow; } catch (e) { return; }
    if (!w) return;
    try {
      var tog = fn('__toggleTheme', w);
      if (tog && !tog.__quorelWrapped) {
        var wt = function () {
          var r = tog.apply(this, arguments);
          try {
            var th = w.document.documentElement.getAttribute('data-theme');
            if (th && document.documentElement.getAttribute('data-theme') !== th) document.documentElement.setAttribute('data-theme', th);
          } catch (e) {}
          return r;
        };
        wt.__quorelWrapped = true;
        w.__toggleTheme = wt;
      }
      wrapScheme(w, function () { return window; });
      wrapScheme(window, function () { return previewFrame && previewFrame.contentWindow; });
    } catch (e) {}
  }

  // ---- the preview frame ----

  function frameWin() { try { return previewFrame ? previewFrame.contentWindow : null; } catch (e) { return null; } }
  function frameDoc() { try { return previewFrame ? previewFrame.contentDocument : null; } catch (e) { return null; } }

  function makeFrame(src) {
    var f = document.createElement('iframe');
    f.id = 'md-edit-preview-frame';
    f.setAttribute('frameborder', '0');
    f.style.width = '100%';
    f.style.height = '100%';
    f.style.border = '0';
    f.addEventListener('load', function () {
      if (f.__quorelSwap) { var s = f.__quorelSwap; f.__quorelSwap = null; s(); return; }
      onFrameLoad(f);
    });
    f.src = src;
    return f;
  }

  function addOverride(d) {
    if (!d || d.getElementById('md-edit-preview-override')) return;
    var st = d.createElement('style');
    st.id = 'md-edit-preview-override';
    st.textContent = 'body { padding-bottom: 8px !important; }';
    (d.head || d.documentElement).appendChild(st);
  }

  function onFrameLoad(frame) {
    if (!active || frame !== previewFrame) return;
    frame.__quorelListening = false;
    wrapFrameTheme(frame);
    editorGuardUntil = Date.now() + 800;
    setTimeout(function () {
      if (!active || frame !== previewFrame) return;
      var d = frameDoc();
      if (!d) return;
      addOverride(d);
      buildLineMap();
      attachFrameListeners(frame);
      scrollPreviewTo(pendingLine || (editor ? editor.getTopVisibleLine() : 1), 500);
      findRescan();
    }, 80);
  }

  function findRescan() {
    try {
      var fb = window.__mdFindBar;
      if (fb && typeof fb.onPreviewRefresh === 'function') fb.onPreviewRefresh();
    } catch (e) {}
  }

  function attachFrameListeners(frame) {
    if (frame.__quorelListening) return;
    var w, d;
    try { w = frame.contentWindow; d = frame.contentDocument; } catch (e) { return; }
    if (!w || !d) return;
    frame.__quorelListening = true;
    w.addEventListener('scroll', function () { if (frame === previewFrame) onPreviewScroll(); }, { passive: true });
    d.addEventListener('keydown', function (e) {
      if (!active || frame !== previewFrame) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey) {
        var k = (e.key || '').toLowerCase();
        if (k === 'z' || k === 'y') {
          var a = d.activeElement;
          if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable)) return;
          if (w.__quorelLiveEditActive) return;
          e.preventDefault();
          e.stopPropagation();
          undoRedo(k === 'y' || e.shiftKey ? 'redo' : 'undo');
          return;
        }
      }
      onShortcut(e);
    }, true);
    attachSelection(d);
  }

  function undoRedo(which) {
    if (!editor) return;
    editor.textarea.focus();
    try { document.execCommand(which === 'redo' ? 'redo' : 'undo', false); } catch (e) {}
  }

  // The element's last source line; NaN when it has none.
  function endAttr(el) {
    var v = el.getAttribute('data-md-end');
    return v !== null && /^\s*\d+\s*$/.test(v) ? parseInt(v, 10) : NaN;
  }

  // Every element with lines, nested ones too: {line, end, el}, by line and then
  // document order (an inner block after the one holding it).
  function buildLineMap() {
    lineMap = [];
    var d = frameDoc();
    if (!d) return;
    var els = d.querySelectorAll('[data-md-line]');
    for (var i = 0; i < els.length; i++) {
      var n = parseInt(els[i].getAttribute('data-md-line'), 10);
      if (isNaN(n)) continue;
      var e = endAttr(els[i]);
      lineMap.push({ line: n, end: isNaN(e) || e < n ? n : e, el: els[i], i: lineMap.length });
    }
    lineMap.sort(function (a, b) { return a.line - b.line || a.i - b.i; });
  }

  function elTop(el, w) { return el.getBoundingClientRect().top + (w.scrollY || 0); }
  function previewMax(w, d) {
    var se = d.scrollingElement || d.documentElement;
    return Math.max(0, se.scrollHeight - w.innerHeight);
  }

  // Editor to preview: places the preview so that the block of the editor's top line is at the top.
  function syncPreview(line, guard) {
    var w = frameWin(), d = frameDoc();
    if (!editor || !w || !d || !d.documentElement) return;
    var ta = editor.textarea;
    var max = previewMax(w, d);
    var edMax = Math.max(0, ta.scrollHeight - ta.clientHeight);
    editorGuardUntil = Date.now() + (guard || 300);
    var target;
    if (edMax > 0 && ta.scrollTop >= edMax - 2) target = max;
    else if (ta.scrollTop <= 0) target = 0;
    else {
      var count = countLines(editor.getValue());
      line = Math.max(1, Math.min(count, line || 1));
      if (!lineMap.length) {
        var cs = getComputedStyle(ta);
        var lh = parseFloat(cs.lineHeight);
        if (isNaN(lh)) lh = 1.6 * (parseFloat(cs.fontSize) || 16);
        var et = (line - 1) * lh + (parseFloat(cs.paddingTop) || 0);
        target = edMax > 0 ? (et / edMax) * max : 0;
      } else {
        target = mapTarget(line, count, w);
      }
    }
    w.scrollTo(0, Math.max(0, Math.min(max, Math.round(target))));
  }
  // Pixel top of the line after line n in the editor (the text's end after the last).
  function topAfter(n, count) {
    if (n < count) return editor.getLineTop(n + 1);
    var last = editor.getLineTop(count);
    var before = count > 1 ? editor.getLineTop(count - 1) : 0;
    return last + Math.max(1, last - before);
  }
  // The innermost map entry whose lines hold the line, else the last one before it.
  function entryAt(line) {
    var prev = null, holder = null;
    for (var i = 0; i < lineMap.length && lineMap[i].line <= line; i++) {
      prev = lineMap[i];
      if (line <= prev.end) holder = prev;
    }
    return holder || prev;
  }
  function mapTarget(line, count, w) {
    var prev = entryAt(line), next = null;
    for (var i = 0; i < lineMap.length; i++) if (lineMap[i].line > line) { next = lineMap[i]; break; }
    var top = editor.getLineTop(line);
    if (!prev) {
      var ft = editor.getLineTop(lineMap[0].line);
      return ft > 0 ? (top / ft) * elTop(lineMap[0].el, w) : 0;
    }
    var pt = editor.getLineTop(prev.line);
    var ptop = elTop(prev.el, w), ph = prev.el.getBoundingClientRect().height;
    if (line <= prev.end) {
      // Inside the block: its lines spread over its height.
      var den = topAfter(prev.end, count) - pt;
      return ptop + (den > 0 ? (top - pt) / den : 0) * ph;
    }
    // Lines of no block: between the block's bottom and the next block's top.
    var gapTop = topAfter(prev.end, count);
    var gapEnd = next ? editor.getLineTop(next.line) : topAfter(count, count);
    var nextTop = next ? elTop(next.el, w) : ptop + ph;
    var g = gapEnd - gapTop;
    var r = g > 0 ? Math.max(0, Math.min(1, (top - gapTop) / g)) : 0;
    return ptop + ph + r * Math.max(0, nextTop - (ptop + ph));
  }
  function scrollPreviewTo(line, guard) { syncPreview(line, guard); }

  function onEditorScroll(line) {
    if (Date.now() < previewGuardUntil) return;
    if (editorScrollRaf) return;
    editorScrollRaf = requestAnimationFrame(function () {
      editorScrollRaf = 0;
      if (!active || !editor) return;
      syncPreview(editor.getTopVisibleLine(), 300);
    });
  }

  function onPreviewScroll() {
    if (Date.now() < editorGuardUntil) return;
    clearTimeout(previewScrollTimer);
    previewScrollTimer = setTimeout(function () {
      var w = frameWin(), d = frameDoc();
      if (!active || !editor || !w || !d || Date.now() < editorGuardUntil) return;
      previewGuardUntil = Date.now() + 80;
      var ta = editor.textarea;
      var max = previewMax(w, d);
      var y = w.scrollY || 0;
      var edMax = Math.max(0, ta.scrollHeight - ta.clientHeight);
      var count = countLines(editor.getValue());
      var top;
      if (max > 0 && y >= max - 2) top = edMax;
      else if (!lineMap.length) top = max > 0 ? (y / max) * edMax : 0;
      else {
        var prev = null, holder = null, next = null;
        for (var i = 0; i < lineMap.length; i++) {
          // A pixel of slack: scroll offsets are whole pixels, block tops need not be.
          var et = elTop(lineMap[i].el, w);
          if (et <= y + 1) {
            prev = lineMap[i];
            if (y < et + lineMap[i].el.getBoundingClientRect().height) holder = prev;
          } else { next = lineMap[i]; break; }
        }
        if (!prev) {
          var ft = elTop(lineMap[0].el, w);
          top = ft > 0 ? (y / ft) * editor.getLineTop(lineMap[0].line) : 0;
        } else if (holder) {
          // Inside a block: its height spreads over exactly its lines.
          var pt = elTop(holder.el, w), ph = holder.el.getBoundingClientRect().height;
          var r = ph > 0 ? Math.max(0, Math.min(1, (y - pt) / ph)) : 0;
          var a = editor.getLineTop(holder.line);
          top = a + r * (topAfter(holder.end, count) - a);
        } else {
          // Below a block: the space to the next block stands for the lines between them.
          var pb = elTop(prev.el, w) + prev.el.getBoundingClientRect().height;
          var nt = next ? elTop(next.el, w) : pb;
          var ga = topAfter(prev.end, count);
          var gb = next ? editor.getLineTop(next.line) : ga;
          var gr = nt > pb ? Math.max(0, Math.min(1, (y - pb) / (nt - pb))) : 0;
          top = ga + gr * (gb - ga);
        }
      }
      editor.scrollToTop(Math.max(0, top));
    }, 50);
  }

  // ---- changed region and block replacement ----

  function computeChangedRegion(oldText, newText) {
    if (oldText === newText) return null;
    var a = oldText.split('\n'), b = newText.split('\n');
    var p = 0;
    while (p < a.length && p < b.length && a[p] === b[p]) p++;
    var s = 0;
    while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
    return { start: p + 1, oldEnd: a.length - s, newEnd: b.length - s, delta: b.length - a.length };
  }

  function outerBlocks(root) {
    var all = root.querySelectorAll('[data-md-line]');
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      var n = parseInt(el.getAttribute('data-md-line'), 10);
      if (isNaN(n)) continue;
      var up = el.parentElement, nested = false;
      while (up && up !== root) {
        if (up.hasAttribute('data-md-line') || (up.classList && up.classList.contains('md-footnotes'))) { nested = true; break; }
        up = up.parentElement;
      }
      if (el.classList.contains('md-footnotes')) nested = true;
      if (!nested) out.push({ line: n, end: endAttr(el), el: el });
    }
    out.sort(function (x, y) { return x.line - y.line; });
    return out;
  }
  // A block's lines are exactly its own; one without an end runs to the next block.
  function blockEnd(blocks, i, count) {
    if (!isNaN(blocks[i].end)) return blocks[i].end;
    return i + 1 < blocks.length ? blocks[i + 1].line - 1 : count;
  }
  function shiftLines(el, delta) {
    var all = [el].concat(Array.prototype.slice.call(el.querySelectorAll('[data-md-line]')));
    for (var i = 0; i < all.length; i++) {
      var l = parseInt(all[i].getAttribute('data-md-line'), 10), e = endAttr(all[i]);
      if (!isNaN(l)) all[i].setAttribute('data-md-line', String(l + delta));
      if (!isNaN(e)) all[i].setAttribute('data-md-end', String(e + delta));
    }
  }
  function containsSel(node, sel) {
    if (node.nodeType !== 1) return false;
    return (node.matches && node.matches(sel)) || !!node.querySelector(sel);
  }

  function runHooks(w, nodes) {
    var runner = fn('__mdRunReprocess', w);
    if (runner) { try { runner(nodes); } catch (e) { logError(e); } return; }
    var hooks = w.__mdReprocess;
    if (!hooks || typeof hooks.length !== 'number') return;
    for (var i = 0; i < hooks.length; i++) {
      if (typeof hooks[i] !== 'function') continue;
      try { hooks[i](nodes); } catch (e) { logError(e); }
    }
  }

  function applyPartialSwap(root, html, region, oldCount, newCount) {
    if (!region) return true;
    var doc = root.nodeType === 9 ? root : root.ownerDocument;
    var scope = root.nodeType === 9 ? root.body : root;
    if (!scope) return false;
    var oldBlocks = outerBlocks(scope);
    if (!oldBlocks.length) return false;
    var tpl = doc.createElement('template');
    tpl.innerHTML = html;
    var holder = tpl.content;
    var newBlocks = outerBlocks(holder);
    var L = region.start, oe = region.oldEnd, delta = region.delta;
    var i;
    for (i = 0; i < oldBlocks.length; i++) {
      if (oldBlocks[i].line <= L && blockEnd(oldBlocks, i, oldCount) >= L) { L = oldBlocks[i].line; break; }
    }
    for (i = 0; i < oldBlocks.length; i++) {
      if (oldBlocks[i].line <= oe && blockEnd(oldBlocks, i, oldCount) >= oe) { oe = blockEnd(oldBlocks, i, oldCount); break; }
    }
    // Front pin: the block before the range is the same on both sides, lines and end;
    // one whose end moved (it took in the edited lines) joins the range.
    for (var fronts = 0; ; fronts++) {
      var frontOld = null, frontNew = null, fo = -1, fn2 = -1;
      for (i = 0; i < oldBlocks.length; i++) if (oldBlocks[i].line < L) { frontOld = oldBlocks[i]; fo = i; }
      for (i = 0; i < newBlocks.length; i++) if (newBlocks[i].line < L) { frontNew = newBlocks[i]; fn2 = i; }
      if ((frontOld === null) !== (frontNew === null)) return false;
      if (!frontOld) break;
      if (frontOld.line !== frontNew.line) return false;
      if (blockEnd(oldBlocks, fo, oldCount) === blockEnd(newBlocks, fn2, newCount)) break;
      if (fronts >= 50) return false;
      L = frontOld.line;
    }
    var ne = null;
    for (var tries = 0; tries < 50 && ne === null; tries++) {
      var after = -1;
      for (i = 0; i < oldBlocks.length; i++) if (oldBlocks[i].line > oe) { after = i; break; }
      if (after < 0) { ne = newCount; break; }
      var want = oldBlocks[after].line + delta, found = false;
      var wantEnd = oldBlocks[after].end + delta;
      for (var j = 0; j < newBlocks.length; j++) {
        if (newBlocks[j].line === want && (isNaN(wantEnd) || newBlocks[j].end === wantEnd)) { found = true; break; }
      }
      if (found) ne = want - 1;
      else oe = blockEnd(oldBlocks, after, oldCount);
    }
    if (ne === null) return false;
    var removed = oldBlocks.filter(function (b) { return b.line >= L && b.line <= oe; });
    var fresh = newBlocks.filter(function (b) { return b.line >= L && b.line <= ne; });
    var inserts = [];
    if (fresh.length) {
      var first = fresh[0].el, last = fresh[fresh.length - 1].el;
      if (first.parentNode === last.parentNode) {
        for (var n = first; n; n = n.nextSibling) { inserts.push(n); if (n === last) break; }
      } else {
        inserts = fresh.map(function (b) { return b.el; });
      }
    }
    var k;
    for (k = 0; k < removed.length; k++) if (containsSel(removed[k].el, 'x-equation')) return false;
    for (k = 0; k < inserts.length; k++) if (containsSel(inserts[k], 'x-equation')) return false;
    for (k = 0; k < removed.length; k++) {
      if (!containsSel(removed[k].el, '.mermaid')) continue;
      var h = removed[k].el.getBoundingClientRect().height;
      inserts.forEach(function (node) {
        if (node.nodeType !== 1) return;
        var pres = Array.prototype.slice.call(node.querySelectorAll('pre'));
        if (node.tagName === 'PRE') pres.unshift(node);
        pres.forEach(function (p) { if (p.querySelector('code.language-mermaid')) p.setAttribute('data-ph-height', String(Math.round(h))); });
      });
      break;
    }
    var laterOld = oldBlocks.filter(function (b) { return b.line > oe; });
    var oldFoot = scope.querySelector('.md-footnotes');
    var anchor = removed.length ? removed[0].el : laterOld.length ? laterOld[0].el : oldFoot;
    var parent = anchor ? anchor.parentNode : (doc.body || scope);
    var insertedEls = [];
    for (k = 0; k < inserts.length; k++) {
      var node = inserts[k];
      parent.insertBefore(node, anchor || null);
      if (node.nodeType === 1) insertedEls.push(node);
    }
    for (k = 0; k < removed.length; k++) removeEl(removed[k].el);
    for (k = 0; k < laterOld.length; k++) shiftLines(laterOld[k].el, delta);
    var newFoot = holder.querySelector('.md-footnotes');
    if (newFoot) {
      if (oldFoot) oldFoot.parentNode.replaceChild(newFoot, oldFoot);
      else (doc.body || scope).appendChild(newFoot);
      insertedEls.push(newFoot);
    } else if (oldFoot) {
      removeEl(oldFoot);
    }
    runHooks(doc.defaultView || window, insertedEls);
    return true;
  }

  // ---- partial refresh of the frame ----

  function scheduleLivePreview() {
    if (lpTimer) return;
    lpTimer = setTimeout(function () {
      lpTimer = null;
      lpLast = Date.now();
      if (active && editor) refreshFrame(editor.getValue(), true);
    }, Math.max(0, LIVE_PREVIEW_DELAY - (Date.now() - lpLast)));
  }

  function frameRefusal(w, d) {
    try {
      if (!w || !d || !d.documentElement) return true;
      if (!Array.isArray(w.__mdReprocess)) return true;
      if (!d.documentElement.getAttribute('data-theme') || d.readyState !== 'complete') return true;
      if (w.__quorelLiveEditActive || d.querySelector('.md-live-surface, .md-live-tail')) return true;
      return false;
    } catch (e) { return true; }
  }

  function runQueued() {
    if (!refreshQueued || !active) return;
    refreshQueued = false;
    if (dirty) scheduleLivePreview();
    else diskEvent();
  }

  function refreshFrame(text, live) {
    if (!active || !previewFrame) return false;
    if (refreshInFlight) { refreshQueued = true; return true; }
    var refuse = !!live;
    if (typeof text !== 'string' || diffBaseline === null) return refuse;
    if (text === diffBaseline) return true;
    var w = frameWin(), d = frameDoc();
    if (frameRefusal(w, d)) return refuse;
    var a = lf(diffBaseline), b = lf(text);
    if (a === b) { diffBaseline = text; return true; }
    var region = computeChangedRegion(a, b);
    refreshInFlight = true;
    var gen = ++refreshGen;
    function fail() {
      refreshInFlight = false;
      runQueued();
      if (!live) swapFrame(text);
    }
    postJson('/_edit/render', { content: text }).then(function (r) {
      if (gen !== refreshGen || !active) return;
      var ok = false;
      if (r.json && r.json.ok === true && typeof r.json.html === 'string') {
        try { ok = applyPartialSwap(d, r.json.html, region, countLines(a), countLines(b)); } catch (e) { logError(e); ok = false; }
      }
      if (!ok) { fail(); return; }
      diffBaseline = text;
      refreshInFlight = false;
      buildLineMap();
      runQueued();
    }, function () {
      if (gen !== refreshGen || !active) return;
      fail();
    });
    return true;
  }

  function swapFrame(expected) {
    if (!active || !previewFrame || !rightPane) return;
    if (refreshInFlight) { refreshQueued = true; return; }
    refreshInFlight = true;
    var gen = ++refreshGen;
    if (editor) pendingLine = editor.getTopVisibleLine();
    var old = previewFrame;
    var done = false;
    var nf = makeFrame(FRAME_SRC + '&t=' + Date.now());
    nf.style.position = 'absolute';
    nf.style.left = '0';
    nf.style.top = '0';
    nf.style.visibility = 'hidden';
    function fail() {
      if (done) return;
      done = true;
      clearTimeout(timer);
      removeEl(nf);
      if (gen === refreshGen) { refreshInFlight = false; refreshQueued = false; }
    }
    var timer = setTimeout(fail, SWAP_TIMEOUT);
    nf.__quorelSwap = function () {
      setTimeout(function () {
        if (done) return;
        var d;
        try { d = nf.contentDocument; } catch (e) { d = null; }
        if (!active || !d || !d.documentElement.getAttribute('data-theme')) { fail(); return; }
        done = true;
        clearTimeout(timer);
        addOverride(d);
        diffBaseline = null;
        checkBaseline(gen, expected);
        previewFrame = nf;
        wrapFrameTheme(nf);
        buildLineMap();
        scrollPreviewTo(pendingLine || (editor ? editor.getTopVisibleLine() : 1), 500);
        nf.style.position = '';
        nf.style.visibility = '';
        removeEl(old);
        attachFrameListeners(nf);
        findRescan();
        refreshInFlight = false;
        runQueued();
      }, 80);
    };
    rightPane.appendChild(nf);
  }

  function checkBaseline(gen, expected) {
    getContent().then(function (text) {
      if (!active) return;
      if (gen === refreshGen && text === expected) { diffBaseline = text; return; }
      diskEvent();
    }, function () {});
  }

  function diskEvent() {
    if (!active) return;
    getContent().then(function (text) {
      if (!active) return;
      if (!isSelfEcho(text) && editor) {
        var hash = diskHash;
        if (editor.getValue() !== lastSaved) {
          // announced at once: the user's text and the file's, and their choice
          askConflict(editor.getValue(), text, hash, false);
          return;
        }
        // nothing unsaved here: the editor follows the file
        if (typeof hash === 'string') baseHash = hash;
        takeFile(text);
      }
      if (dirty) return;
      if (!refreshFrame(text, false)) swapFrame(text);
    }, function () {
      if (active) swapFrame(editor ? editor.getValue() : null);
    });
  }

  // Before the mode starts it reads the file afresh, so a change then needs nothing more.
  window.__quorelEditPreviewEvent = function () {
    if (!active && entering) { changedWhileEntering = true; return; }
    diskEvent();
  };
  window.__quorelEditModeEntering = function () { return entering; };
  window.__mdForcePreviewRerender = function () {
    if (!active) return false;
    diffBaseline = null;
    swapFrame(editor ? editor.getValue() : null);
    return true;
  };

  // ---- reading page ----

  if (window.__mdLiveCapable === true || location.protocol.indexOf('http') === 0) {
    try {
      getContent().then(function (text) { normalBaseline = text; }, function () { normalBaseline = null; });
    } catch (e) {}
  }

  function normalRefresh(push) {
    push = !!push;
    if (window.top !== window || active) return false;
    if (normalBaseline === null) return false;
    if (frameRefusal(window, document)) return false;
    if (normalInFlight) { normalQueued = true; return true; }
    normalInFlight = true;
    function again() {
      if (normalQueued) { normalQueued = false; if (!normalRefresh(push)) reloadKeepingPanel(); }
    }
    getContent().then(function (text) {
      var a = lf(normalBaseline), b = lf(text);
      normalBaseline = text;
      if (handedOver()) return;
      if (a === b) {
        normalInFlight = false;
        if (!push) reloadKeepingPanel();
        else again();
        return;
      }
      var region = computeChangedRegion(a, b);
      postJson('/_edit/render', { content: text }).then(function (r) {
        if (handedOver()) return;
        normalInFlight = false;
        var ok = false;
        if (r.json && r.json.ok === true && typeof r.json.html === 'string') {
          try { ok = applyPartialSwap(document, r.json.html, region, countLines(a), countLines(b)); } catch (e) { logError(e); }
        }
        if (ok) again();
        else reloadKeepingPanel();
      }, function () { if (!handedOver()) { normalInFlight = false; reloadKeepingPanel(); } });
    }, function () { if (!handedOver()) { normalInFlight = false; reloadKeepingPanel(); } });
    return true;
  }
  // An editor that opened while the reading page was refreshing owns the page now: it
  // takes the change instead of a reload that would drop it.
  function handedOver() {
    if (!active && !entering && !liveEditOn()) return false;
    normalInFlight = false;
    normalQueued = false;
    if (active || entering) window.__quorelEditPreviewEvent();
    else {
      var f = fn('__mdLiveEditExternalChange');
      if (f) { try { f(); } catch (e) { logError(e); } }
    }
    return true;
  }
  window.__mdNormalExternalRefresh = normalRefresh;
  window.__mdSetNormalBaseline = function (text) { normalBaseline = typeof text === 'string' ? text : null; };

  // ---- find bar and selection ----

  function revealRange(start, end, allowScroll, line) {
    var ta = editor.textarea;
    if (document.activeElement !== ta) ta.setSelectionRange(start, end);
    editor.showFindMatch(start, end);
    if (!allowScroll) return;
    var lt = editor.getLineTop(line);
    var lh = parseFloat(getComputedStyle(ta).lineHeight) || 24;
    if (lt < ta.scrollTop || lt + lh > ta.scrollTop + ta.clientHeight) {
      previewGuardUntil = Date.now() + 120;
      editor.scrollToTop(lt - ta.clientHeight / 2 + lh);
    }
  }
  function lineOfOffset(text, off) { return text.slice(0, off).split('\n').length; }

  window.__mdEditModeFindReveal = function (line, ordinal, query, globalIndex, mayScroll) {
    if (!active || !editor || !query) return;
    if (document.activeElement === editor.textarea) return;
    var text = editor.getValue();
    var low = text.toLowerCase(), q = String(query).toLowerCase();
    var lines = text.split('\n');
    var found = -1;
    if (line >= 1 && line <= lines.length) {
      var base = 0;
      for (var i = 0; i < line - 1; i++) base += lines[i].length + 1;
      var ll = lines[line - 1].toLowerCase(), at = -1;
      for (var n = 0; n <= (ordinal || 0); n++) { at = ll.indexOf(q, at + 1); if (at < 0) break; }
      if (at >= 0) found = base + at;
    } else if (globalIndex >= 0) {
      var g = -1;
      for (var m = 0; m <= globalIndex; m++) { g = low.indexOf(q, g + 1); if (g < 0) break; }
      found = g;
    }
    if (found < 0) { editor.clearFindMatch(); return; }
    revealRange(found, found + q.length, mayScroll !== false, lineOfOffset(text, found));
  };
  window.__mdEditModeFindClear = function () { if (editor) editor.clearFindMatch(); };
  window.__quorelEditUndoRedo = undoRedo;

  function detachSelection() {
    if (selDoc) { try { selDoc.removeEventListener('selectionchange', onFrameSelection); } catch (e) {} }
    selDoc = null;
    clearTimeout(selTimer);
    selApplied = null;
  }
  function attachSelection(d) {
    detachSelection();
    selDoc = d;
    d.addEventListener('selectionchange', onFrameSelection);
  }
  function onFrameSelection() {
    clearTimeout(selTimer);
    selTimer = setTimeout(applyFrameSelection, 120);
  }
  function clearSelHighlight() {
    if (editor && selApplied && editor._findRange && editor._findRange.start === selApplied.start && editor._findRange.end === selApplied.end) editor.clearFindMatch();
    selApplied = null;
  }
  function fold(text) {
    var out = '', map = [], space = false;
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (/\s/.test(c)) { space = out.length > 0; continue; }
      if (space) { out += ' '; map.push(i); space = false; }
      out += c;
      map.push(i);
    }
    return { text: out, map: map };
  }
  function applyFrameSelection() {
    var d = selDoc;
    if (!editor || !d || !active) return;
    var sel = d.getSelection();
    if (!sel || !sel.rangeCount || sel.isCollapsed) { clearSelHighlight(); return; }
    var range = sel.getRangeAt(0);
    var stext = String(sel);
    if (!/\S/.test(stext)) stext = range.toString();
    if (!/\S/.test(stext)) { clearSelHighlight(); return; }
    var anc = range.commonAncestorContainer;
    var ael = anc.nodeType === 1 ? anc : anc.parentElement;
    if (ael && ael.closest && ael.closest('[data-md-find-skip], script, style, [id^="__md_"]')) return;
    var text = editor.getValue();
    var lines = text.split('\n');
    var blockOf = function (n) { var e = n.nodeType === 1 ? n : n.parentElement; return e && e.closest ? e.closest('[data-md-line]') : null; };
    var sb = blockOf(range.startContainer), eb = blockOf(range.endContainer);
    var from = 0, to = text.length, haveBlocks = false;
    if (sb && eb) {
      haveBlocks = true;
      var ls = parseInt(sb.getAttribute('data-md-line'), 10), le = parseInt(eb.getAttribute('data-md-line'), 10);
      // Exactly the lines of the blocks at both ends; a block without an end
      // runs to the line before the next one.
      var endLine = endAttr(eb);
      if (isNaN(endLine)) {
        endLine = lines.length;
        var all = d.querySelectorAll('[data-md-line]'), past = false;
        for (var i = 0; i < all.length; i++) {
          if (all[i] === eb) { past = true; continue; }
          if (!past) continue;
          var n = parseInt(all[i].getAttribute('data-md-line'), 10);
          if (n > le) { endLine = n - 1; break; }
        }
      }
      endLine = Math.max(endLine, ls, le);
      var lo = Math.max(1, Math.min(ls, le));
      from = 0;
      for (var a = 0; a < lo - 1 && a < lines.length; a++) from += lines[a].length + 1;
      to = from;
      for (var b = lo - 1; b < endLine && b < lines.length; b++) to += lines[b].length + 1;
      to = Math.min(text.length, to);
    }
    var part = text.slice(from, to);
    var s = -1, e = -1;
    var at = part.indexOf(stext);
    if (at >= 0) { s = at; e = at + stext.length; }
    if (s < 0) {
      var tr = stext.trim();
      at = tr ? part.indexOf(tr) : -1;
      if (at >= 0) { s = at; e = at + tr.length; }
    }
    if (s < 0) {
      var fp = fold(part), fq = fold(stext).text;
      at = fq ? fp.text.indexOf(fq) : -1;
      if (at >= 0) { s = fp.map[at]; e = fp.map[at + fq.length - 1] + 1; }
      else if (fq.length > 4) {
        var i1 = fp.text.indexOf(fq.slice(0, 4)), i2 = fp.text.lastIndexOf(fq.slice(-4));
        if (i1 >= 0 && i2 >= i1) { s = fp.map[i1]; e = fp.map[i2 + 3] + 1; }
      }
    }
    if (s < 0) {
      if (!haveBlocks) return;
      s = 0; e = part.length;
    }
    s += from; e += from;
    selApplied = { start: s, end: e };
    revealRange(s, e, true, lineOfOffset(text, s));
    selApplied = editor._findRange ? { start: editor._findRange.start, end: editor._findRange.end } : selApplied;
  }

  // ---- page globals ----

  window.__quorelEditModeActive = false;
  window.__quorelToggleEditMode = toggleMode;
  window.__quorelExitEditMode = function (opts) { exitMode(opts); };
  window.__quorelSwapFromMenu = swapFromMenu;
  window.__quorelSetSwapPanes = function (on) { setSwapped(on); };
})();
</script>
