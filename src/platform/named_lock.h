// Named locks between processes of one user (the stand-in for named mutexes).
//
// A name maps to a lock file in $XDG_RUNTIME_DIR/quorel, or when that variable
// is unset, empty or relative, in the folder "locks" of the local data folder;
// the folder is created with mode 0700. The file is flock'ed exclusively;
// the lock ends when the NamedLock is released or destroyed, or the process
// ends. Characters outside [A-Za-z0-9._-] (and a leading '.') are written as
// %XX in the file name, so distinct names never share a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace quorel::platform {

class NamedLock {
 public:
  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  ~NamedLock();

  bool held() const { return fd_ >= 0; }
  void release();
  // Keeps the lock until the process ends, whatever happens to this object.
  void hold_until_exit();

 private:
  friend Result<std::optional<NamedLock>> try_acquire_named_lock(std::string_view name);
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock, none when another holder has it (another process, or another
// NamedLock of this process), or an error when the lock file cannot be used.
Result<std::optional<NamedLock>> try_acquire_named_lock(std::string_view name);

// The folder of the lock files and the file of one name.
std::filesystem::path named_lock_dir();
std::filesystem::path named_lock_path(std::string_view name);

}  // namespace quorel::platform
