
<script>
/* toc-room.js: where the outline panel starts, and its room beside the article */
// The panel itself is built at the end of the page (toc.js). Its room is given
// here, before the article is first laid out, so the article does not move
// when the panel comes.
(function () {
  var GAP = 20, W_MIN = 120, W_MAX = 500, W_DEFAULT = 260;
  function sget(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function storedWidth() {
    var raw = sget('quorel-toc-width');
    var n = raw === null ? NaN : Number(String(raw).trim());
    if (!isFinite(n) || String(raw).trim() === '') return W_DEFAULT;
    return Math.min(W_MAX, Math.max(W_MIN, Math.round(n)));
  }
  var start = window.__mdTocStart = { shown: sget('quorel-toc-visible') !== '0', width: storedWidth() };
  // the dual-pane preview frame gets no panel
  if (String(window.location.search || '').indexOf('edit-preview=1') !== -1) return;
  if (!start.shown) return;
  // a sheet of its own, which the panel takes out again at a cost to the body's style alone
  var room = document.createElement('style');
  room.id = '__md_toc_room';
  room.textContent = 'html > body { padding-left: ' + (start.width + GAP) + 'px; }';
  (document.head || document.documentElement).appendChild(room);
})();
</script>
