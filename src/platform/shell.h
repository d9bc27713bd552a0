// Talking to the desktop: opening URLs and files, association change notices.
#pragma once

#include <cstdint>
#include <string>

namespace quorel::platform {

// Opens a URL or a file with the desktop's default handler (xdg-open, started
// from an argument vector). The outcome is not checked. When the environment
// variable QUOREL_SHELL_OPEN_LOG names a file, the target is appended to it as
// one line instead and nothing is started.
void shell_open_url(const std::string& target);

// The desktop's plain-text editor, the counterpart of Notepad: "notepad"
// when a program of that name is on PATH, else the first of the common
// desktop text editors found there, else "notepad" (whose start then fails).
std::string plain_text_editor();

// Stand-in for the shell's "associations changed" notice. Nothing on this
// desktop listens; the call is counted, and when QUOREL_SHELL_NOTIFY_LOG names
// a file the line "assoc-changed" is appended to it.
void shell_change_notify();
// How often shell_change_notify ran in this process.
uint64_t shell_change_notify_count();

}  // namespace quorel::platform
