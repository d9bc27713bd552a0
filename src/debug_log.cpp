#include "debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/user_dirs.h"

namespace quorel {
namespace {

// The open log, shared by every thread; fd stays -1 until an open succeeds.
struct DebugLogFile {
  std::mutex mutex;
  int fd = -1;
};

constinit DebugLogFile DEBUG_LOG_FILE;

std::filesystem::path debug_log_path() {
  return platform::local_data_dir() / "logs" / "quorel-debug.log";
}

void report_open_failure(const std::string& error) {
  std::string line = "[debug_log] 无法打开日志文件: " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Opens the log for appending (created with mode 0600); false after reporting.
bool open_log(DebugLogFile& log) {
  std::filesystem::path path = debug_log_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    report_open_failure(ec.message());
    return false;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    report_open_failure(std::error_code(errno, std::system_category()).message());
    return false;
  }
  ::tzset();
  log.fd = fd;
  return true;
}

// "[%Y-%m-%d %H:%M:%S.mmm] " in local time.
std::string timestamp_prefix() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch());
  std::time_t secs = static_cast<std::time_t>(duration_cast<seconds>(since_epoch).count());
  int millis = static_cast<int>(since_epoch.count() % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32];
  std::size_t n = std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "[%.*s.%03d] ", static_cast<int>(n), date, millis);
  return buf;
}

}  // namespace

void debug_log_write(std::string_view message) {
  std::lock_guard<std::mutex> lock(DEBUG_LOG_FILE.mutex);
  if (DEBUG_LOG_FILE.fd < 0 && !open_log(DEBUG_LOG_FILE)) return;
  std::string line = timestamp_prefix();
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(DEBUG_LOG_FILE.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quorel
