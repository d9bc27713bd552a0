#include "server/library_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library.h"
#include "server/request_decode.h"
#include "server/server_state.h"
#include "text_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace quorel {

namespace {

constexpr std::size_t POSITIONS_MAX = 500;
constexpr int64_t POSITION_WRITE_INTERVAL_SECS = 2;

constexpr std::string_view MARKDOWN_EXTENSIONS[] = {"md", "markdown", "mdown", "mdwn"};
constexpr std::string_view LEFT_OUT_NAMES[] = {"target", "node_modules", "__pycache__"};

struct FavoriteToggleRequest {
  std::optional<std::string> path;
  template <class F>
  void fields(F& f) {
    f("path", path);
  }
};

struct HistoryRemoveRequest {
  std::string path;
  template <class F>
  void fields(F& f) {
    f("path", path);
  }
};

struct HistoryClearDayRequest {
  std::string day;
  template <class F>
  void fields(F& f) {
    f("day", day);
  }
};

struct PositionSetRequest {
  std::optional<std::string> path;
  double y = 0;
  double ratio = 0;
  bool flush = false;
  template <class F>
  void fields(F& f) {
    f("path", path);
    f("y", y);
    f("ratio", ratio);
    f.defaulted("flush", flush);
  }
};

bool is_markdown_path(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty()) return false;
  ext = to_lower_ascii(ext.substr(1));
  return std::find(std::begin(MARKDOWN_EXTENSIONS), std::end(MARKDOWN_EXTENSIONS), ext) !=
         std::end(MARKDOWN_EXTENSIONS);
}

bool is_left_out_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return true;
  std::string lower = to_lower_ascii(name);
  return std::find(std::begin(LEFT_OUT_NAMES), std::end(LEFT_OUT_NAMES), lower) != std::end(LEFT_OUT_NAMES);
}

// A query value taken from the raw query and percent-decoded once; '+' stays
// a plus sign (the page encodes with encodeURIComponent). A later key wins.
// The outer none: the key is absent. The inner none: the value decodes to text
// that must not reach a path (control bytes).
std::optional<std::optional<std::string>> query_path_value(const RequestContext& ctx, std::string_view key) {
  std::optional<std::string_view> raw;
  std::string_view rest = ctx.query();
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (percent_decode_path(item.substr(0, eq)) != key) continue;
    raw = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
  }
  if (!raw) return std::nullopt;
  return percent_decode_path_checked(*raw);
}

// The canonical form of a path (absolute, links resolved); none when it does not resolve.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Reply not_found_reply(std::string_view error) { return json_reply({{"error", std::string(error)}}, 404); }

// ---- library ----------------------------------------------------------------

Reply library_handler(const std::shared_ptr<ServerState>& state) {
  std::string current = path_to_text(state->current_md_file());
  json session = json::array();
  json history = json::array();
  json favorites = json::array();
  {
    auto store = LIBRARY_STORE.lock();
    library_reload_merge(*store);
    std::unordered_set<std::string> seen;
    for (const auto& p : store->pending) {
      seen.insert(path_lower(p.path));
      session.push_back(json{{"last_open", p.opened_at}, {"path", p.path}});
    }
    std::vector<HistoryEntry> kept;
    size_t cursor = 0;
    while (auto e = first_unseen_entry(store->data.history, &cursor, seen)) {
      seen.insert(path_lower(e->path));
      kept.push_back(std::move(*e));
    }
    history = history_entries_to_json(kept);
    for (const auto& f : store->data.favorites)
      favorites.push_back(json{{"added_at", f.added_at}, {"path", f.path}});
  }
  bool is_favorite = false;
  {
    auto store = LIBRARY_STORE.lock();
    library_reload_merge(*store);
    std::string lower = path_lower(current);
    for (const auto& f : store->data.favorites) is_favorite = is_favorite || path_lower(f.path) == lower;
  }
  return json_reply({{"current_path", current},
                     {"favorites", std::move(favorites)},
                     {"history", std::move(history)},
                     {"is_favorite", is_favorite},
                     {"session", std::move(session)}});
}

// ---- folder listing ---------------------------------------------------------

struct ListedEntry {
  std::string name;
  std::string lower;
  std::string path;
};

json entries_to_json(std::vector<ListedEntry>& list, bool is_dir) {
  std::sort(list.begin(), list.end(), [](const ListedEntry& a, const ListedEntry& b) {
    return a.lower != b.lower ? a.lower < b.lower : a.name < b.name;
  });
  json out = json::array();
  for (auto& e : list) out.push_back(json{{"is_dir", is_dir}, {"name", std::move(e.name)}, {"path", std::move(e.path)}});
  return out;
}

Reply files_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  fs::path md_file = state->current_md_file();
  fs::path dir;
  auto query = query_path_value(ctx, "dir");
  if (query && (!*query || !(*query)->empty())) {
    // Only an absolute folder path: a relative one would resolve against the
    // process's working folder, which the page knows nothing of.
    if (!*query) return not_found_reply("not a directory");
    dir = fs::path(**query);
    if (!dir.is_absolute()) return not_found_reply("not a directory");
  } else {
    if (!md_file.has_parent_path() || md_file.parent_path() == md_file) return not_found_reply("no parent");
    dir = md_file.parent_path();
  }
  auto canonical = canonical_of(dir);
  std::error_code ec;
  if (!canonical || !fs::is_directory(*canonical, ec)) return not_found_reply("not a directory");
  dir = std::move(*canonical);

  json parent = nullptr;
  if (dir.has_parent_path() && dir.parent_path() != dir) parent = path_to_text(dir.parent_path());
  std::string current_path = path_to_text(canonical_of(md_file).value_or(md_file));

  // One level only; a link to a folder is listed under its own name and path,
  // so a link that points back up never makes the listing recurse.
  std::vector<ListedEntry> folders, files;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = path_to_text(entry.path().filename());
    if (is_left_out_name(name)) continue;
    std::error_code sec;
    fs::file_status st = entry.status(sec);  // follows links
    if (sec) continue;
    ListedEntry listed{name, path_lower(name), path_to_text(entry.path())};
    if (fs::is_directory(st)) {
      folders.push_back(std::move(listed));
    } else if (fs::is_regular_file(st) && is_markdown_path(entry.path())) {
      files.push_back(std::move(listed));
    }
  }
  json entries = entries_to_json(folders, true);
  for (auto& e : entries_to_json(files, false)) entries.push_back(std::move(e));
  return json_reply({{"current_path", current_path},
                     {"dir", path_to_text(dir)},
                     {"entries", std::move(entries)},
                     {"parent", std::move(parent)}});
}

// ---- favourites and history -------------------------------------------------

Reply favorite_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  auto body = optional_json_body<FavoriteToggleRequest>(ctx);
  std::string path = body && body->path ? *body->path : path_to_text(state->current_md_file());
  std::string lower = path_lower(path);
  bool is_favorite = false;
  auto store = LIBRARY_STORE.lock();
  library_reload_merge(*store);
  auto& favorites = store->data.favorites;
  size_t removed = std::erase_if(favorites, [&](const FavoriteEntry& f) { return path_lower(f.path) == lower; });
  if (removed == 0) {
    favorites.push_back(FavoriteEntry{path, unix_now_secs()});
    is_favorite = true;
  }
  library_save(*store);
  return ok_reply({{"is_favorite", is_favorite}});
}

Reply history_remove_handler(const RequestContext& ctx) {
  auto body = json_body<HistoryRemoveRequest>(ctx);
  if (!body) return body.refusal();
  std::string lower = path_lower(body->path);
  auto store = LIBRARY_STORE.lock();
  library_reload_merge(*store);
  size_t removed = std::erase_if(store->data.history,
                                 [&](const HistoryEntry& e) { return path_lower(e.path) == lower; });
  removed += std::erase_if(store->pending, [&](const PendingOpen& p) { return path_lower(p.path) == lower; });
  if (removed > 0) library_save(*store);
  return ok_reply({{"removed", removed > 0}});
}

// "%Y-%m-%d": a year of digits, a month and a day of one or two digits each.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text) {
  int parts[3] = {0, 0, 0};
  const std::size_t max_digits[3] = {9, 2, 2};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < max_digits[i])
      parts[i] = parts[i] * 10 + (text[pos++] - '0');
    if (pos == start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                  std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<int64_t> day_start(const std::chrono::year_month_day& ymd) {
  return local_day_start_ts(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                            static_cast<unsigned>(ymd.day()));
}

Reply history_clear_handler(const RequestContext& ctx) {
  auto body = json_body<HistoryClearDayRequest>(ctx);
  if (!body) return body.refusal();
  auto ymd = parse_day(body->day);
  if (!ymd) return ok_reply({{"removed", 0}});
  std::chrono::year_month_day next{std::chrono::sys_days(*ymd) + std::chrono::days(1)};
  auto start = day_start(*ymd);
  auto end = day_start(next);
  if (!start || !end) return ok_reply({{"removed", 0}});
  auto in_day = [&](int64_t t) { return *start <= t && t < *end; };
  auto store = LIBRARY_STORE.lock();
  library_reload_merge(*store);
  size_t removed = std::erase_if(store->data.history, [&](const HistoryEntry& e) { return in_day(e.last_open); });
  removed += std::erase_if(store->pending, [&](const PendingOpen& p) { return in_day(p.opened_at); });
  if (removed > 0) library_save(*store);
  return ok_reply({{"removed", removed}});
}

// ---- reading positions ------------------------------------------------------

Reply position_get_handler(const std::shared_ptr<ServerState>& state) {
  std::string lower = path_lower(path_to_text(state->current_md_file()));
  std::optional<Position> found;
  {
    auto store = LIBRARY_STORE.lock();
    library_reload_merge(*store);
    for (const auto& [key, p] : store->data.positions) {
      if (path_lower(key) == lower) {
        found = p;
        break;
      }
    }
  }
  if (!found) return json_reply(nullptr);
  return json_reply({{"ratio", found->ratio}, {"y", found->y}});
}

// Drops the positions with the smallest updated_at beyond POSITIONS_MAX; whether any went.
bool cap_positions(std::map<std::string, Position>& positions) {
  bool dropped = false;
  while (positions.size() > POSITIONS_MAX) {
    auto oldest = std::min_element(positions.begin(), positions.end(), [](const auto& a, const auto& b) {
      return a.second.updated_at < b.second.updated_at;
    });
    positions.erase(oldest);
    dropped = true;
  }
  return dropped;
}

Reply position_set_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx) {
  auto body = json_body<PositionSetRequest>(ctx);
  if (!body) return body.refusal();
  std::string key = body->path && !body->path->empty() ? *body->path : path_to_text(state->current_md_file());
  std::string lower = path_lower(key);
  auto store = LIBRARY_STORE.lock();
  auto& positions = store->data.positions;
  for (const auto& [stored, p] : positions) {
    if (path_lower(stored) == lower) {
      key = stored;
      break;
    }
  }
  positions[key] = Position{body->y, body->ratio, unix_now_secs()};
  cap_positions(positions);
  store->positions_dirty = true;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - store->last_save);
  if (body->flush || elapsed.count() >= POSITION_WRITE_INTERVAL_SECS) {
    library_save_merged(*store);
    // The merge brings back from the file what the cap just dropped.
    if (cap_positions(store->data.positions)) library_save(*store);
  }
  return ok_reply();
}

// ---- links in the document --------------------------------------------------

// The href's file part, or none when it is not a relative path (empty, a
// drive letter, a UNC or rooted path, a URL).
std::optional<std::string> relative_link_path(std::string_view href, bool cut_query) {
  std::string_view rest = trim_blanks(href);
  rest = rest.substr(0, rest.find('#'));
  if (cut_query) rest = rest.substr(0, rest.find('?'));
  if (rest.empty()) return std::nullopt;
  // The second character, after a first one of however many UTF-8 bytes.
  std::size_t first = 1;
  while (first < rest.size() && (static_cast<unsigned char>(rest[first]) & 0xC0) == 0x80) ++first;
  if (first < rest.size() && rest[first] == ':') return std::nullopt;
  if (rest.starts_with("\\\\") || rest.starts_with("/")) return std::nullopt;
  if (rest.find("://") != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// The canonical target of a relative link from the current document's folder.
std::optional<fs::path> resolve_link(const fs::path& md_file, const std::string& rel) {
  auto base = canonical_of(md_file.parent_path());
  if (!base) return std::nullopt;
  auto target = canonical_of(*base / fs::path(rel));
  if (!target || !is_file_at(*target)) return std::nullopt;
  return target;
}

Reply mdlink_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx, bool markdown_only) {
  fs::path md_file = state->current_md_file();
  auto href = query_path_value(ctx, "href");
  if (!href || (*href && (*href)->empty())) return not_found_reply("missing href");
  if (!*href) return not_found_reply("not found");
  auto rel = relative_link_path(**href, !markdown_only);
  if (!rel) return not_found_reply("not found");
  if (markdown_only && !is_markdown_path(fs::path(*rel))) return not_found_reply("not found");
  auto target = resolve_link(md_file, *rel);
  if (!target) return not_found_reply("not found");
  std::string text = path_to_text(*target);
  if (!markdown_only) return json_reply({{"path", text}});
  bool is_current = !path_differs_ci(text, path_to_text(md_file));
  return json_reply({{"is_current", is_current}, {"path", text}});
}

}  // namespace

void register_library_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_library", [state](RequestContext&) { return library_handler(state); });
  router.get("/_files", [state](RequestContext& ctx) { return files_handler(state, ctx); });
  router.post("/_favorite", [state](RequestContext& ctx) { return favorite_handler(state, ctx); });
  router.post("/_history/remove", [](RequestContext& ctx) { return history_remove_handler(ctx); });
  router.post("/_history/clear", [](RequestContext& ctx) { return history_clear_handler(ctx); });
  router.get("/_position", [state](RequestContext&) { return position_get_handler(state); });
  router.post("/_position", [state](RequestContext& ctx) { return position_set_handler(state, ctx); });
  router.get("/_mdlink", [state](RequestContext& ctx) { return mdlink_handler(state, ctx, true); });
  router.get("/_filelink", [state](RequestContext& ctx) { return mdlink_handler(state, ctx, false); });
  router.get("/_mdlink/current", [state](RequestContext&) {
    return json_reply({{"current_path", path_to_text(state->current_md_file())}});
  });
}

}  // namespace quorel
