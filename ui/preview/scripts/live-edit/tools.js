/* live-edit/tools.js */
// Tab snippets in both surfaces, table and link insertion, pasted files uploaded next to
// the document, text insertion into a rich-text block, and the block-Markdown test for pastes.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var MAX_ASSET = 52428800;
  var URL_RE = /^(?:https?:\/\/|www\.)\S*$/i;

  // Used only when the registry gives nothing.
  var FALLBACK = {
    table: '| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |',
    link: '[描述](url)',
    img: '![alt](url)',
    image: '![alt](url)',
    note: '> [!NOTE]\n> 提示内容',
    tip: '> [!TIP]\n> 提示内容',
    important: '> [!IMPORTANT]\n> 重要内容',
    warning: '> [!WARNING]\n> 警告内容',
    caution: '> [!CAUTION]\n> 小心操作'
  };

  function registry() {
    var r = window.QuorelSnippetPlugins;
    return r && typeof r.resolve === 'function' ? r : null;
  }

  function parseTemplate(template) {
    var r = registry();
    if (r && typeof r.parse === 'function') {
      try { return r.parse(template); } catch (e) {}
    }
    return { text: template === null || template === undefined ? '' : String(template), stops: [] };
  }

  function customEntry(word) {
    var c = M.customSnippets;
    if (!c || typeof c !== 'object') return undefined;
    var has = Object.prototype.hasOwnProperty;
    if (has.call(c, word)) return c[word];
    var lower = word.toLowerCase();
    for (var k in c) if (has.call(c, k) && k.toLowerCase() === lower) return c[k];
    return undefined;
  }

  M.resolveSnippet = function (word) {
    if (word === null || word === undefined || word === '') return null;
    word = String(word);
    var r = registry();
    if (r) {
      var hit = null;
      try { hit = r.resolve(word, M.customSnippets || {}); } catch (e) { hit = null; }
      if (hit && typeof hit.template === 'string') return hit;
    }
    var own = customEntry(word);
    if (typeof own === 'string') return { trigger: word, template: own, kind: 'auto' };
    if (own && typeof own === 'object' && typeof own.template === 'string') {
      return { trigger: word, template: own.template, kind: own.kind || 'auto' };
    }
    var lower = word.toLowerCase();
    if (Object.prototype.hasOwnProperty.call(FALLBACK, lower)) {
      return { trigger: lower, template: FALLBACK[lower], kind: lower === 'table' ? 'table' : 'auto' };
    }
    return null;
  };

  // The plain texts the menu and the shortcuts insert; table and link from the registry's
  // own snippets (never the user's table).
  function builtinText(name) {
    var r = registry();
    if (r) {
      try {
        var hit = r.resolve(name, null);
        if (hit && typeof hit.template === 'string') return parseTemplate(hit.template).text;
      } catch (e) {}
    }
    return FALLBACK[name];
  }
  var SNIPPETS = {};
  Object.keys(FALLBACK).forEach(function (k) {
    if (k === 'table' || k === 'link') {
      Object.defineProperty(SNIPPETS, k, { enumerable: true, get: function () { return builtinText(k); } });
    } else {
      SNIPPETS[k] = FALLBACK[k];
    }
  });
  M.SNIPPETS = SNIPPETS;

  // ---- block-level Markdown ----

  var BLOCK_LINE = /^ {0,3}(?:#{1,6}(?:\s|$)|>(?:\s|$)|[-+*](?:\s|$)|\d{1,9}[.)](?:\s|$)|```)/;
  var TABLE_LINE = /^\s*\|.*\|[ \t]*$/;
  var BREAK_LINE = /^ {0,3}([*\-_])(?:[ \t]*\1){2,}[ \t]*$/;
  function blockLine(l) { return BLOCK_LINE.test(l) || TABLE_LINE.test(l) || BREAK_LINE.test(l); }

  M.isBlockMarkdown = function (text) {
    text = text === null || text === undefined ? '' : String(text);
    if (!/\S/.test(text)) return false;
    var lines = text.replace(/\r\n?/g, '\n').split('\n');
    if (lines.length === 1) return blockLine(lines[0]);
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].trim() === '' || blockLine(lines[i])) return true;
    }
    return false;
  };

  // ---- the rich-text surface ----

  function wysiwygSession() {
    var s = M.editing;
    return s && s.kind !== 'source' && s.el && s.el.isConnected ? s : null;
  }

  function selectionIn(el) {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    if (!el.contains(r.startContainer) || !el.contains(r.endContainer)) return null;
    return r;
  }

  function setCaret(node, offset) {
    var r = document.createRange();
    r.setStart(node, offset);
    r.collapse(true);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  function fireInput(el, type) {
    var ev;
    try { ev = new InputEvent('input', { bubbles: true, inputType: type || 'insertText' }); } catch (e) { ev = document.createEvent('Event'); ev.initEvent('input', true, false); }
    el.dispatchEvent(ev);
  }

  // Inserts nodes at the selection (replacing it) and puts the caret after them.
  function insertNodes(s, nodes) {
    var r = selectionIn(s.el);
    if (!r) {
      r = document.createRange();
      r.selectNodeContents(s.el);
      r.collapse(false);
    }
    r.deleteContents();
    if (!nodes.length) return;
    var frag = document.createDocumentFragment();
    for (var i = 0; i < nodes.length; i++) frag.appendChild(nodes[i]);
    r.insertNode(frag);
    var last = nodes[nodes.length - 1];
    var sel = window.getSelection();
    var after = document.createRange();
    if (last.nodeType === 3) after.setStart(last, last.data.length);
    else if (last.tagName === 'DIV') {
      var lc = last.lastChild;
      if (lc && lc.nodeType === 3) after.setStart(lc, lc.data.length);
      else if (lc && lc.tagName === 'BR') after.setStartBefore(lc);
      else { after.selectNodeContents(last); after.collapse(false); }
    } else after.setStartAfter(last);
    after.collapse(true);
    sel.removeAllRanges();
    sel.addRange(after);
  }

  // Plain text as elements, never through the browser's text insertion (which may turn
  // "--" into a dash or straight quotes into curly ones): the first line inline, each
  // further line a div (an empty one holding a line break).
  // Pasted text is literal (the serialiser escapes it); `syntax` marks Markdown that a
  // menu, toolbar or snippet puts in on purpose, written out as it is.
  M.insertTextWysiwyg = function (text, syntax) {
    var s = wysiwygSession();
    if (!s) return false;
    var lines = String(text === null || text === undefined ? '' : text).replace(/\r\n?/g, '\n').split('\n');
    var nodes = [];
    var textNode = function (t) {
      var n = document.createTextNode(t);
      if (syntax) M.syntaxText.add(n);
      return n;
    };
    if (lines[0] !== '') nodes.push(textNode(lines[0]));
    for (var i = 1; i < lines.length; i++) {
      var div = document.createElement('div');
      if (lines[i] === '') div.appendChild(document.createElement('br'));
      else div.appendChild(textNode(lines[i]));
      nodes.push(div);
    }
    try { s.el.focus({ preventScroll: true }); } catch (e) {}
    insertNodes(s, nodes);
    s.touched = true;
    fireInput(s.el, 'insertFromPaste');
    return true;
  };

  // A pasted asset as a real element: an image through the fetch address, or a link.
  M.insertAssetWysiwyg = function (markdown, isImage, relative, display) {
    var s = wysiwygSession();
    if (!s) return false;
    var el;
    if (isImage) {
      el = document.createElement('img');
      el.setAttribute('src', M.imgFetchUrl(relative));
      el.setAttribute('alt', display || '');
    } else {
      el = document.createElement('a');
      el.setAttribute('href', relative);
      el.textContent = display || relative;
    }
    try { s.el.focus({ preventScroll: true }); } catch (e) {}
    insertNodes(s, [el]);
    s.touched = true;
    fireInput(s.el, 'insertFromPaste');
    return true;
  };

  var SKIP = '.md-live-hash, .md-live-fence, .__code_toolbar, [data-md-find-skip]';
  var LINE_BOX = { DIV: 1, P: 1, LI: 1, TR: 1 };

  // Where the caret stands in the block's text, counted the way the serialiser makes
  // lines: {line, atStart} (atStart: nothing visible before it on its line), or null.
  function caretLine(el) {
    var r = selectionIn(el);
    if (!r) return null;
    var node = r.startContainer, offset = r.startOffset;
    var st = { line: 0, vis: false, any: false, fresh: false, done: false };
    function text(data) {
      for (var i = 0; i < data.length; i++) {
        var ch = data.charAt(i);
        if (ch === '\n') {
          if (st.fresh && !st.vis) { st.fresh = false; continue; } // the line feed after a <br>
          st.line++; st.vis = false; st.any = true;
          continue;
        }
        st.fresh = false;
        st.any = true;
        if (!/\s/.test(ch)) st.vis = true;
      }
    }
    function walk(n) {
      var kids = n.childNodes;
      for (var i = 0; i <= kids.length; i++) {
        if (n === node && i === offset) { st.done = true; return; }
        if (i === kids.length) return;
        var c = kids[i];
        if (c.nodeType === 3) {
          if (c === node) { text(c.data.slice(0, offset)); st.done = true; return; }
          text(c.data);
          continue;
        }
        if (c.nodeType !== 1) continue;
        if (c.matches(SKIP)) { if (c.contains(node)) { st.done = true; return; } continue; }
        if (c.tagName === 'BR') { st.line++; st.vis = false; st.any = true; st.fresh = true; continue; }
        if (LINE_BOX[c.tagName]) {
          if (st.any) st.line++;
          st.vis = false;
          st.fresh = false;
        }
        walk(c);
        if (st.done) return;
      }
    }
    walk(el);
    return { line: st.line, atStart: !st.vis };
  }
  M.caretLineInfo = caretLine;

  // The leading blank line that a commit of this text will add before it.
  function leadOf(s, text) {
    var cl = M.commitLines(s, text);
    var first = String(text).split('\n')[0];
    return cl.length && cl[0] === '' && first !== '' ? 1 : 0;
  }

  function textNodesOf(el) {
    var out = [];
    var walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        var p = n.parentNode;
        return p && p.nodeType === 1 && p.closest(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      }
    });
    var n;
    while ((n = walk.nextNode())) out.push(n);
    return out;
  }

  // Selects the first occurrence of `text` in the open session; false when it is not there.
  function selectText(text) {
    var s = M.editing;
    if (!s || !text) return false;
    if (s.kind === 'source') {
      if (!s.ta) return false;
      var at = s.ta.value.indexOf(text);
      if (at < 0) return false;
      try { s.ta.focus({ preventScroll: true }); } catch (e) {}
      s.ta.setSelectionRange(at, at + text.length);
      return true;
    }
    var nodes = textNodesOf(s.el);
    var all = '', starts = [];
    for (var i = 0; i < nodes.length; i++) { starts.push(all.length); all += nodes[i].data; }
    var pos = all.indexOf(text);
    if (pos < 0) return false;
    function point(off, end) {
      for (var k = nodes.length - 1; k >= 0; k--) {
        if (starts[k] < off || (starts[k] === off && !end)) return [nodes[k], off - starts[k]];
      }
      return [nodes[0], 0];
    }
    var a = point(pos, false), b = point(pos + text.length, true);
    var r = document.createRange();
    r.setStart(a[0], a[1]);
    r.setEnd(b[0], b[1]);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    return true;
  }

  // Opens the block at `line` (else the first after it, else the last) and selects the
  // first placeholder's default text in it, or puts the caret at its end.
  function openTarget(line, parsed) {
    if (M.editing || M.committing || !M.active) return;
    var blocks = M.getBlocks();
    var target = null;
    for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) === line) { target = blocks[i]; break; }
    if (!target) for (var j = 0; j < blocks.length; j++) if (M.lineOf(blocks[j]) > line) { target = blocks[j]; break; }
    if (!target) target = blocks[blocks.length - 1] || null;
    if (!target || !M.openSession(target, null)) { M.ensureOpen(null, null); return; }
    var first = parsed && parsed.stops && parsed.stops[0];
    if (!(first && selectText(first['default']))) M.caretToEdge('end');
  }
  M.openSnippetTarget = openTarget;

  M.tryExpandSnippetWysiwyg = function () {
    var s = wysiwygSession();
    if (!s || M.committing) return false;
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount || !sel.isCollapsed) return false;
    var r = sel.getRangeAt(0);
    var node = r.startContainer, offset = r.startOffset;
    if (node.nodeType !== 3 || !s.el.contains(node)) return false;
    var m = /\S+$/.exec(node.data.slice(0, offset));
    if (!m) return false;
    var snip = M.resolveSnippet(m[0]);
    if (!snip) return false;
    var info = caretLine(s.el);
    var del = document.createRange();
    del.setStart(node, offset - m[0].length);
    del.setEnd(node, offset);
    del.deleteContents();
    setCaret(node, offset - m[0].length);
    s.touched = true;
    if (snip.kind === 'table') { M.insertTableWysiwyg(snip); return true; }
    var parsed = parseTemplate(snip.template);
    var blockLike = snip.kind === 'block' || parsed.text.indexOf('\n') >= 0;
    M.insertTextWysiwyg(parsed.text, true);
    var text = M.trimBlankTail(M.serializeBlock(s.el));
    var line = s.start + leadOf(s, text) + (blockLike && info ? info.line : 0);
    M.finishEditing(true, function () { openTarget(line, parsed); });
    return true;
  };

  // ---- the source surface ----

  function replaceRange(ta, start, end, text) {
    if (M.has('replaceRange')) { M.call('replaceRange', ta, start, end, text); return; }
    try { ta.focus({ preventScroll: true }); } catch (e) {}
    ta.setSelectionRange(start, end);
    var done = false;
    try { done = document.execCommand(text === '' ? 'delete' : 'insertText', false, text); } catch (e) { done = false; }
    if (!done) {
      ta.value = ta.value.slice(0, start) + text + ta.value.slice(end);
      ta.setSelectionRange(start + text.length, start + text.length);
      fireInput(ta, 'insertText');
    }
  }

  M.tryExpandSnippetSource = function (s) {
    s = s || M.editing;
    if (!s || s.kind !== 'source' || !s.ta || M.committing) return false;
    var ta = s.ta;
    var pos = ta.selectionStart;
    if (pos !== ta.selectionEnd) return false;
    var m = /\S+$/.exec(ta.value.slice(0, pos));
    if (!m) return false;
    var snip = M.resolveSnippet(m[0]);
    if (!snip) return false;
    var parsed = parseTemplate(snip.template);
    var from = pos - m[0].length;
    var offsetLine = ta.value.slice(0, from).split('\n').length - 1;
    replaceRange(ta, from, pos, parsed.text);
    var blockLike = snip.kind === 'block' || snip.kind === 'table' || parsed.text.indexOf('\n') >= 0;
    var line = s.start + leadOf(s, ta.value) + (blockLike ? offsetLine : 0);
    M.finishEditing(true, function () { openTarget(line, parsed); });
    return true;
  };

  // ---- tables and links ----

  // Before or after the caret's line (after the last line when the caret is not known;
  // inside a table or a code block always after the block, where table lines belong).
  M.insertTableWysiwyg = function (snippet, onDone) {
    var s = wysiwygSession();
    if (!s || M.committing) return false;
    var snip = snippet && typeof snippet.template === 'string' ? snippet : M.resolveSnippet('table');
    var parsed = parseTemplate(snip ? snip.template : FALLBACK.table);
    var table = parsed.text.split('\n');
    var body = M.trimBlankTail(M.serializeBlock(s.el));
    var lines = body === '' ? [] : body.split('\n');
    var at = lines.length;
    var tag = s.el.tagName;
    var info = tag === 'TABLE' || tag === 'PRE' ? null : caretLine(s.el);
    if (info) {
      at = Math.min(info.line, lines.length);
      if (!info.atStart || at === lines.length) at = Math.min(at + 1, lines.length);
    }
    var before = lines.slice(0, at), rest = lines.slice(at);
    var out = before.slice();
    if (before.join('').trim() !== '') out.push('');
    var tableAt = out.length;
    out = out.concat(table);
    if (rest.join('').trim() !== '') out = out.concat([''], rest);
    var text = out.join('\n');
    var line = s.start + leadOf(s, text) + tableAt;
    s.touched = true;
    M.finishEditing(true, function () {
      openTarget(line, parsed);
      if (typeof onDone === 'function') onDone();
    }, text);
    return true;
  };

  // Leaves the blanks around a selected address out of the link.
  function trimSelection(sel) {
    var r = sel.getRangeAt(0).cloneRange();
    var a = r.startContainer, b = r.endContainer;
    if (a.nodeType === 3) {
      var i = r.startOffset;
      while (i < a.data.length && /\s/.test(a.data.charAt(i)) && !(a === b && i >= r.endOffset)) i++;
      r.setStart(a, i);
    }
    if (b.nodeType === 3) {
      var j = r.endOffset;
      while (j > 0 && /\s/.test(b.data.charAt(j - 1)) && !(a === b && j <= r.startOffset)) j--;
      r.setEnd(b, j);
    }
    sel.removeAllRanges();
    sel.addRange(r);
  }

  M.insertLinkWysiwyg = function () {
    var s = wysiwygSession();
    if (!s) return false;
    var sel = window.getSelection();
    var picked = sel && sel.rangeCount && selectionIn(s.el) ? sel.toString().trim() : '';
    try { s.el.focus({ preventScroll: true }); } catch (e) {}
    if (picked && URL_RE.test(picked)) {
      trimSelection(sel);
      var ok = false;
      try { ok = document.execCommand('createLink', false, picked); } catch (e) { ok = false; }
      if (ok) { s.touched = true; return true; }
    }
    return M.insertTextWysiwyg(M.SNIPPETS.link, true);
  };

  M.insertLinkSource = function (s) {
    s = s || M.editing;
    if (!s || s.kind !== 'source' || !s.ta) return false;
    var ta = s.ta;
    var a = ta.selectionStart, b = ta.selectionEnd;
    var picked = ta.value.slice(a, b).trim();
    var text = picked && URL_RE.test(picked) ? '[' + picked + '](' + picked + ')' : M.SNIPPETS.link;
    replaceRange(ta, a, b, text);
    return true;
  };

  M.sourceWrap = function (s, marker, post) {
    s = s || M.editing;
    if (!s || s.kind !== 'source' || !s.ta) return false;
    var ta = s.ta;
    var close = post === undefined || post === null ? marker : post;
    var a = ta.selectionStart, b = ta.selectionEnd;
    var picked = ta.value.slice(a, b);
    replaceRange(ta, a, b, marker + picked + close);
    var inner = a + marker.length;
    ta.setSelectionRange(inner, inner + picked.length);
    return true;
  };

  // ---- pasted files ----

  M.clipboardFiles = function (cd) {
    var out = [];
    if (!cd) return out;
    var items = cd.items;
    if (items && items.length) {
      for (var i = 0; i < items.length; i++) {
        if (items[i].kind !== 'file') continue;
        var f = items[i].getAsFile();
        if (f) out.push(f);
      }
      return out;
    }
    var files = cd.files;
    if (files) for (var j = 0; j < files.length; j++) out.push(files[j]);
    return out;
  };

  function failAsset(msg) {
    M.toast(M.t('editMode.assetSaveFailed') + ': ' + msg, false);
  }

  function uploadOne(file, onInsert) {
    if (file.size > MAX_ASSET) { failAsset('>50MB'); return Promise.resolve(false); }
    var headers = {
      'Content-Type': 'application/octet-stream',
      'x-filename': encodeURIComponent(file.name || ''),
      'x-filetype': file.type || ''
    };
    return window.fetch('/_edit/asset', { method: 'POST', headers: headers, body: file }).then(function (r) {
      return r.text().then(function (body) {
        var j = null;
        try { j = JSON.parse(body); } catch (e) { j = null; }
        if (!r.ok || !j || j.ok !== true) throw new Error((j && j.error) || ('HTTP ' + r.status));
        if (!j.relative) throw new Error('no relative');
        var isImage = typeof j.isImage === 'boolean' ? j.isImage : /^image\//.test(file.type || '');
        var display = j.display || file.name || 'pasted';
        var md = isImage ? '![' + (j.alt || display) + '](' + j.relative + ')' : '[' + display + '](' + j.relative + ')';
        if (typeof onInsert === 'function') onInsert(md, isImage, j.relative, display);
        return true;
      });
    }).catch(function (e) {
      failAsset(e && e.message ? e.message : String(e));
      return false;
    });
  }

  // One after the other, in order; resolves when all are done.
  M.uploadPastedFiles = function (files, onInsert) {
    var list = Array.prototype.slice.call(files || []);
    var chain = Promise.resolve();
    list.forEach(function (f) {
      chain = chain.then(function () { return uploadOne(f, onInsert); });
    });
    return chain;
  };
})();
