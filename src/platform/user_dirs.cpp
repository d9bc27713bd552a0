#include "platform/user_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"

namespace quorel::platform {
namespace {

constexpr const char* kProduct = "quorel";

// $XDG_... when absolute, else HOME/fallback; empty when neither is known.
std::filesystem::path xdg_base(const char* var, const char* home_relative) {
  if (auto v = env_nonempty(var); v && std::filesystem::path(*v).is_absolute()) return *v;
  if (auto home = env_nonempty("HOME")) return std::filesystem::path(*home) / home_relative;
  return {};
}

}  // namespace

std::filesystem::path xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

// Empty variables count as unset: they would name the working folder.
std::filesystem::path config_dir() {
  if (auto v = env_nonempty("APPDATA")) return std::filesystem::path(*v) / kProduct;
  if (auto v = env_nonempty("USERPROFILE")) return std::filesystem::path(*v) / kProduct;
  if (auto base = xdg_base("XDG_CONFIG_HOME", ".config"); !base.empty()) return base / kProduct;
  return kProduct;
}

std::filesystem::path local_data_dir() {
  if (auto v = env_nonempty("LOCALAPPDATA")) return std::filesystem::path(*v) / kProduct;
  if (auto v = env_nonempty("APPDATA")) return std::filesystem::path(*v) / kProduct;
  if (auto v = env_nonempty("USERPROFILE")) return std::filesystem::path(*v) / kProduct;
  if (auto base = xdg_base("XDG_DATA_HOME", ".local/share"); !base.empty()) return base / kProduct;
  return kProduct;
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  auto os_error = [&](int err) { return dir.string() + ": " + std::strerror(err); };
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(os_error(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return make_error(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + ": not a folder");
  if (st.st_uid != ::getuid()) return make_error(dir.string() + ": owned by another user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return make_error(os_error(errno));
  return {};
}

}  // namespace quorel::platform
