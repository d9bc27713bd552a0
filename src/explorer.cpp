#include "explorer.h"

#include <unicode/ustring.h>

#include <iostream>

#include "app_icon.h"
#include "config.h"
#include "i18n.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace quorel {
namespace {

using platform::RegRoot;

constexpr const char* kProgId = "Quorel";
constexpr const char* kVerbParent = "Software\\Classes\\SystemFileAssociations\\.md\\shell";
constexpr const char* kMdClass = "Software\\Classes\\.md";
constexpr const char* kProgOpen = "Software\\Classes\\Quorel\\shell\\open";
constexpr const char* kProgCommand = "Software\\Classes\\Quorel\\shell\\open\\command";
constexpr const char* kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md";
constexpr const char* kUserChoice =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md\\UserChoice";
constexpr const char* kOtherProgIds[] = {"mdfile", "MarkdownFile", "Markdown", "Typora.md", "vscode.md"};

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

// Class names compare as the registry compares key names.
bool is_our_progid(std::string_view id) {
  std::string_view ours = kProgId;
  if (id.size() != ours.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char a = id[i], b = ours[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// UTF-8 to UTF-16; `substitutions` counts invalid sequences replaced by U+FFFD.
std::u16string to_utf16(std::string_view text, int32_t& substitutions) {
  substitutions = 0;
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  const auto n = static_cast<int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &len, text.data(), n, 0xFFFD, &substitutions, &status);
  std::u16string out(static_cast<size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, text.data(), n, 0xFFFD, &substitutions, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

bool is_valid_unicode(std::string_view text) {
  int32_t subs = 0;
  to_utf16(text, subs);
  return subs == 0;
}

Result<std::string> exe_path_text() {
  auto exe = platform::current_executable();
  if (!exe) return make_error(exe.error());
  std::string s = exe->string();
  if (!is_valid_unicode(s)) return make_error("无效的可执行文件路径");
  return s;
}

std::string command_value(const std::string& exe) { return "\"" + exe + "\" \"%1\""; }

std::string current_default(RegRoot root, const std::string& key) {
  auto v = platform::reg_query_string(root, key, "");
  return v ? *v : std::string();
}

// Creates the key and sets one value; the first failure is the result.
Status create_and_set(const std::string& key, const std::string& name, const std::string& value) {
  if (Status st = platform::reg_create_key(RegRoot::CurrentUser, key); !st) return st;
  return platform::reg_set_string(RegRoot::CurrentUser, key, name, value);
}

// Deletes `progid`\shell\quorel under the merged classes view when present.
bool remove_verb_from(const std::string& progid) {
  std::string verb = progid + "\\shell\\quorel";
  if (!platform::reg_key_exists(RegRoot::ClassesRoot, verb)) return false;
  (void)platform::reg_delete_tree(RegRoot::ClassesRoot, verb);
  return true;
}

}  // namespace

Status install_context_menu() {
  auto exe = exe_path_text();
  if (!exe) return make_error(exe.error());
  if (Status st = platform::reg_create_key(RegRoot::CurrentUser, kVerbParent); !st) return st;
  if (Status st = create_and_set(CONTEXT_MENU_KEY, "", "quorel"); !st) return st;
  if (Status st = platform::reg_set_string(RegRoot::CurrentUser, CONTEXT_MENU_KEY, "Icon", registry_icon_ref()); !st)
    return st;
  if (Status st = create_and_set(std::string(CONTEXT_MENU_KEY) + "\\command", "", command_value(*exe)); !st) return st;
  platform::shell_change_notify();
  say(i18n_t("cli.ctxMenuInstalled"));
  say(i18n_t("cli.ctxMenuInstalledHint"));
  say(i18n_t("cli.ctxMenuExplorerHint"));
  return Status::success();
}

void uninstall_context_menu() {
  bool removed = false;
  if (platform::reg_key_exists(RegRoot::CurrentUser, CONTEXT_MENU_KEY)) {
    (void)platform::reg_delete_tree(RegRoot::CurrentUser, CONTEXT_MENU_KEY);
    say(i18n_t("cli.ctxMenuUninstalled"));
    removed = true;
  }
  if (remove_verb_from(".md")) removed = true;
  std::string md_class = current_default(RegRoot::ClassesRoot, ".md");
  if (!md_class.empty() && remove_verb_from(md_class)) removed = true;
  for (const char* id : kOtherProgIds) {
    if (!platform::reg_key_exists(RegRoot::ClassesRoot, id)) continue;
    if (remove_verb_from(id)) {
      say(i18n_t_args("cli.ctxMenuDeletedFrom", {{"id", id}}));
      removed = true;
    }
  }
  platform::shell_change_notify();
  say(i18n_t(removed ? "cli.ctxMenuAllUninstalled" : "cli.ctxMenuNotFound"));
}

bool is_md_default_handler() {
  if (auto choice = platform::reg_query_string(RegRoot::CurrentUser, kUserChoice, "Progid");
      choice && !is_our_progid(*choice))
    return false;
  if (!platform::reg_key_exists(RegRoot::CurrentUser, kMdClass)) return false;
  auto v = platform::reg_query_string(RegRoot::CurrentUser, kMdClass, "");
  return v && is_our_progid(*v);
}

bool reg_default_value_equals(const std::string& key_path, const std::string& text) {
  auto v = platform::reg_query_string(RegRoot::CurrentUser, key_path, "");
  return v && *v == text;
}

Status set_md_default_handler() {
  const std::string type_name = i18n_t("native.markdownFile");
  const std::string icon = registry_icon_ref();
  if (auto exe = exe_path_text(); exe && is_md_default_handler() &&
                                  reg_default_value_equals(kProgCommand, command_value(*exe)) &&
                                  reg_default_value_equals(PROGID_KEY, type_name) &&
                                  reg_default_value_equals(PROGID_ICON_KEY, icon)) {
    say(i18n_t("cli.autoBound"));
    return Status::success();
  }

  std::string previous = current_default(RegRoot::CurrentUser, kMdClass);
  if (!previous.empty() && !is_our_progid(previous)) {
    auto lock = lock_config_change();
    AppConfig cfg = config_load();
    cfg.md_backup = platform::reg_key_exists(RegRoot::ClassesRoot, previous) ? previous : std::string();
    if (Status st = config_save(cfg); !st) return st;
  }

  auto exe = exe_path_text();
  if (!exe) return make_error(exe.error());
  (void)platform::reg_delete_tree(RegRoot::CurrentUser, kFileExts);
  if (Status st = create_and_set(kMdClass, "", kProgId); !st) return st;
  if (Status st = create_and_set(PROGID_KEY, "", type_name); !st) return st;
  if (Status st = create_and_set(PROGID_ICON_KEY, "", icon); !st) return st;
  if (Status st = create_and_set(kProgOpen, "", i18n_t("native.openWithQuorel")); !st) return st;
  if (Status st = create_and_set(kProgCommand, "", command_value(*exe)); !st) return st;
  platform::shell_change_notify();
  say(i18n_t("cli.autoBound"));
  return Status::success();
}

void unbind_md_default_handler() {
  const std::string backup = config_load().md_backup;
  if (is_our_progid(current_default(RegRoot::CurrentUser, kMdClass))) {
    if (backup.empty() || is_our_progid(backup))
      (void)platform::reg_delete_value(RegRoot::CurrentUser, kMdClass, "");
    else
      (void)platform::reg_set_string(RegRoot::CurrentUser, kMdClass, "", backup);
  }
  (void)platform::reg_delete_tree(RegRoot::CurrentUser, kFileExts);
  (void)platform::reg_delete_tree(RegRoot::CurrentUser, PROGID_KEY);
  platform::shell_change_notify();
  say(i18n_t("serverMsg.defaultRemoved"));
}

void shell_open_url(const std::string& target) { platform::shell_open_url(target); }

std::vector<char16_t> to_wide_nul(std::string_view text) {
  int32_t subs = 0;
  std::u16string w = to_utf16(text, subs);
  std::vector<char16_t> out(w.begin(), w.end());
  out.push_back(u'\0');
  return out;
}

}  // namespace quorel
