#include "app_icon.h"

#include "platform/process.h"

namespace quorel {

std::string registry_icon_ref() {
  auto exe = platform::current_executable();
  if (!exe) return "quorel";
  return exe->string();
}

}  // namespace quorel
