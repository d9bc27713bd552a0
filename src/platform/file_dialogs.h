// The Save As and Open dialogs (GTK file choosers).
//
// For tests, QUOREL_TEST_DIALOG_SCRIPT names a file whose lines answer the
// dialogs in turn: each dialog takes (and removes) the first line, a path or
// "cancel"; an empty or missing file cancels. When QUOREL_TEST_DIALOG_LOG is
// set, every dialog appends one JSON line describing itself to that file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

class WebWindow;

// A filter entry: its label and patterns separated by ";" ("*.md;*.markdown").
struct FileFilter {
  std::string name;
  std::string pattern;
};

// The longest start of the text that takes at most `max_units` UTF-16 code
// units; a character is never cut in two (a surrogate pair stays whole).
std::string cut_to_utf16_units(std::string_view utf8, std::size_t max_units);

// The document's stem + "." + extension ("export" + "." + extension without a
// stem), cut to 4095 UTF-16 units.
std::string proposed_save_name(const std::filesystem::path& document, std::string_view extension);

// The path with "." + extension added when its file name has none.
std::filesystem::path with_default_extension(const std::filesystem::path& path, std::string_view extension);

// Save As, proposing the document's name with the extension in the document's
// folder; asks before replacing a file. None when cancelled or empty. May be
// called from any thread (the dialog itself runs on the main thread).
std::optional<std::filesystem::path> save_file_dialog(const std::filesystem::path& document,
                                                      const std::string& filter_name, const std::string& pattern,
                                                      const std::string& extension);

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;  // the first is selected
  // Tried after the name as typed when that names no file.
  std::string default_extension;
};

// Open, owned by the window (may be null); the chosen path when it names a file.
std::optional<std::filesystem::path> open_file_dialog(const WebWindow* owner, const OpenDialogOptions& options);

// Open for Markdown files, titled with openFile.title.
std::optional<std::filesystem::path> pick_markdown_file(const WebWindow* owner);

}  // namespace quorel::platform
