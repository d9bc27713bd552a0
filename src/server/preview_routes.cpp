#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "config.h"
#include "explorer.h"
#include "i18n.h"
#include "image_files.h"
#include "page_assembly.h"
#include "platform/env.h"
#include "platform/process.h"
#include "renderer.h"
#include "server/guard.h"
#include "server/page_routes.h"
#include "server/server_state.h"
#include "server/settings_routes.h"
#include "text_util.h"
#include "update_check.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

constexpr const char* HTML_TYPE = "text/html; charset=utf-8";

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

std::string display_title(const fs::path& md_file) { return path_text(md_file) + " - quorel"; }


// A font family for a double-quoted CSS string inside a style element.
std::string escape_font_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\3c "; break;
      case '\r': out += "\\d "; break;
      case '\n': out += "\\a "; break;
      case '\f': out += "\\c "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string js_string(std::string_view text) { return "'" + escape_js_single_quoted(text) + "'"; }

std::string ui_settings_text(const AppConfig& cfg) {
  nlohmann::ordered_json ui;
  try {
    ui = ui_settings_to_json(cfg.ui);
  } catch (const std::exception&) {
    ui = nlohmann::ordered_json::object();
  }
  if (!ui.is_object()) ui = nlohmann::ordered_json::object();
  if (!cfg.theme.empty()) ui["theme"] = cfg.theme;
  return escape_json_for_script(ui.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Lower-cased text after the last "." of the last component, or empty.
std::string extension_of(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return to_lower_ascii(name.substr(dot + 1));
}

// `inner` is `base` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& base) {
  auto b = base.begin(), i = inner.begin();
  for (; b != base.end(); ++b, ++i) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
    if (i == inner.end() || *i != *b) return false;
  }
  return true;
}

Reply not_found() { return nosniff(empty_reply(404)); }

}  // namespace

Reply index_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  std::string set_cookie;
  if (auto refusal = check_page_key(ctx, state->token, set_cookie)) return *refusal;
  // Taken before the text: an event sent after it is replayed to this page.
  std::uint64_t event_seq = state->events.sent_count();
  std::string html = neutralize_meta_refresh(rewrite_image_sources(state->html.get()));

  bool edit_scripts = true;
  for (const auto& [key, value] : ctx.query_pairs()) {
    if (key == "edit-preview") edit_scripts = false;
  }

  AppConfig cfg = config_load();
  // a language chosen in another window since the last page takes effect here
  i18n_set_language(i18n_choose_language(cfg.language));

  bool is_default = is_md_default_handler();
  auto exe_path = platform::current_executable();
  std::string exe = exe_path ? path_text(*exe_path) : "unknown";
  fs::path md_file = state->current_md_file();
  std::string title = display_title(md_file);
  std::string doc = path_text(md_file);
  bool maximized = state->window_maximized.load();

  std::string update_version, update_url, setup_url, update_sha;
  if (!is_packaged_app() && is_newer_version(APP_VERSION, cfg.update_available_version)) {
    update_version = cfg.update_available_version;
    update_url = cfg.update_url;
    setup_url = !cfg.update_setup_url.empty()
                    ? cfg.update_setup_url
                    : installer_download_url(cfg.update_available_version);
    update_sha = cfg.update_setup_sha256;
  }

  PageExtras extras;
  {
    std::string globals = "window.__mdTitle=" + js_string(title) + ";window.__mdMaximized=" +
                          (maximized ? "true" : "false") + ";window.__mdIsMac=false;window.__mdDocPath=" +
                          js_string(doc) + ";window.__mdLiveCapable=true;window.__mdEventSeq=" +
                          std::to_string(event_seq) + ";" +
                          "try{history.scrollRestoration='manual'}catch(e){};";
    std::string token = token_script(state->token);
    extras.head_hashes.push_back(script_hash_source(globals));
    extras.head_hashes.push_back(script_element_hash(token));
    extras.head = "<script>" + globals + "</script>" + token + "<style id=\"__md_custom_css\">" +
                  replace_all(read_custom_css(), "</", "<\\/") + "</style>";
    std::string fonts;
    if (!cfg.md_font.empty()) fonts += "--md-font:\"" + escape_font_name(cfg.md_font) + "\",sans-serif;";
    if (!cfg.md_code_font.empty()) fonts += "--md-code-font:\"" + escape_font_name(cfg.md_code_font) + "\",monospace;";
    if (!fonts.empty()) extras.head += "<style>:root{" + fonts + "}</style>";
  }

  std::string body_globals;
  auto assign = [&](std::string_view name, const std::string& value) {
    body_globals.append("window.").append(name).append("=").append(value).append(";");
  };
  assign("__mdIsDefaultHandler", is_default ? "true" : "false");
  assign("__mdUsageCount", std::to_string(cfg.usage_count));
  assign("__mdExePath", js_string(exe));
  assign("__mdDeviceId", js_string(cfg.device_id));
  assign("__mdHwDeviceId", js_string(cfg.hw_device_id));
  assign("__mdUpdateVersion", js_string(update_version));
  assign("__mdUpdateUrl", js_string(update_url));
  assign("__mdSetupUrl", js_string(setup_url));
  assign("__mdUpdateSha256", js_string(update_sha));
  assign("__mdInstallerRunsHere", installer_runs_here(setup_url) ? "true" : "false");
  assign("__mdUpdatePage", js_string(update_download_page(update_url)));
  assign("__mdIsWindows", "true");
  assign("__mdIsIntl", "false");
  extras.body_hashes.push_back(script_hash_source(body_globals));
  extras.body = "<script>" + body_globals + "</script>";

  ComposedPage composed = compose_page_with_hashes(html, true, edit_scripts, ui_settings_text(cfg), extras);
  std::string page = std::move(composed.html);
  std::vector<std::string> hashes = std::move(composed.script_hashes);

  Reply reply = nosniff(content_reply(HTML_TYPE, std::move(page)));
  std::string policy = page_content_security_policy(hashes);
  if (!edit_scripts) {
    // The dual-pane editor's preview frame: framed by this page alone.
    policy += "; frame-ancestors 'self'";
    reply.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
  }
  reply.headers.emplace_back("Content-Security-Policy", policy);
  add_token_page_headers(reply, set_cookie);
  return reply;
}

Reply title_handler(const std::shared_ptr<ServerState>& state) {
  return nosniff(json_reply({{"title", display_title(state->current_md_file())},
                             {"maximized", state->window_maximized.load()}}));
}

Reply preview_html_handler(const std::shared_ptr<ServerState>& state) {
  return nosniff(json_reply({{"html", neutralize_meta_refresh(rewrite_image_sources(state->html.get()))}}));
}

Reply document_file_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  const std::string& path = ctx.param("path");
  if (path.empty() || !path_text_is_safe(path)) return not_found();
  if (!image_type_for_extension(extension_of(path), false)) return not_found();

  std::error_code ec;
  fs::path base = fs::canonical(state->current_md_file().parent_path(), ec);
  if (ec) return not_found();
  // The file every link leads to must lie in the folder and be an image itself.
  LocalImage image;
  if (auto refusal = read_image_or_refusal(base / fs::path(path), false, image)) return std::move(*refusal);
  if (!lies_within(image.target, base)) return not_found();

  Reply reply = nosniff(content_reply(image.type, std::move(image.bytes)));
  if (image.type == "image/svg+xml") reply.headers.emplace_back("Content-Security-Policy", "sandbox");
  return reply;
}

void register_preview_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/", [state](RequestContext& ctx) { return index_handler(state, ctx); });
  router.get("/_title", [state](RequestContext&) { return title_handler(state); });
  router.get("/_preview/html", [state](RequestContext&) { return preview_html_handler(state); });
  router.get("/*path", [state](RequestContext& ctx) { return document_file_handler(state, ctx); });
}

}  // namespace quorel
