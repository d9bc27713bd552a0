#include "config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "file_replace.h"
#include "hwid.h"
#include "json_strict.h"
#include "platform/user_dirs.h"
#include "text_util.h"

namespace quorel {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

fs::path config_dir() { return platform::config_dir(); }
fs::path local_data_dir() { return platform::local_data_dir(); }
fs::path config_path() { return config_dir() / "config.json"; }

fs::path config_sibling_path(const std::string& name) {
  fs::path cfg = config_path();
  return cfg.has_parent_path() ? cfg.parent_path() / name : fs::path(name);
}

namespace {

struct UserLockState {
  std::recursive_mutex mutex;
  int depth = 0;  // of the thread that holds the mutex
  int fd = -1;
};

UserLockState& user_lock_state() {
  // Never destroyed: exit paths may still write during static destruction.
  static auto* state = new UserLockState;
  return *state;
}

}  // namespace

UserDataLock::UserDataLock() {
  UserLockState& s = user_lock_state();
  s.mutex.lock();
  if (s.depth++ > 0) return;
  // The configuration folder; before it exists (the first start), the nearest
  // folder above it that does.
  std::error_code ec;
  fs::path dir = fs::absolute(config_dir(), ec);
  for (;;) {
    s.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.fd >= 0 || errno != ENOENT || dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  if (s.fd < 0) return;  // no folder to lock: this process's threads stay serialised
  while (::flock(s.fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

UserDataLock::~UserDataLock() {
  UserLockState& s = user_lock_state();
  if (--s.depth == 0 && s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  s.mutex.unlock();
}

UserDataLock lock_config_change() { return UserDataLock(); }

Status config_update(const std::function<void(AppConfig&)>& change) {
  UserDataLock lock;
  AppConfig cfg = config_load();
  change(cfg);
  return config_save(cfg);
}

fs::path custom_css_path() { return config_sibling_path("custom.css"); }

// ---- reading -------------------------------------------------------------

namespace {

struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class Int>
Int read_int(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) throw BadValue("out of range");
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (i < 0) throw BadValue("out of range");
      if (static_cast<uint64_t>(i) > std::numeric_limits<Int>::max()) throw BadValue("out of range");
    } else {
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
        throw BadValue("out of range");
    }
    return static_cast<Int>(i);
  }
  throw BadValue("not an integer");
}

std::string read_text(const json& v) {
  if (!v.is_string()) throw BadValue("not a text");
  return v.get<std::string>();
}

bool read_bool(const json& v) {
  if (!v.is_boolean()) throw BadValue("not a boolean");
  return v.get<bool>();
}

double read_number(const json& v) {
  if (!v.is_number()) throw BadValue("not a number");
  return v.get<double>();
}

const json& require_object(const json& v) {
  if (!v.is_object()) throw BadValue("not an object");
  return v;
}

// Field readers: absent keys keep the default; present keys must have the right type.
template <class T, class F>
void field(const json& obj, const char* key, T& out, F read) {
  auto it = obj.find(key);
  if (it != obj.end()) out = read(*it);
}

template <class T, class F>
void opt_field(const json& obj, const char* key, std::optional<T>& out, F read) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null())
    out.reset();
  else
    out = read(*it);
}

UiSettings read_ui(const json& v) {
  const json& o = require_object(v);
  UiSettings ui;
  opt_field(o, "zoom_fs", ui.zoom_fs, read_number);
  opt_field(o, "zoom_mw", ui.zoom_mw, read_number);
  opt_field(o, "toc_width", ui.toc_width, read_int<uint32_t>);
  opt_field(o, "toc_tab", ui.toc_tab, read_text);
  opt_field(o, "toc_visible", ui.toc_visible, read_bool);
  opt_field(o, "toc_gap", ui.toc_gap, read_int<int32_t>);
  opt_field(o, "toc_fs", ui.toc_fs, read_number);
  opt_field(o, "color_scheme", ui.color_scheme, read_text);
  opt_field(o, "live_edit_toolbar", ui.live_edit_toolbar, read_bool);
  opt_field(o, "shortcut_live_edit", ui.shortcut_live_edit, read_text);
  opt_field(o, "shortcut_dual_edit", ui.shortcut_dual_edit, read_text);
  opt_field(o, "shortcut_external_edit", ui.shortcut_external_edit, read_text);
  opt_field(o, "history_enabled", ui.history_enabled, read_bool);
  opt_field(o, "favorites_enabled", ui.favorites_enabled, read_bool);
  opt_field(o, "files_enabled", ui.files_enabled, read_bool);
  opt_field(o, "wordcount_enabled", ui.wordcount_enabled, read_bool);
  opt_field(o, "code_lineno", ui.code_lineno, read_bool);
  opt_field(o, "code_wrap", ui.code_wrap, read_bool);
  opt_field(o, "edit_swapped", ui.edit_swapped, read_bool);
  opt_field(o, "corner_style", ui.corner_style, read_text);
  return ui;
}

EditorModeConfig read_editor_mode(const json& v) {
  const json& o = require_object(v);
  EditorModeConfig em;
  field(o, "snippets", em.snippets, [](const json& s) {
    std::unordered_map<std::string, std::string> m;
    for (auto& [k, val] : require_object(s).items()) m[k] = read_text(val);
    return m;
  });
  opt_field(o, "split_width", em.split_width, read_int<uint32_t>);
  return em;
}

AppConfig read_config(const json& v) {
  const json& o = require_object(v);
  AppConfig c;
  field(o, "md_backup", c.md_backup, read_text);
  field(o, "usage_count", c.usage_count, read_int<uint32_t>);
  field(o, "device_id", c.device_id, read_text);
  field(o, "editor", c.editor, read_text);
  field(o, "editor_mode", c.editor_mode, read_editor_mode);
  field(o, "window_width", c.window_width, read_int<uint32_t>);
  field(o, "window_height", c.window_height, read_int<uint32_t>);
  field(o, "window_x", c.window_x, read_int<int32_t>);
  field(o, "window_y", c.window_y, read_int<int32_t>);
  field(o, "window_maximized", c.window_maximized, read_bool);
  opt_field(o, "window_mon_x", c.window_mon_x, read_int<int32_t>);
  opt_field(o, "window_mon_y", c.window_mon_y, read_int<int32_t>);
  field(o, "md_font", c.md_font, read_text);
  field(o, "md_code_font", c.md_code_font, read_text);
  field(o, "hard_soft_breaks", c.hard_soft_breaks, read_bool);
  field(o, "cfg_version", c.cfg_version, read_int<uint32_t>);
  field(o, "hw_device_id", c.hw_device_id, read_text);
  opt_field(o, "language", c.language, read_text);
  field(o, "theme", c.theme, read_text);
  field(o, "last_update_check_ts", c.last_update_check_ts, read_int<uint64_t>);
  field(o, "update_available_version", c.update_available_version, read_text);
  field(o, "update_url", c.update_url, read_text);
  field(o, "update_changelog", c.update_changelog, read_text);
  field(o, "update_setup_url", c.update_setup_url, read_text);
  field(o, "update_setup_sha256", c.update_setup_sha256, read_text);
  field(o, "ui", c.ui, read_ui);
  field(o, "feedback_pending_threads", c.feedback_pending_threads, [](const json& a) {
    if (!a.is_array()) throw BadValue("not an array");
    return std::vector<json>(a.begin(), a.end());
  });
  field(o, "feedback_seen_reply_ids", c.feedback_seen_reply_ids, [](const json& a) {
    if (!a.is_array()) throw BadValue("not an array");
    std::vector<std::string> ids;
    for (const auto& e : a) ids.push_back(read_text(e));
    return ids;
  });
  field(o, "feedback_reply_show_counts", c.feedback_reply_show_counts, [](const json& m) {
    std::unordered_map<std::string, uint32_t> counts;
    for (auto& [k, val] : require_object(m).items()) counts[k] = read_int<uint32_t>(val);
    return counts;
  });
  return c;
}

// ---- writing -------------------------------------------------------------

template <class T>
ojson opt_value(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

}  // namespace

std::optional<AppConfig> config_from_text(const std::string& text) {
  try {
    return read_config(parse_json_strict(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ojson ui_settings_to_json(const UiSettings& ui) {
  ojson o = ojson::object();
  o["zoom_fs"] = opt_value(ui.zoom_fs);
  o["zoom_mw"] = opt_value(ui.zoom_mw);
  o["toc_width"] = opt_value(ui.toc_width);
  o["toc_tab"] = opt_value(ui.toc_tab);
  o["toc_visible"] = opt_value(ui.toc_visible);
  o["toc_gap"] = opt_value(ui.toc_gap);
  o["toc_fs"] = opt_value(ui.toc_fs);
  o["color_scheme"] = opt_value(ui.color_scheme);
  o["live_edit_toolbar"] = opt_value(ui.live_edit_toolbar);
  o["shortcut_live_edit"] = opt_value(ui.shortcut_live_edit);
  o["shortcut_dual_edit"] = opt_value(ui.shortcut_dual_edit);
  o["shortcut_external_edit"] = opt_value(ui.shortcut_external_edit);
  o["history_enabled"] = opt_value(ui.history_enabled);
  o["favorites_enabled"] = opt_value(ui.favorites_enabled);
  if (ui.files_enabled) o["files_enabled"] = *ui.files_enabled;
  if (ui.wordcount_enabled) o["wordcount_enabled"] = *ui.wordcount_enabled;
  o["code_lineno"] = opt_value(ui.code_lineno);
  o["code_wrap"] = opt_value(ui.code_wrap);
  o["edit_swapped"] = opt_value(ui.edit_swapped);
  o["corner_style"] = opt_value(ui.corner_style);
  return o;
}

std::string config_to_text(const AppConfig& c) {
  ojson o = ojson::object();
  o["md_backup"] = c.md_backup;
  o["usage_count"] = c.usage_count;
  o["device_id"] = c.device_id;
  o["editor"] = c.editor;
  ojson em = ojson::object();
  em["snippets"] = ojson::object();
  for (const auto& [k, v] : c.editor_mode.snippets) em["snippets"][k] = v;
  em["split_width"] = opt_value(c.editor_mode.split_width);
  o["editor_mode"] = std::move(em);
  o["window_width"] = c.window_width;
  o["window_height"] = c.window_height;
  o["window_x"] = c.window_x;
  o["window_y"] = c.window_y;
  o["window_maximized"] = c.window_maximized;
  if (c.window_mon_x) o["window_mon_x"] = *c.window_mon_x;
  if (c.window_mon_y) o["window_mon_y"] = *c.window_mon_y;
  o["md_font"] = c.md_font;
  if (!c.md_code_font.empty()) o["md_code_font"] = c.md_code_font;
  o["hard_soft_breaks"] = c.hard_soft_breaks;
  o["cfg_version"] = c.cfg_version;
  o["hw_device_id"] = c.hw_device_id;
  o["language"] = opt_value(c.language);
  o["theme"] = c.theme;
  o["last_update_check_ts"] = c.last_update_check_ts;
  o["update_available_version"] = c.update_available_version;
  o["update_url"] = c.update_url;
  o["update_changelog"] = c.update_changelog;
  o["update_setup_url"] = c.update_setup_url;
  o["update_setup_sha256"] = c.update_setup_sha256;
  o["ui"] = ui_settings_to_json(c.ui);
  o["feedback_pending_threads"] = ojson::array();
  for (const auto& t : c.feedback_pending_threads) o["feedback_pending_threads"].push_back(ojson::parse(t.dump()));
  o["feedback_seen_reply_ids"] = c.feedback_seen_reply_ids;
  o["feedback_reply_show_counts"] = ojson::object();
  for (const auto& [k, v] : c.feedback_reply_show_counts) o["feedback_reply_show_counts"][k] = v;
  return o.dump(2, ' ', false, ojson::error_handler_t::replace);
}

AppConfig app_config_clone(const AppConfig& cfg) { return cfg; }

// ---- files ---------------------------------------------------------------

Status write_user_data_file(const fs::path& target, const std::string& bytes) {
  UserDataLock lock;
  ReplaceOptions options;
  options.temp_extension = "json.tmp";
  options.new_mode = 0600;
  // Written often and under the lock every instance waits for.
  options.durable = false;
  return replace_file(target, bytes, options);
}

void remove_stray_user_data_files() {
  {
    UserDataLock lock;
    fs::path dir = config_dir();
    remove_stray_file(dir, "config.json.tmp");
    remove_stray_file(dir, "library.json.tmp");
    remove_stray_temp_files(dir);
  }
  // The caches and the live-session files, one level down; not the web view profiles.
  const fs::path local = local_data_dir();
  remove_stray_temp_files(local);
  std::error_code ec;
  for (fs::directory_iterator it(local, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code tec;
    if (it->path().filename() == "WebView2" || !fs::is_directory(fs::symlink_status(it->path(), tec))) continue;
    remove_stray_temp_files(it->path());
  }
}

Status config_save(const AppConfig& cfg) {
  fs::path path = config_path();
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  AppConfig copy = app_config_clone(cfg);
  return write_user_data_file(path, config_to_text(copy));
}

namespace {

AppConfig read_config_file() {
  AppConfig cfg;
  std::ifstream in(config_path(), std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    if (auto parsed = config_from_text(ss.str())) cfg = std::move(*parsed);
  }
  return cfg;
}

}  // namespace

AppConfig config_load() {
  AppConfig cfg = read_config_file();
  if (!cfg.device_id.empty() && !cfg.hw_device_id.empty()) return cfg;
  // The identifiers are created once, by whichever instance gets here first.
  UserDataLock lock;
  cfg = read_config_file();
  bool changed = false;
  if (cfg.device_id.empty()) {
    cfg.device_id = new_device_id();
    changed = true;
  }
  if (cfg.hw_device_id.empty()) {
    cfg.hw_device_id = hardware_id();
    changed = true;
  }
  if (changed) (void)config_save(cfg);
  return cfg;
}

}  // namespace quorel
