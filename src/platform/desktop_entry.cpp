#include "platform/desktop_entry.h"


#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "file_replace.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "text_util.h"

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr auto kToolTimeout = std::chrono::seconds(20);  // the cache tools

// The folders of a colon-separated XDG list, or the fallback when unset.
std::vector<fs::path> xdg_list(const char* var, const char* fallback) {
  std::string text = env_nonempty(var).value_or(fallback);
  std::vector<fs::path> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    fs::path p = text.substr(start, end - start);
    if (p.is_absolute()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

// Lines of a text, without their line ends.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_group_header(std::string_view line) { return !line.empty() && line.front() == '['; }

// The key of a "key=value" line, blanks around it dropped.
std::string_view line_key(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return trim_blanks(line.substr(0, eq));
}

// The desktop-specific list names of XDG_CURRENT_DESKTOP ("gnome-mimeapps.list").
std::vector<std::string> desktop_specific_lists() {
  std::vector<std::string> out;
  std::string desktops = env_nonempty("XDG_CURRENT_DESKTOP").value_or("");
  size_t start = 0;
  while (start < desktops.size()) {
    size_t end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    std::string name = to_lower_ascii(desktops.substr(start, end - start));
    if (!name.empty() && name.find('/') == std::string::npos) out.push_back(name + "-mimeapps.list");
    start = end + 1;
  }
  return out;
}

std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs;
  if (fs::path own = xdg_data_home(); !own.empty()) dirs.push_back(own);
  for (const auto& d : xdg_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.push_back(d);
  return dirs;
}

// The first installed application the mimeapps.list files name for `mime`,
// in the order the desktop reads them.
std::string mimeapps_lookup(std::string_view mime) {
  std::vector<fs::path> dirs;
  if (fs::path own = xdg_config_home(); !own.empty()) dirs.push_back(own);
  for (const auto& d : xdg_list("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.push_back(d);
  for (const auto& d : data_dirs()) dirs.push_back(d / "applications");
  std::vector<std::string> names = desktop_specific_lists();
  names.push_back("mimeapps.list");
  for (const auto& dir : dirs) {
    for (const auto& name : names) {
      auto text = read_file_bytes(dir / name);
      if (!text) continue;
      // Only a list's first application counts, as xdg-mime reads it.
      auto ids = mimeapps_defaults(*text, mime);
      if (!ids.empty() && desktop_id_installed(ids.front())) return ids.front();
    }
  }
  return {};
}

// The first "<mime>=" line of the defaults.list and mimeinfo.cache files:
// the first application it names, installed or not.
std::string cache_lookup(std::string_view mime) {
  const std::string needle = std::string(mime) + "=";
  std::vector<std::string> prefixes;
  if (auto p = env_nonempty("XDG_MENU_PREFIX")) prefixes.push_back(*p);
  prefixes.emplace_back();
  for (const auto& dir : data_dirs()) {
    for (const auto& prefix : prefixes) {
      for (const char* file : {"defaults.list", "mimeinfo.cache"}) {
        auto text = read_file_bytes(dir / "applications" / (prefix + file));
        if (!text) continue;
        for (std::string_view line : split_lines(*text)) {
          size_t at = line.find(needle);
          if (at == std::string_view::npos) continue;
          std::string_view value = line.substr(at + needle.size());
          return std::string(value.substr(0, value.find(';')));
        }
      }
    }
  }
  return {};
}

// Last resort: the entry listing the type with the highest InitialPreference.
std::string entry_scan(std::string_view mime) {
  const std::string needle = std::string(mime) + ";";
  std::string best;
  long best_pref = -1;
  for (const auto& dir : data_dirs()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir / "applications", fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      auto text = read_file_bytes(it->path());
      if (!text || text->find(needle) == std::string::npos) continue;
      long pref = 0;
      if (size_t at = text->find("InitialPreference="); at != std::string::npos)
        pref = std::strtol(text->c_str() + at + std::strlen("InitialPreference="), nullptr, 10);
      if (pref > best_pref) {
        best_pref = pref;
        best = it->path().filename().string();
      }
    }
  }
  return best;
}

bool is_reserved_in_exec(char c) {
  return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

}  // namespace

fs::path desktop_applications_dir() {
  fs::path base = xdg_data_home();
  return base.empty() ? fs::path() : base / "applications";
}

fs::path desktop_entry_path() {
  fs::path dir = desktop_applications_dir();
  return dir.empty() ? fs::path() : dir / DESKTOP_ENTRY_ID;
}

fs::path desktop_icon_path(unsigned size) {
  fs::path base = xdg_data_home();
  if (base.empty()) return {};
  const std::string dim = std::to_string(size) + "x" + std::to_string(size);
  return base / "icons" / "hicolor" / dim / "apps" / (std::string(DESKTOP_ICON_NAME) + ".png");
}

fs::path user_mimeapps_path() {
  fs::path base = xdg_config_home();
  return base.empty() ? fs::path() : base / "mimeapps.list";
}

std::string desktop_exec_word(std::string_view program) {
  bool quote = false;
  for (char c : program)
    if (is_reserved_in_exec(c)) quote = true;
  std::string word;
  if (quote) word += '"';
  for (char c : program) {
    // Inside quotes these four take a backslash (the Exec rules) ...
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  if (quote) word += '"';
  // ... and the string value rules then double every backslash.
  std::string value;
  for (char c : word) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\t') value += "\\t";
    else if (c == '\r') value += "\\r";
    else value += c;
  }
  return value;
}

std::string desktop_entry_text(std::string_view program) {
  std::string mimes;
  for (const auto& m : MARKDOWN_MIME_TYPES) mimes += m + ";";
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=quorel\n";
  s += "GenericName=Markdown Viewer\n";
  s += "GenericName[zh_CN]=Markdown 阅读器\n";
  s += "Exec=" + desktop_exec_word(program) + " %f\n";
  s += std::string("Icon=") + DESKTOP_ICON_NAME + "\n";
  s += "Terminal=false\n";
  s += "MimeType=" + mimes + "\n";
  s += "Categories=Utility;TextTools;\n";
  return s;
}

Status write_desktop_file(const fs::path& path, std::string_view bytes) {
  if (path.empty()) return make_error("HOME is not set");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return make_error(ec.message());
  ReplaceOptions opts;
  opts.new_mode = 0644;
  return replace_file(path, bytes, opts);
}

bool remove_desktop_entry_and_icons() {
  bool removed = false;
  std::error_code ec;
  if (fs::path entry = desktop_entry_path(); !entry.empty()) removed = fs::remove(entry, ec) || removed;
  for (unsigned size : DESKTOP_ICON_SIZES)
    if (fs::path icon = desktop_icon_path(size); !icon.empty()) removed = fs::remove(icon, ec) || removed;
  return removed;
}

std::vector<std::string> mimeapps_defaults(std::string_view text, std::string_view mime) {
  std::vector<std::string> ids;
  bool in_defaults = false;
  for (std::string_view line : split_lines(text)) {
    if (is_group_header(line)) {
      in_defaults = trim_blanks(line) == kDefaultsGroup;
      continue;
    }
    if (!in_defaults || line_key(line) != mime) continue;
    std::string_view value = trim_blanks(line.substr(line.find('=') + 1));
    while (!value.empty()) {
      size_t semi = value.find(';');
      std::string_view id = trim_blanks(value.substr(0, semi));
      if (!id.empty()) ids.emplace_back(id);
      if (semi == std::string_view::npos) break;
      value.remove_prefix(semi + 1);
    }
    break;  // the first line for the type counts
  }
  return ids;
}

std::string mimeapps_with_default(std::string_view text, std::string_view mime, std::string_view id) {
  const std::string entry = std::string(mime) + "=" + std::string(id) + ";";
  std::string out;
  bool in_defaults = false, seen_group = false, done = id.empty();
  auto emit = [&](std::string_view line) {
    out.append(line);
    out += '\n';
  };
  for (std::string_view line : split_lines(text)) {
    if (is_group_header(line)) {
      if (in_defaults && !done) {
        // Before the next group, after the last non-blank line of this one.
        size_t keep = out.size();
        while (keep >= 2 && out[keep - 1] == '\n' && out[keep - 2] == '\n') --keep;
        std::string blanks = out.substr(keep);
        out.resize(keep);
        emit(entry);
        out += blanks;
        done = true;
      }
      in_defaults = trim_blanks(line) == kDefaultsGroup;
      seen_group = seen_group || in_defaults;
      emit(line);
      continue;
    }
    if (in_defaults && line_key(line) == mime) {
      if (!done) emit(entry);
      done = true;
      continue;  // a repeated key goes too
    }
    emit(line);
  }
  if (!done) {
    if (in_defaults) {
      while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    } else if (!seen_group) {
      if (!out.empty() && out.substr(out.size() >= 2 ? out.size() - 2 : 0) != "\n\n") out += '\n';
      emit(kDefaultsGroup);
    }
    emit(entry);
  }
  return out;
}

std::string user_mime_default(std::string_view mime) {
  auto text = read_file_bytes(user_mimeapps_path());
  if (!text) return {};
  auto ids = mimeapps_defaults(*text, mime);
  return ids.empty() ? std::string() : ids.front();
}

Status set_user_mime_default(const std::vector<std::string>& mimes, std::string_view id) {
  const fs::path list = user_mimeapps_path();
  if (list.empty()) return make_error("HOME is not set");
  std::string text = read_file_bytes(list).value_or("");
  std::string next = text;
  for (const auto& m : mimes) next = mimeapps_with_default(next, m, id);
  if (next != text)
    if (Status st = write_desktop_file(list, next); !st) return st;
  // A desktop's own list would win over ours; its entry for the types goes.
  for (const auto& name : desktop_specific_lists()) {
    const fs::path own = list.parent_path() / name;
    auto own_text = read_file_bytes(own);
    if (!own_text) continue;
    std::string cleaned = *own_text;
    for (const auto& m : mimes) cleaned = mimeapps_with_default(cleaned, m, "");
    if (cleaned != *own_text)
      if (Status st = write_desktop_file(own, cleaned); !st) return st;
  }
  return Status::success();
}

std::string mime_default_app(std::string_view mime) {
  if (std::string id = mimeapps_lookup(mime); !id.empty()) return id;
  if (std::string id = cache_lookup(mime); !id.empty()) return id;
  return entry_scan(mime);
}

bool desktop_id_installed(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return false;
  std::string nested(id);
  if (size_t dash = nested.find('-'); dash != std::string::npos) nested[dash] = '/';
  for (const auto& dir : data_dirs()) {
    std::error_code ec;
    for (const fs::path& p : {dir / "applications" / std::string(id), dir / "applications" / nested})
      if (fs::is_regular_file(p, ec)) return true;
  }
  return false;
}

void refresh_desktop_caches() {
  SpawnOptions quiet;
  quiet.quiet = true;
  if (fs::path apps = desktop_applications_dir(); !apps.empty() && fs::is_directory(apps) &&
                                                   find_on_path("update-desktop-database"))
    (void)run_and_wait({"update-desktop-database", apps.string()}, kToolTimeout, quiet);
  fs::path theme = xdg_data_home() / "icons" / "hicolor";
  std::error_code ec;
  if (!xdg_data_home().empty() && fs::is_directory(theme, ec)) {
    // Icon lookups cache by the theme folder's time; a new time makes them look again.
    fs::last_write_time(theme, fs::file_time_type::clock::now(), ec);
    if (find_on_path("gtk-update-icon-cache") && fs::exists(theme / "index.theme", ec))
      (void)run_and_wait({"gtk-update-icon-cache", "-q", "-t", theme.string()}, kToolTimeout, quiet);
  }
}

}  // namespace quorel::platform
