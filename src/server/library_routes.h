// History, favourites, reading positions, folder listings and links to other documents.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// GET /_library, /_files, /_mdlink, /_mdlink/current, /_filelink; POST /_favorite,
// /_history/remove, /_history/clear; GET and POST /_position.
void register_library_routes(Router& router, const std::shared_ptr<ServerState>& state);

}  // namespace quorel
