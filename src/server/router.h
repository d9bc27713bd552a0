// The local HTTP API's router: a table of (method, pattern) -> handler with a
// guard in front, plus the reply helpers every route family uses.
//
// Patterns: "/static/path", one-segment parameters ("/_static/katex/fonts/:font")
// and a trailing catch-all ("/*path"). Static paths win over parameter patterns,
// which win over catch-alls. Paths are matched on the raw request target;
// parameters are percent-decoded after matching.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
class DataSink;
}  // namespace httplib

namespace quorel {

inline constexpr std::size_t DEFAULT_BODY_LIMIT = 2097152;
inline constexpr std::size_t EDIT_ASSET_BODY_LIMIT = 52428800;

class RequestContext {
 public:
  explicit RequestContext(const httplib::Request& req);

  const std::string& method() const { return method_; }
  // Raw request target, path (still percent-encoded) and the text after the first "?".
  const std::string& target() const { return target_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  bool has_query() const { return has_query_; }
  // Decoded path parameter by name (":file" -> "file", "*path" -> "path"); empty when absent.
  const std::string& param(const std::string& name) const;
  const std::map<std::string, std::string>& params() const { return params_; }
  // First value of a header (names are case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
  std::size_t header_count(const std::string& name) const;
  const std::string& body() const { return body_; }
  bool has_body() const { return has_body_; }

  // The query as form-decoded pairs in order (invalid UTF-8 replaced).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // The query as a map; a later key wins. Never fails.
  std::map<std::string, std::string> query_map() const;

 private:
  friend class Router;
  const httplib::Request* req_;
  std::string method_, target_, path_, query_;
  bool has_query_ = false;
  std::map<std::string, std::string> params_;
  std::string body_;
  bool has_body_ = false;
};

// Streams a body chunk by chunk: called again after each write until it calls
// sink.done(); false aborts the connection.
using StreamWriter = std::function<bool(httplib::DataSink& sink)>;

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  StreamWriter stream;  // when set, replaces `body`
};

// Compact JSON with object keys in ascending byte order; invalid UTF-8 is replaced.
std::string json_text(const nlohmann::json& value);
Reply json_reply(const nlohmann::json& value, int status = 200);
// {"ok": true, ...fields}
Reply ok_reply(nlohmann::json fields = nlohmann::json::object());
// {"error": text, "ok": false}
Reply error_reply(int status, std::string_view error);
// Plain-text body (the form of requests refused before a handler runs).
Reply text_reply(int status, std::string text);
Reply content_reply(std::string content_type, std::string body, int status = 200);
Reply empty_reply(int status);

using Handler = std::function<Reply(RequestContext& ctx)>;
// Gives a refusal, or none to let the request through.
using Guard = std::function<std::optional<Reply>(const RequestContext& ctx)>;

struct RouteOptions {
  // Bodies above this are refused with 413 before the handler runs.
  std::size_t body_limit = DEFAULT_BODY_LIMIT;
};

class Router {
 public:
  // What a request to a path that no route names gets.
  enum class Fallback { MethodNotAllowed, NotFound };

  Router(Guard guard, Fallback fallback);

  // Registers a handler; a second handler for the same method and pattern is an error.
  Router& route(const std::string& method, const std::string& pattern, Handler handler,
                RouteOptions options = {});
  Router& get(const std::string& pattern, Handler h, RouteOptions o = {}) {
    return route("GET", pattern, std::move(h), o);
  }
  Router& post(const std::string& pattern, Handler h, RouteOptions o = {}) {
    return route("POST", pattern, std::move(h), o);
  }
  bool has_route(const std::string& method, const std::string& pattern) const;

  // Serves one request: guard, match, body, handler. `reader` reads the body
  // when the request has one (null when the server already consumed it).
  void dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader) const;

 private:
  struct Segment {
    enum Kind { Literal, Param, CatchAll } kind;
    std::string text;  // literal text or parameter name
  };
  struct MethodEntry {
    Handler handler;
    RouteOptions options;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::map<std::string, MethodEntry> methods;
  };

  Reply serve(RequestContext& ctx, const httplib::ContentReader* reader, bool& body_consumed) const;
  const Route* match(const std::string& path,
                     std::vector<std::pair<std::string, std::string>>& raw_params) const;

  Guard guard_;
  Fallback fallback_;
  std::map<std::string, Route> static_routes_;
  std::vector<std::unique_ptr<Route>> param_routes_;     // registration order
  std::vector<std::unique_ptr<Route>> catch_all_routes_;  // longest prefix first
};

// Percent-decodes every "%XX"; other bytes stay. None when the result is not UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorel
