#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_icon.h"
#include "config.h"
#include "debug_log.h"
#include "explorer.h"
#include "file_replace.h"
#include "i18n.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "text_util.h"
#include "viewer.h"
#include "webview_runtime.h"
#include "welcome.h"

namespace quorel {
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kMaintenanceSwitches = {"--install", "-i",         "--uninstall", "-u",
                                                       "--help",    "-h",         "--feedback",  "--unbind"};
const char* const kPackagedLocalItems[] = {"highlight", "katex", "editor", "cache", "mermaid.min.js"};

bool is_file_or_folder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && (fs::is_regular_file(st) || fs::is_directory(st));
}

// Copies what a packaged installation left in its private folders, filling gaps only.
void migrate_packaged_app_data() {
  auto local = platform::env_nonempty("LOCALAPPDATA");
  if (!local) return;
  fs::path local_root = *local;
  fs::path roaming_root = platform::env_nonempty("APPDATA").value_or(*local);

  struct Candidate {
    fs::path local, roaming;
    std::optional<fs::file_time_type> mtime;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(local_root / "Packages", ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (!it->is_directory(tec)) continue;
    Candidate c{it->path() / "LocalCache" / "Local" / "quorel", it->path() / "LocalCache" / "Roaming" / "quorel", {}};
    bool has_item = std::any_of(std::begin(kPackagedLocalItems), std::end(kPackagedLocalItems),
                                [&](const char* name) { return fs::exists(c.local / name, tec); });
    if (!has_item && !fs::exists(c.roaming / "config.json", tec)) continue;
    c.mtime = config_mtime_in(c.roaming);
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return;
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime && b.mtime) return *a.mtime > *b.mtime;
    return a.mtime.has_value() && !b.mtime.has_value();
  });

  fs::path roaming_target = roaming_root / "quorel";
  fs::path local_target = local_root / "quorel";
  auto copy_logged = [](const fs::path& src, const fs::path& dst) {
    auto r = copy_missing_recursive(src, dst);
    if (r.ok() && *r) debug_log_write("[migrate] " + src.string() + " -> " + dst.string());
  };
  for (const auto& c : candidates) {
    std::error_code lec;
    if (fs::is_directory(c.roaming, lec)) {
      for (fs::directory_iterator e(c.roaming, lec); !lec && e != fs::directory_iterator(); e.increment(lec)) {
        fs::path dst = roaming_target / e->path().filename();
        std::error_code xec;
        if (fs::exists(fs::symlink_status(dst, xec))) continue;
        copy_logged(e->path(), dst);
      }
    }
    for (const char* item : kPackagedLocalItems) {
      std::error_code xec;
      fs::path dst = local_target / item;
      if (fs::exists(fs::symlink_status(dst, xec))) continue;
      if (is_file_or_folder(c.local / item)) copy_logged(c.local / item, dst);
    }
  }
}

int report_exit(const Result<int>& r) {
  if (r.ok()) return *r;
  write_stderr_line("Error: " + r.error());
  return 1;
}

int report_status(const Status& s) {
  if (s.ok()) return 0;
  write_stderr_line("Error: " + s.error());
  return 1;
}

// The language of the console texts: the settings' choice, else the system's. The
// settings file is only read here; maintenance switches never write it.
void set_console_language() {
  std::optional<std::string> configured;
  if (auto text = read_file_bytes(config_path()))
    if (auto cfg = config_from_text(*text)) configured = cfg->language;
  i18n_set_language(i18n_choose_language(configured));
}

}  // namespace

void print_cli_help() {
  std::string s = "quorel\n\n";
  for (const char* key : {"cli.usage", "cli.usagePreview", "cli.usageInstall", "cli.usageUninstall",
                          "cli.usageSettings", "cli.usageUnbind", "cli.usageHelp"})
    s += i18n_t(key) + "\n";
  s += "\n";
  for (const char* key : {"cli.envVars", "cli.envPort", "cli.envMdHtml", "cli.envMdHtmlOutput"})
    s += i18n_t(key) + "\n";
  s += "\n";
  s += i18n_t("cli.examples") + "\n";
  s += "    quorel demo.md\n";
  s += "    PORT=8080 quorel demo.md\n";
  s += "\n";
  write_stdout(s);
}

int run_main(int argc, char** argv) {
  std::optional<std::string> first;
  if (argc > 1) first = argv[1];

  set_console_language();
  bool maintenance = first && std::find(kMaintenanceSwitches.begin(), kMaintenanceSwitches.end(), *first) !=
                                  kMaintenanceSwitches.end();
  if (!maintenance) {
    set_rewrite_journal_folder(local_data_dir() / "rewrites");
    finish_interrupted_rewrites();
    remove_stray_user_data_files();
    migrate_packaged_app_data();
    refresh_custom_shell_icon();
  }

  if (!first) {
    if (!ensure_webview2_runtime()) return 0;
    return report_exit(run_welcome(false));
  }
  const std::string& arg = *first;
  if (arg.empty() || arg[0] != '-') {
    std::error_code ec;
    if (!fs::exists(fs::path(arg), ec)) {
      write_stderr_line(i18n_t_args("cli.fileNotExist", {{"path", arg}}));
      return 1;
    }
    if (!ensure_webview2_runtime()) return 0;
    return report_exit(run_viewer(fs::path(arg)));
  }
  if (arg == "--install" || arg == "-i") return report_status(install_context_menu());
  if (arg == "--uninstall" || arg == "-u") {
    uninstall_context_menu();
    return 0;
  }
  if (arg == "--help" || arg == "-h") {
    print_cli_help();
    return 0;
  }
  if (arg == "--settings") {
    if (!ensure_webview2_runtime()) return 0;
    return report_exit(run_welcome(true));
  }
  if (arg == "--feedback") {
    write_stderr_line(i18n_t("cli.feedbackOffline"));
    return 0;
  }
  if (arg == "--unbind") {
    unbind_md_default_handler();
    return 0;
  }
  print_cli_help();
  return 1;
}

}  // namespace quorel
