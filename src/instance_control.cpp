#include "instance_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "library.h"
#include "platform/named_lock.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to a line end (or the peer's end, or the time-out).
std::string read_line(int fd) {
  std::string line;
  char buf[64];
  while (line.size() < 256) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

}  // namespace

std::uint64_t file_lock_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  std::array<unsigned char, 16> key{};
  std::array<unsigned char, 8> out{};
  std::uint64_t result = 0;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  if (ctx) {
    unsigned int c_rounds = 1, d_rounds = 3;
    std::size_t size = out.size();
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    std::size_t written = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
        EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size()) {
      for (std::size_t i = 0; i < out.size(); ++i) result |= static_cast<std::uint64_t>(out[i]) << (8 * i);
    }
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return result;
}

std::string file_lock_name(const fs::path& canonical_path) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(file_lock_hash(path_to_text(canonical_path))));
  return std::string("Local\\quorel-file-") + hex;
}

fs::path control_socket_path(std::string_view lock_name) {
  fs::path lock = platform::named_lock_path(lock_name);
  return lock.parent_path() / (lock.filename().string() + ".sock");
}

class ControlServer::Impl {
 public:
  Impl(fs::path path, int fd, int stop_read, int stop_write, std::function<void()> on_raise)
      : path_(std::move(path)), fd_(fd), stop_read_(stop_read), stop_write_(stop_write), on_raise_(std::move(on_raise)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Impl() {
    char b = 1;
    (void)!::write(stop_write_, &b, 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(stop_read_);
    ::close(stop_write_);
    ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      set_timeouts(client, std::chrono::milliseconds(1000));
      if (read_line(client) == "raise") {
        if (on_raise_) on_raise_();
        static const char kOk[] = "ok\n";
        (void)!::send(client, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  fs::path path_;
  int fd_;
  int stop_read_;
  int stop_write_;
  std::function<void()> on_raise_;
  std::thread thread_;
};

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() = default;
const fs::path& ControlServer::path() const { return impl_->path(); }

Result<std::unique_ptr<ControlServer>> ControlServer::start(const fs::path& socket_path,
                                                            std::function<void()> on_raise) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return make_error("control socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(sys_error("socket"));
  // The caller holds the per-file lock, so a socket left here is a dead viewer's.
  ::unlink(socket_path.c_str());
  // The lock folder is private (0700); the socket itself is the owner's only.
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc == 0) ::chmod(socket_path.c_str(), 0600);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    std::string e = sys_error(socket_path.string());
    ::close(fd);
    return make_error(e);
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::string e = sys_error("pipe");
    ::close(fd);
    ::unlink(socket_path.c_str());
    return make_error(e);
  }
  return std::unique_ptr<ControlServer>(
      new ControlServer(std::make_unique<Impl>(socket_path, fd, pipe_fds[0], pipe_fds[1], std::move(on_raise))));
}

bool request_raise(const fs::path& socket_path, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, timeout);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    static const char kRaise[] = "raise\n";
    if (::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1))
      ok = read_line(fd) == "ok";
  }
  ::close(fd);
  return ok;
}

}  // namespace quorel
