// The page's update flow: check for a newer release, fetch its installer,
// report progress.
#pragma once

#include "server/router.h"

namespace quorel {

// POST /_update/check, POST /_update/download, GET /_update/status.
void register_update_routes(Router& router);

}  // namespace quorel
