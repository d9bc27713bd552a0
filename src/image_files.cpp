#include "image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

bool under(const fs::path& path, const char* root) {
  auto p = path.begin();
  for (const fs::path& part : fs::path(root)) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// An SVG document: optional byte-order mark, then markup whose first element is svg.
bool looks_like_svg(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || bytes[start] != '<') return false;
  std::string head = to_lower_ascii(bytes.substr(start, 4096));
  std::size_t svg = head.find("<svg");
  if (svg == std::string::npos) return false;
  // Only a declaration, comments and a doctype may stand before it.
  for (std::size_t at = 0; at < svg;) {
    std::size_t open = head.find('<', at);
    if (open == std::string::npos || open >= svg) break;
    char next = open + 1 < head.size() ? head[open + 1] : '\0';
    if (next != '?' && next != '!') return false;
    at = open + 1;
  }
  return true;
}

}  // namespace

const char* image_type_for_extension(std::string_view ext, bool with_avif) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {"png", "image/png"},     {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"ico", "image/x-icon"},
  };
  for (const auto& [e, type] : TYPES) {
    if (ext == e) return type;
  }
  if (with_avif && ext == "avif") return "image/avif";
  return nullptr;
}

bool image_bytes_match(std::string_view type, std::string_view b) {
  if (type == "image/png") return b.starts_with("\x89PNG\r\n\x1A\n");
  if (type == "image/jpeg") return b.starts_with("\xFF\xD8\xFF");
  if (type == "image/gif") return b.starts_with("GIF87a") || b.starts_with("GIF89a");
  if (type == "image/webp") return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
  if (type == "image/bmp") return b.starts_with("BM");
  if (type == "image/x-icon") return b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4);
  if (type == "image/avif") return b.size() >= 12 && b.substr(4, 4) == "ftyp";
  if (type == "image/svg+xml") return looks_like_svg(b);
  return false;
}

ImageRead read_local_image(const fs::path& path, bool with_avif, LocalImage& out) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return ImageRead::Refused;
  for (const char* root : {"/proc", "/sys", "/dev"}) {
    if (under(target, root)) return ImageRead::Refused;
  }
  std::string ext = target.extension().string();
  if (ext.size() < 2) return ImageRead::Refused;
  const char* type = image_type_for_extension(to_lower_ascii(std::string_view(ext).substr(1)), with_avif);
  if (!type) return ImageRead::Refused;

  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return ImageRead::Refused;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ImageRead::Refused;
  }
  if (static_cast<unsigned long long>(st.st_size) > MAX_SERVED_FILE_BYTES) {
    ::close(fd);
    return ImageRead::TooLarge;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ImageRead::Refused;
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap all the same.
    if (bytes.size() + static_cast<std::size_t>(n) > MAX_SERVED_FILE_BYTES) {
      ::close(fd);
      return ImageRead::TooLarge;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!image_bytes_match(type, bytes)) return ImageRead::Refused;
  out.target = std::move(target);
  out.type = type;
  out.bytes = std::move(bytes);
  return ImageRead::Ok;
}

}  // namespace quorel
