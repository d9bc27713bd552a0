
<script>
/* position.js: reading position */
// Remembers where the reader was in each document and returns there on the next
// opening and after every reload. The dual-pane preview frame keeps step with its
// editor instead, and an exported page has no server.
(function () {
  if (String(window.location.search || '').indexOf('edit-preview=1') !== -1) return;
  if (window.__mdExportStatic) return;

  var REPORT_DELAY = 500;

  // A reload of the same address would carry the previous document's offset along.
  try { if ('scrollRestoration' in window.history) window.history.scrollRestoration = 'manual'; } catch (e) {}

  var docPath = typeof window.__mdDocPath === 'string' ? window.__mdDocPath : '';

  // An anchor link into this document wins over the remembered place.
  var anchorPending = false;
  try { anchorPending = !!window.sessionStorage.getItem('__md_pending_anchor'); } catch (e) {}
  if (typeof window.__mdScrollCancel === 'function') anchorPending = true;

  // Nothing is reported until the stored place has been restored (or found absent):
  // a page left before that would overwrite it with its top.
  var settled = false;
  var timer = null;
  // Where the page stood when it settled, and whether anything was reported since:
  // a page that never moved from there has nothing to say when it is left (a lookup
  // cut off by the leaving itself would otherwise store the top).
  var settleY = null;
  var reported = false;

  function settle() {
    if (settled) return;
    settled = true;
    settleY = window.scrollY || window.pageYOffset || 0;
  }

  function scrollable() {
    var root = document.documentElement;
    var h = Math.max(root ? root.scrollHeight : 0, document.body ? document.body.scrollHeight : 0);
    return Math.max(0, h - window.innerHeight);
  }

  function report(flush) {
    if (!settled) return;
    // The dual-pane editor folds the page to one screen; its offset says nothing.
    if (window.__quorelEditModeActive === true) return;
    var y = window.scrollY || window.pageYOffset || 0;
    if (flush && !reported && y === settleY) return;
    reported = true;
    var max = scrollable();
    var body = JSON.stringify({ y: y, ratio: max > 0 ? y / max : 0, flush: !!flush, path: docPath });
    try {
      var p = window.fetch('/_position', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: body, keepalive: !!flush
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  }

  // The reader who acts before the stored place is known (a key, the wheel, a click, a
  // smooth scroll to a find match or an anchor) keeps the page where they put it.
  var taken = false;
  function take() { if (!settled) taken = true; }
  ['keydown', 'wheel', 'mousedown', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, take, { capture: true, passive: true });
  });
  function readerTookOver() { return taken || typeof window.__mdScrollCancel === 'function'; }

  function restore(pos) {
    if (!pos || typeof pos !== 'object' || readerTookOver()) { settle(); return; }
    var y = Number(pos.y), ratio = Number(pos.ratio);
    if (isFinite(y) && y > 0) window.scrollTo(window.scrollX || 0, y);
    if (!(isFinite(ratio) && ratio > 0)) { settle(); return; }
    // Images and diagrams grow the page until load: the ratio places it then.
    function byRatio() {
      if (readerTookOver()) { settle(); return; }
      var max = scrollable();
      if (max > 0) window.scrollTo(window.scrollX || 0, Math.round(ratio * max));
      settle();
    }
    if (document.readyState === 'complete') byRatio();
    else window.addEventListener('load', byRatio, { once: true });
  }

  if (anchorPending) {
    settle();
  } else {
    try {
      window.fetch('/_position', { cache: 'no-store' })
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(restore, settle);
    } catch (e) {
      settle();
    }
  }

  window.addEventListener('scroll', function () {
    if (timer) clearTimeout(timer);
    timer = setTimeout(function () { timer = null; report(false); }, REPORT_DELAY);
  }, { passive: true });

  function leave() {
    if (timer) { clearTimeout(timer); timer = null; }
    report(true);
  }
  window.addEventListener('pagehide', leave);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') leave();
  });
})();
</script>
