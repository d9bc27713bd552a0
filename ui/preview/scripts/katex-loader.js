
<script>
/* katex-loader.js: math */
// Typesets the page's x-equation elements with KaTeX, which the server keeps
// in its local cache; the first page that needs it offers the download.
(function () {
  var EXPORTED = window.__mdExportStatic === true;
  var t = typeof window.__t === 'function' ? window.__t : function (k) { return String(k); };
  var SCRIPT_URL = '/_static/katex.min.js';
  var CSS_URL = '/_static/katex.min.css';
  var STATUS_TIMEOUT_MS = 3000;
  var DOWNLOAD_TIMEOUT_MS = 30000;

  function libReady() {
    return !!(window.katex && typeof window.katex.render === 'function');
  }

  function equations() {
    return Array.prototype.slice.call(document.querySelectorAll('x-equation'));
  }

  // ---- typesetting ----

  function typesetOne(el) {
    if (el.querySelector('.katex')) return;
    var tex = el.textContent;
    try {
      window.katex.render(tex, el, {
        displayMode: el.getAttribute('type') === 'display',
        throwOnError: false,
        trust: false
      });
    } catch (e) {
      el.textContent = tex;
      el.style.color = 'red';
      el.style.fontFamily = 'monospace';
    }
  }

  // Long pages go in slices (the page kit's), so the page answers in between.
  function typesetAll() {
    if (!libReady()) return;
    var list = equations();
    var kit = window.__mdPageKit;
    var done = function () { window.__katexInitialized = true; };
    if (kit && typeof kit.eachChunked === 'function') {
      kit.eachChunked(list, function (el) { if (el.isConnected) typesetOne(el); }, done);
      return;
    }
    for (var i = 0; i < list.length; i++) typesetOne(list[i]);
    done();
  }

  // ---- loading ----

  function loadCss() {
    return new Promise(function (resolve) {
      var old = document.getElementById('__katex_css');
      if (old) { resolve(); return; }
      var link = document.createElement('link');
      link.id = '__katex_css';
      link.rel = 'stylesheet';
      link.href = CSS_URL;
      link.addEventListener('load', function () { resolve(); });
      link.addEventListener('error', function () { resolve(); });
      document.head.appendChild(link);
    });
  }

  var scriptPromise = null;
  function loadScript() {
    if (libReady()) return Promise.resolve();
    if (scriptPromise) return scriptPromise;
    scriptPromise = new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = SCRIPT_URL;
      s.addEventListener('load', function () {
        if (libReady()) resolve();
        else { scriptPromise = null; reject(new Error(t('katex.loadScriptFailed', { msg: SCRIPT_URL }))); }
      });
      s.addEventListener('error', function () {
        scriptPromise = null;
        if (s.parentNode) s.parentNode.removeChild(s);
        reject(new Error(t('katex.loadScriptFailed', { msg: SCRIPT_URL })));
      });
      document.head.appendChild(s);
    });
    return scriptPromise;
  }

  function loadLibrary() {
    return loadCss().then(loadScript);
  }

  // A fetch that is aborted after `ms`; the rejection then carries timedOut.
  function fetchWithin(url, init, ms) {
    var ctrl = new AbortController();
    var timedOut = false;
    var timer = setTimeout(function () {
      timedOut = true;
      ctrl.abort();
    }, ms);
    var opts = init || {};
    opts.signal = ctrl.signal;
    return new Promise(function (resolve, reject) {
      fetch(url, opts).then(function (r) {
        clearTimeout(timer);
        if (timedOut) { var e0 = new Error('timeout'); e0.timedOut = true; reject(e0); return; }
        resolve(r);
      }, function (e) {
        clearTimeout(timer);
        if (timedOut) { var e1 = new Error('timeout'); e1.timedOut = true; reject(e1); return; }
        reject(e);
      });
    });
  }

  // ---- download dialog ----

  var dialog = null;

  function closeDialog() {
    if (dialog) dialog.remove();
  }

  function showDialog() {
    if (dialog || !document.body) return;
    var kit = window.__mdPageKit;
    if (!kit || typeof kit.downloadDialog !== 'function') return;
    dialog = kit.downloadDialog({
      prefix: '__katex',
      title: t('katex.detected'),
      text: t('katex.desc'),
      status: '',
      cancel: t('common.notNeeded'),
      ok: t('mermaid.downloadRender'),
      onCancel: closeDialog,
      onOk: startDownload,
      onRemove: function (d) { if (dialog === d) dialog = null; }
    });
  }

  function failed(d, text) {
    d.fail(text, t('common.retry'));
  }

  function startDownload() {
    var d = dialog;
    if (!d || d.ok.disabled) return;
    d.begin(t('highlight.downloading'), t('katex.connecting'), 10, 300, 85, 5);

    fetchWithin('/_katex/download', { method: 'POST' }, DOWNLOAD_TIMEOUT_MS).then(function (r) {
      if (dialog !== d) return;
      clearInterval(d.timer);
      d.status.textContent = t('katex.parsing');
      d.setBar(92);
      if (!r.ok) { failed(d, t('katex.serverError', { status: r.status })); return; }
      return r.json().then(function (j) {
        if (dialog !== d) return;
        if (!j || j.ok !== true) {
          failed(d, t('common.downloadFailed', { msg: j && j.error ? String(j.error) : t('common.unknownError') }));
          return;
        }
        d.setBar(95);
        d.status.textContent = t('katex.loadingEngine');
        return loadLibrary().then(function () {
          if (dialog !== d) return;
          d.setBar(100);
          d.status.textContent = t('katex.renderComplete');
          typesetAll();
          setTimeout(function () { if (dialog === d) closeDialog(); }, 600);
        }, function (e) {
          if (dialog !== d) return;
          failed(d, t('highlight.scriptLoadFailed', { msg: e && e.message ? e.message : String(e) }));
        });
      }, function (e) {
        if (dialog !== d) return;
        failed(d, t('common.downloadFailed', { msg: e && e.message ? e.message : t('common.unknownError') }));
      });
    }, function (e) {
      if (dialog !== d) return;
      if (e && e.timedOut) failed(d, t('katex.downloadTimeout'));
      else failed(d, t('common.networkError', { msg: e && e.message ? e.message : String(e) }));
    });
  }

  // ---- start-up ----

  function start() {
    if (!document.querySelector('x-equation')) return;
    if (EXPORTED) {
      typesetAll();
      return;
    }
    fetchWithin('/_katex/status', {}, STATUS_TIMEOUT_MS).then(function (r) {
      return r.json();
    }).then(function (j) {
      if (!j || j.cached !== true) { showDialog(); return; }
      loadLibrary().then(typesetAll, function (e) {
        if (window.console) console.warn('[KaTeX]', e && e.message ? e.message : e);
      });
    }, function () {
      showDialog();
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
</script>
