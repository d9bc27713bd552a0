#include "installer_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "config.h"
#include "https_client.h"
#include "i18n.h"
#include "platform/env.h"
#include "text_util.h"
#include "update_check.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

std::mutex g_status_mutex;
UpdateStatus g_status;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The file's digest, or "" when it cannot be read.
std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 sha;
  std::string buf(65536, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) sha.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return {};
  return sha.hex_digest();
}

std::string first8(const std::string& s) { return s.substr(0, 8); }

struct Job {
  std::string url, version, sha256;
  fs::path path;
};

// The open temporary file; removed unless released.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  std::string open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ < 0 ? std::strerror(errno) : "";
  }
  std::string write(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::strerror(errno);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }
  std::string flush_and_close() {
    std::string error = ::fsync(fd_) != 0 ? std::strerror(errno) : "";
    if (::close(fd_) != 0 && error.empty()) error = std::strerror(errno);
    fd_ = -1;
    return error;
  }
  void release() { released_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool released_ = false;
};

// The whole download; "" on success, else the failure's message.
std::string run_download(const Job& job) {
  HttpsOptions options;
  options.connect_timeout_ms = 15'000;
  options.stall_timeout_secs = 30;
  fs::path target = installer_path(job.version);
  fs::path part = target;
  part += ".part";
  PartFile file(part);
  Sha256 sha;
  std::uint64_t received = 0;
  bool opened = false;
  HttpsStreamHandlers handlers;
  handlers.on_head = [&](const HttpsHead& head) -> std::string {
    if (head.status >= 400 && head.status <= 599) return "服务器返回错误: " + http_status_text(head.status);
    {
      std::lock_guard lock(g_status_mutex);
      g_status.total = head.total;
    }
    if (std::string error = file.open(); !error.empty()) return "创建临时文件失败: " + error;
    opened = true;
    return {};
  };
  handlers.on_piece = [&](const char* data, std::size_t size) -> std::string {
    if (std::string error = file.write(data, size); !error.empty()) return "写盘失败: " + error;
    sha.update(std::string_view(data, size));
    received += size;
    std::lock_guard lock(g_status_mutex);
    g_status.received = received;
    return {};
  };
  auto outcome = https_get_stream(job.url, options, handlers);
  if (auto* error = std::get_if<HttpsStreamError>(&outcome)) {
    if (error->from_handler) return error->message;
    return (error->before_head ? "请求失败: " : "传输中断: ") + error->message;
  }
  if (!opened) return "创建临时文件失败: no response body";
  if (std::string error = file.flush_and_close(); !error.empty()) return "刷盘失败: " + error;
  std::string actual = sha.hex_digest();
  if (!job.sha256.empty() && job.sha256 != actual)
    return "sha256 校验失败（期望 " + first8(job.sha256) + "…，实际 " + first8(actual) + "…）";
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return "重命名失败: " + ec.message();
  file.release();
  {
    std::lock_guard lock(g_status_mutex);
    g_status.phase = UpdatePhase::Downloaded;
    g_status.path = target;
  }
  write_stderr_line("[update] 下载完成: v" + job.version + "（" + std::to_string(received) + " 字节）");
  return {};
}

void download_installer_task(const Job& job) {
  std::string error = run_download(job);
  if (error.empty()) return;
  write_stderr_line("[update] 下载失败: " + error);
  std::lock_guard lock(g_status_mutex);
  g_status.phase = UpdatePhase::Failed;
  g_status.error = error;
}

}  // namespace

const char* update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Downloading: return "downloading";
    case UpdatePhase::Downloaded: return "downloaded";
    case UpdatePhase::Failed: return "failed";
  }
  return "idle";
}

UpdateStatus update_status_snapshot() {
  std::lock_guard lock(g_status_mutex);
  return g_status;
}

fs::path update_dir() {
  // The per-user data folder; never a folder relative to the working folder,
  // whose files a start-up clean would delete.
  fs::path base = local_data_dir();
  if (!base.is_absolute()) return {};
  return base / "update";
}

std::string normalize_download_url(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t path_at = url.find_first_of("/?#", scheme + 3);
  if (path_at == std::string::npos || url[path_at] != '/') return url;
  std::size_t rest_at = url.find_first_of("?#", path_at);
  std::string path = url.substr(path_at, rest_at == std::string::npos ? std::string::npos : rest_at - path_at);
  // Dots written as escapes are dots to the server.
  path = replace_all(replace_all(std::move(path), "%2e", "."), "%2E", ".");
  // Dot segments removed as a server resolves them (RFC 3986, 5.2.4).
  std::vector<std::string> kept;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out = url.substr(0, path_at);
  for (const auto& segment : kept) out.append("/").append(segment);
  if (kept.empty()) out.append("/");
  if (rest_at != std::string::npos) out.append(url.substr(rest_at));
  return out;
}

fs::path installer_path(const std::string& version) { return update_dir() / installer_file_name(version); }

bool installer_url_allowed(const std::string& address) {
  // A backslash is a slash to some servers; such an address is never the maker's.
  if (address.find('\\') != std::string::npos) return false;
  const std::string url = normalize_download_url(address);
  std::string release = platform::env_nonempty("QUOREL_RELEASE_DOWNLOAD_PREFIX")
                            .value_or("https://github.com/quorel/quorel/releases/download/");
  for (const std::string& prefix : {maker_download_base() + "/", release}) {
    if (prefix.rfind("https://", 0) == 0 && url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string request_installer_download(InstallerRequest request) {
  if (is_packaged_app()) return "商店版由微软商店自动更新";
  AppConfig cfg = config_load();
  if (request.url.empty()) request.url = cfg.update_setup_url;
  if (request.version.empty()) request.version = cfg.update_available_version;
  if (request.sha256.empty()) request.sha256 = cfg.update_setup_sha256;
  if (!installer_url_allowed(request.url)) return "下载地址不在允许列表内";
  request.url = normalize_download_url(request.url);
  if (!installer_runs_here(request.url)) return i18n_t("update.windowsInstallerOnly");
  if (request.url.empty() || request.version.empty()) return "缺少 url 或 version";
  // The version names the file: nothing that leaves the update folder.
  if (request.version.find_first_of("/\\") != std::string::npos || request.version == "." ||
      request.version == ".." || !path_text_is_safe(request.version))
    return "非法版本号";
  // Without a digest the installer could not be checked: nothing is fetched.
  if (request.sha256.empty()) return "缺少 sha256 校验值，不下载";
  std::error_code ec;
  if (update_dir().empty()) return "创建下载目录失败: " + std::string("no per-user data folder");
  fs::create_directories(update_dir(), ec);
  if (ec) return "创建下载目录失败: " + ec.message();
  fs::path path = installer_path(request.version);

  std::lock_guard lock(g_status_mutex);
  if (g_status.phase == UpdatePhase::Downloading && g_status.version == request.version) return {};
  if (fs::is_regular_file(path, ec)) {
    if (file_sha256(path) == request.sha256) {
      auto size = fs::file_size(path, ec);
      g_status.phase = UpdatePhase::Downloaded;
      g_status.received = g_status.total = ec ? 0 : size;
      g_status.url = request.url;
      g_status.version = request.version;
      g_status.path = path;
      g_status.error.clear();
      return {};
    }
  }
  g_status.phase = UpdatePhase::Downloading;
  g_status.received = g_status.total = 0;
  g_status.url = request.url;
  g_status.version = request.version;
  g_status.path = path;
  g_status.error.clear();
  Job job{request.url, request.version, lower(request.sha256), path};
  std::thread([job] { download_installer_task(job); }).detach();
  return {};
}

}  // namespace quorel
