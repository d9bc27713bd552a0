#include "page_libraries.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "config.h"
#include "https_client.h"
#include "library_digests.h"
#include "page_embed.h"
#include "file_replace.h"
#include "platform/env.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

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

std::string library_cache_key(PageLibrary library, std::string_view name) {
  switch (library) {
    case PageLibrary::Mermaid:
      return std::string(name);
    case PageLibrary::Highlight:
      return "highlight/" + std::string(name);
    case PageLibrary::Markmap:
      return "markmap/" + std::string(name);
    case PageLibrary::Visimer:
      return "visimer/" + std::string(name);
  }
  return std::string(name);
}

bool library_cached(PageLibrary library) {
  const fs::path dir = library_cache_dir(library);
  for (const auto& file : library_files(library)) {
    if (!read_verified_cache_file(dir / file.name, library_cache_key(library, file.name))) return false;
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
  DownloadTimeouts timeouts;
};

DownloadClient::DownloadClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadClient::~DownloadClient() = default;

Result<std::shared_ptr<DownloadClient>> DownloadClient::create(DownloadTimeouts timeouts) {
  auto impl = std::make_unique<Impl>();
  impl->timeouts = timeouts;
  return std::shared_ptr<DownloadClient>(new DownloadClient(std::move(impl)));
}

FetchReply DownloadClient::get(const std::string& address, std::size_t max_bytes) {
  const DownloadTimeouts& to = impl_->timeouts;
  HttpsOptions options;
  options.connect_timeout_ms = static_cast<long>(to.connect.count()) * 1000;
  options.stall_timeout_secs = static_cast<long>(to.idle.count());
  options.total_timeout_ms = static_cast<long>(to.total.count()) * 1000;
  options.max_bytes = max_bytes;
  options.max_redirects = 5;
  options.http1_1 = true;
  options.bare_request = true;

  std::string body;
  std::optional<std::string> bad_status;  // "404 Not Found" once the head says so
  bool too_large = false;
  std::uint64_t announced = 0;
  HttpsStreamHandlers handlers;
  handlers.on_head = [&](const HttpsHead& head) -> std::string {
    announced = head.total;
    if (head.status >= 200 && head.status <= 299) return {};
    bad_status = status_text(head.status, head.reason);
    return *bad_status;
  };
  handlers.on_piece = [&](const char* data, std::size_t size) -> std::string {
    if (body.size() + size > max_bytes) {
      too_large = true;
      return too_large_text(max_bytes);
    }
    body.append(data, size);
    return {};
  };

  auto outcome = https_get_stream(address, options, handlers);
  FetchReply reply;
  auto* error = std::get_if<HttpsStreamError>(&outcome);
  if (!error && announced != 0 && body.size() != announced) {
    // A body cut short (or run long) is no whole file.
    reply.error = FetchError{FetchStage::Body, "响应长度与 Content-Length 不符 (" + std::to_string(body.size()) + " / " +
                                                   std::to_string(announced) + ")"};
  } else if (!error) {
    reply.body = std::move(body);
  } else if (bad_status) {
    reply.error = FetchError{FetchStage::Status, *bad_status};
  } else if (too_large || error->too_large) {
    reply.error = FetchError{FetchStage::Body, too_large_text(max_bytes)};
  } else if (error->head_status >= 200 && error->head_status <= 299) {
    reply.error = FetchError{FetchStage::Body, error->message};
  } else {
    reply.error = FetchError{FetchStage::Connect, error->message};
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
  // A sibling of its own per write: two downloads of one file never share a
  // temporary file, and the later rename wins.
  ReplaceOptions options;
  options.new_mode = 0644;
  options.durable = false;
  return replace_file(path, bytes, options);
}

std::optional<std::string> read_cache_file(const fs::path& path) { return read_file_bytes(path); }

std::string pinned_bytes_failure(std::string_view cache_key, std::string_view bytes) {
  std::string name(cache_key.substr(cache_key.rfind('/') + 1));
  auto pinned = pinned_sha256(cache_key);
  if (!pinned) return name + " 没有固定的 SHA-256，不下载";
  std::string actual = sha256_hex_of(bytes);
  if (actual != *pinned) return name + " SHA-256 校验失败（期望 " + pinned->substr(0, 8) + "…，实际 " + actual.substr(0, 8) + "…）";
  return {};
}

bool cached_bytes_verified(std::string_view cache_key, std::string_view bytes) {
  if (cache_key == "visimer/dom.js") {
    // Cached with its bare import pointed at the sibling file; compared as fetched.
    std::string fetched = replace_all(std::string(bytes), "from \"./core.js\"", "from \"@visimer/core\"");
    return pinned_bytes_failure(cache_key, fetched).empty();
  }
  auto pinned = pinned_cached_sha256(cache_key);
  return pinned && sha256_hex_of(bytes) == *pinned;
}

std::optional<std::string> read_verified_cache_file(const fs::path& path, std::string_view cache_key) {
  auto bytes = read_cache_file(path);
  if (!bytes) return std::nullopt;
  if (!cached_bytes_verified(cache_key, *bytes)) {
    write_stderr_line("[cache] 缓存文件校验失败，不使用: " + path.string());
    return std::nullopt;
  }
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
          write_stderr_line("[KaTeX] 字体下载失败: " + name + " - " + r.error->message);
          break;
        case FetchStage::Status:
          write_stderr_line("[KaTeX] 字体下载失败: " + name + " - HTTP " + r.error->message);
          break;
        case FetchStage::Body:
          write_stderr_line("[KaTeX] 字体读取失败: " + name + " - " + r.error->message);
          break;
      }
      continue;
    }
    if (std::string failure = pinned_bytes_failure("katex/fonts/" + name, r.body); !failure.empty()) {
      write_stderr_line("[KaTeX] 字体下载失败: " + name + " - " + failure);
      continue;
    }
    Status written = write_cache_file(fonts_dir / name, r.body);
    if (!written) {
      write_stderr_line("[KaTeX] 字体写入失败: " + name + " - " + written.error());
    } else {
      write_stderr_line("[KaTeX] 字体缓存: " + name + " (" + std::to_string(r.body.size()) + " bytes)");
    }
  }
  write_stderr_line("[KaTeX] 字体下载完成");
}

Status write_embedded_editorjs() {
  const fs::path path = editorjs_cache_file();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return write_cache_file(path, embedded::page_editor_js());
}

}  // namespace quorel
