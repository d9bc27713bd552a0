// config.json: the settings record, its folders, load and save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace quorel {

struct UiSettings {
  std::optional<double> zoom_fs;
  std::optional<double> zoom_mw;
  std::optional<uint32_t> toc_width;
  std::optional<std::string> toc_tab;
  std::optional<bool> toc_visible;
  std::optional<int32_t> toc_gap;
  std::optional<double> toc_fs;
  std::optional<std::string> color_scheme;
  std::optional<bool> live_edit_toolbar;
  std::optional<std::string> shortcut_live_edit;
  std::optional<std::string> shortcut_dual_edit;
  std::optional<std::string> shortcut_external_edit;
  std::optional<bool> history_enabled;
  std::optional<bool> favorites_enabled;
  std::optional<bool> files_enabled;
  std::optional<bool> wordcount_enabled;
  std::optional<bool> code_lineno;
  std::optional<bool> code_wrap;
  std::optional<bool> edit_swapped;
  std::optional<std::string> corner_style;

  bool operator==(const UiSettings&) const = default;
};

struct EditorModeConfig {
  std::unordered_map<std::string, std::string> snippets;
  std::optional<uint32_t> split_width;

  bool operator==(const EditorModeConfig&) const = default;
};

struct AppConfig {
  std::string md_backup;
  uint32_t usage_count = 0;
  std::string device_id;
  std::string editor;
  EditorModeConfig editor_mode;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  int32_t window_x = 0;
  int32_t window_y = 0;
  bool window_maximized = false;
  std::optional<int32_t> window_mon_x;
  std::optional<int32_t> window_mon_y;
  std::string md_font;
  std::string md_code_font;
  bool hard_soft_breaks = false;
  uint32_t cfg_version = 0;
  std::string hw_device_id;
  std::optional<std::string> language;
  std::string theme;
  uint64_t last_update_check_ts = 0;
  std::string update_available_version;
  std::string update_url;
  std::string update_changelog;
  std::string update_setup_url;
  std::string update_setup_sha256;
  UiSettings ui;
  std::vector<nlohmann::json> feedback_pending_threads;
  std::vector<std::string> feedback_seen_reply_ids;
  std::unordered_map<std::string, uint32_t> feedback_reply_show_counts;

  bool operator==(const AppConfig&) const = default;
};

// Folders and paths (computed afresh on each call).
std::filesystem::path config_dir();
std::filesystem::path local_data_dir();
std::filesystem::path config_path();
// custom.css beside config.json.
std::filesystem::path custom_css_path();
// A file beside config.json (library.json, icon files).
std::filesystem::path config_sibling_path(const std::string& name);

// Never fails: defaults on any error; creates missing identifiers and saves them.
AppConfig config_load();
Status config_save(const AppConfig& cfg);
// Held across one change of the per-user files config.json and library.json
// (read the file, apply the change, write it): serialises the changes of this
// process's threads and, through an advisory lock on the configuration
// folder, those of every running instance, so that none undoes another's. A
// thread that holds it may take it again; config_save and the library's
// writes take it themselves.
class UserDataLock {
 public:
  UserDataLock();
  ~UserDataLock();
  UserDataLock(const UserDataLock&) = delete;
  UserDataLock& operator=(const UserDataLock&) = delete;
};

// The lock for one load-change-save of the settings.
UserDataLock lock_config_change();
// Loads the settings, applies `change` and saves, all under the lock.
Status config_update(const std::function<void(AppConfig&)>& change);
// Removes the temporary files that interrupted writes of the per-user files
// (settings, library, icons, caches, live-session files) left.
void remove_stray_user_data_files();
AppConfig app_config_clone(const AppConfig& cfg);

// Serialised forms (pretty file text; parse gives none for a bad file).
std::string config_to_text(const AppConfig& cfg);
std::optional<AppConfig> config_from_text(const std::string& text);

nlohmann::ordered_json ui_settings_to_json(const UiSettings& ui);

// Writes bytes to `target` (config.json or library.json) through the sibling
// with extension "json.tmp" and a rename, under the lock.
Status write_user_data_file(const std::filesystem::path& target, const std::string& bytes);

}  // namespace quorel
