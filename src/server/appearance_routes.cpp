#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "explorer.h"
#include "file_replace.h"
#include "fonts.h"
#include "i18n.h"
#include "page_embed.h"
#include "renderer.h"
#include "server/request_decode.h"
#include "server/server_state.h"
#include "server/settings_routes.h"
#include "text_util.h"

namespace quorel {

namespace {

constexpr std::size_t CUSTOM_CSS_MAX_BYTES = 262144;

struct LinebreakRequest {
  bool hard_soft_breaks = false;
  template <class F>
  void fields(F& f) {
    f("hard_soft_breaks", hard_soft_breaks);
  }
};

struct FontConfigRequest {
  std::optional<std::string> md_font;
  std::optional<std::string> md_code_font;
  template <class F>
  void fields(F& f) {
    f("md_font", md_font);
    f("md_code_font", md_code_font);
  }
};

void create_parent(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
}

Reply save_config_failed(const std::string& msg) {
  return error_reply(500, i18n_t_args("serverMsg.saveConfigFailed", {{"msg", msg}}));
}

// POST /_custom_css: creates the file from the template when missing, then opens it.
Reply open_custom_css_handler() {
  auto path = custom_css_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    create_parent(path);
    // A file that appeared meanwhile is never overwritten.
    ReplaceOptions options;
    options.only_if_missing = true;
    auto st = replace_file(path, custom_css_template(i18n_current_code()), options);
    if (!st) return error_reply(500, st.error());
  }
  shell_open_url(path.string());
  return ok_reply({{"path", path.string()}});
}

Reply save_custom_css_handler(const RequestContext& ctx) {
  if (auto refusal = decode_detail::json_content_type_refusal(ctx)) return *refusal;
  auto parsed = decode_detail::parse_json_body(ctx.body());
  if (parsed.refusal) return *parsed.refusal;
  std::string css;
  if (parsed.value.is_object()) {
    auto it = parsed.value.find("css");
    if (it != parsed.value.end() && it->is_string()) css = it->get<std::string>();
  }
  if (css.size() > CUSTOM_CSS_MAX_BYTES) return error_reply(413, "css too large");
  auto path = custom_css_path();
  create_parent(path);
  auto st = replace_file(path, css);
  if (!st) return error_reply(500, st.error());
  return ok_reply();
}

Reply set_linebreak_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  auto body = json_body<LinebreakRequest>(ctx);
  if (!body) return body.refusal();
  {
    auto lock = lock_settings_change();
    AppConfig cfg = config_load();
    cfg.hard_soft_breaks = body->hard_soft_breaks;
    auto st = config_save(cfg);
    if (!st) return save_config_failed(st.error());
  }
  auto md_file = state->current_md_file();
  auto text = read_text_fallback(md_file);
  if (text) {
    auto html = render_markdown(*text);
    if (html) {
      state->html.set(std::move(*html));
      state->send_event("re-render");
    }
  }
  return ok_reply();
}

Reply set_font_config_handler(const RequestContext& ctx) {
  auto body = json_body<FontConfigRequest>(ctx);
  if (!body) return body.refusal();
  auto lock = lock_settings_change();
  AppConfig cfg = config_load();
  if (body->md_font) cfg.md_font = *body->md_font;
  if (body->md_code_font) cfg.md_code_font = *body->md_code_font;
  auto st = config_save(cfg);
  if (!st) return save_config_failed(st.error());
  return ok_reply();
}

}  // namespace

std::string read_custom_css() {
  int fd = ::open(custom_css_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text.clear();  // unreadable (a folder, an I/O error)
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string custom_css_template(const std::string& language_code) {
  std::string_view text = language_code.starts_with("zh") ? embedded::page_custom_css_template_zh_cn()
                                                          : embedded::page_custom_css_template_en();
  return std::string(text);
}

void register_appearance_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_custom_css",
             [](RequestContext&) { return content_reply("text/css; charset=utf-8", read_custom_css()); });
  router.post("/_custom_css", [](RequestContext&) { return open_custom_css_handler(); });
  router.post("/_custom_css/save", [](RequestContext& ctx) { return save_custom_css_handler(ctx); });

  router.get("/_linebreak", [](RequestContext&) {
    return json_reply({{"hard_soft_breaks", config_load().hard_soft_breaks}});
  });
  router.post("/_linebreak",
              [state](RequestContext& ctx) { return set_linebreak_handler(state, ctx); });

  router.get("/_fonts", [](RequestContext&) { return json_reply({{"fonts", SYSTEM_FONTS.get()}}); });
  router.get("/_font_config", [](RequestContext&) {
    AppConfig cfg = config_load();
    return json_reply({{"md_code_font", cfg.md_code_font}, {"md_font", cfg.md_font}});
  });
  router.post("/_font_config", [](RequestContext& ctx) { return set_font_config_handler(ctx); });
}

}  // namespace quorel
