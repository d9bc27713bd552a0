/* live-edit/menu.js */
// The editing context menu of live editing, its sub-menus and the shortcut window, and
// the block actions they share with the format toolbar and the keyboard: inline wraps,
// paragraph conversions, list cycling, insertions and the menu's paste.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var HELP_SITES = { zh: 'https://quorel.cn', en: 'https://quorel.app' };
  // used when the tools file gives no snippet texts
  var FALLBACK_SNIPPETS = {
    table: '| \u6807\u98981 | \u6807\u98982 |\n| --- | --- |\n| \u5185\u5bb9 | \u5185\u5bb9 |',
    link: '[\u63cf\u8ff0](url)',
    note: '> [!NOTE]\n> \u63d0\u793a\u5185\u5bb9'
  };
  var FENCE = '```';

  var STYLE = [
    '.__md_le_menu, .__md_le_sub { position: fixed; z-index: 1000001; min-width: 210px; box-sizing: border-box; padding: 4px 0; background: var(--md-pre-bg, #f6f8fa); color: var(--md-text, inherit); border: 1px solid var(--md-pre-border, rgba(127,127,127,.3)); border-radius: 6px; box-shadow: 0 6px 18px rgba(0,0,0,.18); font: 13px "Segoe UI", system-ui, sans-serif; user-select: none; -webkit-user-select: none; }',
    '.__md_le_sub { z-index: 1000002; }',
    '.__md_le_item { display: flex; align-items: center; padding: 6px 14px 6px 4px; cursor: pointer; white-space: nowrap; }',
    '.__md_le_item:hover { background: var(--md-menu-hover, rgba(127,127,127,.15)); }',
    '.__md_le_icon { flex: 0 0 24px; width: 24px; text-align: center; opacity: .8; }',
    '.__md_le_label { flex: 1 1 auto; }',
    '.__md_le_keys { margin-left: 28px; font-size: 11px; opacity: .5; }',
    '.__md_le_arrow { margin-left: 16px; opacity: .6; }',
    '.__md_le_sep { height: 1px; margin: 4px 0; background: var(--md-pre-border, rgba(127,127,127,.3)); }',
    '#__md_le_shortcuts_win { position: fixed; z-index: 1000003; box-sizing: border-box; width: 330px; max-width: 90vw; background: var(--dialog-bg, var(--md-bg, #fff)); color: var(--dialog-text, var(--md-text, #222)); border: 1px solid var(--dialog-border, rgba(127,127,127,.3)); border-radius: 8px; box-shadow: 0 8px 24px rgba(0,0,0,.2); font: 13px "Segoe UI", system-ui, sans-serif; }',
    '#__md_le_shortcuts_win .__md_le_sc_head { display: flex; align-items: center; justify-content: space-between; padding: 8px 12px; cursor: move; font-weight: 600; user-select: none; }',
    '#__md_le_shortcuts_win .__md_le_sc_close { border: 0; background: transparent; color: inherit; cursor: pointer; font-size: 16px; }',
    '#__md_le_shortcuts_win .__md_le_sc_row { display: flex; justify-content: space-between; padding: 3px 12px; }',
    '#__md_le_shortcuts_win .__md_le_sc_key { opacity: .7; font-family: var(--md-code-font, monospace); }',
    '#__md_le_shortcuts_win .__md_le_sc_foot { padding: 8px 12px; text-align: right; }',
    '#__md_le_shortcuts_win .__md_le_sc_foot a { color: var(--md-link, #3b82f6); cursor: pointer; }'
  ].join('\n');

  var menu = null;
  var subs = [];
  var exitItem = null;
  var restoreItem = null;
  var shortcutsWin = null;
  var shortcutsPos = null;
  var savedRange = null;

  function injectStyle() {
    if (document.getElementById('md-live-menu-style')) return;
    var st = document.createElement('style');
    st.id = 'md-live-menu-style';
    st.textContent = STYLE;
    (document.head || document.documentElement).appendChild(st);
  }

  function keyLabel(text) {
    if (!text || window.__mdIsWindows !== false) return text;
    return text.replace(/Ctrl\+Shift\+/g, '\u21e7\u2318').replace(/Ctrl\+/g, '\u2318').replace(/Shift\+/g, '\u21e7');
  }

  function snippet(name) {
    var s = M.SNIPPETS;
    if (s && typeof s[name] === 'string') return s[name];
    return FALLBACK_SNIPPETS[name] || '';
  }

  // ---- selection ----

  function anchorOf(s) {
    if (!s) return null;
    if (M.has('currentAnchor')) { var a = M.call('currentAnchor'); if (a) return a; }
    return s.kind === 'source' ? (s.surface || null) : (s.el || null);
  }

  function saveSelection() {
    savedRange = null;
    var s = M.editing;
    if (!s || s.kind === 'source' || !s.el) return;
    var sel = window.getSelection();
    if (sel && sel.rangeCount && s.el.contains(sel.getRangeAt(0).commonAncestorContainer)) savedRange = sel.getRangeAt(0).cloneRange();
  }

  // Puts the focus (and in rich text the selection) back into the session before an action.
  function focusSession(s) {
    if (s.kind === 'source') {
      if (s.ta && document.activeElement !== s.ta) { try { s.ta.focus({ preventScroll: true }); } catch (e) {} }
      return;
    }
    var el = s.el;
    var sel = window.getSelection();
    var inside = sel && sel.rangeCount && el.contains(sel.getRangeAt(0).commonAncestorContainer);
    if (document.activeElement !== el) { try { el.focus({ preventScroll: true }); } catch (e) {} }
    if (!inside && savedRange && el.contains(savedRange.commonAncestorContainer)) {
      sel.removeAllRanges();
      sel.addRange(savedRange);
    }
  }

  function touch(s) {
    if (s.kind === 'source') return;
    s.touched = true;
    M.call('pushUndoStepNow', s);
    M.call('scheduleAutoSave');
  }

  // Text into the rich-text surface as nodes: the first line inline, each further one as
  // a div (an empty one holding a line break).
  function insertTextRich(text, syntax) {
    if (M.has('insertTextWysiwyg')) { M.call('insertTextWysiwyg', text, syntax); return; }
    var s = M.editing;
    var sel = window.getSelection();
    if (!s || !s.el || !sel) return;
    var r;
    if (sel.rangeCount && s.el.contains(sel.getRangeAt(0).commonAncestorContainer)) r = sel.getRangeAt(0);
    else { r = document.createRange(); r.selectNodeContents(s.el); r.collapse(false); }
    var lines = String(text).replace(/\r\n?/g, '\n').split('\n');
    r.deleteContents();
    var frag = document.createDocumentFragment();
    var end = document.createTextNode(lines[0]);
    frag.appendChild(end);
    for (var i = 1; i < lines.length; i++) {
      var div = document.createElement('div');
      if (lines[i] === '') div.appendChild(document.createElement('br'));
      else div.appendChild(end = document.createTextNode(lines[i]));
      frag.appendChild(div);
      if (lines[i] === '') end = div;
    }
    r.insertNode(frag);
    var c = document.createRange();
    if (end.nodeType === 3) c.setStart(end, end.data.length);
    else c.setStart(end, 0);
    c.collapse(true);
    sel.removeAllRanges();
    sel.addRange(c);
  }

  function replaceRange(ta, a, b, text) {
    if (M.has('replaceRange')) { M.call('replaceRange', ta, a, b, text); return; }
    try { ta.focus({ preventScroll: true }); } catch (e) {}
    ta.setSelectionRange(a, b);
    var done = false;
    try { done = text === '' ? document.execCommand('delete', false) : document.execCommand('insertText', false, text); } catch (e) { done = false; }
    if (!done) {
      ta.value = ta.value.slice(0, a) + text + ta.value.slice(b);
      ta.setSelectionRange(a + text.length, a + text.length);
      ta.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }

  function replaceSourceSelection(s, text) {
    var ta = s.ta;
    if (!ta) return;
    replaceRange(ta, ta.selectionStart, ta.selectionEnd, text);
  }

  // ---- inline actions ----

  M.actWrapInline = function (pre, post, nativeCommand) {
    var s = M.editing;
    if (!s || M.committing) return false;
    if (post === undefined || post === null) post = pre;
    focusSession(s);
    if (s.kind === 'source') {
      if (M.has('sourceWrap')) { M.call('sourceWrap', s, pre, post); return true; }
      var ta = s.ta;
      var a = ta.selectionStart, b = ta.selectionEnd;
      var inner = ta.value.slice(a, b);
      replaceRange(ta, a, b, pre + inner + post);
      if (a === b) ta.setSelectionRange(a + pre.length, a + pre.length);
      else ta.setSelectionRange(a + pre.length, a + pre.length + inner.length);
      return true;
    }
    if (nativeCommand) {
      document.execCommand(nativeCommand, false, null);
      touch(s);
      return true;
    }
    var sel = window.getSelection();
    var selected = sel && sel.rangeCount ? sel.toString() : '';
    insertTextRich(pre + selected + post, true);
    if (!selected && post && sel && typeof sel.modify === 'function') {
      for (var i = 0; i < post.length; i++) sel.modify('move', 'backward', 'character');
    }
    touch(s);
    return true;
  };

  function isWebAddress(text) {
    return /^(https?:\/\/|www\.)\S+$/i.test(text);
  }

  M.actInsertLink = function (wiki) {
    if (wiki) return M.actWrapInline('[[', ']]');
    var s = M.editing;
    if (!s || M.committing) return false;
    focusSession(s);
    if (s.kind === 'source') {
      if (M.has('insertLinkSource')) { M.call('insertLinkSource', s); return true; }
      var ta = s.ta;
      var sel = ta.value.slice(ta.selectionStart, ta.selectionEnd).trim();
      replaceSourceSelection(s, isWebAddress(sel) ? '[' + sel + '](' + sel + ')' : snippet('link'));
      return true;
    }
    if (M.has('insertLinkWysiwyg')) { M.call('insertLinkWysiwyg'); touch(s); return true; }
    var text = String(window.getSelection() || '').trim();
    if (isWebAddress(text)) document.execCommand('createLink', false, text);
    else insertTextRich(snippet('link'), true);
    touch(s);
    return true;
  };

  var MARKS = /\*\*|__|~~|==|%%|\*|_|\$|`/g;

  M.actClearFormat = function () {
    var s = M.editing;
    if (!s || M.committing) return false;
    focusSession(s);
    if (s.kind === 'source') {
      var ta = s.ta;
      var a = ta.selectionStart, b = ta.selectionEnd;
      var text = ta.value.slice(a, b);
      var bare = text.replace(MARKS, '');
      if (bare !== text) {
        replaceRange(ta, a, b, bare);
        ta.setSelectionRange(a, a + bare.length);
        M.call('renderBackdrop', s);
        M.call('autoSize', s);
      }
      return true;
    }
    document.execCommand('removeFormat', false, null);
    document.execCommand('unlink', false, null);
    touch(s);
    return true;
  };

  M.insertTextAtCaret = function (text) {
    var s = M.editing;
    if (!s || M.committing) return false;
    focusSession(s);
    if (s.kind === 'source') replaceSourceSelection(s, text);
    else { insertTextRich(text, true); touch(s); }
    return true;
  };

  // ---- paragraph conversion ----

  var LIST_MARK = /^(\s*)(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?/;

  function stripLine(line) {
    line = line.replace(/^#{1,6}(?:[ \t]+|$)/, '');
    line = line.replace(/^>\s?/, '');
    var m = LIST_MARK.exec(line);
    if (m) line = m[1] + line.slice(m[0].length);
    return line;
  }

  M.convertBlockText = function (text, kind) {
    var lines = String(text).split('\n').map(stripLine);
    var h = /^h([1-6])$/.exec(kind);
    if (h) {
      lines[0] = new Array(parseInt(h[1], 10) + 1).join('#') + ' ' + lines[0].replace(/^\s+/, '');
      return lines.join('\n');
    }
    var counters = {};
    return lines.map(function (l) {
      if (kind === 'quote') return l === '' ? '>' : '> ' + l;
      if (kind !== 'ul' && kind !== 'task' && kind !== 'ol') return l;
      var ind = /^\s*/.exec(l)[0];
      var rest = l.slice(ind.length);
      if (kind === 'ul') return ind + '- ' + rest;
      if (kind === 'task') return ind + '- [ ] ' + rest;
      // deeper levels number on their own and restart under each parent
      for (var k in counters) if (Object.prototype.hasOwnProperty.call(counters, k) && k.length > ind.length) delete counters[k];
      counters[ind] = (counters[ind] || 0) + 1;
      return ind + counters[ind] + '. ' + rest;
    }).join('\n');
  };

  function sessionText(s) {
    if (s.kind === 'source') return s.ta ? s.ta.value : s.origText;
    return M.trimBlankTail(M.serializeBlock(s.el));
  }

  // The line where the first non-blank commit line of a session's text will stand.
  function firstContentLine(s, text, test) {
    var lines = M.commitLines(s, text);
    for (var i = 0; i < lines.length; i++) {
      if (test ? test(lines[i]) : lines[i].trim() !== '') return s.start + i;
    }
    return null;
  }

  function openAtLine(line, where) {
    if (M.editing || M.committing || !M.active) return;
    var blocks = M.getBlocks(), target = null;
    if (line !== null) {
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) >= line) { target = blocks[i]; break; }
      if (target && M.lineOf(target) !== line) {
        // the block holding that line starts before it
        for (var j = blocks.length - 1; j >= 0; j--) if (M.lineOf(blocks[j]) <= line) { target = blocks[j]; break; }
      }
    }
    if (target && M.openSession(target, null)) { M.caretToEdge(where || 'end'); return; }
    M.ensureOpen(null, null);
  }

  // Commits `text` for the open session, then opens the block at the line `lineTest` picks.
  function commitText(s, text, lineTest, where) {
    var line = firstContentLine(s, text, lineTest);
    var after = function () { if (!M.editing) openAtLine(line, where); };
    if (s.kind === 'source') {
      if (s.ta && s.ta.value !== text) replaceRange(s.ta, 0, s.ta.value.length, text);
      M.finishEditing(true, after);
      return;
    }
    s.touched = true;
    M.finishEditing(true, after, text);
  }

  M.actBlock = function (kind) {
    var s = M.editing;
    if (!s || M.committing) return false;
    var text = sessionText(s);
    var out = M.convertBlockText(text, kind);
    if (out === text) return false;
    commitText(s, out, null, 'end');
    return true;
  };

  function listKind(line) {
    if (/^\s*[-*+][ \t]+\[[ xX]\](\s|$)/.test(line)) return 'task';
    if (/^\s*[-*+](\s|$)/.test(line)) return 'ul';
    if (/^\s*\d{1,9}[.)](\s|$)/.test(line)) return 'ol';
    return 'p';
  }
  var NEXT_KIND = { p: 'ul', ul: 'ol', ol: 'task', task: 'p' };

  M.cycleListBlock = function () {
    var s = M.editing;
    if (!s || s.kind === 'source' || M.committing) return false;
    var tag = s.el.tagName;
    if (tag !== 'P' && tag !== 'UL' && tag !== 'OL') return false;
    var text = sessionText(s);
    return M.actBlock(NEXT_KIND[listKind(text.split('\n')[0])]);
  };

  // ---- insertions ----

  function insertTable() {
    var s = M.editing;
    if (!s || M.committing) return;
    if (s.kind === 'source') { M.insertTextAtCaret('\n' + snippet('table') + '\n'); return; }
    if (M.has('insertTableWysiwyg')) { M.call('insertTableWysiwyg', null, null); return; }
    var text = sessionText(s);
    var out = (text.trim() !== '' ? text + '\n\n' : '') + snippet('table');
    commitText(s, out, function (l) { return /^\s*\|.*\|\s*$/.test(l); }, 'start');
  }

  function insertCodeBlock() {
    var s = M.editing;
    if (!s || M.committing) return;
    var block = '\n' + FENCE + '\n\n' + FENCE + '\n';
    if (s.kind === 'source') { M.insertTextAtCaret(block); return; }
    M.insertTextAtCaret(block);
    var text = sessionText(s);
    commitText(s, text, function (l) { return /^\s*```/.test(l); }, 'start');
  }

  var INSERTS = {
    footnote: function () { M.insertTextAtCaret('[^1]'); },
    table: insertTable,
    callout: function () { M.insertTextAtCaret('\n' + snippet('note') + '\n'); },
    // blank lines around it: "---" right under a text line would make that line a heading
    hr: function () { M.insertTextAtCaret('\n\n---\n\n'); },
    codeBlock: insertCodeBlock,
    mathBlock: function () { M.insertTextAtCaret('\n$$\n\n$$\n'); }
  };
  // One of the Insert sub-menu's actions by name.
  M.leMenuInsert = function (what) {
    if (Object.prototype.hasOwnProperty.call(INSERTS, what)) INSERTS[what]();
  };

  // ---- paste ----

  function pasteFailed(msg) {
    M.toast(M.t('liveEdit.menu.pasteFailed') + (msg ? ': ' + msg : ''), false);
  }

  function isBlockMarkdown(text) {
    if (M.has('isBlockMarkdown')) return !!M.call('isBlockMarkdown', text);
    if (!/\S/.test(text)) return false;
    var lines = String(text).replace(/\r\n?/g, '\n').split('\n');
    var blockLine = function (l) {
      return /^ {0,3}(#{1,6}(\s|$)|>(\s|$)|[-+*](\s|$)|\d{1,9}[.)](\s|$)|```)/.test(l) ||
        /^\s*\|.*\|\s*$/.test(l) || /^ {0,3}([*\-_])(\s*\1){2,}\s*$/.test(l);
    };
    if (lines.length === 1) return blockLine(lines[0]);
    for (var i = 0; i < lines.length; i++) if (lines[i].trim() === '' || blockLine(lines[i])) return true;
    return false;
  }

  function pasteText(s, text, plain) {
    if (M.editing !== s || M.committing) return;
    focusSession(s);
    if (s.kind === 'source') { replaceSourceSelection(s, text); return; }
    if (!plain && isBlockMarkdown(text) && M.has('pasteMarkdownBlocks')) { M.call('pasteMarkdownBlocks', s, text); return; }
    insertTextRich(text);
    touch(s);
  }

  function readText(s, plain) {
    return navigator.clipboard.readText().then(function (text) { pasteText(s, text, plain); }, function (e) {
      pasteFailed(e && e.message ? e.message : String(e));
    });
  }

  function insertAsset(s) {
    return function (markdown, isImage, relative, display) {
      if (M.editing !== s) return;
      focusSession(s);
      if (s.kind === 'source') replaceSourceSelection(s, markdown);
      else { M.call('insertAssetWysiwyg', markdown, isImage, relative, display); touch(s); }
    };
  }

  M.menuPaste = function (plain) {
    var s = M.editing;
    if (!s || M.committing) return;
    if (window.__mdIsWindows === false) {
      if (window.ipc && typeof window.ipc.postMessage === 'function') {
        focusSession(s);
        try { window.ipc.postMessage('native-paste'); } catch (e) { pasteFailed(''); }
      } else pasteFailed('');
      return;
    }
    var clip = navigator.clipboard;
    if (!clip || typeof clip.readText !== 'function') { pasteFailed(''); return; }
    if (plain || typeof clip.read !== 'function' || !M.has('uploadPastedFiles')) { readText(s, plain); return; }
    clip.read().then(function (items) {
      var work = [], files = [];
      for (var i = 0; i < items.length; i++) {
        for (var j = 0; j < items[i].types.length; j++) {
          var type = items[i].types[j];
          if (type.indexOf('image/') !== 0) continue;
          work.push(items[i].getType(type).then((function (t) {
            return function (blob) { files.push(new File([blob], 'pasted.' + (t.split('/')[1] || 'png'), { type: t })); };
          })(type)));
        }
      }
      return Promise.all(work).then(function () {
        if (!files.length) return readText(s, false);
        if (M.editing !== s) return;
        M.call('uploadPastedFiles', files, insertAsset(s));
      });
    }, function () { return readText(s, false); });
  };

  // ---- menu elements ----

  // A menu box: cls "__md_le_menu" for the main menu, "__md_le_sub" for a sub-menu.
  M.leMenuBox = function (id, cls) {
    injectStyle();
    var box = document.createElement('div');
    if (id) box.id = id;
    box.className = cls || '__md_le_menu';
    box.style.display = 'none';
    // the editing surface keeps its focus and selection
    box.addEventListener('mousedown', function (e) { e.preventDefault(); });
    box.addEventListener('contextmenu', function (e) { e.preventDefault(); e.stopPropagation(); });
    document.body.appendChild(box);
    return box;
  };

  // A menu row: label text, key label (or ''), action; opts.rule draws a line above it.
  // Gives the row; row.__leSep is its rule.
  M.leItem = function (box, label, keys, action, opts) {
    opts = opts || {};
    var sep = null;
    if (opts.rule) {
      sep = document.createElement('div');
      sep.className = '__md_le_sep';
      box.appendChild(sep);
    }
    var row = document.createElement('div');
    row.className = '__md_le_item';
    if (opts.name) row.setAttribute('data-le-item', opts.name);
    var icon = document.createElement('span');
    icon.className = '__md_le_icon';
    if (opts.icon) icon.textContent = opts.icon;
    var lab = document.createElement('span');
    lab.className = '__md_le_label';
    lab.textContent = label;
    var key = document.createElement('span');
    key.className = '__md_le_keys';
    key.textContent = keyLabel(keys || '');
    if (!keys) key.style.display = 'none';
    row.appendChild(icon);
    row.appendChild(lab);
    row.appendChild(key);
    row.__leSep = sep;
    row.__leKeys = key;
    box.appendChild(row);
    if (opts.submenu) {
      var arrow = document.createElement('span');
      arrow.className = '__md_le_arrow';
      arrow.textContent = '\u203a';
      row.appendChild(arrow);
      row.addEventListener('click', function (e) { e.preventDefault(); e.stopPropagation(); });
    } else {
      row.addEventListener('click', function (e) {
        e.preventDefault();
        e.stopPropagation();
        M.hideLeMenu();
        if (typeof action === 'function') {
          try { action(); } catch (err) { M.log('[live-edit] menu action error', err); }
        }
      });
    }
    return row;
  };

  function setKeys(row, keys) {
    row.__leKeys.textContent = keyLabel(keys || '');
    row.__leKeys.style.display = keys ? '' : 'none';
  }
  function showRow(row, on) {
    row.style.display = on ? '' : 'none';
    if (row.__leSep) row.__leSep.style.display = on ? '' : 'none';
  }

  function keepInside(el, x, y) {
    var r = el.getBoundingClientRect();
    var vw = window.innerWidth, vh = window.innerHeight;
    if (x + r.width > vw - 4) x = vw - 4 - r.width;
    if (y + r.height > vh - 4) y = vh - 4 - r.height;
    el.style.left = Math.max(4, x) + 'px';
    el.style.top = Math.max(4, y) + 'px';
  }

  function addSub(parentRow, id) {
    var sub = M.leMenuBox(id, '__md_le_sub');
    subs.push(sub);
    var timer = 0;
    function cancel() { clearTimeout(timer); timer = 0; }
    function hideSoon() { cancel(); timer = setTimeout(function () { sub.style.display = 'none'; }, 150); }
    function open() {
      cancel();
      for (var i = 0; i < subs.length; i++) if (subs[i] !== sub) subs[i].style.display = 'none';
      sub.style.display = 'block';
      var r = parentRow.getBoundingClientRect();
      var w = sub.getBoundingClientRect().width;
      var x = r.right + 4 + w > window.innerWidth - 4 ? r.left - w - 4 : r.right + 4;
      keepInside(sub, x, r.top);
    }
    parentRow.addEventListener('mouseenter', open);
    parentRow.addEventListener('mouseleave', hideSoon);
    sub.addEventListener('mouseenter', cancel);
    sub.addEventListener('mouseleave', hideSoon);
    return sub;
  }

  function t(key) { return M.t(key); }

  function buildMenu() {
    if (menu) return;
    menu = M.leMenuBox('__md_le_menu', '__md_le_menu');
    M.leMenu = menu;
    var item = M.leItem;
    item(menu, t('liveEdit.menu.insertLink'), '', function () { M.actInsertLink(true); }, { name: 'insertLink' });
    item(menu, t('liveEdit.menu.insertExternalLink'), 'Ctrl+K', function () { M.actInsertLink(false); }, { name: 'insertExternalLink' });

    var fmt = addSub(item(menu, t('liveEdit.menu.format'), '', null, { submenu: true, name: 'format' }), '__md_le_sub_format');
    item(fmt, t('liveEdit.menu.bold'), 'Ctrl+B', function () { M.actWrapInline('**', '**', 'bold'); }, { name: 'bold' });
    item(fmt, t('liveEdit.menu.italic'), 'Ctrl+I', function () { M.actWrapInline('*', '*', 'italic'); }, { name: 'italic' });
    item(fmt, t('liveEdit.menu.strikethrough'), 'Ctrl+Shift+X', function () { M.actWrapInline('~~', '~~', 'strikeThrough'); }, { name: 'strikethrough' });
    item(fmt, t('liveEdit.menu.highlight'), '', function () { M.actWrapInline('==', '=='); }, { name: 'highlight' });
    item(fmt, t('liveEdit.menu.code'), '', function () { M.actWrapInline('`', '`'); }, { name: 'code' });
    item(fmt, t('liveEdit.menu.math'), '', function () { M.actWrapInline('$', '$'); }, { name: 'math' });
    item(fmt, t('liveEdit.menu.comment'), '', function () { M.actWrapInline('%%', '%%'); }, { name: 'comment' });
    item(fmt, t('liveEdit.menu.clearFormat'), '', function () { M.actClearFormat(); }, { rule: true, name: 'clearFormat' });

    var para = addSub(item(menu, t('liveEdit.menu.paragraph'), '', null, { submenu: true, name: 'paragraph' }), '__md_le_sub_paragraph');
    item(para, t('liveEdit.menu.bulletList'), '', function () { M.actBlock('ul'); }, { name: 'ul' });
    item(para, t('liveEdit.menu.orderedList'), '', function () { M.actBlock('ol'); }, { name: 'ol' });
    item(para, t('liveEdit.menu.taskList'), '', function () { M.actBlock('task'); }, { name: 'task' });
    for (var n = 1; n <= 6; n++) {
      (function (k) {
        item(para, t('liveEdit.menu.h' + k), '', function () { M.actBlock('h' + k); }, { rule: k === 1, name: 'h' + k });
      })(n);
    }
    item(para, t('liveEdit.menu.body'), '', function () { M.actBlock('p'); }, { rule: true, name: 'p' });
    item(para, t('liveEdit.menu.quote'), '', function () { M.actBlock('quote'); }, { name: 'quote' });

    var ins = addSub(item(menu, t('liveEdit.menu.insert'), '', null, { submenu: true, name: 'insert' }), '__md_le_sub_insert');
    item(ins, t('liveEdit.menu.footnote'), '', INSERTS.footnote, { name: 'footnote' });
    item(ins, t('liveEdit.menu.table'), 'Ctrl+T', insertTable, { name: 'table' });
    item(ins, t('liveEdit.menu.callout'), '', INSERTS.callout, { name: 'callout' });
    item(ins, t('liveEdit.menu.hr'), '', INSERTS.hr, { name: 'hr' });
    item(ins, t('liveEdit.menu.codeBlock'), '', insertCodeBlock, { name: 'codeBlock' });
    item(ins, t('liveEdit.menu.mathBlock'), '', INSERTS.mathBlock, { name: 'mathBlock' });

    item(menu, t('liveEdit.menu.cut'), 'Ctrl+X', function () { runNative('cut'); }, { rule: true, name: 'cut' });
    item(menu, t('liveEdit.menu.copy'), 'Ctrl+C', function () { runNative('copy'); }, { name: 'copy' });
    item(menu, t('liveEdit.menu.paste'), 'Ctrl+V', function () { M.menuPaste(false); }, { name: 'paste' });
    item(menu, t('liveEdit.menu.pastePlain'), '', function () { M.menuPaste(true); }, { name: 'pastePlain' });
    item(menu, t('liveEdit.menu.selectAll'), 'Ctrl+A', function () { runNative('selectAll'); }, { name: 'selectAll' });
    item(menu, t('liveEdit.menu.shortcuts'), '', function () { toggleShortcutsWin(); }, { rule: true, name: 'shortcuts' });
    exitItem = item(menu, t('editMode.exit'), 'Esc / F2', function () { M.exitMode(); }, { name: 'exit' });
    restoreItem = item(menu, t('liveEdit.toolbar.restore'), '', function () { M.call('leToolbarRestore'); }, { rule: true, name: 'restore' });
  }

  function runNative(cmd) {
    var s = M.editing;
    if (s) focusSession(s);
    try { document.execCommand(cmd, false, null); } catch (e) {}
    if (s && cmd === 'cut' && s.kind !== 'source') touch(s);
  }

  function hideReadingMenu() {
    var m = document.getElementById('__md_ctx_menu');
    if (m) m.style.display = 'none';
    var list = document.querySelectorAll('.__md_submenu');
    for (var i = 0; i < list.length; i++) list[i].style.display = 'none';
  }

  M.showLeMenu = function (x, y) {
    if (!M.active) return;
    hideReadingMenu();
    buildMenu();
    setKeys(exitItem, 'Esc / ' + M.shortcutText());
    showRow(restoreItem, !!M.call('leToolbarHidden'));
    for (var i = 0; i < subs.length; i++) subs[i].style.display = 'none';
    saveSelection();
    menu.style.display = 'block';
    keepInside(menu, x, y);
  };

  M.hideLeMenu = function () {
    if (menu) menu.style.display = 'none';
    for (var i = 0; i < subs.length; i++) subs[i].style.display = 'none';
  };

  // ---- the shortcut window ----

  function helpUrl() {
    var zh = String(window.__lang || 'zh-CN').indexOf('zh') === 0;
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

  function buildShortcutsWin() {
    injectStyle();
    var rows = [
      ['Ctrl+B', 'editMode.shortcutBold'], ['Ctrl+I', 'editMode.shortcutItalic'],
      ['Ctrl+U', 'editMode.shortcutUnderline'], ['Ctrl+Shift+X', 'editMode.shortcutStrike'],
      ['Ctrl+K', 'editMode.shortcutLink'], ['Ctrl+L', 'editMode.shortcutList'],
      ['Ctrl+T', 'editMode.shortcutTable'], ['Ctrl+V', 'editMode.shortcutPaste'],
      ['Tab', 'editMode.shortcutSnippet'], ['Enter', 'editMode.shortcutEnter'],
      ['Shift+Enter', 'editMode.shortcutSoftBreak'], ['Esc / ' + M.shortcutText(), 'editMode.shortcutExit']
    ];
    var win = document.createElement('div');
    win.id = '__md_le_shortcuts_win';
    win.className = '__md_le_shortcuts_win';
    win.style.display = 'none';
    var head = document.createElement('div');
    head.className = '__md_le_sc_head';
    var title = document.createElement('span');
    title.textContent = t('editMode.shortcutsTitle');
    var close = document.createElement('button');
    close.type = 'button';
    close.className = '__md_le_sc_close';
    close.title = t('common.close');
    close.textContent = '\u00d7';
    close.addEventListener('click', function (e) { e.stopPropagation(); M.hideLeShortcutsWin(); });
    head.appendChild(title);
    head.appendChild(close);
    win.appendChild(head);
    for (var i = 0; i < rows.length; i++) {
      var row = document.createElement('div');
      row.className = '__md_le_sc_row';
      var a = document.createElement('span');
      a.textContent = t(rows[i][1]);
      var b = document.createElement('span');
      b.className = '__md_le_sc_key';
      b.textContent = keyLabel(rows[i][0]);
      row.appendChild(a);
      row.appendChild(b);
      win.appendChild(row);
    }
    var foot = document.createElement('div');
    foot.className = '__md_le_sc_foot';
    var link = document.createElement('a');
    link.textContent = t('editMode.moreTips') + ' \u2192';
    link.addEventListener('click', function (e) { e.preventDefault(); e.stopPropagation(); openExternal(helpUrl()); });
    foot.appendChild(link);
    win.appendChild(foot);
    // the editing surface keeps its focus
    win.addEventListener('mousedown', function (e) { if (e.target !== close) e.preventDefault(); });
    win.addEventListener('contextmenu', function (e) { e.preventDefault(); e.stopPropagation(); });
    head.addEventListener('mousedown', function (e) {
      if (e.button !== 0 || e.target === close) return;
      var r = win.getBoundingClientRect();
      var dx = e.clientX - r.left, dy = e.clientY - r.top;
      function move(ev) {
        var x = Math.max(0, Math.min(window.innerWidth - r.width, ev.clientX - dx));
        var y = Math.max(0, Math.min(window.innerHeight - r.height, ev.clientY - dy));
        win.style.left = x + 'px';
        win.style.top = y + 'px';
        shortcutsPos = { x: x, y: y };
      }
      function up() {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', up, true);
      }
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', up, true);
    });
    document.body.appendChild(win);
    return win;
  }

  function toggleShortcutsWin() {
    if (!shortcutsWin) shortcutsWin = buildShortcutsWin();
    if (shortcutsWin.style.display !== 'none') { M.hideLeShortcutsWin(); return; }
    shortcutsWin.style.display = 'block';
    if (!shortcutsPos) {
      var r = shortcutsWin.getBoundingClientRect();
      shortcutsPos = {
        x: Math.max(0, (window.innerWidth - r.width) / 2),
        y: Math.max(0, Math.min(window.innerHeight / 3, window.innerHeight - r.height))
      };
    }
    shortcutsWin.style.left = shortcutsPos.x + 'px';
    shortcutsWin.style.top = shortcutsPos.y + 'px';
  }
  M.toggleLeShortcutsWin = toggleShortcutsWin;

  M.hideLeShortcutsWin = function () {
    if (shortcutsWin) shortcutsWin.style.display = 'none';
  };

  // ---- opening ----

  function inMenus(node) {
    return !!(node && node.closest && node.closest('.__md_le_menu, .__md_le_sub'));
  }

  // The top-level block under a node, phantom blocks included.
  function blockOf(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    var found = null;
    for (; el && el !== document.body; el = el.parentElement) {
      if (el.classList && el.classList.contains('md-live-surface')) return null;
      if (el.hasAttribute && el.hasAttribute('data-md-line') && !isNaN(M.lineOf(el))) found = el;
    }
    if (found && typeof window.__mdIsUiNode === 'function' && !M.isPhantom(found)) {
      try { if (window.__mdIsUiNode(found)) return null; } catch (e) {}
    }
    return found;
  }

  function caretAtPoint(el, pt) {
    if (!pt || !el || typeof document.caretRangeFromPoint !== 'function') return;
    var r = document.caretRangeFromPoint(pt.x, pt.y);
    if (!r || !el.contains(r.startContainer)) return;
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // Shows the menu once the block opened by a commit (or a failed one) holds the session.
  function showWhenOpen(block, pt) {
    var tries = 0;
    (function check() {
      if (!M.active) return;
      if (M.committing || !M.editing) {
        if (++tries < 400) setTimeout(check, 25);
        return;
      }
      var s = M.editing;
      // the plain surfaces put the caret at the start; the activation file uses the point
      if (!M.has('openBlock') && s.kind !== 'source' && s.el === block) caretAtPoint(s.el, pt);
      M.showLeMenu(pt.x, pt.y);
    })();
  }

  window.addEventListener('contextmenu', function (e) {
    if (!M.active) return;
    var target = e.target;
    if (target && target.closest && target.closest('#__md_tbl_ovl, .__md_tbl_ovl')) { M.hideLeMenu(); return; }
    e.preventDefault();
    e.stopPropagation();
    if (inMenus(target)) return;
    var pt = { x: e.clientX, y: e.clientY };
    var s = M.editing;
    var anchor = anchorOf(s);
    if (anchor && anchor.contains(target)) { M.showLeMenu(pt.x, pt.y); return; }
    M.hideLeMenu();
    var block = blockOf(target);
    if (s) {
      if (!block) { M.showLeMenu(pt.x, pt.y); return; }
      M.pendingOpenEl = block;
      M.pendingPoint = pt;
      M.finishEditing(true, function () { showWhenOpen(block, pt); });
      return;
    }
    if (!block) return;
    if (M.committing) {
      M.pendingOpenEl = block;
      M.pendingPoint = pt;
      showWhenOpen(block, pt);
      return;
    }
    if (M.openSession(block, pt)) showWhenOpen(block, pt);
  }, true);

  function hideOnClick(e) {
    if (inMenus(e.target)) return;
    M.hideLeMenu();
  }
  window.addEventListener('click', hideOnClick, true);
  window.addEventListener('scroll', function () { M.hideLeMenu(); }, true);
})();
