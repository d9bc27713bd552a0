// Test helpers: the server host process and raw HTTP over sockets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

// The test host (quorel_server_test_host) with pipes to its standard input and output.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }
  // Sends one command line and gives the host's one-line answer.
  std::string command(const std::string& line);
  // Number of threads of the host process.
  int thread_count() const;

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  int port_ = 0;
  std::string token_;
};

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;  // a whole response was read

  std::string header(const std::string& lower_name) const;
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// A connected TCP socket to 127.0.0.1:port.
class Socket {
 public:
  explicit Socket(int port);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool send_all(const std::string& bytes);
  // Reads what arrives within the time-out; empty at end of stream or time-out.
  std::string receive_some(std::chrono::milliseconds timeout);
  bool closed_by_peer() const { return eof_; }
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool eof_ = false;
};

// Sends the bytes as they are and reads one response (until the peer closes or
// the response is complete).
HttpReply raw_exchange(int port, const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A request with the given start line, the Host header of the port and extra header lines.
std::string request_text(const std::string& method, const std::string& target, int port,
                         const std::vector<std::string>& headers = {}, const std::string& body = "");

// A server-sent event stream read chunk by chunk.
class EventStreamClient {
 public:
  EventStreamClient(int port, const std::vector<std::string>& headers = {}, const std::string& target = "/_events");
  // Status and headers of the reply.
  const HttpReply& head() const { return head_; }
  // The next chunk of the body; none on time-out; empty string at the end of the stream.
  std::optional<std::string> next_chunk(std::chrono::milliseconds timeout);
  bool ended() const { return ended_; }
  void close() { socket_.close(); }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  Socket socket_;
  HttpReply head_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace quorel::test
