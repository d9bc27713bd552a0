#include "platform/env.h"

#include <cstdlib>

namespace quorel::platform {

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> test_hook_env(const char* name) {
#ifdef QUOREL_TEST_HOOKS
  return env_get(name);
#else
  (void)name;
  return std::nullopt;
#endif
}

std::optional<std::string> test_hook_env_nonempty(const char* name) {
  auto v = test_hook_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace quorel::platform
