
<script>
/* theme.js: light and dark theme, following the system unless chosen */
(function () {
  var KEY = 'quorel-theme';
  var root = document.documentElement;
  var mq = null;
  try { mq = window.matchMedia('(prefers-color-scheme: dark)'); } catch (e) { mq = null; }

  function stored() {
    try {
      var v = window.localStorage.getItem(KEY);
      return v === 'dark' || v === 'light' ? v : null;
    } catch (e) { return null; }
  }
  function exported() {
    var v = window.__mdExportTheme;
    return v === 'dark' || v === 'light' ? v : null;
  }
  function systemTheme() { return mq && mq.matches ? 'dark' : 'light'; }
  function current() { return root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light'; }
  function store(v) { try { window.localStorage.setItem(KEY, v); } catch (e) {} }
  function unstore() { try { window.localStorage.removeItem(KEY); } catch (e) {} }
  function post(msg) {
    try {
      if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(msg);
    } catch (e) {}
  }

  root.setAttribute('data-theme', stored() || exported() || systemTheme());

  window.__toggleTheme = function () {
    var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    root.setAttribute('data-theme', next);
    store(next);
    post('theme:' + next);
  };
  window.__isThemeDark = function () { return root.getAttribute('data-theme') === 'dark'; };
  window.__getThemeMode = function () { return stored() || 'system'; };
  window.__setThemeMode = function (mode) {
    if (mode === 'system') {
      if (current() !== systemTheme() && typeof window.__toggleTheme === 'function') window.__toggleTheme();
      unstore();
      post('theme:system');
    } else if (mode === 'dark' || mode === 'light') {
      if (current() !== mode && typeof window.__toggleTheme === 'function') {
        window.__toggleTheme();
      } else {
        root.setAttribute('data-theme', mode);
        store(mode);
        post('theme:' + mode);
      }
    }
  };

  function onSystemChange() {
    if (stored() || exported()) return;
    var sys = systemTheme();
    if (sys === current()) return;
    if (typeof window.__toggleTheme === 'function') {
      window.__toggleTheme();
      unstore();
    } else {
      root.setAttribute('data-theme', sys);
    }
  }
  if (mq) {
    if (typeof mq.addEventListener === 'function') mq.addEventListener('change', onSystemChange);
    else if (typeof mq.addListener === 'function') mq.addListener(onSystemChange);
  }
})();
</script>
