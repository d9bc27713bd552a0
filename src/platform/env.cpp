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

}  // namespace quorel::platform
