#include "server/live_routes.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "library.h"
#include "live_session.h"
#include "renderer.h"
#include "server/request_decode.h"
#include "server/server_state.h"

namespace quorel {

namespace {

constexpr std::size_t SELECT_TEXT_MAX_CHARS = 8000;

struct LivePushRequest {
  std::string path;
  std::string content;
  template <class F>
  void fields(F& f) {
    f("path", path);
    f("content", content);
  }
};

struct LiveCursorRequest {
  std::string path;
  std::uint32_t line = 0;
  template <class F>
  void fields(F& f) {
    f("path", path);
    f("line", line);
  }
};

struct LiveNavRequest {
  std::uint32_t line = 0;
  template <class F>
  void fields(F& f) {
    f("line", line);
  }
};

struct LiveSelectRequest {
  std::uint32_t line_start = 0;
  std::uint32_t line_end = 0;
  std::string text;
  template <class F>
  void fields(F& f) {
    f("line_start", line_start);
    f("line_end", line_end);
    f.defaulted("text", text);
  }
};

struct LiveDetachRequest {
  std::string path;
  template <class F>
  void fields(F& f) {
    f("path", path);
  }
};

std::uint32_t at_least_one(std::uint32_t line) { return line == 0 ? 1 : line; }

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

Reply path_mismatch() { return error_reply(409, "path mismatch"); }

}  // namespace

void register_live_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_live/ping", [state](RequestContext&) {
    return ok_reply({{"pid", static_cast<std::uint64_t>(::getpid())},
                     {"path", path_to_text(state->current_md_file())},
                     {"version", LIVE_SESSION_VERSION}});
  });

  router.post("/_live/push", [state](RequestContext& ctx) {
    auto body = json_body<LivePushRequest>(ctx);
    if (!body) return body.refusal();
    auto path = live_request_path_matches(*state, body->path);
    if (!path) {
      state->live_edit.set(std::nullopt);
      return path_mismatch();
    }
    bool unchanged = state->live_edit.read(
        [&](const std::optional<LiveEdit>& live) { return live && live->content == body->content; });
    if (unchanged) return ok_reply({{"unchanged", true}});
    auto html = render_markdown(body->content);
    if (!html) return error_reply(500, "渲染失败: " + html.error());
    state->html.set(std::move(*html));
    state->live_edit.set(LiveEdit{*path, std::move(body->content)});
    state->send_event("live-push");
    return ok_reply();
  });

  router.post("/_live/cursor", [state](RequestContext& ctx) {
    auto body = json_body<LiveCursorRequest>(ctx);
    if (!body) return body.refusal();
    if (!live_request_path_matches(*state, body->path)) return path_mismatch();
    state->send_event("live-cursor:" + std::to_string(at_least_one(body->line)));
    return ok_reply();
  });

  router.post("/_live/detach", [state](RequestContext& ctx) {
    auto body = json_body<LiveDetachRequest>(ctx);
    if (!body) return body.refusal();
    auto p = live_canonical_path(body->path);
    state->live_edit.write([&](std::optional<LiveEdit>& live) {
      if (live && live->path == p) live.reset();
    });
    return ok_reply();
  });

  router.post("/_live/nav", [state](RequestContext& ctx) {
    auto body = json_body<LiveNavRequest>(ctx);
    if (!body) return body.refusal();
    state->send_event("live-nav:" + std::to_string(at_least_one(body->line)));
    return ok_reply();
  });

  router.post("/_live/select", [state](RequestContext& ctx) {
    auto body = json_body<LiveSelectRequest>(ctx);
    if (!body) return body.refusal();
    std::string t = char_count(body->text) <= SELECT_TEXT_MAX_CHARS ? body->text : std::string();
    nlohmann::json sel = nlohmann::json::object();
    sel["a"] = at_least_one(body->line_start);
    sel["b"] = body->line_end;
    sel["t"] = t;
    state->send_event("live-select:" + json_text(sel));
    return ok_reply();
  });
}

}  // namespace quorel
