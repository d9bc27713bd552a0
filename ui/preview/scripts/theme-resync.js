/* theme-resync: brings a page that follows the system back in step with it */
(function () {
  try {
    var s = null;
    try { s = window.localStorage.getItem('quorel-theme'); } catch (e) { s = null; }
    if (s === 'dark' || s === 'light') return;
    if (typeof window.__toggleTheme !== 'function') return;
    var sys = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    var cur = document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
    if (cur !== sys) {
      window.__toggleTheme();
      try { window.localStorage.removeItem('quorel-theme'); } catch (e) {}
    }
  } catch (e) {}
})();
