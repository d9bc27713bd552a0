#include "platform/instance_profile.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>

#include "platform/named_lock.h"
#include "platform/user_dirs.h"

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* SLOT_LOCK_PREFIX = "Local\\quorel-inst-";

// Claims the lock for good; false when another holder has it or it cannot be used.
bool claim(const std::string& name) {
  auto lock = try_acquire_named_lock(name);
  if (!lock.ok() || !lock->has_value()) return false;
  (*lock)->hold_until_exit();
  return true;
}

void remove_stale_temp_folders(const fs::path& base) {
  std::error_code ec;
  fs::directory_iterator it(base, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("temp-", 0) != 0) continue;
    // A running overflow instance holds the lock of its folder.
    auto lock = try_acquire_named_lock(SLOT_LOCK_PREFIX + name);
    if (!lock.ok() || !lock->has_value()) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace

fs::path instance_profile_base_dir() { return local_data_dir() / "WebView2"; }

InstanceProfile resolve_instance_profile_dir(const fs::path& base, long pid) {
  remove_stale_temp_folders(base);
  for (int n = 1; n <= INSTANCE_SLOT_COUNT; ++n) {
    if (!claim(SLOT_LOCK_PREFIX + std::to_string(n))) continue;
    if (n == 1) return {base, 1};
    return {base / "instances" / std::to_string(n), n};
  }
  std::string temp = "temp-" + std::to_string(pid);
  claim(SLOT_LOCK_PREFIX + temp);
  return {base / temp, 0};
}

const fs::path& instance_profile_dir() {
  static std::once_flag once;
  static fs::path dir;
  std::call_once(once, [] { dir = resolve_instance_profile_dir(instance_profile_base_dir(), ::getpid()).dir; });
  return dir;
}

}  // namespace quorel::platform
