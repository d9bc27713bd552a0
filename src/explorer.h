// Explorer integration: the context-menu verb on .md files and the .md
// association through the class "Quorel", all under the current user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

// Keys under HKEY_CURRENT_USER: the context-menu verb, the ProgID and its icon.
inline constexpr const char* CONTEXT_MENU_KEY = "Software\\Classes\\SystemFileAssociations\\.md\\shell\\quorel";
inline constexpr const char* PROGID_KEY = "Software\\Classes\\Quorel";
inline constexpr const char* PROGID_ICON_KEY = "Software\\Classes\\Quorel\\DefaultIcon";

// Adds the "quorel" verb to every .md file; prints three console lines.
Status install_context_menu();
// Removes the verb (and same-named verbs other tools left); never fails.
void uninstall_context_menu();

// Makes the program the .md default, remembering the previous class in
// md_backup; does nothing but print when already bound with the same values.
Status set_md_default_handler();
// Gives the association back (to md_backup when that class still exists).
void unbind_md_default_handler();
bool is_md_default_handler();

// Whether the default value of the current user's key equals `text`.
bool reg_default_value_equals(const std::string& key_path, const std::string& text);

// Opens a URL or a file with its default handler; the outcome is not checked.
void shell_open_url(const std::string& target);

// The text as UTF-16 code units and one terminating 0 (invalid UTF-8
// sequences become U+FFFD).
std::vector<char16_t> to_wide_nul(std::string_view text);

}  // namespace quorel
