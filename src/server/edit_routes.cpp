#include "server/edit_routes.h"

namespace quorel {

void register_edit_routes(Router& /*router*/, const std::shared_ptr<ServerState>& /*state*/) {}

}  // namespace quorel
