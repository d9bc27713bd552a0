#include "server/page_library_routes.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "debug_log.h"
#include "library_digests.h"
#include "page_embed.h"
#include "page_libraries.h"
#include "server/page_routes.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

constexpr const char* JS_TYPE = "application/javascript; charset=utf-8";
constexpr const char* CSS_TYPE = "text/css; charset=utf-8";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void create_folder_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

Reply status_reply(bool cached) { return json_reply({{"cached", cached}}); }

// A cached file as it is, or a plain-text 404 when it cannot be read or is
// not the pinned file (it runs on the page's origin).
Reply serve_cached(const fs::path& path, std::string_view key, const char* type, const char* max_age,
                   const char* not_cached) {
  auto bytes = read_verified_cache_file(path, key);
  if (!bytes) return text_reply(404, not_cached);
  Reply reply = nosniff(content_reply(type, std::move(*bytes)));
  reply.headers.emplace_back("Cache-Control", max_age);
  return reply;
}

// ---- mermaid ---------------------------------------------------------------------

Reply mermaid_status_handler() { return status_reply(library_cached(PageLibrary::Mermaid)); }

Reply mermaid_download_handler() {
  auto client = DownloadClient::create(LIBRARY_TIMEOUTS);
  if (!client) return error_reply(500, "创建客户端失败: " + client.error());
  const LibraryFile file = library_files(PageLibrary::Mermaid).front();
  std::vector<std::string> failures;
  std::optional<std::string> bytes;
  for (const auto& address : file.urls) {
    write_stderr_line("[Mermaid] 开始下载: " + address);
    auto fetched = fetch_bytes(**client, address);
    std::string failure = fetched ? pinned_bytes_failure(file.name, *fetched) : fetched.error();
    if (failure.empty()) {
      bytes = std::move(*fetched);
      break;
    }
    write_stderr_line("[Mermaid] 下载失败 (" + address + "): " + failure);
    failures.push_back(address + ": " + failure);
  }
  if (!bytes) return error_reply(502, "下载失败: " + join(failures, "；"));
  const fs::path path = mermaid_cache_file();
  create_folder_quietly(path.parent_path());
  Status written = write_cache_file(path, *bytes);
  if (!written) {
    write_stderr_line("[Mermaid] 写入缓存失败: " + written.error());
    return error_reply(500, "写入失败: " + written.error());
  }
  write_stderr_line("[Mermaid] 缓存成功: " + path.string() + " (" + std::to_string(bytes->size()) + " bytes)");
  return ok_reply({{"size", bytes->size()}});
}

// ---- highlight.js, markmap, visimer ----------------------------------------------

// visimer's dom.js imports the bare module name; it is made to load its sibling instead.
Result<std::string> rewrite_visimer_dom(std::string bytes) {
  if (utf8_lossy(bytes) != bytes) return make_error("dom.js 非 UTF-8 内容");
  constexpr std::string_view bare = "from \"@visimer/core\"";
  if (bytes.find(bare) == std::string::npos) return make_error("dom.js 内容校验失败：未找到 @visimer/core 裸导入");
  return replace_all(std::move(bytes), bare, "from \"./core.js\"");
}

// Each file is fetched unless it is cached already; files written before a failure stay.
Reply download_library(PageLibrary library) {
  const bool highlight = library == PageLibrary::Highlight;
  const std::string tag = highlight ? "[Highlight]" : library == PageLibrary::Markmap ? "[Markmap]" : "[Visimer]";
  const fs::path dir = library_cache_dir(library);
  if (highlight) write_stderr_line("[Highlight] 开始下载 highlight.js...");
  auto client = DownloadClient::create(LIBRARY_TIMEOUTS);
  if (!client) return error_reply(500, "创建客户端失败: " + client.error());
  if (!highlight) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return error_reply(500, "创建缓存目录失败: " + ec.message());
  }
  for (const auto& file : library_files(library)) {
    const fs::path path = dir / file.name;
    const std::string key = library_cache_key(library, file.name);
    if (read_verified_cache_file(path, key)) {
      write_stderr_line(tag + " 已缓存，跳过: " + file.name);
      continue;
    }
    std::vector<std::string> failures;
    std::optional<std::string> bytes;
    for (const auto& address : file.urls) {
      write_stderr_line(highlight ? tag + " 下载 " + file.name + " <- " + address : tag + " 开始下载: " + address);
      auto fetched = fetch_bytes(**client, address);
      std::string failure = fetched ? pinned_bytes_failure(key, *fetched) : fetched.error();
      if (failure.empty()) {
        bytes = std::move(*fetched);
        break;
      }
      write_stderr_line(highlight ? tag + " 下载失败 (" + file.name + ") " + address + ": " + failure
                         : tag + " 下载失败 (" + address + "): " + failure);
      failures.push_back(address + ": " + failure);
      // Without a pin no source can be taken.
      if (!pinned_sha256(key)) break;
    }
    if (!bytes) return error_reply(502, "下载 " + file.name + " 失败: " + join(failures, "；"));
    if (library == PageLibrary::Visimer && file.name == "dom.js") {
      auto rewritten = rewrite_visimer_dom(std::move(*bytes));
      if (!rewritten) return error_reply(502, rewritten.error());
      bytes = std::move(*rewritten);
    }
    if (highlight) create_folder_quietly(dir);
    Status written = write_cache_file(path, *bytes);
    if (!written) return error_reply(500, "写入 " + file.name + " 失败: " + written.error());
    const std::string size = std::to_string(bytes->size());
    write_stderr_line(highlight ? tag + " 缓存: " + file.name + " (" + size + " bytes)"
                       : tag + " 缓存成功: " + path.string() + " (" + size + " bytes)");
  }
  if (highlight) write_stderr_line("[Highlight] 全部下载完成: " + dir.string());
  return ok_reply();
}

bool is_library_file(PageLibrary library, const std::string& name) {
  for (const auto& file : library_files(library))
    if (file.name == name) return true;
  return false;
}

Reply library_file_handler(PageLibrary library, const RequestContext& ctx, const char* not_cached) {
  const std::string& name = ctx.param("file");
  if (!is_library_file(library, name)) return text_reply(404, "not found");
  return serve_cached(library_cache_dir(library) / name, library_cache_key(library, name), JS_TYPE,
                      LIBRARY_CACHE_MAX_AGE, not_cached);
}

// ---- KaTeX -------------------------------------------------------------------------

// Fonts come from this server, and each face keeps only its woff2 source.
std::string rewrite_katex_css(std::string_view bytes) {
  std::string css = utf8_lossy(bytes);
  css = replace_all(std::move(css), "url(fonts/", "url(/_static/katex/fonts/");
  css = replace_all(std::move(css), "?#iefix", "");
  static const RE2 other_formats(R"re(,url\(/_static/katex/fonts/[^)]+\)\s*format\("(?:woff|truetype)"\))re");
  RE2::GlobalReplace(&css, other_formats, "");
  return css;
}

bool is_part_file(const fs::path& path) { return path.extension() == ".part"; }

// Both core files, and at least one font (a font still being written does not count).
Reply katex_status_handler() {
  const fs::path dir = katex_cache_dir();
  bool cached = read_verified_cache_file(dir / "katex.min.js", "katex/katex.min.js") &&
                read_verified_cache_file(dir / "katex.min.css", "katex/katex.min.css");
  if (cached) {
    std::error_code ec;
    fs::directory_iterator it(dir / "fonts", ec);
    bool any = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!is_part_file(it->path())) {
        any = true;
        break;
      }
    }
    cached = !ec && any;
  }
  return status_reply(cached);
}

Reply katex_download_handler() {
  write_stderr_line("[KaTeX] 开始下载 KaTeX...");
  auto client = DownloadClient::create(KATEX_TIMEOUTS);
  if (!client) return error_reply(500, "创建客户端失败: " + client.error());
  const fs::path dir = katex_cache_dir();
  const std::string base = katex_base_url();
  for (const std::string name : {"katex.min.js", "katex.min.css"}) {
    const fs::path path = dir / name;
    const std::string key = "katex/" + name;
    if (read_verified_cache_file(path, key)) {
      write_stderr_line("[KaTeX] 已缓存，跳过: " + name);
      continue;
    }
    const std::string address = base + "/" + name;
    write_stderr_line("[KaTeX] 下载: " + address);
    FetchReply fetched = (*client)->get(address, MAX_LIBRARY_FILE_BYTES);
    if (!fetched.ok()) {
      switch (fetched.error->stage) {
        case FetchStage::Connect:
          return error_reply(502, "下载 " + name + " 失败: " + fetched.error->message);
        case FetchStage::Status:
          return error_reply(502, "HTTP " + fetched.error->message + " for " + name);
        case FetchStage::Body:
          return error_reply(502, "读取 " + name + " 失败: " + fetched.error->message);
      }
    }
    if (std::string failure = pinned_bytes_failure(key, fetched.body); !failure.empty()) {
      return error_reply(502, "下载 " + name + " 失败: " + failure);
    }
    create_folder_quietly(dir);
    const std::string bytes = name == "katex.min.css" ? rewrite_katex_css(fetched.body) : std::move(fetched.body);
    Status written = write_cache_file(path, bytes);
    if (!written) return error_reply(500, "写入 " + name + " 失败: " + written.error());
    write_stderr_line("[KaTeX] 缓存: " + name + " (" + std::to_string(bytes.size()) + " bytes)");
  }
  const fs::path fonts = dir / "fonts";
  std::error_code ec;
  fs::create_directories(fonts, ec);
  if (ec) write_stderr_line("[KaTeX] 创建字体目录失败: " + ec.message());
  std::vector<std::string> missing = first_missing_file(KATEX_FONT_FILES, fonts);
  if (!missing.empty()) {
    std::thread([base, fonts, missing = std::move(missing)] { download_katex_fonts_task(base, fonts, missing); })
        .detach();
  }
  write_stderr_line("[KaTeX] 核心文件下载完成: " + dir.string());
  return ok_reply();
}

const char* font_type(std::string_view name) {
  if (name.ends_with(".woff2")) return "font/woff2";
  if (name.ends_with(".woff")) return "font/woff";
  if (name.ends_with(".ttf")) return "font/ttf";
  return nullptr;
}

Reply katex_font_handler(const RequestContext& ctx) {
  const std::string& name = ctx.param("font");
  const char* type = font_type(name);
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || !path_text_is_safe(name) || !type) {
    return text_reply(404, "not found");
  }
  return serve_cached(katex_cache_dir() / "fonts" / name, "katex/fonts/" + name, type, KATEX_FONT_MAX_AGE,
                      "font not found");
}

// ---- editor script -------------------------------------------------------------------

Reply editorjs_status_handler() { return status_reply(file_exists(editorjs_cache_file())); }

Reply editorjs_fallback() {
  const fs::path path = editorjs_cache_file();
  Status written = write_embedded_editorjs();
  if (!written) return error_reply(502, "写入 fallback 失败: " + written.error());
  debug_log_write("[EditorJS] 使用内嵌 fallback: " + path.string() + " (" +
                  std::to_string(embedded::page_editor_js().size()) + " bytes)");
  return ok_reply({{"fallback", true}});
}

// The page always runs the built-in copy; the cache file only records that the
// script was fetched, so a mirror that cannot deliver falls back to that copy.
Reply editorjs_download_handler() {
  debug_log_write("[EditorJS] 开始下载 editor.js...");
  auto client = DownloadClient::create(EDITORJS_TIMEOUTS);
  if (!client) return error_reply(500, "创建客户端失败: " + client.error());
  FetchReply fetched = (*client)->get(editorjs_source_url(), MAX_EDITOR_SCRIPT_BYTES);
  if (!fetched.ok()) {
    switch (fetched.error->stage) {
      case FetchStage::Connect:
        debug_log_write("[EditorJS] CDN 下载失败，尝试本地 fallback: " + fetched.error->message);
        return editorjs_fallback();
      case FetchStage::Status:
        debug_log_write("[EditorJS] CDN 返回非成功状态，尝试本地 fallback: " + fetched.error->message);
        return editorjs_fallback();
      case FetchStage::Body:
        return error_reply(502, "读取响应失败: " + fetched.error->message);
    }
  }
  // The page runs the built-in copy: the mirror's file must be that copy.
  if (std::string failure = pinned_bytes_failure("editor/quorel-editor.js", fetched.body); !failure.empty()) {
    debug_log_write("[EditorJS] CDN 文件校验失败，尝试本地 fallback: " + failure);
    return editorjs_fallback();
  }
  const fs::path path = editorjs_cache_file();
  create_folder_quietly(path.parent_path());
  Status written = write_cache_file(path, fetched.body);
  if (!written) return error_reply(500, "写入缓存失败: " + written.error());
  debug_log_write("[EditorJS] 下载完成: " + path.string() + " (" + std::to_string(fetched.body.size()) + " bytes)");
  return ok_reply();
}

// Routes that both routers carry.
void register_shared(Router& router) {
  router.get("/_mermaid/status", [](RequestContext&) { return mermaid_status_handler(); });
  router.post("/_mermaid/download", [](RequestContext&) { return mermaid_download_handler(); });
  router.get("/_static/mermaid.min.js", [](RequestContext&) {
    return serve_cached(mermaid_cache_file(), "mermaid.min.js", JS_TYPE, LIBRARY_CACHE_MAX_AGE, "mermaid not cached");
  });
  router.get("/_static/katex.min.js", [](RequestContext&) {
    return serve_cached(katex_cache_dir() / "katex.min.js", "katex/katex.min.js", JS_TYPE, LIBRARY_CACHE_MAX_AGE,
                        "katex.js not cached");
  });
  router.get("/_static/katex.min.css", [](RequestContext&) {
    return serve_cached(katex_cache_dir() / "katex.min.css", "katex/katex.min.css", CSS_TYPE, LIBRARY_CACHE_MAX_AGE,
                        "katex css not cached");
  });
  router.get("/_static/katex/fonts/:font", [](RequestContext& ctx) { return katex_font_handler(ctx); });
}

}  // namespace

void register_page_library_routes(Router& router, const std::shared_ptr<ServerState>& /*state*/) {
  register_shared(router);

  router.get("/_highlight/status", [](RequestContext&) { return status_reply(library_cached(PageLibrary::Highlight)); });
  router.post("/_highlight/download", [](RequestContext&) { return download_library(PageLibrary::Highlight); });
  router.get("/_static/highlight.min.js", [](RequestContext&) {
    return serve_cached(highlight_cache_dir() / "highlight.min.js", "highlight/highlight.min.js", JS_TYPE,
                        LIBRARY_CACHE_MAX_AGE, "highlight.js not cached");
  });
  router.get("/_static/highlight.min.css", [](RequestContext&) {
    return serve_cached(highlight_cache_dir() / "github.min.css", "highlight/github.min.css", CSS_TYPE,
                        LIBRARY_CACHE_MAX_AGE, "highlight css not cached");
  });
  router.get("/_static/highlight-dark.min.css", [](RequestContext&) {
    return serve_cached(highlight_cache_dir() / "github-dark.min.css", "highlight/github-dark.min.css", CSS_TYPE,
                        LIBRARY_CACHE_MAX_AGE, "highlight dark css not cached");
  });

  router.get("/_markmap/status", [](RequestContext&) { return status_reply(library_cached(PageLibrary::Markmap)); });
  router.post("/_markmap/download", [](RequestContext&) { return download_library(PageLibrary::Markmap); });
  router.get("/_static/markmap/:file",
             [](RequestContext& ctx) { return library_file_handler(PageLibrary::Markmap, ctx, "markmap not cached"); });

  router.get("/_visimer/status", [](RequestContext&) { return status_reply(library_cached(PageLibrary::Visimer)); });
  router.post("/_visimer/download", [](RequestContext&) { return download_library(PageLibrary::Visimer); });
  router.get("/_static/visimer/:file",
             [](RequestContext& ctx) { return library_file_handler(PageLibrary::Visimer, ctx, "visimer not cached"); });

  router.get("/_katex/status", [](RequestContext&) { return katex_status_handler(); });
  router.post("/_katex/download", [](RequestContext&) { return katex_download_handler(); });

  router.get("/_editorjs/status", [](RequestContext&) { return editorjs_status_handler(); });
  router.post("/_editorjs/download", [](RequestContext&) { return editorjs_download_handler(); });
}

void register_welcome_page_library_routes(Router& router) { register_shared(router); }

}  // namespace quorel
