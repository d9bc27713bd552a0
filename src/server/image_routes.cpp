#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "debug_log.h"
#include "image_files.h"
#include "server/page_routes.h"
#include "server/request_decode.h"
#include "server/server_state.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

// MIME type of an upload to the extension it is stored with.
constexpr std::pair<const char*, const char*> ASSET_MIME_EXTENSIONS[] = {
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/svg+xml", "svg"},
    {"image/webp", "webp"},
    {"image/bmp", "bmp"},
    {"image/x-icon", "ico"},
    {"image/vnd.microsoft.icon", "ico"},
    {"text/plain", "txt"},
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {"application/zip", "zip"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
};

// Extensions that make an upload an image when its MIME type does not say so.
constexpr const char* ASSET_IMAGE_EXTS[] = {"png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico"};

constexpr int MAX_NUMBERED_NAMES = 999;

struct ImageQuery {
  std::optional<std::string> src;
  template <class F>
  void fields(F& f) {
    f("src", src);
  }
};

// The last component of a path with either separator.
std::string_view last_component(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Text after the last "." of the last component; none for names like ".png" or "a".
std::optional<std::string_view> extension_text(std::string_view path) {
  std::string_view name = last_component(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Reply not_found() { return nosniff(empty_reply(404)); }

// "http://HOST" of the request itself.
std::string own_origin(const RequestContext& ctx) { return "http://" + ctx.header("Host").value_or(""); }

// A request of this server's own page, or one no page made (a direct load, a
// tool): Fetch Metadata, Origin and Referer, where the client sends them, must
// name this origin. Another port of the same host is another site's page.
bool own_page_request(const RequestContext& ctx) {
  if (auto site = ctx.header("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") return false;
  const std::string self = own_origin(ctx);
  if (auto origin = ctx.header("Origin"); origin && *origin != self) return false;
  if (auto referer = ctx.header("Referer")) {
    if (*referer != self && !referer->starts_with(self + "/")) return false;
  }
  return true;
}

// Local time as "%Y%m%d_%H%M%S_" plus three digits of milliseconds.
std::string asset_time_text() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%.*s_%03d", static_cast<int>(n), buf, static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return out;
}

// Number of bytes of the UTF-8 sequence starting with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The name as the editor writes it into a Markdown link: without characters
// that would break the link (and without control characters), at most 120
// characters.
std::string display_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  name = trim_blanks(name);
  for (std::size_t i = 0; i < name.size() && chars < 120;) {
    auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = std::min(utf8_length(c), name.size() - i);
    bool drop = len == 1 && (c < 0x20 || c == 0x7F || std::strchr("()[]\\", static_cast<char>(c)) != nullptr);
    if (!drop) {
      out.append(name.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

struct CreatedFile {
  fs::path path;
  std::string name;
};

// Creates a new file in `folder` without ever replacing one: the base name,
// else the numbered names in turn. Gives the system error of the last try.
std::optional<CreatedFile> create_exclusive(const fs::path& folder, const std::string& stem,
                                            const std::string& ext, const std::string& bytes, std::string& error) {
  for (int n = 0; n <= MAX_NUMBERED_NAMES; ++n) {
    std::string name = n == 0 ? stem + "." + ext : stem + "_" + std::to_string(n) + "." + ext;
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = std::strerror(errno);
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    if (int err = write_all_bytes(fd, bytes)) {
      error = std::strerror(err);
      ::close(fd);
      ::unlink(path.c_str());
      return std::nullopt;
    }
    if (::close(fd) != 0) {
      error = std::strerror(errno);
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return CreatedFile{path, name};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Reply> read_image_or_refusal(const fs::path& file, bool svg_ok, LocalImage& image) {
  switch (read_local_image(file, svg_ok, image)) {
    case ImageRead::Ok:
      return std::nullopt;
    case ImageRead::TooLarge:
      return nosniff(text_reply(413, FILE_TOO_LARGE_TEXT));
    case ImageRead::Refused:
      break;
  }
  return not_found();
}

Reply image_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  // Another site's page must not learn through an <img> which files exist.
  if (!own_page_request(ctx)) return not_found();
  auto query = query_as<ImageQuery>(ctx);
  if (!query) return nosniff(query.refusal());
  if (!query->src || query->src->empty()) return not_found();
  fs::path md_file = state->current_md_file();

  auto decoded = percent_decode_path_checked(*query->src);
  if (!decoded) return not_found();
  std::string p = std::move(*decoded);
  p = p.substr(0, p.find('#'));
  p = p.substr(0, p.find('?'));
  if (p.empty()) return not_found();

  auto ext = extension_text(p);
  if (!ext || !image_type_for_extension(to_lower_ascii(*ext), true)) return not_found();

  std::error_code ec;
  fs::path base = fs::canonical(md_file.parent_path(), ec);
  if (ec) return not_found();
  // The checks apply to the file every link leads to, not to the name asked for.
  LocalImage image;
  if (auto refusal = read_image_or_refusal(base / fs::path(p), true, image)) return std::move(*refusal);

  Reply reply = nosniff(content_reply(image.type, std::move(image.bytes)));
  reply.headers.emplace_back("Content-Security-Policy", "sandbox");
  return reply;
}

Reply edit_asset_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  fs::path md_file = state->current_md_file();
  bool has_dotdot = false;
  for (const auto& part : md_file) has_dotdot = has_dotdot || part == "..";
  if (!md_file.is_absolute() || has_dotdot) return nosniff(error_reply(403, "非法文件路径"));
  fs::path folder = md_file.parent_path();
  if (folder.empty() || md_file.relative_path().empty()) return nosniff(error_reply(400, "无法确定文件所在目录"));

  // The name only gives the extension (letters and digits) and the display
  // text (control characters dropped); it never becomes part of a path.
  std::string name = percent_decode_path(trim_blanks(ctx.header("x-filename").value_or("")));
  std::string type = to_lower_ascii(trim_blanks(ctx.header("x-filetype").value_or("")));
  std::string mime(trim_blanks(std::string_view(type).substr(0, type.find(';'))));

  std::string name_ext;
  if (auto ext = extension_text(name)) {
    for (char c : *ext) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (alnum && name_ext.size() < 8) name_ext.push_back(c);
    }
    name_ext = to_lower_ascii(name_ext);
  }

  bool is_image = type.rfind("image/", 0) == 0;
  for (const char* e : ASSET_IMAGE_EXTS) is_image = is_image || name_ext == e;

  std::string extension = name_ext;
  if (extension.empty()) {
    for (const auto& [m, e] : ASSET_MIME_EXTENSIONS) {
      if (mime == m) extension = e;
    }
  }
  if (extension.empty()) extension = is_image ? "png" : "bin";

  fs::path assets = folder / ".__assets";
  std::error_code ec;
  fs::create_directories(assets, ec);
  if (ec) return nosniff(error_reply(500, "创建目录失败: " + ec.message()));

  std::string stem = std::string(is_image ? "img" : "file") + "_" + asset_time_text();
  std::string error;
  auto created = create_exclusive(assets, stem, extension, ctx.body(), error);
  if (!created) return nosniff(error_reply(500, "保存失败: " + error));

  debug_log_write("[EDIT_ASSET] " + std::to_string(ctx.body().size()) + " bytes -> " +
                  utf8_lossy(created->path.string()));

  std::string display = display_name(name);
  if (display.empty()) display = "pasted." + extension;
  std::size_t dot = display.rfind('.');
  std::string alt = dot == std::string::npos || dot == 0 ? display : display.substr(0, dot);

  return nosniff(ok_reply({{"relative", ".__assets/" + created->name},
                           {"display", display},
                           {"alt", alt},
                           {"isImage", is_image}}));
}

void register_image_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_img", [state](RequestContext& ctx) { return image_handler(state, ctx); });
  router.post(
      "/_edit/asset", [state](RequestContext& ctx) { return edit_asset_handler(state, ctx); },
      RouteOptions{EDIT_ASSET_BODY_LIMIT});
}

}  // namespace quorel
