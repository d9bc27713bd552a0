// Opening the document in an installed text editor at a given line.
//
// The editor comes from MD_EDITOR, else the `editor` setting, else the first
// editor found on the machine. Every command is a program and an argument
// list started without a shell, so a path or a placeholder value is always
// exactly one argument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

struct EditorCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const EditorCommand&) const = default;
};

// A command and the label its spawn failure is reported under.
struct LabelledCommand {
  EditorCommand command;
  std::string label;
};

// Looks an editor name up: the command to run, or none.
using EditorResolver = std::function<std::optional<std::string>(const std::string& name)>;

// Starts an editor on `path` at `line` (1-based).
Status open_in_editor(const std::filesystem::path& path, std::uint64_t line);

// Splits a template into words (double quotes group and are dropped) and
// fills the placeholders of each word; the first word is the program.
Result<EditorCommand> parse_editor_template(std::string_view tmpl, std::string_view path, std::uint64_t line);
// Every "{file}" becomes the path and every "{line}" the line number, in one
// pass: text that came from the path is never substituted again.
std::string fill_editor_placeholders(std::string_view word, std::string_view path, std::uint64_t line);
bool has_file_placeholder(std::string_view text);

// The command for an MD_EDITOR value: an error for a template that does not
// parse, none when the value is blank.
Result<std::optional<EditorCommand>> md_editor_command(std::string_view value, std::string_view path,
                                                       std::uint64_t line);
// The command for the `editor` setting: an error for a template that does not
// parse, none when no editor is configured (blank, or no words).
Result<std::optional<LabelledCommand>> configured_editor_command(std::string_view editor, std::string_view path,
                                                                 std::uint64_t line,
                                                                 const EditorResolver& resolve);
// The auto-detected command: Sublime Text, VS Code, Notepad++, else Notepad.
// `resolve` answers for "subl", "code" and "notepad++"; `notepad` is the program for the last step.
EditorCommand auto_detect_command(std::string_view path, std::uint64_t line, const EditorResolver& resolve,
                                  const std::string& notepad);

// Starts the command without waiting; on failure prints the fall-back line
// under `label` and gives false.
bool spawn_editor(const EditorCommand& command, const std::string& label);

// The command for an editor name, through the process-wide cache.
std::optional<std::string> resolve_editor(const std::string& name);
bool editor_available(const std::string& name);
// What an earlier lookup found; false for a name not looked up yet (nothing is started).
bool editor_known_available(const std::string& name);
// Whether "{name} --version" can be started (its exit code does not matter).
bool probe_command_version(const std::string& name);
// Whether the path is a program file: a regular file this user may run.
bool is_exe_file(const std::filesystem::path& path);
// The default value of an App Paths style key ("HKLM\..." or "HKCU\..."),
// printed as the "reg query /ve" tool prints it; none when it cannot be read.
std::optional<std::string> reg_query_default(const std::string& key);
// The first "REG_SZ" data in a "reg query" print-out that `accept` takes.
std::optional<std::string> reg_sz_candidate(std::string_view output,
                                            const std::function<bool(const std::string&)>& accept);

std::optional<std::string> find_sublime();
std::optional<std::string> find_vscode();
std::optional<std::string> find_notepadpp();
std::optional<std::string> find_emeditor();

}  // namespace quorel
