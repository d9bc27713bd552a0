// A small tmpfs of a test's own, for the full-disk cases (mounting needs
// root; without it the test says why and skips).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorel::test {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::filesystem::path& at, const std::string& size = "1m") : at_(at) {
    std::filesystem::create_directories(at_);
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
      return;
    }
    std::string options = "size=" + size + ",mode=0777";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

  // Fills what is left with a file of its own; returns its size.
  std::size_t fill() const {
    std::ofstream out(at_ / "filler", std::ios::binary);
    std::string block(4096, 'f');
    std::size_t n = 0;
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) n += block.size();
    return n;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace quorel::test
