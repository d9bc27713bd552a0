// The welcome router served in this process on a free port, its token
// "welcome-token".
#pragma once

#include <string>
#include <thread>

#include <httplib.h>

#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "support/test_support.h"

namespace quorel::test {

class WelcomeServer {
 public:
  WelcomeServer() : service_(build_welcome_router("welcome-token")) {
    auto listener = bind_listener(0);
    if (!listener) return;
    port_ = listener->port();
    thread_ = std::thread([this, l = std::move(*listener)]() mutable { (void)service_.serve(std::move(l)); });
  }
  ~WelcomeServer() {
    service_.stop();
    if (thread_.joinable()) thread_.join();
  }
  WelcomeServer(const WelcomeServer&) = delete;
  WelcomeServer& operator=(const WelcomeServer&) = delete;

  // 0 when no port could be bound.
  int port() const { return port_; }
  // A JSON POST with the token; downloads may take a while.
  httplib::Result post(const std::string& path, const std::string& body = "") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(scaled(std::chrono::seconds(60)));
    return c.Post(path, {{"x-quorel-token", "welcome-token"}}, body, "application/json");
  }
  httplib::Result get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_default_headers({page_key_header(port_, "welcome-token")});
    return c.Get(path);
  }

 private:
  HttpService service_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorel::test
