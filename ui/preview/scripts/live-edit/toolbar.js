/* live-edit/toolbar.js */
// The floating format bar of live editing. Its buttons only call the menu's and the
// tools' actions; the user can hide it, and that choice is kept.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var KEY = 'md-live-toolbar';
  var SVG_NS = 'http://www.w3.org/2000/svg';

  var STYLE = [
    '#__md_le_toolbar { position: fixed; top: calc(var(--md-titlebar-h, 0px) + 2px); left: 50%; transform: translateX(-50%); z-index: 1000000; display: flex; align-items: center; gap: 2px; height: 36px; padding: 0 6px; box-sizing: border-box; background: var(--md-pre-bg, #f6f8fa); color: var(--md-text, inherit); border: 1px solid var(--md-pre-border, rgba(127,127,127,.3)); border-radius: 8px; box-shadow: 0 4px 14px rgba(0,0,0,.15); font: 13px "Segoe UI", system-ui, sans-serif; user-select: none; -webkit-user-select: none; cursor: grab; }',
    '#__md_le_toolbar .__md_le_tb_btn { display: inline-flex; align-items: center; justify-content: center; min-width: 28px; height: 28px; padding: 0 6px; box-sizing: border-box; border: 0; border-radius: 6px; background: transparent; color: inherit; font: inherit; cursor: pointer; }',
    '#__md_le_toolbar .__md_le_tb_btn:hover { background: var(--md-menu-hover, rgba(127,127,127,.15)); }',
    '#__md_le_toolbar .__md_le_tb_sep { width: 1px; height: 18px; margin: 0 4px; background: var(--md-pre-border, rgba(127,127,127,.3)); }',
    '#__md_le_toolbar .__md_le_tb_close { opacity: .55; }',
    '#__md_le_toolbar .__md_le_tb_close:hover { opacity: 1; }',
    '#__md_le_toolbar .__md_le_tb_h { position: relative; display: inline-flex; }',
    '#__md_le_toolbar .__md_le_tb_caret { margin-left: 2px; font-size: 9px; opacity: .6; }',
    '#__md_le_toolbar .__md_le_tb_sub { position: absolute; top: 32px; left: 0; min-width: 72px; display: none; flex-direction: column; padding: 4px 0; box-sizing: border-box; background: var(--md-pre-bg, #f6f8fa); border: 1px solid var(--md-pre-border, rgba(127,127,127,.3)); border-radius: 6px; box-shadow: 0 4px 14px rgba(0,0,0,.15); cursor: default; }',
    '#__md_le_toolbar .__md_le_tb_sub_item { padding: 5px 12px; cursor: pointer; white-space: nowrap; }',
    '#__md_le_toolbar .__md_le_tb_sub_item:hover { background: var(--md-menu-hover, rgba(127,127,127,.15)); }',
    '#__md_le_toolbar b, #__md_le_toolbar i, #__md_le_toolbar s { pointer-events: none; }'
  ].join('\n');

  // line drawings on a 24 x 24 view box
  var ICONS = {
    ul: 'M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01',
    ol: 'M10 6h10M10 12h10M10 18h10M4 4v4M3 14h2l-2 3h2',
    task: 'M3 5h5v5H3zM4.5 7.5l1 1 2-2M11 7.5h10M3 14h5v5H3zM11 16.5h10',
    quote: 'M6 17h3l2-4V7H5v6h3zM14 17h3l2-4V7h-6v6h3z',
    link: 'M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71',
    table: 'M3 4h18v16H3zM3 10h18M3 15h18M9 4v16M15 4v16',
    codeBlock: 'M8 8l-4 4 4 4M16 8l4 4-4 4M13.5 6l-3 12',
    hr: 'M3 12h18',
    clear: 'M6 4h12M12 4l-4 16M4 20l16-16',
    close: 'M6 6l12 12M18 6L6 18'
  };

  var bar = null;

  (function injectStyle() {
    if (document.getElementById('md-live-toolbar-style')) return;
    var st = document.createElement('style');
    st.id = 'md-live-toolbar-style';
    st.textContent = STYLE;
    (document.head || document.documentElement).appendChild(st);
  })();

  function icon(name) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.style.pointerEvents = 'none';
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  }

  function title(key, hint) { return M.t(key) + (hint ? ' (' + hint + ')' : ''); }

  // Mouse down keeps the focus and the selection in the editing surface; the click acts.
  function wire(el, action) {
    el.addEventListener('mousedown', function (e) { e.preventDefault(); e.stopPropagation(); });
    el.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      try { action(); } catch (err) { M.log('[live-edit] toolbar action error', err); }
    });
  }

  function button(name, content, titleText, action, extraClass) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = '__md_le_tb_btn' + (extraClass ? ' ' + extraClass : '');
    b.setAttribute('data-le-tb', name);
    b.title = titleText;
    if (typeof content === 'string') b.textContent = content;
    else b.appendChild(content);
    wire(b, action);
    bar.appendChild(b);
    return b;
  }
  function styled(tag, text) { var e = document.createElement(tag); e.textContent = text; return e; }
  function sep() {
    var s = document.createElement('span');
    s.className = '__md_le_tb_sep';
    bar.appendChild(s);
  }

  function headingDrop() {
    var wrap = document.createElement('div');
    wrap.className = '__md_le_tb_h';
    var main = document.createElement('button');
    main.type = 'button';
    main.className = '__md_le_tb_btn __md_le_tb_h_main';
    main.setAttribute('data-le-tb', 'heading');
    main.title = M.t('liveEdit.toolbar.heading');
    main.appendChild(document.createTextNode('H'));
    var caret = document.createElement('span');
    caret.className = '__md_le_tb_caret';
    caret.textContent = '\u25be';
    main.appendChild(caret);
    var list = document.createElement('div');
    list.className = '__md_le_tb_sub';
    var timer = 0;
    function open() { clearTimeout(timer); timer = 0; list.style.display = 'flex'; }
    function closeSoon() { clearTimeout(timer); timer = setTimeout(function () { list.style.display = 'none'; }, 150); }
    wire(main, open);
    var items = [['H1', 'h1', 'liveEdit.menu.h1'], ['H2', 'h2', 'liveEdit.menu.h2'], ['H3', 'h3', 'liveEdit.menu.h3'],
      ['H4', 'h4', 'liveEdit.menu.h4'], ['\u00b6', 'p', 'liveEdit.menu.body']];
    items.forEach(function (it) {
      var row = document.createElement('div');
      row.className = '__md_le_tb_sub_item';
      row.setAttribute('data-le-tb', it[1]);
      row.textContent = it[0];
      row.title = M.t(it[2]);
      wire(row, function () {
        list.style.display = 'none';
        M.call('actBlock', it[1]);
      });
      list.appendChild(row);
    });
    wrap.appendChild(main);
    wrap.appendChild(list);
    wrap.addEventListener('mouseenter', open);
    wrap.addEventListener('mouseleave', closeSoon);
    bar.appendChild(wrap);
  }

  function build() {
    bar = document.createElement('div');
    bar.id = '__md_le_toolbar';
    bar.className = '__md_le_toolbar';
    bar.style.display = 'none';
    var act = function (name) { var args = Array.prototype.slice.call(arguments, 1); return function () { M.call.apply(M, [name].concat(args)); }; };
    button('bold', styled('b', 'B'), title('liveEdit.menu.bold', 'Ctrl+B'), act('actWrapInline', '**', '**', 'bold'));
    button('italic', styled('i', 'I'), title('liveEdit.menu.italic', 'Ctrl+I'), act('actWrapInline', '*', '*', 'italic'));
    button('strike', styled('s', 'S'), title('liveEdit.menu.strikethrough', 'Ctrl+Shift+X'), act('actWrapInline', '~~', '~~', 'strikeThrough'));
    button('code', '</>', title('liveEdit.menu.code'), act('actWrapInline', '`', '`'));
    sep();
    headingDrop();
    button('ul', icon('ul'), title('liveEdit.menu.bulletList'), act('actBlock', 'ul'));
    button('ol', icon('ol'), title('liveEdit.menu.orderedList'), act('actBlock', 'ol'));
    button('task', icon('task'), title('liveEdit.menu.taskList'), act('actBlock', 'task'));
    button('quote', icon('quote'), title('liveEdit.menu.quote'), act('actBlock', 'quote'));
    sep();
    button('link', icon('link'), title('liveEdit.toolbar.link'), act('actInsertLink', false));
    button('table', icon('table'), title('liveEdit.menu.table', 'Ctrl+T'), act('leMenuInsert', 'table'));
    button('codeBlock', icon('codeBlock'), title('liveEdit.menu.codeBlock'), act('leMenuInsert', 'codeBlock'));
    button('hr', icon('hr'), title('liveEdit.menu.hr'), act('leMenuInsert', 'hr'));
    sep();
    button('clear', icon('clear'), title('liveEdit.menu.clearFormat'), act('actClearFormat'));
    button('close', icon('close'), title('liveEdit.toolbar.close'), function () {
      try { window.localStorage.setItem(KEY, '0'); } catch (e) {}
      persist(false);
      M.leToolbarHide();
      M.toast(M.t('liveEdit.toolbar.hiddenHint'), true);
    }, '__md_le_tb_close');
    bar.addEventListener('mousedown', startDrag);
    bar.addEventListener('click', function (e) { e.stopPropagation(); });
    bar.addEventListener('contextmenu', function (e) { e.preventDefault(); e.stopPropagation(); });
    document.body.appendChild(bar);
  }

  function startDrag(e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (t && t.closest && t.closest('.__md_le_tb_btn, .__md_le_tb_h')) return;
    e.preventDefault();
    e.stopPropagation();
    var r = bar.getBoundingClientRect();
    var dx = e.clientX - r.left, dy = e.clientY - r.top;
    bar.style.transform = 'none';
    bar.style.left = r.left + 'px';
    bar.style.top = r.top + 'px';
    bar.style.cursor = 'grabbing';
    function move(ev) {
      var x = Math.max(0, Math.min(window.innerWidth - 60, ev.clientX - dx));
      var y = Math.max(0, Math.min(window.innerHeight - 20, ev.clientY - dy));
      bar.style.left = x + 'px';
      bar.style.top = y + 'px';
    }
    function up() {
      bar.style.cursor = '';
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', up, true);
    }
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', up, true);
  }

  function persist(shown) {
    var f = window.__mdUiPersist;
    if (typeof f !== 'function') return;
    try {
      var p = f({ live_edit_toolbar: shown });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  }

  M.leToolbarHidden = function () {
    try { return window.localStorage.getItem(KEY) === '0'; } catch (e) { return false; }
  };

  M.leToolbarShow = function () {
    if (M.leToolbarHidden()) return;
    if (!bar) build();
    // a new bar starts centred
    bar.style.left = '';
    bar.style.top = '';
    bar.style.transform = '';
    bar.style.display = 'flex';
  };

  M.leToolbarHide = function () {
    if (!bar) return;
    bar.style.display = 'none';
    var list = bar.querySelector('.__md_le_tb_sub');
    if (list) list.style.display = 'none';
  };

  M.leToolbarDestroy = function () {
    if (bar && bar.parentNode) bar.parentNode.removeChild(bar);
    bar = null;
  };

  M.leToolbarRestore = function () {
    try { window.localStorage.removeItem(KEY); } catch (e) {}
    persist(true);
    if (M.active) M.leToolbarShow();
  };
})();
