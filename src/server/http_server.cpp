#include "server/http_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "i18n.h"
#include "server/http_connection.h"

namespace quorel {

namespace http_detail {

struct ConnectionInfo {
  int fd = -1;
  bool close_after = false;
  const std::atomic<bool>* stopping = nullptr;
};

namespace {
thread_local ConnectionInfo* t_connection = nullptr;
}

void close_connection_after_response() {
  if (t_connection) t_connection->close_after = true;
}

bool connection_gone() {
  ConnectionInfo* c = t_connection;
  if (!c) return false;
  if (c->stopping && c->stopping->load()) return true;
  pollfd p{c->fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
  if (p.revents & POLLIN) {
    char byte;
    return ::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  return false;
}

}  // namespace http_detail

namespace {

using namespace std::chrono_literals;

// Waits for `events` on the socket; false on timeout or error.
bool wait_socket(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_text(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One accepted connection: buffered reads with time-outs, whole writes.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, int read_timeout_ms, int write_timeout_ms)
      : fd_(fd), read_ms_(read_timeout_ms), write_ms_(write_timeout_ms) {
    buf_.resize(kBufferSize);
  }

  bool is_readable() const override { return pos_ < len_ || wait_socket(fd_, POLLIN, read_ms_); }
  bool is_writable() const override { return wait_socket(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (at_request_start_) prepare_request_line();
    if (pos_ < len_) {
      std::size_t n = std::min(size, len_ - pos_);
      std::memcpy(ptr, buf_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait_socket(fd_, POLLIN, read_ms_)) return -1;
    if (size >= kBufferSize) return receive(ptr, size);
    ssize_t n = receive(buf_.data(), kBufferSize);
    if (n <= 0) return n;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    std::size_t take = std::min(size, len_);
    std::memcpy(ptr, buf_.data(), take);
    pos_ = take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!wait_socket(fd_, POLLOUT, write_ms_)) return -1;
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_text(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // Waits for the next request to begin; false on time-out or stop.
  bool wait_for_request(int timeout_ms, const std::atomic<bool>& stopping) {
    if (pos_ < len_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!stopping.load()) {
      if (wait_socket(fd_, POLLIN, 100)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
  }

  void begin_request() { at_request_start_ = true; }

 private:
  static constexpr std::size_t kBufferSize = 4096;
  static constexpr std::size_t kMaxRequestLine = 16384;

  ssize_t receive(char* out, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, out, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_socket(fd_, POLLIN, read_ms_)) return -1;
        continue;
      }
      return n;
    }
  }

  // The request parser splits the target on every "?": keep only the first
  // one as the query separator by writing later ones as %3F.
  void prepare_request_line() {
    at_request_start_ = false;
    std::size_t end;
    for (;;) {
      auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto nl = std::find(begin, buf_.begin() + static_cast<std::ptrdiff_t>(len_), '\n');
      if (nl != buf_.begin() + static_cast<std::ptrdiff_t>(len_)) {
        end = static_cast<std::size_t>(nl - buf_.begin());
        break;
      }
      if (len_ - pos_ >= kMaxRequestLine) return;
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      if (buf_.size() - len_ < kBufferSize) buf_.resize(len_ + kBufferSize);
      if (!wait_socket(fd_, POLLIN, read_ms_)) return;
      ssize_t n = receive(buf_.data() + len_, buf_.size() - len_);
      if (n <= 0) return;
      len_ += static_cast<std::size_t>(n);
    }
    std::string line(buf_.data() + pos_, end - pos_);
    std::size_t first_space = line.find(' ');
    std::size_t last_space = line.rfind(' ');
    if (first_space == std::string::npos || last_space <= first_space) return;
    std::size_t q = line.find('?', first_space);
    if (q == std::string::npos || q > last_space) return;
    std::size_t extra = line.find('?', q + 1);
    if (extra == std::string::npos || extra > last_space) return;
    std::string fixed = line.substr(0, q + 1);
    for (std::size_t i = q + 1; i < line.size(); ++i) {
      if (line[i] == '?' && i < last_space) fixed += "%3F";
      else fixed += line[i];
    }
    std::string rest(buf_.data() + end, len_ - end);
    std::size_t total = fixed.size() + rest.size();
    if (buf_.size() < total) buf_.resize(total);
    std::memcpy(buf_.data(), fixed.data(), fixed.size());
    std::memcpy(buf_.data() + fixed.size(), rest.data(), rest.size());
    pos_ = 0;
    len_ = total;
  }

  int fd_;
  int read_ms_;
  int write_ms_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_request_start_ = false;
};

// Closes after the response when the request body was left unread: stop
// sending, then swallow what the peer still sends for a moment, so that it
// reads the response instead of a reset.
void lingering_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!wait_socket(fd, POLLIN, 500)) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

// Gives back the pages of this thread's stack below the current frame: a
// request that went deep leaves them resident, and over bursts of connections
// every pooled thread would come to hold them.
void release_unused_stack() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!known) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  volatile char here = 0;
  const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
  // A margin below this frame for the calls still to come.
  const std::uintptr_t high = (reinterpret_cast<std::uintptr_t>(&here) - 64 * 1024) & ~(page - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// One thread per connection, so that long-lived streams never hold up other
// requests; at most `max_threads` at once, the rest wait their turn.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(const ServeOptions& options) : shared_(std::make_shared<Shared>(options)) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(fn));
    if (shared_->jobs.size() > shared_->idle && shared_->threads < shared_->options.max_threads) {
      ++shared_->threads;
      std::thread([s = shared_] { work(s); }).detach();
    } else {
      shared_->work.notify_one();
    }
  }

  void shutdown() override {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->work.notify_all();
    shared_->done.wait(lock, [&] { return shared_->threads == 0; });
  }

 private:
  struct Shared {
    explicit Shared(const ServeOptions& o) : options(o) {}
    const ServeOptions options;
    std::mutex mutex;
    std::condition_variable work, done;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };

  static void work(std::shared_ptr<Shared> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
      ++s->idle;
      bool woken = s->work.wait_for(lock, s->options.idle_thread_timeout,
                                    [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (s->jobs.empty()) {
        if (s->stopping || (!woken && s->threads > s->options.spare_threads)) break;
        continue;
      }
      std::function<void()> job = std::move(s->jobs.front());
      s->jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
      job = nullptr;
      release_unused_stack();
      lock.lock();
      // The last connection of a burst gives the memory freed meanwhile back
      // to the system, so that resident memory does not keep the burst's peak.
      if (s->jobs.empty() && s->idle + 1 == s->threads) {
        lock.unlock();
        ::malloc_trim(0);
        lock.lock();
      }
      // Past the spare threads a thread ends with its connection, and its
      // stack and its malloc cache go back with it: bursts of connections
      // leave no crowd of idle threads holding memory.
      if (s->jobs.empty() && s->idle >= s->options.spare_threads) break;
    }
    --s->threads;
    s->done.notify_all();
  }

  std::shared_ptr<Shared> shared_;
};

// Replies are never compressed: on the loopback interface compressing costs
// far more time than sending the bytes.
void drop_accept_encoding_header(httplib::Request& req) { req.headers.erase("Accept-Encoding"); }

class QuorelHttpServer final : public httplib::Server {
 public:
  std::atomic<bool> stopping{false};

  bool serve_socket(int fd) {
    svr_sock_ = fd;
    return listen_after_bind();
  }

 private:
  const std::function<void(httplib::Request&)> drop_accept_encoding = drop_accept_encoding_header;

  bool process_and_close_socket(socket_t sock) override {
    // Replies go out as header and body writes; don't hold the second back.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ConnectionStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                          static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    http_detail::ConnectionInfo info{sock, false, &stopping};
    http_detail::t_connection = &info;
    bool ret = false;
    bool linger = false;
    try {
      std::size_t count = keep_alive_max_count_;
      while (svr_sock_ != INVALID_SOCKET && count > 0 &&
             strm.wait_for_request(static_cast<int>(keep_alive_timeout_sec_ * 1000), stopping)) {
        bool close_connection = count == 1;
        bool connection_closed = false;
        info.close_after = false;
        strm.begin_request();
        ret = process_request(strm, close_connection, connection_closed, drop_accept_encoding);
        if (info.close_after) {
          linger = true;
          break;
        }
        if (!ret || connection_closed) break;
        --count;
      }
    } catch (...) {
      ret = false;
    }
    http_detail::t_connection = nullptr;
    if (linger) {
      lingering_close(sock);
    } else {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
    return ret;
  }
};

}  // namespace

class HttpService::Impl {
 public:
  Impl(std::shared_ptr<const Router> r, ServeOptions o) : router(std::move(r)), options(o) {
    server.new_task_queue = [opts = options] { return new ConnectionThreads(opts); };
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(5);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain; charset=utf-8");
    });
    auto plain = [rt = router](const httplib::Request& req, httplib::Response& res) {
      rt->dispatch(req, res, nullptr);
    };
    auto with_body = [rt = router](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { rt->dispatch(req, res, &reader); };
    // Every path goes to the router, which does its own matching on the raw target.
    const std::string any = "[\\s\\S]*";
    server.Get(any, plain);
    server.Options(any, plain);
    server.Post(any, with_body);
    server.Put(any, with_body);
    server.Patch(any, with_body);
    server.Delete(any, with_body);
    server.Delete(any, plain);
  }

  std::shared_ptr<const Router> router;
  ServeOptions options;
  QuorelHttpServer server;
  std::atomic<int> fd{-1};
};

HttpService::HttpService(std::shared_ptr<const Router> router, ServeOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), options)) {}

HttpService::~HttpService() { stop(); }

Status HttpService::serve(Listener listener) {
  if (!listener.valid()) return make_error("no listening socket");
  int fd = listener.release();
  impl_->fd = fd;
  if (impl_->server.stopping) {
    ::close(fd);
    return {};
  }
  bool ok = impl_->server.serve_socket(fd);
  if (!ok && !impl_->server.stopping) {
    int saved = errno;
    return make_error(saved ? std::strerror(saved) : "the server stopped accepting connections");
  }
  return {};
}

void HttpService::stop() {
  impl_->server.stopping = true;
  if (impl_->server.is_running()) {
    impl_->server.stop();
  } else if (int fd = impl_->fd.load(); fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
  }
}

namespace {

void run_server_task(Listener listener, std::shared_ptr<const Router> router, ServeOptions options) {
  HttpService service(std::move(router), options);
  Status st = service.serve(std::move(listener));
  if (!st) {
    std::string line = i18n_t_args("common.operationFailed", {{"msg", st.error()}}) + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace

void viewer_server_task(Listener listener, std::shared_ptr<const Router> router, ServeOptions options) {
  run_server_task(std::move(listener), std::move(router), options);
}

void welcome_server_task(Listener listener, std::shared_ptr<const Router> router, ServeOptions options) {
  run_server_task(std::move(listener), std::move(router), options);
}

}  // namespace quorel
