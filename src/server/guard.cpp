#include "server/guard.h"

#include "server/server_state.h"
#include "server/session_token.h"

namespace quorel {

namespace {

// Visible ASCII (space included) and tab: a header value that reads as text.
bool is_visible_text(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool is_local_host_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_port_suffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool origin_allowed(std::string_view value) {
  std::size_t scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view authority = value.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return is_local_host_name(host);
}

Reply forbidden(const char* text) { return text_reply(403, text); }

// The port of a Host header value ("127.0.0.1:3456", "[::1]:3456"); empty when none.
std::string_view host_port(std::string_view host) {
  std::size_t close = host.rfind(']');
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return {};
  return host.substr(colon + 1);
}

// Cookies are shared by every port of a host, so the name carries the port.
std::string page_cookie_name(const RequestContext& ctx) {
  std::string name = "quorel_key";
  if (auto host = ctx.header("Host")) name.append("_").append(host_port(*host));
  return name;
}

std::optional<std::string> cookie_value(const RequestContext& ctx, std::string_view name) {
  auto header = ctx.header("Cookie");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return std::nullopt;
}

Guard make_guard(std::string token) {
  return [token = std::move(token)](const RequestContext& ctx) -> std::optional<Reply> {
    if (auto refusal = check_host(ctx)) return refusal;
    return check_origin_and_token(ctx, token);
  };
}

}  // namespace

std::optional<Reply> check_host(const RequestContext& ctx) {
  if (ctx.header_count("Host") != 1) return forbidden("forbidden host");
  std::string value = *ctx.header("Host");
  std::string_view v = value;
  std::string_view host, rest;
  if (!v.empty() && v.front() == '[') {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos) return forbidden("forbidden host");
    host = v.substr(0, close + 1);
    rest = v.substr(close + 1);
  } else {
    std::size_t colon = v.find(':');
    host = v.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
  }
  if (!is_local_host_name(host) || !is_port_suffix(rest)) return forbidden("forbidden host");
  return std::nullopt;
}

std::optional<Reply> check_origin_and_token(const RequestContext& ctx, std::string_view token) {
  if (auto origin = ctx.header("Origin")) {
    if (!is_visible_text(*origin) || !origin_allowed(*origin)) return forbidden("forbidden origin");
  }
  const std::string& m = ctx.method();
  if (m == "POST" || m == "PUT" || m == "DELETE" || m == "PATCH") {
    auto given = ctx.header("x-quorel-token");
    if (!given || !is_visible_text(*given) || !token_matches(*given, token)) {
      return forbidden("invalid token");
    }
  }
  return std::nullopt;
}

std::optional<Reply> check_page_key(const RequestContext& ctx, std::string_view token, std::string& set_cookie) {
  const std::string name = page_cookie_name(ctx);
  for (const auto& [key, value] : ctx.query_pairs()) {
    if (key == "key" && token_matches(value, token)) {
      set_cookie = name + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
      return std::nullopt;
    }
  }
  if (auto cookie = cookie_value(ctx, name); cookie && token_matches(*cookie, token)) return std::nullopt;
  return forbidden("forbidden");
}

std::string page_key_query(std::string_view token) { return "?key=" + std::string(token); }

Guard viewer_guard_middleware(const std::shared_ptr<ServerState>& state) {
  return make_guard(state->token);
}

Guard welcome_guard_middleware(std::string token) { return make_guard(std::move(token)); }

}  // namespace quorel
