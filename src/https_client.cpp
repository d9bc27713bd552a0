#include "https_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/env.h"

namespace quorel {

namespace {

// libcurl and the two dozen libraries behind it are loaded on the first
// request, so that starts which never fetch anything do not pay for them.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it could not be loaded
};

template <typename F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

CurlApi load_curl() {
  CurlApi api;
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    api.error = why ? why : "libcurl.so.4 cannot be loaded";
    return api;
  }
  const bool ok = bind(handle, "curl_global_init", api.global_init) && bind(handle, "curl_easy_init", api.easy_init) &&
                  bind(handle, "curl_easy_cleanup", api.easy_cleanup) &&
                  bind(handle, "curl_easy_setopt", api.easy_setopt) &&
                  bind(handle, "curl_easy_getinfo", api.easy_getinfo) &&
                  bind(handle, "curl_easy_perform", api.easy_perform) &&
                  bind(handle, "curl_easy_strerror", api.easy_strerror) &&
                  bind(handle, "curl_slist_append", api.slist_append) &&
                  bind(handle, "curl_slist_free_all", api.slist_free_all);
  if (!ok) {
    api = CurlApi{};
    api.error = "libcurl.so.4 lacks a needed function";
    return api;
  }
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// The loaded library; its `error` is set when it could not be loaded.
const CurlApi& curl() {
  static const CurlApi api = load_curl();
  return api;
}

struct Transfer {
  const HttpsStreamHandlers* handlers = nullptr;
  CURL* curl = nullptr;
  bool head_seen = false;
  long line_status = 0;          // of the last status line
  std::string reason;            // of the last status line
  bool final_head_done = false;  // the head of the response that carries the body
  std::string handler_error;
};

// Keeps the last status line's code and reason ("HTTP/1.1 404 Not Found") and
// notes when a final head (not informational, not a redirect) is complete.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.final_head_done = false;
    t.line_status = 0;
    t.reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') t.line_status = t.line_status * 10 + (rest[i++] - '0');
      rest = rest.substr(i);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
      t.reason = std::string(rest);
    }
  } else if (line == "\r\n" || line == "\n") {
    const long s = t.line_status;
    if (!(s >= 100 && s < 200) && !(s >= 300 && s < 400)) t.final_head_done = true;
  }
  return n;
}

std::string take_head(Transfer& t) {
  if (t.head_seen) return {};
  t.head_seen = true;
  long status = 0;
  curl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (!t.handlers->on_head) return {};
  HttpsHead head;
  head.status = status;
  head.total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  head.reason = t.reason;
  return t.handlers->on_head(head);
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

long head_status(const Transfer& t) { return t.final_head_done ? t.line_status : 0; }

}  // namespace

namespace {

// A GET, or a POST of `json_body` when it is set.
std::variant<long, HttpsStreamError> perform(const std::string& url, const std::string* json_body,
                                             const HttpsOptions& options, const HttpsStreamHandlers& handlers) {
  const CurlApi& api = curl();
  if (!api.error.empty()) return HttpsStreamError{false, true, 0, false, api.error};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(api.easy_init(), api.easy_cleanup);
  if (!handle) return HttpsStreamError{false, true, 0, false, "cannot create the HTTP client"};
  Transfer t;
  t.handlers = &handlers;
  t.curl = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = handle.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  std::string user_agent = std::string("quorel/") + QUOREL_VERSION;
  if (!options.bare_request) {
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  }
  if (options.http1_1) api.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (auto ca = platform::env_nonempty("QUOREL_CA_FILE")) api.easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
  if (options.connect_timeout_ms > 0) api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  if (options.total_timeout_ms > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  if (options.stall_timeout_secs > 0) {
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_secs);
  }
  if (options.max_bytes > 0)
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, api.slist_free_all);
  if (json_body) {
    headers.reset(api.slist_append(nullptr, "Content-Type: application/json"));
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  CURLcode rc = api.easy_perform(c);
  if (rc == CURLE_OK) {
    std::string error = take_head(t);  // an empty body never reached on_write
    if (!error.empty()) return HttpsStreamError{true, false, head_status(t), false, error};
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  if (!t.handler_error.empty()) return HttpsStreamError{true, false, head_status(t), false, t.handler_error};
  std::string message = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
  return HttpsStreamError{false, !t.head_seen, head_status(t), rc == CURLE_FILESIZE_EXCEEDED, message};
}

Result<HttpsResponse> whole(const std::string& url, const std::string* json_body, const HttpsOptions& options) {
  HttpsResponse response;
  HttpsStreamHandlers handlers;
  handlers.on_head = [&](const HttpsHead& head) {
    response.status = head.status;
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
