// The freedesktop.org side of the desktop integration: the program's desktop
// entry (what puts "Open with quorel" in the file managers), its icons in the
// hicolor theme, and the default application of a type in mimeapps.list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel::platform {

inline constexpr const char* DESKTOP_ENTRY_ID = "quorel.desktop";
inline constexpr const char* DESKTOP_ICON_NAME = "quorel";
// The types the entry opens; the first is the one whose default is reported.
inline const std::vector<std::string> MARKDOWN_MIME_TYPES = {"text/markdown", "text/x-markdown"};
// Icon sizes written into the hicolor theme.
inline constexpr unsigned DESKTOP_ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// $XDG_DATA_HOME/applications and the entry in it.
std::filesystem::path desktop_applications_dir();
std::filesystem::path desktop_entry_path();
// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/quorel.png
std::filesystem::path desktop_icon_path(unsigned size);
// $XDG_CONFIG_HOME/mimeapps.list
std::filesystem::path user_mimeapps_path();

// The Exec word for a program path: always quoted, with the characters the
// desktop entry rules reserve escaped, and "%" doubled.
std::string desktop_exec_word(std::string_view program);
// The program's desktop entry.
std::string desktop_entry_text(std::string_view program);

// Writes a file through a sibling and a rename; the folder is created.
Status write_desktop_file(const std::filesystem::path& path, std::string_view bytes);
// Removes the entry and every icon size; whether anything was there.
bool remove_desktop_entry_and_icons();

// The applications listed for `mime` under [Default Applications] in one
// mimeapps.list text, in order.
std::vector<std::string> mimeapps_defaults(std::string_view text, std::string_view mime);
// The text with the default of `mime` set to `id` (the key removed when `id`
// is empty); every other line stays as it was.
std::string mimeapps_with_default(std::string_view text, std::string_view mime, std::string_view id);

// The first application the user's own mimeapps.list names for `mime`, or "".
std::string user_mime_default(std::string_view mime);
// Sets (or, with an empty id, removes) the user's default for each type in
// $XDG_CONFIG_HOME/mimeapps.list; the desktop-specific lists there
// ("<desktop>-mimeapps.list"), which would take precedence, lose their entry.
Status set_user_mime_default(const std::vector<std::string>& mimes, std::string_view id);
// The default application of `mime` as xdg-mime reports it: the first
// application of the first mimeapps.list in the XDG folders that names an
// installed one first,
// else the defaults.list / mimeinfo.cache entry, else the entry listing the
// type with the highest InitialPreference; "" when none.
std::string mime_default_app(std::string_view mime);
// Whether a desktop entry of that id exists in the XDG application folders.
bool desktop_id_installed(std::string_view id);

// Refreshes the desktop's caches of entries and icons where their tools exist.
void refresh_desktop_caches();

}  // namespace quorel::platform
