#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& over) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    std::string name = eq == std::string::npos ? kv : kv.substr(0, eq);
    if (!over.count(name)) out.push_back(std::move(kv));
  }
  for (const auto& [k, v] : over)
    if (v) out.push_back(k + "=" + *v);
  return out;
}

std::vector<char*> c_array(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Default signal dispositions and an empty mask, plus `extra_flags`.
  void init_attr(short extra_flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }

  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

Result<pid_t> do_spawn(const std::vector<std::string>& argv, const SpawnOptions& opts, SpawnSetup& setup) {
  if (argv.empty() || argv[0].empty()) return make_error("empty command");
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.fa_, opts.cwd.c_str());
  std::vector<std::string> args = argv;
  auto cargs = c_array(args);
  auto env = build_env(opts.env);
  auto cenv = c_array(env);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &setup.fa_, &setup.attr_, cargs.data(), cenv.data());
  if (rc != 0) return make_error(argv[0] + ": " + std::strerror(rc));
  return pid;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child stays a zombie until this process ends.
  }
}

}  // namespace

Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  SpawnSetup setup;
  setup.init_attr(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.fa_, 0, "/dev/null", O_RDONLY, 0);
  if (opts.quiet) {
    posix_spawn_file_actions_addopen(&setup.fa_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.fa_, 2, "/dev/null", O_WRONLY, 0);
  }
  auto pid = do_spawn(argv, opts, setup);
  if (pid) reap_in_background(*pid);
  return pid;
}

Result<RunOutput> run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                               const SpawnOptions& opts) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return make_error(std::string("pipe: ") + std::strerror(e));
  }
  Result<pid_t> pid = make_error("");
  {
    SpawnSetup setup;
    // A process group of its own, so a time-out also ends its children.
    setup.init_attr(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attr_, 0);
    posix_spawn_file_actions_addopen(&setup.fa_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.fa_, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&setup.fa_, err_pipe[1], 2);
    pid = do_spawn(argv, opts, setup);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return make_error(pid.error());
  }

  RunOutput r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-*pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    pollfd pfds[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      pfds[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int pr = ::poll(pfds, n, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (pr < 0 && errno != EINTR) break;
    for (nfds_t k = 0; pr > 0 && k < n; ++k) {
      if (!pfds[k].revents) continue;
      char buf[65536];
      ssize_t got = ::read(pfds[k].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) open[which[k]] = false;
      else sinks[which[k]]->append(buf, static_cast<size_t>(got));
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("/proc/self/exe: " + ec.message());
  return p;
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    // An empty entry means the working folder.
    fs::path dir = end > start ? fs::path(std::string(dirs.substr(start, end - start))) : fs::path(".");
    fs::path candidate = dir / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quorel::platform
