// The always-on debug log: logs/quorel-debug.log in the local data folder.
#pragma once

#include <string_view>

namespace quorel {

// Appends "[YYYY-MM-DD HH:MM:SS.mmm] message\n" (local time). Safe from any
// thread; never fails towards the caller (an open failure goes to stderr).
void debug_log_write(std::string_view message);

}  // namespace quorel
