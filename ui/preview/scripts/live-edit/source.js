/* live-edit/source.js */
// Complex blocks are edited as their source text where they stand: a decorated copy
// of the text (the backdrop) under a transparent text area that takes the input. The
// text area keeps the browser's own undo stack.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var STYLE_ID = 'md-live-edit-style';
  var FONT_PROPS = ['fontFamily', 'fontSize', 'fontWeight', 'lineHeight', 'letterSpacing'];
  var TABLE_FALLBACK = '| 标题1 | 标题2 |\n| --- | --- |\n| 内容 | 内容 |';
  var HEADING_RE = /^(#{1,6})\s/;
  // indentation, marker, white space, optional check box
  var ITEM_RE = /^([ \t]*)([-*+]|\d+[.)])([ \t]+)(\[[ xX]\][ \t])?/;

  var CSS = [
    '.md-live-surface { position: relative; box-sizing: border-box; }',
    '.md-live-surface > .md-live-backdrop { margin: 0; padding: 10px 14px; box-sizing: border-box; white-space: pre-wrap;',
    '  overflow-wrap: anywhere; word-break: break-word; overflow: hidden; tab-size: 4; }',
    '.md-live-surface > .md-live-input { position: absolute; left: 0; top: 0; width: 100%; height: 100%; box-sizing: border-box;',
    '  margin: 0; padding: 10px 14px; border: 1px solid transparent; outline: none; resize: none; overflow: hidden;',
    '  background: transparent; color: transparent; white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-word;',
    '  font: inherit; letter-spacing: inherit; tab-size: 4; }',
    '.md-live-surface > .md-live-input::selection { background: rgba(59,130,246,0.35); }',
    '.md-live-surface.md-live-plain > .md-live-backdrop, .md-live-surface.md-live-plain > .md-live-input {',
    '  padding: 0; border: 0; border-radius: 0; background: transparent; box-shadow: none; }',
    '.md-live-backdrop .tok { opacity: 0.35; font-size: 0.85em; font-weight: normal; }',
    '.md-live-backdrop .bd { font-weight: bold; }',
    '.md-live-backdrop .it { font-style: italic; }',
    '.md-live-backdrop .st { text-decoration: line-through; }',
    '.md-live-backdrop .hl { background: var(--md-mark-bg, #fde68a); }',
    '.md-live-backdrop .ic { font-family: var(--md-code-font, monospace); font-size: 0.9em; background: var(--md-code-bg); }',
    '.md-live-backdrop .lk { color: var(--md-link); text-decoration: underline; }'
  ].join('\n');

  M.injectSurfaceCSS = function () {
    if (document.getElementById(STYLE_ID)) return;
    var st = document.createElement('style');
    st.id = STYLE_ID;
    st.textContent = CSS;
    (document.head || document.documentElement).appendChild(st);
  };

  M.escapeHtml = function (text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  };

  // ---- decoration ----

  function span(cls, kids) {
    var e = document.createElement('span');
    e.className = cls;
    if (typeof kids === 'string') e.textContent = kids;
    else for (var i = 0; i < kids.length; i++) e.appendChild(kids[i]);
    return e;
  }
  function txt(s) { return document.createTextNode(s); }

  // Inline rules in order; a rule's inner text goes through the rules after it.
  var INLINE = [
    { re: /(`+)([\s\S]+?)\1/g, make: function (m) { return [span('tok', m[1]), span('ic', m[2]), span('tok', m[1])]; } },
    { re: /(\*\*|__)(.+?)\1/g, make: function (m, k) { return [span('tok', m[1]), span('bd', inline(m[2], k)), span('tok', m[1])]; } },
    { re: /~~(.+?)~~/g, make: function (m, k) { return [span('tok', '~~'), span('st', inline(m[1], k)), span('tok', '~~')]; } },
    { re: /==([^=].*?)==/g, make: function (m, k) { return [span('tok', '=='), span('hl', inline(m[1], k)), span('tok', '==')]; } },
    { re: /(!?\[)([^\]]*)(\]\()([^)]*)(\))/g, make: function (m) { return [span('tok', m[1]), span('lk', m[2]), span('tok', m[3] + m[4] + m[5])]; } }
  ];

  function inline(text, from) {
    var k = from || 0;
    if (text === '') return [];
    if (k >= INLINE.length) return [txt(text)];
    var rule = INLINE[k];
    var out = [], last = 0, m;
    rule.re.lastIndex = 0;
    while ((m = rule.re.exec(text))) {
      if (m[0] === '') { rule.re.lastIndex++; continue; }
      out = out.concat(inline(text.slice(last, m.index), k + 1), rule.make(m, k + 1));
      last = m.index + m[0].length;
    }
    return out.concat(inline(text.slice(last), k + 1));
  }

  var LINE_RULES = [
    /^#{1,6}\s+/,
    /^[ \t]*[-*+][ \t]+(?:\[[ xX]\][ \t]+)?/,
    /^[ \t]*\d+[.)](?:[ \t]+|$)/,
    /^[ \t]*>[ \t]?/
  ];

  function decorateLine(line) {
    for (var i = 0; i < LINE_RULES.length; i++) {
      var m = LINE_RULES[i].exec(line);
      if (m && m[0] !== '') return [span('tok', m[0])].concat(inline(line.slice(m[0].length), 0));
    }
    return inline(line, 0);
  }

  function applyFont(s, style) {
    for (var i = 0; i < FONT_PROPS.length; i++) {
      var p = FONT_PROPS[i];
      s.backdrop.style[p] = style[p];
      s.ta.style[p] = style[p];
    }
  }

  M.renderBackdrop = function (s) {
    s = s || M.editing;
    if (!s || s.kind !== 'source' || !s.ta || !s.backdrop) return;
    var text = s.ta.value;
    var frag = document.createDocumentFragment();
    var lines = text.split('\n');
    for (var i = 0; i < lines.length; i++) {
      if (i) frag.appendChild(txt('\n'));
      var parts = decorateLine(lines[i]);
      for (var j = 0; j < parts.length; j++) frag.appendChild(parts[j]);
    }
    // a trailing empty line still needs its height
    frag.appendChild(txt('\n'));
    s.backdrop.textContent = '';
    s.backdrop.appendChild(frag);
    var hm = HEADING_RE.exec(text);
    var level = hm ? hm[1].length : null;
    if (level !== s.headingLevel) {
      applyFont(s, level ? M.measureHeadingStyle(level) : s.base);
      s.headingLevel = level;
    }
  };

  M.measureHeadingStyle = function (level) {
    var tag = 'h' + level;
    var h = document.querySelector(tag + '[data-md-line]');
    var temp = null;
    if (!h) {
      temp = document.createElement(tag);
      temp.setAttribute('data-md-find-skip', '');
      temp.style.position = 'absolute';
      temp.style.margin = '0';
      temp.style.visibility = 'hidden';
      temp.textContent = 'X';
      document.body.appendChild(temp);
      h = temp;
    }
    var cs = window.getComputedStyle(h);
    var out = {};
    for (var i = 0; i < FONT_PROPS.length; i++) out[FONT_PROPS[i]] = cs[FONT_PROPS[i]];
    if (temp && temp.parentNode) temp.parentNode.removeChild(temp);
    return out;
  };

  M.autoSize = function (s) {
    s = s || M.editing;
    if (!s || s.kind !== 'source' || !s.ta) return;
    var ta = s.ta;
    ta.style.height = 'auto';
    var h = ta.scrollHeight;
    ta.style.height = h + 'px';
    // the backdrop carries the surface's height; it never ends above the text area
    if (s.backdrop) s.backdrop.style.minHeight = h + 'px';
    if (s.surface) s.surface.style.minHeight = '';
  };

  // Every programmatic change goes through the browser's editing commands, so that it is
  // undoable and fires the input event.
  M.replaceRange = function (ta, start, end, text) {
    text = text === null || text === undefined ? '' : String(text);
    if (text === '' && start === end) return;
    try { ta.focus({ preventScroll: true }); } catch (e) { ta.focus(); }
    ta.setSelectionRange(start, end);
    var done = false;
    try { done = document.execCommand(text === '' ? 'delete' : 'insertText', false, text); } catch (e) { done = false; }
    if (!done) {
      ta.setRangeText(text, start, end, 'end');
      ta.dispatchEvent(new Event('input', { bubbles: true }));
    }
  };

  // ---- keys ----

  function lineBounds(value, pos) {
    var a = value.lastIndexOf('\n', pos - 1) + 1;
    var b = value.indexOf('\n', pos);
    if (b < 0) b = value.length;
    return { start: a, end: b };
  }

  function nextMarker(marker) {
    var m = /^(\d+)([.)])$/.exec(marker);
    return m ? (parseInt(m[1], 10) + 1) + m[2] : marker;
  }

  // Enter on a list line: end the list on an empty item, else continue it.
  function listEnter(s) {
    var ta = s.ta;
    var pos = ta.selectionStart;
    if (pos !== ta.selectionEnd) return false;
    var v = ta.value;
    var lb = lineBounds(v, pos);
    var line = v.slice(lb.start, lb.end);
    var m = ITEM_RE.exec(line);
    if (!m || pos - lb.start < m[0].length) return false;
    var rest = line.slice(m[0].length);
    if (rest.trim() === '' && pos === lb.end) {
      M.replaceRange(ta, lb.start, lb.end, '');
      return true;
    }
    M.replaceRange(ta, pos, pos, '\n' + m[1] + nextMarker(m[2]) + m[3] + (m[4] ? '[ ] ' : ''));
    return true;
  }

  function smartBackspace(s) {
    var ta = s.ta;
    var pos = ta.selectionStart;
    if (pos !== ta.selectionEnd) return false;
    var v = ta.value;
    var lb = lineBounds(v, pos);
    if (pos === lb.start) return false;
    var before = v.slice(lb.start, pos);
    if (/^[ \t]+$/.test(before)) {
      var tab = before.lastIndexOf('\t');
      var from = tab >= 0 ? lb.start + tab : (before.length >= 2 ? pos - 2 : lb.start);
      M.replaceRange(ta, from, pos, '');
      return true;
    }
    var m = ITEM_RE.exec(v.slice(lb.start, lb.end));
    if (m) {
      var bare = m[1].length + m[2].length + m[3].length;
      var off = pos - lb.start;
      if (off === bare || off === m[0].length) {
        M.replaceRange(ta, lb.start + m[1].length, pos, '');
        return true;
      }
    }
    return false;
  }

  function indentLine(s, out) {
    var ta = s.ta;
    var a = ta.selectionStart, b = ta.selectionEnd;
    var v = ta.value;
    var lb = lineBounds(v, a);
    if (!out) {
      M.replaceRange(ta, lb.start, lb.start, '  ');
      ta.setSelectionRange(a + 2, b + 2);
      return;
    }
    var head = v.slice(lb.start, lb.start + 2);
    var n = head.charAt(0) === '\t' ? 1 : (head === '  ' ? 2 : 0);
    if (!n) return;
    M.replaceRange(ta, lb.start, lb.start + n, '');
    ta.setSelectionRange(Math.max(lb.start, a - n), Math.max(lb.start, b - n));
  }

  // Ctrl+Enter: the block is done; the session moves on to keep one open.
  M.commitSourceSession = function (s) {
    M.finishEditing(true, function () {
      if (!M.editing && M.active && !M.committing) M.ensureOpen(null, null);
    });
  };

  function wrap(s, marker) {
    if (M.has('sourceWrap')) { M.call('sourceWrap', s, marker); return; }
    var ta = s.ta, a = ta.selectionStart, b = ta.selectionEnd;
    var picked = ta.value.slice(a, b);
    M.replaceRange(ta, a, b, marker + picked + marker);
    ta.setSelectionRange(a + marker.length, a + marker.length + picked.length);
  }

  function onKey(s, e) {
    if (M.editing !== s || e.isComposing || e.keyCode === 229 || s.composing) return;
    var ta = s.ta;
    var k = e.key;
    var lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
    var cmd = (e.ctrlKey || e.metaKey) && !e.altKey;
    var noMods = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    var take = function () { e.preventDefault(); e.stopPropagation(); };

    if (cmd && !e.shiftKey && (k === 'Home' || k === 'End')) {
      if (M.has('navigateDocEdge')) { take(); M.call('navigateDocEdge', k === 'Home' ? 'start' : 'end'); }
      return;
    }
    if ((k === 'ArrowUp' || k === 'ArrowDown') && noMods) {
      var pos = ta.selectionStart;
      if (pos !== ta.selectionEnd) return;
      var edge = k === 'ArrowUp' ? ta.value.lastIndexOf('\n', pos - 1) < 0 : ta.value.indexOf('\n', pos) < 0;
      if (edge && M.call('navigateBlock', k === 'ArrowUp' ? -1 : 1, null) === true) take();
      return;
    }
    if (cmd) {
      if (!e.shiftKey && lower === 'b') { take(); wrap(s, '**'); return; }
      if (!e.shiftKey && lower === 'i') { take(); wrap(s, '*'); return; }
      if (!e.shiftKey && lower === 'u') { take(); wrap(s, '_'); return; }
      if (e.shiftKey && lower === 'x') { take(); wrap(s, '~~'); return; }
      if (!e.shiftKey && lower === 't') {
        take();
        var tbl = M.SNIPPETS && typeof M.SNIPPETS.table === 'string' ? M.SNIPPETS.table : TABLE_FALLBACK;
        M.replaceRange(ta, ta.selectionStart, ta.selectionEnd, tbl);
        return;
      }
      if (!e.shiftKey && lower === 'k') {
        take();
        if (!M.call('insertLinkSource', s)) M.replaceRange(ta, ta.selectionStart, ta.selectionEnd, '[](url)');
        return;
      }
      if (!e.shiftKey && k === 'Enter') { take(); M.commitSourceSession(s); return; }
      return;
    }
    if (k === 'Enter' && noMods) {
      if (listEnter(s)) take();
      return;
    }
    if (k === 'Backspace' && noMods) {
      if (smartBackspace(s)) take();
      return;
    }
    if (k === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      take();
      if (e.shiftKey) { indentLine(s, true); return; }
      if (ta.selectionStart === ta.selectionEnd && M.call('tryExpandSnippetSource', s) === true) return;
      indentLine(s, false);
      return;
    }
    if ((k === 'Escape' || k === 'Esc') && noMods) {
      // an open download dialog takes Esc for itself (the page cancels it)
      if (document.querySelector('.__md_dl_dialog')) return;
      take();
      M.exitMode();
    }
  }

  // ---- opening ----

  function bind(s) {
    var ta = s.ta;
    var h = {
      input: function () {
        if (M.editing !== s || s.composing) return;
        M.renderBackdrop(s);
        M.autoSize(s);
        M.call('scheduleAutoSave');
      },
      compositionstart: function () {
        s.composing = true;
        ta.style.color = s.base.color;
        s.backdrop.style.visibility = 'hidden';
      },
      compositionend: function () {
        s.composing = false;
        ta.style.color = '';
        s.backdrop.style.visibility = '';
        M.renderBackdrop(s);
        M.autoSize(s);
        M.call('scheduleAutoSave');
      },
      scroll: function () {
        s.backdrop.scrollTop = ta.scrollTop;
        s.backdrop.scrollLeft = ta.scrollLeft;
      },
      keydown: function (e) { onKey(s, e); },
      paste: function (e) {
        var files = M.has('clipboardFiles') ? M.call('clipboardFiles', e.clipboardData) : null;
        if (!files || !files.length) return;
        e.preventDefault();
        M.call('uploadPastedFiles', files, function (markdown) {
          if (M.editing !== s || !ta.isConnected) return;
          M.replaceRange(ta, ta.selectionStart, ta.selectionEnd, markdown);
        });
      }
    };
    s._bind = function () { for (var n in h) if (Object.prototype.hasOwnProperty.call(h, n)) ta.addEventListener(n, h[n]); };
    s._unbind = function () { for (var n in h) if (Object.prototype.hasOwnProperty.call(h, n)) ta.removeEventListener(n, h[n]); };
    s._bind();
  }

  M.openSourceEditor = function (block) {
    if (M.editing || M.committing || !block || !block.isConnected || !block.parentNode) return false;
    M.injectSurfaceCSS();
    var range = M.computeRange(block);
    var rect = block.getBoundingClientRect();
    var cs = window.getComputedStyle(block);
    var base = { textAlign: cs.textAlign, color: cs.color };
    for (var i = 0; i < FONT_PROPS.length; i++) base[FONT_PROPS[i]] = cs[FONT_PROPS[i]];

    var surface = document.createElement('div');
    surface.className = 'md-live-surface' + (block.tagName === 'HR' ? ' md-live-plain' : '');
    surface.style.marginTop = cs.marginTop;
    surface.style.marginBottom = cs.marginBottom;
    surface.style.marginLeft = cs.marginLeft;
    surface.style.marginRight = cs.marginRight;
    surface.style.minHeight = rect.height + 'px';
    surface.style.color = base.color;
    var backdrop = document.createElement('pre');
    backdrop.className = 'md-live-backdrop';
    backdrop.setAttribute('aria-hidden', 'true');
    var ta = document.createElement('textarea');
    ta.className = 'md-live-input';
    ta.setAttribute('spellcheck', 'false');
    ta.setAttribute('data-md-live', '1');
    ta.value = range.text;
    var layers = [backdrop, ta];
    for (var j = 0; j < layers.length; j++) {
      for (var p = 0; p < FONT_PROPS.length; p++) layers[j].style[FONT_PROPS[p]] = base[FONT_PROPS[p]];
      layers[j].style.textAlign = base.textAlign;
    }
    backdrop.style.color = base.color;
    ta.style.caretColor = base.color;
    surface.appendChild(backdrop);
    surface.appendChild(ta);
    block.parentNode.replaceChild(surface, block);

    var s = {
      kind: 'source', el: null, blockEl: block, start: range.start, end: range.end, blanks: range.blanks,
      origText: range.text, surface: surface, backdrop: backdrop, ta: ta, oldHeight: rect.height,
      base: base, headingLevel: null, composing: false
    };
    M.editing = s;
    bind(s);
    M.renderBackdrop(s);
    M.autoSize(s);
    try { ta.focus({ preventScroll: true }); } catch (e) { ta.focus(); }
    ta.setSelectionRange(ta.value.length, ta.value.length);
    return true;
  };
})();
