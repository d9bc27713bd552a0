/* export-ui-settings-force: an exported page shows the look it was exported with */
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
    ['corner_style', 'quorel-corner-style', false]
  ];
  for (var i = 0; i < ROWS.length; i++) {
    var f = ROWS[i][0], v = s[f];
    try {
      if (v === undefined || v === null) {
        if (f === 'theme' || f === 'color_scheme') window.localStorage.removeItem(ROWS[i][1]);
      } else {
        window.localStorage.setItem(ROWS[i][1], ROWS[i][2] ? (v === true ? '1' : '0') : String(v));
      }
    } catch (e) {}
  }
})();
