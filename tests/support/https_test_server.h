// A local HTTPS server standing in for the maker's sites: a throw-away
// certificate for 127.0.0.1 (made with the openssl tool) and a cpp-httplib
// SSL server whose replies the test sets per path. Header-only.
#pragma once

#include <httplib.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorel::test {

class HttpsTestServer {
 public:
  HttpsTestServer() {
    cert_ = dir_ / "cert.pem";
    key_ = dir_ / "key.pem";
    RunResult made = run_program("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                             key_.string(), "-out", cert_.string(), "-days", "2", "-subj",
                                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (made.exit_code != 0) {
      error_ = "openssl: " + made.err;
      return;
    }
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    if (!server_->is_valid()) {
      error_ = "SSL server could not load its certificate";
      return;
    }
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer_post(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      error_ = "bind failed";
      port_ = 0;
      return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ~HttpsTestServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by the prefix.
  std::string base(const std::string& prefix = "") const {
    return "https://127.0.0.1:" + std::to_string(port_) + prefix;
  }
  // The certificate, to be trusted as its own CA.
  const std::filesystem::path& ca_file() const { return cert_; }

  // Replies to GET `path`; every path without a reply gets 404 Not Found.
  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{status, std::move(body), "", 0};
  }
  // Announces `announced` bytes, sends `body` and closes the connection.
  void truncate(const std::string& path, std::string body, std::size_t announced) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{200, std::move(body), "", announced};
  }
  // 302 to `location`.
  void redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{302, "", location, 0};
  }
  // Sends `path` without an announced length (chunked).
  void serve_chunked(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{200, std::move(body), "", 0, true};
  }
  // Answers POST `path` through `handler`; other POSTs get 404.
  using PostHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void on_post(const std::string& path, PostHandler handler) {
    std::lock_guard lock(mutex_);
    post_handlers_[path] = std::move(handler);
  }
  // Paths requested so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& p : requests_) n += p == path;
    return n;
  }

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;
    std::size_t announced = 0;  // > 0: a body cut short
    bool chunked = false;
  };

  void answer_post(const httplib::Request& req, httplib::Response& res) {
    PostHandler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      auto it = post_handlers_.find(req.path);
      if (it != post_handlers_.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      res.set_content("missing", "text/plain");
      return;
    }
    handler(req, res);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content("missing", "text/plain");
        return;
      }
      reply = it->second;
    }
    res.status = reply.status;
    if (!reply.location.empty()) {
      res.set_header("Location", reply.location);
      return;
    }
    if (reply.announced > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(reply.announced, "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size()) return false;  // cuts the connection
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                               });
      return;
    }
    if (reply.chunked) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) sink.write(body->data() + offset, std::min<std::size_t>(4096, body->size() - offset));
        else sink.done();
        return true;
      });
      return;
    }
    res.set_content(reply.body, "application/octet-stream");
  }

  TempDir dir_;
  std::filesystem::path cert_, key_;
  std::string error_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, PostHandler> post_handlers_;
  std::vector<std::string> requests_;
};

}  // namespace quorel::test
