#include "page_libraries.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "config.h"
#include "page_embed.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

void log_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string trim_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string url(LibraryHost host, std::string_view path) { return library_host_base(host) + std::string(path); }

std::string v(std::string_view version) { return std::string(version); }

}  // namespace

// ---- cache places ------------------------------------------------------------

fs::path mermaid_cache_file() { return local_data_dir() / "mermaid.min.js"; }
fs::path highlight_cache_dir() { return local_data_dir() / "highlight"; }
fs::path markmap_cache_dir() { return local_data_dir() / "markmap"; }
fs::path visimer_cache_dir() { return local_data_dir() / "visimer"; }
fs::path katex_cache_dir() { return local_data_dir() / "katex"; }
fs::path editorjs_cache_file() { return local_data_dir() / "editor" / "quorel-editor.js"; }

// ---- sources -------------------------------------------------------------------

std::string library_host_base(LibraryHost host) {
  const char* name = "";
  const char* fallback = "";
  switch (host) {
    case LibraryHost::Cdn1:
      name = "QUOREL_CDN1_BASE";
      fallback = "https://cdn.jsdelivr.net";
      break;
    case LibraryHost::Cdn2:
      name = "QUOREL_CDN2_BASE";
      fallback = "https://cdnjs.cloudflare.com";
      break;
    case LibraryHost::Cdn3:
      name = "QUOREL_CDN3_BASE";
      fallback = "https://unpkg.com";
      break;
    case LibraryHost::Mirror:
      name = "QUOREL_PAGE_LIBRARY_BASE";
      fallback = "https://quorel.app";
      break;
  }
  return trim_trailing_slashes(platform::env_nonempty(name).value_or(fallback));
}

std::vector<LibraryFile> library_files(PageLibrary library) {
  using H = LibraryHost;
  const std::string hl = v(HIGHLIGHT_VERSION);
  switch (library) {
    case PageLibrary::Mermaid: {
      const std::string m = v(MERMAID_VERSION);
      return {{"mermaid.min.js",
               {url(H::Cdn1, "/npm/mermaid@" + m + "/dist/mermaid.min.js"),
                url(H::Cdn2, "/ajax/libs/mermaid/" + m + "/mermaid.min.js"), url(H::Mirror, "/static/mermaid.min.js")}}};
    }
    case PageLibrary::Highlight: {
      const std::string gh = "/gh/highlightjs/cdn-release@" + hl + "/build/";
      const std::string cj = "/ajax/libs/highlight.js/" + hl + "/";
      return {
          {"highlight.min.js",
           {url(H::Cdn1, gh + "highlight.min.js"), url(H::Cdn2, cj + "highlight.min.js"),
            url(H::Mirror, "/static/highlight.min.js")}},
          {"github.min.css",
           {url(H::Cdn1, gh + "styles/github.min.css"), url(H::Cdn2, cj + "styles/github.min.css"),
            url(H::Mirror, "/static/github.min.css")}},
          {"github-dark.min.css",
           {url(H::Cdn1, gh + "styles/github-dark.min.css"), url(H::Cdn2, cj + "styles/github-dark.min.css"),
            url(H::Mirror, "/static/github-dark.min.css")}},
      };
    }
    case PageLibrary::Markmap: {
      const std::string d3 = "/npm/d3@" + v(D3_VERSION) + "/dist/d3.min.js";
      const std::string view = "/npm/markmap-view@" + v(MARKMAP_VERSION) + "/dist/browser/index.js";
      const std::string lib = "/npm/markmap-lib@" + v(MARKMAP_VERSION) + "/dist/browser/index.iife.js";
      return {
          {"d3.min.js", {url(H::Cdn1, d3), url(H::Cdn2, d3), url(H::Mirror, "/static/markmap/d3.min.js")}},
          {"markmap-view.min.js",
           {url(H::Cdn1, view), url(H::Cdn2, view), url(H::Mirror, "/static/markmap/markmap-view.min.js")}},
          {"markmap-lib.min.js",
           {url(H::Cdn1, lib), url(H::Cdn2, lib), url(H::Mirror, "/static/markmap/markmap-lib.min.js")}},
      };
    }
    case PageLibrary::Visimer: {
      const std::string core = "/@visimer/core@" + v(VISIMER_VERSION) + "/dist/index.js";
      const std::string dom = "/@visimer/dom@" + v(VISIMER_VERSION) + "/dist/index.js";
      return {
          {"core.js", {url(H::Cdn1, "/npm" + core), url(H::Cdn3, core), url(H::Mirror, "/static/visimer/core.js")}},
          {"dom.js", {url(H::Cdn1, "/npm" + dom), url(H::Cdn3, dom), url(H::Mirror, "/static/visimer/dom.js")}},
      };
    }
  }
  return {};
}

fs::path library_cache_dir(PageLibrary library) {
  switch (library) {
    case PageLibrary::Mermaid:
      return mermaid_cache_file().parent_path();
    case PageLibrary::Highlight:
      return highlight_cache_dir();
    case PageLibrary::Markmap:
      return markmap_cache_dir();
    case PageLibrary::Visimer:
      return visimer_cache_dir();
  }
  return {};
}

bool library_cached(PageLibrary library) {
  const fs::path dir = library_cache_dir(library);
  for (const auto& file : library_files(library)) {
    std::error_code ec;
    if (!fs::exists(dir / file.name, ec)) return false;
  }
  return true;
}

std::string katex_base_url() { return url(LibraryHost::Cdn2, "/ajax/libs/KaTeX/" + v(KATEX_VERSION)); }

const std::vector<std::string> KATEX_FONT_FILES = {
    "KaTeX_AMS-Regular.woff2",       "KaTeX_Caligraphic-Bold.woff2", "KaTeX_Caligraphic-Regular.woff2",
    "KaTeX_Fraktur-Bold.woff2",      "KaTeX_Fraktur-Regular.woff2",  "KaTeX_Main-Bold.woff2",
    "KaTeX_Main-BoldItalic.woff2",   "KaTeX_Main-Italic.woff2",      "KaTeX_Main-Regular.woff2",
    "KaTeX_Math-BoldItalic.woff2",   "KaTeX_Math-Italic.woff2",      "KaTeX_SansSerif-Bold.woff2",
    "KaTeX_SansSerif-Italic.woff2",  "KaTeX_SansSerif-Regular.woff2", "KaTeX_Script-Regular.woff2",
    "KaTeX_Size1-Regular.woff2",     "KaTeX_Size2-Regular.woff2",    "KaTeX_Size3-Regular.woff2",
    "KaTeX_Size4-Regular.woff2",     "KaTeX_Typewriter-Regular.woff2",
};

std::string editorjs_source_url() { return url(LibraryHost::Mirror, "/static/quorel-editor.js"); }

// ---- HTTPS client --------------------------------------------------------------

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// State of one transfer, seen by the header and body callbacks.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  std::string body;
  long status = 0;
  std::string reason;
  bool final_head_done = false;  // the head of the response that carries the body
  bool bad_status = false;       // stopped: the status is outside 200..299
  bool too_large = false;        // stopped: the body passed max_bytes
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n"
    t->final_head_done = false;
    t->reason.clear();
    t->status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      std::size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') t->status = t->status * 10 + (rest[i++] - '0');
      rest = rest.substr(i);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
      t->reason = std::string(rest);
    }
  } else if (line == "\r\n" || line == "\n") {
    // Informational and redirect heads are followed by another head.
    if (!(t->status >= 100 && t->status < 200) && !(t->status >= 300 && t->status < 400)) t->final_head_done = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    t->bad_status = true;
    return 0;
  }
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::string status_text(long code, const std::string& reason) {
  std::string text = std::to_string(code);
  if (!reason.empty()) text += " " + reason;
  return text;
}

std::string too_large_text(std::size_t max_bytes) {
  return "响应超过 " + std::to_string(max_bytes) + " 字节上限";
}

}  // namespace

struct DownloadClient::Impl {
  std::unique_ptr<CURL, CurlDeleter> handle;
  DownloadTimeouts timeouts;
};

DownloadClient::DownloadClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadClient::~DownloadClient() = default;

Result<std::shared_ptr<DownloadClient>> DownloadClient::create(DownloadTimeouts timeouts) {
  static std::once_flag global_init;
  static CURLcode init_rc = CURLE_OK;
  std::call_once(global_init, [] { init_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_rc != CURLE_OK) return make_error(curl_easy_strerror(init_rc));
  auto impl = std::make_unique<Impl>();
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) return make_error("libcurl could not create a handle");
  impl->timeouts = timeouts;
  return std::shared_ptr<DownloadClient>(new DownloadClient(std::move(impl)));
}

FetchReply DownloadClient::get(const std::string& address, std::size_t max_bytes) {
  CURL* h = impl_->handle.get();
  curl_easy_reset(h);
  Transfer t;
  t.handle = h;
  t.max_bytes = max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // HTTPS only, also after redirects, and the peer is always verified.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (auto ca = platform::env_nonempty("QUOREL_CA_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  // HTTP/1.1 keeps the reason phrase of the status line.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  const DownloadTimeouts& to = impl_->timeouts;
  if (to.connect.count() > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(to.connect.count()));
  if (to.idle.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(to.idle.count()));
  }
  if (to.total.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(to.total.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  FetchReply reply;
  if (rc == CURLE_OK) {
    if (code < 200 || code > 299) {
      reply.error = FetchError{FetchStage::Status, status_text(code, t.reason)};
    } else {
      reply.body = std::move(t.body);
    }
    return reply;
  }
  const std::string client_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (t.bad_status) {
    reply.error = FetchError{FetchStage::Status, status_text(code, t.reason)};
  } else if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    reply.error = FetchError{FetchStage::Body, too_large_text(max_bytes)};
  } else if (t.final_head_done && code >= 200 && code <= 299) {
    reply.error = FetchError{FetchStage::Body, client_text};
  } else {
    reply.error = FetchError{FetchStage::Connect, client_text};
  }
  return reply;
}

Result<std::string> fetch_bytes(DownloadClient& client, const std::string& address, std::size_t max_bytes) {
  FetchReply r = client.get(address, max_bytes);
  if (r.ok()) return std::move(r.body);
  switch (r.error->stage) {
    case FetchStage::Connect:
      return make_error(r.error->message);
    case FetchStage::Status:
      return make_error("HTTP " + r.error->message);
    case FetchStage::Body:
      break;
  }
  return make_error("读取响应失败: " + r.error->message);
}

// ---- cache files -----------------------------------------------------------------

Status write_cache_file(const fs::path& path, std::string_view bytes) {
  // A name of its own per write: two downloads of one file never share a
  // temporary file, and the later rename wins.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return make_error(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error(std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error(std::strerror(err));
  }
  return Status::success();
}

std::optional<std::string> read_cache_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<std::string> first_missing_file(const std::vector<std::string>& names, const fs::path& folder) {
  std::vector<std::string> missing;
  for (const auto& name : names) {
    std::error_code ec;
    if (!fs::exists(folder / name, ec)) missing.push_back(name);
  }
  return missing;
}

void download_katex_fonts_task(const std::string& base_url, const fs::path& fonts_dir,
                               const std::vector<std::string>& names) {
  auto client = DownloadClient::create(KATEX_FONT_TIMEOUTS);
  if (!client) return;
  for (const auto& name : names) {
    FetchReply r = (*client)->get(base_url + "/fonts/" + name, MAX_FONT_FILE_BYTES);
    if (!r.ok()) {
      switch (r.error->stage) {
        case FetchStage::Connect:
          log_line("[KaTeX] 字体下载失败: " + name + " - " + r.error->message);
          break;
        case FetchStage::Status:
          log_line("[KaTeX] 字体下载失败: " + name + " - HTTP " + r.error->message);
          break;
        case FetchStage::Body:
          log_line("[KaTeX] 字体读取失败: " + name + " - " + r.error->message);
          break;
      }
      continue;
    }
    Status written = write_cache_file(fonts_dir / name, r.body);
    if (!written) {
      log_line("[KaTeX] 字体写入失败: " + name + " - " + written.error());
    } else {
      log_line("[KaTeX] 字体缓存: " + name + " (" + std::to_string(r.body.size()) + " bytes)");
    }
  }
  log_line("[KaTeX] 字体下载完成");
}

Status write_embedded_editorjs() {
  const fs::path path = editorjs_cache_file();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return write_cache_file(path, embedded::page_editor_js());
}

}  // namespace quorel
