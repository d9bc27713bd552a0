#include "server/editor_routes.h"

namespace quorel {

void register_editor_routes(Router& /*router*/, const std::shared_ptr<ServerState>& /*state*/) {}

}  // namespace quorel
