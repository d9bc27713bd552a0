// Runs the viewer or welcome server on a port for the black-box tests.
//
//   quorel_server_test_host [--welcome] [--port N] [--keep-alive-ms N]
//                           [--idle-ms N] [--spare N]
//
// Prints "listening PORT" once serving. Commands on standard input, one per
// line, each answered by one line: "send TEXT" (sends TEXT; "\n" in it
// becomes a line break), "burst COUNT SIZE" (COUNT events of SIZE bytes),
// "subscribers". The host exits at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "server/listener.h"
#include "server/request_decode.h"
#include "server/routers.h"
#include "server/server_state.h"
#include "server/session_token.h"

using namespace quorel;
using nlohmann::json;

namespace {

struct Inner {
  std::string name;
  std::optional<int32_t> n;
  template <class F>
  void fields(F& f) {
    f("name", name);
    f("n", n);
  }
};

struct TestBody {
  std::string path;
  std::optional<uint32_t> line;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::optional<uint16_t> small;
  std::optional<double> ratio;
  template <class F>
  void fields(F& f) {
    f("path", path);
    f("line", line);
    f.defaulted("flag", flag);
    f.defaulted("tags", tags);
    f("inner", inner);
    f("small", small);
    f("ratio", ratio);
  }
};

struct OptionalBody {
  std::optional<std::string> path;
  template <class F>
  void fields(F& f) {
    f("path", path);
  }
};

struct TestQuery {
  std::string path;
  std::optional<uint16_t> n;
  bool flag = false;
  template <class F>
  void fields(F& f) {
    f("path", path);
    f("n", n);
    f.defaulted("flag", flag);
  }
};

template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

void add_test_routes(Router& r) {
  r.get("/_test/ping", [](RequestContext&) { return ok_reply(); });
  r.post("/_test/json", [](RequestContext& ctx) {
    auto body = json_body<TestBody>(ctx);
    if (!body) return body.refusal();
    json inner = nullptr;
    if (body->inner) inner = {{"name", body->inner->name}, {"n", opt(body->inner->n)}};
    return ok_reply({{"path", body->path},
                     {"line", opt(body->line)},
                     {"flag", body->flag},
                     {"tags", body->tags},
                     {"inner", inner},
                     {"small", opt(body->small)},
                     {"ratio", opt(body->ratio)}});
  });
  r.post("/_test/optional", [](RequestContext& ctx) {
    auto body = optional_json_body<OptionalBody>(ctx);
    return ok_reply({{"path", body ? opt(body->path) : json(nullptr)}});
  });
  r.get("/_test/query", [](RequestContext& ctx) {
    auto q = query_as<TestQuery>(ctx);
    if (!q) return q.refusal();
    return ok_reply({{"path", q->path}, {"n", opt(q->n)}, {"flag", q->flag}});
  });
  r.get("/_test/map", [](RequestContext& ctx) { return json_reply({{"query", ctx.query_map()}}); });
  r.post("/_test/size", [](RequestContext& ctx) { return ok_reply({{"size", ctx.body().size()}}); });
  r.post(
      "/_test/asset", [](RequestContext& ctx) { return ok_reply({{"size", ctx.body().size()}}); },
      RouteOptions{EDIT_ASSET_BODY_LIMIT});
  r.get("/_test/file/:file", [](RequestContext& ctx) { return json_reply({{"file", ctx.param("file")}}); });
  r.get("/_test/tree/*path", [](RequestContext& ctx) { return json_reply({{"path", ctx.param("path")}}); });
  r.get("/_test/throw", [](RequestContext&) -> Reply { throw std::runtime_error("secret\r\nX-Leak: 1"); });
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool welcome = false;
  int port = 0;
  long keep_alive_ms = -1;
  ServeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> long { return i + 1 < argc ? std::atol(argv[++i]) : 0; };
    if (a == "--welcome") welcome = true;
    else if (a == "--port") port = static_cast<int>(next());
    else if (a == "--keep-alive-ms") keep_alive_ms = next();
    else if (a == "--idle-ms") options.idle_thread_timeout = std::chrono::milliseconds(next());
    else if (a == "--spare") options.spare_threads = static_cast<std::size_t>(next());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  std::string token = generate_session_token();
  std::shared_ptr<ServerState> state;
  std::shared_ptr<Router> router;
  if (welcome) {
    router = build_welcome_router(token);
  } else {
    state = std::make_shared<ServerState>(token, make_shared_path("/nonexistent-quorel-test/doc.md"), "<p>Loading...</p>",
                                          std::nullopt, false);
    if (keep_alive_ms >= 0) state->sse_keep_alive = std::chrono::milliseconds(keep_alive_ms);
    router = build_viewer_router(state);
  }
  add_test_routes(*router);

  auto listener = bind_listener(static_cast<uint16_t>(port));
  if (!listener) {
    std::fprintf(stderr, "bind failed: %s\n", listener.error().c_str());
    return 1;
  }
  if (state) state->port = listener->port();
  std::printf("listening %u %s\n", static_cast<unsigned>(listener->port()), token.c_str());
  std::fflush(stdout);

  std::thread([l = std::move(*listener), router, options, welcome]() mutable {
    if (welcome) welcome_server_task(std::move(l), router, options);
    else viewer_server_task(std::move(l), router, options);
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "send" && state) {
      state->send_event(unescape(arg));
      std::printf("ok\n");
    } else if (cmd == "burst" && state) {
      long count = std::atol(arg.c_str());
      long size = std::atol(arg.substr(arg.find(' ') + 1).c_str());
      for (long k = 0; k < count; ++k) {
        std::string text = "burst-" + std::to_string(k) + "-";
        if (static_cast<long>(text.size()) < size) text.append(static_cast<std::size_t>(size) - text.size(), 'x');
        state->send_event(std::move(text));
      }
      std::printf("ok\n");
    } else if (cmd == "subscribers" && state) {
      std::printf("%zu\n", state->events.subscriber_count());
    } else {
      std::printf("error\n");
    }
    std::fflush(stdout);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
