/* live-edit/visedit.js */
// Visual editing of a mermaid diagram open in the source surface: a full-window canvas
// from the visimer page library, loaded on demand (downloaded first when not cached);
// closing writes the edited diagram back into the surface and commits it.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  var STYLE_ID = 'md-live-visedit-style';
  var OPEN_RE = /^\s*(`{3,}|~{3,})\s*mermaid\s*$/i;
  var CLOSE_RE = /^\s*(`{3,}|~{3,})\s*$/;

  var engine = null;   // {core, dom}
  var pending = null;  // the load in progress, shared by concurrent callers
  var vis = null;      // the open overlay: {overlay, view, editor, session, fence, onKey, scroll}

  var CSS = [
    '#__md_visedit_btn { position: absolute; top: 6px; right: 8px; z-index: 3; font: 12px/1.4 system-ui, sans-serif;',
    '  padding: 3px 10px; border-radius: 6px; border: 1px solid rgba(59,130,246,.5); background: rgba(255,255,255,.92);',
    '  color: #2563eb; cursor: pointer; }',
    '[data-theme="dark"] #__md_visedit_btn { background: rgba(30,30,30,.92); color: #93c5fd; border-color: rgba(96,165,250,.5); }',
    '#__md_visedit_btn:hover { background: #eff6ff; }',
    '[data-theme="dark"] #__md_visedit_btn:hover { background: #1e293b; }',
    '#__md_mermaid_vis { position: fixed; inset: 0; z-index: 1000002; display: flex; flex-direction: column;',
    '  background: rgba(248,250,252,.94); color: #1e293b; backdrop-filter: blur(8px); -webkit-backdrop-filter: blur(8px);',
    '  font: 13px/1.5 system-ui, sans-serif; }',
    '#__md_mermaid_vis.dark { background: rgba(15,18,24,.92); color: #e2e8f0; }',
    '#__md_mermaid_vis .__md_vis_head { display: flex; align-items: center; justify-content: space-between; padding: 10px 16px; }',
    '#__md_mermaid_vis .__md_vis_title { font-size: 14px; font-weight: 600; border-left: 3px solid #3B82F6; padding-left: 8px; }',
    '#__md_mermaid_vis.dark .__md_vis_title { border-left-color: #60A5FA; }',
    '#__md_mermaid_vis .__md_vis_close { width: 30px; height: 30px; border: 0; border-radius: 6px; background: transparent;',
    '  color: inherit; font-size: 20px; line-height: 1; cursor: pointer; }',
    '#__md_mermaid_vis .__md_vis_close:hover { background: rgba(128,128,128,.18); }',
    '#__md_mermaid_vis .__md_vis_stage { position: relative; flex: 1; min-height: 0; margin: 0 16px; overflow: hidden;',
    '  border-radius: 12px; background: #ffffff; box-shadow: 0 2px 12px rgba(0,0,0,.08); }',
    '#__md_mermaid_vis.dark .__md_vis_stage { background: #1e1e1e; box-shadow: 0 2px 12px rgba(0,0,0,.4); }',
    '#__md_mermaid_vis .__md_vis_hint { padding: 8px 16px 12px; font-size: 12px; opacity: .7; text-align: center; }'
  ].join('\n');

  function injectCSS() {
    if (document.getElementById(STYLE_ID)) return;
    var st = document.createElement('style');
    st.id = STYLE_ID;
    st.textContent = CSS;
    (document.head || document.documentElement).appendChild(st);
  }

  function isDark() {
    try { return typeof window.__isThemeDark === 'function' && window.__isThemeDark() === true; } catch (e) { return false; }
  }

  function el(tag, id, cls, text) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // A single fenced mermaid block: {open, close, code}, else null.
  function parseFence(text) {
    var lines = String(text).replace(/\n+$/, '').split('\n');
    if (lines.length < 2) return null;
    var o = OPEN_RE.exec(lines[0]);
    var c = CLOSE_RE.exec(lines[lines.length - 1]);
    if (!o || !c || c[1].charAt(0) !== o[1].charAt(0) || c[1].length < o[1].length) return null;
    var body = lines.slice(1, -1);
    // a closing fence inside would end the block early
    for (var i = 0; i < body.length; i++) {
      var f = CLOSE_RE.exec(body[i]);
      if (f && f[1].charAt(0) === o[1].charAt(0) && f[1].length >= o[1].length) return null;
    }
    return {
      open: lines[0], close: lines[lines.length - 1],
      code: body.map(function (l) { return l.replace(/\r$/, ''); }).join('\n')
    };
  }
  M.viseditParseFence = parseFence;

  // ---- the engine ----

  function cachedStatus() {
    return window.fetch('/_visimer/status', { cache: 'no-store' }).then(function (r) { return r.json(); })
      .then(function (j) { return !!(j && j.cached === true); }, function () { return false; });
  }

  function importModules() {
    return import('/_static/visimer/core.js').then(function (core) {
      return import('/_static/visimer/dom.js').then(function (dom) { return { core: core, dom: dom }; });
    });
  }

  function loadEngine() {
    if (engine) return Promise.resolve(engine);
    if (pending) return pending;
    pending = cachedStatus().then(function (cached) {
      return cached ? importModules() : askDownload().then(importModules);
    }).then(function (e) {
      if (!e.core || typeof e.core.MermaidWysiwygEditor !== 'function' || !e.dom || typeof e.dom.MermaidCanvasView !== 'function') {
        throw new Error('visimer modules incomplete');
      }
      engine = e;
      pending = null;
      return e;
    }, function (err) {
      pending = null;
      throw err;
    });
    return pending;
  }

  // ---- download dialog ----

  function cancelledError() {
    var e = new Error('cancelled');
    e.cancelled = true;
    return e;
  }

  function askDownload() {
    return new Promise(function (resolve, reject) {
      var kit = window.__mdPageKit;
      if (!kit || typeof kit.downloadDialog !== 'function') { reject(new Error('not loaded')); return; }
      var t = M.t;
      var closed = false;
      var root = null;
      // a press in the dialog is not a press outside the open block, which would close it
      var shield = function (e) { if (root && root.contains(e.target)) e.stopPropagation(); };
      var d = kit.downloadDialog({
        prefix: '__md_visimer',
        title: t('visedit.downloadTitle'),
        text: t('visedit.downloadDesc'),
        credit: { cls: '__md_dl_text', text: t('visedit.downloadCredit') },
        status: t('visedit.downloading'),
        cancel: t('visedit.downloadCancel'),
        ok: t('visedit.downloadOk'),
        onCancel: function (dd) {
          dd.remove();
          reject(cancelledError());
        },
        onOk: download,
        onRemove: function () {
          closed = true;
          window.removeEventListener('mousedown', shield, true);
        }
      });
      root = d.root;
      root.style.zIndex = '1000003';
      var card = d.progress.parentNode;
      card.style.width = '360px';
      card.style.boxSizing = 'border-box';
      // the credit line sits right above the progress bar
      var credit = d.progress.previousElementSibling;
      if (credit) credit.style.fontSize = '12px';
      window.addEventListener('mousedown', shield, true);

      function download() {
        if (d.ok.disabled) return;
        d.begin(t('visedit.downloading'), t('visedit.downloading'), 0, 150, 80, 10);
        var fail = function (msg) { d.fail(t('visedit.downloadFailed') + ': ' + msg, t('visedit.retry')); };
        window.fetch('/_visimer/download', { method: 'POST' }).then(function (r) {
          return r.json().then(null, function () { return { ok: false, error: 'HTTP ' + r.status }; });
        }).then(function (j) {
          if (closed) return;
          if (!j || j.ok !== true) { fail(j && j.error ? String(j.error) : 'unknown error'); return; }
          d.setBar(100);
          d.remove();
          resolve();
        }, function (e) {
          if (!closed) fail(e && e.message ? e.message : String(e));
        });
      }
    });
  }

  // ---- the overlay ----

  // A label edit of the canvas is running: Esc belongs to it.
  function editingLabel(view) {
    if (!view) return false;
    if (view.inPlaceSession) return true;
    var inp = view.inlineInput;
    return !!(inp && inp.nodeType === 1 && inp.isConnected && inp.getClientRects().length);
  }

  function openOverlay(s, fence) {
    injectCSS();
    var dark = isDark();
    var overlay = el('div', '__md_mermaid_vis', dark ? 'dark' : '');
    var head = el('div', null, '__md_vis_head');
    head.appendChild(el('div', null, '__md_vis_title', M.t('visedit.title')));
    var closeBtn = el('button', null, '__md_vis_close', '\u00d7');
    closeBtn.type = 'button';
    closeBtn.setAttribute('title', 'Esc');
    head.appendChild(closeBtn);
    var stage = el('div', null, '__md_vis_stage');
    overlay.appendChild(head);
    overlay.appendChild(stage);
    overlay.appendChild(el('div', null, '__md_vis_hint', M.t('visedit.hint')));
    document.body.appendChild(overlay);

    var de = document.documentElement, body = document.body;
    var scroll = { html: de.style.overflow, body: body.style.overflow };
    de.style.overflow = 'hidden';
    body.style.overflow = 'hidden';
    window.__mdMermaidVisOpen = true;

    var v = { overlay: overlay, view: null, editor: null, session: s, fence: fence, scroll: scroll, onKey: null };
    vis = v;
    var cfg;
    if (typeof window.__mdMermaidThemeConfig === 'function') {
      try { cfg = window.__mdMermaidThemeConfig(); } catch (e) { cfg = undefined; }
    }
    try {
      v.editor = new engine.core.MermaidWysiwygEditor({ code: fence.code });
      M.viseditEditor = v.editor;
      var opts = { editor: v.editor, container: stage, mermaid: window.mermaid, panZoom: true, accentColor: dark ? '#60A5FA' : '#3B82F6' };
      if (cfg) opts.mermaidConfig = cfg;
      v.view = new engine.dom.MermaidCanvasView(opts);
    } catch (e) {
      teardown(v);
      throw e;
    }

    v.onKey = function (e) {
      if (vis !== v || (e.key !== 'Escape' && e.key !== 'Esc')) return;
      if (editingLabel(v.view)) return;
      e.preventDefault();
      e.stopPropagation();
      closeOverlay();
    };
    window.addEventListener('keydown', v.onKey, true);
    // an Esc the canvas took for itself goes no further than the overlay
    overlay.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' || e.key === 'Esc') { e.preventDefault(); e.stopPropagation(); }
    });
    closeBtn.addEventListener('click', function () { if (vis === v) closeOverlay(); });
  }

  function teardown(v) {
    if (v.onKey) window.removeEventListener('keydown', v.onKey, true);
    if (v.view && typeof v.view.destroy === 'function') {
      try { v.view.destroy(); } catch (e) { M.log('[visedit] destroy error', e); }
    }
    window.__mdMermaidVisOpen = false;
    if (v.overlay.parentNode) v.overlay.parentNode.removeChild(v.overlay);
    document.documentElement.style.overflow = v.scroll.html;
    document.body.style.overflow = v.scroll.body;
    M.viseditEditor = null;
    if (vis === v) vis = null;
  }

  function closeOverlay() {
    var v = vis;
    if (!v) return;
    // a label edit in progress is kept, or its pending update would be lost
    var ip = v.view && v.view.inPlaceSession;
    if (ip && typeof ip.finish === 'function') {
      try { ip.finish(true); } catch (e) { M.log('[visedit] label finish error', e); }
    }
    var code = '';
    try { code = String(v.editor && v.editor.code !== undefined && v.editor.code !== null ? v.editor.code : ''); } catch (e) { code = ''; }
    code = code.replace(/\s+$/, '');
    teardown(v);
    var s = v.session;
    var live = M.editing === s && s.ta && s.ta.isConnected;
    if (code === '' || code === v.fence.code.replace(/\s+$/, '')) {
      if (live) { try { s.ta.focus({ preventScroll: true }); } catch (e) {} }
      return;
    }
    if (!live) {
      M.toast(M.t('visedit.sessionGone'), false);
      return;
    }
    s.ta.value = v.fence.open + '\n' + code + '\n' + v.fence.close;
    M.call('renderBackdrop', s);
    M.call('autoSize', s);
    if (M.has('commitSourceSession')) M.commitSourceSession(s);
    else M.finishEditing(true);
  }
  M.viseditClose = closeOverlay;

  function onButton(s) {
    if (M.editing !== s || vis) return;
    var fence = parseFence(s.ta.value);
    if (!fence) { M.toast(M.t('visedit.noFence'), false); return; }
    var ensure = window.__mdEnsureMermaid;
    var ready = typeof ensure === 'function' ? Promise.resolve().then(function () { return ensure(); })
      : Promise.reject(new Error('mermaid unavailable'));
    ready.then(loadEngine).then(function () {
      if (M.editing !== s || vis) return;
      openOverlay(s, fence);
    }).catch(function (e) {
      if (e && e.cancelled) return;
      M.log('[visedit] engine error:', e);
      M.toast(M.t('visedit.engineFail'), false);
    });
  }

  function addButton(s) {
    if (!s || s.kind !== 'source' || !s.surface || !s.ta) return;
    if (!s.blockEl || !s.blockEl.classList.contains('mermaid')) return;
    if (!parseFence(s.ta.value)) return;
    injectCSS();
    var btn = el('button', '__md_visedit_btn', null, M.t('visedit.btn'));
    btn.type = 'button';
    btn.setAttribute('data-md-find-skip', '');
    btn.addEventListener('mousedown', function (e) { e.preventDefault(); });
    btn.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      onButton(s);
    });
    s.surface.appendChild(btn);
  }

  var openSource = M.openSourceEditor;
  if (typeof openSource === 'function') {
    M.openSourceEditor = function (block) {
      var r = openSource.apply(M, arguments);
      var s = M.editing;
      if (r && s && s.kind === 'source' && s.blockEl === block) addButton(s);
      return r;
    };
  }
})();
