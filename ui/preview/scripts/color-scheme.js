
<script>
/* color-scheme.js: built-in colour schemes of the light theme */
(function () {
  var KEY = 'quorel-color-scheme';
  var root = document.documentElement;
  var PROPS = ['--md-bg', '--md-text', '--md-heading', '--md-bq-border', '--md-bq-text', '--md-pre-bg',
    '--md-code-bg', '--md-link', '--md-link-hover', '--md-tbl-border', '--md-th-bg', '--toc-bg',
    '--toc-border', '--toc-hover', '--toc-text'];
  // id, name key, swatch, values in the order of PROPS
  var TABLE = [
    ['', 'colorScheme.default', ['#ffffff', '#333333', '#2563eb'], null],
    ['github', 'colorScheme.github', ['#0969da', '#ffffff', '#1f2328'],
      ['#ffffff', '#1f2328', '#0969da', '#0969da', '#656d76', '#eaeef2', '#eaeef2', '#0969da', '#0858b8',
        '#d0d7de', '#f6f8fa', '#ffffff', '#d0d7de', 'rgba(9,105,218,0.08)', '#1f2328']],
    ['glacier', 'colorScheme.glacier', ['#2563eb', '#f6f9fe', '#d0e0f4'],
      ['#f6f9fe', '#1a2538', '#2563eb', '#2563eb', 'rgba(26,37,56,0.62)', '#e8f0fe', 'rgba(37,99,235,0.08)',
        '#2563eb', '#1d4ed8', 'rgba(140,165,210,0.25)', '#e8f0fe', '#f6f9fe', 'rgba(140,165,210,0.25)',
        'rgba(37,99,235,0.10)', '#5578a8']],
    ['neon', 'colorScheme.neon', ['#0077b6', '#f0f4f8', '#9b2fa6'],
      ['#f0f4f8', '#1a1a2e', '#0077b6', '#0077b6', 'rgba(26,26,46,0.62)', '#e2e8f0', 'rgba(0,119,182,0.08)',
        '#0077b6', '#005f8c', '#c0c8d8', '#e2e8f0', '#f0f4f8', '#c0c8d8', 'rgba(0,119,182,0.10)', '#1a1a2e']],
    ['mint', 'colorScheme.mint', ['#10b981', '#f5fbf8', '#c6eee0'],
      ['#f5fbf8', '#1a3a2a', '#10b981', '#10b981', 'rgba(26,58,42,0.62)', '#e8f8f0', 'rgba(16,185,129,0.08)',
        '#10b981', '#0c8a64', '#c6eee0', '#e8f8f0', '#f5fbf8', '#c6eee0', 'rgba(16,185,129,0.10)', '#1a3a2a']],
    ['lychee', 'colorScheme.lychee', ['#E63946', '#fff5f5', '#ffd6d8'],
      ['#fff5f5', '#2b2726', '#E63946', '#E63946', 'rgba(43,39,38,0.62)', '#FFEEEE', 'rgba(230,57,70,0.08)',
        '#E63946', '#c42f3b', '#ffd6d8', '#FFEEEE', '#fff5f5', '#ffd6d8', 'rgba(230,57,70,0.10)', '#2b2726']],
    ['violet', 'colorScheme.violet', ['#7209B7', '#faf5fe', '#e4d0f5'],
      ['#faf5fe', '#271b30', '#7209B7', '#7209B7', 'rgba(39,27,48,0.62)', '#f4eafb', 'rgba(114,9,183,0.08)',
        '#7209B7', '#5c0792', '#e4d0f5', '#f4eafb', '#faf5fe', '#e4d0f5', 'rgba(114,9,183,0.10)', '#271b30']],
    ['editorial', 'colorScheme.editorial', ['#8b4513', '#faf8f5', '#e0d8c8'],
      ['#faf8f5', '#2c2416', '#8b4513', '#8b4513', 'rgba(44,36,22,0.62)', '#f5f0e8', 'rgba(139,69,19,0.08)',
        '#8b4513', '#6f3610', '#e0d8c8', '#f5f0e8', '#faf8f5', '#e0d8c8', 'rgba(139,69,19,0.10)', '#2c2416']],
    ['forest', 'colorScheme.forest', ['#008a2e', '#f5faf5', '#c0e8c0'],
      ['#f5faf5', '#1a2e1a', '#008a2e', '#008a2e', 'rgba(26,46,26,0.62)', '#e8f8e8', 'rgba(0,138,46,0.08)',
        '#008a2e', '#006e24', '#c0e8c0', '#e8f8e8', '#f5faf5', '#c0e8c0', 'rgba(0,138,46,0.10)', '#1a2e1a']],
    ['sunset', 'colorScheme.sunset', ['#b45309', '#fef8f0', '#e8d8c0'],
      ['#fef8f0', '#2c1a0a', '#b45309', '#b45309', 'rgba(44,26,10,0.62)', '#faf0e0', 'rgba(180,83,9,0.08)',
        '#b45309', '#964307', '#e8d8c0', '#faf0e0', '#fef8f0', '#e8d8c0', 'rgba(180,83,9,0.10)', '#2c1a0a']],
    ['typewriter', 'colorScheme.typewriter', ['#8b6914', '#f5f0e8', '#ddd0b8'],
      ['#f5f0e8', '#2c2416', '#8b6914', '#8b6914', 'rgba(44,36,22,0.62)', '#ede5d8', 'rgba(139,105,20,0.08)',
        '#8b6914', '#6f5310', '#ddd0b8', '#ede5d8', '#f5f0e8', '#ddd0b8', 'rgba(139,105,20,0.10)', '#2c2416']]
  ];

  var t = typeof window.__t === 'function' ? window.__t : function (k) { return k; };
  var schemes = TABLE.map(function (row) {
    var s = { id: row[0], name: t(row[1]), swatch: row[2].slice() };
    if (row[3]) {
      s.vars = {};
      for (var i = 0; i < PROPS.length; i++) s.vars[PROPS[i]] = row[3][i];
    }
    return s;
  });
  window.__mdColorSchemes = schemes;

  function apply(id) {
    for (var i = 0; i < PROPS.length; i++) root.style.removeProperty(PROPS[i]);
    if (root.getAttribute('data-theme') === 'dark') return;
    for (var j = 0; j < schemes.length; j++) {
      if (schemes[j].id !== id) continue;
      var vars = schemes[j].vars;
      if (vars) {
        for (var k in vars) {
          if (Object.prototype.hasOwnProperty.call(vars, k)) root.style.setProperty(k, vars[k]);
        }
      }
      return;
    }
  }
  window.__mdApplyColorScheme = apply;
  window.__mdGetColorScheme = function () {
    var v = null;
    try { v = window.localStorage.getItem(KEY); } catch (e) { v = null; }
    if (v !== null) return v;
    return typeof window.__mdExportColorScheme === 'string' ? window.__mdExportColorScheme : '';
  };

  apply(window.__mdGetColorScheme());
  try {
    new MutationObserver(function () { apply(window.__mdGetColorScheme()); })
      .observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  } catch (e) {}
})();
</script>
