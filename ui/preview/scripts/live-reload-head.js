
<script>
/* live-reload-head: reload-only client for pages without a body end */
(function () {
  var RELOAD_COOLDOWN = 500, RECONNECT_GRACE = 2000, RETRY_DELAY = 500;
  var lastReload = 0, source = null, downSince = 0, retryTimer = null, graceTimer = null;

  function hasUnsavedText() {
    try {
      var m = window.__mdLiveEdit;
      if (m && (m.dirty || m.editing)) return true;
    } catch (e) {}
    try {
      var d = window.__quorelEditModeDirty;
      if (typeof d === 'function' ? d() : d) return true;
    } catch (e) {}
    return false;
  }
  function checkGrace() {
    graceTimer = null;
    if (!downSince) return;
    if (hasUnsavedText()) { graceTimer = setTimeout(checkGrace, RETRY_DELAY); return; }
    window.location.reload();
  }
  function lost(es) {
    if (es !== source) return;
    try { es.close(); } catch (e) {}
    source = null;
    var first = !downSince;
    if (first) {
      downSince = Date.now();
      clearTimeout(graceTimer);
      graceTimer = setTimeout(checkGrace, RECONNECT_GRACE);
    }
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, first ? 0 : RETRY_DELAY);
  }
  function connect() {
    retryTimer = null;
    var es;
    try { es = new EventSource('/_events'); } catch (e) { return; }
    source = es;
    es.onopen = function () {
      if (es !== source) return;
      downSince = 0;
      clearTimeout(graceTimer);
      graceTimer = null;
    };
    es.onmessage = function (ev) {
      if (es !== source || ev.data !== 'reload') return;
      var now = Date.now();
      if (now - lastReload < RELOAD_COOLDOWN) return;
      lastReload = now;
      window.location.reload();
    };
    es.onerror = function () { lost(es); };
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', connect);
  else connect();
})();
</script>
