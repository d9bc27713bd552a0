#include "explorer.h"

#include <unicode/ustring.h>

#include <iostream>

#include "app_icon.h"
#include "config.h"
#include "i18n.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "text_util.h"

namespace quorel {
namespace {

namespace desk = platform;

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

bool is_ours(std::string_view id) { return id == desk::DESKTOP_ENTRY_ID; }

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

std::string entry_text(const std::string& exe) { return desk::desktop_entry_text(exe); }

bool entry_is_current(const std::string& exe) {
  auto on_disk = read_file_bytes(desk::desktop_entry_path());
  if (!on_disk || *on_disk != entry_text(exe)) return false;
  for (unsigned side : desk::DESKTOP_ICON_SIZES) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(desk::desktop_icon_path(side), ec)) return false;
  }
  return true;
}

// The desktop entry with its icons: what "Open with quorel" needs.
Status write_entry(const std::string& exe) {
  if (Status st = write_desktop_icons(); !st) return st;
  return desk::write_desktop_file(desk::desktop_entry_path(), entry_text(exe));
}

// The user's default for the Markdown types back to `backup` (or to the
// desktop's own choice) where it names this program.
void give_back_default(const std::string& backup) {
  const std::string to = backup.empty() || is_ours(backup) ? std::string() : backup;
  for (const auto& mime : desk::MARKDOWN_MIME_TYPES)
    if (is_ours(desk::user_mime_default(mime))) (void)desk::set_user_mime_default({mime}, to);
}

void notify_desktop() {
  desk::refresh_desktop_caches();
  platform::shell_change_notify();
}

}  // namespace

Status install_context_menu() {
  auto exe = exe_path_text();
  if (!exe) return make_error(exe.error());
  if (Status st = write_entry(*exe); !st) return st;
  notify_desktop();
  say(i18n_t("cli.ctxMenuInstalled"));
  say(i18n_t("cli.ctxMenuInstalledHint"));
  say(i18n_t("cli.ctxMenuExplorerHint"));
  return Status::success();
}

bool is_context_menu_installed() {
  std::error_code ec;
  const auto entry = desk::desktop_entry_path();
  return !entry.empty() && std::filesystem::is_regular_file(entry, ec);
}

void uninstall_context_menu() {
  bool removed = false;
  if (desk::remove_desktop_entry_and_icons()) {
    say(i18n_t("cli.ctxMenuUninstalled"));
    removed = true;
  }
  // A default naming an entry that is gone would open nothing.
  give_back_default(config_load().md_backup);
  notify_desktop();
  say(i18n_t(removed ? "cli.ctxMenuAllUninstalled" : "cli.ctxMenuNotFound"));
}

bool is_md_default_handler() { return is_ours(desk::mime_default_app(desk::MARKDOWN_MIME_TYPES.front())); }

Status set_md_default_handler() {
  if (auto exe = exe_path_text(); exe && entry_is_current(*exe) && is_md_default_handler()) {
    say(i18n_t("cli.autoBound"));
    return Status::success();
  }

  std::string previous = desk::user_mime_default(desk::MARKDOWN_MIME_TYPES.front());
  if (!previous.empty() && !is_ours(previous)) {
    auto lock = lock_config_change();
    AppConfig cfg = config_load();
    cfg.md_backup = desk::desktop_id_installed(previous) ? previous : std::string();
    if (Status st = config_save(cfg); !st) return st;
  }

  auto exe = exe_path_text();
  if (!exe) return make_error(exe.error());
  if (Status st = write_entry(*exe); !st) return st;
  if (Status st = desk::set_user_mime_default(desk::MARKDOWN_MIME_TYPES, desk::DESKTOP_ENTRY_ID); !st) return st;
  notify_desktop();
  say(i18n_t("cli.autoBound"));
  return Status::success();
}

bool unbind_md_default_handler() {
  give_back_default(config_load().md_backup);
  notify_desktop();
  // The desktop still picks the program when no other application takes Markdown.
  const bool released = !is_md_default_handler();
  say(i18n_t(released ? "serverMsg.defaultRemoved" : "serverMsg.stillDefault"));
  return released;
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
