/* i18n-runtime: __t and __applyI18n over the page's translation table */
(function () {
  var own = Object.prototype.hasOwnProperty;

  function t(key, vars) {
    var table = window.__i18n;
    var text = table && typeof table === 'object' && own.call(table, key) && table[key] != null
      ? String(table[key]) : String(key);
    if (vars && typeof vars === 'object') {
      // one pass, so a value that looks like a placeholder is never expanded again
      text = text.replace(/\{([^{}]+)\}/g, function (whole, name) {
        return own.call(vars, name) ? String(vars[name]) : whole;
      });
    }
    return text;
  }

  function apply(root) {
    root = root || document;
    if (!root || typeof root.querySelectorAll !== 'function') return;
    var list, i, el;
    list = root.querySelectorAll('[data-i18n]');
    for (i = 0; i < list.length; i++) {
      el = list[i];
      el.textContent = t(el.getAttribute('data-i18n'));
    }
    list = root.querySelectorAll('[data-i18n-attr]');
    for (i = 0; i < list.length; i++) {
      el = list[i];
      var parts = String(el.getAttribute('data-i18n-attr')).split(':');
      if (parts.length !== 2 || !parts[0]) continue;
      try { el.setAttribute(parts[0], t(parts[1])); } catch (e) {}
    }
  }

  // Alert titles are drawn by the style sheet from these properties, set in a sheet of
  // their own (the root element's inline style belongs to the colour schemes).
  function alertTitles() {
    var head = document.head || document.documentElement;
    if (!head || document.getElementById('__md_alert_titles')) return;
    var kinds = { note: 'alertNote', tip: 'alertTip', important: 'alertImportant', warning: 'alertWarning', caution: 'alertCaution' };
    var rules = '';
    for (var k in kinds) {
      if (!own.call(kinds, k)) continue;
      var key = 'page.' + kinds[k];
      var text = t(key);
      if (text === key) continue;
      rules += '--md-alert-' + k + ':"' + text.replace(/[\\"<]/g, function (c) { return '\\' + c.charCodeAt(0).toString(16) + ' '; }).replace(/[\r\n]+/g, ' ') + '";';
    }
    if (!rules) return;
    var st = document.createElement('style');
    st.id = '__md_alert_titles';
    st.textContent = ':root{' + rules + '}';
    head.appendChild(st);
  }

  window.__t = t;
  window.__applyI18n = apply;
  alertTitles();
})();
