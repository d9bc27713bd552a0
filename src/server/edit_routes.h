// The in-page editors' routes: read, render and save the document, and the snippet table.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// GET /_edit/content, POST /_edit/render, POST /_edit/save, GET and POST /_edit/config.
void register_edit_routes(Router& router, const std::shared_ptr<ServerState>& state);

}  // namespace quorel
