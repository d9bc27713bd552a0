// The page's feedback panel and reply notifications.
#pragma once

#include "server/router.h"

namespace quorel {

// POST /_feedback/submit, /_feedback/reply, /_feedback/list, /_feedback/ack;
// POST /_feedback/notifications.
void register_feedback_routes(Router& router);

}  // namespace quorel
