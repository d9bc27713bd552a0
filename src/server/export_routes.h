// Export routes of the viewer.
#pragma once

#include <memory>

#include "server/router.h"

namespace quorel {

struct ServerState;

// POST /_export_csv and POST /_export_html.
void register_export_routes(Router& router, const std::shared_ptr<ServerState>& state);
Reply export_csv_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);
Reply export_html_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);

}  // namespace quorel
