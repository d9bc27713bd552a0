#include <fstream>
#include <iterator>
#include <system_error>

#include "config.h"
#include "debug_log.h"
#include "page_embed.h"
#include "server/page_routes.h"

namespace quorel {

namespace {

constexpr const char* JS_TYPE = "application/javascript; charset=utf-8";
constexpr const char* CSS_TYPE = "text/css; charset=utf-8";

Reply asset(const char* type, std::string_view body) { return nosniff(content_reply(type, std::string(body))); }

std::string read_whole_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return bytes;
}

void register_shared(Router& router) {
  router.get("/_static/logo.png", [](RequestContext&) { return logo_png_handler(); });
  router.get("/_app_icon", [](RequestContext&) { return app_icon_handler(); });
  router.get("/_i18n.js", [](RequestContext&) { return i18n_js_handler(); });
}

}  // namespace

Reply nosniff(Reply reply) {
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return reply;
}

void add_token_page_headers(Reply& reply, const std::string& set_cookie) {
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Referrer-Policy", "same-origin");
  if (!set_cookie.empty()) reply.headers.emplace_back("Set-Cookie", set_cookie);
}

Reply logo_png_handler() { return asset("image/png", embedded::page_logo_png()); }

Reply app_icon_handler() {
  std::string custom = read_whole_regular_file(config_sibling_path("app_icon.png"));
  Reply reply = custom.empty() ? asset("image/x-icon", embedded::page_app_icon_ico())
                               : nosniff(content_reply("image/png", std::move(custom)));
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

Reply i18n_js_handler() { return asset(JS_TYPE, embedded::page_i18n_runtime_js()); }

Reply editor_js_handler() {
  std::string_view script = embedded::page_editor_js();
  debug_log_write("[EditorJS] serve embedded editor.js (" + std::to_string(script.size()) + " bytes)");
  Reply reply = asset(JS_TYPE, script);
  reply.headers.emplace_back("Cache-Control", "public, max-age=0");
  return reply;
}

Reply app_css_handler() { return asset(CSS_TYPE, embedded::page_welcome_app_css()); }
Reply welcome_js_handler() { return asset(JS_TYPE, embedded::page_welcome_js()); }
Reply style_css_handler() { return asset(CSS_TYPE, embedded::page_welcome_style_css()); }

void register_viewer_asset_routes(Router& router) {
  register_shared(router);
  router.get("/_editorjs/editor.js", [](RequestContext&) { return editor_js_handler(); });
}

void register_welcome_asset_routes(Router& router) {
  register_shared(router);
  router.get("/app.css", [](RequestContext&) { return app_css_handler(); });
  router.get("/welcome.js", [](RequestContext&) { return welcome_js_handler(); });
  router.get("/_static/style.css", [](RequestContext&) { return style_css_handler(); });
}

}  // namespace quorel
