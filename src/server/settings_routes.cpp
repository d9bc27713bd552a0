#include "server/settings_routes.h"

#include <optional>
#include <string>
#include <string_view>

#include "app_icon.h"
#include "config.h"
#include "explorer.h"
#include "i18n.h"
#include "server/request_decode.h"
#include "server/server_state.h"

namespace quorel {

namespace {

// The page options the settings panel may change; the three list switches
// go through /_settings/action instead.
struct UiSettingsPatch {
  std::optional<double> zoom_fs;
  std::optional<double> zoom_mw;
  std::optional<uint32_t> toc_width;
  std::optional<std::string> toc_tab;
  std::optional<bool> toc_visible;
  std::optional<int32_t> toc_gap;
  std::optional<double> toc_fs;
  std::optional<std::string> color_scheme;
  std::optional<bool> live_edit_toolbar;
  std::optional<std::string> shortcut_live_edit;
  std::optional<std::string> shortcut_dual_edit;
  std::optional<std::string> shortcut_external_edit;
  std::optional<bool> wordcount_enabled;
  std::optional<bool> code_lineno;
  std::optional<bool> code_wrap;
  std::optional<bool> edit_swapped;
  std::optional<std::string> corner_style;

  template <class F>
  void fields(F& f) {
    f("zoom_fs", zoom_fs);
    f("zoom_mw", zoom_mw);
    f("toc_width", toc_width);
    f("toc_tab", toc_tab);
    f("toc_visible", toc_visible);
    f("toc_gap", toc_gap);
    f("toc_fs", toc_fs);
    f("color_scheme", color_scheme);
    f("live_edit_toolbar", live_edit_toolbar);
    f("shortcut_live_edit", shortcut_live_edit);
    f("shortcut_dual_edit", shortcut_dual_edit);
    f("shortcut_external_edit", shortcut_external_edit);
    f("wordcount_enabled", wordcount_enabled);
    f("code_lineno", code_lineno);
    f("code_wrap", code_wrap);
    f("edit_swapped", edit_swapped);
    f("corner_style", corner_style);
  }
};

template <class T>
void apply(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = value;
}

void apply_patch(UiSettings& ui, const UiSettingsPatch& p) {
  apply(ui.zoom_fs, p.zoom_fs);
  apply(ui.zoom_mw, p.zoom_mw);
  apply(ui.toc_width, p.toc_width);
  apply(ui.toc_tab, p.toc_tab);
  apply(ui.toc_visible, p.toc_visible);
  apply(ui.toc_gap, p.toc_gap);
  apply(ui.toc_fs, p.toc_fs);
  apply(ui.color_scheme, p.color_scheme);
  apply(ui.live_edit_toolbar, p.live_edit_toolbar);
  apply(ui.shortcut_live_edit, p.shortcut_live_edit);
  apply(ui.shortcut_dual_edit, p.shortcut_dual_edit);
  apply(ui.shortcut_external_edit, p.shortcut_external_edit);
  apply(ui.wordcount_enabled, p.wordcount_enabled);
  apply(ui.code_lineno, p.code_lineno);
  apply(ui.code_wrap, p.code_wrap);
  apply(ui.edit_swapped, p.edit_swapped);
  apply(ui.corner_style, p.corner_style);
}

enum class SettingsActionKind { InstallCtx, UninstallCtx, SetDefault, SetHistory, SetFavorites, SetFiles };

struct SettingsAction {
  SettingsActionKind kind = SettingsActionKind::InstallCtx;
  bool enabled = false;
};

struct SettingsActionFields {
  std::string action;
  template <class F>
  void fields(F& f) {
    f("action", action);
  }
};

constexpr const char* ACTION_NAMES =
    "`install_ctx`, `uninstall_ctx`, `set_default`, `set_history`, `set_favorites`, `set_files`";

// The body's `action` tag picks the variant; the toggles need a boolean `enabled`.
Decoded<SettingsAction> decode_settings_action(const RequestContext& ctx) {
  auto tag = json_body<SettingsActionFields>(ctx);
  if (!tag) return tag.refusal();
  static const std::pair<std::string_view, SettingsActionKind> kinds[] = {
      {"install_ctx", SettingsActionKind::InstallCtx},   {"uninstall_ctx", SettingsActionKind::UninstallCtx},
      {"set_default", SettingsActionKind::SetDefault},   {"set_history", SettingsActionKind::SetHistory},
      {"set_favorites", SettingsActionKind::SetFavorites}, {"set_files", SettingsActionKind::SetFiles}};
  SettingsAction out;
  decode_detail::JsonState st;
  bool known = false;
  for (const auto& [name, kind] : kinds) {
    if (tag->action == name) {
      out.kind = kind;
      known = true;
    }
  }
  if (!known) {
    st.path.emplace_back("action");
    st.fail("unknown variant `" + tag->action + "`, expected one of " + ACTION_NAMES);
    return decode_detail::json_decode_refusal(ctx.body(), st);
  }
  bool toggle = out.kind == SettingsActionKind::SetHistory || out.kind == SettingsActionKind::SetFavorites ||
                out.kind == SettingsActionKind::SetFiles;
  if (toggle) {
    // The body already parsed once, so this cannot fail.
    auto parsed = decode_detail::parse_json_body(ctx.body());
    const nlohmann::json& body = parsed.value;
    auto it = body.find("enabled");
    if (it == body.end()) {
      st.fail("missing field `enabled`");
      return decode_detail::json_decode_refusal(ctx.body(), st);
    }
    st.path.emplace_back("enabled");
    decode_detail::read_json(*it, out.enabled, st);
    if (st.failed) return decode_detail::json_decode_refusal(ctx.body(), st);
  }
  return out;
}

Reply action_failed(const std::string& msg) {
  return json_reply({{"message", i18n_t_args("settings.actionFailed", {{"msg", msg}})}, {"ok", false}});
}

Reply action_done(const std::string& message) {
  return json_reply({{"guide", false}, {"message", message}, {"ok", true}});
}

Reply settings_action_handler(const RequestContext& ctx) {
  auto action = decode_settings_action(ctx);
  if (!action) return action.refusal();
  switch (action->kind) {
    case SettingsActionKind::InstallCtx: {
      auto st = install_context_menu();
      return st ? action_done(i18n_t("serverMsg.ctxMenuAdded")) : action_failed(st.error());
    }
    case SettingsActionKind::UninstallCtx:
      uninstall_context_menu();
      return action_done(i18n_t("serverMsg.ctxMenuRemoved"));
    case SettingsActionKind::SetDefault: {
      auto st = set_md_default_handler();
      return st ? action_done(i18n_t("serverMsg.defaultSet")) : action_failed(st.error());
    }
    case SettingsActionKind::SetHistory:
    case SettingsActionKind::SetFavorites:
    case SettingsActionKind::SetFiles: {
      auto lock = lock_settings_change();
      AppConfig cfg = config_load();
      if (action->kind == SettingsActionKind::SetHistory) cfg.ui.history_enabled = action->enabled;
      else if (action->kind == SettingsActionKind::SetFavorites) cfg.ui.favorites_enabled = action->enabled;
      else cfg.ui.files_enabled = action->enabled;
      auto st = config_save(cfg);
      return st ? action_done(i18n_t("settings.toggleSaved")) : action_failed(st.error());
    }
  }
  return action_failed("unknown action");
}

Reply settings_status_handler() {
  AppConfig cfg = config_load();
  auto on = [](const std::optional<bool>& v) { return v.value_or(true); };
  nlohmann::json language = cfg.language ? nlohmann::json(*cfg.language) : nlohmann::json(nullptr);
  return json_reply({{"ctx_installed", is_context_menu_installed()},
                     {"custom_app_icon", has_custom_icon()},
                     {"favorites_enabled", on(cfg.ui.favorites_enabled)},
                     {"files_enabled", on(cfg.ui.files_enabled)},
                     {"history_enabled", on(cfg.ui.history_enabled)},
                     {"is_default", is_md_default_handler()},
                     {"language", language}});
}

// The body is read as any JSON object with a text `lang`; every reply is 200.
// Gives the code now in effect through `code` when the language was set.
Reply lang_handler(const RequestContext& ctx, std::string* code) {
  nlohmann::json body = nlohmann::json::parse(ctx.body(), nullptr, false);
  if (body.is_discarded()) return json_reply({{"error", "invalid json"}, {"ok", false}});
  const nlohmann::json* lang = nullptr;
  if (body.is_object()) {
    auto it = body.find("lang");
    if (it != body.end() && it->is_string()) lang = &*it;
  }
  if (!lang) return json_reply({{"error", "missing lang"}, {"ok", false}});
  const std::string& text = lang->get_ref<const std::string&>();
  bool follow_system = text.empty();
  Language chosen = Language::ZhCN;
  if (follow_system) {
    chosen = i18n_system_language();
  } else if (auto parsed = i18n_parse_language(text)) {
    chosen = *parsed;
  } else {
    return json_reply({{"error", "unsupported lang"}, {"ok", false}});
  }
  i18n_set_language(chosen);
  std::string chosen_code = i18n_language_code(chosen);
  auto lock = lock_settings_change();
  AppConfig cfg = config_load();
  cfg.language = follow_system ? std::nullopt : std::optional<std::string>(chosen_code);
  (void)config_save(cfg);
  if (code) *code = chosen_code;
  return json_reply({{"follow_system", follow_system}, {"lang", chosen_code}, {"ok", true}});
}

struct OpenUrlRequest {
  std::string url;
  template <class F>
  void fields(F& f) {
    f("url", url);
  }
};

std::string trim(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = text.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(text.substr(a, text.find_last_not_of(ws) - a + 1));
}

Reply open_url_handler(const RequestContext& ctx) {
  auto body = json_body<OpenUrlRequest>(ctx);
  if (!body) return body.refusal();
  std::string url = trim(body->url);
  bool web = url.starts_with("http://") || url.starts_with("https://");
  if (!web) return json_reply({{"ok", false}}, 400);
  shell_open_url(url);
  return ok_reply();
}

void register_shared_routes(Router& router) {
  router.get("/_settings/status", [](RequestContext&) { return settings_status_handler(); });
  router.post("/_settings/action", [](RequestContext& ctx) { return settings_action_handler(ctx); });
  router.post("/_open_url", [](RequestContext& ctx) { return open_url_handler(ctx); });
}

}  // namespace

UserDataLock lock_settings_change() { return lock_config_change(); }

void register_settings_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  register_shared_routes(router);

  router.post("/_ui/settings", [](RequestContext& ctx) {
    auto patch = json_body<UiSettingsPatch>(ctx);
    if (!patch) return patch.refusal();
    auto lock = lock_settings_change();
    AppConfig cfg = config_load();
    apply_patch(cfg.ui, *patch);
    auto st = config_save(cfg);
    if (!st) return error_reply(500, "保存配置失败: " + st.error());
    return ok_reply();
  });

  router.post("/_unbind", [](RequestContext&) {
    const bool released = unbind_md_default_handler();
    return json_reply({{"message", i18n_t(released ? "serverMsg.unbound" : "serverMsg.stillDefault")}, {"ok", true}});
  });

  router.post("/api/lang", [state](RequestContext& ctx) {
    std::string code;
    Reply reply = lang_handler(ctx, &code);
    if (!code.empty()) state->send_event("lang-changed:" + code);
    return reply;
  });
}

void register_welcome_settings_routes(Router& router) {
  register_shared_routes(router);
  router.post("/api/lang", [](RequestContext& ctx) { return lang_handler(ctx, nullptr); });
}

}  // namespace quorel
