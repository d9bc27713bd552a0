#include "support/event_stream.h"

#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorel::test {

EventStream::EventStream(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  std::string req = "GET /_events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) < 0) return;
  auto first = next(std::chrono::seconds(30));
  connected_ = first && *first == "connected";
}

EventStream::~EventStream() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    auto pos = buffer_.find("data: ");
    if (pos != std::string::npos) {
      auto end = buffer_.find('\n', pos);
      if (end != std::string::npos) {
        std::string text = buffer_.substr(pos + 6, end - pos - 6);
        buffer_.erase(0, end + 1);
        return text;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> EventStream::collect(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
  std::vector<std::string> out;
  auto e = next(first);
  while (e) {
    out.push_back(*e);
    e = next(quiet);
  }
  return out;
}

}  // namespace quorel::test
