// Helpers shared by the tests: temporary folders, environment, the real binary.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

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
  int timeout_ms = 30000;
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

}  // namespace quorel::test
