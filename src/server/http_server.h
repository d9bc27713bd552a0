// Serving a router on a bound listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "result.h"
#include "server/listener.h"
#include "server/router.h"

namespace quorel {

struct ServeOptions {
  // Connections are served one thread each, up to this many at once; more wait.
  std::size_t max_threads = 1024;
  // Threads kept waiting for new connections after their connection ended;
  // any further thread ends with its connection.
  std::size_t spare_threads = 4;
  // A spare thread leaves after this long without a connection while other
  // threads are busy.
  std::chrono::milliseconds idle_thread_timeout{std::chrono::seconds(10)};
};

class HttpService {
 public:
  HttpService(std::shared_ptr<const Router> router, ServeOptions options = {});
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Serves on the listener until stop(); gives the error that ended serving.
  Status serve(Listener listener);
  // Ends serve() from another thread; open streams end too.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Serve the router on the bound listener until the process ends. When serving
// fails, writes the translated "operation failed" line to standard error and returns.
void viewer_server_task(Listener listener, std::shared_ptr<const Router> router, ServeOptions options = {});
void welcome_server_task(Listener listener, std::shared_ptr<const Router> router, ServeOptions options = {});

}  // namespace quorel
