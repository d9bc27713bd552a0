
<script>
/* wordcount.js: word count */
// An optional counter in the bottom-right corner: the words of the document, or of
// the selection while there is one. CJK characters count one each, other words one
// per run of letters and digits.
(function () {
  if (window.__mdExportStatic) return;
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var KEY = 'quorel-wordcount';
  var DEBOUNCE = 250;

  var BLOCKS = {};
  ('P DIV LI UL OL DL DT DD TABLE THEAD TBODY TR TD TH H1 H2 H3 H4 H5 H6 PRE BLOCKQUOTE FIGURE ' +
    'FIGCAPTION SECTION ARTICLE ASIDE HEADER FOOTER NAV MAIN DETAILS SUMMARY HR BR').split(' ')
    .forEach(function (n) { BLOCKS[n] = 1; });
  var NEVER_TEXT = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1 };

  // Kana, CJK ideographs and Hangul syllables count one each.
  var CJK = /[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uac00-\ud7af]/g;
  // A word: letters and digits (with the marks that belong to them); an apostrophe or
  // a hyphen between two such runs joins them.
  var WORD;
  try {
    WORD = new RegExp("[\\p{L}\\p{N}][\\p{L}\\p{N}\\p{M}]*(?:['\\u2019-][\\p{L}\\p{N}][\\p{L}\\p{N}\\p{M}]*)*", 'gu');
  } catch (e) {
    WORD = /[A-Za-z0-9]+(?:['\u2019-][A-Za-z0-9]+)*/g;
  }

  function countWords(text) {
    var s = String(text || '');
    var cjk = s.match(CJK);
    var n = cjk ? cjk.length : 0;
    var words = s.replace(CJK, ' ').match(WORD);
    return n + (words ? words.length : 0);
  }

  function grouped(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  function furniture(el) {
    if (NEVER_TEXT[el.tagName] === 1) return true;
    if (typeof window.__mdIsUiNode === 'function') {
      try { return !!window.__mdIsUiNode(el); } catch (e) { return false; }
    }
    return typeof el.id === 'string' && el.id.indexOf('__md_') === 0;
  }

  function skipped(el) {
    return el.hidden || (el.style && el.style.display === 'none') || furniture(el);
  }

  function collect(node, out) {
    for (var c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) {
        out.push(c.nodeValue);
      } else if (c.nodeType === 1 && !skipped(c)) {
        collect(c, out);
        if (BLOCKS[c.tagName] === 1) out.push(' ');
      }
    }
  }

  function documentText() {
    var out = [];
    if (document.body) collect(document.body, out);
    return out.join('');
  }

  function selectionText() {
    var a = document.activeElement;
    if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA')) return '';
    var sel = null;
    try { sel = window.getSelection(); } catch (e) {}
    if (!sel || sel.isCollapsed || !sel.rangeCount) return '';
    var s = sel.toString();
    return /\S/.test(s) ? s : '';
  }

  // ---- the counter ----

  var counter = null;
  var observer = null;
  var debounce = null;
  var docCount = null;  // the document's count until its content changes

  function render() {
    if (!counter) return;
    var sel = selectionText();
    var mode = sel ? 'sel' : 'doc';
    if (!sel && docCount === null) docCount = countWords(documentText());
    var n = grouped(sel ? countWords(sel) : docCount);
    var text = t(sel ? 'wordcount.selected' : 'wordcount.count', { n: n });
    if (counter.getAttribute('data-mode') !== mode) counter.setAttribute('data-mode', mode);
    if (counter.textContent !== text) counter.textContent = text;
  }

  function inFurniture(node) {
    for (var n = node; n && n.nodeType === 1 && n !== document.body; n = n.parentElement) {
      if (n === counter || furniture(n)) return true;
    }
    return false;
  }

  function blankOrFurniture(list) {
    for (var i = 0; i < list.length; i++) {
      var n = list[i];
      if (n.nodeType === 1 ? !(n === counter || furniture(n)) : /\S/.test(n.nodeValue || '')) return false;
    }
    return true;
  }

  function relevant(rec) {
    var el = rec.target.nodeType === 1 ? rec.target : rec.target.parentElement;
    if (!el || inFurniture(el)) return false;
    if (rec.type === 'childList' && blankOrFurniture(rec.addedNodes) && blankOrFurniture(rec.removedNodes)) return false;
    return true;
  }

  function onMutations(records) {
    for (var i = 0; i < records.length; i++) {
      if (!relevant(records[i])) continue;
      docCount = null;
      if (debounce) clearTimeout(debounce);
      debounce = setTimeout(function () { debounce = null; render(); }, DEBOUNCE);
      return;
    }
  }

  function create() {
    if (counter || !document.body) return;
    counter = document.createElement('div');
    counter.id = '__md_wordcount';
    counter.setAttribute('data-mode', 'doc');
    document.body.appendChild(counter);
    render();
    if (typeof window.MutationObserver === 'function') {
      observer = new MutationObserver(onMutations);
      observer.observe(document.body, { childList: true, characterData: true, subtree: true });
    }
  }

  function remove() {
    if (observer) { observer.disconnect(); observer = null; }
    if (debounce) { clearTimeout(debounce); debounce = null; }
    if (counter && counter.parentNode) counter.parentNode.removeChild(counter);
    counter = null;
    docCount = null;
  }

  function enabledAtStart() {
    var s = window.__mdUiSettings;
    if (s && typeof s === 'object' && typeof s.wordcount_enabled === 'boolean') return s.wordcount_enabled;
    try { return window.localStorage.getItem(KEY) === '1'; } catch (e) { return false; }
  }

  document.addEventListener('selectionchange', function () { if (counter) render(); });

  window.__mdWordcountEnabled = function () { return !!counter; };

  // fromParent: the top page has already stored the choice.
  window.__mdSetWordcountEnabled = function (on, fromParent) {
    on = !!on;
    if (!window.__mdUiSettings || typeof window.__mdUiSettings !== 'object') window.__mdUiSettings = {};
    window.__mdUiSettings.wordcount_enabled = on;
    if (fromParent !== true) {
      try { window.localStorage.setItem(KEY, on ? '1' : '0'); } catch (e) {}
      if (typeof window.__mdUiPersist === 'function') {
        try { window.__mdUiPersist({ wordcount_enabled: on }); } catch (e) {}
      }
    }
    if (on) create();
    else remove();
    // in dual-pane editing the visible counter is the preview frame's
    var frame = document.getElementById('md-edit-preview-frame');
    if (frame) {
      try {
        var w = frame.contentWindow;
        if (w && w !== window) {
          if (w.__mdUiSettings && typeof w.__mdUiSettings === 'object') w.__mdUiSettings.wordcount_enabled = on;
          if (typeof w.__mdSetWordcountEnabled === 'function') w.__mdSetWordcountEnabled(on, true);
        }
      } catch (e) {}
    }
  };

  if (enabledAtStart()) create();
})();
</script>
