// The page libraries (diagrams, highlighting, mind maps, math, editor script): cached per user, downloaded once, served locally.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// Every /_static/<library> file route and its /status and /download routes.
void register_page_library_routes(Router& router, const std::shared_ptr<ServerState>& state);
// The diagram library's routes and the KaTeX files for the welcome window.
void register_welcome_page_library_routes(Router& router);

}  // namespace quorel
