#include "text_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <openssl/evp.h>

#include "debug_log.h"
#include "gb18030.h"

namespace quorel {
namespace fs = std::filesystem;

namespace {

std::string errno_message(int err) { return std::error_code(err, std::system_category()).message(); }

Result<std::string> read_all_bytes(const fs::path& path) {
  // Opened without waiting: a FIFO in the document's place must not block the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(errno_message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("not a document");
  }
  // Read straight into the result: a file whose size is known takes one read
  // (and one more that finds its end); one that grows meanwhile is read on.
  std::size_t room = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  std::string bytes(room, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return make_error(errno_message(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> read_text_fallback(const fs::path& path) {
  debug_log_write("[DEBUG][encoding] read_text_fallback path=" + path.string());
  auto bytes = read_all_bytes(path);
  if (!bytes.ok()) return bytes;
  debug_log_write("[DEBUG][encoding] file size=" + std::to_string(bytes->size()) + " bytes");
  if (is_valid_utf8(*bytes)) {
    std::string text = std::move(*bytes);
    if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    debug_log_write("[DEBUG][encoding] decoded as UTF-8, result_len=" + std::to_string(text.size()));
    return text;
  }
  std::string text = gb18030_decode(*bytes);
  debug_log_write("[DEBUG][encoding] decoded as GB18030 fallback, result_len=" + std::to_string(text.size()));
  return text;
}

std::string percent_decode_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_decode_lossy(bytes);
}

bool path_text_is_safe(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> percent_decode_path_checked(std::string_view text) {
  std::string decoded = percent_decode_path(text);
  if (!path_text_is_safe(decoded)) return std::nullopt;
  return decoded;
}

std::string sha256_hex(std::span<const unsigned char, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::array<unsigned char, 32> sha256_digest(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest;
}

std::string sha256_hex_of(std::string_view bytes) { return sha256_hex(sha256_digest(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
std::array<unsigned char, 32> Sha256::digest() {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  return out;
}

Result<bool> copy_missing_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::file_status link_st = fs::symlink_status(source, ec);
  bool is_link = fs::is_symlink(link_st);
  fs::file_status st = is_link ? fs::status(source, ec) : link_st;

  if (fs::is_regular_file(st)) {
    std::error_code dec;
    // A dangling link in the destination counts as present: never write through it.
    if (fs::exists(fs::symlink_status(destination, dec))) return false;
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);
    std::error_code cec;
    if (!fs::copy_file(source, destination, fs::copy_options::none, cec))
      return make_error(cec ? cec.message() : std::string("copy failed"));
    return true;
  }

  // A link to a folder is not followed: it could lead back into the tree.
  if (fs::is_directory(st) && !is_link) {
    std::error_code ignored;
    fs::create_directories(destination, ignored);
    std::error_code lec;
    fs::directory_iterator it(source, lec);
    if (lec) return make_error(lec.message());
    bool copied = false;
    for (; it != fs::directory_iterator(); it.increment(lec)) {
      if (lec) return make_error(lec.message());
      fs::path name = it->path().filename();
      auto r = copy_missing_recursive(it->path(), destination / name);
      if (r.ok() && *r) copied = true;
    }
    if (lec) return make_error(lec.message());
    return copied;
  }
  return false;
}

std::optional<fs::file_time_type> config_mtime_in(const fs::path& folder) {
  std::error_code ec;
  auto t = fs::last_write_time(folder / "config.json", ec);
  if (ec) return std::nullopt;
  return t;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  // room for one replacement that lengthens the text
  out.reserve(text.size() + (to.size() > from.size() ? to.size() - from.size() : 0));
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos).append(to);
  }
  out.append(text, pos);
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = text.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

int write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_stderr(text);
}

}  // namespace quorel
