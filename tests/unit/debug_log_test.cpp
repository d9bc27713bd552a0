#include "debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorel {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The log is opened once per process, so each case runs in a fresh process.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

fs::path log_in(const TempDir& dir) { return dir / "quorel" / "logs" / "quorel-debug.log"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

std::string local_minute(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// 0 when every check holds; a distinct code per failed check otherwise.
int check_format_in_local_time() {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  ScopedEnv tz("TZ", "QRL-9");  // nine hours east of UTC
  tzset();
  std::time_t before = std::time(nullptr);
  debug_log_write("hello");
  debug_log_write("第二行 with [brackets]");
  std::time_t after = std::time(nullptr);

  auto lines = lines_of(read_file(log_in(dir)));
  if (lines.size() != 2) return 2;
  static const std::regex kLine(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}):\d{2}\.\d{3}\] (.*)$)");
  std::smatch m;
  if (!std::regex_match(lines[0], m, kLine) || m[2] != "hello") return 3;
  if (m[1] != local_minute(before) && m[1] != local_minute(after)) return 4;
  std::time_t utc_shifted = before + 9 * 3600;
  std::tm tm{};
  gmtime_r(&utc_shifted, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  if (m[1] != buf && m[1] != local_minute(after)) return 5;
  if (!std::regex_match(lines[1], m, kLine) || m[2] != "第二行 with [brackets]") return 6;

  struct stat st {};
  if (::stat(log_in(dir).c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return 7;
  return 0;
}

TEST_F(DebugLog, LineFormatLocalTimeAndPrivateFile) {
  EXPECT_EXIT(std::exit(check_format_in_local_time()), ::testing::ExitedWithCode(0), "");
}

int check_one_open_per_process() {
  TempDir first, second;
  {
    ScopedEnv local("LOCALAPPDATA", first.path().string());
    debug_log_write("one");
  }
  ScopedEnv local("LOCALAPPDATA", second.path().string());
  debug_log_write("two");
  if (fs::exists(log_in(second))) return 2;
  auto lines = lines_of(read_file(log_in(first)));
  if (lines.size() != 2 || !lines[1].ends_with("] two")) return 3;
  return 0;
}

TEST_F(DebugLog, KeepsTheFirstOpenedFile) {
  EXPECT_EXIT(std::exit(check_one_open_per_process()), ::testing::ExitedWithCode(0), "");
}

int check_appends_to_existing_log() {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  write_file(log_in(dir), "[old] line\n");
  debug_log_write("new");
  auto lines = lines_of(read_file(log_in(dir)));
  return lines.size() == 2 && lines[0] == "[old] line" && lines[1].ends_with("] new") ? 0 : 2;
}

TEST_F(DebugLog, AppendsToAnExistingLog) {
  EXPECT_EXIT(std::exit(check_appends_to_existing_log()), ::testing::ExitedWithCode(0), "");
}

int check_blocked_folder() {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  write_file(dir / "quorel" / "logs", "a file where the folder belongs");
  debug_log_write("lost one");
  debug_log_write("lost two");
  // Once the way is clear the next call opens the log.
  fs::remove(dir / "quorel" / "logs");
  debug_log_write("kept");
  auto lines = lines_of(read_file(log_in(dir)));
  return lines.size() == 1 && lines[0].ends_with("] kept") ? 0 : 2;
}

TEST_F(DebugLog, BlockedFolderReportsOnStderrEachTimeAndGoesOn) {
  auto twice = ::testing::Truly([](const std::string& err) {
    const std::string line = "[debug_log] 无法打开日志文件: ";
    int n = 0;
    for (std::size_t p = err.find(line); p != std::string::npos; p = err.find(line, p + 1)) {
      ++n;
      if (err.find('\n', p) == std::string::npos) return false;
    }
    return n == 2;
  });
  EXPECT_EXIT(std::exit(check_blocked_folder()), ::testing::ExitedWithCode(0), twice);
}

int check_threads_write_whole_lines() {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        debug_log_write("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                        std::string(300, char('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = lines_of(read_file(log_in(dir)));
  if (lines.size() != kThreads * kLines) return 2;
  static const std::regex kLine(R"(^\[[^\]]+\] thread (\d) line (\d+) ([a-h]+)$)");
  std::set<std::string> seen;
  for (const auto& l : lines) {
    std::smatch m;
    if (!std::regex_match(l, m, kLine)) return 3;
    if (m[3].str() != std::string(300, char('a' + std::stoi(m[1].str())))) return 4;
    seen.insert(m[1].str() + ":" + m[2].str());
  }
  return seen.size() == kThreads * kLines ? 0 : 5;
}

TEST_F(DebugLog, ConcurrentLinesNeverInterleave) {
  EXPECT_EXIT(std::exit(check_threads_write_whole_lines()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorel
