/* ui-settings-seed: fills missing page storage entries from the settings file */
(function () {
  var s = window.__mdUiSettings;
  if (!s || typeof s !== 'object') s = {};
  // field, storage key, written as a flag
  var ROWS = [
    ['theme', 'quorel-theme', false],
    ['color_scheme', 'quorel-color-scheme', false],
    ['toc_width', 'quorel-toc-width', false],
    ['toc_tab', 'quorel-toc-tab', false],
    ['toc_visible', 'quorel-toc-visible', true],
    ['toc_gap', '__md_toc_gap', false],
    ['toc_fs', '__md_toc_fs', false],
    ['zoom_fs', '__md_zoom_fs', false],
    ['zoom_mw', '__md_zoom_mw', false],
    ['live_edit_toolbar', 'md-live-toolbar', true],
    ['code_lineno', 'quorel-code-lineno', true],
    ['code_wrap', 'quorel-code-wrap', true],
    ['edit_swapped', 'mdEditSwapped', true],
    ['corner_style', 'quorel-corner-style', false],
    ['wordcount_enabled', 'quorel-wordcount', true]
  ];
  for (var i = 0; i < ROWS.length; i++) {
    var v = s[ROWS[i][0]];
    if (v === undefined || v === null) continue;
    try {
      if (window.localStorage.getItem(ROWS[i][1]) === null) {
        window.localStorage.setItem(ROWS[i][1], ROWS[i][2] ? (v === true ? '1' : '0') : String(v));
        // a stored column width is one the user chose
        if (ROWS[i][1] === '__md_zoom_mw' && window.localStorage.getItem('__md_zoom_mw_user') === null) {
          window.localStorage.setItem('__md_zoom_mw_user', '1');
        }
      }
    } catch (e) {}
  }

  // The page's fetch is looked up at call time, so the token wrapper installed later applies.
  window.__mdUiPersist = function (patch) {
    try {
      var p = window.fetch('/_ui/settings', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(patch || {})
      });
      if (p && typeof p.catch === 'function') p.catch(function () {});
    } catch (e) {}
  };
})();
