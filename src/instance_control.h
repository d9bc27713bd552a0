// One viewer per document: the per-file lock's name and the control socket
// beside the lock through which a second launch asks the first viewer to
// bring its window forward.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace quorel {

// SipHash-1-3 under two zero keys of the bytes followed by one 0xFF byte.
std::uint64_t file_lock_hash(std::string_view text);
// "Local\quorel-file-" and the hash of the path text as 16 lower-case hex digits.
std::string file_lock_name(const std::filesystem::path& canonical_path);
// The control socket that belongs to a lock name (next to its lock file).
std::filesystem::path control_socket_path(std::string_view lock_name);

// Listens on the control socket; every "raise" request runs the handler on
// the listener's thread and is then acknowledged. Removes the socket when destroyed.
class ControlServer {
 public:
  static Result<std::unique_ptr<ControlServer>> start(const std::filesystem::path& socket_path,
                                                      std::function<void()> on_raise);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  const std::filesystem::path& path() const;

 private:
  class Impl;
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks the viewer behind the socket to bring its window forward; true when it acknowledged.
bool request_raise(const std::filesystem::path& socket_path, std::chrono::milliseconds timeout);

}  // namespace quorel
