// Shared text and file helpers: document reading with encoding fallback,
// percent-decoding of paths, SHA-256 hex, the data-migration copies, small
// ASCII and HTML text helpers, and flushed writes to the standard streams.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace quorel {

// The file's text: UTF-8 without one leading byte-order mark when the bytes
// are valid UTF-8, else the GB18030 decoding (which honours a UTF-16 or UTF-8
// mark). Fails only when the file cannot be read. Each step goes to the debug log.
Result<std::string> read_text_fallback(const std::filesystem::path& path);

// Decodes every "%XX" (two hex digits, either case) into its byte; all other
// bytes stay. The result is UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_path(std::string_view text);

// False when the text holds a NUL or another control byte (0x00-0x1F, 0x7F),
// which must never reach a file path.
bool path_text_is_safe(std::string_view text);

// percent_decode_path, or none when the decoded text is not path_text_is_safe.
std::optional<std::string> percent_decode_path_checked(std::string_view text);

// The 64 lower-case hex digits of a SHA-256 digest, most significant nibble first.
std::string sha256_hex(std::span<const unsigned char, 32> digest);
// SHA-256 of the bytes.
std::array<unsigned char, 32> sha256_digest(std::string_view bytes);
// sha256_hex(sha256_digest(bytes)).
std::string sha256_hex_of(std::string_view bytes);

// SHA-256 of bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::array<unsigned char, 32> digest();
  std::string hex_digest() { return sha256_hex(digest()); }

 private:
  ::evp_md_ctx_st* ctx_;
};

// Copies `source` (a file or a folder tree) to `destination` without ever
// overwriting: gives true when at least one file was copied. Symbolic links to
// files are copied as files; links to folders and other special files are skipped.
Result<bool> copy_missing_recursive(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

// The text with A-Z turned to a-z; every other byte stays.
std::string to_lower_ascii(std::string_view text);
// The text with every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The text without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string_view trim_blanks(std::string_view text);
// The text with & < > " ' written as HTML character references.
std::string escape_html_text(std::string_view text);
// The whole file's bytes, or none when it is not a regular file or cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes all the bytes to `fd`, again after EINTR: 0, or the errno of the
// failed write (EIO when nothing could be written).
int write_all_bytes(int fd, std::string_view bytes);

// The text to standard output or standard error in one write, flushed.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
// The line and a "\n" to standard error in one write, flushed.
void write_stderr_line(std::string_view line);

// Modification time of `folder`/config.json, or none when it cannot be read.
std::optional<std::filesystem::file_time_type> config_mtime_in(const std::filesystem::path& folder);

}  // namespace quorel
