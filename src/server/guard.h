// The request guard in front of both routers: local Host, local Origin, and the
// session token on state-changing methods.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/router.h"

namespace quorel {

struct ServerState;

// 403 "forbidden host" unless Host is 127.0.0.1, localhost or [::1] (with an optional port).
std::optional<Reply> check_host(const RequestContext& ctx);
// 403 "forbidden origin" for a non-local Origin; 403 "invalid token" for
// POST, PUT, DELETE or PATCH without the router's token in x-quorel-token.
std::optional<Reply> check_origin_and_token(const RequestContext& ctx, std::string_view token);

// The pages that carry the token (GET / of either router) open only with the
// per-run secret: the query key "key", or the cookie a keyed load sets, so that
// reloads and the preview frame keep working. A refusal is 403 "forbidden";
// on a keyed load `set_cookie` gets the Set-Cookie value to send.
std::optional<Reply> check_page_key(const RequestContext& ctx, std::string_view token, std::string& set_cookie);
// "?key=TOKEN", the query that opens a page.
std::string page_key_query(std::string_view token);

// The guard of each router: check_host, then check_origin_and_token.
Guard viewer_guard_middleware(const std::shared_ptr<ServerState>& state);
Guard welcome_guard_middleware(std::string token);

}  // namespace quorel
