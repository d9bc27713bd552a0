#include "server/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/env.h"

namespace quorel {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket bound to 127.0.0.1:port, or -1 with errno set.
int bound_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool port_is_free(std::uint16_t port) {
  int fd = bound_socket(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::uint16_t> find_free_port() {
  for (unsigned p = DEFAULT_PORT; p <= 65535; ++p) {
    if (port_is_free(static_cast<std::uint16_t>(p))) return static_cast<std::uint16_t>(p);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint16_t viewer_port() {
  if (auto text = platform::env_get("PORT")) {
    if (auto port = parse_port_text(*text)) return *port;
  }
  return find_free_port().value_or(DEFAULT_PORT);
}

std::uint16_t welcome_port() { return find_free_port().value_or(DEFAULT_PORT); }

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<Listener> bind_listener(std::uint16_t port) {
  int fd = bound_socket(port);
  if (fd < 0) return make_error(std::strerror(errno));
  if (::listen(fd, SOMAXCONN) != 0) {
    int saved = errno;
    ::close(fd);
    return make_error(std::strerror(saved));
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int saved = errno;
    ::close(fd);
    return make_error(std::strerror(saved));
  }
  return Listener(fd, ntohs(addr.sin_port));
}

Result<Listener> bind_first_free_listener() {
  for (unsigned p = DEFAULT_PORT; p <= 65535; ++p) {
    auto listener = bind_listener(static_cast<std::uint16_t>(p));
    if (listener) return listener;
  }
  auto listener = bind_listener(DEFAULT_PORT);
  if (!listener) return make_error("127.0.0.1:" + std::to_string(DEFAULT_PORT) + ": " + listener.error());
  return listener;
}

}  // namespace quorel
