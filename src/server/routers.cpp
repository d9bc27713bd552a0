#include "server/routers.h"

#include "server/edit_routes.h"
#include "server/editor_routes.h"
#include "server/export_routes.h"
#include "server/feedback_routes.h"
#include "server/guard.h"
#include "server/library_routes.h"
#include "server/live_routes.h"
#include "server/page_library_routes.h"
#include "server/page_routes.h"
#include "server/server_state.h"
#include "server/settings_routes.h"
#include "server/update_routes.h"
#include "server/welcome_routes.h"

namespace quorel {

std::shared_ptr<Router> build_viewer_router(const std::shared_ptr<ServerState>& state) {
  auto router = std::make_shared<Router>(viewer_guard_middleware(state), Router::Fallback::MethodNotAllowed);
  register_event_routes(*router, state);
  register_preview_routes(*router, state);
  register_image_routes(*router, state);
  register_viewer_asset_routes(*router);
  register_export_routes(*router, state);
  register_live_routes(*router, state);
  register_settings_routes(*router, state);
  register_appearance_routes(*router, state);
  register_edit_routes(*router, state);
  register_library_routes(*router, state);
  register_editor_routes(*router, state);
  register_page_library_routes(*router, state);
  register_update_routes(*router);
  register_feedback_routes(*router);
  return router;
}

std::shared_ptr<Router> build_welcome_router(const std::string& token) {
  auto router = std::make_shared<Router>(welcome_guard_middleware(token), Router::Fallback::NotFound);
  register_welcome_page_routes(*router, token);
  register_welcome_asset_routes(*router);
  register_welcome_settings_routes(*router);
  register_welcome_page_library_routes(*router);
  return router;
}

}  // namespace quorel
