#include "external_editor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "config.h"
#include "gb18030.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "text_util.h"

namespace quorel {
namespace fs = std::filesystem;

namespace {

// A version probe that has not ended by then still counts as started.
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(10);

constexpr const char* APP_PATHS_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// Length of the whitespace character at `i` (Unicode White_Space), 0 when none.
std::size_t space_length(std::string_view text, std::size_t i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<std::size_t>(at) - i;
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t n = space_length(text, i)) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && space_length(text, i) == 0) ++i;
    words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool is_blank(std::string_view text) { return split_whitespace(text).empty(); }

std::string trim_ascii(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = text.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(text.substr(a, text.find_last_not_of(ws) - a + 1));
}

// The three argument shapes of the known editors.
std::vector<std::string> path_colon_line(std::string_view path, std::uint64_t line) {
  return {std::string(path) + ":" + std::to_string(line)};
}
std::vector<std::string> goto_path_line(std::string_view path, std::uint64_t line) {
  return {"--goto", std::string(path) + ":" + std::to_string(line)};
}
std::vector<std::string> n_line_path(std::string_view path, std::uint64_t line) {
  return {"-n" + std::to_string(line), std::string(path)};
}
std::vector<std::string> l_line_path(std::string_view path, std::uint64_t line) {
  return {"/l", std::to_string(line), std::string(path)};
}

Status start_quietly(const EditorCommand& command) {
  std::vector<std::string> argv;
  argv.reserve(command.args.size() + 1);
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  platform::SpawnOptions opts;
  opts.quiet = true;
  auto pid = platform::spawn_detached(argv, opts);
  if (!pid) return make_error(pid.error());
  return {};
}

// ---- finders ---------------------------------------------------------------

struct FinderSpec {
  const char* short_name;
  // Fixed installation places of this desktop, in the order tried.
  std::vector<std::string> fixed;
  // Program file names under App Paths.
  std::vector<std::string> app_paths;
  // VS Code's launcher is a script, so a path that merely exists counts.
  bool accept_existing = false;
};

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> run_finder(const FinderSpec& spec) {
  if (probe_command_version(spec.short_name)) return std::string(spec.short_name);
  for (const auto& candidate : spec.fixed) {
    bool counts = spec.accept_existing ? path_exists(candidate) : is_exe_file(candidate);
    if (counts) return candidate;
  }
  auto accept = [&](const std::string& found) {
    return is_exe_file(found) || (spec.accept_existing && path_exists(found));
  };
  for (const auto& exe : spec.app_paths) {
    for (const char* root : {"HKLM", "HKCU"}) {
      auto output = reg_query_default(std::string(root) + "\\" + APP_PATHS_KEY + "\\" + exe);
      if (!output) continue;
      if (auto found = reg_sz_candidate(*output, accept)) return found;
    }
  }
  return std::nullopt;
}

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::optional<std::string>>& cache() {
  static std::map<std::string, std::optional<std::string>> entries;
  return entries;
}

}  // namespace

// ---- commands ----------------------------------------------------------------

bool has_file_placeholder(std::string_view text) { return text.find("{file}") != std::string_view::npos; }

std::string fill_editor_placeholders(std::string_view word, std::string_view path, std::uint64_t line) {
  static constexpr std::string_view FILE_MARK = "{file}";
  static constexpr std::string_view LINE_MARK = "{line}";
  std::string line_text = std::to_string(line);
  std::string out;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word.substr(i, FILE_MARK.size()) == FILE_MARK) {
      out.append(path);
      i += FILE_MARK.size();
    } else if (word.substr(i, LINE_MARK.size()) == LINE_MARK) {
      out.append(line_text);
      i += LINE_MARK.size();
    } else {
      out.push_back(word[i++]);
    }
  }
  return out;
}

Result<EditorCommand> parse_editor_template(std::string_view tmpl, std::string_view path, std::uint64_t line) {
  std::vector<std::string> words;
  std::string current;
  bool quoted = false;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted) {
      if (std::size_t n = space_length(tmpl, i)) {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
        i += n;
        continue;
      }
    }
    current.push_back(tmpl[i++]);
  }
  if (!current.empty()) words.push_back(std::move(current));
  if (words.empty()) return make_error("编辑器命令模板为空");
  EditorCommand cmd;
  cmd.program = fill_editor_placeholders(words[0], path, line);
  for (std::size_t k = 1; k < words.size(); ++k) cmd.args.push_back(fill_editor_placeholders(words[k], path, line));
  return cmd;
}

Result<std::optional<EditorCommand>> md_editor_command(std::string_view value, std::string_view path,
                                                       std::uint64_t line) {
  if (is_blank(value)) return std::optional<EditorCommand>();
  if (has_file_placeholder(value)) {
    auto cmd = parse_editor_template(value, path, line);
    if (!cmd) return make_error(cmd.error());
    return std::optional<EditorCommand>(std::move(*cmd));
  }
  auto words = split_whitespace(value);
  EditorCommand cmd;
  cmd.program = words[0];
  cmd.args.assign(words.begin() + 1, words.end());
  cmd.args.emplace_back(path);
  cmd.args.push_back(std::to_string(line));
  return std::optional<EditorCommand>(std::move(cmd));
}

Result<std::optional<LabelledCommand>> configured_editor_command(std::string_view editor, std::string_view path,
                                                                 std::uint64_t line,
                                                                 const EditorResolver& resolve) {
  using Out = std::optional<LabelledCommand>;
  if (is_blank(editor)) return Out();
  if (has_file_placeholder(editor)) {
    auto cmd = parse_editor_template(editor, path, line);
    if (!cmd) return make_error(cmd.error());
    return Out(LabelledCommand{std::move(*cmd), "configured editor template"});
  }
  auto known = [&](const std::string& name, std::vector<std::string> args) {
    return Out(LabelledCommand{EditorCommand{resolve(name).value_or(name), std::move(args)}, name});
  };
  if (editor == "subl") return known("subl", path_colon_line(path, line));
  if (editor == "code") return known("code", goto_path_line(path, line));
  if (editor == "notepad++") return known("notepad++", n_line_path(path, line));
  if (editor == "emeditor") return known("emeditor", l_line_path(path, line));
  if (editor == "notepad")
    return Out(LabelledCommand{EditorCommand{platform::plain_text_editor(), {std::string(path)}}, "notepad"});

  std::string lower = to_lower_ascii(editor);
  bool program_path = editor.find('\\') != std::string_view::npos || editor.find('/') != std::string_view::npos ||
                      lower.ends_with(".exe");
  EditorCommand cmd;
  if (!program_path) {
    auto words = split_whitespace(editor);
    if (words.empty()) return Out();
    cmd.program = words[0];
    cmd.args.assign(words.begin() + 1, words.end());
    cmd.args.emplace_back(path);
    cmd.args.push_back(std::to_string(line));
  } else {
    cmd.program = std::string(editor);
    if (lower.find("emeditor") != std::string::npos) cmd.args = l_line_path(path, line);
    else if (lower.find("notepad++") != std::string::npos) cmd.args = n_line_path(path, line);
    else cmd.args = {std::string(path), std::to_string(line)};
  }
  return Out(LabelledCommand{std::move(cmd), "configured editor"});
}

EditorCommand auto_detect_command(std::string_view path, std::uint64_t line, const EditorResolver& resolve,
                                  const std::string& notepad) {
  if (auto subl = resolve("subl")) return {*subl, path_colon_line(path, line)};
  if (auto code = resolve("code")) return {*code, goto_path_line(path, line)};
  if (auto npp = resolve("notepad++")) return {*npp, n_line_path(path, line)};
  return {notepad, {std::string(path)}};
}

// ---- starting ----------------------------------------------------------------

bool spawn_editor(const EditorCommand& command, const std::string& label) {
  auto st = start_quietly(command);
  if (st) return true;
  std::fprintf(stderr, "%s spawn failed: %s, falling back to auto-detect\n", label.c_str(), st.error().c_str());
  return false;
}

Status open_in_editor(const fs::path& path, std::uint64_t line) {
  const std::string path_text = path.string();
  if (!is_valid_utf8(path_text)) return make_error("the document path is not valid UTF-8");

  if (auto value = platform::env_get("MD_EDITOR"); value && is_valid_utf8(*value)) {
    auto cmd = md_editor_command(*value, path_text, line);
    if (!cmd) {
      std::fprintf(stderr, "MD_EDITOR template parse error: %s\n", cmd.error().c_str());
    } else if (*cmd && spawn_editor(**cmd, "MD_EDITOR")) {
      return {};
    }
  }

  AppConfig cfg = config_load();
  auto configured = configured_editor_command(cfg.editor, path_text, line, resolve_editor);
  if (!configured) {
    std::fprintf(stderr, "configured editor template parse error: %s, falling back to auto-detect\n",
                 configured.error().c_str());
  } else if (*configured && spawn_editor((*configured)->command, (*configured)->label)) {
    return {};
  }

  return start_quietly(auto_detect_command(path_text, line, resolve_editor, platform::plain_text_editor()));
}

// ---- finding editors -----------------------------------------------------------

bool probe_command_version(const std::string& name) {
  if (name.empty()) return false;
  auto run = platform::run_and_wait({name, "--version"},
                                    std::chrono::duration_cast<std::chrono::milliseconds>(PROBE_TIMEOUT));
  return run.ok();
}

bool is_exe_file(const fs::path& path) { return platform::is_executable_file(path); }

std::optional<std::string> reg_query_default(const std::string& key) {
  std::size_t slash = key.find('\\');
  std::string root_name = key.substr(0, slash);
  std::string sub = slash == std::string::npos ? std::string() : key.substr(slash + 1);
  platform::RegRoot root;
  std::string long_name;
  if (root_name == "HKLM" || root_name == "HKEY_LOCAL_MACHINE") {
    root = platform::RegRoot::LocalMachine;
    long_name = "HKEY_LOCAL_MACHINE";
  } else if (root_name == "HKCU" || root_name == "HKEY_CURRENT_USER") {
    root = platform::RegRoot::CurrentUser;
    long_name = "HKEY_CURRENT_USER";
  } else if (root_name == "HKCR" || root_name == "HKEY_CLASSES_ROOT") {
    root = platform::RegRoot::ClassesRoot;
    long_name = "HKEY_CLASSES_ROOT";
  } else {
    return std::nullopt;
  }
  // The tool prints nothing on standard output for a missing key or value.
  auto value = platform::reg_query_string(root, sub, "");
  if (!value) return std::string();
  return "\r\n" + long_name + "\\" + sub + "\r\n    (Default)    REG_SZ    " + *value + "\r\n\r\n";
}

std::optional<std::string> reg_sz_candidate(std::string_view output,
                                            const std::function<bool(const std::string&)>& accept) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string line = trim_ascii(output.substr(start, end - start));
    start = end + 1;
    std::size_t at = line.find("REG_SZ");
    if (at == std::string::npos) continue;
    std::string data = trim_ascii(std::string_view(line).substr(at + 6));
    if (!data.empty() && accept(data)) return data;
  }
  return std::nullopt;
}

std::optional<std::string> find_sublime() {
  static const FinderSpec spec{"subl",
                               {"/opt/sublime_text/sublime_text", "/opt/sublime_text_3/sublime_text",
                                "/snap/bin/subl", "/usr/local/bin/subl"},
                               {"sublime_text.exe"},
                               false};
  return run_finder(spec);
}

std::optional<std::string> find_vscode() {
  static const FinderSpec spec{"code",
                               {"/usr/share/code/bin/code", "/snap/bin/code", "/usr/local/bin/code"},
                               {"code.exe", "VisualStudioCode.exe"},
                               true};
  return run_finder(spec);
}

std::optional<std::string> find_notepadpp() {
  static const FinderSpec spec{"notepad++", {"/snap/bin/notepad-plus-plus"}, {"notepad++.exe"}, false};
  return run_finder(spec);
}

std::optional<std::string> find_emeditor() {
  static const FinderSpec spec{"emeditor", {}, {"EmEditor.exe"}, false};
  return run_finder(spec);
}

bool editor_known_available(const std::string& name) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(name);
  return it != cache().end() && it->second.has_value();
}

std::optional<std::string> resolve_editor(const std::string& name) {
  {
    std::lock_guard lock(cache_mutex());
    auto it = cache().find(name);
    if (it != cache().end()) return it->second;
  }
  std::optional<std::string> found;
  if (name == "notepad++") found = find_notepadpp();
  else if (name == "code") found = find_vscode();
  else if (name == "subl") found = find_sublime();
  else if (name == "emeditor") found = find_emeditor();
  else if (probe_command_version(name)) found = name;
  std::lock_guard lock(cache_mutex());
  cache()[name] = found;
  return found;
}

bool editor_available(const std::string& name) { return resolve_editor(name).has_value(); }

}  // namespace quorel
