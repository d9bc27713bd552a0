#include "platform/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/env.h"
#include "platform/process.h"

namespace quorel::platform {
namespace {

std::atomic<uint64_t> g_notify_count{0};

// Appends one line with a single write, so lines of concurrent writers stay whole.
void append_line(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string bytes = line + "\n";
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  (void)n;
  ::close(fd);
}

}  // namespace

void shell_open_url(const std::string& target) {
  if (auto log = test_hook_env_nonempty("QUOREL_SHELL_OPEN_LOG")) {
    append_line(*log, target);
    return;
  }
  SpawnOptions opts;
  opts.quiet = true;
  (void)spawn_detached({"xdg-open", target}, opts);
}

std::string plain_text_editor() {
  static const char* const kEditors[] = {"notepad", "gnome-text-editor", "gedit", "kate", "kwrite",
                                         "mousepad", "xed", "pluma", "featherpad", "leafpad"};
  for (const char* name : kEditors)
    if (find_on_path(name)) return name;
  return "notepad";
}

void shell_change_notify() {
  g_notify_count.fetch_add(1, std::memory_order_relaxed);
  if (auto log = test_hook_env_nonempty("QUOREL_SHELL_NOTIFY_LOG")) append_line(*log, "assoc-changed");
}

uint64_t shell_change_notify_count() { return g_notify_count.load(std::memory_order_relaxed); }

}  // namespace quorel::platform
