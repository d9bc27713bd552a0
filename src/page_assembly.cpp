#include "page_assembly.h"

#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "i18n.h"
#include "page_embed.h"
#include "text_util.h"

namespace quorel {

namespace {

constexpr std::string_view CRLF = "\r\n";

// Where a module stands in the page.
enum class Place { Head, Style, HeadLiveReload, BodyLiveReload, Tail };
// When it is part of the page.
enum class When { Always, EditScripts, LiveReload };
// Pieces that are made per page rather than stored whole.
enum class Made { Stored, SettingsScript, TranslationTable, TranslationRuntime, EditorGlobals, EditJs };

struct PageModule {
  std::string_view name;
  Place place;
  When when;
  Made made;
  std::string_view (*stored)();
};

// The page's modules in page order.
const PageModule PAGE_MODULES[] = {
    {"settings script", Place::Head, When::Always, Made::SettingsScript, nullptr},
    {"translation table", Place::Head, When::Always, Made::TranslationTable, nullptr},
    {"translation runtime", Place::Head, When::Always, Made::TranslationRuntime, embedded::page_i18n_runtime_js},
    {"theme.js", Place::Head, When::Always, Made::Stored, embedded::page_theme_js},
    {"color-scheme.js", Place::Head, When::Always, Made::Stored, embedded::page_color_scheme_js},
    {"corner-style.js", Place::Head, When::Always, Made::Stored, embedded::page_corner_style_js},
    {"toc-room.js", Place::Head, When::Always, Made::Stored, embedded::page_toc_room_js},
    {"editor script globals", Place::Head, When::Always, Made::EditorGlobals, nullptr},
    {"global.css", Place::Style, When::Always, Made::Stored, embedded::page_global_css},
    {"live-reload-head.js", Place::HeadLiveReload, When::LiveReload, Made::Stored, embedded::page_live_reload_head_js},
    {"live-reload.js", Place::BodyLiveReload, When::LiveReload, Made::Stored, embedded::page_live_reload_js},
    {"edit.js", Place::Tail, When::Always, Made::EditJs, embedded::page_edit_js},
    {"titlebar.js", Place::Tail, When::Always, Made::Stored, embedded::page_titlebar_js},
    {"settings-panel.js", Place::Tail, When::Always, Made::Stored, embedded::page_settings_panel_js},
    {"css-studio.js", Place::Tail, When::Always, Made::Stored, embedded::page_css_studio_js},
    {"findbar.js", Place::Tail, When::Always, Made::Stored, embedded::page_findbar_js},
    {"wordcount.js", Place::Tail, When::Always, Made::Stored, embedded::page_wordcount_js},
    {"anchor.js", Place::Tail, When::Always, Made::Stored, embedded::page_anchor_js},
    {"toc.js", Place::Tail, When::Always, Made::Stored, embedded::page_toc_js},
    {"heading-fold.js", Place::Tail, When::Always, Made::Stored, embedded::page_heading_fold_js},
    {"position.js", Place::Tail, When::Always, Made::Stored, embedded::page_position_js},
    {"scrollbar.js", Place::Tail, When::Always, Made::Stored, embedded::page_scrollbar_js},
    {"page-kit.js", Place::Tail, When::Always, Made::Stored, embedded::page_page_kit_js},
    {"mermaid.js", Place::Tail, When::Always, Made::Stored, embedded::page_mermaid_js},
    {"katex-loader.js", Place::Tail, When::Always, Made::Stored, embedded::page_katex_loader_js},
    {"highlight.js", Place::Tail, When::Always, Made::Stored, embedded::page_highlight_js},
    {"zoom.js", Place::Tail, When::Always, Made::Stored, embedded::page_zoom_js},
    {"snippet-plugins.js", Place::Tail, When::Always, Made::Stored, embedded::page_snippet_plugins_js},
    {"edit-mode.js", Place::Tail, When::EditScripts, Made::Stored, embedded::page_edit_mode_js},
    {"live-edit", Place::Tail, When::EditScripts, Made::Stored, embedded::page_live_edit_script},
    {"table-view.js", Place::Tail, When::Always, Made::Stored, embedded::page_table_view_js},
    {"media-view.js", Place::Tail, When::Always, Made::Stored, embedded::page_media_view_js},
    {"mindmap.js", Place::Tail, When::Always, Made::Stored, embedded::page_mindmap_js},
};

std::string wrap_script(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 24);
  out.append(CRLF).append("<script>").append(CRLF).append(body).append("</script>").append(CRLF);
  return out;
}

struct Inputs {
  std::string_view ui_settings_json;
  std::string lang;
};

// The text of a piece as it goes into the page.
std::string piece_text(const PageModule& m, const Inputs& in) {
  switch (m.made) {
    case Made::SettingsScript: {
      std::string body = "window.__mdUiSettings=";
      body.append(in.ui_settings_json).append(";").append(CRLF);
      body.append(embedded::page_ui_settings_seed_js()).append(CRLF);
      body.append(embedded::page_shortcut_seed_js()).append(CRLF);
      return wrap_script(body);
    }
    case Made::TranslationTable: {
      std::string body = "window.__i18n=";
      body.append(i18n_current_table_json()).append(";window.__lang=\"").append(in.lang).append("\";").append(CRLF);
      return wrap_script(body);
    }
    case Made::TranslationRuntime:
      return wrap_script(m.stored());
    case Made::EditorGlobals: {
      std::string body = "window.__mdEditorJsUrl='/_editorjs/editor.js';window.__mdEditorJsVersion='";
      body.append(app_version_text()).append("';").append(CRLF);
      return wrap_script(body);
    }
    case Made::EditJs: {
      std::string text = replace_all(m.stored(), "{{VERSION}}", app_version_text());
      return replace_all(text, "{{EDITION}}", i18n_t("edition.pro"));
    }
    case Made::Stored:
      break;
  }
  return std::string(m.stored());
}

bool is_script_piece(const PageModule& m) { return m.place != Place::Style; }

// Hash of a piece: per page for the settings script, once per language for
// the translated pieces, once for the rest.
std::string piece_hash(const PageModule& m, const Inputs& in, std::string_view text) {
  if (m.made == Made::SettingsScript) return script_element_hash(text);
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> cache;
  std::string key(m.name);
  if (m.made == Made::TranslationTable || m.made == Made::EditJs) key += "|" + in.lang;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::string hash = script_element_hash(text);
  std::lock_guard lock(mutex);
  cache.emplace(std::move(key), hash);
  return hash;
}

bool included(const PageModule& m, bool live_reload, bool edit_scripts) {
  switch (m.when) {
    case When::Always: return true;
    case When::EditScripts: return edit_scripts;
    case When::LiveReload: return live_reload;
  }
  return false;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

}  // namespace

std::string_view app_version_text() {
  static const std::string version(trim_blanks(embedded::page_version_text()));
  return version;
}

ComposedPage compose_page_with_hashes(std::string_view html, bool live_reload, bool edit_scripts,
                                      std::string_view ui_settings_json) {
  Inputs in{ui_settings_json, i18n_current_code()};

  enum class Splice { BodyEnd, HeadEnd, Wrap };
  Splice splice = html.find("</body>") != std::string_view::npos   ? Splice::BodyEnd
                  : html.find("</head>") != std::string_view::npos ? Splice::HeadEnd
                                                                   : Splice::Wrap;
  // Which server-event client the splice case takes.
  bool head_client = live_reload && splice == Splice::HeadEnd;
  bool body_client = live_reload && splice == Splice::BodyEnd;

  // The pieces of each place: stored ones as views of the embedded text, made
  // ones in `made`; each place is then joined once at its full size.
  enum { HEAD, STYLE, HEAD_LIVE, BODY_LIVE, TAIL, PLACES };
  std::vector<std::string_view> parts[PLACES];
  std::deque<std::string> made;
  ComposedPage page;
  for (const PageModule& m : PAGE_MODULES) {
    if (!included(m, live_reload, edit_scripts)) continue;
    if (m.place == Place::HeadLiveReload && !head_client) continue;
    if (m.place == Place::BodyLiveReload && !body_client) continue;
    std::string_view text = m.made == Made::Stored ? m.stored() : std::string_view(made.emplace_back(piece_text(m, in)));
    if (is_script_piece(m)) {
      std::string hash = piece_hash(m, in, text);
      if (std::find(page.script_hashes.begin(), page.script_hashes.end(), hash) == page.script_hashes.end()) {
        page.script_hashes.push_back(std::move(hash));
      }
    }
    switch (m.place) {
      case Place::Head: parts[HEAD].push_back(text); break;
      case Place::Style: parts[STYLE].push_back(text); break;
      case Place::HeadLiveReload: parts[HEAD_LIVE].push_back(text); break;
      case Place::BodyLiveReload: parts[BODY_LIVE].push_back(text); break;
      case Place::Tail: parts[TAIL].push_back(text); break;
    }
  }
  auto joined = [&](std::initializer_list<int> places, std::string_view end) {
    std::size_t size = end.size();
    for (int p : places)
      for (std::string_view t : parts[p]) size += t.size();
    std::string out;
    out.reserve(size);
    for (int p : places)
      for (std::string_view t : parts[p]) out.append(t);
    return out.append(end);
  };
  switch (splice) {
    case Splice::BodyEnd: {
      std::string with_tail = replace_all(html, "</body>", joined({BODY_LIVE, TAIL}, "</body>"));
      page.html = replace_all(with_tail, "</head>", joined({HEAD, STYLE}, "</head>"));
      break;
    }
    case Splice::HeadEnd: {
      std::string in_head = joined({HEAD, STYLE, HEAD_LIVE}, "</head>");
      page.html = replace_all(html, "</head>", in_head);
      page.html += joined({TAIL}, "");
      break;
    }
    case Splice::Wrap: {
      std::string in_head = joined({HEAD, STYLE}, "</head><body>");
      std::string tail = joined({TAIL}, "");
      page.html.reserve(html.size() + in_head.size() + tail.size() + 96);
      page.html = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">";
      page.html.append(in_head).append(html).append(tail);
      page.html += "</body></html>";
      break;
    }
  }
  return page;
}

std::string compose_page(std::string_view html, bool live_reload, bool edit_scripts,
                         std::string_view ui_settings_json) {
  return compose_page_with_hashes(html, live_reload, edit_scripts, ui_settings_json).html;
}

// Adds the token to same-origin fetch calls whose address is a string.
// Headers objects get it set; arrays of pairs get it appended as a pair;
// anything else becomes a plain object copy. The token wins over a header
// of the same name in any letter case.
static constexpr std::string_view FETCH_WRAPPER =
    "(function(){var f=window.fetch;if(typeof f!=='function')return;"
    "var N='x-quorel-token';"
    "window.fetch=function(input,init){"
    "if(typeof input!=='string')return f.apply(this,arguments);"
    "var same=true;try{same=new URL(input,location.href).origin===location.origin}catch(e){}"
    "if(!same)return f.apply(this,arguments);"
    "init=init||{};var h=init.headers,t=window.__MD_TOKEN;"
    "if(h&&typeof h.set==='function'){h.set(N,t)}"
    "else if(Array.isArray(h)){var a=[];for(var i=0;i<h.length;i++){var p=h[i];"
    "if(!(p&&p.length&&String(p[0]).toLowerCase()===N))a.push(p)}a.push([N,t]);init.headers=a}"
    "else{var o={};if(h&&typeof h==='object'){var ks=Object.keys(h);for(var j=0;j<ks.length;j++){"
    "if(ks[j].toLowerCase()!==N)o[ks[j]]=h[ks[j]]}}o[N]=t;init.headers=o}"
    "return f.call(this,input,init)}})();";

std::string token_script(std::string_view token) {
  std::string out = "<script>window.__MD_TOKEN='";
  out.append(token).append("';").append(FETCH_WRAPPER).append("</script>");
  return out;
}

std::string script_hash_source(std::string_view script_text) {
  std::string text;
  text.reserve(script_text.size());
  for (std::size_t i = 0; i < script_text.size(); ++i) {
    char c = script_text[i];
    if (c == '\r') {
      text.push_back('\n');
      if (i + 1 < script_text.size() && script_text[i + 1] == '\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  auto digest = sha256_digest(text);
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

std::string script_element_hash(std::string_view element) {
  std::size_t open = element.find("<script>");
  std::size_t close = element.rfind("</script>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 8) {
    return script_hash_source(element);
  }
  return script_hash_source(element.substr(open + 8, close - open - 8));
}

std::string page_content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string out = "script-src 'self'";
  for (const auto& h : script_hashes) out.append(" ").append(h);
  out += "; object-src 'none'; base-uri 'none'";
  return out;
}

std::string with_static_page_policy(const ComposedPage& page) {
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src";
  for (const auto& h : page.script_hashes) meta.append(" ").append(h);
  if (page.script_hashes.empty()) meta += " 'none'";
  meta += "; object-src 'none'; base-uri 'none'\">";
  std::string out = page.html;
  std::size_t at = 0;
  std::size_t head = out.find("<head");
  if (head != std::string::npos && head < out.find("<script") &&
      (head + 5 < out.size() && (out[head + 5] == '>' || out[head + 5] == ' '))) {
    std::size_t close = out.find('>', head);
    if (close != std::string::npos) at = close + 1;
  }
  out.insert(at, meta);
  return out;
}

std::string escape_js_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '<': out += "\\u003c"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // U+2028 and U+2029 end a line in older script parsers.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string escape_json_for_script(std::string_view json) { return replace_all(json, "<", "\\u003c"); }

}  // namespace quorel
