/* live-edit/wysiwyg.js */
// The rich-text surface: a simple block edited where it stands (contentEditable on the
// rendered element), live heading and list marks, inline toggles and pastes; then moving
// between blocks with the arrow keys and the Enter, Backspace and Delete keys that split,
// merge, create and delete blocks.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var NBSP = /\u00a0/g;
  var WORD = /[A-Za-z0-9_\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\u3040-\u30FF\uAC00-\uD7AF]/;
  var HEAD_RE = /^(#{1,6})[ \t\u00a0]/;
  var FENCE_RE = /^(`{3,}|~{3,})[ \t]*([A-Za-z0-9_+\-]*)[ \t]*$/;
  var SKIP_SEL = '.md-live-hash, .md-live-fence, .__code_toolbar, [data-md-find-skip]';
  var DIM = '0.85';

  var CSS = [
    'html.md-live-edit [data-md-line]{cursor:text}',
    'html.md-live-edit .md-live-wysiwyg{outline:none}',
    'html.md-live-edit .md-live-wysiwyg ::selection,html.md-live-edit .md-live-wysiwyg::selection{background:rgba(59,130,246,0.3)}',
    'p.md-live-tail{min-height:1.3em}',
    'p.md-live-gap{height:0;margin:0;padding:0;cursor:pointer;position:relative}',
    'p.md-live-gap::before{content:"";position:absolute;left:0;right:0;top:-13px;height:14px;z-index:5}',
    'p.md-live-gap::after{content:"+";position:absolute;left:50%;top:-6px;width:16px;height:16px;margin-left:-8px;margin-top:-8px;' +
      'box-sizing:border-box;border:1px solid rgba(59,130,246,0.65);border-radius:50%;color:#3b82f6;font-size:13px;line-height:14px;' +
      'text-align:center;opacity:0;transition:opacity 0.12s;pointer-events:none;z-index:6}',
    'p.md-live-gap:hover::after{opacity:1}',
    'p.md-live-gap.md-live-wysiwyg{height:auto;min-height:1.3em}',
    'p.md-live-gap.md-live-wysiwyg::before,p.md-live-gap.md-live-wysiwyg::after{display:none}',
    '.__md_tbl_handle{position:fixed;width:16px;height:16px;z-index:999990}',
    '.__md_tbl_strip{position:fixed;z-index:999989;border:1px dashed #3b82f6;box-sizing:border-box}',
    '.__md_tbl_add{width:18px;height:18px;border-radius:50%}',
    '.__md_tbl_sel{background:rgba(59,130,246,0.16)!important}',
    '.__md_tbl_dragover{outline:2px solid #3b82f6}',
    '.md-live-hash{opacity:0.35;font-weight:normal;text-decoration:none;white-space:pre}',
    '.md-live-wysiwyg > .md-live-hash[data-md-hash]::before{content:attr(data-md-hash)}',
    'p.md-live-newp{min-height:1em}',
  ].join('\n');

  M.injectCSS = function () {
    M.call('injectSurfaceCSS');
    if (document.getElementById('md-live-wysiwyg-style')) return;
    var st = document.createElement('style');
    st.id = 'md-live-wysiwyg-style';
    st.textContent = CSS;
    (document.head || document.documentElement).appendChild(st);
  };

  // ---- text offsets ----

  function textNodes(el, skipDeco) {
    var out = [];
    var walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, null);
    var n;
    while ((n = walk.nextNode())) {
      if (skipDeco && n.parentElement && n.parentElement.closest(SKIP_SEL) && el.contains(n.parentElement.closest(SKIP_SEL))) continue;
      out.push(n);
    }
    return out;
  }

  var caretTextOffset = M.caretTextOffset;

  function collapseAt(node, off) {
    var sel = window.getSelection();
    var r = document.createRange();
    r.setStart(node, off);
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // Puts the caret at a text offset; an offset inside the heading prefix goes after it.
  function setTextOffset(el, off) {
    var hash = hashSpan(el);
    var hlen = hash ? hash.textContent.length : 0;
    if (hash && off <= hlen) { caretAfterHash(el, hash); return; }
    var nodes = textNodes(el, false);
    var left = off;
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      if (hash && hash.contains(n)) { left -= n.data.length; continue; }
      if (left <= n.data.length) { collapseAt(n, left); return; }
      left -= n.data.length;
    }
    placeCaretAtEdge(el, 'end');
  }
  M.setTextOffset = setTextOffset;

  // A heading element shows its prefix through the style sheet (its text stays the
  // heading's own); a paragraph typed into a heading holds the prefix as text.
  function spanText(span) {
    return span.textContent || span.getAttribute('data-md-hash') || '';
  }

  function hashSpan(el) {
    var f = el && el.firstChild;
    while (f && f.nodeType === 3 && f.data === '') f = f.nextSibling;
    return f && f.nodeType === 1 && f.classList.contains('md-live-hash') ? f : null;
  }

  function caretAfterHash(el, hash) {
    var next = hash.nextSibling;
    if (!next || next.nodeType !== 3) {
      next = document.createTextNode('');
      el.insertBefore(next, hash.nextSibling);
    }
    collapseAt(next, 0);
  }

  // ---- opening ----

  function caretFromPoint(x, y) {
    try {
      if (document.caretRangeFromPoint) return document.caretRangeFromPoint(x, y);
      if (document.caretPositionFromPoint) {
        var p = document.caretPositionFromPoint(x, y);
        if (!p) return null;
        var r = document.createRange();
        r.setStart(p.offsetNode, p.offset);
        r.collapse(true);
        return r;
      }
    } catch (e) {}
    return null;
  }

  function lastCodeLineEmpty(code) {
    var first = code.querySelector('.__code_line');
    if (first) return first.textContent === '' ? first : null;
    return code.textContent === '' ? code : null;
  }

  // Places the caret at a viewport point, a given range, else at the block's end.
  M.placeCaret = function (el, point, range) {
    var r = range || null;
    if (!r && point && typeof point.x === 'number') {
      r = caretFromPoint(point.x, point.y);
      if (r && !el.contains(r.startContainer)) r = null;
    }
    if (r && hashSpan(el) && hashSpan(el).contains(r.startContainer)) r = null;
    var sel = window.getSelection();
    if (r) {
      var c = document.createRange();
      c.setStart(r.startContainer, r.startOffset);
      c.collapse(true);
      sel.removeAllRanges();
      sel.addRange(c);
      return;
    }
    if (el.tagName === 'PRE') {
      var code = el.querySelector('code');
      var empty = code && lastCodeLineEmpty(code);
      if (empty) { collapseAt(empty, 0); return; }
    }
    placeCaretAtEdge(el, 'end');
  };

  function showHeadingPrefix(el, text) {
    var m = HEAD_RE.exec(text || '');
    if (!m || hashSpan(el)) return;
    var span = document.createElement('span');
    span.className = 'md-live-hash';
    span.contentEditable = 'false';
    if (/^H[1-6]$/.test(el.tagName)) span.setAttribute('data-md-hash', m[1] + ' ');
    else span.textContent = m[1] + ' ';
    el.insertBefore(span, el.firstChild);
    if (!span.nextSibling || span.nextSibling.nodeType !== 3) el.insertBefore(document.createTextNode(''), span.nextSibling);
  }

  M.openWysiwyg = function (block, point) {
    if (M.editing || M.committing || !block || !block.isConnected) return false;
    M.injectCSS();
    var r = M.computeRange(block);
    var s = {
      kind: 'wysiwyg', el: block, blockEl: block, start: r.start, end: r.end, blanks: r.blanks,
      origText: r.text, origHtml: block.innerHTML, origTag: block.tagName,
      oldHeight: block.getBoundingClientRect().height, touched: false, ime: false,
      undos: null, redos: null, snapTimer: null,
    };
    var at = null;
    if (point && typeof point.x === 'number') {
      at = caretFromPoint(point.x, point.y);
      if (at && !block.contains(at.startContainer)) at = null;
    }
    block.contentEditable = 'true';
    block.classList.add('md-live-wysiwyg');
    M.editing = s;
    M.bindWysiwygEvents(s);
    var tag = block.tagName;
    if (tag === 'TABLE') {
      var cells = block.querySelectorAll('th, td');
      for (var i = 0; i < cells.length; i++) {
        if (cells[i].childNodes.length === 0 || cells[i].textContent === '' && !cells[i].querySelector('br, img')) {
          cells[i].appendChild(document.createElement('br'));
        }
      }
      M.call('attachTableTools', s);
    } else if (tag === 'PRE') {
      var code = block.querySelector('code');
      var empty = code && lastCodeLineEmpty(code);
      if (empty && !empty.querySelector('br')) empty.appendChild(document.createElement('br'));
    } else if (/^H[1-6]$/.test(tag)) {
      showHeadingPrefix(block, r.text);
    } else if (tag === 'UL' || tag === 'OL') {
      var boxes = block.querySelectorAll('li.task-list-item input[type=checkbox]');
      for (var j = 0; j < boxes.length; j++) boxes[j].disabled = false;
    }
    try { block.focus({ preventScroll: true }); } catch (e) { block.focus(); }
    M.placeCaret(block, null, at);
    M.call('initUndoSteps', s);
    // what the serialiser makes of the block untouched: the measure of what was edited
    s.origSer = M.trimBlankTail(M.serializeBlock(block));
    return true;
  };

  // ---- heading prefix ----

  var HEAD_PROPS = ['fontFamily', 'fontSize', 'fontWeight', 'lineHeight', 'letterSpacing'];

  function headingMetrics(level) {
    var out = {};
    var got = M.has('measureHeadingStyle') ? M.call('measureHeadingStyle', level) : null;
    if (!got) {
      var h = document.querySelector('h' + level + ':not(.md-live-wysiwyg)');
      var temp = null;
      if (!h) {
        temp = document.createElement('h' + level);
        temp.setAttribute('data-md-find-skip', '');
        temp.style.position = 'absolute';
        temp.style.visibility = 'hidden';
        temp.style.margin = '0';
        temp.textContent = 'X';
        document.body.appendChild(temp);
        h = temp;
      }
      got = window.getComputedStyle(h);
      for (var i = 0; i < HEAD_PROPS.length; i++) out[HEAD_PROPS[i]] = got[HEAD_PROPS[i]];
      if (temp) temp.parentNode.removeChild(temp);
      return out;
    }
    for (var j = 0; j < HEAD_PROPS.length; j++) out[HEAD_PROPS[j]] = got[HEAD_PROPS[j]];
    return out;
  }

  function applyHeadingLook(el, level) {
    if (el.getAttribute('data-md-hlevel') === String(level)) return;
    var mt = headingMetrics(level);
    for (var i = 0; i < HEAD_PROPS.length; i++) if (mt[HEAD_PROPS[i]]) el.style[HEAD_PROPS[i]] = mt[HEAD_PROPS[i]];
    var first = document.querySelector('h' + level + ':not(.md-live-wysiwyg)');
    if (first && first !== el) {
      var cs = window.getComputedStyle(first);
      el.style.marginTop = cs.marginTop;
      el.style.marginBottom = cs.marginBottom;
    }
    el.setAttribute('data-md-hlevel', String(level));
  }

  function clearHeadingLook(el) {
    if (!el.hasAttribute('data-md-hlevel')) return;
    for (var i = 0; i < HEAD_PROPS.length; i++) el.style[HEAD_PROPS[i]] = '';
    el.style.marginTop = '';
    el.style.marginBottom = '';
    el.removeAttribute('data-md-hlevel');
    if ((el.getAttribute('style') || '').trim() === '') el.removeAttribute('style');
  }

  // Turns the session's element into a new one (heading to paragraph, paragraph to list)
  // keeping its class, line number, editability, events and focus.
  function replaceSessionEl(s, fresh) {
    var old = s.el;
    var cls = old.getAttribute('class');
    if (cls) fresh.setAttribute('class', cls);
    ['data-md-line', 'data-md-end'].forEach(function (name) {
      var v = old.getAttribute(name);
      if (v !== null) fresh.setAttribute(name, v);
    });
    if (old.id && /^H[1-6]$/.test(fresh.tagName)) fresh.id = old.id;
    old.parentNode.replaceChild(fresh, old);
    if (typeof s._unbind === 'function') s._unbind();
    s.el = fresh;
    if (s.blockEl === old) s.blockEl = fresh;
    fresh.contentEditable = 'true';
    M.bindWysiwygEvents(s);
    try { fresh.focus({ preventScroll: true }); } catch (e) {}
    // older snapshots hold the inner HTML of the other element kind: start afresh
    if (s.undos) M.call('initUndoSteps', s);
  }

  function unwrap(span) {
    var t = document.createTextNode(spanText(span));
    span.parentNode.replaceChild(t, span);
    return t;
  }

  // Removes the first n characters of the element's leading text.
  function cutLeading(el, n) {
    var nodes = textNodes(el, false);
    for (var i = 0; i < nodes.length && n > 0; i++) {
      var d = nodes[i].data;
      var take = Math.min(n, d.length);
      nodes[i].data = d.slice(take);
      n -= take;
    }
  }

  function syncHeading(s) {
    var el = s.el;
    if (!el || !/^(P|H[1-6])$/.test(el.tagName)) return;
    var span = hashSpan(el);
    var hidden = span && !span.textContent ? spanText(span) : '';
    var off = caretTextOffset(el);
    if (off !== null) off += hidden.length;
    var whole = hidden + el.textContent;
    var m = HEAD_RE.exec(whole);
    var wanted = m ? m[1] + ' ' : null;
    var dropped = false;
    if (span && spanText(span) === wanted) {
      lookFor(el, m[1].length);
      return;
    }
    if (span) { unwrap(span); el.normalize(); dropped = true; }
    if (wanted) {
      cutLeading(el, m[0].length);
      showHeadingPrefix(el, wanted);
      lookFor(el, m[1].length);
      var ns = hashSpan(el);
      if (off !== null) setTextOffset(el, ns && !ns.textContent ? Math.max(0, off - m[0].length) : off);
      return;
    }
    clearHeadingLook(el);
    if (!dropped) return;
    if (/^H[1-6]$/.test(el.tagName)) {
      var p = document.createElement('p');
      while (el.firstChild) p.appendChild(el.firstChild);
      replaceSessionEl(s, p);
      el = p;
    }
    if (off !== null) setTextOffset(el, off);
  }
  M.syncHeading = syncHeading;

  function lookFor(el, level) {
    if (el.tagName === 'H' + level) clearHeadingLook(el);
    else applyHeadingLook(el, level);
  }

  // ---- live lists ----

  var TASK_RE = /^-[ \t\u00a0]*\[([ xX\u00a0])\][ \t\u00a0]/;
  var BULLET_RE = /^-[ \t\u00a0]/;
  var NUM_RE = /^(\d{1,9})\.[ \t\u00a0]/;
  var ITEM_TASK_RE = /^\[([ xX\u00a0])\][ \t\u00a0]/;

  function checkbox(checked) {
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'task-list-item-checkbox';
    if (checked) { box.checked = true; box.setAttribute('checked', ''); }
    return box;
  }

  function syncList(s) {
    var el = s.el;
    if (!el) return;
    if (el.tagName === 'P' && !hashSpan(el)) {
      var text = el.textContent;
      var m, kind = null, mark = 0, start = 1, checked = false;
      if ((m = TASK_RE.exec(text))) { kind = 'task'; mark = m[0].length; checked = /[xX]/.test(m[1]); }
      else if ((m = BULLET_RE.exec(text))) { kind = 'ul'; mark = m[0].length; }
      else if ((m = NUM_RE.exec(text))) { kind = 'ol'; mark = m[0].length; start = parseInt(m[1], 10); }
      if (!kind) return;
      var off = caretTextOffset(el);
      cutLeading(el, mark);
      var list = document.createElement(kind === 'ol' ? 'ol' : 'ul');
      if (kind === 'ol' && start !== 1) list.setAttribute('start', String(start));
      var li = document.createElement('li');
      while (el.firstChild) li.appendChild(el.firstChild);
      if (kind === 'task') {
        li.className = 'task-list-item';
        li.insertBefore(checkbox(checked), li.firstChild);
      }
      if (li.textContent === '' && !li.querySelector('br, img')) li.appendChild(document.createElement('br'));
      list.appendChild(li);
      replaceSessionEl(s, list);
      caretInItem(li, off === null ? 0 : Math.max(0, off - mark));
      return;
    }
    if (el.tagName !== 'UL') return;
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return;
    var item = closestIn(sel.getRangeAt(0).startContainer, 'li', el);
    if (!item || item.querySelector(':scope > input[type=checkbox]')) return;
    var own = itemText(item);
    var tm = ITEM_TASK_RE.exec(own);
    if (!tm) return;
    var o = itemCaretOffset(item);
    cutLeadingItem(item, tm[0].length);
    item.classList.add('task-list-item');
    item.insertBefore(checkbox(/[xX]/.test(tm[1])), item.firstChild);
    caretInItem(item, o === null ? 0 : Math.max(0, o - tm[0].length));
  }
  M.syncList = syncList;

  function closestIn(node, sel, root) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    var c = el && el.closest ? el.closest(sel) : null;
    return c && root.contains(c) ? c : null;
  }

  // The item's own text (nested lists left out).
  function itemText(li) {
    var out = '';
    for (var c = li.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 1 && (c.tagName === 'UL' || c.tagName === 'OL')) break;
      out += c.textContent;
    }
    return out;
  }
  function itemNodes(li) {
    var out = [];
    for (var c = li.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 1 && (c.tagName === 'UL' || c.tagName === 'OL')) break;
      if (c.nodeType === 3) out.push(c);
      else if (c.nodeType === 1) out = out.concat(textNodes(c, false));
    }
    return out;
  }
  function cutLeadingItem(li, n) {
    var nodes = itemNodes(li);
    for (var i = 0; i < nodes.length && n > 0; i++) {
      var take = Math.min(n, nodes[i].data.length);
      nodes[i].data = nodes[i].data.slice(take);
      n -= take;
    }
  }
  function itemCaretOffset(li) {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    var pre = document.createRange();
    pre.selectNodeContents(li);
    try { pre.setEnd(r.startContainer, r.startOffset); } catch (e) { return null; }
    return pre.toString().length;
  }
  function caretInItem(li, off) {
    var nodes = itemNodes(li);
    for (var i = 0; i < nodes.length; i++) {
      if (off <= nodes[i].data.length) { collapseAt(nodes[i], off); return; }
      off -= nodes[i].data.length;
    }
    var r = document.createRange();
    var box = li.querySelector(':scope > input[type=checkbox]');
    if (box && li.lastChild === box) r.setStartAfter(box);
    else if (li.lastChild && li.lastChild.nodeName === 'BR') r.setStartBefore(li.lastChild);
    else { r.selectNodeContents(li); r.collapse(false); }
    r.collapse(true);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // ---- inline toggles ----

  function tidyInline(el) {
    var list = el.querySelectorAll('b, strong, i, em');
    for (var i = 0; i < list.length; i++) {
      var f = list[i];
      if (!f.parentNode) continue;
      var first = f.firstChild;
      if (first && first.nodeType === 3) {
        var lead = /^[\s\u00a0]+/.exec(first.data);
        if (lead && lead[0].length < first.data.length) {
          first.data = first.data.slice(lead[0].length);
          f.parentNode.insertBefore(document.createTextNode(lead[0]), f);
        } else if (lead && f.childNodes.length > 1) {
          f.parentNode.insertBefore(first, f);
        }
      }
      var last = f.lastChild;
      if (last && last.nodeType === 3) {
        var trail = /[\s\u00a0]+$/.exec(last.data);
        if (trail && trail[0].length < last.data.length) {
          last.data = last.data.slice(0, last.data.length - trail[0].length);
          f.parentNode.insertBefore(document.createTextNode(trail[0]), f.nextSibling);
        } else if (trail && f.childNodes.length > 1) {
          f.parentNode.insertBefore(last, f.nextSibling);
        }
      }
      if (f.textContent.replace(NBSP, ' ').trim() === '' && !f.querySelector('img, br')) {
        while (f.firstChild) f.parentNode.insertBefore(f.firstChild, f);
        f.parentNode.removeChild(f);
      }
    }
  }
  M.tidyInline = tidyInline;

  function toggleInline(s, cmd) {
    var el = s.el;
    if (el.tagName === 'PRE' || closestIn(window.getSelection().anchorNode, 'pre, code', el)) return;
    var sel = window.getSelection();
    if (!sel.rangeCount) return;
    var r = sel.getRangeAt(0);
    var off = null;
    if (r.collapsed && r.startContainer.nodeType === 3) {
      var node = r.startContainer, d = node.data, a = r.startOffset, b = r.startOffset;
      while (a > 0 && WORD.test(d.charAt(a - 1))) a--;
      while (b < d.length && WORD.test(d.charAt(b))) b++;
      if (b > a) {
        off = caretTextOffset(el);
        var w = document.createRange();
        w.setStart(node, a);
        w.setEnd(node, b);
        sel.removeAllRanges();
        sel.addRange(w);
      }
    }
    try { document.execCommand(cmd, false, null); } catch (e) {}
    var keep = off === null ? caretTextOffset(el) : off;
    var selText = off === null && !sel.isCollapsed ? sel.getRangeAt(0).cloneRange() : null;
    tidyInline(el);
    if (selText && selText.startContainer.isConnected && el.contains(selText.startContainer)) {
      sel.removeAllRanges();
      sel.addRange(selText);
    } else if (keep !== null) {
      setTextOffset(el, keep);
    }
    touch(s);
  }
  M.toggleInline = function (cmd) { if (M.editing && M.editing.kind !== 'source') toggleInline(M.editing, cmd); };

  function touch(s) {
    s.touched = true;
    M.call('pushUndoStepSoon', s);
    M.call('scheduleAutoSave');
  }

  // ---- task check boxes ----

  M.toggleTaskItem = function (block, li) {
    if (M.editing || M.committing || !block || !li) return false;
    var index = Array.prototype.indexOf.call(block.querySelectorAll('li.task-list-item'), li);
    M.openBlock(block, null);
    var s = M.editing;
    if (!s || s.kind === 'source' || s.el !== block) return false;
    var item = block.querySelectorAll('li.task-list-item')[index];
    var box = item && item.querySelector('input[type=checkbox]');
    if (!box) return false;
    box.checked = !box.checked;
    if (box.checked) box.setAttribute('checked', ''); else box.removeAttribute('checked');
    s.touched = true;
    M.finishEditing(true, function () {
      if (!M.editing && !M.committing && M.active) {
        var b = M.getBlocks().filter(function (x) { return M.lineOf(x) === s.start; })[0];
        M.ensureEditing(b || null, null);
      }
    });
    return true;
  };

  // ---- clipboard ----

  function fullySelected(el, r) {
    var c = document.createRange();
    c.selectNodeContents(el);
    if (r.compareBoundaryPoints(Range.START_TO_START, c) <= 0 && r.compareBoundaryPoints(Range.END_TO_END, c) >= 0) return true;
    return r.toString().replace(NBSP, ' ').trim() === el.textContent.replace(NBSP, ' ').trim();
  }

  function onCopyCut(s, e, cut) {
    var el = s.el;
    if (!/^(P|H[1-6]|BLOCKQUOTE|UL|OL)$/.test(el.tagName)) return;
    var sel = window.getSelection();
    if (!sel.rangeCount || sel.isCollapsed) return;
    var r = sel.getRangeAt(0);
    if (!el.contains(r.startContainer) || !el.contains(r.endContainer)) return;
    var text;
    if (fullySelected(el, r)) {
      var clone = el.cloneNode(true);
      text = M.serializeBlock(clone);
    } else {
      var p = document.createElement('p');
      p.appendChild(r.cloneContents());
      text = M.serializeBlock(p);
    }
    text = M.trimBlankTail(text);
    e.preventDefault();
    e.stopPropagation();
    try { e.clipboardData.setData('text/plain', text); } catch (x) {}
    if (cut) {
      try { document.execCommand('delete', false, null); } catch (x2) { r.deleteContents(); }
      s.touched = true;
    }
  }

  function escapeHtml(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function insertPlain(text) {
    if (M.has('insertTextWysiwyg')) { M.call('insertTextWysiwyg', text); return; }
    var lines = String(text).replace(/\r\n?/g, '\n').split('\n');
    var html = escapeHtml(lines[0]);
    for (var i = 1; i < lines.length; i++) html += lines[i] === '' ? '<div><br></div>' : '<div>' + escapeHtml(lines[i]) + '</div>';
    try { document.execCommand('insertHTML', false, html); } catch (e) {}
  }

  function onPaste(s, e) {
    e.preventDefault();
    var cd = e.clipboardData;
    var files = cd ? M.call('clipboardFiles', cd) : null;
    if (files && files.length) {
      M.call('uploadPastedFiles', files, function (md, isImage, relative, display) {
        if (M.editing !== s) return;
        M.call('insertAssetWysiwyg', md, isImage, relative, display);
        touch(s);
      });
      return;
    }
    var text = cd ? cd.getData('text/plain') : '';
    if (!text) return;
    if (/^(P|H[1-6])$/.test(s.el.tagName) && !M.committing && M.call('isBlockMarkdown', text) === true) {
      M.pasteMarkdownBlocks(s, text);
      return;
    }
    insertPlain(text);
    touch(s);
  }

  // Pasted block-level Markdown splits the block at the caret: head, pasted text, tail.
  M.pasteMarkdownBlocks = function (s, text) {
    if (!s || s.kind === 'source' || M.committing || M.editing !== s) return false;
    var el = s.el;
    var pasted = String(text).replace(/\r\n?/g, '\n').split('\n');
    while (pasted.length && pasted[0].trim() === '') pasted.shift();
    while (pasted.length && pasted[pasted.length - 1].trim() === '') pasted.pop();
    var sel = window.getSelection();
    if (!sel.rangeCount) return false;
    var r = sel.getRangeAt(0);
    if (!r.collapsed) r.deleteContents();
    var cut = document.createRange();
    cut.setStart(r.startContainer, r.startOffset);
    cut.setEnd(el, el.childNodes.length);
    var frag = cut.extractContents();
    var head = M.trimBlankTail(M.serializeBlock(el)).replace(/\s+$/, '');
    var tail = fragText(frag);
    var parts = [];
    if (head.trim() !== '') parts.push(head);
    parts.push(pasted.join('\n'));
    if (tail !== null) parts.push(tail);
    var joined = parts.join('\n\n');
    var lines = M.commitLines(s, head.trim() !== '' ? head + '\n\n' + pasted.join('\n') : pasted.join('\n'));
    var lastPasted = s.start + lastContent(lines);
    s.touched = true;
    M.finishEditing(true, function () {
      if (M.editing === s) { s.el.appendChild(frag); return; }
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null;
      if (tail !== null) {
        for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) > lastPasted) { target = blocks[i]; break; }
        openAt(target, 'start');
      } else {
        for (var j = blocks.length - 1; j >= 0; j--) if (M.lineOf(blocks[j]) <= lastPasted) { target = blocks[j]; break; }
        openAt(target, 'end');
      }
    }, joined);
    return true;
  };

  // The serialised text of a cut-off fragment, or null when it holds nothing visible.
  function fragText(frag) {
    var p = document.createElement('p');
    p.appendChild(frag.cloneNode(true));
    if (p.textContent.replace(NBSP, ' ').trim() === '' && !p.querySelector('img, input')) return null;
    return M.trimBlankTail(M.serializeBlock(p)).replace(/^\s+/, '');
  }

  function lastContent(lines) {
    for (var i = lines.length - 1; i >= 0; i--) if (String(lines[i]).trim() !== '') return i;
    return -1;
  }

  function openAt(target, which) {
    if (target && M.openSession(target, null)) M.caretToEdge(which);
    else M.ensureOpen(null, null);
    M.revealCaret();
  }

  // ---- surface events ----

  function renumberCode(el) {
    var pres = el.tagName === 'PRE' ? [el] : [];
    for (var i = 0; i < pres.length; i++) {
      if (!pres[i].classList.contains('__code_lineno')) continue;
      var ls = pres[i].querySelectorAll('.__code_line');
      for (var j = 0; j < ls.length; j++) ls[j].setAttribute('data-ln', String(j + 1));
    }
  }

  function syncAll(s) {
    syncHeading(s);
    if (M.editing === s) syncList(s);
  }

  function isCmd(e) { return (e.ctrlKey || e.metaKey) && !e.altKey; }

  function onKey(s, e) {
    if (e.isComposing || e.keyCode === 229 || s.ime) return;
    var k = e.key;
    var lower = typeof k === 'string' && k.length === 1 ? k.toLowerCase() : k;
    var noMods = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
    if (!(noMods && (k === 'ArrowUp' || k === 'ArrowDown'))) M._goalX = null;
    if (isCmd(e) && !e.shiftKey && (k === 'Home' || k === 'End')) {
      e.preventDefault();
      M.navigateDocEdge(k === 'Home' ? 'start' : 'end');
      return;
    }
    if (noMods && (k === 'ArrowUp' || k === 'ArrowDown')) {
      arrowKey(s, e, k === 'ArrowUp' ? -1 : 1);
      return;
    }
    if (isCmd(e) && !e.shiftKey) {
      if (lower === 'b' || lower === 'i') { e.preventDefault(); toggleInline(s, lower === 'b' ? 'bold' : 'italic'); return; }
      if (lower === 't') { e.preventDefault(); M.call('insertTableWysiwyg'); return; }
      if (lower === 'k') { e.preventDefault(); M.call('insertLinkWysiwyg'); return; }
      if (lower === 'l') { e.preventDefault(); M.call('cycleListBlock'); return; }
    }
    if (isCmd(e) && e.shiftKey && lower === 'x') {
      e.preventDefault();
      try { document.execCommand('strikeThrough', false, null); } catch (x) {}
      touch(s);
      return;
    }
    if (k === 'Enter' && isCmd(e) && !e.shiftKey) {
      e.preventDefault();
      commitStay(s);
      return;
    }
    if (k === 'Enter' && noMods) { if (onEnter(s)) e.preventDefault(); return; }
    if (k === 'Backspace' && noMods) { if (onBackspace(s)) e.preventDefault(); return; }
    if (k === 'Delete' && noMods) { if (onDelete(s)) e.preventDefault(); return; }
    if (k === 'Escape' || k === 'Esc') {
      e.preventDefault();
      e.stopPropagation();
      M.call('exitMode');
      return;
    }
    if (k === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      if (s.el.tagName === 'TABLE' && M.call('tblTabNav', !e.shiftKey)) return;
      if (!e.shiftKey && M.call('tryExpandSnippetWysiwyg')) return;
      var sel = window.getSelection();
      if (sel.rangeCount && closestIn(sel.getRangeAt(0).startContainer, 'li', s.el)) {
        try { document.execCommand(e.shiftKey ? 'outdent' : 'indent', false, null); } catch (x) {}
        touch(s);
        return;
      }
      if (!e.shiftKey) {
        try { document.execCommand('insertText', false, '  '); } catch (x) {}
      }
    }
  }

  // Ctrl+Enter: commit, and keep editing the same place.
  function commitStay(s) {
    var start = s.start;
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null;
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) >= start) { target = blocks[i]; break; }
      openAt(target || M.tailBlock(), 'end');
    });
  }

  M.bindWysiwygEvents = function (s) {
    if (typeof s._unbind === 'function') s._unbind();
    var h = {
      input: function () {
        if (M.editing !== s) return;
        s.touched = true;
        M.call('pushUndoStepSoon', s);
        M.call('scheduleAutoSave');
        renumberCode(s.el);
        if (!s.ime) syncAll(s);
      },
      compositionstart: function () { s.ime = true; },
      compositionend: function () {
        s.ime = false;
        if (M.editing === s) syncAll(s);
      },
      paste: function (e) { if (M.editing === s) onPaste(s, e); },
      copy: function (e) { if (M.editing === s) onCopyCut(s, e, false); },
      cut: function (e) { if (M.editing === s) onCopyCut(s, e, true); },
      mousedown: function () { M._goalX = null; },
      keydown: function (e) { if (M.editing === s) onKey(s, e); },
      keyup: function (e) {
        if (M.editing !== s || s.el.tagName !== 'PRE') return;
        if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) M.revealCaret();
      },
    };
    var bound = null;
    s._bind = function () {
      if (bound) return;
      bound = s.el;
      for (var k in h) if (Object.prototype.hasOwnProperty.call(h, k)) bound.addEventListener(k, h[k]);
    };
    s._unbind = function () {
      if (!bound) return;
      for (var k in h) if (Object.prototype.hasOwnProperty.call(h, k)) bound.removeEventListener(k, h[k]);
      bound = null;
    };
    s._bind();
  };

  // ==== block navigation and structural keys ====

  function emptyRect(r) { return !r || (r.top === 0 && r.bottom === 0 && r.left === 0 && r.right === 0); }

  // Screen rectangle of a collapsed position; element boundaries fall back to a neighbour.
  function pointRect(node, off) {
    try {
      var r = document.createRange();
      r.setStart(node, off);
      r.collapse(true);
      var rects = r.getClientRects();
      if (rects.length && !emptyRect(rects[0])) return rects[0];
      if (node.nodeType === 3) {
        if (node.data.length) {
          var w = document.createRange();
          if (off < node.data.length) { w.setStart(node, off); w.setEnd(node, off + 1); }
          else { w.setStart(node, off - 1); w.setEnd(node, off); }
          var wr = w.getClientRects();
          if (wr.length) {
            var q = wr[off < node.data.length ? 0 : wr.length - 1];
            return { top: q.top, bottom: q.bottom, left: off < node.data.length ? q.left : q.right, right: off < node.data.length ? q.left : q.right, height: q.height };
          }
        }
        var pe = node.parentElement;
        return pe ? pe.getBoundingClientRect() : null;
      }
      var near = node.childNodes[off] || node.childNodes[off - 1];
      if (near && near.nodeType === 3 && near.data.length) return pointRect(near, near === node.childNodes[off] ? 0 : near.data.length);
      if (near && near.nodeType === 1) return near.getBoundingClientRect();
      return node.getBoundingClientRect();
    } catch (e) { return null; }
  }

  function caretRect() {
    var sel = window.getSelection();
    if (!sel || !sel.rangeCount) return null;
    var r = sel.getRangeAt(0);
    return pointRect(r.startContainer, r.startOffset);
  }

  function edgeTarget(el, which) {
    var tag = el.tagName;
    var list;
    if (tag === 'PRE') return el.querySelector('code') || el;
    if (tag === 'UL' || tag === 'OL') {
      list = el.querySelectorAll('li');
      if (list.length) return which === 'start' ? list[0] : list[list.length - 1];
    }
    if (tag === 'TABLE') {
      list = el.querySelectorAll('th, td');
      if (list.length) return which === 'start' ? list[0] : list[list.length - 1];
    }
    return el;
  }

  // First or last text position of a block, as node and offset.
  function edgePosition(el, which) {
    var target = edgeTarget(el, which);
    var nodes = textNodes(target, true).filter(function (n) { return n.data.replace(/\n/g, '') !== ''; });
    if (which === 'start') {
      if (nodes.length) return [nodes[0], 0];
      var hash = hashSpan(el);
      if (hash) return [el, Array.prototype.indexOf.call(el.childNodes, hash) + 1];
      return [target, 0];
    }
    if (nodes.length) {
      var n = nodes[nodes.length - 1];
      var end = n.data.length;
      if (el.tagName === 'PRE' && /\n$/.test(n.data)) end--;
      return [n, end];
    }
    return [target, target.childNodes.length];
  }

  M.placeCaretAtEdge = placeCaretAtEdge;
  function placeCaretAtEdge(el, which) {
    if (!el) return;
    var sel = window.getSelection();
    var target = edgeTarget(el, which);
    var hash = hashSpan(el);
    if (which === 'start' && hash) { caretAfterHash(el, hash); return; }
    var r = document.createRange();
    if (el.tagName === 'PRE' && which === 'end') {
      var pos = edgePosition(el, 'end');
      r.setStart(pos[0], pos[1]);
    } else {
      r.selectNodeContents(target);
      r.collapse(which === 'start');
      if (which === 'end' && target.lastChild && target.lastChild.nodeName === 'BR') r.setStartBefore(target.lastChild);
    }
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
  }

  // Whether real content lies before (start) or after (end) the caret in the block.
  function visibleSpan(n) {
    if (n !== M.rawLink) return [0, n.data.length];
    if (n.data.slice(0, 2) === '![') return [0, n.data.length];
    var m = /^\[([^\]]*)\]/.exec(n.data);
    return m ? [1, 1 + m[1].length] : [0, n.data.length];
  }

  M.caretEdge = function (el, which) {
    var sel = window.getSelection();
    if (!el || !sel || !sel.rangeCount || !sel.isCollapsed) return false;
    var r = sel.getRangeAt(0);
    if (!el.contains(r.startContainer)) return false;
    if (el.tagName === 'TABLE') {
      var cells = el.querySelectorAll('th, td');
      if (!cells.length) return true;
      var cell = which === 'start' ? cells[0] : cells[cells.length - 1];
      return cell.contains(r.startContainer);
    }
    var nodes = textNodes(el, true);
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      var vis = visibleSpan(n);
      var cmp;
      var lo = vis[0], hi = vis[1];
      if (n === r.startContainer) {
        if (which === 'start') hi = Math.min(hi, r.startOffset);
        else lo = Math.max(lo, r.startOffset);
        cmp = 0;
      } else {
        var nr = document.createRange();
        nr.selectNodeContents(n);
        cmp = nr.compareBoundaryPoints(Range.START_TO_START, r) < 0 ? -1 : 1;
        if (which === 'start' && cmp > 0) continue;
        if (which === 'end' && cmp < 0) continue;
      }
      if (hi > lo && n.data.slice(lo, hi).replace(NBSP, ' ').trim() !== '') return false;
    }
    return true;
  };

  function onVisualEdge(el, which) {
    var c = caretRect();
    if (!c || emptyRect(c)) return false;
    var pos = edgePosition(el, which);
    var e = pointRect(pos[0], pos[1]);
    if (!e || emptyRect(e)) return false;
    var tol = Math.max(3, Math.max(c.height || 0, e.height || 0, 10) / 2);
    return which === 'start' ? Math.abs(c.top - e.top) <= tol : Math.abs(c.bottom - e.bottom) <= tol;
  }

  function titlebarH() {
    var v = parseFloat(window.getComputedStyle(document.documentElement).getPropertyValue('--md-titlebar-h'));
    return isNaN(v) ? 0 : v;
  }

  // Scrolls the least distance that brings the caret between the title bar and the bottom.
  M.revealCaret = function (which) {
    var s = M.editing;
    if (!s) return;
    var rect;
    if (s.kind === 'source') {
      var box = (s.surface || s.ta).getBoundingClientRect();
      var h = Math.min(24, box.height);
      rect = which === 'end' ? { top: box.bottom - h, bottom: box.bottom } : { top: box.top, bottom: box.top + h };
    } else {
      rect = caretRect();
    }
    if (!rect || emptyRect(rect)) return;
    var top = titlebarH() + 24, bottom = window.innerHeight - 24;
    var dy = 0;
    if (rect.top < top) dy = rect.top - top;
    else if (rect.bottom > bottom) dy = rect.bottom - bottom;
    if (dy) window.scrollBy({ top: dy, left: 0, behavior: 'instant' });
  };

  function arrowKey(s, e, dir) {
    if (M.tblTools && M.tblTools.sel) return;
    var el = s.el;
    var table = el.tagName === 'TABLE';
    var which = dir < 0 ? 'start' : 'end';
    var at = table ? M.caretEdge(el, which) : (M.caretEdge(el, which) || onVisualEdge(el, which));
    if (!at) return;
    var goal = null;
    if (!table) {
      if (typeof M._goalX === 'number') goal = M._goalX;
      else { var c = caretRect(); goal = c && !emptyRect(c) ? c.left : null; }
    }
    if (M.navigateBlock(dir, goal)) {
      e.preventDefault();
      M._goalX = goal;
    } else if (table) {
      e.preventDefault();
    }
  }

  // The last line the session's content will take once committed.
  function contentEnd(s) {
    var text;
    if (s.kind === 'source') text = s.ta ? s.ta.value : s.origText;
    else if (!s.touched) text = s.origText;
    else text = M.trimBlankTail(M.serializeBlock(s.el));
    var lines = M.commitLines(s, M.trimBlankTail(text));
    var i = lastContent(lines);
    return i < 0 ? s.start - 1 : s.start + i;
  }
  M.contentEnd = contentEnd;

  M.navigateBlock = function (dir, goalX) {
    var s = M.editing;
    if (!s || M.committing) return false;
    if (dir > 0 && s.isTail) return false;
    var blocks = M.getBlocks();
    var tail = M.tailBlock();
    var exists = false;
    for (var i = 0; i < blocks.length; i++) {
      var l = M.lineOf(blocks[i]);
      if (dir < 0 ? l < s.start : l > s.end) { exists = true; break; }
    }
    if (dir > 0 && tail && !s.isTail) exists = true;
    if (!exists) return false;
    var end = contentEnd(s), start = s.start;
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      M.openNavTarget(dir, start, end, goalX);
    });
    return true;
  };

  M.openNavTarget = function (dir, start, contentEndLine, goalX) {
    var blocks = M.getBlocks(), target = null, i;
    if (dir > 0) {
      for (i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) > contentEndLine) { target = blocks[i]; break; }
      if (!target) target = M.tailBlock();
    } else {
      for (i = blocks.length - 1; i >= 0; i--) if (M.lineOf(blocks[i]) < start) { target = blocks[i]; break; }
      if (!target) target = blocks[0] || null;
    }
    var opened = !!(target && M.openSession(target, null));
    if (!opened) { var t = M.tailBlock(); opened = !!(t && t !== target && M.openSession(t, null)); }
    if (!opened) M.ensureOpen(null, null);
    var s = M.editing;
    if (!s) return;
    var which = dir > 0 ? 'start' : 'end';
    if (s.kind === 'source') {
      if (s.ta) { var o = dir > 0 ? 0 : s.ta.value.length; s.ta.setSelectionRange(o, o); }
      M.revealCaret(which);
      return;
    }
    placeCaretAtEdge(s.el, which);
    M.revealCaret();
    if (typeof goalX === 'number' && s.el.tagName !== 'TABLE') {
      var pos = edgePosition(s.el, which);
      var line = pointRect(pos[0], pos[1]);
      if (line && !emptyRect(line)) {
        var r = caretFromPoint(goalX, (line.top + line.bottom) / 2);
        var hash = hashSpan(s.el);
        if (r && s.el.contains(r.startContainer) && !(hash && hash.contains(r.startContainer)) &&
            !(r.startContainer.parentElement && r.startContainer.parentElement.closest('.__code_toolbar'))) {
          M.placeCaret(s.el, null, r);
        }
      }
    }
    M.revealCaret();
  };

  M.navigateDocEdge = function (which) {
    var s = M.editing;
    if (!s || M.committing) return;
    M._goalX = null;
    var blocks = M.getBlocks();
    var target = which === 'start' ? blocks[0] : blocks[blocks.length - 1];
    if (!target) target = M.tailBlock();
    var current = s.kind === 'source' ? s.blockEl : s.el;
    if (target === current || (!target && s.isTail)) {
      M.caretToEdge(which);
      M.revealCaret(which);
      return;
    }
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      var bs = M.getBlocks();
      var t = (which === 'start' ? bs[0] : bs[bs.length - 1]) || M.tailBlock();
      if (!(t && M.openSession(t, null))) M.ensureOpen(null, null);
      M.caretToEdge(which);
      M.revealCaret(which);
    });
  };

  // ---- fresh paragraph ----

  function openFreshParagraph(line) {
    if (M.editing || M.committing || !M.active) return false;
    var blocks = M.getBlocks(), at = null;
    for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) >= line) { at = blocks[i]; break; }
    if (!at) at = M.tailBlock() || document.querySelector('.md-footnotes') || M.insertionEnd();
    var p = document.createElement('p');
    p.className = 'md-live-newp';
    (at ? at.parentNode : document.body).insertBefore(p, at);
    M.injectCSS();
    var s = { kind: 'wysiwyg', el: p, blockEl: p, start: line, end: line - 1, blanks: 0, origText: '', origHtml: '',
      origTag: 'P', oldHeight: 0, touched: false, ime: false, isGap: true, discardOnEmpty: true };
    p.contentEditable = 'true';
    p.classList.add('md-live-wysiwyg');
    M.editing = s;
    M.bindWysiwygEvents(s);
    try { p.focus({ preventScroll: true }); } catch (e) {}
    collapseAt(p, 0);
    M.call('initUndoSteps', s);
    M.revealCaret();
    return true;
  }
  M.openFreshParagraph = openFreshParagraph;

  // Commits the session, then opens a fresh paragraph after where its content ends.
  function commitThenFresh(s) {
    var end = contentEnd(s);
    var wasTail = !!s.isTail;
    s.touched = true;
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      if (wasTail) { openAt(M.tailBlock(), 'start'); return; }
      if (!openFreshParagraph(end + 1)) M.ensureOpen(null, null);
    });
    return true;
  }

  function selRange() {
    var sel = window.getSelection();
    return sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  }

  function isEmptyItem(li) {
    if (li.querySelector('ul, ol')) return false;
    return itemText(li).replace(NBSP, ' ').trim() === '' && !li.querySelector('img');
  }

  function onEnter(s) {
    var el = s.el, tag = el.tagName;
    if (/^H[1-6]$/.test(tag) || (tag === 'P' && hashSpan(el)) || M.isColorDiv(el)) return commitThenFresh(s);
    if (tag === 'UL' || tag === 'OL') return listEnter(s);
    if (tag !== 'P' || (M.rawLink && el.contains(M.rawLink))) return false;
    var r = selRange();
    if (!r) return false;
    var text = el.textContent.replace(NBSP, ' ');
    var fm = FENCE_RE.exec(text);
    if (fm && r.collapsed && M.caretEdge(el, 'end')) return fenceEnter(s, fm);
    if (r.collapsed && M.caretEdge(el, 'start')) return false;
    if (!r.collapsed) r.deleteContents();
    var cut = document.createRange();
    cut.setStart(r.startContainer, r.startOffset);
    cut.setEnd(el, el.childNodes.length);
    var frag = cut.extractContents();
    var tail = fragText(frag);
    if (tail === null) {
      el.appendChild(frag);
      return commitThenFresh(s);
    }
    var head = M.trimBlankTail(M.serializeBlock(el)).replace(/\s+$/, '');
    if (head.trim() === '') {
      // nothing before the caret once the selection is gone: the browser's Enter
      el.appendChild(frag);
      return false;
    }
    var headEnd = s.start + lastContent(M.commitLines(s, head));
    s.touched = true;
    M.finishEditing(true, function () {
      if (M.editing === s) { s.el.appendChild(frag); return; }
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null;
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) > headEnd) { target = blocks[i]; break; }
      openAt(target, 'start');
    }, head + '\n\n' + tail);
    return true;
  }

  function fenceEnter(s, fm) {
    var text = fm[1] + fm[2] + '\n' + fm[1];
    var lines = M.commitLines(s, text);
    var fenceLine = s.start;
    for (var i = 0; i < lines.length; i++) if (String(lines[i]).trim() !== '') { fenceLine = s.start + i; break; }
    var start = s.start;
    s.touched = true;
    M.finishEditing(true, function () {
      if (M.editing || M.committing || !M.active) return;
      var blocks = M.getBlocks(), target = null, j;
      for (j = 0; j < blocks.length; j++) if (M.lineOf(blocks[j]) === fenceLine) { target = blocks[j]; break; }
      if (!target) for (j = 0; j < blocks.length; j++) if (M.lineOf(blocks[j]) > start) { target = blocks[j]; break; }
      if (target && M.openSession(target, null)) {
        if (M.editing.kind !== 'source') M.placeCaret(M.editing.el, null, null);
      } else {
        M.ensureOpen(null, null);
      }
      M.revealCaret();
    }, text);
    return true;
  }

  function listEnter(s) {
    var el = s.el;
    var r = selRange();
    if (!r || !r.collapsed) return false;
    var li = closestIn(r.startContainer, 'li', el);
    if (!li || !isEmptyItem(li)) return false;
    var parentList = li.parentNode;
    var parentLi = parentList && parentList !== el ? parentList.closest('li') : null;
    if (parentLi && el.contains(parentLi)) {
      // a nested empty item moves out one level
      while (li.firstChild) li.removeChild(li.firstChild);
      li.classList.remove('task-list-item');
      if (li.getAttribute('class') === '') li.removeAttribute('class');
      li.appendChild(document.createElement('br'));
      parentLi.parentNode.insertBefore(li, parentLi.nextSibling);
      if (!parentList.querySelector('li')) parentList.parentNode.removeChild(parentList);
      collapseAt(li, 0);
      touch(s);
      return true;
    }
    var items = Array.prototype.filter.call(el.children, function (c) { return c.tagName === 'LI'; });
    if (items[items.length - 1] !== li) return false;
    li.parentNode.removeChild(li);
    return commitThenFresh(s);
  }

  // ---- Backspace and Delete ----

  function prevBlock(s) {
    var blocks = M.getBlocks(), prev = null;
    for (var i = 0; i < blocks.length; i++) {
      if (blocks[i] === s.el) break;
      if (M.lineOf(blocks[i]) < s.start) prev = blocks[i];
    }
    return prev;
  }
  function nextBlock(s) {
    var blocks = M.getBlocks();
    for (var i = 0; i < blocks.length; i++) if (blocks[i] !== s.el && M.lineOf(blocks[i]) > s.end) return blocks[i];
    return null;
  }

  function caretAfterHashSpan(el, r) {
    var hash = hashSpan(el);
    if (!hash || !r.collapsed) return null;
    var c = r.startContainer;
    if (c.nodeType === 3 && r.startOffset === 0) {
      var p = c.previousSibling;
      while (p && p.nodeType === 3 && p.data === '') p = p.previousSibling;
      if (p === hash) return hash;
    }
    if (c === el && el.childNodes[r.startOffset - 1] === hash) return hash;
    return null;
  }

  function onBackspace(s) {
    var el = s.el;
    var r = selRange();
    if (!r) return false;
    var hash = caretAfterHashSpan(el, r);
    if (hash) {
      var pre = spanText(hash);
      if (hash.textContent) hash.textContent = pre.slice(0, -1);
      else hash.setAttribute('data-md-hash', pre.slice(0, -1));
      syncHeading(s);
      // the caret stays where the prefix's blank was
      setTextOffset(s.el, pre.length - 1);
      s.touched = true;
      M.call('pushUndoStepNow', s);
      M.call('scheduleAutoSave');
      return true;
    }
    if (el.tagName === 'TABLE' && M.call('tblBackspaceNav')) return true;
    var atStart = r.collapsed && M.caretEdge(el, 'start');
    var prev = prevBlock(s);
    var text = M.trimBlankTail(M.serializeBlock(el));
    var empty = text.trim() === '';
    var phantom = !!(s.isTail || s.isGap);
    if (empty && !phantom) {
      if (!atStart || !prev) return false;
      s.touched = true;
      M.finishEditing(true, function () {
        if (M.editing || M.committing || !M.active) return;
        openAt(prev.isConnected ? prev : null, 'end');
      }, '');
      return true;
    }
    if (empty && phantom) {
      if (!atStart || !prev) return false;
      if (s.isTail) el.innerHTML = '';
      M.finishEditing(false);
      if (!M.editing) openAt(prev, 'end');
      return true;
    }
    if (el.tagName === 'P' && atStart && prev && /^(P|H[1-6])$/.test(prev.tagName)) {
      return merge(s, prev, el);
    }
    return false;
  }

  function onDelete(s) {
    var el = s.el;
    if (el.tagName !== 'P') return false;
    var r = selRange();
    if (!r || !r.collapsed || !M.caretEdge(el, 'end')) return false;
    if (M.trimBlankTail(M.serializeBlock(el)).trim() === '') return false;
    var next = nextBlock(s);
    if (!next || !/^(P|H[1-6])$/.test(next.tagName)) return false;
    return merge(s, el, next);
  }

  // Joins two neighbouring blocks (one of them the session's) into one.
  function merge(s, first, second) {
    if (M.committing) return false;
    var lines = M.srcLines();
    var t1 = M.trimBlankTail(M.serializeBlock(first));
    var t2 = M.trimBlankTail(M.serializeBlock(second));
    var L = first === s.el ? s.start : M.lineOf(first);
    var sr = second === s.el ? { end: s.end, blanks: s.blanks } : M.computeRange(second);
    var R = sr.end - sr.blanks;
    if (s.isTail && second === s.el) R = Math.max(M.computeRange(first).end - M.computeRange(first).blanks, L);
    var fh = hashSpan(first);
    var joinAt = first.textContent.length - (fh ? fh.textContent.length : 0);
    var newLines = (t1 + t2).split('\n');
    var oldLines = lines.slice(L - 1, R);
    var newSource = lines.slice(0, L - 1).concat(newLines, lines.slice(R)).join('\n');
    var anchor = first;
    M.finishEditing(false);
    if (s.isTail && s.el.isConnected) s.el.innerHTML = '';
    if (M.editing) return true;
    M._pushUndo(L, oldLines, newLines);
    anchor.style.opacity = DIM;
    var ps = { kind: 'pseudo', el: anchor, start: L, end: R, oldHeight: 0 };
    M._renderAndSwap(ps, newLines, newSource, function () {
      if (M.editing) return;
      var blocks = M.getBlocks(), target = null;
      for (var i = 0; i < blocks.length; i++) if (M.lineOf(blocks[i]) === L) { target = blocks[i]; break; }
      if (!(target && M.openSession(target, null))) { M.ensureOpen(null, null); return; }
      var ns = M.editing;
      if (ns.kind === 'source') { M.caretToEdge('end'); return; }
      var extra = hashSpan(ns.el) ? hashSpan(ns.el).textContent.length : 0;
      setTextOffset(ns.el, joinAt + extra);
      M.revealCaret();
    }, function (err) {
      M.undoStack.pop();
      anchor.style.opacity = '';
      M.toast(M.t('liveEdit.renderFailed') + ': ' + (err && err.message ? err.message : String(err)), false);
      if (!M.editing) M.ensureOpen(s.el && s.el.isConnected ? s.el : null, null);
    });
    return true;
  }
  M.mergeBlocks = merge;
})();
