#include "support/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

extern char** environ;

namespace quorel::test {

namespace {

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Xvfb::Xvfb() {
  auto xvfb = find_on_path("Xvfb");
  if (!xvfb) {
    missing_ = true;
    failure_ = "Xvfb not found";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "pipe";
    return;
  }
  std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args{*xvfb, "-displayfd", fd_text, "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    failure_ = "cannot start Xvfb";
    ::close(fds[0]);
    return;
  }
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
  ::close(fds[0]);
  if (number_.empty()) {
    failure_ = "Xvfb gave no display number";
    return;
  }
  ::setenv("DISPLAY", (":" + number_).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace quorel::test
