// The /_live/* routes: an external editor pushes unsaved text and its cursor,
// the page reports clicks and selections for the editor.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// GET /_live/ping; POST /_live/push, /_live/cursor, /_live/detach, /_live/nav, /_live/select.
void register_live_routes(Router& router, const std::shared_ptr<ServerState>& state);

}  // namespace quorel
