#include "export_html.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "config.h"
#include "file_replace.h"
#include "i18n.h"
#include "image_files.h"
#include "page_assembly.h"
#include "page_embed.h"
#include "page_libraries.h"
#include "platform/file_dialogs.h"
#include "renderer.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

constexpr std::string_view CRLF = "\r\n";

// Image types that are inlined, by lower-case extension.
constexpr std::string_view EXPORT_STATIC_FLAG_JS = "<script>window.__mdExportStatic=true;</script>";

// Keeps the highlight sheet of the current theme enabled, now and after each toggle.
constexpr std::string_view HLJS_THEME_SYNC_SCRIPT =
    "\r\n<script>\r\n"
    "(function(){var light=document.getElementById('__md_hl_light'),dark=document.getElementById('__md_hl_dark');"
    "function apply(){var d=typeof window.__isThemeDark==='function'&&!!window.__isThemeDark();"
    "if(light)light.disabled=d;if(dark)dark.disabled=!d}"
    "apply();var prev=window.__toggleTheme;"
    "if(typeof prev==='function'){window.__toggleTheme=function(){var r=prev.apply(this,arguments);apply();return r}}"
    "})();\r\n"
    "</script>\r\n";

constexpr std::string_view FOOTER_STYLE =
    "margin-top:56px;padding-top:14px;border-top:1px solid rgba(128,128,128,.25);text-align:center;font-size:12px;"
    "color:#9ca3af;";

const RE2& image_source_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // byte-wise: any UTF-8 passes through
    return RE2(R"((<img\b[^>]*?\bsrc=")([^"]*)("))", options);
  }();
  return pattern;
}

// Standard Base64 with padding, in pieces small enough for the encoder's int sizes.
std::string base64(std::string_view bytes) {
  constexpr std::size_t CHUNK = 3 * 16384;
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  unsigned char buf[4 * CHUNK / 3 + 1];
  for (std::size_t off = 0; off < bytes.size(); off += CHUNK) {
    std::size_t n = std::min(CHUNK, bytes.size() - off);
    int written = EVP_EncodeBlock(buf, reinterpret_cast<const unsigned char*>(bytes.data() + off), static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(std::max(written, 0)));
  }
  return out;
}

// The MIME type for the extension of the path's last component; none for
// names without one (".png", "a") and for types that are not inlined.
std::optional<std::string_view> inlined_mime(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext = to_lower_ascii(name.substr(dot + 1));
  if (const char* type = image_type_for_extension(ext, true)) return std::string_view(type);
  return std::nullopt;
}

// The data URL for one image source, or none to keep it as written.
std::optional<std::string> data_url_for(std::string_view src, const fs::path& base) {
  for (std::string_view web : {"http://", "https://", "//", "data:"}) {
    if (src.starts_with(web)) return std::nullopt;
  }
  auto decoded = percent_decode_path_checked(src.substr(0, src.find('#')));
  if (!decoded || decoded->empty()) return std::nullopt;
  if (!inlined_mime(*decoded)) return std::nullopt;
  // Embedded only when the file every link leads to is itself an image.
  LocalImage image;
  if (read_local_image(base / fs::path(*decoded), true, image) != ImageRead::Ok) return std::nullopt;
  std::string url = "data:";
  url.append(image.type).append(";base64,").append(base64(image.bytes));
  return url;
}

std::string wrap_script(std::string_view body) {
  std::string out;
  out.append(CRLF).append("<script>").append(CRLF).append(body).append("</script>").append(CRLF);
  return out;
}

// The UI settings the page is exported with.
nlohmann::ordered_json baked_ui_settings(const std::optional<ExportPrefs>& prefs, const AppConfig& config) {
  nlohmann::ordered_json ui;
  try {
    ui = ui_settings_to_json(config.ui);
  } catch (const std::exception&) {
    ui = nlohmann::ordered_json::object();
  }
  if (!ui.is_object()) ui = nlohmann::ordered_json::object();
  std::string theme = prefs && prefs->theme ? *prefs->theme : config.theme;
  if (!theme.empty()) ui["theme"] = theme;
  if (prefs) {
    if (prefs->color_scheme) ui["color_scheme"] = *prefs->color_scheme;
    if (prefs->corner_style) ui["corner_style"] = *prefs->corner_style;
  }
  return ui;
}

// The fall-back globals of theme, colour scheme and corner style. Values are
// written as single-quoted script strings that cannot end the string or the
// script element.
std::string export_globals_script(const nlohmann::ordered_json& ui) {
  std::string body;
  const std::pair<const char*, const char*> globals[] = {
      {"theme", "__mdExportTheme"}, {"color_scheme", "__mdExportColorScheme"}, {"corner_style", "__mdExportCornerStyle"}};
  for (const auto& [field, global] : globals) {
    auto it = ui.find(field);
    if (it == ui.end() || !it->is_string()) continue;
    const auto& value = it->get_ref<const std::string&>();
    if (value.empty()) continue;
    body.append("window.").append(global).append("='").append(escape_js_single_quoted(value)).append("';");
  }
  body.append(CRLF);
  return wrap_script(body);
}

std::string head_pieces(const nlohmann::ordered_json& ui) {
  std::string json = escape_json_for_script(ui.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  std::string head(EXPORT_STATIC_FLAG_JS);

  std::string settings = "window.__mdUiSettings=";
  settings.append(json).append(";").append(CRLF);
  settings.append(embedded::page_export_ui_settings_force_js()).append(CRLF);
  head += wrap_script(settings);

  head += export_globals_script(ui);

  std::string table = "window.__i18n=";
  table.append(i18n_current_table_json()).append(";window.__lang=\"").append(i18n_current_code()).append("\";");
  table.append(CRLF);
  head += wrap_script(table);
  head += wrap_script(embedded::page_i18n_runtime_js());
  head.append(embedded::page_theme_js()).append(embedded::page_color_scheme_js()).append(embedded::page_corner_style_js());
  head.append(embedded::page_toc_room_js());
  return head;
}

std::string static_script(std::string_view path) {
  std::string out = "<script src=\"";
  out.append(EXPORT_STATIC_BASE).append(path).append("\"></script>");
  return out;
}

std::string static_sheet(std::string_view path, std::string_view id = {}) {
  std::string out = "<link rel=\"stylesheet\" href=\"";
  out.append(EXPORT_STATIC_BASE).append(path).append("\"");
  if (!id.empty()) out.append(" id=\"").append(id).append("\"");
  out.append(">");
  return out;
}

// A cached library as an element of its own: its text with every "</script" and
// "<!--" broken up, so that the page's parser never leaves the element early.
std::string inline_script(std::string_view code) {
  std::string text = replace_all(replace_all(code, "</script", "<\\/script"), "<!--", "<\\!--");
  text = replace_all(text, "</SCRIPT", "<\\/SCRIPT");
  std::string out = "<script>";
  out.append(text).append("</script>");
  return out;
}

std::string inline_sheet(std::string_view css, std::string_view id = {}) {
  std::string out = "<style";
  if (!id.empty()) out.append(" id=\"").append(id).append("\"");
  out.append(">").append(replace_all(css, "</style", "<\\/style")).append("</style>");
  return out;
}

// The cached KaTeX sheet with its fonts inside it; a font not in the cache stays a
// reference that the page cannot load (the formulas then use the page's fonts).
std::string katex_sheet_with_fonts(std::string css) {
  constexpr std::string_view PREFIX = "url(/_static/katex/fonts/";
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = css.find(PREFIX); hit != std::string::npos; hit = css.find(PREFIX, at)) {
    std::size_t name_at = hit + PREFIX.size();
    std::size_t close = css.find(')', name_at);
    if (close == std::string::npos) break;
    std::string name = css.substr(name_at, close - name_at);
    out.append(css, at, hit - at);
    std::optional<std::string> font;
    if (name.find('/') == std::string::npos && name.find("..") == std::string::npos)
      font = read_cache_file(katex_cache_dir() / "fonts" / name);
    if (font) out.append("url(data:font/woff2;base64,").append(base64(*font)).append(")");
    else out.append(css, hit, close + 1 - hit);
    at = close + 1;
  }
  out.append(css, at, std::string::npos);
  return out;
}

// Tells the reader, once the page has loaded, that a library the document needs is
// neither in the file nor reachable.
std::string missing_library_notice(std::string_view global, std::string_view name) {
  std::string code = "(function(){function check(){if(window['";
  code.append(global).append("'])return;var n=document.createElement('div');n.id='__md_missing_").append(global);
  code.append("';n.setAttribute('data-md-find-skip','');n.setAttribute('role','status');");
  code.append("var k=document.querySelectorAll('[id^=\"__md_missing_\"]').length;");
  code.append("n.style.cssText='position:fixed;left:0;right:0;bottom:'+(k*30)+'px;z-index:999990;padding:6px 12px;");
  code.append("background:#fff3cd;color:#664d03;font:13px sans-serif;text-align:center';");
  code.append("n.textContent=typeof window.__t==='function'?window.__t('page.libraryMissing',{name:'").append(name);
  code.append("'}):'").append(name).append("';document.body.appendChild(n)}");
  code.append("if(document.readyState==='complete')setTimeout(check,0);else window.addEventListener('load',check)})();");
  return wrap_script(code);
}

std::string tail_pieces(std::string_view html) {
  bool mermaid = html.find("language-mermaid") != std::string_view::npos;
  bool math = html.find("<x-equation") != std::string_view::npos;
  bool highlight_links = html.find("class=\"language-") != std::string_view::npos;
  bool code = html.find("<pre") != std::string_view::npos && html.find("<code") != std::string_view::npos;

  std::string edit = replace_all(embedded::page_edit_js(), "{{VERSION}}", app_version_text());
  std::string tail = replace_all(edit, "{{EDITION}}", i18n_t("edition.pro"));
  // the viewers of mermaid.js and media-view.js are built by the page kit
  tail.append(embedded::page_page_kit_js());
  tail.append(embedded::page_findbar_js()).append(embedded::page_anchor_js()).append(embedded::page_toc_js());
  tail.append(embedded::page_heading_fold_js()).append(embedded::page_position_js()).append(embedded::page_scrollbar_js());
  // The libraries the document uses come from the local cache into the file, so that it
  // works offline; without a cached copy the page points at the static mirror and says
  // so when the library does not arrive.
  if (mermaid) {
    tail.append(CRLF);
    if (auto js = read_cache_file(mermaid_cache_file())) {
      tail.append(inline_script(*js));
    } else {
      tail.append(static_script("/static/mermaid.min.js")).append(missing_library_notice("mermaid", "Mermaid"));
    }
    tail.append(CRLF).append(embedded::page_mermaid_js());
  }
  if (math) {
    tail.append(CRLF);
    auto css = read_cache_file(katex_cache_dir() / "katex.min.css");
    auto js = read_cache_file(katex_cache_dir() / "katex.min.js");
    if (css && js) {
      tail.append(inline_sheet(katex_sheet_with_fonts(std::move(*css)))).append(CRLF).append(inline_script(*js));
    } else {
      tail.append(static_sheet("/static/katex/katex.min.css")).append(CRLF);
      tail.append(static_script("/static/katex/katex.min.js")).append(missing_library_notice("katex", "KaTeX"));
    }
    tail.append(CRLF).append(embedded::page_katex_loader_js());
  }
  if (highlight_links) {
    tail.append(CRLF);
    const auto dir = highlight_cache_dir();
    auto light = read_cache_file(dir / "github.min.css");
    auto dark = read_cache_file(dir / "github-dark.min.css");
    auto js = read_cache_file(dir / "highlight.min.js");
    if (light && dark && js) {
      tail.append(inline_sheet(*light, "__md_hl_light")).append(CRLF).append(inline_sheet(*dark, "__md_hl_dark"));
      tail.append(HLJS_THEME_SYNC_SCRIPT).append(inline_script(*js)).append(CRLF);
    } else {
      tail.append(static_sheet("/static/github.min.css", "__md_hl_light")).append(CRLF);
      tail.append(static_sheet("/static/github-dark.min.css", "__md_hl_dark")).append(CRLF);
      tail.append(HLJS_THEME_SYNC_SCRIPT).append(static_script("/static/highlight.min.js"));
      tail.append(missing_library_notice("hljs", "highlight.js")).append(CRLF);
    }
  }
  if (code) tail.append(embedded::page_highlight_js());
  tail.append(embedded::page_zoom_js()).append(embedded::page_table_view_js()).append(embedded::page_media_view_js());
  return tail;
}

std::string footer() {
  std::string link = "<a href=\"";
  link.append(EXPORT_SITE_LINK).append("\" style=\"color:inherit;\">quorel</a>");
  std::string out(CRLF);
  out.append("<footer style=\"").append(FOOTER_STYLE).append("\">");
  out.append(i18n_t_args("exportHtml.madeWith", {{"link", link}})).append("</footer>").append(CRLF);
  return out;
}

// A meta element that lets the page run only its own inline scripts (the ones
// in `pieces`) and the libraries of the static mirror; scripts and event
// handlers that the document itself carries stay inert, as on the preview page.
std::string script_policy_meta(std::string_view pieces) {
  std::string sources;
  constexpr std::string_view OPEN = "<script>", CLOSE = "</script>";
  for (std::size_t at = pieces.find(OPEN); at != std::string_view::npos; at = pieces.find(OPEN, at)) {
    std::size_t body = at + OPEN.size();
    std::size_t end = pieces.find(CLOSE, body);
    if (end == std::string_view::npos) break;
    std::string hash = script_hash_source(pieces.substr(body, end - body));
    if (sources.find(hash) == std::string::npos) sources.append(" ").append(hash);
    at = end + CLOSE.size();
  }
  std::string out = "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src";
  out.append(sources).append(" ").append(EXPORT_STATIC_BASE).append("/static/");
  out.append("; object-src 'none'; base-uri 'none'\">");
  return out;
}

// Writes the bytes over the file; the system's error text on failure.
std::string write_replacing(const fs::path& target, const std::string& bytes) {
  Status st = replace_file(target, bytes);
  return st ? std::string() : st.error();
}

}  // namespace

std::string inline_local_images(std::string_view html, const fs::path& base) {
  const RE2& pattern = image_source_pattern();
  std::string out;
  out.reserve(html.size());
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece groups[4];
  std::size_t pos = 0;
  while (pos <= html.size() && pattern.Match(input, pos, html.size(), RE2::UNANCHORED, groups, 4)) {
    std::size_t start = static_cast<std::size_t>(groups[0].data() - html.data());
    std::size_t end = start + groups[0].size();
    out.append(html.substr(pos, start - pos));
    std::string_view src(groups[2].data(), groups[2].size());
    if (auto url = data_url_for(src, base)) {
      out.append(groups[1].data(), groups[1].size()).append(*url).append(groups[3].data(), groups[3].size());
    } else {
      out.append(html.substr(start, end - start));
    }
    pos = end;
  }
  if (pos < html.size()) out.append(html.substr(pos));
  return out;
}

std::string build_export_html(std::string_view html, const fs::path& document, const std::optional<ExportPrefs>& prefs,
                              const AppConfig& config) {
  fs::path base = document.parent_path();
  if (base.empty()) base = ".";
  std::string page_html = inline_local_images(html, base);

  nlohmann::ordered_json ui = baked_ui_settings(prefs, config);
  std::string head = head_pieces(ui);
  std::string tail = tail_pieces(page_html);
  head.insert(0, script_policy_meta(head + tail));
  std::string head_style = head + std::string(embedded::page_global_css());
  std::string end = footer() + tail;

  if (page_html.find("</body>") != std::string::npos) {
    std::string with_tail = *insert_before_marker(page_html, "</body>", end, true);
    if (auto with_head = insert_before_marker(with_tail, "</head>", head_style, false)) return std::move(*with_head);
    return with_tail;
  }
  if (auto with_head = insert_before_marker(page_html, "</head>", head_style, false)) return std::move(*with_head) + end;
  std::string out = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">";
  out.append(head_style).append("</head><body>").append(page_html).append(end).append("</body></html>");
  return out;
}

std::string build_export_html(std::string_view html, const fs::path& document, const std::optional<ExportPrefs>& prefs) {
  return build_export_html(html, document, prefs, config_load());
}

HtmlExportOutcome export_html_task(const std::string& html, const fs::path& document,
                                   const std::optional<ExportPrefs>& prefs) {
  HtmlExportOutcome outcome;
  std::string page = build_export_html(html, document, prefs);
  auto target = platform::save_file_dialog(document, "HTML Files (*.html)", "*.html", "html");
  if (!target) return outcome;
  std::string error = write_replacing(*target, page);
  if (!error.empty()) {
    outcome.kind = HtmlExportOutcome::Kind::Failed;
    outcome.error = "写入文件失败: " + error;
    return outcome;
  }
  outcome.kind = HtmlExportOutcome::Kind::Saved;
  outcome.path = *target;
  return outcome;
}

}  // namespace quorel
