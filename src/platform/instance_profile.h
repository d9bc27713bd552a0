// The web view's profile folder, shared per instance slot.
//
// Eight slots are claimed through the named locks "Local\quorel-inst-1" to
// "-8": slot 1 uses the base folder itself, slot n the folder instances/n.
// With every slot taken, an instance uses temp-<pid> and holds the lock of
// that name; start-ups delete temp- folders whose lock nobody holds.
#pragma once

#include <filesystem>

namespace quorel::platform {

inline constexpr int INSTANCE_SLOT_COUNT = 8;

struct InstanceProfile {
  std::filesystem::path dir;
  int slot = 0;  // 1..8, 0 for a temporary folder
};

// WebView2 in the local data folder.
std::filesystem::path instance_profile_base_dir();

// Cleans left-over temp- folders under `base` and claims a slot for this
// process; the lock is kept until the process ends. Each call claims anew.
InstanceProfile resolve_instance_profile_dir(const std::filesystem::path& base, long pid);

// This process's folder, resolved once under the base folder.
const std::filesystem::path& instance_profile_dir();

}  // namespace quorel::platform
