// Page libraries (mermaid, highlight.js, markmap, visimer, KaTeX, the editor
// script): their per-user cache places, where they are downloaded from, and
// the HTTPS client that fetches them.
//
// Download hosts are settings: QUOREL_CDN1_BASE, QUOREL_CDN2_BASE,
// QUOREL_CDN3_BASE (the public CDNs) and QUOREL_PAGE_LIBRARY_BASE (the
// maker's mirror), each an https:// address, optionally with a path prefix.
// QUOREL_CA_FILE names a CA bundle to trust in place of the system's.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

inline constexpr std::string_view MERMAID_VERSION = "11.12.0";
inline constexpr std::string_view HIGHLIGHT_VERSION = "11.9.0";
inline constexpr std::string_view D3_VERSION = "7.9.0";
inline constexpr std::string_view MARKMAP_VERSION = "0.18.12";
inline constexpr std::string_view VISIMER_VERSION = "1.1.2";
inline constexpr std::string_view KATEX_VERSION = "0.16.9";

inline constexpr const char* LIBRARY_CACHE_MAX_AGE = "public, max-age=86400";
inline constexpr const char* KATEX_FONT_MAX_AGE = "public, max-age=31536000";

// Largest response body accepted for one library file, one font, the editor script.
inline constexpr std::size_t MAX_LIBRARY_FILE_BYTES = 32 * 1024 * 1024;
inline constexpr std::size_t MAX_FONT_FILE_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_EDITOR_SCRIPT_BYTES = 4 * 1024 * 1024;

// ---- cache places (paths only; the downloads create the folders) ----------

std::filesystem::path mermaid_cache_file();
std::filesystem::path highlight_cache_dir();
std::filesystem::path markmap_cache_dir();
std::filesystem::path visimer_cache_dir();
std::filesystem::path katex_cache_dir();
std::filesystem::path editorjs_cache_file();

// ---- sources ---------------------------------------------------------------

enum class LibraryHost { Cdn1, Cdn2, Cdn3, Mirror };

// The host's base address (its setting, else the public default), without a trailing "/".
std::string library_host_base(LibraryHost host);

// One cached file and its download addresses, tried in order.
struct LibraryFile {
  std::string name;
  std::vector<std::string> urls;
};

enum class PageLibrary { Mermaid, Highlight, Markmap, Visimer };

// The library's files in download order, with their sources.
std::vector<LibraryFile> library_files(PageLibrary library);
// Where the library's files are cached (mermaid: the local data folder itself).
std::filesystem::path library_cache_dir(PageLibrary library);
// The file's key among the pinned digests: its place relative to the local
// data folder ("mermaid.min.js", "highlight/github.min.css").
std::string library_cache_key(PageLibrary library, std::string_view name);
// True when every file of the library is in its cache place with its pinned digest.
bool library_cached(PageLibrary library);

// The KaTeX source: the second CDN's base + "/ajax/libs/KaTeX/<version>".
std::string katex_base_url();
extern const std::vector<std::string> KATEX_FONT_FILES;
// The editor script's address on the maker's mirror.
std::string editorjs_source_url();

// ---- HTTPS client ------------------------------------------------------------

struct DownloadTimeouts {
  std::chrono::seconds connect{0};  // 0: the client's default
  std::chrono::seconds idle{0};     // longest wait for the next piece; 0: none
  std::chrono::seconds total{0};    // whole request; 0: none
};

// Page libraries and the KaTeX fonts' task use these.
inline constexpr DownloadTimeouts LIBRARY_TIMEOUTS{std::chrono::seconds(15), std::chrono::seconds(30),
                                                   std::chrono::seconds(0)};
inline constexpr DownloadTimeouts KATEX_TIMEOUTS{std::chrono::seconds(0), std::chrono::seconds(0),
                                                 std::chrono::seconds(20)};
inline constexpr DownloadTimeouts KATEX_FONT_TIMEOUTS{std::chrono::seconds(0), std::chrono::seconds(0),
                                                      std::chrono::seconds(10)};
inline constexpr DownloadTimeouts EDITORJS_TIMEOUTS{std::chrono::seconds(0), std::chrono::seconds(0),
                                                    std::chrono::seconds(60)};

// Where a GET failed: before the response head arrived, at a status outside
// 200..299, or while the body was read.
enum class FetchStage { Connect, Status, Body };

struct FetchError {
  FetchStage stage = FetchStage::Connect;
  // Connect, Body: the client's text. Status: the code and its reason ("404 Not Found").
  std::string message;
};

struct FetchReply {
  std::string body;
  std::optional<FetchError> error;
  bool ok() const { return !error.has_value(); }
};

// GETs over HTTPS only, with certificate and host verification, redirects
// followed only to https:// (at most 5), and no extra headers.
class DownloadClient {
 public:
  static Result<std::shared_ptr<DownloadClient>> create(DownloadTimeouts timeouts);
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  // The whole body, or where and why it failed; a body over max_bytes fails in the Body stage.
  FetchReply get(const std::string& url, std::size_t max_bytes);

 private:
  struct Impl;
  explicit DownloadClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The body bytes, else "HTTP 404 Not Found", "读取响应失败: ..." or the client's text.
Result<std::string> fetch_bytes(DownloadClient& client, const std::string& url,
                                std::size_t max_bytes = MAX_LIBRARY_FILE_BYTES);

// ---- cache files -------------------------------------------------------------

// Writes the bytes to a ".part" sibling and renames it over `path`, so the
// cache never holds a partly written file. Gives the system's error text.
Status write_cache_file(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes, or none when it cannot be read.
std::optional<std::string> read_cache_file(const std::filesystem::path& path);

// "" when the downloaded bytes are the ones pinned for the cache key, else
// the reason (no pin, or another digest) naming the file.
std::string pinned_bytes_failure(std::string_view cache_key, std::string_view bytes);
// Whether bytes kept in the cache under the key are the pinned ones (a
// rewritten file is compared in its cached form).
bool cached_bytes_verified(std::string_view cache_key, std::string_view bytes);
// The cached file's bytes when they are the pinned ones; none otherwise (a
// file altered on disk is never served).
std::optional<std::string> read_verified_cache_file(const std::filesystem::path& path, std::string_view cache_key);

// The names, in list order, whose file does not exist in the folder.
std::vector<std::string> first_missing_file(const std::vector<std::string>& names,
                                            const std::filesystem::path& folder);

// Fetches the named fonts one after the other into `fonts_dir`, logging each
// to standard error; failures only skip a font.
void download_katex_fonts_task(const std::string& base_url, const std::filesystem::path& fonts_dir,
                               const std::vector<std::string>& names);

// Writes the built-in editor script to editorjs_cache_file().
Status write_embedded_editorjs();

}  // namespace quorel
