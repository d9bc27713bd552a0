#include "support/fake_editor.h"

#include <thread>

#include "support/test_support.h"

namespace quorel::test {

namespace fs = std::filesystem;

void make_executable(const fs::path& p) { fs::permissions(p, fs::perms::owner_all, fs::perm_options::add); }

void write_recorder(const fs::path& script, const fs::path& log) {
  write_file(script, "#!/bin/sh\n"
                     "if [ \"$1\" = \"--version\" ]; then exit 0; fi\n"
                     "printf '%s\\0' \"$@\" > '" + log.string() + ".tmp'\n"
                     "/bin/mv '" + log.string() + ".tmp' '" + log.string() + "'\n");
  make_executable(script);
}

std::optional<std::vector<std::string>> wait_for_args(const fs::path& log, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + scaled(timeout);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(log)) {
      std::string bytes = read_file(log);
      std::vector<std::string> args;
      std::size_t start = 0;
      while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
      }
      return args;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace quorel::test
