
<script>
/* corner-style.js: rounded or sharp corners */
(function () {
  var KEY = 'quorel-corner-style';
  var root = document.documentElement;

  window.__mdGetCornerStyle = function () {
    var v = null;
    try { v = window.localStorage.getItem(KEY); } catch (e) { v = null; }
    if (v === 'rounded' || v === 'sharp') return v;
    return window.__mdExportCornerStyle === 'sharp' ? 'sharp' : 'rounded';
  };
  window.__mdSetCornerStyle = function (style) {
    root.setAttribute('data-corner', style === 'sharp' ? 'sharp' : 'rounded');
    try { window.localStorage.setItem(KEY, String(style)); } catch (e) {}
    if (typeof window.__mdUiPersist === 'function') {
      try { window.__mdUiPersist({ corner_style: style }); } catch (e) {}
    }
  };

  root.setAttribute('data-corner', window.__mdGetCornerStyle());
})();
</script>
