/* editor.js: the Markdown source editor component (QuorelEditor) */
(function () {
  'use strict';
  var VERSION = '2026-08-25-req104-shortcuts-align';
  var MAX_ASSET = 52428800;
  var METRICS_QUIET = 1200;

  var FALLBACK = {
    table: '| ${1:标题1} | ${2:标题2} |\n| --- | --- |\n| ${3:内容} | ${4:内容} |',
    link: '[${1:描述}](${2:url})',
    img: '![${1:alt}](${2:url})',
    image: '![${1:alt}](${2:url})'
  };

  function registry() {
    var r = window.QuorelSnippetPlugins;
    return r && typeof r.resolve === 'function' && typeof r.parse === 'function' ? r : null;
  }

  // "${n:default}" placeholders: the text with the defaults, one stop per index.
  function parseTemplate(tpl) {
    var reg = registry();
    if (reg) return reg.parse(tpl);
    tpl = tpl == null ? '' : String(tpl);
    var text = '', stops = [], seen = {};
    var re = /\$\{(\d+)(?::([^}]*))?\}/g, last = 0, m;
    while ((m = re.exec(tpl))) {
      text += tpl.slice(last, m.index);
      var def = m[2] || '';
      var idx = parseInt(m[1], 10);
      if (!seen[idx]) {
        seen[idx] = true;
        stops.push({ index: idx, 'default': def, pos: text.length, end: text.length + def.length });
      }
      text += def;
      last = re.lastIndex;
    }
    text += tpl.slice(last);
    stops.sort(function (a, b) { return a.index - b.index; });
    return { text: text, stops: stops };
  }

  function resolveSnippet(word, custom) {
    if (!word) return null;
    var reg = registry();
    if (reg) {
      var r = reg.resolve(word, custom);
      return r && typeof r.template === 'string' ? r.template : null;
    }
    var own = Object.prototype.hasOwnProperty;
    var hit;
    if (own.call(custom, word)) hit = custom[word];
    else {
      var lw = word.toLowerCase();
      for (var k in custom) {
        if (own.call(custom, k) && k.toLowerCase() === lw) { hit = custom[k]; break; }
      }
      if (hit === undefined && own.call(FALLBACK, lw)) hit = FALLBACK[lw];
    }
    if (typeof hit === 'string') return hit;
    if (hit && typeof hit.template === 'string') return hit.template;
    return null;
  }

  function builtinText(name) {
    var reg = registry();
    var tpl = reg ? resolveSnippet(name, {}) : FALLBACK[name];
    return parseTemplate(tpl || FALLBACK[name]);
  }

  function create(container, options) {
    options = options || {};
    var custom = {};
    if (options.snippets && typeof options.snippets === 'object') {
      for (var sk in options.snippets) {
        if (Object.prototype.hasOwnProperty.call(options.snippets, sk)) custom[sk] = options.snippets[sk];
      }
    }
    var tr = typeof options.i18n === 'function' ? options.i18n : function (k) { return k; };
    var doc = container.ownerDocument || document;
    var win = doc.defaultView || window;

    container.classList.add('md-editor');
    while (container.firstChild) container.removeChild(container.firstChild);

    var area = doc.createElement('div');
    area.className = 'md-editor-area';
    var gutter = doc.createElement('div');
    gutter.className = 'md-editor-lines';
    var ta = doc.createElement('textarea');
    ta.className = 'md-editor-textarea';
    ta.spellcheck = false;
    ta.setAttribute('spellcheck', 'false');
    ta.setAttribute('autocomplete', 'off');
    ta.value = options.content == null ? '' : String(options.content);
    area.appendChild(gutter);
    area.appendChild(ta);
    container.appendChild(area);

    var drawnLines = -1;
    var metrics = [];
    var metricsText = null;
    var lastInput = 0;
    var overlay = null;
    var measurer = null;
    var idleTimer = null;
    var destroyed = false;

    var inst = {
      textarea: ta,
      _findRange: null
    };

    function lineCount(text) {
      var n = 1;
      for (var i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) n++;
      return n;
    }

    function drawGutter(force) {
      var n = lineCount(ta.value);
      if (!force && n === drawnLines) return;
      drawnLines = n;
      var frag = doc.createDocumentFragment();
      for (var i = 1; i <= n; i++) {
        var d = doc.createElement('div');
        d.textContent = String(i);
        frag.appendChild(d);
      }
      while (gutter.firstChild) gutter.removeChild(gutter.firstChild);
      gutter.appendChild(frag);
      applyGutterHeights();
      gutter.scrollTop = ta.scrollTop;
    }

    // Wrapped lines make their number rows as tall as the line.
    function applyGutterHeights() {
      if (metricsText !== ta.value) return;
      var kids = gutter.children;
      for (var i = 0; i < kids.length && i < metrics.length; i++) {
        var h = metrics[i].height;
        kids[i].style.height = h > 0 ? h + 'px' : '';
      }
    }

    function copyStyle(target, names) {
      var cs = win.getComputedStyle(ta);
      for (var i = 0; i < names.length; i++) target.style[names[i]] = cs[names[i]];
      return cs;
    }

    function rebuildMetrics() {
      if (destroyed) return;
      if (!measurer) {
        measurer = doc.createElement('div');
        measurer.setAttribute('data-md-find-skip', '1');
        measurer.setAttribute('aria-hidden', 'true');
        measurer.className = 'md-editor-measure';
        container.appendChild(measurer);
      }
      var cs = copyStyle(measurer, ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'lineHeight',
        'letterSpacing', 'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft', 'tabSize',
        'textIndent', 'textTransform', 'wordSpacing']);
      var s = measurer.style;
      s.position = 'absolute';
      s.left = '-100000px';
      s.top = '0';
      s.visibility = 'hidden';
      s.pointerEvents = 'none';
      s.boxSizing = 'content-box';
      s.whiteSpace = 'pre-wrap';
      s.overflowWrap = cs.overflowWrap || 'break-word';
      s.wordBreak = cs.wordBreak;
      s.border = '0';
      s.margin = '0';
      var pl = parseFloat(cs.paddingLeft) || 0, pr = parseFloat(cs.paddingRight) || 0;
      s.width = Math.max(1, ta.clientWidth - pl - pr) + 'px';
      var text = ta.value;
      var lines = text.split('\n');
      var frag = doc.createDocumentFragment();
      for (var i = 0; i < lines.length; i++) {
        var b = doc.createElement('div');
        var l = lines[i];
        if (l === '') b.appendChild(doc.createElement('br'));
        else {
          if (l.charAt(l.length - 1) === ' ') l = l.slice(0, -1) + '\u00a0';
          b.textContent = l;
        }
        frag.appendChild(b);
      }
      while (measurer.firstChild) measurer.removeChild(measurer.firstChild);
      measurer.appendChild(frag);
      var out = [];
      var kids = measurer.children;
      // Fractional boxes: rounded offsets drift apart over many lines.
      var base = measurer.getBoundingClientRect().top;
      for (var j = 0; j < kids.length; j++) {
        var r = kids[j].getBoundingClientRect();
        out.push({ top: r.top - base, height: r.height });
      }
      metrics = out;
      metricsText = text;
      applyGutterHeights();
    }

    function getMetrics() {
      if (metricsText !== ta.value && !(metrics.length && Date.now() - lastInput < METRICS_QUIET)) rebuildMetrics();
      return metrics;
    }

    function scheduleIdleMetrics() {
      clearTimeout(idleTimer);
      idleTimer = setTimeout(function () {
        idleTimer = null;
        if (destroyed) return;
        if (Date.now() - lastInput < METRICS_QUIET) { scheduleIdleMetrics(); return; }
        if (metricsText !== ta.value) rebuildMetrics();
      }, METRICS_QUIET + 50);
    }

    function getLineTop(line) {
      var m = getMetrics();
      if (!m.length) return 0;
      var i = Math.max(0, Math.min(m.length - 1, (parseInt(line, 10) || 1) - 1));
      return m[i].top;
    }

    function getTopVisibleLine() {
      var m = getMetrics();
      var top = ta.scrollTop;
      for (var i = 0; i < m.length; i++) {
        if (m[i].top + m[i].height > top + 0.5) return i + 1;
      }
      return Math.max(1, m.length);
    }

    function syncScroll() {
      gutter.scrollTop = ta.scrollTop;
      if (overlay) { overlay.scrollTop = ta.scrollTop; overlay.scrollLeft = ta.scrollLeft; }
    }

    function scrollToTop(px) {
      ta.scrollTop = Math.max(0, Number(px) || 0);
      syncScroll();
    }

    function changed() {
      drawGutter(false);
      clearFindMatch();
      if (typeof options.onChange === 'function') {
        try { options.onChange(ta.value); } catch (e) { if (win.console) win.console.error(e); }
      }
    }

    // Every edit goes through the browser's own editing command so that its undo stack holds it.
    function replaceRange(start, end, text, selStart, selEnd) {
      var len = ta.value.length;
      start = Math.max(0, Math.min(len, start));
      end = Math.max(start, Math.min(len, end));
      if (doc.activeElement !== ta) ta.focus();
      ta.setSelectionRange(start, end);
      var done = false;
      try {
        done = text === '' ? (start === end || doc.execCommand('delete', false)) : doc.execCommand('insertText', false, text);
      } catch (e) { done = false; }
      if (!done || ta.value.slice(start, start + text.length) !== text) {
        ta.setRangeText(text, start, end, 'end');
        lastInput = Date.now();
        changed();
      }
      var a = selStart == null ? start + text.length : selStart;
      var b = selEnd == null ? a : selEnd;
      ta.setSelectionRange(a, b);
    }

    function insertText(text) {
      var s = ta.selectionStart, e = ta.selectionEnd;
      replaceRange(s, e, String(text));
    }

    function insertParsed(parsed, start, end) {
      var first = parsed.stops && parsed.stops.length ? parsed.stops[0] : null;
      var at = first ? start + first.pos : start + parsed.text.length;
      replaceRange(start, end, parsed.text, at, at);
    }

    function insertSnippet(template) {
      var at = ta.selectionEnd;
      insertParsed(parseTemplate(template), at, at);
    }

    function insertTable() {
      var at = ta.selectionEnd;
      insertParsed(builtinText('table'), at, at);
    }

    function lineStartOf(text, pos) { return text.lastIndexOf('\n', pos - 1) + 1; }
    function lineEndOf(text, pos) { var i = text.indexOf('\n', pos); return i < 0 ? text.length : i; }

    var URL_RE = /^(?:https?:\/\/|www\.)\S+$/i;
    function insertLink() {
      var text = ta.value, s = ta.selectionStart, e = ta.selectionEnd;
      if (s !== e) {
        var sel = text.slice(s, e);
        if (URL_RE.test(sel)) {
          var md = '[' + sel + '](' + sel + ')';
          replaceRange(s, e, md, s, s + md.length);
          return;
        }
      } else {
        var ls = lineStartOf(text, s), le = lineEndOf(text, s);
        var line = text.slice(ls, le).trim();
        if (URL_RE.test(line)) {
          var md2 = '[' + line + '](' + line + ')';
          replaceRange(ls, le, md2);
          return;
        }
      }
      insertParsed(builtinText('link'), e, e);
    }

    function wrap(marker) {
      var s = ta.selectionStart, e = ta.selectionEnd;
      if (s !== e) {
        var out = marker + ta.value.slice(s, e) + marker;
        replaceRange(s, e, out, s, s + out.length);
      } else {
        replaceRange(s, e, marker + marker, s + marker.length, s + marker.length);
      }
    }

    // Whole lines touched by the selection.
    function touchedLines() {
      var text = ta.value, s = ta.selectionStart, e = ta.selectionEnd;
      if (e > s && text.charAt(e - 1) === '\n') e--;
      var start = lineStartOf(text, s);
      var end = lineEndOf(text, Math.max(e, start));
      return { start: start, end: end, lines: text.slice(start, end).split('\n') };
    }

    var TASK_RE = /^\s*(?:[-*+]|\d+[.)])\s+\[[ xX]\]/;
    var BULLET_RE = /^\s*[-*+](?:\s|$)/;
    var NUMBER_RE = /^\s*\d+[.)](?:\s|$)/;
    function cycleList() {
      var t = touchedLines();
      var first = t.lines[0];
      var kind = TASK_RE.test(first) ? 'task' : BULLET_RE.test(first) ? 'bullet' : NUMBER_RE.test(first) ? 'number' : 'plain';
      var next = { plain: 'bullet', bullet: 'number', number: 'task', task: 'plain' }[kind];
      var out = [];
      for (var i = 0; i < t.lines.length; i++) {
        var m = /^([ \t]*)([\s\S]*)$/.exec(t.lines[i]);
        var indent = m[1], rest = m[2];
        rest = rest.replace(/^>\s?/, '');
        rest = rest.replace(/^#{1,6}(?:\s+|$)/, '');
        rest = rest.replace(/^(?:[-*+]|\d+[.)])(?:[ \t]+|$)(?:\[[ xX]\](?:[ \t]+|$))?/, '');
        var prefix = next === 'bullet' ? '- ' : next === 'number' ? (i + 1) + '. ' : next === 'task' ? '- [ ] ' : '';
        out.push(indent + prefix + rest);
      }
      var joined = out.join('\n');
      replaceRange(t.start, t.end, joined, t.start, t.start + joined.length);
    }

    function outdent() {
      var t = touchedLines();
      var s = ta.selectionStart, e = ta.selectionEnd;
      var out = [], removedFirst = 0, removedAll = 0;
      for (var i = 0; i < t.lines.length; i++) {
        var l = t.lines[i], cut = 0;
        if (l.slice(0, 4) === '    ') cut = 4;
        else if (l.charAt(0) === '\t' || l.charAt(0) === ' ') cut = 1;
        if (i === 0) removedFirst = cut;
        removedAll += cut;
        out.push(l.slice(cut));
      }
      if (!removedAll) return;
      var joined = out.join('\n');
      var ns = Math.max(t.start, s - removedFirst);
      var ne = Math.max(ns, e - removedAll);
      replaceRange(t.start, t.end, joined, ns, ne);
    }

    function expandSnippet() {
      var s = ta.selectionStart, e = ta.selectionEnd;
      if (s !== e) return false;
      var before = ta.value.slice(0, s);
      var m = /\S+$/.exec(before);
      if (!m) return false;
      var tpl = resolveSnippet(m[0], custom);
      if (tpl == null) return false;
      insertParsed(parseTemplate(tpl), s - m[0].length, s);
      return true;
    }

    function newLine() {
      var text = ta.value, s = ta.selectionStart, e = ta.selectionEnd;
      var line = text.slice(lineStartOf(text, s), s);
      var indent = /^[ \t]*/.exec(line)[0];
      var prefix = indent;
      var m = /^[ \t]*(?:([-*+])|(\d+)\.)\s+(\S[\s\S]*)?$/.exec(line);
      if (m && m[3] !== undefined) prefix += m[1] ? m[1] + ' ' : (parseInt(m[2], 10) + 1) + '. ';
      replaceRange(s, e, '\n' + prefix);
    }

    function save() {
      if (typeof options.onSave === 'function') return options.onSave(ta.value);
      return undefined;
    }

    function onKey(ev) {
      if (ev.isComposing || ev.keyCode === 229) return;
      var key = ev.key;
      var mod = (ev.ctrlKey || ev.metaKey) && !ev.altKey;
      if (key === 'Tab' && !ev.ctrlKey && !ev.metaKey && !ev.altKey) {
        ev.preventDefault();
        if (ev.shiftKey) { outdent(); return; }
        if (!expandSnippet()) insertText('    ');
        return;
      }
      if (key === 'Enter' && !mod && !ev.shiftKey && !ev.altKey && !ev.ctrlKey && !ev.metaKey) {
        ev.preventDefault();
        newLine();
        return;
      }
      if (!mod) return;
      var k = (key || '').toLowerCase();
      if (ev.shiftKey) {
        if (k === 'x') { ev.preventDefault(); wrap('~~'); }
        return;
      }
      var act = {
        s: save,
        b: function () { wrap('**'); },
        i: function () { wrap('*'); },
        u: function () { wrap('_'); },
        t: insertTable,
        k: insertLink,
        l: cycleList
      }[k];
      if (act && Object.prototype.hasOwnProperty.call({ s: 1, b: 1, i: 1, u: 1, t: 1, k: 1, l: 1 }, k)) {
        ev.preventDefault();
        ev.stopPropagation();
        act();
      }
    }

    function failAsset(msg) {
      var text = tr('editMode.assetSaveFailed') + ': ' + msg;
      try { win.alert(text); } catch (e) {}
    }

    function uploadOne(file) {
      if (file.size > MAX_ASSET) { failAsset('>50MB'); return Promise.resolve(); }
      var headers = {
        'Content-Type': 'application/octet-stream',
        'x-filename': encodeURIComponent(file.name || ''),
        'x-filetype': file.type || ''
      };
      return win.fetch('/_edit/asset', { method: 'POST', headers: headers, body: file })
        .then(function (r) {
          return r.text().then(function (body) {
            var j = null;
            try { j = JSON.parse(body); } catch (e) { j = null; }
            if (!r.ok || !j || j.ok !== true) throw new Error((j && j.error) || ('HTTP ' + r.status));
            if (!j.relative) throw new Error('no relative');
            var isImage = typeof j.isImage === 'boolean' ? j.isImage : /^image\//.test(file.type || '');
            var display = j.display || file.name || 'pasted';
            var md = isImage ? '![' + (j.alt || display) + '](' + j.relative + ')' : '[' + display + '](' + j.relative + ')';
            insertText(md);
          });
        })
        .catch(function (e) { failAsset(e && e.message ? e.message : String(e)); });
    }

    function uploadFiles(files) {
      var list = Array.prototype.slice.call(files || []);
      var chain = Promise.resolve();
      list.forEach(function (f) { chain = chain.then(function () { return uploadOne(f); }); });
      return chain;
    }

    function onPaste(ev) {
      var cd = ev.clipboardData;
      if (!cd) return;
      var files = [];
      var items = cd.items || [];
      for (var i = 0; i < items.length; i++) {
        if (items[i].kind === 'file') {
          var f = items[i].getAsFile();
          if (f) files.push(f);
        }
      }
      if (!files.length && cd.files && cd.files.length) files = Array.prototype.slice.call(cd.files);
      if (!files.length) return;
      ev.preventDefault();
      uploadFiles(files);
    }

    function drawOverlay() {
      var r = inst._findRange;
      if (!r) return;
      if (!overlay) {
        overlay = doc.createElement('div');
        overlay.className = 'md-editor-findlayer';
        overlay.setAttribute('data-md-find-skip', '1');
        overlay.setAttribute('aria-hidden', 'true');
        area.appendChild(overlay);
      }
      var cs = copyStyle(overlay, ['fontFamily', 'fontWeight', 'fontStyle', 'letterSpacing', 'paddingTop',
        'paddingRight', 'paddingBottom', 'paddingLeft', 'tabSize', 'textIndent', 'wordSpacing']);
      var s = overlay.style;
      s.position = 'absolute';
      s.left = (ta.offsetLeft + ta.clientLeft) + 'px';
      s.top = (ta.offsetTop + ta.clientTop) + 'px';
      s.width = ta.clientWidth + 'px';
      s.height = ta.clientHeight + 'px';
      s.boxSizing = 'border-box';
      s.overflow = 'hidden';
      s.whiteSpace = 'pre-wrap';
      s.overflowWrap = cs.overflowWrap || 'break-word';
      s.wordBreak = cs.wordBreak;
      s.pointerEvents = 'none';
      s.color = 'transparent';
      s.margin = '0';
      s.border = '0';
      var text = ta.value;
      while (overlay.firstChild) overlay.removeChild(overlay.firstChild);
      overlay.appendChild(doc.createTextNode(text.slice(0, r.start)));
      var hit = doc.createElement('span');
      hit.className = 'md-editor-findhit';
      hit.textContent = text.slice(r.start, r.end);
      overlay.appendChild(hit);
      overlay.appendChild(doc.createTextNode(text.slice(r.end) + '\u200b'));
      s.display = doc.activeElement === ta ? 'none' : 'block';
      syncScroll();
    }

    function showFindMatch(start, end) {
      var len = ta.value.length;
      var a = Math.max(0, Math.min(len, parseInt(start, 10) || 0));
      var b = Math.max(a, Math.min(len, parseInt(end, 10) || 0));
      inst._findRange = { start: a, end: b };
      drawOverlay();
    }

    function clearFindMatch() {
      inst._findRange = null;
      if (overlay) {
        overlay.style.display = 'none';
        while (overlay.firstChild) overlay.removeChild(overlay.firstChild);
      }
    }

    function onDocKey(ev) {
      if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
      var k = (ev.key || '').toLowerCase();
      if (k !== 'z' && k !== 'y') return;
      var a = doc.activeElement;
      if (a === ta) return;
      if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable)) return;
      ta.focus();
    }

    function onResize() {
      if (destroyed) return;
      drawGutter(true);
      rebuildMetrics();
      if (inst._findRange) drawOverlay();
    }

    ta.addEventListener('input', function () {
      lastInput = Date.now();
      changed();
      scheduleIdleMetrics();
    });
    ta.addEventListener('keydown', onKey);
    ta.addEventListener('paste', onPaste);
    ta.addEventListener('scroll', function () {
      syncScroll();
      if (typeof options.onScroll === 'function') {
        try { options.onScroll(getTopVisibleLine()); } catch (e) { if (win.console) win.console.error(e); }
      }
    });
    ta.addEventListener('focus', function () { if (overlay) overlay.style.display = 'none'; });
    ta.addEventListener('blur', function () { if (inst._findRange) drawOverlay(); });
    doc.addEventListener('keydown', onDocKey, true);
    win.addEventListener('resize', onResize);

    function applyTheme(theme) {
      container.setAttribute('data-theme', theme === 'dark' ? 'dark' : 'light');
    }

    inst.getValue = function () { return ta.value; };
    inst.setValue = function (text) {
      text = text == null ? '' : String(text);
      replaceRange(0, ta.value.length, text, text.length, text.length);
    };
    inst.save = save;
    inst.destroy = function () {
      if (destroyed) return;
      destroyed = true;
      clearTimeout(idleTimer);
      doc.removeEventListener('keydown', onDocKey, true);
      win.removeEventListener('resize', onResize);
      while (container.firstChild) container.removeChild(container.firstChild);
    };
    inst.getTopVisibleLine = getTopVisibleLine;
    inst.getLineTop = getLineTop;
    inst.scrollToLine = function (line) { scrollToTop(getLineTop(line)); };
    inst.scrollToTop = scrollToTop;
    inst.refreshLineMetrics = function () { rebuildMetrics(); };
    inst.insertLink = insertLink;
    inst.insertTable = insertTable;
    inst.insertSnippet = insertSnippet;
    inst.showFindMatch = showFindMatch;
    inst.clearFindMatch = clearFindMatch;
    inst._applyTheme = applyTheme;
    inst._insertText = insertText;
    inst._uploadPastedFiles = uploadFiles;

    drawGutter(true);
    rebuildMetrics();
    applyTheme(options.theme);
    ta.focus();
    ta.setSelectionRange(0, 0);
    scrollToTop(0);
    return inst;
  }

  window.QuorelEditor = { version: VERSION, create: create };
})();
