#include "server/edit_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config.h"
#include "debug_log.h"
#include "file_replace.h"
#include "library.h"
#include "renderer.h"
#include "server/request_decode.h"
#include "server/server_state.h"
#include "server/settings_routes.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

constexpr std::size_t CONTENT_PREVIEW_CHARS = 200;

struct EditorSaveRequest {
  std::string content;
  // Hash of the file the page started from; a save onto another version is refused.
  std::optional<std::string> base_hash;
  template <class F>
  void fields(F& f) {
    f("content", content);
    f("base_hash", base_hash);
  }
};

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Every line of the text ends in CR LF, and there is at least one.
bool all_crlf(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i == 0 || text[i - 1] != '\r') return false;
    any = true;
  }
  return any;
}

// The bytes a save writes: the editors hand over text without the file's byte-order
// mark, and a text area gives LF line ends only; both are put back as the file had them.
std::string bytes_to_write(const std::string& content, const std::optional<std::string>& old_bytes) {
  if (!old_bytes) return content;
  std::string out;
  bool bom = old_bytes->starts_with(UTF8_BOM) && !content.starts_with(UTF8_BOM);
  if (bom) out += UTF8_BOM;
  if (all_crlf(*old_bytes) && content.find('\r') == std::string::npos) {
    out.reserve(content.size() + content.size() / 16 + 3);
    for (char c : content) {
      if (c == '\n') out += '\r';
      out += c;
    }
  } else {
    out += content;
  }
  return out;
}

struct EditorConfigRequest {
  std::map<std::string, std::string> snippets;
  template <class F>
  void fields(F& f) {
    f("snippets", snippets);
  }
};


// The first `chars` code points of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == chars) return text.substr(0, i);
  }
  return text;
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Absolute and free of ".." components.
bool is_safe_document_path(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Writes the document so that a failed or interrupted write leaves the old
// text whole (see replace_file).
Status save_document(const fs::path& path, const std::string& bytes) { return replace_file(path, bytes); }

Reply content_handler(const ServerState& state) {
  fs::path md_file = state.current_md_file();
  auto live = state.live_edit.read([&](const std::optional<LiveEdit>& session) -> std::optional<LiveEdit> {
    if (session && session->path == md_file) return session;
    return std::nullopt;
  });
  if (live) {
    return json_reply({{"content", live->content}, {"live", true}, {"path", path_to_text(live->path)}});
  }
  std::string path = path_to_text(md_file);
  debug_log_write("[DEBUG][editor_content_handler] request /_edit/content for path=" + path);
  std::optional<Result<std::string>> text;
  try {
    text.emplace(read_text_fallback(md_file));
  } catch (const std::exception& e) {
    debug_log_write(std::string("[DEBUG][editor_content_handler] spawn_blocking error: ") + e.what());
    return json_reply({{"error", std::string("读取任务失败: ") + e.what()}}, 500);
  }
  if (!*text) {
    debug_log_write("[DEBUG][editor_content_handler] read error: " + text->error());
    return json_reply({{"error", "读取文件失败: " + text->error()}}, 500);
  }
  const std::string& content = **text;
  debug_log_write("[DEBUG][editor_content_handler] read success, content_len=" + std::to_string(content.size()) +
                  ", path=" + path);
  debug_log_write("[DEBUG][editor_content_handler] content preview=" +
                  quoted(utf8_prefix(content, CONTENT_PREVIEW_CHARS)));
  nlohmann::json reply = {{"content", content}, {"path", path}};
  if (auto bytes = read_file_bytes(md_file)) reply["hash"] = sha256_hex_of(*bytes);
  return json_reply(reply);
}

Reply render_handler(const RequestContext& ctx) {
  auto body = json_body<EditorSaveRequest>(ctx);
  if (!body) return body.refusal();
  std::optional<Result<std::string>> html;
  try {
    html.emplace(render_markdown(body->content));
  } catch (const std::exception& e) {
    return error_reply(500, std::string("渲染任务失败: ") + e.what());
  }
  if (!*html) return error_reply(500, "渲染失败: " + html->error());
  return ok_reply({{"html", rewrite_image_sources(extract_body_inner(**html, true))}});
}

Reply save_handler(ServerState& state, const RequestContext& ctx) {
  auto body = json_body<EditorSaveRequest>(ctx);
  if (!body) return body.refusal();
  fs::path md_file = state.current_md_file();
  if (!is_safe_document_path(md_file)) return error_reply(403, "非法文件路径");
  // The watcher's refresh takes this back and sends "preview-update" instead of "reload".
  std::optional<std::string> old_bytes = read_file_bytes(md_file);
  std::error_code exists_ec;
  bool unreadable = !old_bytes && fs::is_regular_file(md_file, exists_ec);
  if (body->base_hash && (unreadable || (old_bytes && sha256_hex_of(*old_bytes) != *body->base_hash))) {
    // Another program wrote the file since the page read it: the page decides.
    auto current = read_text_fallback(md_file);
    nlohmann::json reply = {{"ok", false}, {"conflict", true}, {"error", "文件已被其他程序修改"},
                            {"hash", old_bytes ? sha256_hex_of(*old_bytes) : std::string()}};
    if (current) reply["current"] = *current;
    return json_reply(reply, 409);
  }
  std::string bytes = bytes_to_write(body->content, old_bytes);
  state.editor_saved.exchange(true);
  auto st = save_document(md_file, bytes);
  if (!st) {
    nlohmann::json reply = {{"ok", false}, {"error", "保存失败: " + st.error()}, {"detail", st.error()}};
    return json_reply(reply, 500);
  }
  return ok_reply({{"hash", sha256_hex_of(bytes)}});
}

Reply config_get_handler() {
  AppConfig cfg = config_load();
  nlohmann::json snippets = nlohmann::json::object();
  for (const auto& [trigger, text] : cfg.editor_mode.snippets) snippets[trigger] = text;
  return json_reply({{"snippets", snippets}});
}

Reply config_post_handler(const RequestContext& ctx) {
  auto body = json_body<EditorConfigRequest>(ctx);
  if (!body) return body.refusal();
  auto lock = lock_settings_change();
  AppConfig cfg = config_load();
  cfg.editor_mode.snippets.clear();
  for (auto& [trigger, text] : body->snippets) cfg.editor_mode.snippets.emplace(trigger, std::move(text));
  auto st = config_save(cfg);
  if (!st) return error_reply(500, "保存配置失败: " + st.error());
  return ok_reply();
}

}  // namespace

void register_edit_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_edit/content", [state](RequestContext&) { return content_handler(*state); });
  // Any document the viewer opened can be rendered and saved again.
  router.post("/_edit/render", [](RequestContext& ctx) { return render_handler(ctx); },
              RouteOptions{EDIT_ASSET_BODY_LIMIT});
  router.post("/_edit/save", [state](RequestContext& ctx) { return save_handler(*state, ctx); },
              RouteOptions{EDIT_ASSET_BODY_LIMIT});
  router.get("/_edit/config", [](RequestContext&) { return config_get_handler(); });
  router.post("/_edit/config", [](RequestContext& ctx) { return config_post_handler(ctx); });
}

}  // namespace quorel
