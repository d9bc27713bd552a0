// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace quorel::platform {

// The variable's value when set (possibly empty).
std::optional<std::string> env_get(const char* name);
// The variable's value when set and not empty.
std::optional<std::string> env_nonempty(const char* name);
// A test hook's variable (QUOREL_TEST_..., QUOREL_SHELL_..._LOG): its value
// when the build carries the test hooks (QUOREL_TEST_HOOKS), else always none.
std::optional<std::string> test_hook_env(const char* name);
// The same, none when empty.
std::optional<std::string> test_hook_env_nonempty(const char* name);

}  // namespace quorel::platform
