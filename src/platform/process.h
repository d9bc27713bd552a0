// Starting child processes from an argument vector (never through a shell).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace quorel::platform {

struct SpawnOptions {
  // Working folder of the child; empty = this process's.
  std::filesystem::path cwd;
  // Variables to set (a value) or remove (nullopt) on top of this environment.
  std::map<std::string, std::optional<std::string>> env;
  // Send the child's standard output and error to /dev/null instead of ours.
  bool quiet = false;
};

// Starts argv[0] (looked up on PATH) with the arguments and does not wait.
// Standard input is /dev/null; the child gets a session of its own and is
// reaped in the background when it ends. Gives the child's process id.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

struct RunOutput {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments, captures both outputs and waits for the
// child; after `timeout` the child is killed and `timed_out` is set.
Result<RunOutput> run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                               const SpawnOptions& opts = {});

// Path of the running executable.
Result<std::filesystem::path> current_executable();

// Whether the path names a regular file (after links) that this user may run.
bool is_executable_file(const std::filesystem::path& path);
// The first program called `name` in the folders of PATH, as posix_spawnp
// would find it; none when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace quorel::platform
