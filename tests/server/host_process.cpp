#include "host_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_support.h"

namespace quorel::test {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses "HTTP/1.1 200 OK\r\nName: v\r\n...\r\n\r\n"; gives the header length or 0.
std::size_t parse_head(const std::string& data, HttpReply& reply) {
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::istringstream in(data.substr(0, end));
  std::string line;
  std::getline(in, line);
  if (line.size() >= 12) reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace(lower(line.substr(0, colon)), value);
  }
  return end + 4;
}

// Decodes a chunked body when it is complete.
bool dechunk(const std::string& data, std::string& out) {
  std::size_t pos = 0;
  out.clear();
  for (;;) {
    std::size_t nl = data.find("\r\n", pos);
    if (nl == std::string::npos) return false;
    std::size_t size = std::stoul(data.substr(pos, nl - pos), nullptr, 16);
    pos = nl + 2;
    if (size == 0) return true;
    if (data.size() < pos + size + 2) return false;
    out.append(data, pos, size);
    pos += size + 2;
  }
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    std::vector<char*> argv;
    std::string program = QUOREL_SERVER_HOST;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  auto line = read_line(std::chrono::seconds(20));
  if (!line || line->rfind("listening ", 0) != 0) throw std::runtime_error("the server host did not start");
  std::istringstream in(line->substr(10));
  in >> port_ >> token_;
}

HostProcess::~HostProcess() {
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> HostProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + scaled(timeout);
  for (;;) {
    std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string HostProcess::command(const std::string& line) {
  std::string text = line + "\n";
  if (::write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return read_line(std::chrono::seconds(20)).value_or("");
}

int HostProcess::thread_count() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::string HttpReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

Socket::Socket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
}

Socket::~Socket() { close(); }

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Socket::send_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Socket::receive_some(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return "";
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string request_text(const std::string& method, const std::string& target, int port,
                         const std::vector<std::string>& headers, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "Connection: close\r\n\r\n" + body;
  return text;
}

HttpReply raw_exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  Socket s(port);
  HttpReply reply;
  s.send_all(request);
  auto deadline = Clock::now() + scaled(timeout);
  std::string data;
  std::size_t head = 0;
  while (Clock::now() < deadline) {
    std::string part = s.receive_some(std::chrono::milliseconds(remaining_ms(deadline)));
    data += part;
    if (!head) head = parse_head(data, reply);
    if (head) {
      std::string rest = data.substr(head);
      if (reply.has_header("content-length") &&
          rest.size() >= std::stoul(reply.header("content-length"))) {
        reply.body = rest.substr(0, std::stoul(reply.header("content-length")));
        reply.complete = true;
        return reply;
      }
      if (lower(reply.header("transfer-encoding")) == "chunked" && dechunk(rest, reply.body)) {
        reply.complete = true;
        return reply;
      }
    }
    if (s.closed_by_peer()) break;
  }
  if (head) reply.body = data.substr(head);
  return reply;
}

EventStreamClient::EventStreamClient(int port, const std::vector<std::string>& headers, const std::string& target)
    : socket_(port) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAccept: text/event-stream\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  text += "\r\n";
  socket_.send_all(text);
  auto deadline = Clock::now() + scaled(std::chrono::seconds(10));
  while (Clock::now() < deadline) {
    std::size_t n = parse_head(buffer_, head_);
    if (n) {
      buffer_.erase(0, n);
      return;
    }
    if (!fill(deadline)) break;
  }
}

bool EventStreamClient::fill(Clock::time_point deadline) {
  std::string part = socket_.receive_some(std::chrono::milliseconds(remaining_ms(deadline)));
  if (part.empty()) return false;
  buffer_ += part;
  return true;
}

std::optional<std::string> EventStreamClient::next_chunk(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + scaled(timeout);
  for (;;) {
    std::size_t nl = buffer_.find("\r\n");
    if (nl != std::string::npos) {
      std::size_t size = std::stoul(buffer_.substr(0, nl), nullptr, 16);
      if (size == 0) {
        ended_ = true;
        buffer_.clear();
        return std::string();
      }
      if (buffer_.size() >= nl + 2 + size + 2) {
        std::string chunk = buffer_.substr(nl + 2, size);
        buffer_.erase(0, nl + 2 + size + 2);
        return chunk;
      }
    }
    if (socket_.closed_by_peer()) {
      ended_ = true;
      return std::string();
    }
    if (Clock::now() >= deadline) return std::nullopt;
    fill(deadline);
  }
}

}  // namespace quorel::test
