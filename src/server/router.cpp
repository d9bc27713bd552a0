#include "server/router.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "server/http_connection.h"

namespace quorel {

namespace {

const std::string kEmpty;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_bytes(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool parse_unsigned(std::string_view text, std::size_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (value > (SIZE_MAX - 9) / 10) {
      value = SIZE_MAX;  // saturates: certainly over any limit
      continue;
    }
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

bool request_has_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  std::size_t n = 0;
  return !parse_unsigned(req.get_header_value("Content-Length"), n) || n > 0;
}

void apply_reply(Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
  const std::string type = reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
  // No reply of this server may be shown inside another site's frame.
  if (!res.has_header("X-Frame-Options")) res.set_header("X-Frame-Options", "DENY");
  if (type.starts_with("text/html")) {
    std::string policy = res.get_header_value("Content-Security-Policy");
    if (policy.find("frame-ancestors") == std::string::npos) {
      res.headers.erase("Content-Security-Policy");
      res.set_header("Content-Security-Policy",
                     policy.empty() ? std::string("frame-ancestors 'none'") : policy + "; frame-ancestors 'none'");
    }
  }
  if (reply.stream) {
    res.set_chunked_content_provider(
        type, [writer = reply.stream](std::size_t, httplib::DataSink& sink) { return writer(sink); });
  } else if (!reply.body.empty() || !reply.content_type.empty()) {
    // The body moves into the response rather than being copied.
    res.set_content("", 0, type);
    res.body = std::move(reply.body);
  }
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

const char* const kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::string out = percent_decode_bytes(text, false);
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

// ---- request context ----

RequestContext::RequestContext(const httplib::Request& req)
    : req_(&req), method_(req.method), target_(req.target) {
  std::size_t q = target_.find('?');
  if (q == std::string::npos) {
    path_ = target_;
  } else {
    path_ = target_.substr(0, q);
    query_ = target_.substr(q + 1);
    has_query_ = true;
  }
}

const std::string& RequestContext::param(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? kEmpty : it->second;
}

std::optional<std::string> RequestContext::header(const std::string& name) const {
  if (!req_->has_header(name)) return std::nullopt;
  return req_->get_header_value(name);
}

std::size_t RequestContext::header_count(const std::string& name) const {
  return req_->get_header_value_count(name);
}

std::vector<std::pair<std::string, std::string>> RequestContext::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = query_;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    out.emplace_back(utf8_lossy(percent_decode_bytes(name, true)),
                     utf8_lossy(percent_decode_bytes(value, true)));
  }
  return out;
}

std::map<std::string, std::string> RequestContext::query_map() const {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : query_pairs()) out[k] = std::move(v);
  return out;
}

// ---- replies ----

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply json_reply(const nlohmann::json& value, int status) {
  return content_reply("application/json", json_text(value), status);
}

Reply ok_reply(nlohmann::json fields) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  fields["ok"] = true;
  return json_reply(fields);
}

Reply error_reply(int status, std::string_view error) {
  return json_reply({{"ok", false}, {"error", std::string(error)}}, status);
}

Reply text_reply(int status, std::string text) {
  return content_reply("text/plain; charset=utf-8", std::move(text), status);
}

Reply content_reply(std::string content_type, std::string body, int status) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

Reply empty_reply(int status) {
  Reply r;
  r.status = status;
  return r;
}

// ---- router ----

Router::Router(Guard guard, Fallback fallback) : guard_(std::move(guard)), fallback_(fallback) {}

Router& Router::route(const std::string& method, const std::string& pattern, Handler handler,
                      RouteOptions options) {
  if (pattern.empty() || pattern.front() != '/') throw std::logic_error("route pattern must begin with /: " + pattern);
  std::vector<Segment> segments;
  bool has_param = false, has_catch_all = false;
  auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (!part.empty() && part.front() == ':') {
      segments.push_back({Segment::Param, std::string(part.substr(1))});
      has_param = true;
    } else if (!part.empty() && part.front() == '*') {
      if (i + 1 != parts.size()) throw std::logic_error("catch-all must end the pattern: " + pattern);
      segments.push_back({Segment::CatchAll, std::string(part.substr(1))});
      has_catch_all = true;
    } else {
      segments.push_back({Segment::Literal, std::string(part)});
    }
  }

  Route* target = nullptr;
  auto find_in = [&](std::vector<std::unique_ptr<Route>>& list) -> Route* {
    for (auto& r : list) {
      if (r->pattern == pattern) return r.get();
    }
    return nullptr;
  };
  if (has_catch_all) {
    target = find_in(catch_all_routes_);
    if (!target) {
      catch_all_routes_.push_back(std::make_unique<Route>(Route{pattern, segments, {}}));
      std::stable_sort(catch_all_routes_.begin(), catch_all_routes_.end(),
                       [](const auto& a, const auto& b) { return a->segments.size() > b->segments.size(); });
      target = find_in(catch_all_routes_);
    }
  } else if (has_param) {
    target = find_in(param_routes_);
    if (!target) {
      param_routes_.push_back(std::make_unique<Route>(Route{pattern, segments, {}}));
      target = param_routes_.back().get();
    }
  } else {
    auto [it, inserted] = static_routes_.try_emplace(pattern, Route{pattern, segments, {}});
    target = &it->second;
  }
  if (!target->methods.emplace(method, MethodEntry{std::move(handler), options}).second) {
    throw std::logic_error("route registered twice: " + method + " " + pattern);
  }
  return *this;
}

bool Router::has_route(const std::string& method, const std::string& pattern) const {
  auto check = [&](const Route& r) { return r.pattern == pattern && r.methods.count(method) > 0; };
  if (auto it = static_routes_.find(pattern); it != static_routes_.end()) return check(it->second);
  for (auto& r : param_routes_) {
    if (check(*r)) return true;
  }
  for (auto& r : catch_all_routes_) {
    if (check(*r)) return true;
  }
  return false;
}

const Router::Route* Router::match(const std::string& path,
                                   std::vector<std::pair<std::string, std::string>>& raw_params) const {
  if (path.empty() || path.front() != '/') return nullptr;
  if (auto it = static_routes_.find(path); it != static_routes_.end()) return &it->second;
  auto parts = split_path(path);
  for (auto& r : param_routes_) {
    if (r->segments.size() != parts.size()) continue;
    std::vector<std::pair<std::string, std::string>> found;
    bool ok = true;
    for (std::size_t i = 0; i < parts.size() && ok; ++i) {
      const Segment& seg = r->segments[i];
      if (seg.kind == Segment::Literal) {
        ok = seg.text == parts[i];
      } else {
        ok = !parts[i].empty();
        found.emplace_back(seg.text, std::string(parts[i]));
      }
    }
    if (ok) {
      raw_params = std::move(found);
      return r.get();
    }
  }
  for (auto& r : catch_all_routes_) {
    std::size_t prefix = r->segments.size() - 1;
    if (parts.size() < prefix + 1) continue;
    std::vector<std::pair<std::string, std::string>> found;
    bool ok = true;
    for (std::size_t i = 0; i < prefix && ok; ++i) {
      const Segment& seg = r->segments[i];
      if (seg.kind == Segment::Literal) {
        ok = seg.text == parts[i];
      } else {
        ok = !parts[i].empty();
        found.emplace_back(seg.text, std::string(parts[i]));
      }
    }
    if (!ok) continue;
    // The rest of the raw path after the prefix segments.
    std::size_t offset = 1;
    for (std::size_t i = 0; i < prefix; ++i) offset += parts[i].size() + 1;
    std::string rest = path.substr(std::min(offset, path.size()));
    if (rest.empty()) continue;
    found.emplace_back(r->segments.back().text, std::move(rest));
    raw_params = std::move(found);
    return r.get();
  }
  return nullptr;
}

Reply Router::serve(RequestContext& ctx, const httplib::ContentReader* reader,
                    bool& body_consumed) const {
  if (guard_) {
    if (auto refusal = guard_(ctx)) return std::move(*refusal);
  }

  std::vector<std::pair<std::string, std::string>> raw_params;
  const Route* route = match(ctx.path_, raw_params);
  if (!route) {
    return empty_reply(fallback_ == Fallback::NotFound ? 404 : 405);
  }
  const std::string method = ctx.method_ == "HEAD" ? "GET" : ctx.method_;
  auto entry = route->methods.find(method);
  if (entry == route->methods.end()) {
    Reply r = empty_reply(405);
    std::string allow;
    for (auto& [m, e] : route->methods) {
      allow += allow.empty() ? m : ", " + m;
      if (m == "GET") allow += ", HEAD";
    }
    r.headers.emplace_back("Allow", allow);
    return r;
  }

  for (auto& [name, raw] : raw_params) {
    auto decoded = percent_decode_utf8(raw);
    if (!decoded) {
      return text_reply(400, "Invalid URL: Cannot parse `" + name + "` to a UTF-8 string");
    }
    ctx.params_[name] = std::move(*decoded);
  }

  const httplib::Request& req = *ctx.req_;
  const std::size_t limit = entry->second.options.body_limit;
  if (reader && request_has_body(req)) {
    std::size_t declared = 0;
    if (req.has_header("Content-Length") &&
        parse_unsigned(req.get_header_value("Content-Length"), declared) && declared > limit) {
      return text_reply(413, kBodyTooLarge);
    }
    bool exceeded = false;
    std::string body;
    bool ok = (*reader)([&](const char* data, std::size_t size) {
      if (body.size() + size > limit) {
        exceeded = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (exceeded) return text_reply(413, kBodyTooLarge);
    if (!ok) return text_reply(400, "Failed to buffer the request body: error reading a body from connection");
    body_consumed = true;
    ctx.body_ = std::move(body);
    ctx.has_body_ = true;
  }

  try {
    return entry->second.handler(ctx);
  } catch (const std::exception& e) {
    std::string what = e.what();
    for (char& c : what) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    std::fprintf(stderr, "[server] %s %s: %s\n", ctx.method_.c_str(), ctx.path_.c_str(), what.c_str());
  } catch (...) {
    std::fprintf(stderr, "[server] %s %s: unknown exception\n", ctx.method_.c_str(), ctx.path_.c_str());
  }
  return text_reply(500, "Internal Server Error");
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader) const {
  // Byte ranges are not offered: every reply is sent whole.
  const_cast<httplib::Request&>(req).ranges.clear();
  RequestContext ctx(req);
  bool body_consumed = false;
  Reply reply = serve(ctx, reader, body_consumed);
  if (!body_consumed && request_has_body(req)) {
    // The body was left on the wire: this connection cannot carry another request.
    http_detail::close_connection_after_response();
    reply.headers.emplace_back("Connection", "close");
  }
  apply_reply(reply, res);
}

}  // namespace quorel
