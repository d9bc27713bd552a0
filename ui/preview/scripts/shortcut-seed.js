/* shortcut-seed: fills missing shortcut keys from the settings file */
(function () {
  try {
    var s = window.__mdUiSettings;
    if (!s || typeof s !== 'object') return;
    var FIELDS = [['live', 'shortcut_live_edit'], ['dual', 'shortcut_dual_edit'], ['external', 'shortcut_external_edit']];
    var want = {}, any = false, i;
    for (i = 0; i < FIELDS.length; i++) {
      var v = s[FIELDS[i][1]];
      if (typeof v === 'string' && v !== '') { want[FIELDS[i][0]] = v; any = true; }
    }
    if (!any) return;
    var cur = {};
    try {
      var raw = window.localStorage.getItem('quorel-shortcuts');
      var parsed = raw ? JSON.parse(raw) : null;
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) cur = parsed;
    } catch (e) { cur = {}; }
    var changed = false;
    for (i = 0; i < FIELDS.length; i++) {
      var k = FIELDS[i][0];
      if (!Object.prototype.hasOwnProperty.call(want, k)) continue;
      if (cur[k] === undefined || cur[k] === null || cur[k] === '') { cur[k] = want[k]; changed = true; }
    }
    if (changed) window.localStorage.setItem('quorel-shortcuts', JSON.stringify(cur));
  } catch (e) {}
})();
