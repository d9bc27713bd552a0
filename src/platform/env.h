// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace quorel::platform {

// The variable's value when set (possibly empty).
std::optional<std::string> env_get(const char* name);
// The variable's value when set and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace quorel::platform
