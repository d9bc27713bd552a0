// Desktop integration: the "Open with quorel" entry for Markdown files and
// the program as their default application, for the current user, on the
// freedesktop.org standards (a desktop entry and mimeapps.list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

// Installs the desktop entry (with its icons), which lists the program under
// "Open with" for .md files; prints three console lines.
Status install_context_menu();
// Removes the entry and its icons (and gives back a default that named it);
// never fails.
void uninstall_context_menu();
// Whether the desktop entry is installed.
bool is_context_menu_installed();

// Makes the program the default for Markdown files, remembering the user's
// previous default in md_backup; does nothing but print when already bound
// with the same entry.
Status set_md_default_handler();
// Gives the default back (to md_backup when that entry is still installed);
// false when the desktop still picks the program, being the only application
// for Markdown files. Prints which of the two happened.
bool unbind_md_default_handler();
// Whether the desktop reports the program as the default for text/markdown.
bool is_md_default_handler();

// Opens a URL or a file with its default handler; the outcome is not checked.
void shell_open_url(const std::string& target);

// The text as UTF-16 code units and one terminating 0 (invalid UTF-8
// sequences become U+FFFD).
std::vector<char16_t> to_wide_nul(std::string_view text);

}  // namespace quorel
