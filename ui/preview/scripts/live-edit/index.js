/* live-edit/index.js */
// Wiring of live editing: the toggle key and the reading menu's item.
(function () {
  'use strict';
  var M = window.__mdLiveEdit;
  if (!M) return;

  function isToggleKey(e) {
    var f = window.__mdMatchShortcut;
    if (typeof f === 'function') {
      try { return f(e, 'live') === true; } catch (x) { return false; }
    }
    return e.key === 'F2' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
  }

  document.addEventListener('keydown', function (e) {
    if (e.defaultPrevented || e.isComposing) return;
    if (window.__quorelEditModeActive === true) return; // the dual-pane module switches modes itself
    if (!isToggleKey(e)) return;
    e.preventDefault();
    M.toggleMode();
  });

  function hide(id) {
    var el = document.getElementById(id);
    if (el) el.style.display = 'none';
  }

  (function wireMenuItem() {
    var item = document.getElementById('__md_live_edit_item');
    if (!item) { setTimeout(wireMenuItem, 200); return; }
    if (item.__mdItem && typeof item.__mdItem.show === 'function') item.__mdItem.show();
    else item.style.display = '';
    item.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      hide('__md_ctx_menu');
      hide('__md_edit_submenu');
      if (window.__quorelEditModeActive === true) return;
      M.toggleMode();
    });
  })();
})();
