// Settings, language, links and appearance (custom CSS, line breaks, fonts)
// routes of the local server.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "config.h"
#include "server/router.h"

namespace quorel {

struct ServerState;

// POST /_ui/settings, /_unbind, /_settings/action, /api/lang (with the
// "lang-changed:" event), /_open_url; GET /_settings/status.
void register_settings_routes(Router& router, const std::shared_ptr<ServerState>& state);
// The welcome window's forms: /_open_url, /_settings/status, /_settings/action
// and /api/lang without an event.
void register_welcome_settings_routes(Router& router);

// /_custom_css, /_custom_css/save, /_linebreak, /_fonts, /_font_config.
void register_appearance_routes(Router& router, const std::shared_ptr<ServerState>& state);

// Held across one settings change (load, change, save) of these routes, so
// that changes arriving together, in this and other instances, do not undo
// each other.
UserDataLock lock_settings_change();

// The text of custom.css; empty when it is missing or unreadable.
std::string read_custom_css();
// The text of a new custom.css for a language code ("zh..." gives the Chinese one).
std::string custom_css_template(const std::string& language_code);

}  // namespace quorel
