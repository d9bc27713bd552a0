// Helpers shared by the tests: temporary folders, environment, the real binary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace quorel::test {

// How much slower than usual this machine may be: QUOREL_TEST_TIME_SCALE (a
// positive number, default 1). Every wait of the test support is stretched by
// it, so a busy machine passes with more time.
double time_scale();
// A time-out stretched by time_scale().
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

// A fresh folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables to set (a value) or remove (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  std::string stdin_text;
  int timeout_ms = 30000;  // stretched by time_scale()
};

// Runs the built quorel binary with the arguments and waits for it.
RunResult run_quorel(const std::vector<std::string>& args, const RunOptions& opts = {});
// Runs any program (found on PATH) the same way.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& opts = {});

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// Environment that points every per-user folder into `root` (APPDATA, LOCALAPPDATA,
// the registry stand-in, HOME, XDG folders), so a test never touches the real ones.
std::map<std::string, std::optional<std::string>> isolated_env(const std::filesystem::path& root);

// A program running in the background; a reader thread collects its standard
// output and error. The destructor kills it (SIGKILL) when it still runs.
// The time-outs of its waits are stretched by time_scale().
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& opts = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until standard output holds `text`; false on time-out or when the output ended first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
  // The same for standard error.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;
  void send_signal(int sig);
  // Waits for the exit: its code (128 + signal when killed), none on time-out.
  // Once it has ended, out() and err() hold all that it wrote.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_loop(int out_fd, int err_fd);
  // After the exit: waits (bounded) until the reader has taken all the output.
  void drain_after_exit();

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;  // read ends, closed by the reader under the lock
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool outputs_closed_ = false;
  std::thread reader_;
};

// The built quorel binary in the background.
std::unique_ptr<BackgroundProcess> start_quorel(const std::vector<std::string>& args, const RunOptions& opts = {});

// A port that was free a moment ago (bound to 0 and closed again).
int pick_free_port();

// The cookie a keyed page load sets: sent by the test clients so that GET /
// of a server on `port` with `token` opens, as it does in the window.
std::pair<std::string, std::string> page_key_header(int port, const std::string& token);

}  // namespace quorel::test
