// The two routers: the viewer's (a document is open) and the welcome window's.
// Each route family registers its handlers from its own file through a
// register_*_routes function that the builders below call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/router.h"

namespace quorel {

struct ServerState;

// Every route of the viewer behind the viewer guard; unmatched paths get 405.
std::shared_ptr<Router> build_viewer_router(const std::shared_ptr<ServerState>& state);
// Every route of the welcome window behind its guard; unmatched paths get 404.
std::shared_ptr<Router> build_welcome_router(const std::string& token);

// GET /_events.
void register_event_routes(Router& router, const std::shared_ptr<ServerState>& state);
// The server-sent event stream of one subscriber.
// `since`: the event count the page was served at (it then misses nothing sent
// before its stream opened).
Reply events_handler(const std::shared_ptr<ServerState>& state, std::optional<std::uint64_t> since = std::nullopt);

}  // namespace quorel
