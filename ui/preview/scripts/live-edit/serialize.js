/* live-edit/serialize.js */
// One edited block's DOM back into Markdown. Scoped to the simple block kinds; the
// browser's rich-text output (br, div and p containers, b and i) is normalised on the way.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var NBSP = /\u00a0/g;
  // how the break before a line came about
  var SOFT = 1, BOX = 2, TEXT = 3;

  function isSkipped(el) {
    if (el.hasAttribute('data-md-find-skip')) return true;
    if (el.classList.contains('md-live-fence') || el.classList.contains('__code_toolbar')) return true;
    var f = window.__mdIsUiNode;
    if (typeof f === 'function' && !M.isPhantom(el)) {
      try { return !!f(el); } catch (e) { return false; }
    }
    return false;
  }

  function newFlow() { return { lines: [''], kinds: [0], fresh: false }; }
  function pushLine(f, text, kind) { f.lines.push(text); f.kinds.push(kind); f.fresh = false; }
  function append(f, text) {
    if (text === '') return;
    f.lines[f.lines.length - 1] += text;
    f.fresh = false;
  }
  function outputEmpty(f) { return f.lines.length === 1 && f.lines[0] === ''; }
  function dropTrailingSoft(f) {
    while (f.lines.length > 1 && f.kinds[f.kinds.length - 1] !== BOX && f.lines[f.lines.length - 1].trim() === '') {
      f.lines.pop();
      f.kinds.pop();
    }
  }

  // ---- escaping typed text ----
  // Text of the page is literal: whatever would read as Markdown syntax gets a backslash.
  var ALWAYS = { '\\': 1, '`': 1, '*': 1, '[': 1, ']': 1, '<': 1, '$': 1 };
  function wordChar(c) { return !!c && /[A-Za-z0-9\u00c0-\uffff]/.test(c); }
  function escapeInline(t) {
    var out = '';
    for (var i = 0; i < t.length; i++) {
      var c = t.charAt(i), prev = t.charAt(i - 1), next = t.charAt(i + 1);
      if (ALWAYS[c]) out += '\\' + c;
      else if (c === '_') out += wordChar(prev) && wordChar(next) ? c : '\\' + c;
      else if (c === '~' || c === '=') out += prev === c || next === c ? '\\' + c : c;
      else if (c === '&') out += /^&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/.test(t.slice(i)) ? '\\' + c : c;
      else out += c;
    }
    return out;
  }
  // Block syntax at the start of a line: headings, quotes, list markers, rules, underlines.
  var LINE_START = /^([ \t]*)(#{1,6}(?=[ \t]|$)|>|[-+](?=[ \t]|$)|[0-9]{1,9}(?=[.)](?:[ \t]|$))|(?:=+|-+)(?=[ \t]*$))/;
  function escapeText(t, atLineStart) {
    if (!atLineStart) return escapeInline(t);
    var m = LINE_START.exec(t);
    if (!m) return escapeInline(t);
    var mark = m[2];
    var head = /^[0-9]/.test(mark) ? mark + '\\' + t.charAt(m[0].length) : '\\' + mark;
    var used = m[0].length + (/^[0-9]/.test(mark) ? 1 : 0);
    return m[1] + head + escapeInline(t.slice(used));
  }
  M.escapeMarkdownText = escapeText;

  // A link or image shown as its source is Markdown as the user types it.
  function isSourceText(node) { return node === M.rawLink || node === M.rawLinkClosing || M.syntaxText.has(node); }

  function flowText(f, data, literal) {
    var parts = data.replace(NBSP, ' ').split('\n');
    var cur = function () { return f.lines[f.lines.length - 1]; };
    var esc = literal ? function (t) { return t; } : escapeText;
    append(f, esc(parts[0], cur() === ''));
    for (var i = 1; i < parts.length; i++) {
      // the renderer writes a line feed after each <br>; it is not a second break
      if (i === 1 && f.fresh && cur() === '') { f.fresh = false; append(f, esc(parts[i], true)); continue; }
      pushLine(f, esc(parts[i], true), TEXT);
    }
  }

  function flowNodes(nodes, f) {
    for (var i = 0; i < nodes.length; i++) {
      var c = nodes[i];
      if (c.nodeType === 3) { flowText(f, c.data, isSourceText(c)); continue; }
      if (c.nodeType !== 1 || isSkipped(c)) continue;
      var tag = c.tagName;
      if (tag === 'BR') { pushLine(f, '', SOFT); f.fresh = true; continue; }
      if (tag === 'WBR') continue;
      if (tag === 'DIV' || tag === 'P') {
        var sub = flowOf(c);
        dropTrailingSoft(sub);
        if (outputEmpty(f)) append(f, sub.lines[0]);
        else pushLine(f, sub.lines[0], BOX);
        for (var j = 1; j < sub.lines.length; j++) pushLine(f, sub.lines[j], sub.kinds[j]);
        continue;
      }
      append(f, serInlineEl(c));
    }
  }
  function flowOf(el) {
    var f = newFlow();
    flowNodes(el.childNodes, f);
    return f;
  }

  // Lines joined as Markdown: a soft break becomes a hard line break (trailing backslash).
  function joinFlow(f) {
    var lines = f.lines.slice(), kinds = f.kinds.slice();
    while (lines.length > 1 && kinds[kinds.length - 1] !== BOX && lines[lines.length - 1].trim() === '') {
      lines.pop();
      kinds.pop();
    }
    var out = [];
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      if (i + 1 < lines.length && kinds[i + 1] === SOFT) line += '\\';
      out.push(line);
    }
    return out.join('\n');
  }

  function inlineContent(el) {
    var out = '';
    var kids = el.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var c = kids[i];
      if (c.nodeType === 3) out += isSourceText(c) ? c.data.replace(NBSP, ' ') : escapeInline(c.data.replace(NBSP, ' '));
      else if (c.nodeType === 1 && !isSkipped(c)) {
        if (c.tagName === 'BR') out += '\\\n';
        else out += serInlineEl(c);
      }
    }
    return out;
  }

  function codeSpan(text) {
    text = text.replace(NBSP, ' ');
    if (text.indexOf('`') < 0) return '`' + text + '`';
    var pad = text.charAt(0) === '`' || text.charAt(text.length - 1) === '`' ? ' ' : '';
    return '``' + pad + text + pad + '``';
  }

  // A link target with a blank in it only parses between angle brackets.
  function destination(url) {
    return /\s/.test(url) && !/[<>]/.test(url) ? '<' + url + '>' : url;
  }

  function title(el) {
    var t = el.getAttribute('title');
    if (t === null || t === '') return '';
    return ' "' + t.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  }

  function serInlineEl(el) {
    var tag = el.tagName;
    switch (tag) {
      case 'STRONG': case 'B': return '**' + inlineContent(el) + '**';
      case 'EM': case 'I': return '*' + inlineContent(el) + '*';
      case 'U': return '_' + inlineContent(el) + '_';
      case 'DEL': case 'S': case 'STRIKE': return '~~' + inlineContent(el) + '~~';
      case 'MARK':
        if (el.hasAttribute('class') || el.hasAttribute('style') || el.hasAttribute('id')) return el.outerHTML;
        return '==' + inlineContent(el) + '==';
      case 'CODE': return codeSpan(el.textContent);
      case 'A': return '[' + inlineContent(el) + '](' + destination(el.getAttribute('href') || '') + title(el) + ')';
      case 'IMG': return '![' + escapeInline(el.getAttribute('alt') || '') + '](' + destination(M.imgRawSrc(el)) + title(el) + ')';
      case 'INPUT': return '';
      case 'SPAN': case 'FONT':
        // the heading marks shown while a heading is edited are syntax already
        if (el.classList.contains('md-live-hash')) return el.textContent.replace(NBSP, ' ');
        if ((el.getAttribute('style') || '').trim() !== '') return el.outerHTML;
        return inlineContent(el);
      default: return el.outerHTML;
    }
  }
  M.serInlineEl = serInlineEl;

  // ---- lists ----

  function hasVisible(el) { return el.textContent.replace(NBSP, ' ').trim() !== '' || !!el.querySelector('img'); }

  function listLines(list, indent) {
    var out = [];
    var ordered = list.tagName === 'OL';
    var n = 1;
    if (ordered) {
      var st = parseInt(list.getAttribute('start'), 10);
      if (!isNaN(st)) n = st;
    }
    var kids = list.childNodes;
    var under = null;
    for (var i = 0; i < kids.length; i++) {
      var c = kids[i];
      if (c.nodeType !== 1 || isSkipped(c)) continue;
      if ((c.tagName === 'UL' || c.tagName === 'OL') && under !== null) {
        // the browser's indent puts a list straight into the list: it belongs to the item before
        out.push.apply(out, listLines(c, under));
        continue;
      }
      if (c.tagName !== 'LI') {
        if (hasVisible(c)) {
          var t = M.trimBlankTail(serializeBlock(c));
          if (t !== '') out.push.apply(out, t.split('\n'));
        }
        continue;
      }
      var nested = [], check = '', body = [];
      var li = c.childNodes;
      for (var j = 0; j < li.length; j++) {
        var k = li[j];
        if (k.nodeType === 1 && (k.tagName === 'UL' || k.tagName === 'OL')) { nested.push(k); continue; }
        if (k.nodeType === 1 && k.tagName === 'INPUT' && k.type === 'checkbox') { check = k.checked ? '[x] ' : '[ ] '; continue; }
        body.push(k);
      }
      var f = newFlow();
      flowNodes(body, f);
      dropTrailingSoft(f);
      var marker = ordered ? (n++) + '.' : '-';
      out.push(indent + marker + ' ' + check + f.lines[0].replace(/^\s+/, ''));
      for (var m = 1; m < f.lines.length; m++) {
        if (f.kinds[m] === SOFT) out[out.length - 1] += '\\';
        out.push(indent + new Array(marker.length + 2).join(' ') + f.lines[m].replace(/^\s+/, ''));
      }
      // nested lists sit under the item's text, past its marker
      under = indent + new Array(marker.length + 2).join(' ');
      for (var q = 0; q < nested.length; q++) out.push.apply(out, listLines(nested[q], under));
    }
    return out;
  }

  // ---- quotes ----

  var QUOTE_BLOCKS = { P: 1, UL: 1, OL: 1, PRE: 1, TABLE: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, BLOCKQUOTE: 1 };
  function quoteLines(bq) {
    var out = [];
    var groups = 0;
    var pending = [];
    function addGroup(lines) {
      if (groups > 0) out.push('');
      out.push.apply(out, lines);
      groups++;
    }
    function flush() {
      if (!pending.length) return;
      var f = newFlow();
      flowNodes(pending, f);
      pending = [];
      var text = joinFlow(f);
      if (text.trim() !== '') addGroup(text.split('\n'));
    }
    var kids = bq.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var c = kids[i];
      if (c.nodeType === 1 && QUOTE_BLOCKS[c.tagName]) {
        flush();
        var t = M.trimBlankTail(serializeBlock(c));
        addGroup(t === '' ? [''] : t.split('\n'));
        continue;
      }
      if (c.nodeType === 3 && c.data.trim() === '') continue;
      pending.push(c);
    }
    flush();
    if (!out.length) out.push('');
    return out.map(function (l) { return l === '' ? '>' : '> ' + l; });
  }

  // ---- code blocks ----

  function codeText(pre) {
    var clone = pre.cloneNode(true);
    var junk = clone.querySelectorAll('.md-live-fence, .__code_toolbar');
    for (var i = 0; i < junk.length; i++) if (junk[i].parentNode) junk[i].parentNode.removeChild(junk[i]);
    var code = clone.querySelector('code');
    var lang = '';
    if (code) {
      var cls = String(code.getAttribute('class') || '').trim().split(/\s+/);
      if (cls[0] !== 'hljs') {
        for (var c = 0; c < cls.length; c++) {
          var m = /^language-([A-Za-z0-9_+\-]+)$/.exec(cls[c]);
          if (m && m[1] !== 'undefined') { lang = m[1]; break; }
        }
      }
    }
    // laid out far off screen, so that the rendered text of each piece can be read
    clone.setAttribute('data-md-find-skip', '');
    clone.style.position = 'absolute';
    clone.style.left = '-100000px';
    clone.style.top = '0';
    clone.style.width = '2000px';
    document.body.appendChild(clone);
    var text = '';
    var readKids = function (root) {
      var kids = root.childNodes;
      for (var k = 0; k < kids.length; k++) {
        var n = kids[k];
        if (n.nodeType === 3) { text += n.data; continue; }
        if (n.nodeType !== 1) continue;
        if (n.tagName === 'BR') { text += '\n'; continue; }
        if (n.tagName === 'CODE' && root === clone) {
          // Enter in a code block can split its code element in two: each is a line on
          if (text !== '' && text.charAt(text.length - 1) !== '\n') text += '\n';
          readKids(n);
          continue;
        }
        var disp = window.getComputedStyle(n).display;
        var piece = n.innerText;
        if (disp === 'inline' || disp === 'inline-block' || disp === 'contents') { text += piece; continue; }
        piece = piece.replace(/\n$/, '');
        if (text !== '' && text.charAt(text.length - 1) !== '\n') text += '\n';
        text += piece + '\n';
      }
    };
    try {
      readKids(clone);
    } finally {
      clone.parentNode.removeChild(clone);
    }
    text = text.replace(NBSP, ' ').replace(/\n+$/, '');
    return { lang: lang, text: text };
  }

  function codeBlock(pre) {
    var c = codeText(pre);
    if (c.text.trim() === '') return '';
    // a fence longer than any backtick run inside the text
    var longest = 0, runs = c.text.match(/`+/g) || [];
    for (var i = 0; i < runs.length; i++) longest = Math.max(longest, runs[i].length);
    var fence = new Array(Math.max(3, longest + 1) + 1).join('`');
    return fence + c.lang + '\n' + c.text + '\n' + fence;
  }

  // ---- tables ----

  function cellCarrier(cell) {
    var only = null;
    var kids = cell.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var k = kids[i];
      if (k.nodeType === 3) { if (k.data.trim() !== '') return null; continue; }
      if (k.nodeType !== 1) continue;
      if (only || k.tagName !== 'SPAN') return null;
      only = k;
    }
    return only;
  }

  function cellValue(el) {
    if (!hasVisible(el)) return '';
    var f = flowOf(el);
    dropTrailingSoft(f);
    return f.lines.join('<br>').replace(/\|/g, '\\|').trim();
  }

  function alignOf(cell) {
    var a = (cell.style && cell.style.textAlign) || cell.getAttribute('align') || '';
    return String(a).toLowerCase();
  }

  function tableBlock(table) {
    var rows = table.rows;
    var out = [];
    var any = false;
    for (var r = 0; r < rows.length; r++) {
      var cells = rows[r].cells;
      var values = [];
      for (var c = 0; c < cells.length; c++) {
        var cell = cells[c];
        var span = cell.tagName === 'TH' ? cellCarrier(cell) : null;
        var v = cellValue(span || cell);
        if (v !== '') any = true;
        if (r === 0 && span && v !== '') {
          var al = span.style.textAlign;
          if (al) v = '[' + v + ']{style="text-align:' + al + '"}';
        }
        values.push(v);
      }
      out.push('| ' + values.join(' | ') + ' |');
      if (r === 0) {
        var marks = [];
        for (var h = 0; h < cells.length; h++) {
          var a = alignOf(cells[h]);
          marks.push(a === 'center' ? ':---:' : a === 'right' ? '---:' : a === 'left' ? ':---' : '---');
        }
        out.push('| ' + marks.join(' | ') + ' |');
      }
    }
    return any ? out.join('\n') : '';
  }

  // ---- blocks ----

  function serializeBlock(el) {
    var tag = el.tagName;
    var hm = /^H([1-6])$/.exec(tag);
    if (hm) {
      var f = flowOf(el);
      if (!/^#{1,6}\s/.test(f.lines[0])) f.lines[0] = new Array(Number(hm[1]) + 1).join('#') + ' ' + f.lines[0].replace(/^\s+/, '');
      return joinFlow(f);
    }
    if (tag === 'UL' || tag === 'OL') return listLines(el, '').join('\n');
    if (tag === 'BLOCKQUOTE') return quoteLines(el).join('\n');
    if (tag === 'PRE') return codeBlock(el);
    if (tag === 'TABLE') return tableBlock(el);
    if (tag === 'DIV' && (el.getAttribute('style') || '').trim() !== '') {
      if (el.textContent.replace(NBSP, ' ').trim() === '') return '';
      var d = flowOf(el);
      dropTrailingSoft(d);
      var style = el.getAttribute('style').replace(/&/g, '&amp;').replace(/"/g, '&quot;');
      return '<div style="' + style + '">' + d.lines.join('<br>') + '</div>';
    }
    return joinFlow(flowOf(el));
  }
  M.serializeBlock = serializeBlock;

  M.headAlignSpan = function (cell) { return cellCarrier(cell); };
})();
