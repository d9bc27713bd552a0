// Port choice and the listening socket on 127.0.0.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "result.h"

namespace quorel {

inline constexpr std::uint16_t DEFAULT_PORT = 3456;

// Binds 127.0.0.1:port and closes it at once; any bind error means not free.
bool port_is_free(std::uint16_t port);
// The first free port from DEFAULT_PORT up to 65535.
std::optional<std::uint16_t> find_free_port();
// Decimal digits with one optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);
// PORT when it is a valid port (0 lets the system choose), else the scan, else 3456.
std::uint16_t viewer_port();
// Always the scan, else 3456.
std::uint16_t welcome_port();

// A listening TCP socket on 127.0.0.1; move-only, closed on destruction.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The port actually bound.
  std::uint16_t port() const { return port_; }
  // Hands the socket over; the listener no longer closes it.
  int release();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

Result<Listener> bind_listener(std::uint16_t port);
// The first port from DEFAULT_PORT up that binds, kept bound; when none does,
// DEFAULT_PORT's bind error as "127.0.0.1:3456: <error>".
Result<Listener> bind_first_free_listener();

}  // namespace quorel
