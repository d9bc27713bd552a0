// Opening the document in an external editor.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// POST /_open-source; GET and POST /_editor.
void register_editor_routes(Router& router, const std::shared_ptr<ServerState>& state);

}  // namespace quorel
