#include "server/page_library_routes.h"

namespace quorel {

void register_page_library_routes(Router& /*router*/, const std::shared_ptr<ServerState>& /*state*/) {}
void register_welcome_page_library_routes(Router& /*router*/) {}

}  // namespace quorel
