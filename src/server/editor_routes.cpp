#include "server/editor_routes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config.h"
#include "external_editor.h"
#include "i18n.h"
#include "renderer.h"
#include "server/request_decode.h"
#include "server/server_state.h"
#include "server/settings_routes.h"
#include "text_util.h"

namespace quorel {

namespace {

constexpr std::size_t EXCERPT_MAX_BYTES = 50;

struct EditorSetRequest {
  std::string editor;
  template <class F>
  void fields(F& f) {
    f("editor", editor);
  }
};

struct OpenSourceRequest {
  std::string text;
  template <class F>
  void fields(F& f) {
    f("text", text);
  }
};

// At most `max` bytes of the text, ending on a character boundary.
std::string_view excerpt_of(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The first line whose text holds the selection, or that the selection holds
// whole; 1 when none does.
std::uint64_t line_of_selection(std::string_view doc, std::string_view selection) {
  std::string wanted = normalize_line_text(selection);
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < doc.size()) {
    std::size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    std::string_view line = doc.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    std::string have = normalize_line_text(line);
    if (have.find(wanted) != std::string::npos || (!have.empty() && wanted.find(have) != std::string::npos))
      return number;
    start = end + 1;
  }
  return 1;
}

// `probe`: find the editors not looked for yet (this starts their programs);
// otherwise only what earlier lookups found is reported.
Reply editor_list_reply(bool probe) {
  AppConfig cfg = config_load();
  auto known = [probe](const char* name) { return probe ? editor_available(name) : editor_known_available(name); };
  nlohmann::json available = {{"code", known("code")},
                               {"emeditor", known("emeditor")},
                               {"notepad", true},
                               {"notepad++", known("notepad++")},
                               {"subl", known("subl")}};
  return json_reply({{"available", std::move(available)}, {"current", cfg.editor}});
}

Reply editor_get_handler() { return editor_list_reply(false); }

Reply editor_set_handler(const RequestContext& ctx) {
  auto body = json_body<EditorSetRequest>(ctx);
  if (!body) return body.refusal();
  auto lock = lock_settings_change();
  AppConfig cfg = config_load();
  cfg.editor = body->editor;
  auto st = config_save(cfg);
  if (!st) return error_reply(500, i18n_t_args("serverMsg.saveConfigFailed", {{"msg", st.error()}}));
  return ok_reply();
}

Reply open_source_handler(const RequestContext& ctx, const ServerState& state) {
  auto body = json_body<OpenSourceRequest>(ctx);
  if (!body) return body.refusal();
  std::filesystem::path path = state.current_md_file();
  std::string path_text = path.string();
  std::uint64_t line = 1;
  if (body->text.empty()) {
    std::fprintf(stderr, "[编辑] 打开 %s:1 (无选中文字)\n", path_text.c_str());
  } else {
    auto doc = read_text_fallback(path);
    if (!doc) return error_reply(500, i18n_t_args("serverMsg.readFileFailed", {{"msg", doc.error()}}));
    line = line_of_selection(*doc, body->text);
    std::string excerpt(excerpt_of(body->text, EXCERPT_MAX_BYTES));
    std::fprintf(stderr, "[编辑] 打开 %s:%llu (搜索: %s)\n", path_text.c_str(),
                 static_cast<unsigned long long>(line), excerpt.c_str());
  }
  auto st = open_in_editor(path, line);
  if (!st) return error_reply(500, i18n_t_args("serverMsg.openEditorFailed", {{"msg", st.error()}}));
  return ok_reply({{"line", line}});
}

}  // namespace

void register_editor_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_editor", [](RequestContext&) { return editor_get_handler(); });
  // Looking for editors starts programs: a POST, so only the page can ask.
  router.post("/_editor/available", [](RequestContext&) { return editor_list_reply(true); });
  router.post("/_editor", [](RequestContext& ctx) { return editor_set_handler(ctx); });
  router.post("/_open-source", [state](RequestContext& ctx) { return open_source_handler(ctx, *state); });
}

}  // namespace quorel
