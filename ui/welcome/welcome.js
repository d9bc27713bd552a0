/* welcome.js: the welcome page: open a file, the .md association, the settings dialog */
(function () {
  'use strict';

  var isMac = window.__mdIsMac === true;
  var toastTimer = null;

  function tr(key) {
    return typeof window.__t === 'function' ? window.__t(key) : key;
  }
  function $(id) { return document.getElementById(id); }

  function post(msg) {
    if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(msg);
  }

  function failText(err) {
    return tr('common.operationFailed').replace('{msg}', err || tr('common.unknownError'));
  }

  function showToast(message, ok) {
    var el = $('__md_fav_toast');
    if (!el) {
      el = document.createElement('div');
      el.id = '__md_fav_toast';
      document.body.appendChild(el);
    }
    el.textContent = message == null ? '' : String(message);
    el.style.cssText = 'position:fixed;top:20px;right:20px;padding:12px 22px;border-radius:10px;' +
      'background:#323130;color:#fff;font-size:14px;font-weight:500;box-shadow:0 8px 28px rgba(0,0,0,.22);' +
      'z-index:999999;white-space:nowrap;pointer-events:none;border:1px solid ' + (ok ? '#1a7f37' : '#cf222e') + ';';
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toastTimer = null;
      if (el.parentNode) el.parentNode.removeChild(el);
    }, 3000);
  }

  // Guide overlay: only when a reply asks for it.
  function closeGuide() {
    var el = $('welcome-guide-overlay');
    if (el && el.parentNode) el.parentNode.removeChild(el);
  }
  function guideOpen() { return !!$('welcome-guide-overlay'); }
  function showGuide(message) {
    closeGuide();
    var overlay = document.createElement('div');
    overlay.id = 'welcome-guide-overlay';
    overlay.style.cssText = 'position:fixed;inset:0;z-index:1000001;background:rgba(0,0,0,.45);' +
      'display:flex;align-items:center;justify-content:center;';
    var card = document.createElement('div');
    card.style.cssText = 'background:#fff;border-radius:10px;padding:22px 24px;max-width:340px;' +
      'display:flex;flex-direction:column;align-items:center;gap:16px;';
    var text = document.createElement('p');
    text.style.cssText = 'white-space:pre-line;font-size:13px;color:#374151;margin:0;';
    text.textContent = message == null ? '' : String(message);
    var btn = document.createElement('button');
    btn.type = 'button';
    btn.textContent = tr('welcome.guideRefresh');
    btn.style.cssText = 'background:#2F80ED;color:#fff;border:0;border-radius:9999px;padding:8px 20px;' +
      'font-size:13px;cursor:pointer;';
    btn.addEventListener('click', function () { location.reload(); });
    card.appendChild(text);
    card.appendChild(btn);
    overlay.appendChild(card);
    overlay.addEventListener('click', function (e) { if (e.target === overlay) closeGuide(); });
    document.body.appendChild(overlay);
  }

  function openFile() {
    post('pick-md-file');
  }

  function doAction(action) {
    fetch('/_welcome/action?action=' + encodeURIComponent(action), { method: 'POST' })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j && j.ok) {
          if (j.guide) showGuide(j.message);
          else location.reload();
        } else {
          alert(failText(j && j.error));
        }
      })
      .catch(function (e) { alert(failText(e && e.message)); });
  }

  // Settings dialog
  function modal() { return $('welcome-settings-modal'); }
  function settingsOpen() {
    var m = modal();
    return !!m && m.style.display !== 'none';
  }
  function openSettings() {
    var m = modal();
    if (!m) return;
    m.style.display = 'flex';
    refreshStatus();
  }
  function closeSettings() {
    var m = modal();
    if (m) m.style.display = 'none';
  }

  function setBadge(el, on, key) {
    if (!el) return;
    el.className = 'ws-badge inline-flex items-center gap-1-5 rounded-full px-2 py-0-5 text-11 font-medium ' +
      (on ? 'bg-success-container text-success' : 'bg-surface-container text-on-surface-variant');
    el.textContent = '';
    var dot = document.createElement('span');
    dot.className = 'ws-dot ' + (on ? 'bg-success' : 'bg-outline-variant');
    var label = document.createElement('span');
    label.textContent = tr(key);
    el.appendChild(dot);
    el.appendChild(label);
  }

  function setDisabled(id, disabled) {
    var el = $(id);
    if (el) el.disabled = !!disabled;
  }

  function refreshStatus() {
    return fetch('/_settings/status')
      .then(function (r) { return r.json(); })
      .then(function (s) {
        setBadge($('ws-badge-ctx'), s.ctx_installed, s.ctx_installed ? 'settings.installed' : 'settings.notInstalled');
        setBadge($('ws-badge-default'), s.is_default, s.is_default ? 'settings.isSet' : 'settings.notSet');
        setDisabled('ws-btn-ctx-install', s.ctx_installed);
        setDisabled('ws-btn-ctx-uninstall', !s.ctx_installed);
        setDisabled('ws-btn-default-set', s.is_default);
        var sel = $('welcome-lang-select');
        if (sel) sel.value = typeof s.language === 'string' ? s.language : '';
        if (!isMac) {
          var img = $('ws-app-icon');
          if (img) img.src = '/_app_icon?t=' + Date.now();
          setDisabled('__md_app_icon_reset', !s.custom_app_icon);
        }
      })
      .catch(function (e) { console.error('[welcome] status', e); });
  }

  function settingsAction(action) {
    return fetch('/_settings/action', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ action: action })
    })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (j && j.ok && j.guide) {
          showGuide(j.message);
          return;
        }
        showToast(j && j.message, !!(j && j.ok));
        if (j && j.ok && action === 'set_default') location.reload();
        else refreshStatus();
      })
      .catch(function (e) { showToast(failText(e && e.message), false); });
  }

  function changeLanguage(lang) {
    fetch('/api/lang', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ lang: lang })
    })
      .then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        location.reload();
      })
      .catch(function (e) { showToast(failText(e && e.message), false); });
  }

  function copyText(text) {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      return navigator.clipboard.writeText(text);
    }
    return new Promise(function (resolve, reject) {
      var ta = document.createElement('textarea');
      ta.value = text;
      ta.setAttribute('readonly', '');
      ta.style.cssText = 'position:fixed;top:-1000px;left:-1000px;opacity:0;';
      document.body.appendChild(ta);
      ta.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      document.body.removeChild(ta);
      if (ok) resolve(); else reject(new Error('copy'));
    });
  }

  function copyDeviceId(el) {
    var id = el.getAttribute('data-device-id') || '';
    if (!id) return;
    copyText(id).then(
      function () { showToast(tr('about.deviceIdCopied'), true); },
      function () { showToast(tr('common.operationFailed').replace('{msg}', ''), false); }
    );
  }

  function onKey(e) {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (guideOpen()) { closeGuide(); return; }
    if (settingsOpen()) { closeSettings(); return; }
    document.body.style.transition = 'opacity .15s';
    document.body.style.opacity = '0';
    setTimeout(function () { post('exit'); }, 150);
  }

  function on(id, fn) {
    var el = $(id);
    if (el) el.addEventListener('click', fn);
  }

  function hideMacOnly() {
    ['ws-ctx-group', 'welcome-open-btn', 'ws-icon-group'].forEach(function (id) {
      var el = $(id);
      if (el) el.style.display = 'none';
    });
  }

  window.__welcomeSettingsOpen = settingsOpen;
  window.__welcomeCloseSettings = closeSettings;
  if (!isMac) {
    window.__mdAppIconUpdated = function (ok, err) {
      if (ok) {
        refreshStatus();
        showToast(tr('settings.appIconApplied'), true);
      } else {
        showToast(tr('settings.appIconInvalid').replace('{msg}', err == null ? '' : String(err)), false);
      }
    };
  }

  function init() {
    if (typeof window.__applyI18n === 'function') window.__applyI18n(document);
    if (isMac) hideMacOnly();
    on('welcome-open-btn', openFile);
    var assoc = document.querySelectorAll('[data-welcome-action]');
    for (var i = 0; i < assoc.length; i++) {
      (function (btn) {
        btn.addEventListener('click', function () { doAction(btn.getAttribute('data-welcome-action')); });
      })(assoc[i]);
    }
    on('welcome-settings-btn', openSettings);
    on('welcome-settings-close', closeSettings);
    var m = modal();
    if (m) m.addEventListener('click', function (e) { if (e.target === m) closeSettings(); });
    on('ws-btn-ctx-install', function () { settingsAction('install_ctx'); });
    on('ws-btn-ctx-uninstall', function () { settingsAction('uninstall_ctx'); });
    on('ws-btn-default-set', function () { settingsAction('set_default'); });
    on('__md_app_icon_pick', function () { post('pick-app-icon'); });
    on('__md_app_icon_reset', function () { post('reset-app-icon'); });
    var sel = $('welcome-lang-select');
    if (sel) sel.addEventListener('change', function () { changeLanguage(sel.value); });
    var dev = $('welcome-device-line');
    if (dev) dev.addEventListener('click', function () { copyDeviceId(dev); });
    document.addEventListener('keydown', onKey);
    if (new URLSearchParams(location.search).get('settings') === '1') openSettings();
  }

  window.openFile = openFile;
  window.doAction = doAction;

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
