// GET requests to the maker's services over HTTPS (libcurl). Only https
// addresses are fetched, redirects included, and the peer is always verified;
// QUOREL_CA_FILE names an extra certificate bundle to trust (tests).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "result.h"

namespace quorel {

struct HttpsOptions {
  long connect_timeout_ms = 0;  // 0: libcurl's default
  long total_timeout_ms = 0;    // 0: none
  long stall_timeout_secs = 0;  // longest wait for the next piece; 0: none
  std::uint64_t max_bytes = 0;  // 0: no limit
  long max_redirects = 10;
  bool http1_1 = false;         // HTTP/1.1 only, which keeps the status line's reason phrase
  bool bare_request = false;    // no User-Agent or Accept-Encoding header
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// Whole body in memory. Errors: the client's own text.
Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options);

// POST of a JSON text; the whole answer in memory.
Result<HttpsResponse> https_post_json(const std::string& url, const std::string& body, const HttpsOptions& options);

// The head of the response that carries the body.
struct HttpsHead {
  long status = 0;
  std::uint64_t total = 0;  // the announced length; 0 when none
  std::string reason;       // the status line's reason phrase; empty when none (HTTP/2)
};

// Streams the body. `on_head` sees the head once, before any piece; it
// returns an error text to stop, else "". `on_piece` returns an error text to
// stop, else "".
struct HttpsStreamHandlers {
  std::function<std::string(const HttpsHead& head)> on_head;
  std::function<std::string(const char* data, std::size_t size)> on_piece;
};
// What stopped a stream: the client (connection, time-out) or a handler.
struct HttpsStreamError {
  bool from_handler = false;
  bool before_head = false;    // failed before the response head arrived
  long head_status = 0;         // the final response head's status once it arrived whole, else 0
  bool too_large = false;      // the announced or received body passed max_bytes
  std::string message;
};
// The final status, or the reason the transfer stopped.
std::variant<long, HttpsStreamError> https_get_stream(const std::string& url, const HttpsOptions& options,
                                                      const HttpsStreamHandlers& handlers);

// The reason phrase of an HTTP status ("404 Not Found").
std::string http_status_text(long status);

}  // namespace quorel
