// Presence of the web-view runtime.
#pragma once

#include <string>

#include "platform/registry.h"

namespace quorel {

// True when the "pv" value under root\key is a non-empty version other than "0.0.0.0".
bool webview2_client_version_ok(platform::RegRoot root, const std::string& key);
// True when the runtime is present; otherwise shows the warning box and gives false.
bool ensure_webview2_runtime();

}  // namespace quorel
