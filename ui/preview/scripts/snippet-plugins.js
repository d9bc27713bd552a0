
<script>
/* snippet-plugins.js: snippet plug-ins */
(function () {
  var TABLE_MAX = 20;
  var TABLE_TRIGGER = /^table(?:\d+x\d+)?$/;
  var plugins = [];

  // "${n}" or "${n:default}": the default runs to the next "}".
  function parse(template) {
    var src = template == null ? '' : String(template);
    var text = '';
    var stops = [];
    var seen = {};
    var i = 0;
    while (i < src.length) {
      var at = src.indexOf('${', i);
      if (at < 0) { text += src.slice(i); break; }
      text += src.slice(i, at);
      var j = at + 2;
      while (j < src.length && src.charCodeAt(j) >= 48 && src.charCodeAt(j) <= 57) j++;
      var close = -1, def = '';
      if (j > at + 2) {
        if (src.charAt(j) === '}') {
          close = j;
        } else if (src.charAt(j) === ':') {
          close = src.indexOf('}', j + 1);
          if (close >= 0) def = src.slice(j + 1, close);
        }
      }
      if (close < 0) { text += '${'; i = at + 2; continue; }
      var index = parseInt(src.slice(at + 2, j), 10);
      if (!seen[index]) {
        seen[index] = true;
        stops.push({ index: index, 'default': def, pos: text.length, end: text.length + def.length });
      }
      text += def;
      i = close + 1;
    }
    stops.sort(function (a, b) { return a.index - b.index; });
    return { text: text, stops: stops };
  }

  function count(n) {
    n = parseInt(n, 10);
    if (isNaN(n)) return 2;
    return Math.max(1, Math.min(TABLE_MAX, n));
  }

  // Rows count the header row; placeholders number the cells in reading order.
  function tableTemplate(rows, columns) {
    var r = count(rows), c = count(columns);
    var n = 0, lines = [], cells, k;
    cells = [];
    for (k = 1; k <= c; k++) cells.push('${' + (++n) + ':标题' + k + '}');
    lines.push('| ' + cells.join(' | ') + ' |');
    cells = [];
    for (k = 0; k < c; k++) cells.push('---');
    lines.push('| ' + cells.join(' | ') + ' |');
    for (var row = 1; row < r; row++) {
      cells = [];
      for (k = 0; k < c; k++) cells.push('${' + (++n) + ':内容}');
      lines.push('| ' + cells.join(' | ') + ' |');
    }
    return lines.join('\n');
  }

  function register(plugin) {
    if (!plugin || !plugin.match || typeof plugin.create !== 'function') return;
    plugins.unshift(plugin);
  }

  function normalize(result, trigger, extra) {
    var out;
    if (typeof result === 'string') {
      out = { template: result };
    } else if (result && typeof result === 'object') {
      out = {};
      for (var key in result) if (Object.prototype.hasOwnProperty.call(result, key)) out[key] = result[key];
    } else {
      return null;
    }
    if (extra && typeof extra === 'object') {
      for (var x in extra) if (Object.prototype.hasOwnProperty.call(extra, x)) out[x] = extra[x];
    }
    out.trigger = trigger;
    if (!out.kind) out.kind = 'auto';
    if (out.kind === 'auto' && TABLE_TRIGGER.test(String(trigger).toLowerCase())) out.kind = 'table';
    return out;
  }

  function customEntry(trigger, custom) {
    if (!custom || typeof custom !== 'object') return undefined;
    var has = Object.prototype.hasOwnProperty;
    if (has.call(custom, trigger)) return custom[trigger];
    var lower = trigger.toLowerCase();
    for (var key in custom) {
      if (has.call(custom, key) && key.toLowerCase() === lower) return custom[key];
    }
    return undefined;
  }

  function matchPlugin(plugin, lower) {
    var m = plugin.match;
    if (typeof m === 'string') return m === lower ? lower : null;
    if (m instanceof RegExp) {
      m.lastIndex = 0;
      return m.exec(lower);
    }
    if (typeof m === 'function') {
      var r = m(lower);
      return r ? r : null;
    }
    return null;
  }

  // The user's table first (exact key, then any letter case), then the plug-ins.
  function resolve(trigger, custom, extra) {
    if (trigger == null || trigger === '') return null;
    trigger = String(trigger);
    var hit = customEntry(trigger, custom);
    if (hit !== undefined && hit !== null) return normalize(hit, trigger, extra);
    var lower = trigger.toLowerCase();
    for (var i = 0; i < plugins.length; i++) {
      var found;
      try { found = matchPlugin(plugins[i], lower); } catch (e) { found = null; }
      if (!found) continue;
      var made;
      try { made = plugins[i].create(found, lower); } catch (e) { made = null; }
      return normalize(made, lower, extra);
    }
    return null;
  }

  var COLORS = { red: '#ef4444', blue: '#3b82f6', green: '#22c55e' };
  var LANGS = ['python', 'java', 'javascript', 'js', 'typescript', 'ts', 'rust', 'go'];

  register({
    match: /^(red|blue|green)$/,
    create: function (m) {
      return { template: '<div style="color:' + COLORS[m[1]] + '">${1:文本}</div>', kind: 'block' };
    }
  });
  register({ match: 'line', create: function () { return { template: '---', kind: 'block' }; } });
  register({ match: 'link', create: function () { return { template: '[${1:描述}](${2:url})', kind: 'inline' }; } });
  register({
    match: function (t) { return t === 'code' || LANGS.indexOf(t) >= 0; },
    create: function (m, t) {
      return { template: '```' + (t === 'code' ? '' : t) + '\n${1}\n```', kind: 'block' };
    }
  });
  register({
    match: /^table(\d+)x(\d+)$/,
    create: function (m) {
      var r = parseInt(m[1], 10), c = parseInt(m[2], 10);
      if (!(r >= 1 && r <= TABLE_MAX && c >= 1 && c <= TABLE_MAX)) return null;
      return { template: tableTemplate(r, c), kind: 'table' };
    }
  });
  register({ match: 'table', create: function () { return { template: tableTemplate(2, 2), kind: 'table' }; } });
  register({
    match: /^h([1-6])$/,
    create: function (m) {
      return { template: new Array(parseInt(m[1], 10) + 1).join('#') + ' ${1:标题}', kind: 'block' };
    }
  });

  window.QuorelSnippetPlugins = {
    parse: parse,
    register: register,
    resolve: resolve,
    tableTemplate: tableTemplate
  };
})();
</script>
