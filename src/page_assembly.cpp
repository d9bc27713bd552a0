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
  std::string_view (*stored_hash)() = nullptr;  // the build's policy hash of a stored script
};

// The page's modules in page order.
const PageModule PAGE_MODULES[] = {
    {"settings script", Place::Head, When::Always, Made::SettingsScript, nullptr},
    {"translation table", Place::Head, When::Always, Made::TranslationTable, nullptr},
    {"translation runtime", Place::Head, When::Always, Made::TranslationRuntime, embedded::page_i18n_runtime_js,
     embedded::page_i18n_runtime_js_hash},
    {"theme.js", Place::Head, When::Always, Made::Stored, embedded::page_theme_js, embedded::page_theme_js_hash},
    {"color-scheme.js", Place::Head, When::Always, Made::Stored, embedded::page_color_scheme_js, embedded::page_color_scheme_js_hash},
    {"corner-style.js", Place::Head, When::Always, Made::Stored, embedded::page_corner_style_js, embedded::page_corner_style_js_hash},
    {"toc-room.js", Place::Head, When::Always, Made::Stored, embedded::page_toc_room_js, embedded::page_toc_room_js_hash},
    {"editor script globals", Place::Head, When::Always, Made::EditorGlobals, nullptr},
    {"global.css", Place::Style, When::Always, Made::Stored, embedded::page_global_css},
    {"live-reload-head.js", Place::HeadLiveReload, When::LiveReload, Made::Stored, embedded::page_live_reload_head_js, embedded::page_live_reload_head_js_hash},
    {"live-reload.js", Place::BodyLiveReload, When::LiveReload, Made::Stored, embedded::page_live_reload_js, embedded::page_live_reload_js_hash},
    {"edit.js", Place::Tail, When::Always, Made::EditJs, embedded::page_edit_js},
    {"titlebar.js", Place::Tail, When::Always, Made::Stored, embedded::page_titlebar_js, embedded::page_titlebar_js_hash},
    {"settings-panel.js", Place::Tail, When::Always, Made::Stored, embedded::page_settings_panel_js, embedded::page_settings_panel_js_hash},
    {"css-studio.js", Place::Tail, When::Always, Made::Stored, embedded::page_css_studio_js, embedded::page_css_studio_js_hash},
    {"findbar.js", Place::Tail, When::Always, Made::Stored, embedded::page_findbar_js, embedded::page_findbar_js_hash},
    {"wordcount.js", Place::Tail, When::Always, Made::Stored, embedded::page_wordcount_js, embedded::page_wordcount_js_hash},
    {"anchor.js", Place::Tail, When::Always, Made::Stored, embedded::page_anchor_js, embedded::page_anchor_js_hash},
    {"toc.js", Place::Tail, When::Always, Made::Stored, embedded::page_toc_js, embedded::page_toc_js_hash},
    {"heading-fold.js", Place::Tail, When::Always, Made::Stored, embedded::page_heading_fold_js, embedded::page_heading_fold_js_hash},
    {"position.js", Place::Tail, When::Always, Made::Stored, embedded::page_position_js, embedded::page_position_js_hash},
    {"scrollbar.js", Place::Tail, When::Always, Made::Stored, embedded::page_scrollbar_js, embedded::page_scrollbar_js_hash},
    {"page-kit.js", Place::Tail, When::Always, Made::Stored, embedded::page_page_kit_js, embedded::page_page_kit_js_hash},
    {"mermaid.js", Place::Tail, When::Always, Made::Stored, embedded::page_mermaid_js, embedded::page_mermaid_js_hash},
    {"katex-loader.js", Place::Tail, When::Always, Made::Stored, embedded::page_katex_loader_js, embedded::page_katex_loader_js_hash},
    {"highlight.js", Place::Tail, When::Always, Made::Stored, embedded::page_highlight_js, embedded::page_highlight_js_hash},
    {"zoom.js", Place::Tail, When::Always, Made::Stored, embedded::page_zoom_js, embedded::page_zoom_js_hash},
    {"snippet-plugins.js", Place::Tail, When::Always, Made::Stored, embedded::page_snippet_plugins_js, embedded::page_snippet_plugins_js_hash},
    {"edit-mode.js", Place::Tail, When::EditScripts, Made::Stored, embedded::page_edit_mode_js, embedded::page_edit_mode_js_hash},
    {"live-edit", Place::Tail, When::EditScripts, Made::Stored, embedded::page_live_edit_script, embedded::page_live_edit_script_hash},
    {"table-view.js", Place::Tail, When::Always, Made::Stored, embedded::page_table_view_js, embedded::page_table_view_js_hash},
    {"media-view.js", Place::Tail, When::Always, Made::Stored, embedded::page_media_view_js, embedded::page_media_view_js_hash},
    {"mindmap.js", Place::Tail, When::Always, Made::Stored, embedded::page_mindmap_js, embedded::page_mindmap_js_hash},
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

// Texts made once per key and kept for the program's life (entries never move).
class TextCache {
 public:
  template <typename Make>
  const std::string& get(std::string_view key, Make make) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = texts_.find(key); it != texts_.end()) return it->second;
    }
    std::string text = make();
    std::lock_guard lock(mutex_);
    return texts_.emplace(std::string(key), std::move(text)).first->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> texts_;
};

// edit.js with the version and the edition filled in, once per language.
std::string_view edit_js_text(const PageModule& m, const Inputs& in) {
  static TextCache cache;
  return cache.get(in.lang, [&] {
    std::string text = replace_all(m.stored(), "{{VERSION}}", app_version_text());
    return replace_all(text, "{{EDITION}}", i18n_t("edition.pro"));
  });
}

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
    case Made::EditJs:  // a view of its cache, see compose_page_with_hashes
    case Made::Stored:
      break;
  }
  return std::string(m.stored());
}

bool is_script_piece(const PageModule& m) { return m.place != Place::Style; }

// Hash of a piece: made by the build for stored and wrapped scripts, per page for the
// settings script, once per language for the translated pieces, once for the
// rest.
std::string piece_hash(const PageModule& m, const Inputs& in, std::string_view text) {
  if (m.stored_hash) return std::string(m.stored_hash());
  if (m.made == Made::SettingsScript) return script_element_hash(text);
  static TextCache cache;
  std::string key(m.name);
  if (m.made == Made::TranslationTable || m.made == Made::EditJs) key += "|" + in.lang;
  return cache.get(key, [&] { return script_element_hash(text); });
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
                                      std::string_view ui_settings_json, const PageExtras& extras) {
  Inputs in{ui_settings_json, i18n_current_code()};

  const std::size_t head_end = html.find("</head>");
  const std::size_t body_end = html.rfind("</body>");
  enum class Splice { BodyEnd, HeadEnd, Wrap };
  Splice splice = body_end != std::string_view::npos   ? Splice::BodyEnd
                  : head_end != std::string_view::npos ? Splice::HeadEnd
                                                       : Splice::Wrap;
  // Which server-event client the splice case takes.
  bool head_client = live_reload && splice == Splice::HeadEnd;
  bool body_client = live_reload && splice == Splice::BodyEnd;

  // The pieces of each place: stored ones as views of the embedded text, made
  // ones in `made`.
  enum { HEAD, STYLE, HEAD_LIVE, BODY_LIVE, TAIL, PLACES };
  std::vector<std::string_view> parts[PLACES];
  std::deque<std::string> made;
  ComposedPage page;
  auto add_hash = [&](std::string hash) {
    if (std::find(page.script_hashes.begin(), page.script_hashes.end(), hash) == page.script_hashes.end()) {
      page.script_hashes.push_back(std::move(hash));
    }
  };
  for (const PageModule& m : PAGE_MODULES) {
    if (!included(m, live_reload, edit_scripts)) continue;
    if (m.place == Place::HeadLiveReload && !head_client) continue;
    if (m.place == Place::BodyLiveReload && !body_client) continue;
    std::string_view text = m.made == Made::Stored   ? m.stored()
                            : m.made == Made::EditJs ? edit_js_text(m, in)
                                                     : std::string_view(made.emplace_back(piece_text(m, in)));
    if (is_script_piece(m)) add_hash(piece_hash(m, in, text));
    switch (m.place) {
      case Place::Head: parts[HEAD].push_back(text); break;
      case Place::Style: parts[STYLE].push_back(text); break;
      case Place::HeadLiveReload: parts[HEAD_LIVE].push_back(text); break;
      case Place::BodyLiveReload: parts[BODY_LIVE].push_back(text); break;
      case Place::Tail: parts[TAIL].push_back(text); break;
    }
  }

  // The page as a list of views, then one string of their total size.
  std::vector<std::string_view> out;
  auto place = [&](std::initializer_list<int> places) {
    for (int p : places) out.insert(out.end(), parts[p].begin(), parts[p].end());
  };
  bool head_placed = false, body_placed = false;
  auto head_extras = [&] {
    out.push_back(extras.head);
    head_placed = true;
  };
  auto body_extras = [&] {
    out.push_back(extras.body);
    body_placed = true;
  };
  switch (splice) {
    case Splice::BodyEnd:
      if (head_end != std::string_view::npos && head_end < body_end) {
        out.push_back(html.substr(0, head_end));
        place({HEAD, STYLE});
        head_extras();
        out.push_back(html.substr(head_end, body_end - head_end));
      } else {
        out.push_back(html.substr(0, body_end));
      }
      place({BODY_LIVE, TAIL});
      body_extras();
      out.push_back(html.substr(body_end));
      break;
    case Splice::HeadEnd:
      out.push_back(html.substr(0, head_end));
      place({HEAD, STYLE, HEAD_LIVE});
      head_extras();
      out.push_back(html.substr(head_end));
      place({TAIL});
      break;
    case Splice::Wrap:
      out.push_back("<!DOCTYPE html><html><head><meta charset=\"UTF-8\">");
      place({HEAD, STYLE});
      head_extras();
      out.push_back("</head><body>");
      out.push_back(html);
      place({TAIL});
      body_extras();
      out.push_back("</body></html>");
      break;
  }
  std::size_t size = 0;
  for (std::string_view t : out) size += t.size();
  page.html.reserve(size);
  for (std::string_view t : out) page.html.append(t);
  if (head_placed)
    for (const std::string& h : extras.head_hashes) add_hash(h);
  if (body_placed)
    for (const std::string& h : extras.body_hashes) add_hash(h);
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
  // Hashed in pieces between line ends; CR LF and a lone CR count as LF.
  Sha256 sha;
  std::size_t from = 0;
  for (std::size_t cr = script_text.find('\r'); cr != std::string_view::npos; cr = script_text.find('\r', from)) {
    sha.update(script_text.substr(from, cr - from));
    sha.update("\n");
    from = cr + 1;
    if (from < script_text.size() && script_text[from] == '\n') ++from;
  }
  sha.update(script_text.substr(from));
  auto digest = sha.digest();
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
