// The welcome window's page and its association actions.
#pragma once

#include <string>

#include "server/router.h"

namespace quorel {

// GET / (the page, with the token script of `token`) and POST /_welcome/action.
void register_welcome_page_routes(Router& router, const std::string& token);

Reply welcome_page_handler(const std::string& token, const RequestContext& ctx);
// ?action=set_default or unbind; every reply is 200 JSON.
Reply welcome_action_handler(const RequestContext& ctx);

}  // namespace quorel
