#include "https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/env.h"

namespace quorel {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpsStreamHandlers* handlers = nullptr;
  CURL* curl = nullptr;
  bool head_seen = false;
  std::string handler_error;
};

std::string take_head(Transfer& t) {
  if (t.head_seen) return {};
  t.head_seen = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return t.handlers->on_head ? t.handlers->on_head(status, length > 0 ? static_cast<std::uint64_t>(length) : 0) : "";
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string error = take_head(t);
  if (error.empty() && t.handlers->on_piece) error = t.handlers->on_piece(data, n);
  if (!error.empty()) {
    t.handler_error = std::move(error);
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

namespace {

// A GET, or a POST of `json_body` when it is set.
std::variant<long, HttpsStreamError> perform(const std::string& url, const std::string* json_body,
                                             const HttpsOptions& options, const HttpsStreamHandlers& handlers) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return HttpsStreamError{false, true, "cannot create the HTTP client"};
  Transfer t;
  t.handlers = &handlers;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  std::string user_agent = std::string("quorel/") + QUOREL_VERSION;
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  if (auto ca = platform::env_nonempty("QUOREL_CA_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
  if (options.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  if (options.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  if (options.stall_timeout_secs > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_secs);
  }
  if (options.max_bytes > 0)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (json_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    std::string error = take_head(t);  // an empty body never reached on_write
    if (!error.empty()) return HttpsStreamError{true, false, error};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  if (!t.handler_error.empty()) return HttpsStreamError{true, false, t.handler_error};
  std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  return HttpsStreamError{false, !t.head_seen, message};
}

Result<HttpsResponse> whole(const std::string& url, const std::string* json_body, const HttpsOptions& options) {
  HttpsResponse response;
  HttpsStreamHandlers handlers;
  handlers.on_head = [&](long status, std::uint64_t) {
    response.status = status;
    return std::string();
  };
  handlers.on_piece = [&](const char* data, std::size_t size) {
    if (options.max_bytes > 0 && response.body.size() + size > options.max_bytes) return std::string("response too large");
    response.body.append(data, size);
    return std::string();
  };
  auto outcome = perform(url, json_body, options, handlers);
  if (auto* error = std::get_if<HttpsStreamError>(&outcome)) return make_error(error->message);
  response.status = std::get<long>(outcome);
  return response;
}

}  // namespace

std::variant<long, HttpsStreamError> https_get_stream(const std::string& url, const HttpsOptions& options,
                                                      const HttpsStreamHandlers& handlers) {
  return perform(url, nullptr, options, handlers);
}

Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options) {
  return whole(url, nullptr, options);
}

Result<HttpsResponse> https_post_json(const std::string& url, const std::string& body, const HttpsOptions& options) {
  return whole(url, &body, options);
}

std::string http_status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 400: reason = " Bad Request"; break;
    case 401: reason = " Unauthorized"; break;
    case 403: reason = " Forbidden"; break;
    case 404: reason = " Not Found"; break;
    case 410: reason = " Gone"; break;
    case 429: reason = " Too Many Requests"; break;
    case 500: reason = " Internal Server Error"; break;
    case 502: reason = " Bad Gateway"; break;
    case 503: reason = " Service Unavailable"; break;
    case 504: reason = " Gateway Timeout"; break;
    default: break;
  }
  return "HTTP status " + std::to_string(status) + reason;
}

}  // namespace quorel
