// Fake editors for the editor tests: shell scripts that record the arguments
// they were started with.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

void make_executable(const std::filesystem::path& p);

// A shell script that answers "--version" and otherwise writes its arguments,
// NUL-separated, to `log`.
void write_recorder(const std::filesystem::path& script, const std::filesystem::path& log);

// The arguments a recorder wrote to `log`, once it exists; none on time-out.
std::optional<std::vector<std::string>> wait_for_args(const std::filesystem::path& log,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorel::test
