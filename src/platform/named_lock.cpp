#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/user_dirs.h"

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

std::string safe_file_name(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  if (name.empty()) return "%.lock";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || (c == '.' && i > 0);
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  out += ".lock";
  return out;
}

std::string os_error(const fs::path& p, int err) { return p.string() + ": " + std::strerror(err); }

// Creates the folder (and its parents) with mode 0700.
bool make_private_dir(const fs::path& dir, int& err) {
  std::error_code ec;
  if (dir.has_parent_path() && !fs::exists(dir.parent_path(), ec)) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NamedLock::~NamedLock() { release(); }

void NamedLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

void NamedLock::hold_until_exit() { fd_ = -1; }

fs::path named_lock_dir() {
  if (auto run = env_nonempty("XDG_RUNTIME_DIR"); run && fs::path(*run).is_absolute())
    return fs::path(*run) / "quorel";
  return local_data_dir() / "locks";
}

fs::path named_lock_path(std::string_view name) { return named_lock_dir() / safe_file_name(name); }

Result<std::optional<NamedLock>> try_acquire_named_lock(std::string_view name) {
  fs::path dir = named_lock_dir();
  int err = 0;
  if (!make_private_dir(dir, err)) return make_error(os_error(dir, err));
  fs::path file = dir / safe_file_name(name);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(os_error(file, errno));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<NamedLock>(NamedLock(fd));
    int e = errno;
    if (e == EINTR) continue;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<NamedLock>();
    return make_error(os_error(file, e));
  }
}

}  // namespace quorel::platform
