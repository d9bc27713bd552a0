#include "library.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "config.h"

namespace quorel {
namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

fs::path library_path() { return config_sibling_path("library.json"); }

// ---- text helpers ----------------------------------------------------------

std::string path_lower(std::string_view path) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool path_differs_ci(std::string_view a, std::string_view b) {
  if (a == b) return false;
  return path_lower(a) != path_lower(b);
}

std::string path_to_text(const fs::path& path) {
  const std::string& raw = path.native();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---- file format -----------------------------------------------------------

namespace {

bool read_i64(const json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

bool read_u32(const json& v, uint32_t& out) {
  int64_t i = 0;
  if (!read_i64(v, i) || i < 0 || i > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(i);
  return true;
}

bool read_f64(const json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// A required key of an entry object.
const json* field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool read_history(const json& v, HistoryEntry& e) {
  if (!v.is_object()) return false;
  const json* path = field(v, "path");
  const json* last = field(v, "last_open");
  return path && last && read_text(*path, e.path) && read_i64(*last, e.last_open);
}

bool read_favorite(const json& v, FavoriteEntry& e) {
  if (!v.is_object()) return false;
  const json* path = field(v, "path");
  const json* added = field(v, "added_at");
  return path && added && read_text(*path, e.path) && read_i64(*added, e.added_at);
}

bool read_position(const json& v, Position& p) {
  if (!v.is_object()) return false;
  const json* y = field(v, "y");
  const json* ratio = field(v, "ratio");
  const json* updated = field(v, "updated_at");
  return y && ratio && updated && read_f64(*y, p.y) && read_f64(*ratio, p.ratio) &&
         read_i64(*updated, p.updated_at);
}

// JSON has no NaN or infinity: such a number would be written as null and
// make the whole file unreadable.
double finite_or_zero(double d) { return std::isfinite(d) ? d : 0.0; }

}  // namespace

std::optional<LibraryData> library_from_text(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  LibraryData data;
  if (const json* v = field(root, "version"); v && !read_u32(*v, data.version)) return std::nullopt;
  if (const json* v = field(root, "history")) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& item : *v) {
      HistoryEntry e;
      if (!read_history(item, e)) return std::nullopt;
      data.history.push_back(std::move(e));
    }
  }
  if (const json* v = field(root, "favorites")) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& item : *v) {
      FavoriteEntry e;
      if (!read_favorite(item, e)) return std::nullopt;
      data.favorites.push_back(std::move(e));
    }
  }
  if (const json* v = field(root, "positions")) {
    if (!v->is_object()) return std::nullopt;
    for (const auto& [key, item] : v->items()) {
      Position p;
      if (!read_position(item, p)) return std::nullopt;
      data.positions[key] = p;
    }
  }
  return data;
}

std::string library_to_text(const LibraryData& data) {
  ojson root = ojson::object();
  root["version"] = data.version;
  ojson history = ojson::array();
  for (const auto& e : data.history) {
    ojson o = ojson::object();
    o["path"] = e.path;
    o["last_open"] = e.last_open;
    history.push_back(std::move(o));
  }
  root["history"] = std::move(history);
  ojson favorites = ojson::array();
  for (const auto& e : data.favorites) {
    ojson o = ojson::object();
    o["path"] = e.path;
    o["added_at"] = e.added_at;
    favorites.push_back(std::move(o));
  }
  root["favorites"] = std::move(favorites);
  ojson positions = ojson::object();
  for (const auto& [key, p] : data.positions) {
    ojson o = ojson::object();
    o["y"] = finite_or_zero(p.y);
    o["ratio"] = finite_or_zero(p.ratio);
    o["updated_at"] = p.updated_at;
    positions[key] = std::move(o);
  }
  root["positions"] = std::move(positions);
  return root.dump(2, ' ', false, ojson::error_handler_t::replace);
}

LibraryData library_load() {
  std::ifstream in(library_path(), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  auto parsed = library_from_text(ss.str());
  return parsed ? std::move(*parsed) : LibraryData{};
}

// ---- the store ---------------------------------------------------------------

LibraryStore library_store_init() {
  LibraryStore store;
  store.data = library_load();
  store.last_save = std::chrono::steady_clock::now();
  store.positions_dirty = false;
  return store;
}

void library_save(LibraryStore& store) {
  fs::path path = library_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return;
  }
  Status st = write_user_data_file(path, library_to_text(store.data));
  if (!st.ok()) return;
  store.positions_dirty = false;
  store.last_save = std::chrono::steady_clock::now();
}

void library_reload_merge(LibraryStore& store) {
  LibraryData file = library_load();
  for (const auto& [key, mem] : store.data.positions) {
    auto it = file.positions.find(key);
    if (it == file.positions.end() || it->second.updated_at < mem.updated_at)
      file.positions[key] = mem;
  }
  store.data = std::move(file);
}

void library_save_merged(LibraryStore& store) {
  LibraryData file = library_load();
  store.data.history = std::move(file.history);
  store.data.favorites = std::move(file.favorites);
  for (auto& [key, from_file] : file.positions) {
    auto it = store.data.positions.find(key);
    if (it != store.data.positions.end() && it->second.updated_at >= from_file.updated_at) continue;
    store.data.positions[key] = from_file;
  }
  library_save(store);
}

LibraryStoreCell LIBRARY_STORE;

LibraryStoreCell::Guard::Guard(std::mutex& mutex, LibraryStore*& store) : lock_(mutex) {
  if (!store) store = new LibraryStore(library_store_init());
  store_ = store;
}

LibraryStoreCell::Guard LibraryStoreCell::lock() {
  // Never destroyed: exit paths may still flush during static destruction.
  static std::mutex* mutex = new std::mutex;
  static LibraryStore* store = nullptr;
  return Guard(*mutex, store);
}

bool history_enabled() { return config_load().ui.history_enabled.value_or(true); }

void library_record_open(const fs::path& path) {
  if (!history_enabled()) return;
  std::string text = path_to_text(path);
  std::string lower = path_lower(text);
  int64_t now = unix_now_secs();
  auto store = LIBRARY_STORE.lock();
  std::erase_if(store->pending, [&](const PendingOpen& p) { return path_lower(p.path) == lower; });
  store->pending.push_back(PendingOpen{std::move(text), now});
}

void library_flush() {
  if (!history_enabled()) return;
  auto store = LIBRARY_STORE.lock();
  library_reload_merge(*store);
  std::vector<PendingOpen> pending = std::move(store->pending);
  store->pending.clear();
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingOpen& a, const PendingOpen& b) { return a.opened_at < b.opened_at; });
  auto& history = store->data.history;
  for (auto& p : pending) {
    std::string lower = path_lower(p.path);
    std::erase_if(history, [&](const HistoryEntry& e) { return path_lower(e.path) == lower; });
    history.push_back(HistoryEntry{std::move(p.path), p.opened_at});
    if (history.size() > 1)
      std::stable_sort(history.begin(), history.end(),
                       [](const HistoryEntry& a, const HistoryEntry& b) { return a.last_open > b.last_open; });
    if (history.size() > HISTORY_MAX) history.resize(HISTORY_MAX);
  }
  library_save(*store);
}

void library_flush_positions() {
  auto store = LIBRARY_STORE.lock();
  if (store->positions_dirty) library_save_merged(*store);
}

// ---- time ------------------------------------------------------------------

int64_t unix_now_secs() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<int64_t> local_day_start_ts(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;
  // Midnight as if the zone were UTC; the real instants are this minus the
  // offsets in force nearby (at most one change a day in practice).
  const int64_t naive = duration_cast<seconds>(sys_days(ymd).time_since_epoch()).count();
  std::vector<long> offsets;
  for (int d = -2; d <= 2; ++d) {
    time_t probe = static_cast<time_t>(naive + d * 86400);
    std::tm tm{};
    if (!localtime_r(&probe, &tm)) continue;
    if (std::find(offsets.begin(), offsets.end(), tm.tm_gmtoff) == offsets.end())
      offsets.push_back(tm.tm_gmtoff);
  }
  std::optional<int64_t> best;
  for (long off : offsets) {
    time_t cand = static_cast<time_t>(naive - off);
    std::tm tm{};
    if (!localtime_r(&cand, &tm)) continue;
    if (tm.tm_year + 1900 == year && tm.tm_mon + 1 == static_cast<int>(month) &&
        tm.tm_mday == static_cast<int>(day) && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) {
      if (!best || cand < *best) best = cand;
    }
  }
  return best;
}

// ---- listing helpers -----------------------------------------------------------

json history_entries_to_json(const std::vector<HistoryEntry>& entries) {
  json arr = json::array();
  for (const auto& e : entries) arr.push_back(json{{"path", e.path}, {"last_open", e.last_open}});
  return arr;
}

std::optional<HistoryEntry> first_unseen_entry(const std::vector<HistoryEntry>& entries, size_t* cursor,
                                               const std::unordered_set<std::string>& seen) {
  while (*cursor < entries.size()) {
    const HistoryEntry& e = entries[(*cursor)++];
    if (!seen.contains(path_lower(e.path))) return e;
  }
  return std::nullopt;
}

}  // namespace quorel
