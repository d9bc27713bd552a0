#include "server/library_routes.h"

namespace quorel {

void register_library_routes(Router& /*router*/, const std::shared_ptr<ServerState>& /*state*/) {}

}  // namespace quorel
