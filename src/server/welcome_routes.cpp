#include "server/welcome_routes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "explorer.h"
#include "i18n.h"
#include "page_assembly.h"
#include "page_embed.h"
#include "server/guard.h"
#include "server/page_routes.h"
#include "server/request_decode.h"
#include "text_util.h"

namespace quorel {

namespace {

constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
constexpr std::string_view ROOT_TAG = "<html class=\"light\" lang=\"zh-CN\">";

// Replaces the first occurrence only; the template holds each placeholder once.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string t(std::string_view key) { return escape_html_text(i18n_t(key)); }

constexpr const char* CHECK_ICON =
    "<svg class=\"w-3 h-3\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"10\"/>"
    "<path d=\"m8 12 3 3 5-6\"/></svg>";
constexpr const char* INFO_ICON =
    "<svg class=\"w-3 h-3\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"10\"/>"
    "<path d=\"M12 16v-4M12 8h.01\"/></svg>";
constexpr const char* PENCIL_ICON =
    "<svg class=\"w-4 h-4 assoc-icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><path d=\"M12 20h9\"/>"
    "<path d=\"M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z\"/></svg>";
constexpr const char* LINK_ICON =
    "<svg class=\"w-4 h-4\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"><path d=\"M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 "
    "0 0-7-7l-1.7 1.7\"/><path d=\"M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7\"/></svg>";

std::string assoc_badge(bool bound) {
  if (bound) {
    return "<span id=\"welcome-assoc-badge\" class=\"inline-flex items-center gap-1 rounded-full px-2 py-0-5 text-11 "
           "font-medium bg-success-container text-success ring-1 ring-success/20\">" +
           std::string(CHECK_ICON) + "<span>" + t("welcome.bound") + "</span></span>";
  }
  return "<span id=\"welcome-assoc-badge\" class=\"inline-flex items-center gap-1 rounded-full px-2 py-0-5 text-11 "
         "font-medium bg-surface-container text-on-surface-variant\">" +
         std::string(INFO_ICON) + "<span>" + t("welcome.notBound") + "</span></span>";
}

std::string status_pill(bool bound) {
  return "<p id=\"welcome-assoc-status\" class=\"mt-2 text-xs leading-relaxed text-on-surface-variant\">" +
         t(bound ? "welcome.statusBound" : "welcome.statusUnbound") + "</p>";
}

// The page's script binds the click through data-welcome-action.
std::string action_button(bool bound) {
  if (bound) {
    return "<button type=\"button\" id=\"welcome-assoc-btn\" data-welcome-action=\"unbind\" class=\"assoc-btn "
           "assoc-btn-unbind w-full flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium "
           "font-label\">" +
           std::string(LINK_ICON) + "<span>" + t("previewBtn.unbind") + "</span></button>";
  }
  return "<button type=\"button\" id=\"welcome-assoc-btn\" data-welcome-action=\"set_default\" class=\"assoc-btn "
         "assoc-btn-set w-full flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium "
         "font-label\">" +
         std::string(PENCIL_ICON) + "<span>" + t("welcome.setDefault") + "</span></button>";
}

std::string version_line() {
  return "<p id=\"welcome-version\" class=\"text-xs text-outline-variant opacity-60 font-body\">" + t("edition.pro") +
         " v" + escape_html_text(app_version_text()) + "</p>";
}

std::string device_line(const AppConfig& cfg) {
  const std::string& id = !cfg.hw_device_id.empty() ? cfg.hw_device_id : cfg.device_id;
  if (id.empty()) return {};
  return "<p id=\"welcome-device-line\" title=\"" + t("about.deviceIdCopyHint") +
         "\" class=\"text-xs text-outline-variant opacity-60 font-body\" style=\"cursor:pointer;\" data-device-id=\"" +
         escape_html_text(id) + "\">" + escape_html_text(i18n_t_args("about.deviceId", {{"id", id}})) + "</p>";
}

struct WelcomeActionQuery {
  std::optional<std::string> action;
  template <class F>
  void fields(F& f) {
    f("action", action);
  }
};

}  // namespace

Reply welcome_page_handler(const std::string& token, const RequestContext& ctx) {
  std::string set_cookie;
  if (auto refusal = check_page_key(ctx, token, set_cookie)) return *refusal;
  std::string page(embedded::page_welcome_html());

  bool bound = is_md_default_handler();
  replace_first(page, "{{ASSOC_BADGE}}", assoc_badge(bound));
  replace_first(page, "{{STATUS_PILL}}", status_pill(bound));
  replace_first(page, "{{ACTION_BUTTON}}", action_button(bound));

  replace_first(page, "<!-- APP_VERSION -->", version_line());
  replace_first(page, "<!-- DEVICE_ID -->", device_line(config_load()));

  std::string tokens = token_script(token);
  std::string globals = "window.__i18n=" + i18n_current_table_json() + ";window.__lang=\"" + i18n_current_code() +
                        "\";window.__mdIsMac=false;window.__mdIsIntl=false;";
  if (std::size_t head_end = page.find("</head>"); head_end != std::string::npos) {
    page.insert(head_end, tokens + "<script>" + globals + "</script><script src=\"/_i18n.js\"></script>");
  }
  replace_first(page, ROOT_TAG, std::string("<html class=\"light\" lang=\"") + i18n_current_code() + "\">");

  Reply reply = nosniff(content_reply(HTML_TYPE, std::move(page)));
  reply.headers.emplace_back("Content-Security-Policy",
                             page_content_security_policy({script_element_hash(tokens), script_hash_source(globals)}));
  add_token_page_headers(reply, set_cookie);
  return reply;
}

Reply welcome_action_handler(const RequestContext& ctx) {
  auto query = query_as<WelcomeActionQuery>(ctx);
  if (!query) return query.refusal();
  std::string action = query->action.value_or("");
  write_stderr("[welcome_action] 收到操作请求: " + action + "\n");

  std::optional<std::string> message;
  std::string error;
  if (action == "set_default") {
    auto st = set_md_default_handler();
    if (st) message = i18n_t("welcome.defaultSet");
    else error = st.error();
  } else if (action == "unbind") {
    message = i18n_t(unbind_md_default_handler() ? "serverMsg.unbound" : "serverMsg.stillDefault");
  } else {
    error = i18n_t_args("welcome.unknownAction", {{"action", action}});
  }

  if (message) {
    write_stderr("[welcome_action] 操作成功: " + *message + "\n");
    return json_reply({{"guide", false}, {"message", *message}, {"ok", true}});
  }
  write_stderr("[welcome_action] 操作失败: " + error + "\n");
  return json_reply({{"error", error}, {"ok", false}});
}

void register_welcome_page_routes(Router& router, const std::string& token) {
  router.get("/", [token](RequestContext& ctx) { return welcome_page_handler(token, ctx); });
  router.post("/_welcome/action", [](RequestContext& ctx) { return welcome_action_handler(ctx); });
}

}  // namespace quorel
